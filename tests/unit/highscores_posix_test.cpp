// The score file on POSIX's own file system: the cases every system shares, then POSIX's own
// (folder modes, links, signals and limits).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "files/FileSystem.h"
#include "highscores_images.h"
#include "highscores_native_cases.h"
#include "scores/HighScores.h"

namespace marbloon::scores {

using namespace marbloon::files;

namespace {

using namespace marbloon::scores::images;
using namespace marbloon::scores::native;

constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child, as an ordinary user when we are root (root writes through
// a read-only mode and creates files anywhere), and returns the text it reports.
std::string InChild(bool asOrdinaryUser, const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string report;
    if (asOrdinaryUser && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      report = "skip: cannot become nobody";
    } else {
      report = body();
    }
    ssize_t ignored = ::write(pipeFds[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child died";
  return report;
}

// Another running copy of the game holding its lock on the file until released.
class OtherCopy {
 public:
  OtherCopy(const std::string& path, FileSystem::Lock lock) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      PosixFileSystem files;
      char answer = files.open(path, lock).ok() ? 'L' : 'E';
      ssize_t ignored = ::write(ready[1], &answer, 1);
      char byte;
      ignored = ::read(release_[0], &byte, 1);  // until the parent lets go
      (void)ignored;
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char answer = 0;
    locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'L';
    ::close(ready[0]);
  }
  ~OtherCopy() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = 0;
  bool locked_ = false;
};

// The cases every system shares, on POSIX's own file system.
struct PosixSystem {
  using Files = PosixFileSystem;
  using OtherCopy = marbloon::scores::OtherCopy;
  static std::string AsOrdinaryUser(const std::function<std::string()>& body) {
    return InChild(true, body);
  }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, NativeScoreFile, PosixSystem);

class HighScoresPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "marbloon-scores-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = dir + "/marbloon.dat";
    ::chmod(dir.c_str(), 0755);  // the ordinary user of the child checks must get in
  }
  void TearDown() override {
    ::chmod(dir.c_str(), 0755);
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  std::string path;
};

// The file's name stays "marbloon.dat" wherever it lives: the folder is the file system's.
TEST_F(HighScoresPosixTest, DataFolderHoldsTheFileAndIsMadePrivateOnFirstUse) {
  const std::string folder = dir + "/share/marbloon";
  ASSERT_EQ(::mkdir((dir + "/share").c_str(), 0751), 0);
  {
    PosixFileSystem files(DataFolder{dir + "/home/.local/share/marbloon", true});
    HighScores scores(files);
    scores.LoadHighScores();
    scores.SaveShotHighScore(900, "CDE");
  }
  const std::string made = dir + "/home/.local/share/marbloon";
  EXPECT_EQ(std::filesystem::file_size(made + "/marbloon.dat"), 389u);
  for (const std::string& d : {dir + "/home", dir + "/home/.local", made}) {
    struct stat info {};
    ASSERT_EQ(::stat(d.c_str(), &info), 0) << d;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << d;
  }

  // A folder that stands keeps its mode; a given folder is never made.
  {
    PosixFileSystem files(DataFolder{folder, true});
    HighScores scores(files);
    scores.LoadHighScores();
  }
  struct stat share {};
  ASSERT_EQ(::stat((dir + "/share").c_str(), &share), 0);
  EXPECT_EQ(share.st_mode & 07777, 0751u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/marbloon.dat"));
}

// What the program writes beside the best scores itself (a board's recording) finds the folder
// made by the same rule, before any score is read.
TEST_F(HighScoresPosixTest, MakeFolderMakesTheDataFolderAsAFirstOpenWould) {
  const std::string made = dir + "/home/.local/share/marbloon";
  ASSERT_TRUE(PosixFileSystem(DataFolder{made, true}).makeFolder());
  for (const std::string& d : {dir + "/home", dir + "/home/.local", made}) {
    struct stat info {};
    ASSERT_EQ(::stat(d.c_str(), &info), 0) << d;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << d;
  }
  ASSERT_EQ(::mkdir((dir + "/share").c_str(), 0751), 0);
  ASSERT_TRUE(PosixFileSystem(DataFolder{dir + "/share", true}).makeFolder());
  struct stat share {};
  ASSERT_EQ(::stat((dir + "/share").c_str(), &share), 0);
  EXPECT_EQ(share.st_mode & 07777, 0751u) << "a folder that stands keeps its mode";
  ASSERT_TRUE(PosixFileSystem(DataFolder{dir + "/given", false}).makeFolder());
  EXPECT_FALSE(std::filesystem::exists(dir + "/given")) << "a given folder is never made";
}

TEST_F(HighScoresPosixTest, DataFolderInAFolderThatCannotBeWrittenIsAnAccessError) {
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const std::string report = InChild(true, [&] {
    PosixFileSystem files(DataFolder{dir + "/home/marbloon", true});
    HighScores refused(files);
    return Outcome([&] { refused.LoadHighScores(); });
  });
  SKIP_IF_CHILD_COULD_NOT_RUN(report);
  EXPECT_EQ(report, "Path/File access error");
  EXPECT_FALSE(std::filesystem::exists(dir + "/home"));
}

// A path the system cannot take is a bad file name that says which limit it broke, and makes
// no folder on the way.
TEST_F(HighScoresPosixTest, PathTooLongIsABadFileNameAndMakesNothing) {
  std::string deep = dir;
  while (deep.size() < 5000) deep += "/folder";
  const std::string longName = dir + "/" + std::string(300, 'n');
  struct Case {
    const char* what;
    std::string folder;
    std::string cause;
  } cases[] = {
      {"a 5000-character path", deep + "/marbloon",
       "the path is " + std::to_string(deep.size() + 22) +
           " characters long, more than the 4095 the system takes"},
      {"a name of 300 characters", longName + "/marbloon",
       "a name in the path is 300 characters long, more than the 255 the system takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PosixFileSystem files(DataFolder{c.folder, true});
    HighScores scores(files);
    try {
      scores.LoadHighScores();
      ADD_FAILURE() << "loaded";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), "Bad file name");
      EXPECT_NE(
          e.report().find(": " + c.cause + "; keep the scores in a folder with a shorter path"),
          std::string::npos)
          << e.report();
      EXPECT_LT(e.report().size(), 400u) << "a line, not the whole path";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no folder made";
  }
}

TEST_F(HighScoresPosixTest, FileThatCannotBeCreatedIsAnAccessError) {
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const std::string report = InChild(true, [&] {
    PosixFileSystem files;
    HighScores scores(files, path);
    return Outcome([&] { scores.LoadHighScores(); });
  });
  SKIP_IF_CHILD_COULD_NOT_RUN(report);
  EXPECT_EQ(report, "Path/File access error");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A file-size limit makes a real full disk for one process: past it a write is cut short or
// refused, as on a disk with no room left.
TEST_F(HighScoresPosixTest, FullDiskIsDiskFullAndSparesTheOtherGame) {
  struct Case {
    rlim_t limit;
    const char* what;
  } cases[] = {{300, "name refused"}, {388, "name cut short"}, {200, "score refused"}};
  const Bytes timed = Image(132, {{0, "DC 05"}, {128, "02 00 41 42"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path, timed);
    const std::string report = InChild(false, [&] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("skip: no file-size limit");
      PosixFileSystem files;
      HighScores scores(files, path);
      return Outcome([&] { scores.SaveShotHighScore(6000, "ZED"); });
    });
    SKIP_IF_CHILD_COULD_NOT_RUN(report);
    EXPECT_EQ(report, "Disk full");
    const Bytes after = ReadBytes(path);
    ASSERT_GE(after.size(), timed.size());
    EXPECT_EQ(Diff(Bytes(after.begin(), after.begin() + 132), timed), "");
    EXPECT_LE(after.size(), c.limit);
  }
}

// Two copies of the game, each with a new best over the one both loaded at the title, save at
// the same moment: every round the higher best stays, with its own holder.
TEST_F(HighScoresPosixTest, TwoCopiesSavingAtOnceKeepTheHigherBest) {
  constexpr int kRounds = 50;
  int lowerKept = 0;
  for (int round = 0; round < kRounds; ++round) {
    WriteBytes(path, Image(133, {{0, "64 00"}, {128, "03 00" + Hex("LOW")}}));  // 100
    const std::int16_t high = static_cast<std::int16_t>(2000 + round);
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t copies[2];
    for (int copy = 0; copy < 2; ++copy) {
      copies[copy] = ::fork();
      ASSERT_GE(copies[copy], 0);
      if (copies[copy] != 0) continue;
      ::close(ready[0]);
      ::close(go[1]);
      int status = 1;
      try {
        PosixFileSystem files;
        HighScores scores(files, path);
        scores.LoadHighScores();
        ssize_t ignored = ::write(ready[1], "r", 1);
        char byte;
        ignored = ::read(go[0], &byte, 1);  // both wake when the parent closes it
        (void)ignored;
        const bool higher = copy == round % 2;
        (void)scores.StoreNewBest(HighScores::Board::kTimed,
                                  higher ? high : static_cast<std::int16_t>(high - 1000),
                                  higher ? "HIGH" : "LOWER");
        status = 0;
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char bytes[2];
    ASSERT_EQ(::read(ready[0], bytes, 1) + ::read(ready[0], bytes + 1, 1), 2);
    ::close(go[1]);
    ::close(ready[0]);
    for (pid_t copy : copies) {
      int status = -1;
      ::waitpid(copy, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    PosixFileSystem files;
    HighScores next(files, path);
    next.LoadHighScores();
    EXPECT_EQ(ValuesOf(next), (Values{high, "HIGH", 800, "ZKW"})) << "round " << round;
    lowerKept += next.timedHighScore() != high;
  }
  EXPECT_EQ(lowerKept, 0) << "of " << kRounds << " rounds";
}

// A link in place of the file, as the kernel's protected_symlinks rule treats it: in a sticky
// folder that everyone may write only a link of the player's own or of the folder's owner is
// followed. The game runs as root here, and as nobody where the case says so.
TEST_F(HighScoresPosixTest, LinksAreFollowedOnlyWhereNobodyElseCouldHavePlantedThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
  const std::string elsewhere = dir + "/elsewhere";
  const std::string target = elsewhere + "/real.dat";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t linkOwner;
    bool asNobody;
    const char* outcome;
  } cases[] = {
      {"your own link to your own file (a synced folder)", 0755, 0, false, "ok"},
      {"your own link in a shared sticky folder", 01777, 0, false, "ok"},
      {"another user's link in a shared sticky folder", 01777, kNobody, false,
       "Path/File access error"},
      {"the folder owner's link, followed by another user", 01777, 0, true, "ok"},
      {"the follower's own link in a shared sticky folder", 01777, kNobody, true, "ok"},
      {"another user's link in a sticky folder only its group may write", 01775, kNobody, false,
       "ok"},
      {"another user's link in a folder everyone may write, not sticky", 0777, kNobody, false,
       "ok"},
  };
  const Bytes image = BothGames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string play = dir + "/play";
    std::filesystem::remove_all(play);
    ASSERT_EQ(::mkdir(play.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(play.c_str(), c.folderMode), 0);
    WriteBytes(target, image);
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    const std::string link = play + "/marbloon.dat";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

    const std::string outcome = InChild(c.asNobody, [&] {
      PosixFileSystem files(DataFolder{play, false});
      HighScores scores(files);
      return Outcome([&] {
        scores.LoadHighScores();
        (void)scores.StoreNewBest(HighScores::Board::kShot, 6000, "ME");
      });
    });
    SKIP_IF_CHILD_COULD_NOT_RUN(outcome);
    EXPECT_EQ(outcome, c.outcome);
    const Bytes after = ReadBytes(target);
    if (outcome == "ok") {
      ASSERT_GE(after.size(), 388u);
      EXPECT_EQ(Diff(Bytes(after.begin() + 256, after.begin() + 258), Image(2, {{0, "70 17"}})),
                "");
    } else {
      EXPECT_EQ(Diff(after, image), "") << "the file the link points at";
    }
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  }

  // The refusal says whose link it is and what to do.
  const std::string play = dir + "/play";
  ASSERT_EQ(::chmod(play.c_str(), 01777), 0);
  PosixFileSystem files(DataFolder{play, false});
  HighScores scores(files);
  try {
    scores.LoadHighScores();
    ADD_FAILURE() << "followed";
  } catch (const FileError& e) {
    EXPECT_EQ(e.report(),
              "Path/File access error: " + play + "/marbloon.dat is a link to " + target +
                  " owned by user 65534 (nobody), in a folder that everyone may write; the game "
                  "follows a link there only when it is yours or the folder owner's. Remove the "
                  "link, or keep the scores elsewhere with --data-dir");
    EXPECT_EQ(e.message(), "Path/File access error: marbloon.dat");
  }
}

TEST_F(HighScoresPosixTest, DanglingLinkSaysWhereItPoints) {
  ASSERT_EQ(::symlink("gone/real.dat", path.c_str()), 0);
  PosixFileSystem files;
  HighScores scores(files, path);
  try {
    scores.LoadHighScores();
    ADD_FAILURE() << "loaded";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "Path not found");
    EXPECT_EQ(e.report(), "Path not found: " + path +
                              " is a link to gone/real.dat, which does not exist; put the file "
                              "back where the link points, or remove the link to start afresh");
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/gone")) << "nothing is made through the link";
}

TEST_F(HighScoresPosixTest, NoFreeDescriptorIsTooManyFiles) {
  const std::string report = InChild(false, [&] {
    PosixFileSystem files;
    HighScores scores(files, path);
    // The sanitizers' type checks need free descriptors of their own: warm them up on a first
    // load, and give descriptors back before looking at the error.
    if (Outcome([&] { scores.LoadHighScores(); }) != "ok") return std::string("first load failed");
    rlimit limit{32, 32};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("skip: no descriptor limit");
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    std::string outcome = "ok";
    try {
      scores.LoadHighScores();
    } catch (const FileError& e) {
      for (int fd : taken) ::close(fd);
      taken.clear();
      outcome = e.what();
    }
    for (int fd : taken) ::close(fd);
    return outcome;
  });
  SKIP_IF_CHILD_COULD_NOT_RUN(report);
  EXPECT_EQ(report, "Too many files");
}

}  // namespace
}  // namespace marbloon::scores
