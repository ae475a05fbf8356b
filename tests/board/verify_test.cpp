// Real runs, recorded headless for a ticket, replayed by the board: what they prove, and the
// attacks a stranger might try on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "board/ReplayVerifier.h"
#include "board/Service.h"
#include "board/SqliteStorage.h"
#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "pc/VirtualMachine.h"
#include "run/Run.h"
#include "run/Script.h"
#include "session/Recording.h"
#include "session/Session.h"
#include "shell/Game.h"
#include "temp_folder.h"

namespace marbloon::board {
namespace {

// Fires now and then through a timed game, then leaves the end screen and quits.
constexpr const char* kTimedGame =
    "40 key 1\n+10 key x\n+20 key 0\n+60 key 6\n+5 key 0\n+80 key 4\n+5 key 0\n"
    "+700 type AB\n+0 key enter\n+40 key 4\n+40 end\n";

class Runs : public ::testing::Test {
 public:
  void SetUp() override { folder_ = MakeTempFolder("marbloon-verify"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The recording of `script` played headless for `ticket`, from `start`.
  std::string record(const std::string& script, const std::string& ticket,
                     std::uint32_t start = kBoardStartTick) {
    files::MemoryFileSystem files;
    run::HeadlessOptions options;
    options.startTick = start;
    options.recordPath = (folder_ / "run.txt").string();
    options.ticket = ticket;
    std::ostringstream out, err;
    EXPECT_EQ(run::RunHeadless(run::ParseScript(script).value(), files, out, err, options), 0)
        << err.str();
    std::ifstream in(options.recordPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path folder_;
};

TEST_F(Runs, AReplayProvesEachGameThatEndedAndWhatItScored) {
  const std::string text = record(kTimedGame, "abc123");
  Result<Verdict> v = VerifyRecording(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->ticket, "abc123");
  EXPECT_EQ(v->startTick, kBoardStartTick);
  ASSERT_EQ(v->games.size(), 1u);
  EXPECT_EQ(v->games[0].game, GameKind::kTimed);
  EXPECT_FALSE(v->games[0].preset);
  EXPECT_FALSE(v->games[0].reset);
  EXPECT_FALSE(v->diverged);
  EXPECT_FALSE(v->crossedMidnight);
  EXPECT_GT(v->elapsedTicks, 728u);  // 40 seconds of play and the screens around it

  // The same run cut after its game: the game still counts, nothing after it does.
  const std::size_t cut = text.find("\n", text.size() - 40);
  Result<Verdict> prefix = VerifyRecording(text.substr(0, cut + 1));
  ASSERT_TRUE(prefix.ok()) << prefix.error();
  EXPECT_FALSE(prefix->diverged);
  EXPECT_EQ(prefix->games, v->games);
}

TEST_F(Runs, HiddenKeysMarkTheGamesAfterThem) {
  const std::string preset =
      "40 key F\n+5 type 41\n+0 key enter\n+5 key 1\n+10 key x\n+900 key x\n+40 key 4\n+40 end\n";
  Result<Verdict> p = VerifyRecording(record(preset, "aa"));
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_EQ(p->games.size(), 1u);
  EXPECT_TRUE(p->games[0].preset);
  const std::string reset = "40 key *\n+80 key 1\n+10 key x\n+900 key x\n+40 key 4\n+40 end\n";
  Result<Verdict> r = VerifyRecording(record(reset, "bb"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->games.size(), 1u);
  EXPECT_TRUE(r->games[0].reset);
}

// What a client sends at each game's end: the recording as far as it has been written.
class CopyAtEachGame : public game::GameReport {
 public:
  CopyAtEachGame(session::Session& session, std::string path)
      : session_(session), path_(std::move(path)) {}
  void gameOver(const game::GameOver&) override {
    session_.flushRecording();
    std::ifstream in(path_);
    copies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> copies;

 private:
  session::Session& session_;
  std::string path_;
};

TEST_F(Runs, TheRecordingSoFarAtEachGamesEndProvesTheGamesUpToItAndStartsTheWhole) {
  // Two timed games, the first a new best with its name, the second not.
  const char* script =
      "40 key 1\n+10 key x\n+20 key 0\n+60 key 6\n+5 key 0\n+80 key 4\n+5 key 0\n"
      "+700 type AB\n+0 key enter\n+60 key 1\n+10 key x\n+900 key x\n+60 key 4\n+40 end\n";
  const std::string path = (folder_ / "run.txt").string();
  auto machine = std::make_unique<pc::VirtualMachine>(kBoardStartTick);
  files::MemoryFileSystem files;
  session::Session session(*machine);
  ASSERT_TRUE(run::StartRecording(session, files, path, "abc123").ok());
  run::ScheduleScript(run::ParseScript(script).value(), *machine);
  CopyAtEachGame copier(session, path);
  StringSink notes;
  int status = 0;
  {
    shell::Game game(*machine, files, &copier);
    status = run::RunGame(game, notes);
  }
  ASSERT_EQ(session.finish(status, notes), 0) << notes.text();
  std::ifstream in(path);
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Result<Verdict> all = VerifyRecording(whole);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->games.size(), 2u);

  ASSERT_EQ(copier.copies.size(), 2u);
  for (std::size_t i = 0; i < copier.copies.size(); ++i) {
    SCOPED_TRACE("after game " + std::to_string(i + 1));
    const std::string& copy = copier.copies[i];
    Result<Verdict> v = VerifyRecording(copy);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_FALSE(v->diverged);
    ASSERT_EQ(v->games.size(), i + 1);
    EXPECT_EQ(v->games.back(), all->games[i]);
    // A later send goes on from what was sent before, as the board wants it.
    EXPECT_EQ(whole.compare(0, copy.size(), copy), 0);
  }
}

TEST_F(Runs, AnEditedRecordingProvesNoMoreThanItsInputsPlay) {
  const std::string text = record(kTimedGame, "abc123");
  Result<Verdict> honest = VerifyRecording(text);
  ASSERT_TRUE(honest.ok());
  // Claim a better end: the check is made again, as anyone can, but the replay's own screen
  // does not match the one the recording claims.
  std::string edited = text;
  const std::size_t end = edited.rfind(" end ");
  ASSERT_NE(end, std::string::npos);
  const std::size_t screen = edited.find(' ', end + 10);
  edited.replace(screen + 1, 8, "00000000");
  Result<Verdict> v = VerifyRecording(session::ResignRecording(edited));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_TRUE(v->diverged);
  // Unchecked, it does not even read.
  EXPECT_FALSE(VerifyRecording(edited).ok());
}

TEST_F(Runs, EachGameIsKnownByItsOwnInputsAlone) {
  const std::string twoGames =
      "40 key 1\n+10 key x\n+20 key 6\n+880 key x\n"
      "+10 key 1\n+10 key x\n+30 key 6\n+870 key x\n+40 key 4\n+40 end\n";
  Result<Verdict> model = VerifyRecording(record(twoGames, "aa"));
  ASSERT_TRUE(model.ok()) << model.error();
  ASSERT_EQ(model->games.size(), 2u);
  EXPECT_EQ(model->games[0].inputs.size(), 64u);
  EXPECT_NE(model->games[0].inputs, model->games[1].inputs);

  // The other way of writing ticks: every tick a line of its own, as version 1 has them.
  Result<session::Recording> parsed = session::ParseRecording(record(twoGames, "aa"));
  ASSERT_TRUE(parsed.ok());
  session::Recording oneByOne = *parsed;
  oneByOne.version = 1;
  oneByOne.ticket.clear();
  struct Case {
    const char* name;
    std::string recording;
    bool firstSame, secondSame;
  };
  const Case cases[] = {
      {"another ticket", record(twoGames, "bb"), true, true},
      {"ticks written one by one", session::WriteRecording(oneByOne), true, true},
      {"the second game played otherwise",
       record("40 key 1\n+10 key x\n+20 key 6\n+880 key x\n"
              "+10 key 1\n+10 key x\n+31 key 6\n+869 key x\n+40 key 4\n+40 end\n",
              "aa"),
       true, false},
      {"the first game played otherwise",
       record("40 key 1\n+10 key x\n+21 key 6\n+879 key x\n"
              "+10 key 1\n+10 key x\n+30 key 6\n+870 key x\n+40 key 4\n+40 end\n",
              "aa"),
       false, true},
      // Started later, the first game ends later: the second is the same game all the same.
      {"the first game of another length",
       record("40 key 1\n+101 key x\n+20 key 6\n+880 key x\n"
              "+10 key 1\n+10 key x\n+30 key 6\n+870 key x\n+40 key 4\n+40 end\n",
              "aa"),
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Verdict> v = VerifyRecording(c.recording);
    ASSERT_TRUE(v.ok()) << v.error();
    ASSERT_EQ(v->games.size(), 2u);
    EXPECT_EQ(v->games[0].inputs == model->games[0].inputs, c.firstSame);
    EXPECT_EQ(v->games[1].inputs == model->games[1].inputs, c.secondSame);
  }
  // That row shows a copy only if its first game did end at another idle.
  Result<Verdict> longer = VerifyRecording(cases[std::size(cases) - 1].recording);
  ASSERT_TRUE(longer.ok()) << longer.error();
  ASSERT_EQ(longer->games.size(), 2u);
  EXPECT_NE(longer->games[0].endedIdle, model->games[0].endedIdle);
}

// The whole way through the board's rules, with the replay and a clock of the test's own.
class Board : public Runs {
 public:
  void SetUp() override {
    Runs::SetUp();
    Result<std::unique_ptr<Storage>> opened = OpenSqliteStorage((folder_ / "b.db").string());
    ASSERT_TRUE(opened.ok());
    storage_ = std::move(opened).value();
    service_ = std::make_unique<Service>(
        *storage_, verifier_, [this] { return now_; },
        [this] { return "feed" + std::to_string(++ids_); });
  }
  void TearDown() override {
    service_.reset();
    storage_.reset();
    Runs::TearDown();
  }
  std::string ticket(const std::string& player) {
    Answer<Ticket> t = service_->issueTicket(player);
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return "";
    secrets_[t->id] = t->secret;
    return t->id;
  }
  // As the ticket's taker sends it.
  Answer<std::vector<Placed>> submit(const std::string& text) {
    Result<session::Recording> recording = session::ParseRecording(text);
    const auto secret = recording ? secrets_.find(recording->ticket) : secrets_.end();
    return service_->submit(text,
                            {secret != secrets_.end() ? secret->second : "guessed", "127.0.0.1"});
  }
  static std::string code(const Answer<std::vector<Placed>>& a) {
    return !a.ok() ? a.error().code : "accepted";
  }

  ReplayVerifier verifier_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Service> service_;
  std::int64_t now_ = 1'800'000'000;
  int ids_ = 0;
  std::map<std::string, std::string> secrets_;
};

TEST_F(Board, AnHonestRunIsRankedOnceUnderItsTicketsName) {
  const std::string id = ticket("Ann");
  const std::string text = record(kTimedGame, id);
  now_ += 120;
  Answer<std::vector<Placed>> first = submit(text);
  ASSERT_EQ(code(first), "accepted");
  const Placed& placed = first.value()[0];
  Result<Verdict> v = VerifyRecording(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(placed.score, v->games[0].score);
  EXPECT_EQ(code(submit(text)), "already-accepted");
  Answer<StoredRun> stored = service_->run(placed.run);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->entry.player, "Ann");
}

TEST_F(Board, TheAttacksOfAStrangerAreRefused) {
  struct Case {
    const char* name;
    std::function<std::string(Board&)> make;
    const char* code;
    std::int64_t wait = 120;  // seconds from the ticket to the submission
  };
  const Case cases[] = {
      {"a start of the player's choice",
       [](Board& b) { return b.record(kTimedGame, b.ticket("Bo"), kBoardStartTick - 500); },
       "wrong-start"},
      {"across midnight",
       [](Board& b) {
         // A ticket's start is noon: a run that gets to midnight took more than a ticket's life.
         return b.record(kTimedGame, b.ticket("Bo"), pc::kTicksPerDay - 300);
       },
       "wrong-start"},
      {"a preset time",
       [](Board& b) {
         return b.record(
             "40 key F\n+5 type 45\n+0 key enter\n+5 key 1\n+10 key x\n+900 key x\n+40 end\n",
             b.ticket("Bo"));
       },
       "hidden-keys"},
      {"a made-up ticket", [](Board& b) { return b.record(kTimedGame, "deadbeef"); },
       "unknown-ticket"},
      {"no ticket at all", [](Board& b) { return b.record(kTimedGame, ""); }, "no-ticket"},
      {"sent the moment it was played",
       [](Board& b) { return b.record(kTimedGame, b.ticket("Bo")); }, "too-soon", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = now_;
    const std::string text = c.make(*this);
    now_ += c.wait;
    EXPECT_EQ(code(submit(text)), c.code);
    now_ = before + 1000;
  }
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0);
}

TEST_F(Board, SomeoneElsesRunUnderAnotherTicketIsStillTheirRunNotTheThief) {
  // Ann's run names Ann's ticket; the thief's copy must name the thief's ticket, and a ticket
  // that never saw its player play is refused as too soon.
  const std::string ann = ticket("Ann");
  const std::string text = record(kTimedGame, ann);
  now_ += 120;
  ASSERT_EQ(code(submit(text)), "accepted");
  const std::string thief = ticket("Thief");
  std::string copy = text;
  copy.replace(copy.find(ann), ann.size(), thief);
  now_ += 1;
  EXPECT_EQ(code(submit(session::ResignRecording(copy))), "too-soon");
  // Sent once the play could have taken place, it is still Ann's run, and so is the same
  // play with another name typed for its best.
  now_ += 120;
  Answer<std::vector<Placed>> copied = submit(session::ResignRecording(copy));
  ASSERT_EQ(code(copied), "copied-run");
  EXPECT_EQ(copied.error().reason, "this run was already accepted for another ticket");
  std::string renamed = kTimedGame;
  renamed.replace(renamed.find("type AB"), 7, "type TH");
  const std::string other = ticket("Thief");
  const std::string retyped = record(renamed, other);
  now_ += 120;
  EXPECT_EQ(code(submit(retyped)), "copied-run");
  Result<std::int64_t> count = storage_->countRuns();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1);
}

}  // namespace
}  // namespace marbloon::board
