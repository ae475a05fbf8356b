// The real marbloon binary on scripts, each run in a fresh directory of its own (the game keeps
// marbloon.dat in the current directory).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run.h"
#include "media/Png.h"
#include "session/Recording.h"
#include "shell_rig.h"

namespace marbloon::testing {
namespace {

namespace fs = std::filesystem;

// A screenshot back as colour numbers of the default palette.
pc::Framebuffer ReadScreen(const fs::path& path) {
  const Result<media::RgbImage> read = media::ReadPng(path.string());
  EXPECT_TRUE(read) << read.error();
  const media::RgbImage image = read ? *read : media::RgbImage{};
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 350);
  pc::Framebuffer fb{};
  for (int y = 0; y < image.height && y < 350; ++y) {
    for (int x = 0; x < image.width && x < 640; ++x) {
      int index = -1;
      for (int c = 0; c < 16; ++c)
        if (pc::EgaColorToRgb(pc::kDefaultPalette[static_cast<std::size_t>(c)]) == image.at(x, y))
          index = c;
      EXPECT_GE(index, 0) << "colour off the palette at " << x << "," << y;
      fb[static_cast<std::size_t>(y * 640 + x)] = static_cast<std::uint8_t>(index < 0 ? 0 : index);
    }
  }
  return fb;
}

class ShellEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchFolder("marbloon-e2e");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces the file if it is there. The stream is a temporary, destroyed at the end of the
  // statement, so the text is flushed and closed before a following Run starts the game. Folders
  // in `name` must exist already; none are made.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // Runs marbloon with `args` in the directory, `env` (as for env(1)) set around it and `input`
  // on its standard input; `status` is its exit status. A run that hangs is stopped.
  void Run(const std::string& args, const std::string& env = "",
           const std::string& input = "/dev/null") {
    // The cd comes first, so relative names in `args`, and stdout.txt and stderr.txt too, land in
    // the test's directory. `args` and `env` go in unquoted for the shell to split into words,
    // which lets one string carry several options or assignments. When the 120 seconds run out,
    // timeout exits with 124, a status no test expects.
    const std::string command = "cd '" + dir_.string() + "' && env " + env +
                                " timeout 120 '" MARBLOON_BINARY "' " + args +
                                " > stdout.txt 2> stderr.txt < '" + input + "'";
    // system() returns a wait status, not an exit code, so it has to be unpacked with the W
    // macros. The fatal check needs a void function, which is why the results go to fields instead
    // of being returned.
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << command;
    status = WEXITSTATUS(raw);
    out = Slurp(dir_ / "stdout.txt");
    err = Slurp(dir_ / "stderr.txt");
  }
  // Overwrites play.txt on each call but leaves marbloon.dat alone, so a second script in the same
  // test meets the scores of the first.
  void RunScript(const std::string& script) {
    Write("play.txt", script);
    Run("--headless --script play.txt");
  }
  // Follows links: a link whose target is gone counts as not there.
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }
  // Goes through unsigned bytes, so that 0xFF compares as 255 even where char is signed. An absent
  // file gives an empty vector.
  std::vector<std::uint8_t> Bytes(const std::string& name) const {
    std::string text = Slurp(dir_ / name);
    return {text.begin(), text.end()};
  }

  // Every entry under the directory but the run's own output: a file's bytes (a huge one's size)
  // and time, a link's target, what kind of entry the others are.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot() const {
    // Keyed by relative name, so comparing two snapshots with == catches an entry added, removed,
    // rewritten or merely touched.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(entry.path(), dir_).string();
      if (name == "stdout.txt" || name == "stderr.txt") continue;
      // Has to be asked before is_regular_file, which follows links: a link to a file would
      // otherwise be recorded as that file, and a swapped target with equal bytes would go unseen.
      if (entry.is_symlink()) {
        entries[name] = {"link to " + fs::read_symlink(entry.path()).string(), {}};
      } else if (entry.is_regular_file()) {
        // A huge file by its size: reading it would be the test's own hang.
        const std::uintmax_t size = entry.file_size();
        // The limit is 1 MiB. A file of 2 GiB is entered as "2147483648 bytes"; a write that kept
        // that size would still show in the time stored beside it.
        entries[name] = {size > (1u << 20) ? std::to_string(size) + " bytes" : Slurp(entry.path()),
                         fs::last_write_time(entry.path())};
      } else {
        // Folders and special files are compared by kind only, without a time. Something new
        // inside a folder still shows, as a key of its own.
        entries[name] = {entry.is_directory() ? "folder" : "other", {}};
      }
    }
    return entries;
  }

  fs::path dir_;
  // -1 is no possible exit status, so a check made before any run cannot pass by accident.
  int status = -1;
  std::string out;
  std::string err;
};

TEST_F(ShellEndToEnd, FirstStartShowsTheDefaultsAndLeavesAnEmptyFile) {
  // A plain number is a tick of the run and +n counts from the command before: the title is taken
  // at tick 20, the menu at 50, key 4 follows on that same tick, and the script ends at 150.
  RunScript(
      "20 screenshot title.png\n"
      "+30 screenshot menu.png\n"
      "+0 key 4\n"
      "+100 end\n");
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  ASSERT_TRUE(Exists("marbloon.dat"));
  // The file must exist yet hold nothing: scores are only written once there is something to
  // record, and an empty file must still give the defaults checked below.
  EXPECT_EQ(fs::file_size(dir_ / "marbloon.dat"), 0u);

  const pc::Framebuffer title = ReadScreen(dir_ / "title.png");
  // ReadText takes a row, a first column and a length. The expected text is 34 characters long,
  // its trailing blank included, so the length has to change along with the text.
  EXPECT_EQ(ReadText(title, 20, 23, 34), "TIMED: ZKW- 1100   SHOT: ZKW- 800 ");
  EXPECT_EQ(ReadText(title, 14, 27, 24), "NOW WITH MOUSE SUPPORT!!");
  EXPECT_EQ(ReadText(title, 13, 64, 4), "V2.0");
  EXPECT_EQ(ReadRow(title, 23), "");
  const gfx::Image duck = ReferenceSprites().DuckImage;
  // Mismatches are counted and checked once, so a misplaced duck gives one failure with a number
  // instead of one for each pixel. Its top left corner belongs at x 270, y 200, which is index 200
  // * 640 + 270 = 128270.
  int wrong = 0;
  for (int y = 0; y < duck.height; ++y)
    for (int x = 0; x < duck.width; ++x)
      wrong += title[static_cast<std::size_t>((200 + y) * 640 + 270 + x)] != duck.at(x, y);
  EXPECT_EQ(wrong, 0);

  const pc::Framebuffer menu = ReadScreen(dir_ / "menu.png");
  EXPECT_EQ(ReadText(menu, 23, 1, 12), " PRESS/CLICK");
  // Column 1 of the text above is a blank, so column 2, the P, is the first cell with a letter
  // whose colour can be checked.
  EXPECT_EQ(ReadCell(menu, 23, 2).color, 4);
}

TEST_F(ShellEndToEnd, ResetKeysWriteTheirRecords) {
  RunScript(
      "40 key *\n"
      "90 key -\n"
      "140 screenshot after.png\n"
      "+0 key 4\n"
      "+100 end\n");
  EXPECT_EQ(status, 0) << err;
  // Records are 128 bytes apart. Key * writes records 1 and 2, at 0 and 128, and key - writes 3
  // and 4, at 256 and 384. The last is only a two-byte zero length, so the file ends at 384 + 2 =
  // 386. The scores in records 1 and 3 become 0xFFFF; the names and the gaps are zeros.
  std::vector<std::uint8_t> expected(386, 0);
  expected[0] = expected[1] = expected[256] = expected[257] = 0xFF;
  EXPECT_EQ(Bytes("marbloon.dat"), expected);
  // After both resets the title must show the default scores again, not the 0xFFFF that is stored.
  EXPECT_EQ(ReadText(ReadScreen(dir_ / "after.png"), 20, 23, 34),
            "TIMED: ZKW- 1100   SHOT: ZKW- 800 ");
}

// The same script, with the three ways of choosing where the scores live; the desktop entry's
// --xdg-data with --headless added keeps them out of the current directory too.
TEST_F(ShellEndToEnd, ScoresLiveWhereTheOptionsSay) {
  Write("reset.txt", "40 key *\n+10 end\n");
  // --data-dir wants a folder that already exists, so the test makes this one. The folders for
  // --xdg-data are left for the game to make.
  fs::create_directory(dir_ / "mine");
  const std::string home = (dir_ / "home").string();
  const std::string xdg = (dir_ / "xdg").string();
  struct Case {
    const char* what;
    std::string args;
    std::string env;
    std::string file;  // relative to the run's directory
  } cases[] = {
      {"no option", "", "XDG_DATA_HOME=" + xdg, "marbloon.dat"},
      {"--data-dir", "--data-dir mine", "", "mine/marbloon.dat"},
      {"--xdg-data", "--xdg-data", "HOME=" + home + " XDG_DATA_HOME=" + xdg,
       "xdg/marbloon/marbloon.dat"},
      {"--xdg-data, no XDG_DATA_HOME", "--xdg-data", "-u XDG_DATA_HOME HOME=" + home,
       "home/.local/share/marbloon/marbloon.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears every place a case could have written, so a file from the case before cannot satisfy
    // the Exists check.
    for (const char* place : {"marbloon.dat", "mine/marbloon.dat"}) fs::remove(dir_ / place);
    fs::remove_all(dir_ / "home");
    fs::remove_all(dir_ / "xdg");
    Run(c.args + " --headless --script reset.txt", c.env);
    EXPECT_EQ(status, 0) << err;
    ASSERT_TRUE(Exists(c.file));
    // One reset writes a score at 0 and an empty name at 128, two bytes long: 128 + 2 = 130.
    EXPECT_EQ(fs::file_size(dir_ / c.file), 130u) << "the reset's two records";
    if (c.file != "marbloon.dat") {
      EXPECT_FALSE(Exists("marbloon.dat"));
    }
    // The game makes this folder itself and must give it mode 0700, open to its owner alone.
    if (c.args == "--xdg-data") {
      EXPECT_EQ(fs::status(fs::path(dir_ / c.file).parent_path()).permissions(),
                fs::perms::owner_all);
    } else {
      // Matters most in the first case, where XDG_DATA_HOME is set but --xdg-data is not given:
      // the variable alone must change nothing.
      EXPECT_FALSE(Exists("xdg")) << "a folder nobody chose";
    }
  }
}

TEST_F(ShellEndToEnd, BeepsAndTheMissingEnd) {
  // Seventeen keys at once: the buffer holds fifteen and beeps for the rest.
  RunScript("0 type abcdefghijklmnopq\n+50 screenshot idle.png\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "beep at tick 0\nbeep at tick 0\n");
  EXPECT_NE(err.find("no end"), std::string::npos) << err;
  // A script without an end is ended 1092 ticks after its last command, here 50 + 1092 = 1142. At
  // 1573040 ticks a day that is about one minute.
  EXPECT_NE(err.find("tick 1142"), std::string::npos) << err;
  EXPECT_TRUE(Exists("idle.png"));
}

TEST_F(ShellEndToEnd, RunTimeErrorsEndWithStatusOne) {
  // Every write to /dev/full fails as a full disk does.
  fs::create_symlink("/dev/full", dir_ / "marbloon.dat");
  RunScript("40 key *\n+100 end\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "marbloon: Disk full: " + (dir_ / "marbloon.dat").string() +
                     ": No space left on device; free some space on the disk and play again\n");

  // Removes the link itself, not the device it points to, so the second run starts with an
  // ordinary score file.
  fs::remove(dir_ / "marbloon.dat");
  // The script is well formed and its folder is only found wanting when the picture is written, at
  // tick 30. That makes it a run-time error with status 1, not bad usage with status 2.
  RunScript("30 screenshot missing/dir/title.png\n+100 end\n");
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("cannot write the screenshot"), std::string::npos) << err;
  EXPECT_NE(err.find("missing/dir/title.png"), std::string::npos) << err;
}

// What a player is told when the score file lets the game down: the screen keeps the
// platform's short message, standard error names the whole path, the cause and a way out, in
// the same words whether the run is recorded or not.
TEST_F(ShellEndToEnd, ScoreFileTroubleNamesThePathAndTheCause) {
  const std::string file = (dir_ / "marbloon.dat").string();
  std::string noise(512, '\0');
  // A fixed pattern, so the message can quote an exact number. Record 2 starts at byte 128: 128 *
  // 97 + 13 = 12429 leaves 141 (0x8D) as a byte, and the next one is 238 (0xEE). Read low byte
  // first, that is 0xEE8D = 61069, the name length expected below. Changing the formula changes
  // that number.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 97 + 13);
  // Adds seven characters at a time until there are at least 5000, so the whole path is too long
  // though each folder name is short. The 22 used below is the length of "/marbloon/marbloon.dat";
  // the message shows the first 60 and the last 60 characters of the path.
  std::string deep = (dir_ / "x").string();
  while (deep.size() < 5000) deep += "/folder";
  const std::string lockHeld = file +
                               ": another copy of the game is using it and did not let go within "
                               "2 seconds; let that copy finish, or close it, and start again\n";
  struct Case {
    const char* what;
    // Called inside the loop after the clean-up, so it finds an empty "mine" folder and no score
    // file. The lambdas capture the locals above by reference and must not outlive this test.
    std::function<void()> setUp;
    std::string args;
    std::string env;
    std::string screen;  // row 25 of the last screen; none for a run that never started
    std::string err;
  } cases[] = {
      {"random bytes in --data-dir", [&] { Write("mine/marbloon.dat", noise); }, "--data-dir mine",
       "", "Bad record length: marbloon.dat",
       "marbloon: Bad record length: " + (dir_ / "mine/marbloon.dat").string() +
           ": record 2 gives the holder's name 61069 characters, more than the 126 a record "
           "holds, so this is no score file of the game's, or it is damaged; move it aside to "
           "start afresh with the default best scores (the game never deletes it)\n"},
      {"a 5000-character XDG_DATA_HOME", [] {}, "--xdg-data", "XDG_DATA_HOME=" + deep,
       "Bad file name: marbloon.dat",
       "marbloon: Bad file name: " + deep.substr(0, 60) + "..." +
           (deep + "/marbloon/marbloon.dat").substr(deep.size() + 22 - 60) + ": the path is " +
           std::to_string(deep.size() + 22) +
           " characters long, more than the 4095 the system takes; keep the scores in a folder "
           "with a shorter path\n"},
      {"a dangling link", [&] { fs::create_symlink("gone/marbloon.dat", file); }, "", "",
       "Path not found: marbloon.dat",
       "marbloon: Path not found: " + file +
           " is a link to gone/marbloon.dat, which does not exist; put the file back where the "
           "link points, or remove the link to start afresh\n"},
      {"another copy holding the file", [] {}, "", "", "Permission denied: marbloon.dat",
       "marbloon: Permission denied: " + lockHeld},
      {"another copy holding the file, recorded", [] {}, "--record rec.txt", "", "",
       "marbloon: cannot record: Permission denied: " + lockHeld},
  };
  Write("play.txt", "40 key 4\n+10 end\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the case before: the noise file, the dangling link (remove takes the link, not its
    // target) and the last picture, which could otherwise pass for one from this run.
    fs::remove_all(dir_ / "mine");
    fs::remove(dir_ / "marbloon.dat");
    fs::remove(dir_ / "last.png");
    fs::create_directory(dir_ / "mine");
    c.setUp();
    int held = -1;
    // The lock is taken for the two "another copy" cases, told apart by their expected screen:
    // empty for the recorded one, "Permission denied" for the other. A new case with either kind
    // of screen gets the lock too.
    if (c.screen.empty() || c.screen.rfind("Permission", 0) == 0) {
      Write("marbloon.dat", "");
      // flock belongs to this one opening of the file, so the game's own opening of it conflicts
      // even though the game is a descendant of the test. O_CLOEXEC keeps the descriptor out of
      // the shell and the game.
      held = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    const std::string before = Slurp(dir_ / "mine/marbloon.dat");
    Run(c.args + " --headless --script play.txt --screenshot-at-end last.png", c.env);
    // Closing lets go of the lock, so it must come after Run: the lock has to outlast the game's
    // whole 2-second wait.
    if (held >= 0) ::close(held);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, c.err);
    if (c.screen.empty()) {
      // With --record the scores are needed before play begins, so a held file stops the run
      // before there is any screen to save.
      EXPECT_FALSE(Exists("last.png")) << "the game never started";
    } else {
      EXPECT_EQ(ReadRow(ReadScreen(dir_ / "last.png"), 25), c.screen);
    }
    EXPECT_EQ(Slurp(dir_ / "mine/marbloon.dat"), before) << "the file is left as it was";
    EXPECT_FALSE(Exists("x")) << "no folder made for a path too long";
  }
}

TEST_F(ShellEndToEnd, BadUsageGivesOneLineTheUsageAndStatusTwo) {
  Write("ok.txt", "0 end\n");
  Write("bad.txt", "# fine\n0 key 1\n+5 jump\n");
  // `firstLine` is only the beginning of the message, so it may stop early, as "--clock wants"
  // does. `usage` is true where the command line itself is wrong and false where the trouble lies
  // in the script it names.
  struct Case {
    const char* args;
    const char* firstLine;
    bool usage;
  } cases[] = {
      {"--bogus", "marbloon: unknown option \"--bogus\"", true},
      {"--scale 0", "marbloon: --scale wants a whole number from 1 to 16, not \"0\"", true},
      {"--aspect wide", "marbloon: --aspect wants square or 4:3, not \"wide\"", true},
      {"--headless", "marbloon: --headless needs --script FILE", true},
      {"--headless --script ok.txt --clock 25:00:00", "marbloon: --clock wants", true},
      {"--headless --script nothere.txt",
       "marbloon: cannot read the script \"nothere.txt\": No such file or directory", false},
      {"--headless --script .", "marbloon: cannot read the script \".\": it is a folder", false},
      {"--headless --script ok.txt --data-dir nothere",
       "marbloon: --data-dir \"nothere\": No such file or directory", true},
      {"--data-dir ok.txt", "marbloon: --data-dir \"ok.txt\" is not a folder", true},
      {"--headless --script bad.txt",
       "marbloon: the script \"bad.txt\": line 3: unknown command \"jump\" (known: key, type, "
       "mouse, buttons, screenshot, end)",
       false},
  };
  for (const Case& c : cases) {
    Run(c.args);
    EXPECT_EQ(status, 2) << c.args;
    EXPECT_EQ(out, "") << c.args;
    EXPECT_EQ(err.substr(0, std::string(c.firstLine).size()), c.firstLine) << err;
    EXPECT_EQ(err.find("usage: marbloon") != std::string::npos, c.usage) << err;
    // Nothing ran: no best-score file was made.
    EXPECT_FALSE(Exists("marbloon.dat")) << c.args;
  }
}

TEST_F(ShellEndToEnd, ReplaysLeaveTheRealFileAlone) {
  std::string play = "40 key 1\n+20 key x\n";
  for (int i = 0; i < 50; ++i) play += "+12 key 0\n";
  Write("play.txt", play + "+200 type NEW\n+1 key enter\n+60 key 4\n+5 end\n");
  const std::vector<std::uint8_t> low = ScoreFile(50, "OLD", 50, "BOB");
  Write("marbloon.dat", std::string(low.begin(), low.end()));
  Run("--headless --script play.txt --record rec.txt");
  ASSERT_EQ(status, 0) << err;
  ASSERT_EQ(Bytes("marbloon.dat"),
            ScoreFile(Bytes("marbloon.dat")[0] | Bytes("marbloon.dat")[1] << 8, "NEW", 50, "BOB"));
  const std::vector<std::uint8_t> mine = {1, 2, 3};
  fs::remove(dir_ / "marbloon.dat");
  Write("marbloon.dat", "\x01\x02\x03");

  Run("--headless --replay rec.txt --screenshot-at-end end.png");
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_TRUE(Exists("end.png"));
  EXPECT_EQ(Bytes("marbloon.dat"), mine);

#if MARBLOON_HAVE_GIF
  Run("--headless --replay rec.txt --gif clip.gif --gif-scale 2");
  EXPECT_EQ(status, 0) << err;
  const std::string gif = Slurp(dir_ / "clip.gif");
  ASSERT_GT(gif.size(), 10u);
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  EXPECT_EQ(static_cast<unsigned char>(gif[6]) | static_cast<unsigned char>(gif[7]) << 8, 1280);
  // A shot game goes on and on: its clip ends whole at the limit, and the run says so.
  Write("shot.txt", "40 key 2\n+20 key x\n+4000 end\n");
  Run("--headless --script shot.txt --gif shot.gif --gif-max 1");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.rfind("marbloon: the GIF \"shot.gif\" stops at tick ", 0), 0u) << err;
  EXPECT_NE(err.find(", where its next frame would take it past 1 MiB (--gif-max MIB allows "
                     "more)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const std::string shot = Slurp(dir_ / "shot.gif");
  EXPECT_LE(shot.size(), 1u << 20);
  EXPECT_GT(shot.size(), 1u << 19);
  EXPECT_EQ(shot.substr(0, 6), "GIF89a");
  EXPECT_EQ(shot.back(), ';') << "a whole GIF";
  Run("--headless --replay rec.txt --gif missing/dir/clip.gif");
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("cannot write the GIF \"missing/dir/clip.gif\""), std::string::npos) << err;
#endif

  // Killed while recording, or stopped by a full disk in the middle of a line: the whole lines
  // written so far still replay.
  std::string text = Slurp(dir_ / "rec.txt");
  const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
  const auto lines = std::count(text.begin(), text.end(), '\n');
  for (std::size_t half : {0, 3}) {
    SCOPED_TRACE(half);
    Write("cut.txt", text.substr(0, lastLine + half));
    Run("--headless --replay cut.txt");
    EXPECT_EQ(status, 0);
    EXPECT_NE(err.find(half == 0 ? "cut short"
                                 : "stops in the middle of line " + std::to_string(lines) + " "),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(Bytes("marbloon.dat"), mine);
  }
}

TEST_F(ShellEndToEnd, DamagedRecordingsAreRefusedWithOneLine) {
  Write("play.txt", "40 key 4\n+5 end\n");
  Run("--headless --script play.txt --record rec.txt");
  ASSERT_EQ(status, 0) << err;
  fs::remove(dir_ / "marbloon.dat");
  const std::string good = Slurp(dir_ / "rec.txt");
  std::string edited = good;
  edited[edited.find("start ") + 6] ^= 1;
  struct Case {
    const char* name;
    std::string text;
    const char* firstLine;
  } cases[] = {
      {"empty", "", "marbloon: the recording \"bad.txt\": line 1: the file is empty"},
      {"noise", "\x7f\x45\x4c\x46\x02\x01\x01",
       "marbloon: the recording \"bad.txt\": line 1: not a Marbloon"},
      {"version", "marbloon recording 7\n",
       "marbloon: the recording \"bad.txt\": line 1: this is a recording of"},
      {"edited", edited, "marbloon: the recording \"bad.txt\": line 2: the check does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("bad.txt", c.text);
    Run("--headless --replay bad.txt");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.substr(0, std::string(c.firstLine).size()), c.firstLine) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(Exists("marbloon.dat"));
  }
  Run("--headless --replay nothere.txt");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err,
            "marbloon: cannot read the recording \"nothere.txt\": No such file or directory\n");
}

// Forged recordings of nearly 8 MiB that ask for far more play than a real run records, in a
// shot game, where every idle costs the most: refused at the line that goes past a day and an
// hour of ticks, or twice that many idles, instead of replaying for minutes.
TEST_F(ShellEndToEnd, ForgedRecordingsOfDaysAreRefusedAtOnce) {
  const std::string head =
      "marbloon recording 2\nstart 0 0000\nfile none 0000\n1 run 40 0000\n0 key 32 00 0000\n";
  // As many idles as a line may wait, twice.
  const std::string waits = "64 buttons 0 0000\n64 buttons 0 0000\n";
  struct Case {
    const char* name;
    std::string line;  // over and over
    const char* says;
  } cases[] = {
      {"runs of ticks", "0 run 182 0000\n", "ticks (a day and an hour): no run records longer"},
      {"waits without ticks", waits + waits + waits + "1 run 182 0000\n",
       "(twice a day and an hour of ticks): no run records longer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = head;
    while (text.size() + c.line.size() < (std::size_t{8} << 20) - 64) text += c.line;
    Write("forged.txt", session::ResignRecording(text));
    const auto started = std::chrono::steady_clock::now();
    Run("--headless --replay forged.txt");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.rfind("marbloon: the recording \"forged.txt\": line ", 0), 0u) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

// A recording cut by a full disk ends in half a line: it replays up to its last whole line and
// says so. A file-size limit fails the write as a full disk does (with SIGXFSZ ignored, as the
// shell's trap leaves it for the program).
TEST_F(ShellEndToEnd, ARecordingCutByAFullDiskReplaysUpToItsLastLine) {
  if (std::system("command -v prlimit > /dev/null") != 0) GTEST_SKIP() << "no prlimit";
  Write("shot.txt", "40 key 2\n+20 key x\n+4000 end\n");
  const std::string command =
      "cd '" + dir_.string() +
      "' && sh -c \"trap '' XFSZ; exec prlimit --fsize=300 '" MARBLOON_BINARY
      "' --headless --script shot.txt --record rec.txt\" > /dev/null 2> "
      "stderr.txt";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(Slurp(dir_ / "stderr.txt"),
            "marbloon: cannot write the recording \"rec.txt\": File too large\n");
  const std::string text = Slurp(dir_ / "rec.txt");
  ASSERT_EQ(text.size(), 300u);
  ASSERT_NE(text.back(), '\n') << "cut in the middle of a line";
  const auto whole = std::count(text.begin(), text.end(), '\n');
  Run("--headless --replay rec.txt");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(
      err.rfind("marbloon: the recording stops in the middle of line " + std::to_string(whole + 1) +
                    " (as a full disk leaves it): replayed up to line " + std::to_string(whole) +
                    " (idle ",
                0),
      0u)
      << err;
}

// Half a megabyte typed in one line records a key line for each character: the recording stops
// whole before 8 MiB, the most a replay reads, says so, and replays as far as it goes.
TEST_F(ShellEndToEnd, TheLargestRecordingStillReplays) {
  Write("typing.txt", "0 type " + std::string(500'000, 'a') + "\n");
  Run("--headless --script typing.txt --record rec.txt");
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("marbloon: the recording \"rec.txt\" stops at idle 0, before it goes past "
                     "8 MiB, more than a replay reads; it replays up to there\n"),
            std::string::npos)
      << err;
  EXPECT_LE(fs::file_size(dir_ / "rec.txt"), std::uintmax_t{8} << 20);
  Run("--headless --replay rec.txt");
  EXPECT_EQ(status, 0);
  EXPECT_NE(err.find("cut short"), std::string::npos) << err;
}

// Inputs that are no script or recording, as an attacker would hand them over: each refused at
// once, unread, with one line naming the whole path and the cause, and status 2.
TEST_F(ShellEndToEnd, InputsThatAreNoFilesAreRefusedAtOnce) {
  // Nothing ever writes to this pipe, so a plain open for reading would wait until timeout ended
  // the run with 124 instead of 2.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  Write("huge.txt", "");
  // Growing the file this way writes no data, so it is quick and takes little room where the file
  // system keeps holes. The wide type is needed: 2 << 30 does not fit in a 32-bit int.
  fs::resize_file(dir_ / "huge.txt", std::uintmax_t{2} << 30);
  // A well-formed script, wrong only in its size: 10,000,008 bytes against the 8,388,608 of 8 MiB.
  Write("typing.txt", "0 type " + std::string(10'000'000, 'a') + "\n");
  struct Case {
    const char* path;
    const char* cause;
  } cases[] = {
      {"/dev/zero", "it is a device, not a regular file"},
      {"fifo", "it is a FIFO (a named pipe), not a regular file"},
      {"folder", "it is a folder, not a file"},
      {"nothere.txt", "No such file or directory"},
      {"huge.txt", "it is larger than 8 MiB, more than any KIND holds"},
      {"typing.txt", "it is larger than 8 MiB, more than any KIND holds"},
  };
  for (const char* option : {"--script", "--replay"}) {
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    const std::string kind = option == std::string("--script") ? "script" : "recording";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(option) + " " + c.path);
      std::string cause = c.cause;
      // KIND in the table stands for the word that differs between the two options, "script" or
      // "recording", so one table serves both.
      if (std::size_t at = cause.find("KIND"); at != std::string::npos) cause.replace(at, 4, kind);
      const auto before = Snapshot();
      Run(std::string("--headless ") + option + " " + c.path);
      EXPECT_EQ(status, 2);
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "marbloon: cannot read the " + kind + " \"" + c.path + "\": " + cause + "\n");
      EXPECT_EQ(Snapshot(), before) << "nothing written";
    }
  }
}

// Eighteen bytes once waited for days; a script lasts at most a day of play.
TEST_F(ShellEndToEnd, AScriptLastsAtMostADay) {
  Write("days.txt", "999999999999 end\n");
  Run("--headless --script days.txt --record rec.txt");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err,
            "marbloon: the script \"days.txt\": line 1: time \"999999999999\" is too large: a "
            "script lasts at most a day, 1573040 ticks\n");
  // The time is refused while the script is being read, before the recording or the score file is
  // created.
  EXPECT_FALSE(Exists("rec.txt"));
  EXPECT_FALSE(Exists("marbloon.dat"));
}

TEST_F(ShellEndToEnd, ARecordingOnStandardInput) {
  Write("play.txt", "40 key 1\n+20 key 0\n+1 key q\n+40 key 4\n+5 end\n");
  Run("--headless --script play.txt --record rec.txt");
  ASSERT_EQ(status, 0) << err;
  // The beeps go to standard output, so an equal `out` from the replay shows that it beeped at the
  // same ticks.
  const std::string beeps = out;
  // The shell opens the file and the game sees only "-", so messages can speak of standard input
  // but not of a file name.
  Run("--headless --replay -", "", (dir_ / "rec.txt").string());
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, beeps);
  Run("--headless --replay -", "", (dir_ / "play.txt").string());
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.rfind("marbloon: the recording on standard input: line 1: not a Marbloon", 0), 0u)
      << err;
}

// An output that names an input, the best scores or another output is refused before anything
// is written: every file stays as it was, to the byte and the time.
TEST_F(ShellEndToEnd, OutputsThatNameAnInputAreRefusedAndTouchNothing) {
  Write("play.txt", "40 key 4\n+5 end\n");
  Run("--headless --script play.txt --record rec.txt");
  ASSERT_EQ(status, 0) << err;
  Write("marbloon.dat", "\x01\x02\x03");
  Write("shot-scores.txt", "10 screenshot marbloon.dat\n+5 end\n");
  Write("shot-self.txt", "10 screenshot ./shot-self.txt\n+5 end\n");
  fs::create_directory(dir_ / "mine");
  Write("mine/marbloon.dat", "\x04");
  // The targets are relative and resolve inside the test's directory. These links check that files
  // are compared by what they lead to, not by how they are spelled; the ./ and mine/../ cases
  // below do the same for plain paths.
  fs::create_symlink("play.txt", dir_ / "link.txt");
  fs::create_symlink("marbloon.dat", dir_ / "old-link.txt");
  // Never created here: the --xdg-data case needs the clash to be found while neither the folder
  // nor the file exists, and the snapshot then shows that no folder was made.
  const std::string xdg = (dir_ / "xdg").string();
  // Long ago, so that a write of any kind would show in the times.
  for (const char* name : {"play.txt", "rec.txt", "marbloon.dat", "mine/marbloon.dat"})
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::hours(48));
  struct Case {
    std::string args;
    std::string message;
    std::string env = "";
  } cases[] = {
    {"--record marbloon.dat",
     "--record \"marbloon.dat\" would write over the best scores \"marbloon.dat\""},
    {"--headless --script play.txt --record marbloon.dat",
     "--record \"marbloon.dat\" would write over the best scores \"marbloon.dat\""},
    {"--headless --script play.txt --screenshot-at-end ./marbloon.dat",
     "--screenshot-at-end \"./marbloon.dat\" would write over the best scores "
     "\"marbloon.dat\""},
    {"--headless --script play.txt --record old-link.txt",
     "--record \"old-link.txt\" would write over the best scores \"marbloon.dat\""},
    {"--headless --script play.txt --record play.txt",
     "--record \"play.txt\" would write over the script \"play.txt\""},
    {"--headless --script play.txt --record link.txt",
     "--record \"link.txt\" would write over the script \"play.txt\""},
    {"--headless --replay rec.txt --screenshot-at-end mine/../rec.txt",
     "--screenshot-at-end \"mine/../rec.txt\" would write over the recording \"rec.txt\""},
    {"--headless --script play.txt --data-dir mine --record mine/marbloon.dat",
     "--record \"mine/marbloon.dat\" would write over the best scores \"mine/marbloon.dat\""},
    {"--headless --script play.txt --xdg-data --record xdg/marbloon/marbloon.dat",
     "--record \"xdg/marbloon/marbloon.dat\" would write over the best scores \"" + xdg +
         "/marbloon/marbloon.dat\"",
     "XDG_DATA_HOME=" + xdg},
    {"--headless --script play.txt --record new.txt --screenshot-at-end mine/../new.txt",
     "--record \"new.txt\" and --screenshot-at-end \"mine/../new.txt\" are the same file"},
    {"--headless --script shot-scores.txt",
     "the screenshot \"marbloon.dat\" on line 1 of the script would write over the best "
     "scores \"marbloon.dat\""},
    {"--headless --script shot-self.txt",
     "the screenshot \"./shot-self.txt\" on line 1 of the script would write over the script "
     "\"shot-self.txt\""},
    {"--headless --script play.txt --screenshot-at-end end.png --record ./end.png",
     "--record \"./end.png\" and --screenshot-at-end \"end.png\" are the same file"},
#if MARBLOON_HAVE_GIF
    {"--headless --script play.txt --gif marbloon.dat",
     "--gif \"marbloon.dat\" would write over the best scores \"marbloon.dat\""},
    {"--headless --replay rec.txt --gif rec.txt",
     "--gif \"rec.txt\" would write over the recording \"rec.txt\""},
    {"--headless --script play.txt --record x --gif x",
     "--record \"x\" and --gif \"x\" are the same file"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Taken anew for each case, so a failure is laid to the command that caused it.
    const auto before = Snapshot();
    Run(c.args, c.env);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "marbloon: " + c.message + "; nothing was run\n");
    EXPECT_EQ(Snapshot(), before);
  }
  // Writing twice to a device harms nothing.
  Run("--headless --script play.txt --record /dev/null --screenshot-at-end /dev/null");
  EXPECT_EQ(status, 0) << err;
}

// The script is read once: swapped for one that shoots the best scores as soon as the program
// has read it, it changes nothing, as the checks and the run play the copy that was read.
TEST_F(ShellEndToEnd, AScriptSwappedAfterItWasReadChangesNothing) {
  Write("marbloon.dat", "\x01\x02\x03");
  // Long enough to read that the swap comes while it is parsed.
  std::string play = "40 key 4\n+5 end\n";
  for (int i = 0; i < 200'000; ++i) play += "# a comment to parse\n";
  Write("play.txt", play);
  Write("attack.txt", "0 screenshot marbloon.dat\n+5 end\n");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CLOSE_NOWRITE), 0);
  std::atomic<bool> done{false};
  std::atomic<bool> swapped{false};
  std::thread attacker([&] {
    alignas(inotify_event) char events[4096];
    // Events still queued once the run is over are read too: the script was read, then.
    while (!swapped) {
      pollfd ready{watch, POLLIN, 0};
      const bool over = done;
      if (::poll(&ready, 1, 50) <= 0) {
        if (over) break;
        continue;
      }
      const ssize_t got = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (!swapped && event->len > 0 && std::string(event->name) == "play.txt") {
          fs::rename(dir_ / "attack.txt", dir_ / "play.txt");
          swapped = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
  Run("--headless --script play.txt");
  done = true;
  attacker.join();
  ::close(watch);
  ASSERT_TRUE(swapped) << "the script was never read";
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(Bytes("marbloon.dat"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A screenshot the script asks for after the game has ended is never taken: the run says so and
// fails, and the recording still replays.
TEST_F(ShellEndToEnd, AScreenshotAfterTheEndFailsTheRun) {
  // In the first case the screenshot is due at 40 + 200 = 240, but key 4 ends the game soon after
  // 40; the text stops at "tick 4" so as not to fix the exact tick. The second counts the pictures
  // after the first one lost. In the third both commands fall on tick 5 and the end, written
  // first, wins.
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"40 key 4\n+200 screenshot late.png\n",
       "marbloon: the screenshot \"late.png\" at tick 240 was never taken: the run ended at "
       "tick 4"},
      {"3 end\n5 screenshot a.png\n6 screenshot b.png\n",
       "marbloon: the screenshot \"a.png\" at tick 5 was never taken: the run ended at tick 3 "
       "(and 1 more after it)\n"},
      {"5 end\n5 screenshot a.png\n",
       "marbloon: the screenshot \"a.png\" at tick 5 was never taken: the run ended at tick 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Write("play.txt", c.script);
    Run("--headless --script play.txt --record rec.txt");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(Exists("late.png") || Exists("a.png") || Exists("b.png"));
    // The recording was finished although the run failed, so replaying it must succeed.
    Run("--headless --replay rec.txt");
    EXPECT_EQ(status, 0) << err;
  }
}

// The help is made from the table of options: it must read as the committed text, byte for byte,
// and bad usage shows its usage lines.
TEST_F(ShellEndToEnd, HelpAndVersion) {
  const std::string help = Slurp(MARBLOON_EXPECTED_HELP);
  // Slurp gives "" for a file it cannot read, so without this check a wrong path would show up
  // only as a puzzling mismatch below.
  ASSERT_FALSE(help.empty()) << MARBLOON_EXPECTED_HELP;
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    Run(option);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, help);
    EXPECT_EQ(err, "");
  }
  const std::size_t from = help.find("usage: ");
  // Takes the text up to the blank line after the usage, + 1 to keep the newline that ends its
  // last line: from "usage: a\n\nb" it cuts "usage: a\n".
  const std::string usage = help.substr(from, help.find("\n\n", from) + 1 - from);
  Run("--bogus");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "marbloon: unknown option \"--bogus\"\n" + usage);

  Run("--version");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "marbloon " MARBLOON_EXPECTED_VERSION "\n");
}

// The settings file is read before the window opens: without a display a good one gets as far
// as the display's own message, a bad one stops at its line with status 2, and the headless
// runs never read it.
TEST_F(ShellEndToEnd, TheSettingsFileIsCheckedBeforeTheWindowOpens) {
  Run("--write-config");
  ASSERT_EQ(status, 0);
  const std::string defaults = out;
  Write("defaults.toml", defaults);
  fs::create_directories(dir_ / "cfg" / "marbloon");
  const std::string noDisplay =
      "-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER= XDG_CONFIG_HOME=" + (dir_ / "cfg").string() +
      " ";
  struct Case {
    const char* what;
    std::string file;  // the default file's text; none when empty
    std::string args;
    int status;
    std::string err;  // what stderr starts with
  } cases[] = {
      {"the defaults as printed", "", "--config defaults.toml", 1, ""},
      {"no default file", "", "", 1, ""},
      {"a bad default file", "volume = 3\nscale = -1\n", "", 2,
       "marbloon: " + (dir_ / "cfg/marbloon/marbloon.toml").string() +
           ":2: scale wants a whole number from 0 to 16, not -1\n"},
      {"a missing --config", "", "--config nothing.toml", 2,
       "marbloon: cannot read the settings \"nothing.toml\": No such file or directory\n"},
      {"headless never reads it", "volume = 3\nscale = -1\n", "--headless --script play.txt", 0,
       ""},
      // The name is checked before the board is asked, and before the window opens.
      {"a name the board would refuse", "", "--board 127.0.0.1:9 --player Zo\xc3\xab", 2,
       "marbloon: the board would refuse the name \"Zo\xc3\xab\": a name on the board is 1 to 10 "
       "letters, digits or signs, without a comma or a quote\n"},
      {"the settings' name the board would refuse", "board = \"127.0.0.1:9\"\nplayer = \"a,b\"\n",
       "", 2,
       "marbloon: the board would refuse the name \"a,b\": a name on the board is 1 to 10 "
       "letters, digits or signs, without a comma or a quote\n"},
  };
  Write("play.txt", "1 end\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "cfg/marbloon/marbloon.toml");
    if (!c.file.empty()) std::ofstream(dir_ / "cfg/marbloon/marbloon.toml") << c.file;
    Run(c.args, noDisplay);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    if (c.status == 2) {
      EXPECT_EQ(err, c.err) << "one line, without the usage";
    }
    if (c.status == 1) {
      EXPECT_NE(err.find("display"), std::string::npos) << "as far as the window: " << err;
      EXPECT_EQ(err.find("settings"), std::string::npos) << err;
    }
  }
  Run("--headless --config defaults.toml --script play.txt");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.rfind("marbloon: --config is a window option; --headless has none\n", 0), 0u);
}

}  // namespace
}  // namespace marbloon::testing
