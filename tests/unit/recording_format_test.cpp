// The committed recordings and scripts replayed as they are: a change of the format, its
// checks or the game's timing that would make an old recording go its own way fails here
// instead of in a player's hands.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/MemoryFileSystem.h"
#include "run/Run.h"
#include "seed_replay.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "slurp.h"
#include "source_dir.h"
#include "temp_folder.h"

namespace marbloon::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = SourceDir();

struct Replayed {
  int status = -1;
  std::string out;
  std::string err;
  std::uint32_t screen = 0;
  std::uint64_t idles = 0;
};

Replayed ReplayText(const std::string& text) {
  Replayed r;
  const Result<session::Recording> recording = session::ParseRecording(text);
  if (!recording) {
    r.status = 2;
    r.err = recording.error();
    return r;
  }
  files::MemoryFileSystem files;
  run::HeadlessOptions options;
  options.onEnd = [&r](const pc::Machine& machine) {
    r.screen = session::ScreenCheck(machine);
    r.idles = machine.idleCount();
  };
  std::ostringstream out, err;
  r.status = run::RunReplay(*recording, files, out, err, options);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The demo was played in the window and recorded in the first version; it must end as it
// says (its last screen's check included), with the beeps it had, in both versions.
TEST(RecordingFormat, TheDemoEndsAsRecorded) {
  const std::string text = Slurp(kSource / "docs/demo-recording.txt");
  ASSERT_EQ(text.substr(0, 21), "marbloon recording 1\n");
  const Replayed v1 = ReplayText(text);
  EXPECT_EQ(v1.status, 0) << v1.err;
  EXPECT_EQ(v1.err, "");
  EXPECT_EQ(v1.out, "beep at tick 226\nbeep at tick 370\nbeep at tick 530\nbeep at tick 761\n");
  EXPECT_EQ(v1.screen, 0x44b4c0a9u);

  // Written out in the current version, its ticks in runs, it replays the same.
  const std::string v2text = session::WriteRecording([&] {
    session::Recording r = session::ParseRecording(text).value();
    r.version = session::kRecordingVersion;
    return r;
  }());
  ASSERT_EQ(v2text.substr(0, 21), "marbloon recording 2\n");
  EXPECT_LT(v2text.size(), text.size() / 2);
  const Replayed v2 = ReplayText(v2text);
  EXPECT_EQ(v2.status, 0) << v2.err;
  EXPECT_EQ(v2.out, v1.out);
  EXPECT_EQ(v2.screen, v1.screen);
  EXPECT_EQ(v2.idles, v1.idles);
}

// Every seed of the replay fuzzer, as it is and with its checks made good: what each one
// does. A new seed needs its line here.
TEST(RecordingFormat, TheFuzzSeedsDoWhatTheyDid) {
  struct Case {
    const char* name;
    bool resigned;
    int status;
    const char* err;       // the start of standard error, or of the refusal
    const char* out = "";  // the beeps
  } cases[] = {
      {"bad_record_length", false, 2, "line 2: the line has no check at its end"},
      // Its high-score file is refused by the game, as a run-time error: as it was recorded.
      {"bad_record_length", true, 0, "marbloon: Bad record length: marbloon.dat"},
      {"cut_at_line", false, 0,
       "marbloon: the recording stops after line 40 (idle 37) without its end line"},
      {"cut_mid_line", false, 2, "line 3: the line is cut short"},
      {"empty", false, 2, "line 1: the file is empty"},
      {"every_change", false, 2, "line 2: the line has no check at its end"},
      {"every_change", true, 3, "marbloon: the replay went its own way: the last screen"},
      {"file_without_size", false, 2, "line 2: the line has no check at its end"},
      {"file_without_size", true, 2, "line 3: expected \"file none\" or \"file SIZE BYTES\""},
      {"game_quit", false, 0, ""},
      {"other_version", false, 2, "line 1: this is a recording of version \"9\""},
      {"quit_at_menu", false, 0, ""},
      {"reset_stopped", false, 0, ""},
      {"runs", false, 0, "", "beep at tick 766\n"},  // of the current version
  };
  std::set<std::string> named;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.resigned ? ", resigned" : ""));
    named.insert(c.name);
    std::string text = Slurp(kSource / "fuzz/corpus/fuzz_replay" / c.name);
    if (c.resigned) text = session::ResignRecording(text);
    const Replayed r = ReplayText(text);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status != 2) {
      EXPECT_LE(r.idles, 16 * text.size());
    }
  }
  for (const auto& entry : fs::directory_iterator(kSource / "fuzz/corpus/fuzz_replay"))
    EXPECT_TRUE(named.count(entry.path().filename().string())) << entry.path();
}

// Every seed of the script fuzzer that reads, run headless and recorded, replays to the same
// beeps, screens and file; the one that does not read is refused.
// The day-long ones are the soak's (tests/soak/seeds_test.cpp).
TEST(RecordingFormat, TheScriptSeedsReplayAsTheyRan) {
  const fs::path dir = MakeTempFolder("marbloon-format");
  int scripts = 0;
  for (const auto& entry : fs::directory_iterator(kSource / "fuzz/corpus/fuzz_script")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    Result<run::Script> parsed = run::ParseScript(Slurp(entry.path()));
    if (!parsed) {
      EXPECT_EQ(name, "bad_command") << parsed.error();
      continue;
    }
    const run::Script& script = *parsed;
    if (script.lastTick > kLongSeedTicks) continue;
    ++scripts;
    ExpectSeedReplaysAsItRan(name, script, dir);
  }
  EXPECT_GT(scripts, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace marbloon::testing
