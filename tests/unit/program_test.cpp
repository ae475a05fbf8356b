#include "run/Program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/TextSink.h"
#include "files/MemoryFileSystem.h"
#include "pc/ProgramExit.h"
#include "pc/VirtualMachine.h"
#include "run/Run.h"
#include "run/Script.h"
#include "scores/HighScores.h"
#include "session/Recording.h"
#include "slurp.h"
#include "temp_folder.h"

namespace marbloon::run {
namespace {

// A timed game played out to its end (too low a score for a name), then quit; and a quit alone.
constexpr const char* kOneGame = "40 key 1\n+10 key space\n+760 key enter\n+60 key 4\n";
constexpr const char* kQuit = "40 key 4\n";

// A machine a stage ends at an idle, before its input, as a window does for a new ticket.
class StageMachine final : public pc::VirtualMachine {
 public:
  using VirtualMachine::VirtualMachine;
  std::function<bool()> due;
  std::function<void()> watch;
  void idle() override {
    if (watch) watch();
    if (due && due()) throw pc::ProgramExit{0};
    VirtualMachine::idle();
  }
};

// A front end that plays one script per start and keeps what it was told.
struct ScriptStage final : Stage {
  std::vector<std::string> scripts;
  std::vector<std::optional<std::uint32_t>> startTicks;
  std::vector<std::string> recordPaths;
  std::vector<std::string> notes;
  std::vector<int> endings;
  std::vector<bool> armed;  // each end for a new ticket set (true) or taken back
  std::unique_ptr<StageMachine> machine;

  pc::Machine& begin(std::optional<std::uint32_t> startTick) override {
    machine = std::make_unique<StageMachine>(startTick.value_or(pc::VirtualMachine::kNoon));
    startTicks.push_back(startTick);
    return *machine;
  }
  void started(session::Session&, const std::string& recordPath) override {
    recordPaths.push_back(recordPath);
    const std::string& script = scripts.at(recordPaths.size() - 1);
    ScheduleScript(ParseScript(script).value(), *machine);
  }
  void setIdleWatch(std::function<void()> watch) override { machine->watch = std::move(watch); }
  void endAtIdleWhen(std::function<bool()> due) override {
    armed.push_back(due != nullptr);
    machine->due = std::move(due);
  }
  void showNote(const std::string& text) override { notes.push_back(text); }
  int ended(session::Session&, int status) override {
    endings.push_back(status);
    return status;
  }
};

struct Counts final : game::GameReport {
  int over = 0;
  int titles = 0;
  int starts = 0;
  void gameOver(const game::GameOver&) override { ++over; }
  void backAtTitle() override { ++titles; }
  void gameStarts(const game::GameStart&) override { ++starts; }
};

// A board that hands over `tickets` in turn: the first at the start, each next one once a game
// is over and the title is back.
struct FakeSeat final : BoardSeat {
  std::string folder;
  std::vector<BoardTicket> tickets;
  std::string refusal;  // no ticket at all, for this reason
  std::vector<std::string> asked;
  std::size_t given = 0;
  int players = 0;
  std::vector<Counts*> counts;

  struct Player final : BoardPlayer {
    FakeSeat& seat;
    Counts counts;
    bool between = false;
    explicit Player(FakeSeat& s) : seat(s) {}
    void gameOver(const game::GameOver& game) override { counts.gameOver(game); }
    void backAtTitle() override {
      counts.backAtTitle();
      between = counts.over > 0;
    }
    void gameStarts(const game::GameStart&) override { between = false; }
    std::optional<std::string> takeNews() override {
      if (counts.over == 0 || told_) return std::nullopt;
      told_ = true;
      return "sent";
    }
    std::optional<BoardTicket> takeNextTicket() override {
      if (!between || seat.given >= seat.tickets.size()) return std::nullopt;
      return seat.tickets[seat.given++];
    }

   private:
    bool told_ = false;
  };

  // A start with no ticket: the board is back once `backAfter` titles have shown.
  struct Looker final : BoardPlayer {
    FakeSeat& seat;
    int titles = 0;
    explicit Looker(FakeSeat& s) : seat(s) {}
    void gameOver(const game::GameOver&) override {}
    void backAtTitle() override { ++titles; }
    std::optional<BoardTicket> takeNextTicket() override {
      if (titles < seat.backAfter || seat.given >= seat.tickets.size()) return std::nullopt;
      return seat.tickets[seat.given++];
    }
  };
  int backAfter = -1;  // none: the board stays away
  std::unique_ptr<BoardPlayer> lookAgain() override {
    if (backAfter < 0) return nullptr;
    return std::make_unique<Looker>(*this);
  }

  First firstTicket() override {
    if (!refusal.empty()) return {std::nullopt, refusal};
    return {tickets.at(given++), {}};
  }
  std::string recordPath(const BoardTicket& ticket, bool anew) override {
    asked.push_back(ticket.id + (anew ? " anew" : ""));
    return folder + "/" + ticket.id + ".txt";
  }
  std::unique_ptr<BoardPlayer> play(pc::Machine&, session::Session&, const std::string&) override {
    ++players;
    auto player = std::make_unique<Player>(*this);
    counts.push_back(&player->counts);
    return player;
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder("marbloon-program"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
  files::MemoryFileSystem scores_;
  StringSink err_;
};

TEST_F(ProgramTest, ANewTicketStartsAnewOnTheSameStageAndRecordsForIt) {
  ScriptStage stage;
  stage.scripts = {kOneGame, kQuit};
  FakeSeat seat;
  seat.folder = folder_;
  seat.tickets = {{"aa01", 1000}, {"bb02", 2000}};
  Counts extra;
  ProgramHooks hooks;
  hooks.reports.push_back(&extra);
  std::vector<std::string> hooked;
  hooks.onStart.emplace_back([&](pc::Machine& machine, session::Session& session) {
    // Before the first change: nothing recorded, nothing replayed, no idle yet.
    EXPECT_EQ(machine.idleCount(), 0u);
    EXPECT_FALSE(session.replaying());
    hooked.push_back("start at " + std::to_string(machine.biosTicks()));
  });
  hooks.onEnd.emplace_back([&](pc::Machine&, session::Session&) { hooked.push_back("end"); });
  int looks = 0;
  hooks.everyIdle.emplace_back([&] { ++looks; });

  const int status = Program(stage, scores_, err_, {}, &seat, std::move(hooks)).run();

  EXPECT_EQ(status, 0) << err_.text();
  EXPECT_EQ(stage.startTicks, (std::vector<std::optional<std::uint32_t>>{1000, 2000}));
  // Set only between games once one was played (a page then wakes at every tick), taken back
  // as a game starts and when each start ends.
  EXPECT_EQ(stage.armed, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(seat.asked, (std::vector<std::string>{"aa01", "bb02 anew"}));
  EXPECT_EQ(stage.recordPaths,
            (std::vector<std::string>{folder_ + "/aa01.txt", folder_ + "/bb02.txt"}));
  EXPECT_EQ(hooked, (std::vector<std::string>{"start at 1000", "end", "start at 2000", "end"}));
  // The last start alone ends the program; the board's news and the new start's note show.
  EXPECT_EQ(stage.endings, std::vector<int>{0});
  EXPECT_EQ(stage.notes, (std::vector<std::string>{
                             "sent", "the ticket had expired: play goes on for a new one"}));
  ASSERT_EQ(seat.players, 2);
  EXPECT_EQ(seat.counts.size(), 2u);
  EXPECT_EQ(extra.over, 1);  // the fan-out: the board's player and the hook's report alike
  EXPECT_EQ(extra.starts, 1);
  EXPECT_EQ(extra.titles, 3);
  EXPECT_GT(looks, 0);

  // Each start's recording is whole, for its own ticket, from its own start.
  for (const auto& [id, tick] : {std::pair{"aa01", 1000u}, std::pair{"bb02", 2000u}}) {
    auto recording = session::ParseRecording(Slurp(folder_ + "/" + id + ".txt"));
    ASSERT_TRUE(recording) << id << ": " << recording.error();
    EXPECT_EQ(recording->ticket, id);
    EXPECT_EQ(recording->startTick, tick);
  }
}

TEST_F(ProgramTest, WithoutATicketThePlayIsTheProgramsOwnAndTheSeatIsNotPlayedFor) {
  ScriptStage stage;
  stage.scripts = {kOneGame};
  FakeSeat seat;
  seat.refusal = "the board cannot be reached, so this run cannot count";
  ProgramChoices choices;
  choices.recordPath = folder_ + "/own.txt";

  const int status = Program(stage, scores_, err_, std::move(choices), &seat).run();

  EXPECT_EQ(status, 0) << err_.text();
  EXPECT_EQ(err_.text(), "marbloon: " + seat.refusal + "\n");
  EXPECT_EQ(stage.notes, std::vector<std::string>{seat.refusal});
  EXPECT_EQ(stage.startTicks, std::vector<std::optional<std::uint32_t>>{std::nullopt});
  EXPECT_EQ(stage.recordPaths, std::vector<std::string>{folder_ + "/own.txt"});
  EXPECT_EQ(seat.players, 0);
  EXPECT_TRUE(seat.asked.empty());
}

// The board away at the start and back later: the game goes on for no ticket, then the
// program starts anew for the ticket at the title, with or without a game played before.
TEST_F(ProgramTest, ABoardBackAfterTheStartIsPlayedForFromTheNextTitle) {
  struct Case {
    const char* name;
    int backAfter;  // titles shown before the ticket is there
    std::vector<bool> armed;
  } cases[] = {
      {"back before any game", 1, {true, false, false}},
      {"back after a game", 2, {true, false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptStage stage;
    stage.scripts = {kOneGame, kQuit};
    FakeSeat seat;
    seat.folder = folder_;
    seat.refusal = "the board cannot be reached, so this run cannot count";
    seat.tickets = {{"cc03", 3000}};
    seat.backAfter = c.backAfter;
    StringSink err;

    const int status = Program(stage, scores_, err, {}, &seat).run();

    EXPECT_EQ(status, 0) << err.text();
    EXPECT_EQ(stage.startTicks, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 3000}));
    EXPECT_EQ(stage.armed, c.armed);
    EXPECT_EQ(seat.asked, std::vector<std::string>{"cc03 anew"});
    EXPECT_EQ(stage.recordPaths, (std::vector<std::string>{"", folder_ + "/cc03.txt"}));
    EXPECT_EQ(stage.notes,
              (std::vector<std::string>{seat.refusal, "the board is back: play goes on for it"}));
    EXPECT_EQ(seat.players, 1) << "the new start plays for the ticket";
  }
}

TEST_F(ProgramTest, AReplayAsksNoTicketAndRecordsNothing) {
  const std::string recorded = folder_ + "/game.txt";
  HeadlessOptions options;
  options.recordPath = recorded;
  ASSERT_EQ(RunHeadless(ParseScript(kOneGame).value(), scores_, err_, err_, options), 0)
      << err_.text();
  auto recording = session::ParseRecording(Slurp(recorded));
  ASSERT_TRUE(recording) << recording.error();

  ScriptStage stage;
  stage.scripts = {""};
  FakeSeat seat;
  seat.tickets = {{"aa01", 1000}};
  Counts counts;
  ProgramHooks hooks;
  hooks.reports.push_back(&counts);
  files::MemoryFileSystem replayFiles;
  ProgramChoices choices;
  choices.replay = &*recording;
  choices.replayFiles = &replayFiles;
  choices.recordPath = folder_ + "/never.txt";

  EXPECT_EQ(Program(stage, scores_, err_, std::move(choices), &seat, std::move(hooks)).run(), 0)
      << err_.text();
  EXPECT_EQ(seat.given, 0u);
  EXPECT_EQ(seat.players, 0);
  EXPECT_EQ(stage.recordPaths, std::vector<std::string>{""});
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/never.txt"));
  EXPECT_EQ(counts.over, 1);
  // The replay's high-score file is where the caller asked, as the game left it.
  EXPECT_EQ(replayFiles.File(scores::HighScores::kFileName),
            scores_.File(scores::HighScores::kFileName));
}

TEST_F(ProgramTest, AReplayFoundOnlyOnceTheMachineStandsIsPlayedOrEndsTheProgram) {
  struct Case {
    const char* name;
    int asked;  // what the front end's search gives
    bool found;
    int status;
  };
  const Case cases[] = {
      {"nothing to replay: the game plays", 0, false, 0},
      {"a replay found", 0, true, 0},
      {"the front end ends it", 2, false, 2},
  };
  const std::string recorded = folder_ + "/game.txt";
  HeadlessOptions options;
  options.recordPath = recorded;
  ASSERT_EQ(RunHeadless(ParseScript(kQuit).value(), scores_, err_, err_, options), 0)
      << err_.text();
  auto recording = session::ParseRecording(Slurp(recorded));
  ASSERT_TRUE(recording) << recording.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptStage stage;
    stage.scripts = {c.found ? "" : kQuit};
    int searches = 0;
    ProgramChoices choices;
    choices.findReplay = [&](std::optional<session::Recording>& found) {
      ++searches;
      EXPECT_NE(stage.machine, nullptr);
      if (c.found) found = *recording;
      return c.asked;
    };
    EXPECT_EQ(Program(stage, scores_, err_, std::move(choices)).run(), c.status);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(stage.recordPaths.size(), c.status == 0 ? 1u : 0u);
    EXPECT_EQ(stage.machine->replaying(), c.found);
  }
}

TEST_F(ProgramTest, AHeadlessReplayTakesTheHooksBesideItsOwnOptions) {
  const std::string recorded = folder_ + "/game.txt";
  HeadlessOptions record;
  record.recordPath = recorded;
  ASSERT_EQ(RunHeadless(ParseScript(kOneGame).value(), scores_, err_, err_, record), 0)
      << err_.text();
  auto recording = session::ParseRecording(Slurp(recorded));
  ASSERT_TRUE(recording) << recording.error();

  std::vector<std::string> calls;
  Counts own;
  Counts more;
  int looks = 0;
  HeadlessOptions options;
  options.onStart = [&](pc::Machine&) { calls.push_back("own start"); };
  options.onEnd = [&](const pc::Machine&) { calls.push_back("own end"); };
  options.report = &own;
  options.hooks.onStart.emplace_back([&](pc::Machine&, session::Session& session) {
    calls.push_back(session.replaying() ? "start, replaying" : "start");
  });
  options.hooks.onEnd.emplace_back([&](pc::Machine&, session::Session& session) {
    calls.push_back(session.replayEnded() ? "end of the replay" : "end");
  });
  options.hooks.reports.push_back(&more);
  options.hooks.everyIdle.emplace_back([&] { ++looks; });
  files::MemoryFileSystem files;
  StringSink out;
  ASSERT_EQ(RunReplay(*recording, files, out, err_, options), 0) << err_.text();

  // The session is not yet begun at the start; the replay has ended at the end.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"own start", "start", "own end", "end of the replay"}));
  EXPECT_EQ(own.over, 1);
  EXPECT_EQ(more.over, 1);
  EXPECT_GT(looks, 0);
}

}  // namespace
}  // namespace marbloon::run
