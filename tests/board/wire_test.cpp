// The board's wire types against the API's description: what the mapping writes for each
// route is what the description says that route answers, field by field, and what it writes
// it reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/OperatorRoutes.h"
#include "wire/Api.h"

namespace marbloon::wire {
namespace {

using nlohmann::json;

// Parsed on the first call and kept until the program ends, so the references that Resolve hands
// out into this document stay valid for the whole test run.
const json& Description() {
  static const json document = json::parse(board::OpenApiDocument());
  return document;
}

// The schema a local "$ref" names, followed until it is none.
const json& Resolve(const json& schema) {
  // A schema without a "$ref" comes back as the very object passed in, so the caller must keep it
  // alive as long as the result. One with a "$ref" gives a reference into the shared description
  // instead.
  const json* at = &schema;
  while (at->contains("$ref")) {
    std::string pointer = (*at)["$ref"].get<std::string>();
    // Dropping the leading '#' leaves a JSON pointer: "#/components/schemas/Game" is looked up as
    // "/components/schemas/Game". A name the description lacks makes at() throw, which fails the
    // test.
    at = &Description().at(json::json_pointer(pointer.substr(1)));
  }
  return *at;
}

// "number" takes whole numbers as well, while "integer" refuses a value parsed as floating point,
// even 3.0. A type name not listed here matches nothing, so Check reports it instead of letting it
// pass.
bool HasType(const json& value, const std::string& type) {
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return false;
}

// What of `value` the schema does not describe, or describes otherwise: a field it lacks, a
// field of another type or outside its values, a required field left out.
void Check(const json& schemaRef, const json& value, const std::string& where,
           std::vector<std::string>& problems) {
  const json& schema = Resolve(schemaRef);
  // A wrong type does not end the check: the tests below still run and may add more problems for
  // the same value.
  if (schema.contains("type") && !HasType(value, schema["type"].get<std::string>()))
    problems.push_back(where + " is not of type " + schema["type"].get<std::string>());
  if (schema.contains("enum") &&
      std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
    problems.push_back(where + " is none of " + schema["enum"].dump());
  if (schema.contains("const") && schema["const"] != value)
    problems.push_back(where + " is not " + schema["const"].dump());
  // The number test comes first because the JSON library also orders values of different types,
  // which would make a string's comparison with the minimum meaningless. A string here is left to
  // the type check.
  if (schema.contains("minimum") && value.is_number() && value < schema["minimum"])
    problems.push_back(where + " is below " + schema["minimum"].dump());
  if (value.is_array() && schema.contains("items")) {
    for (std::size_t i = 0; i < value.size(); ++i)
      Check(schema["items"], value[i], where + "[" + std::to_string(i) + "]", problems);
  }
  if (!value.is_object()) return;
  // A schema without "properties" counts as describing no fields, so each field of an object
  // checked against it is reported.
  const json properties = schema.value("properties", json::object());
  for (const auto& [key, field] : value.items()) {
    // The lookup after this uses operator[] on a const object, which must not be given a key that
    // is absent, so an undescribed field is reported and skipped.
    if (!properties.contains(key)) {
      problems.push_back(where + "." + key + " is not described");
      continue;
    }
    Check(properties[key], field, where + "." + key, problems);
  }
  // The loop above starts from what was written and cannot notice an absence; this one starts from
  // the schema. A described field that is not listed as required may be missing without a problem.
  for (const json& required : schema.value("required", json::array())) {
    if (!value.contains(required.get<std::string>()))
      problems.push_back(where + "." + required.get<std::string>() +
                         " is required but not written");
  }
}

// The schema of what a route answers with `status`, or of what it is sent.
json Answered(const std::string& path, const std::string& method, const std::string& status) {
  // Each at() throws when the description lacks the path, method, status or content type, so a
  // route that is not described fails its test. Methods are spelled in lower case, as the
  // description's keys are.
  const json& operation = Description().at("paths").at(path).at(method);
  // The response may itself be a reference to a shared one. The schema taken from it may be one
  // too, and is left as it is, since Check resolves whatever it is given.
  const json& answer = Resolve(operation.at("responses").at(status));
  return answer.at("content").at("application/json").at("schema");
}
json Sent(const std::string& path, const std::string& method) {
  const json& operation = Description().at("paths").at(path).at(method);
  return Resolve(operation.at("requestBody")).at("content").at("application/json").at("schema");
}

// An empty result means the text fits the schema. Problems are named by their path from "body",
// such as "body.entries[1].when is required but not written".
std::vector<std::string> Problems(const json& schema, const std::string& written) {
  std::vector<std::string> problems;
  Check(schema, json::parse(written), "body", problems);
  return problems;
}

const Ticket kTicket{"0123456789abcdef", "Ann", 786520, "2026-05-01T12:00:00Z",
                     "00112233445566778899aabbccddeeff"};
// The first placing ends in two different ranks, 1 and 3, so reading one into the other's place
// would show in the read-back test; the second, with 2 and 2, could not show it.
const Accepted kAccepted{{{7, GameKind::kTimed, 2050, 1, 3}, {8, GameKind::kShot, 3000, 2, 2}}};
const Refusal kRefusal{422, "too-soon",
                       "the run was sent sooner after its ticket than its play takes"};
// Ann and Bo tie at 3000 and share rank 1, so Cy comes third and not second. Ranks therefore
// repeat and skip, and cannot be taken for positions in the list.
const Board kBoard{GameKind::kShot,
                   {{1, "Ann", 3000, "2026-05-01T12:01:00Z", 8},
                    {1, "Bo", 3000, "2026-05-01T12:02:00Z", 9},
                    {3, "Cy", 100, "2026-05-01T12:03:00Z", 10}}};
const Board kEmptyBoard{GameKind::kTimed, {}};

struct Route {
  const char* name;
  json schema;
  std::string written;
};

// Built inside a function so that the description is parsed, and any lookup in it throws, while a
// test is running rather than during static initialization.
std::vector<Route> Routes() {
  return {
      {"a ticket's request", Sent("/api/v1/tickets", "post"), Write(TicketRequest{"Ann", {}})},
      {"a ticket's request with a player key", Sent("/api/v1/tickets", "post"),
       Write(TicketRequest{"Ann", "0123456789abcdef0123456789abcdef"})},
      {"a ticket", Answered("/api/v1/tickets", "post", "201"), Write(kTicket)},
      {"an accepted run", Answered("/api/v1/runs", "post", "201"), Write(kAccepted)},
      {"a refused run", Answered("/api/v1/runs", "post", "422"), Write(kRefusal)},
      {"a refused ticket", Answered("/api/v1/tickets", "post", "400"), Write(kRefusal)},
      {"a board", Answered("/api/v1/boards/{game}", "get", "200"), Write(kBoard)},
      {"an empty board", Answered("/api/v1/boards/{game}", "get", "200"), Write(kEmptyBoard)},
      {"a health check", Answered("/api/v1/health", "get", "200"), Write(Health{})},
      {"a board that is ready", Answered("/readyz", "get", "200"), Write(Health{})},
      {"a board that is not ready", Answered("/readyz", "get", "503"),
       Write(Health{false, "the board's database takes no writes"})},
  };
}

TEST(WireTest, WhatEachRouteWritesIsWhatTheDescriptionSaysItAnswers) {
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.name);
    // Comparing with an empty list, rather than asking whether it is empty, makes a failure print
    // the problems themselves.
    EXPECT_EQ(Problems(route.schema, route.written), std::vector<std::string>{}) << route.written;
  }
}

// The check itself must see a field renamed, retyped or left out on either side.
TEST(WireTest, TheCheckSeesARenamedRetypedOrMissingField) {
  const json ticketSchema = Answered("/api/v1/tickets", "post", "201");
  const json acceptedSchema = Answered("/api/v1/runs", "post", "201");
  const json boardSchema = Answered("/api/v1/boards/{game}", "get", "200");
  struct Case {
    const char* name;
    // Only a reference is held, so the schemas above are named locals that outlive the table.
    const json& schema;
    json body;
  };
  json renamed = json::parse(Write(kAccepted));
  // The value is kept and only its key changes, to the spelling of the C++ member. Check can meet
  // this from both sides: a field not described and a required one not written.
  renamed["accepted"][0]["rankToday"] = renamed["accepted"][0]["rank_today"];
  renamed["accepted"][0].erase("rank_today");
  json retyped = json::parse(Write(kTicket));
  // The same digits as in kTicket, so nothing but the JSON type differs.
  retyped["start_tick"] = "786520";
  json missing = json::parse(Write(kBoard));
  // Taken from the second entry, so the check has to go past the first item of the array to see
  // it.
  missing["entries"][1].erase("when");
  json unknownGame = json::parse(Write(kBoard));
  // Still a string, so the type check passes and the schema's list of allowed values has to catch
  // it.
  unknownGame["game"] = "timer";
  const Case cases[] = {
      {"rank_today renamed", acceptedSchema, renamed},
      {"start_tick as a string", ticketSchema, retyped},
      {"an entry without its time", boardSchema, missing},
      {"a game of no board", boardSchema, unknownGame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> problems;
    Check(c.schema, c.body, "body", problems);
    EXPECT_FALSE(problems.empty());
  }
}

TEST(WireTest, WhatIsWrittenIsReadBackTheSame) {
  Result<TicketRequest> request = ReadTicketRequest(Write(TicketRequest{"Ann", {}}));
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request->player, "Ann");
  Result<TicketRequest> keyed = ReadTicketRequest(Write(TicketRequest{"Ann", "00ff"}));
  ASSERT_TRUE(keyed.ok()) << keyed.error();
  EXPECT_EQ(keyed->key, "00ff");

  Result<Ticket> ticket = ReadTicket(Write(kTicket));
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  EXPECT_EQ(ticket->id, kTicket.id);
  EXPECT_EQ(ticket->player, kTicket.player);
  EXPECT_EQ(ticket->startTick, kTicket.startTick);
  EXPECT_EQ(ticket->expiresAt, kTicket.expiresAt);
  EXPECT_EQ(ticket->secret, kTicket.secret);

  Result<Accepted> accepted = ReadAccepted(Write(kAccepted));
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  // The sizes must match before the loop indexes both lists; ASSERT stops the test here where
  // EXPECT would go on.
  ASSERT_EQ(accepted->accepted.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Placed& got = accepted->accepted[i];
    const Placed& sent = kAccepted.accepted[i];
    EXPECT_EQ(got.run, sent.run);
    EXPECT_EQ(got.game, sent.game);
    EXPECT_EQ(got.score, sent.score);
    EXPECT_EQ(got.rankToday, sent.rankToday);
    EXPECT_EQ(got.rankAll, sent.rankAll);
  }

  Result<Refusal> refusal = ReadRefusal(Write(kRefusal));
  ASSERT_TRUE(refusal.ok()) << refusal.error();
  // The code and the reason are compared, but not the status that kRefusal also holds.
  EXPECT_EQ(refusal->code, kRefusal.code);
  EXPECT_EQ(refusal->reason, kRefusal.reason);

  Result<Board> board = ReadBoard(Write(kBoard));
  ASSERT_TRUE(board.ok()) << board.error();
  EXPECT_EQ(board->game, kBoard.game);
  ASSERT_EQ(board->entries.size(), kBoard.entries.size());
  for (std::size_t i = 0; i < kBoard.entries.size(); ++i) {
    const Entry& got = board->entries[i];
    const Entry& sent = kBoard.entries[i];
    EXPECT_EQ(got.rank, sent.rank);
    EXPECT_EQ(got.name, sent.name);
    EXPECT_EQ(got.score, sent.score);
    EXPECT_EQ(got.when, sent.when);
    EXPECT_EQ(got.run, sent.run);
  }
}

// An answer of another version (or of no board at all) is read as none.
TEST(WireTest, AnAnswerOfAnotherShapeIsNotRead) {
  struct Case {
    const char* name;
    bool read;
  };
  // The readers run while this table is built, and each row keeps just whether the read succeeded.
  // The two start tick rows are otherwise whole tickets, so the refusal must come from that field.
  // Minus one is still a JSON integer, so a test of its type alone would let it through.
  const Case cases[] = {
      {"not JSON", ReadTicket("<html>").ok()},
      {"an array", ReadRefusal("[]").ok()},
      {"a ticket without its secret",
       ReadTicket(R"({"ticket":"ab","player":"Ann","start_tick":1,"expires_at":"x"})").ok()},
      {"a start tick in a string",
       ReadTicket(
           R"({"ticket":"ab","player":"Ann","start_tick":"1","expires_at":"x","secret":"s"})")
           .ok()},
      {"a negative start tick",
       ReadTicket(R"({"ticket":"ab","player":"Ann","start_tick":-1,"expires_at":"x","secret":"s"})")
           .ok()},
      {"a game of no board",
       ReadAccepted(
           R"({"accepted":[{"run":1,"game":"timer","score":1,"rank_today":1,"rank_all":1}]})")
           .ok()},
      {"a placing without its rank",
       ReadAccepted(R"({"accepted":[{"run":1,"game":"shot","score":1,"rank_all":1}]})").ok()},
      {"accepted as an object", ReadAccepted(R"({"accepted":{}})").ok()},
      {"a board without entries", ReadBoard(R"({"game":"shot"})").ok()},
      {"an entry that is a number", ReadBoard(R"({"game":"shot","entries":[1]})").ok()},
      {"a refusal without its reason", ReadRefusal(R"({"error":"busy"})").ok()},
      {"a ticket's request with a number", ReadTicketRequest(R"({"player":7})").ok()},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.read) << c.name;
}

TEST(WireTest, TheGameKindIsSpelledAsTheBoardsAre) {
  for (GameKind game : {GameKind::kTimed, GameKind::kShot}) {
    const std::string name(GameName(game));
    // ParseGameName gives an optional, and an empty one equals no game, so a name that fails to
    // parse fails here too.
    EXPECT_EQ(ParseGameName(name), game) << name;
    // The temporary schema is gone after this line, but because it holds a "$ref" the result
    // points into the description and not into the temporary.
    const json& names = Resolve(json{{"$ref", "#/components/schemas/Game"}})["enum"];
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Near misses in case, plural and trailing space: a name has to match exactly, with no trimming
  // or folding of case.
  for (const char* other : {"", "Timed", "shots", "timed "})
    EXPECT_FALSE(ParseGameName(other).has_value()) << other;
}

}  // namespace
}  // namespace marbloon::wire
