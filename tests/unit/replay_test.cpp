// Recording a run and playing it back: a replay must give the same beeps, screens and
// high-score file as the run it was recorded from, and a damaged recording must be refused
// before anything runs.

#include "session/Replay.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pc/ProgramExit.h"
#include "run/Run.h"
#include "session/Recorder.h"
#include "session/Recording.h"
#include "session/Session.h"
#include "shell_rig.h"
#include "slurp.h"
#include "temp_folder.h"

namespace marbloon::testing {
namespace {

namespace fs = std::filesystem;
using session::Recording;

// A timed game that fires every 12 ticks, pauses once, beats the stored 50 and names "ACE".
std::string TimedScript() {
  std::string s = "40 key 1\n+20 key x\n";
  for (int i = 0; i < 50; ++i) s += "+12 key 0\n";
  s += "+5 key p\n+30 key p\n+20 screenshot mid\n";
  s += "+700 type ACE\n+1 key enter\n+60 screenshot title\n+20 key 4\n+20 end\n";
  return s;
}

// A shot game steered and fired by the mouse, with a right-button pause.
std::string ShotScript() {
  std::string s = "40 key 2\n+20 key x\n";
  for (int i = 0; i < 40; ++i) {
    s += "+6 buttons 1\n+2 buttons 0\n";
    s += i % 3 == 0 ? "+4 mouse 200 175\n" : "+4 mouse 420 175\n";
  }
  s += "+2 buttons 2\n+3 buttons 0\n+20 buttons 1\n+2 buttons 0\n";
  s += "+20 screenshot mid\n";
  for (int i = 0; i < 18; ++i) s += "+34 key 0\n";
  s += "+300 type Bo b\n+1 key enter\n+60 screenshot title\n+20 end\n";
  return s;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = MakeTempFolder("marbloon-replay");
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::map<std::string, pc::Framebuffer> screens;
    files::MemoryFileSystem::Bytes file;
  };

  run::HeadlessOptions Capturing(Outcome& outcome) {
    run::HeadlessOptions options;
    options.screenshot = [&outcome](const std::string& path, const pc::Machine& machine) {
      outcome.screens[path] = machine.framebuffer();
    };
    options.screenshotAtEnd = "end";
    return options;
  }

  // The script on a disk seeded with low best scores, recorded into `recording`.
  Outcome Record(const std::string& scriptText, const std::string& recording) {
    Outcome outcome;
    files::MemoryFileSystem files;
    files.SetFile(ShellRig::kFile, ScoreFile(50, "OLD", 50, "BOB"));
    run::HeadlessOptions options = Capturing(outcome);
    options.recordPath = Path(recording);
    std::ostringstream out, err;
    outcome.status =
        run::RunHeadless(run::ParseScript(scriptText).value(), files, out, err, options);
    outcome.out = out.str();
    outcome.err = err.str();
    outcome.file = files.File(ShellRig::kFile);
    return outcome;
  }

  // The recording's text replayed, with screenshots where the script took them.
  Outcome Replay(const std::string& text, const std::string& scriptText) {
    Outcome outcome;
    run::HeadlessOptions options = Capturing(outcome);
    const run::Script script = run::ParseScript(scriptText).value();
    for (const run::ScriptEvent& e : script.events)
      if (auto* s = std::get_if<pc::VirtualMachine::Screenshot>(&e.event))
        options.screenshots.emplace_back(e.tick, s->path);
    const Result<Recording> recording = session::ParseRecording(text);
    if (!recording) {
      outcome.err = recording.error();
      return outcome;
    }
    files::MemoryFileSystem files;
    std::ostringstream out, err;
    outcome.status = run::RunReplay(*recording, files, out, err, options);
    outcome.out = out.str();
    outcome.err = err.str();
    outcome.file = files.File(ShellRig::kFile);
    return outcome;
  }

  fs::path dir_;
};

TEST_F(ReplayTest, ReplayOfAScriptedRunGivesItsBeepsScreensAndFile) {
  struct Case {
    const char* name;
    std::string script;
    const char* holder;
  } cases[] = {{"timed", TimedScript(), "ACE"}, {"shot", ShotScript(), "Bo b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome recorded = Record(c.script, c.name);
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    ASSERT_EQ(recorded.err, "");
    // The run did what the test is about: beeps, a new best and its holder.
    ASSERT_NE(recorded.out, "");
    ASSERT_NE(recorded.file, ScoreFile(50, "OLD", 50, "BOB"));
    EXPECT_NE(std::string(recorded.file.begin(), recorded.file.end()).find(c.holder),
              std::string::npos);
    ASSERT_EQ(recorded.screens.size(), 3u);

    const std::string text = Slurp(Path(c.name));
    EXPECT_LT(text.size(), 50'000u);
    const Outcome replayed = Replay(text, c.script);
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(replayed.file, recorded.file);
    ASSERT_EQ(replayed.screens.size(), recorded.screens.size());
    for (const auto& [path, screen] : recorded.screens)
      EXPECT_TRUE(replayed.screens.at(path) == screen) << path;
  }
}

// Cut at the end of a line (a killed program) or in the middle of one (a full disk).
TEST_F(ReplayTest, ARecordingCutShortReplaysAsFarAsItGoes) {
  const Outcome recorded = Record(TimedScript(), "timed");
  ASSERT_EQ(recorded.status, 0);
  const std::string text = Slurp(Path("timed"));
  std::vector<std::size_t> lineEnds;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineEnds.push_back(i + 1);
  // Just the header, a little of the run, most of it, all but the end line.
  for (std::size_t lines :
       {std::size_t{3}, std::size_t{60}, lineEnds.size() / 2, lineEnds.size() - 1}) {
    for (std::size_t half : {0, 3}) {
      SCOPED_TRACE(std::to_string(lines) + " lines and " + std::to_string(half) + " bytes");
      const Outcome replayed = Replay(text.substr(0, lineEnds[lines - 1] + half), TimedScript());
      EXPECT_EQ(replayed.status, 0);
      const std::string says = half == 0
                                   ? "stops after line " + std::to_string(lines) + " "
                                   : "stops in the middle of line " + std::to_string(lines + 1) +
                                         " (as a full disk leaves it): replayed up to line " +
                                         std::to_string(lines) + " ";
      EXPECT_NE(replayed.err.find(says), std::string::npos) << replayed.err;
      EXPECT_EQ(std::count(replayed.err.begin(), replayed.err.end(), '\n'), 1) << replayed.err;
      // What it replayed is the start of the run: its beeps are the first ones.
      EXPECT_EQ(recorded.out.substr(0, replayed.out.size()), replayed.out);
    }
  }
}

// Lines changed and given valid checks again, so that the reader takes them: the run then goes
// its own way, and the replay says so.
TEST_F(ReplayTest, AReplayThatGoesItsOwnWayIsStopped) {
  const Outcome recorded = Record(TimedScript(), "timed");
  ASSERT_EQ(recorded.status, 0);
  const std::string text = Slurp(Path("timed"));
  auto lines = [&] {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  };
  auto join = [](const std::vector<std::string>& all) {
    std::string out;
    for (const std::string& line : all) out += line + "\n";
    return session::ResignRecording(out);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    const char* says;
  } cases[] = {
      {"the end comes later",
       [](std::vector<std::string>& all) { all.back() = "50" + all.back().substr(1); },
       "ended at idle"},
      {"the end comes sooner",
       [](std::vector<std::string>& all) {
         // The last key ("4", quit) lost: the game waits at the menu past the end.
         for (auto it = all.rbegin(); it != all.rend(); ++it) {
           if (it->find(" key 34 00 ") != std::string::npos) {
             *it = it->substr(0, it->find(' ')) + " tick 0000";
             break;
           }
         }
       },
       "went on where the recording ends"},
      {"a key that was not pressed",
       [](std::vector<std::string>& all) {
         for (std::string& line : all) {
           if (line.find(" key 30 00 ") != std::string::npos) {
             line.replace(line.find(" key 30 00 "), 11, " key 36 00 ");
             break;
           }
         }
       },
       "last screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> all = lines();
    c.edit(all);
    const Outcome replayed = Replay(join(all), TimedScript());
    EXPECT_EQ(replayed.status, session::Replay::kDivergedStatus) << replayed.err;
    EXPECT_NE(replayed.err.find("went its own way"), std::string::npos) << replayed.err;
    EXPECT_NE(replayed.err.find(c.says), std::string::npos) << replayed.err;
  }
}

TEST_F(ReplayTest, ARecordingThatCannotBeWrittenEndsTheRunWithStatusOne) {
  struct Case {
    const char* path;
    const char* says;
  } cases[] = {
      {"/dev/full", "No space left on device"},  // every write fails as a full disk's
      {"missing/dir/rec.txt", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    files::MemoryFileSystem files;
    run::HeadlessOptions options;
    options.recordPath = c.path[0] == '/' ? c.path : Path(c.path);
    std::ostringstream out, err;
    const int status =
        run::RunHeadless(run::ParseScript("40 key 4\n+5 end\n").value(), files, out, err, options);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find("cannot write the recording"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
  }
}

// A run that would record more than a replay reads stops its recording at the last whole line
// before: the run goes on, its status is 1 with one line saying so, and the file replays.
struct OverfullRun {
  const char* name;
  std::function<void(session::Recorder&)> run;
  const char* says;
};
const OverfullRun kOverfullRuns[] = {
    {"a_long_line_typed",
     [](session::Recorder& r) {
       for (int i = 0; i < 600'000; ++i) r.changed(1, pc::KeyTyped{{'a', 0}, false});
     },
     "past 8 MiB"},
    {"more_than_a_day",
     [](session::Recorder& r) {
       for (std::uint64_t idle = 1; idle <= session::kMaxRecordedTicks + 10; ++idle)
         r.changed(idle, pc::ClockTicks{1});
     },
     "past 1638583 ticks"},
    {"idles_without_ticks",
     [](session::Recorder& r) {
       for (std::uint64_t idle = 8; idle <= session::kMaxRecordedIdles + 80; idle += 8)
         r.changed(idle, pc::ClockTicks{1});
     },
     "past idle 3277166"},
};

// Each case its own test, as each takes seconds under the sanitizers.
class ARecordingStops : public ReplayTest, public ::testing::WithParamInterface<OverfullRun> {};

TEST_P(ARecordingStops, BeforeWhatAReplayRefuses) {
  const OverfullRun& c = GetParam();
  pc::VirtualMachine machine;
  session::Recorder recorder;
  ASSERT_TRUE(recorder.open(Path("rec.txt"), 0, std::nullopt).ok());
  c.run(recorder);
  const Status finished = recorder.finish(machine, 0);
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().rfind("the recording \"" + Path("rec.txt") + "\" stops at idle ", 0),
            0u)
      << finished.error();
  EXPECT_NE(finished.error().find(c.says), std::string::npos) << finished.error();
  const std::string text = Slurp(Path("rec.txt"));
  EXPECT_LE(text.size(), session::kMaxRecordingBytes);
  const Result<Recording> read = session::ParseRecording(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->end);
  EXPECT_FALSE(read->cutInLine);
}

INSTANTIATE_TEST_SUITE_P(Overfull, ARecordingStops, ::testing::ValuesIn(kOverfullRuns),
                         [](const ::testing::TestParamInfo<OverfullRun>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReplayMachine, ThePlayersOwnInputIsIgnored) {
  const Recording recording =
      session::ParseRecording(
          session::ResignRecording("marbloon recording 1\nstart 100 x\nfile none x\n"
                                   "0 key 61 1e x\n2 tick x\n2 end stop 0 00000000 x\n"))
          .value();
  pc::VirtualMachine vm;
  session::Replay replay(recording);
  vm.replayFrom(replay);
  vm.keyAt(0, {'z', 0});
  vm.keyAt(1, {'y', 0});
  EXPECT_EQ(vm.biosTicks(), 100u);
  ASSERT_EQ(vm.keyboard().size(), 1u);
  EXPECT_EQ(vm.keyboardPort().takeKey()->character, 'a');
  vm.idle();
  vm.idle();
  EXPECT_TRUE(vm.keyboard().empty());
  EXPECT_EQ(vm.biosTicks(), 101u);  // its own clock stood still; the recording's moved on
  vm.idle();
  EXPECT_THROW(vm.idle(), pc::ProgramExit);  // the recording stopped the run at idle 4
}

// A clock that moves only when it is waited on, and remembers every wait.
class FakePace : public session::Pace {
 public:
  std::uint64_t microseconds() override { return now; }
  void waitUntil(std::uint64_t due) override {
    waits.push_back(due);
    if (stopAt != 0 && waits.size() == stopAt) throw pc::ProgramExit{0};  // Esc
    now = std::max(now, due);
  }
  std::uint64_t now = 1'000'000;
  std::vector<std::uint64_t> waits;
  std::size_t stopAt = 0;
};

const char kPacedText[] =
    "marbloon recording 2\nstart 100 x\nfile none x\n"
    "0 tick x\n1 key 61 1e x\n1 run 3 x\n0 move 1 1 x\n2 tick 4 x\n1 end stop 0 00000000 x\n";

// At the recorded pace, an idle with ticks waits until the real time since the first idle has
// caught up with the recorded clock; one without ticks does not wait. The machine's own clock
// and input play no part.
TEST(PacedReplay, WaitsForTheRecordedTime) {
  const Recording recording = session::ParseRecording(session::ResignRecording(kPacedText)).value();
  pc::VirtualMachine vm;
  session::Session session(vm);
  FakePace pace;
  session.replay(recording, &pace);
  for (int i = 0; i < 6; ++i) vm.idle();
  EXPECT_THROW(vm.idle(), pc::ProgramExit);  // the recording stops the run at idle 7
  const double tick = 86'400e6 / pc::kTicksPerDay;
  // Idle 0 had a tick already; idles 2-4 one each, idle 6 four.
  const std::vector<double> ticks = {2, 3, 4, 8};
  ASSERT_EQ(pace.waits.size(), ticks.size());
  for (std::size_t i = 0; i < ticks.size(); ++i)
    EXPECT_EQ(pace.waits[i], 1'000'000 + static_cast<std::uint64_t>(ticks[i] * tick)) << i;
  EXPECT_EQ(vm.elapsedTicks(), 8u);
  StringSink err;
  EXPECT_EQ(session.finish(0, err), 3) << "the last screen is not the recorded one";
  EXPECT_TRUE(session.replayEnded());
}

// The viewer stops a paced replay in one of its waits: nothing is checked, the program ends
// with the stop's status and the last screen is not the replay's to show.
TEST(PacedReplay, TheViewerStopsIt) {
  const Recording recording = session::ParseRecording(session::ResignRecording(kPacedText)).value();
  pc::VirtualMachine vm;
  session::Session session(vm);
  FakePace pace;
  pace.stopAt = 2;
  session.replay(recording, &pace);
  vm.idle();
  vm.idle();
  EXPECT_THROW(vm.idle(), pc::ProgramExit);
  StringSink err;
  EXPECT_EQ(session.finish(0, err), 0);
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(session.replayEnded());
}

}  // namespace
}  // namespace marbloon::testing
