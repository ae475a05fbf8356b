// The board's rules on a submitted run, with a verifier that says what a test wants it to.
#include "board/Service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "board/SqliteStorage.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

// Answers for recordings by their text: what a replay of them would prove.
class FakeVerifier : public Verifier {
 public:
  Result<Verdict> verify(std::string_view recording) override {
    auto it = verdicts.find(std::string(recording));
    if (it == verdicts.end()) return Fail("not a recording: line 1");
    return it->second;
  }
  std::map<std::string, Verdict> verdicts;
};

constexpr std::int64_t kIssued = 1'700'000'000;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("marbloon-service");
    Result<std::unique_ptr<Storage>> opened = OpenSqliteStorage((folder_ / "b.db").string());
    ASSERT_TRUE(opened.ok());
    storage_ = std::move(opened).value();
    service_ = std::make_unique<Service>(
        *storage_, verifier_, [this] { return now_; },
        [this] { return "ticket" + std::to_string(++ids_); });
  }
  void TearDown() override {
    service_.reset();
    storage_.reset();
    std::filesystem::remove_all(folder_);
  }

  Ticket take(const std::string& player = "Ann") {
    Answer<Ticket> answer = service_->issueTicket(player);
    EXPECT_TRUE(std::holds_alternative<Ticket>(answer));
    return std::get<Ticket>(answer);
  }

  // A verdict of a good run of `ticket`: its start, `games`, and play time that fits.
  Verdict good(const Ticket& ticket, std::vector<FinishedGame> games) {
    Verdict v;
    v.ticket = ticket.id;
    v.startTick = ticket.startTick;
    v.games = std::move(games);
    v.idles = v.games.empty() ? 10 : v.games.back().endedIdle;
    v.elapsedTicks = 728;  // 40 seconds
    return v;
  }

  std::filesystem::path folder_;
  std::unique_ptr<Storage> storage_;
  FakeVerifier verifier_;
  std::unique_ptr<Service> service_;
  std::int64_t now_ = kIssued;
  int ids_ = 0;
};

const FinishedGame kTimed2050{GameKind::kTimed, 2050, 700};
const FinishedGame kShot3000{GameKind::kShot, 3000, 1500};

TEST_F(ServiceTest, AGoodRunIsRankedAndItsRecordingKeptForAnyoneToWatch) {
  Ticket ticket = take("Ann");
  EXPECT_EQ(ticket.startTick, kBoardStartTick);
  EXPECT_EQ(ticket.expiresAt - ticket.issuedAt, 4 * 3600);
  verifier_.verdicts["run"] = good(ticket, {kTimed2050});
  now_ += 60;
  Answer<std::vector<Placed>> answer = service_->submit("run");
  ASSERT_TRUE(std::holds_alternative<std::vector<Placed>>(answer))
      << std::get<Refusal>(answer).reason;
  const auto& placed = std::get<std::vector<Placed>>(answer);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].game, kTimed2050);
  EXPECT_EQ(placed[0].rankToday, 1);

  Answer<std::vector<RankedEntry>> board = service_->board(GameKind::kTimed, {Period::kDay}, 10);
  ASSERT_TRUE(std::holds_alternative<std::vector<RankedEntry>>(board));
  const auto& entries = std::get<std::vector<RankedEntry>>(board);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry.player, "Ann");
  EXPECT_EQ(entries[0].entry.score, 2050);
  Answer<StoredRun> run = service_->run(placed[0].run);
  ASSERT_TRUE(std::holds_alternative<StoredRun>(run));
  EXPECT_EQ(std::get<StoredRun>(run).recording, "run");
}

TEST_F(ServiceTest, EachGameSentAfterItEndsIsAddedOnceAndTheRunMustGoOnFromWhatWasSent) {
  Ticket ticket = take();
  verifier_.verdicts["one"] = good(ticket, {kTimed2050});
  verifier_.verdicts["one+two"] = good(ticket, {kTimed2050, kShot3000});
  verifier_.verdicts["other+two"] = good(ticket, {kTimed2050, kShot3000});
  now_ += 120;
  ASSERT_TRUE(std::holds_alternative<std::vector<Placed>>(service_->submit("one")));
  Answer<std::vector<Placed>> again = service_->submit("one");
  ASSERT_TRUE(std::holds_alternative<Refusal>(again));
  EXPECT_EQ(std::get<Refusal>(again).code, "already-accepted");
  Answer<std::vector<Placed>> forked = service_->submit("other+two");
  ASSERT_TRUE(std::holds_alternative<Refusal>(forked));
  EXPECT_EQ(std::get<Refusal>(forked).code, "not-an-extension");
  Answer<std::vector<Placed>> more = service_->submit("one+two");
  ASSERT_TRUE(std::holds_alternative<std::vector<Placed>>(more));
  ASSERT_EQ(std::get<std::vector<Placed>>(more).size(), 1u);
  EXPECT_EQ(std::get<std::vector<Placed>>(more)[0].game, kShot3000);
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2);
}

TEST_F(ServiceTest, AGameIsTakenOnceWhateverTicketItComesUnder) {
  auto game = [](const char* inputs) {
    FinishedGame g = kTimed2050;
    g.inputs = inputs;
    return g;
  };
  Ticket ann = take("Ann");
  Ticket bo = take("Bo");
  verifier_.verdicts["ann"] = good(ann, {game("x")});
  verifier_.verdicts["ann, more"] = good(ann, {game("x"), game("w")});
  verifier_.verdicts["bo copies"] = good(bo, {game("y"), game("x")});
  verifier_.verdicts["bo repeats"] = good(bo, {game("y"), game("y")});
  verifier_.verdicts["bo plays"] = good(bo, {game("y")});
  now_ += 120;
  struct Step {
    const char* recording;
    const char* code;  // "" for accepted
    const char* reason;
  };
  const Step steps[] = {
      {"ann", "", ""},
      {"bo copies", "copied-run", "this run was already accepted for another ticket"},
      {"bo repeats", "copied-run", "a game of this run repeats the inputs of another"},
      {"bo plays", "", ""},
      // Ann's own first game again, as the start of her longer run: only the new game is added.
      {"ann, more", "", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.recording);
    Answer<std::vector<Placed>> answer = service_->submit(step.recording);
    if (*step.code == 0) {
      ASSERT_TRUE(std::holds_alternative<std::vector<Placed>>(answer))
          << std::get<Refusal>(answer).reason;
      EXPECT_EQ(std::get<std::vector<Placed>>(answer).size(), 1u);
    } else {
      ASSERT_TRUE(std::holds_alternative<Refusal>(answer));
      EXPECT_EQ(std::get<Refusal>(answer).status, 409);
      EXPECT_EQ(std::get<Refusal>(answer).code, step.code);
      EXPECT_EQ(std::get<Refusal>(answer).reason, step.reason);
    }
  }
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 3);
}

TEST_F(ServiceTest, RunsThatProveNothingAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::function<void(Verdict&, std::int64_t& now)> spoil;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"no ticket in it", [](Verdict& v, auto&) { v.ticket.clear(); }, 422, "no-ticket"},
      {"a ticket never given", [](Verdict& v, auto&) { v.ticket = "made-up"; }, 404,
       "unknown-ticket"},
      {"expired", [](Verdict&, std::int64_t& now) { now += 5 * 3600; }, 410, "ticket-expired"},
      {"its own start", [](Verdict& v, auto&) { v.startTick -= 100; }, 422, "wrong-start"},
      {"sent before it could be played",
       [](Verdict& v, std::int64_t& now) {
         v.elapsedTicks = 18 * 600;  // ten minutes of play...
         now += 60;                  // ...sent a minute after the ticket
       },
       422, "too-soon"},
      {"past midnight", [](Verdict& v, auto&) { v.crossedMidnight = true; }, 422, "midnight"},
      {"gone its own way", [](Verdict& v, auto&) { v.diverged = true; }, 422, "diverged"},
      {"cut before a game's end", [](Verdict& v, auto&) { v.games.clear(); }, 422, "no-game"},
      {"a preset time", [](Verdict& v, auto&) { v.games[0].preset = true; }, 422, "hidden-keys"},
      {"after a reset", [](Verdict& v, auto&) { v.games[0].reset = true; }, 422, "hidden-keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ticket ticket = take();
    Verdict v = good(ticket, {kTimed2050});
    now_ = kIssued + 120;
    c.spoil(v, now_);
    const std::string text = std::string("recording ") + c.name;
    verifier_.verdicts[text] = v;
    Answer<std::vector<Placed>> answer = service_->submit(text);
    ASSERT_TRUE(std::holds_alternative<Refusal>(answer));
    EXPECT_EQ(std::get<Refusal>(answer).status, c.status);
    EXPECT_EQ(std::get<Refusal>(answer).code, c.code);
    EXPECT_FALSE(std::get<Refusal>(answer).reason.empty());
    now_ = kIssued;
  }
  Answer<std::vector<Placed>> unreadable = service_->submit("garbage");
  ASSERT_TRUE(std::holds_alternative<Refusal>(unreadable));
  EXPECT_EQ(std::get<Refusal>(unreadable).code, "unreadable");
  EXPECT_EQ(std::get<Refusal>(unreadable).reason, "not a recording: line 1");
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0);
}

TEST_F(ServiceTest, NamesAndLimitsAreChecked) {
  for (const char* bad : {"", " Ann", "Ann ", "Elevenchars", "A,B", "say \"hi\"", "tab\there"}) {
    SCOPED_TRACE(bad);
    Answer<Ticket> answer = service_->issueTicket(bad);
    ASSERT_TRUE(std::holds_alternative<Refusal>(answer));
    EXPECT_EQ(std::get<Refusal>(answer).code, "bad-name");
  }
  for (const char* good : {"A", "Ann Lee", "x-1!?", "TenCharsOk"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(std::holds_alternative<Ticket>(service_->issueTicket(good)));
  }
  for (int limit : {0, -1, 101}) {
    SCOPED_TRACE(limit);
    Answer<std::vector<RankedEntry>> answer =
        service_->board(GameKind::kShot, {Period::kAll}, limit);
    ASSERT_TRUE(std::holds_alternative<Refusal>(answer));
    EXPECT_EQ(std::get<Refusal>(answer).status, 400);
  }
}

TEST_F(ServiceTest, PeriodsBeginAtMidnightInTheBoardsTimeZoneAndSixDaysBefore) {
  now_ = 86400 * 20000 + 3600;  // one in the morning, UTC
  EXPECT_EQ(service_->since({Period::kDay}), 86400 * 20000);
  EXPECT_EQ(service_->since({Period::kWeek}), 86400 * 19994);
  EXPECT_EQ(service_->since({Period::kAll}), 0);

  struct Case {
    const char* zone;
    const char* when;
    std::int64_t now, day, week;
  } cases[] = {
      {"Europe/Berlin", "00:30 UTC is 01:30 there: today began an hour before UTC's", 1798936200,
       1798930800, 1798412400},
      {"America/New_York", "03:00 UTC is still yesterday there", 1798945200, 1798866000,
       1798347600},
      {"Europe/Berlin", "the week holds the night the clocks went forward: 6 days less an hour",
       1806408000, 1806357600, 1805842800},
      {"America/Sao_Paulo", "the clocks skipped midnight: the day began at 01:00", 1541332800,
       1541300400, 1540782000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + ": " + c.when);
    ServiceOptions options;
    ASSERT_TRUE(cctz::load_time_zone(c.zone, &options.timeZone));
    Service zoned(
        *storage_, verifier_, [&c] { return c.now; }, RandomTicketId, options);
    EXPECT_EQ(zoned.since({Period::kDay}), c.day);
    EXPECT_EQ(zoned.since({Period::kWeek}), c.week);
    EXPECT_EQ(zoned.since({Period::kAll}), 0);
  }
}

TEST(RandomTicketId, Is128BitsOfHexAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = RandomTicketId();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(seen.insert(id).second);
  }
}

}  // namespace
}  // namespace marbloon::board
