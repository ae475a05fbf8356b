/*
 * Turns the messages between the board and its clients into JSON text and back, and checks game
 * and player names. Each writer builds a JSON value and dumps it. Each reader parses the body
 * through `Object`, then takes fields out one at a time with typed helpers, and the first field
 * that fails ends the read with a message. Nothing is kept between calls, but a writer and its
 * reader must use the same keys.
 */
#include "wire/Api.h"

#include <nlohmann/json.hpp>

namespace marbloon::wire {

namespace {

using nlohmann::json;

// The body as a JSON object, or why it is none.
Result<json> Object(std::string_view body) {
  // With exceptions off, malformed text gives a discarded value, which is no object either, so the
  // one check below catches both `{"a":` and `[1]`.
  json object = json::parse(body, nullptr, false);
  if (!object.is_object()) return Fail("the answer is not a JSON object");
  return object;
}

// Covers an absent field and one of the wrong type alike, since the helpers return just false for
// both.
Failure Missing(const char* key) { return Fail(std::string("no \"") + key + "\" of its type"); }

// Strict on type: a string is never read as a number, nor a negative number as unsigned.
bool Read(const json& object, const char* key, std::string& out) {
  auto at = object.find(key);
  if (at == object.end() || !at->is_string()) return false;
  out = at->get<std::string>();
  return true;
}

// A whole number without a sign is parsed as unsigned, so -1 fails for `start_tick` but passes for
// the signed `score`. 3.0 is a float and fails for both.
template <class T>
bool ReadNumber(const json& object, const char* key, T& out) {
  auto at = object.find(key);
  if (at == object.end() || !at->is_number_integer()) return false;
  if constexpr (std::is_unsigned_v<T>) {
    if (!at->is_number_unsigned()) return false;
  }
  out = at->get<T>();
  return true;
}

// An unknown game name counts as a missing field; `out` then keeps its old value.
bool ReadGame(const json& object, const char* key, GameKind& out) {
  std::string name;
  if (!Read(object, key, name)) return false;
  std::optional<GameKind> game = ParseGameName(name);
  if (!game) return false;
  out = *game;
  return true;
}

// Gives null when the field is absent or no array, so that callers can tell this from an empty
// array, which is a valid answer.
json Array(const json& object, const char* key) {
  auto at = object.find(key);
  return at != object.end() && at->is_array() ? *at : json();
}

}  // namespace

std::string_view GameName(GameKind game) { return game == GameKind::kTimed ? "timed" : "shot"; }

bool IsPlayerName(std::string_view name) {
  // Must come first: `front()` and `back()` need a character to look at.
  if (name.empty() || name.size() > kMaxPlayerName) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    // Bytes of 0x80 and up fail whether `char` is signed (below 0x20) or unsigned (above 0x7E).
    if (c < 0x20 || c > 0x7E || c == ',' || c == '"') return false;
  }
  return true;
}

std::optional<GameKind> ParseGameName(std::string_view name) {
  if (name == "timed") return GameKind::kTimed;
  if (name == "shot") return GameKind::kShot;
  return std::nullopt;
}

std::string Write(const TicketRequest& request) {
  json body{{"player", request.player}};
  // An empty key is left out, and `ReadTicketRequest` reads an absent one back as empty.
  if (!request.key.empty()) body["key"] = request.key;
  return body.dump();
}

std::string Write(const Ticket& t) {
  return json{{"ticket", t.id},
              {"player", t.player},
              {"start_tick", t.startTick},
              {"expires_at", t.expiresAt},
              {"secret", t.secret}}
      .dump();
}

std::string Write(const Accepted& accepted) {
  // Starts as an array, not null, so that no games are written as `[]`; `ReadAccepted` would
  // refuse null.
  json games = json::array();
  for (const Placed& p : accepted.accepted) {
    games.push_back({{"run", p.run},
                     {"game", GameName(p.game)},
                     {"score", p.score},
                     {"rank_today", p.rankToday},
                     {"rank_all", p.rankAll}});
  }
  return json{{"accepted", games}}.dump();
}

std::string Write(const Refusal& refusal) {
  return json{{"error", refusal.code}, {"reason", refusal.reason}}.dump();
}

std::string Write(const Board& board) {
  json entries = json::array();
  for (const Entry& e : board.entries) {
    entries.push_back(
        {{"rank", e.rank}, {"name", e.name}, {"score", e.score}, {"when", e.when}, {"run", e.run}});
  }
  return json{{"game", GameName(board.game)}, {"entries", entries}}.dump();
}

std::string Write(const Health& health) {
  if (health.ok) return json{{"ok", true}}.dump();
  // Has the `error` and `reason` of a refusal, so `ReadRefusal` can read this body too.
  return json{{"ok", false}, {"error", "not-ready"}, {"reason", health.reason}}.dump();
}

Result<TicketRequest> ReadTicketRequest(std::string_view body) {
  Result<json> object = Object(body);
  if (!object) return object.failure();
  TicketRequest request;
  if (!Read(*object, "player", request.player)) return Missing("player");
  // The key may be absent, but one that is there must be a string: `"key": null` fails rather than
  // passing for no key.
  if (object->contains("key") && !Read(*object, "key", request.key)) return Missing("key");
  return request;
}

Result<Ticket> ReadTicket(std::string_view body) {
  Result<json> object = Object(body);
  if (!object) return object.failure();
  Ticket t;
  if (!Read(*object, "ticket", t.id)) return Missing("ticket");
  if (!Read(*object, "player", t.player)) return Missing("player");
  if (!ReadNumber(*object, "start_tick", t.startTick)) return Missing("start_tick");
  if (!Read(*object, "expires_at", t.expiresAt)) return Missing("expires_at");
  if (!Read(*object, "secret", t.secret)) return Missing("secret");
  return t;
}

Result<Accepted> ReadAccepted(std::string_view body) {
  Result<json> object = Object(body);
  if (!object) return object.failure();
  const json games = Array(*object, "accepted");
  if (!games.is_array()) return Missing("accepted");
  Accepted accepted;
  for (const json& game : games) {
    Placed p;
    // One bad game fails the whole answer, so a caller never gets a shortened list.
    if (!game.is_object() || !ReadNumber(game, "run", p.run) || !ReadGame(game, "game", p.game) ||
        !ReadNumber(game, "score", p.score) || !ReadNumber(game, "rank_today", p.rankToday) ||
        !ReadNumber(game, "rank_all", p.rankAll))
      return Fail("an accepted game lacks a field, or has one of another type");
    accepted.accepted.push_back(p);
  }
  return accepted;
}

Result<Refusal> ReadRefusal(std::string_view body) {
  Result<json> object = Object(body);
  if (!object) return object.failure();
  // `status` stays at its default of 400 and `retryAfterSeconds` at 0, as the body holds neither.
  Refusal refusal;
  if (!Read(*object, "error", refusal.code)) return Missing("error");
  if (!Read(*object, "reason", refusal.reason)) return Missing("reason");
  return refusal;
}

Result<Board> ReadBoard(std::string_view body) {
  Result<json> object = Object(body);
  if (!object) return object.failure();
  Board board;
  if (!ReadGame(*object, "game", board.game)) return Missing("game");
  const json entries = Array(*object, "entries");
  if (!entries.is_array()) return Missing("entries");
  // Entries keep the order of the body; `rank` is taken as sent and not checked against the
  // position.
  for (const json& row : entries) {
    Entry e;
    if (!row.is_object() || !ReadNumber(row, "rank", e.rank) || !Read(row, "name", e.name) ||
        !ReadNumber(row, "score", e.score) || !Read(row, "when", e.when) ||
        !ReadNumber(row, "run", e.run))
      return Fail("an entry of the board lacks a field, or has one of another type");
    board.entries.push_back(e);
  }
  return board;
}

}  // namespace marbloon::wire
