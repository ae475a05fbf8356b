// The real marbloon binary's outputs: against another user who plants links (root plays,
// `nobody` is the attacker in a sticky folder that everyone may write; the kernel's own
// protected_symlinks may be off, so the game's rule is all that stands between them), and
// when a run fails or is killed part-way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run.h"

namespace marbloon::testing {
namespace {

namespace fs = std::filesystem;

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant links as another user";
    dir_ = MakeScratchFolder("marbloon-links");
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    fs::create_directory(dir_ / "home");
    fs::create_directory(dir_ / "home/private");
    fs::create_directory(dir_ / "shared");
    ASSERT_EQ(::chmod((dir_ / "home").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir_ / "shared").c_str(), 01777), 0);
    Write("home/notes", "the player's own notes\n");
    Write("home/play.txt", "40 key 4\n+5 end\n");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // A link made by the attacker, as the attacker.
  void Plant(const fs::path& target, const std::string& link) {
    const std::string command =
        "runuser -u nobody -- ln -s '" + target.string() + "' '" + (dir_ / link).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // marbloon with `args` in the player's home, behind `wrap` (a shell prefix).
  void Run(const std::string& args, const std::string& wrap = "") {
    const fs::path home = dir_ / "home";
    const std::string command = "cd '" + home.string() + "' && " + wrap + " timeout 120 '" +
                                MARBLOON_BINARY "' " + args + " > '" + (dir_ / "out").string() +
                                "' 2> '" + (dir_ / "err").string() + "' < /dev/null";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << command;
    status = WEXITSTATUS(raw);
    err = Slurp(dir_ / "err");
  }
  // Every name in a folder, to see that nothing was left behind.
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  int status = -1;
  std::string err;
};

// Each output over the attacker's link to the player's notes: refused before play, the notes
// as they were and nothing left in the shared folder.
TEST_F(PlantedLinks, OutputsOverAnotherUsersLinkLeaveTheTargetAlone) {
  const std::string out = (dir_ / "shared/out.txt").string();
  Write("home/shot.txt", "10 screenshot " + out + "\n+5 end\n");
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
    {"--headless --script play.txt --record " + out, 1, "cannot write the recording"},
    {"--headless --script play.txt --screenshot-at-end " + out, 1,
     "cannot write the screenshot \"" + out + "\""},
    {"--headless --script shot.txt", 1,
     "cannot write the screenshot \"" + out + "\" on line 1 of the script"},
#if MARBLOON_HAVE_GIF
    {"--headless --script play.txt --gif " + out, 1, "cannot write the GIF"},
#endif
  };
  Plant(dir_ / "home/notes", "shared/out.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Run(c.args);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find(out + " is a link to " + (dir_ / "home/notes").string() +
                       " owned by user 65534 (nobody), in a folder that everyone may write"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(Slurp(dir_ / "home/notes"), "the player's own notes\n");
    EXPECT_EQ(Names("shared"), std::vector<std::string>{"out.txt"});
    EXPECT_FALSE(fs::exists(dir_ / "home/marbloon.dat")) << "the game never started";
  }
}

// Links on the way, not only the last: the player's own marbloon.dat that links into the shared
// folder, where the attacker's link points at the player's private file; and a data folder that
// is the attacker's link to a folder of the player's.
TEST_F(PlantedLinks, LinksOnTheWayAreRefusedToo) {
  Write("home/private/keep", "");
  fs::create_directory(dir_ / "home/scores");
  fs::create_symlink(dir_ / "shared/scores.dat", dir_ / "home/scores/marbloon.dat");
  Plant(dir_ / "home/notes", "shared/scores.dat");
  Plant(dir_ / "home/private", "shared/scores");
  // A shot game that saves a best: what would write through.
  std::string save = "40 key 1\n+20 key x\n";
  for (int i = 0; i < 50; ++i) save += "+12 key 0\n";
  Write("home/save.txt", save + "+200 type NEW\n+1 key enter\n+60 key 4\n+5 end\n");
  struct Case {
    std::string args;
    int status;
    std::string link;  // the refused one
  } cases[] = {
      {"--headless --data-dir scores --script save.txt", 1, "/shared/scores.dat"},
      {"--headless --data-dir " + (dir_ / "shared/scores").string() + " --script save.txt", 2,
       "/shared/scores"},
      {"--headless --data-dir " + (dir_ / "shared/scores/.").string() + " --script save.txt", 2,
       "/shared/scores"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Run(c.args);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(err.find((dir_.string() + c.link) + " is a link to "), std::string::npos) << err;
    EXPECT_NE(err.find("owned by user 65534 (nobody)"), std::string::npos) << err;
    EXPECT_EQ(Slurp(dir_ / "home/notes"), "the player's own notes\n");
    EXPECT_EQ(Names("home/private"), std::vector<std::string>{"keep"});
  }
  // The player's own links on the way are followed as ever: what they reach is read.
  fs::remove(dir_ / "shared/scores.dat");
  fs::create_symlink(dir_ / "home/private", dir_ / "shared/mine");
  fs::remove(dir_ / "home/scores/marbloon.dat");
  fs::create_symlink(dir_ / "shared/mine/best.dat", dir_ / "home/scores/marbloon.dat");
  std::string noise(512, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 97 + 13);
  Write("home/private/best.dat", noise);
  Run("--headless --data-dir scores --script save.txt");
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("Bad record length"), std::string::npos) << err;
}

// The settings are read only by the same rule: a planted file would choose where the game writes.
TEST_F(PlantedLinks, SettingsThroughAnotherUsersLinkAreRefused) {
  const std::string planted = "runuser -u nobody -- sh -c 'mkdir " +
                              (dir_ / "shared/theirs").string() + " && echo data-dir = \\\"" +
                              (dir_ / "home/private").string() + "\\\" > " +
                              (dir_ / "shared/theirs/marbloon.toml").string() + "'";
  ASSERT_EQ(std::system(planted.c_str()), 0) << planted;
  Plant(dir_ / "shared/theirs/marbloon.toml", "shared/cfg.toml");
  Plant(dir_ / "shared/theirs", "shared/marbloon");
  const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=";
  struct Case {
    std::string args;
    std::string env;
    std::string link;
  } cases[] = {
      {"--config " + (dir_ / "shared/cfg.toml").string(), "", "shared/cfg.toml"},
      {"", "XDG_CONFIG_HOME=" + (dir_ / "shared").string(), "shared/marbloon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    Run(c.args, noDisplay + " " + c.env);
    EXPECT_EQ(status, 2) << err;
    EXPECT_EQ(err.rfind("marbloon: cannot read the settings \"", 0), 0u) << err;
    EXPECT_NE(err.find((dir_ / c.link).string() + " is a link to "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(fs::is_empty(dir_ / "home/private"));
  }
}

// An output that fails part-way (a file-size limit, with SIGXFSZ ignored so that the write
// fails as on a full disk) leaves the old file as it was and no part of the new one.
TEST_F(PlantedLinks, AFailedOutputLeavesTheOldFile) {
  Write("home/old.png", "an older picture");
  Write("home/old.gif", "an older clip");
  const std::string limit = "bash -c 'trap \"\" XFSZ; exec \"$@\"' limit prlimit --fsize=2048";
  struct Case {
    std::string option;
    std::string file;
    std::string before;
    std::string cause;
  } cases[] = {
    {"--screenshot-at-end old.png", "old.png", "an older picture", "File too large"},
#if MARBLOON_HAVE_GIF
    {"--gif old.gif", "old.gif", "an older clip", "Failed to write"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Run("--headless --script play.txt " + c.option, limit);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    EXPECT_EQ(Slurp(dir_ / "home" / c.file), c.before);
    for (const std::string& name : Names("home"))
      EXPECT_EQ(name.find(".part-"), std::string::npos) << name << " was left behind";
  }
}

// A best-score file not made yet, named a second way: through a folder mounted twice, or
// through a link of the player's own and "..", which the system takes from the link's target.
TEST_F(PlantedLinks, TheBestScoresNotMadeYetAreKnownByAnyName) {
  fs::create_directories(dir_ / "home/data/inner");
  fs::create_directory(dir_ / "home/alias");
  fs::create_symlink(dir_ / "home/data/inner", dir_ / "home/up");
  const std::string bind =
      "unshare -m sh -c 'mount --bind data alias 2>/dev/null || exit 77; exec \"$@\"' bind";
  struct Case {
    std::string record;
    std::string wrap;
  } cases[] = {
      {"up/../marbloon.dat", ""},
      {"alias/marbloon.dat", bind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Run("--headless --data-dir data --script play.txt --record " + c.record, c.wrap);
    if (status == 77) GTEST_SKIP() << "no bind mount here; the other routes were tried";
    EXPECT_EQ(status, 2) << err;
    EXPECT_EQ(err, "marbloon: --record \"" + c.record + "\" would write over the best scores \"" +
                       "data/marbloon.dat\"; nothing was run\n");
    EXPECT_FALSE(fs::exists(dir_ / "home/data/marbloon.dat"));
  }
}

// A recording is under its own name from its first line: a run killed part-way leaves it there,
// over the old one, and it replays up to its last line.
TEST(KilledRun, LeavesItsRecordingUnderItsName) {
  const fs::path dir = MakeScratchFolder("marbloon-killed");
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir / "day.txt")
      << "40 key 1\n+20 key x\n+1500000 end\n";  // a shot game left alone
  std::ofstream(dir / "rec.txt") << "an old recording\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(MARBLOON_BINARY, MARBLOON_BINARY, "--headless", "--script", "day.txt", "--record",
            "rec.txt", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Killed once the new recording has its first line, long before the day is over.
  bool started = false;
  for (int i = 0; i < 10000 && !started; ++i) {
    started = Slurp(dir / "rec.txt").rfind("marbloon recording", 0) == 0;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  ASSERT_TRUE(started) << "no recording came";
  ASSERT_TRUE(WIFSIGNALED(raw)) << "the run was over before it could be killed";
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos);

  const std::string replay = "cd '" + dir.string() +
                             "' && timeout 120 '" MARBLOON_BINARY
                             "' --headless --replay rec.txt > out 2> err < /dev/null";
  const int status = std::system(replay.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(dir / "err");
  EXPECT_NE(Slurp(dir / "err").find("cut short"), std::string::npos) << Slurp(dir / "err");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace marbloon::testing
