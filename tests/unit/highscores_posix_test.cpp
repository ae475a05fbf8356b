#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "files/FileSystem.h"
#include "highscores_images.h"
#include "scores/HighScores.h"

namespace marbloon::scores {

using namespace marbloon::files;

namespace {

using namespace marbloon::scores::images;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// What a child process reports: "ok", a FileError's message, or why it could not run.
std::string Outcome(const std::function<void()>& body) {
  try {
    body();
    return "ok";
  } catch (const FileError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
}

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

#define SKIP_IF_CHILD_COULD_NOT_RUN(report) \
  if ((report).rfind("skip:", 0) == 0) GTEST_SKIP() << (report)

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
      FileSystem::Handle handle;
      char answer = files.Open(path, lock, handle) == 0 ? 'L' : 'E';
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

TEST_F(HighScoresPosixTest, FirstLoadCreatesAnEmptyFileAndSavesReachTheNextCopy) {
  PosixFileSystem files;
  HighScores scores(files, path);
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), kDefaults);
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  scores.SaveTimedHighScore(1500, "AB");
  EXPECT_EQ(Diff(ReadBytes(path), Image(132, {{0, "DC 05"}, {128, "02 00 41 42"}})), "");
  scores.ResetShotHighScore();
  EXPECT_EQ(std::filesystem::file_size(path), 386u);

  PosixFileSystem otherFiles;
  HighScores other(otherFiles, path);
  other.LoadHighScores();
  EXPECT_EQ(ValuesOf(other), (Values{1500, "AB", 800, "ZKW"}));
}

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
  PosixFileSystem given(DataFolder{dir + "/given", false});
  HighScores scores(given);
  EXPECT_EQ(Outcome([&] { scores.LoadHighScores(); }), "Path not found");
  EXPECT_FALSE(std::filesystem::exists(dir + "/given"));
}

TEST_F(HighScoresPosixTest, DataFolderThatCannotBeMadeGivesThePlatformMessage) {
  WriteBytes(dir + "/plain", {});
  PosixFileSystem blocked(DataFolder{dir + "/plain/marbloon", true});
  HighScores scores(blocked);
  EXPECT_EQ(Outcome([&] { scores.LoadHighScores(); }), "Path not found");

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

TEST_F(HighScoresPosixTest, FilesThatCannotBeOpenedGiveThePlatformMessage) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void(const std::string&)> setUp;
    const char* message;
  } cases[] = {
      {"a directory where the file should be", dir + "/marbloon.dat",
       [](const std::string& p) { std::filesystem::create_directory(p); },
       "Path/File access error"},
      {"a missing directory", dir + "/missing/marbloon.dat", [](const std::string&) {},
       "Path not found"},
      {"a file where a directory should be", dir + "/plain/marbloon.dat",
       [this](const std::string&) { WriteBytes(dir + "/plain", {}); }, "Path not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp(c.path);
    PosixFileSystem files;
    HighScores scores(files, c.path);
    EXPECT_EQ(Outcome([&] { scores.LoadHighScores(); }), c.message);
  }
}

TEST_F(HighScoresPosixTest, ReadOnlyFileLoadsButRefusesTheSave) {
  const Bytes image = BothGames();
  WriteBytes(path, image);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::string report = InChild(true, [&] {
    PosixFileSystem files;
    HighScores scores(files, path);
    std::string load = Outcome([&] { scores.LoadHighScores(); });
    std::string values = std::to_string(scores.timedHighScore()) + " " + scores.timedHighName() +
                         " " + std::to_string(scores.shotHighScore()) + " " + scores.shotHighName();
    std::string save = Outcome([&] { scores.SaveTimedHighScore(9999, "NEW"); });
    std::string reset = Outcome([&] { scores.ResetShotHighScore(); });
    return load + "; " + values + "; " + save + "; " + reset;
  });
  SKIP_IF_CHILD_COULD_NOT_RUN(report);
  EXPECT_EQ(report, "ok; 1500 AB 900 CDE; Path/File access error; Path/File access error");
  EXPECT_EQ(Diff(ReadBytes(path), image), "");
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

TEST_F(HighScoresPosixTest, LockOfAnotherCopyBlocksForTheTimeout) {
  struct Case {
    FileSystem::Lock held;
    bool save;
    const char* outcome;
  } cases[] = {
      {FileSystem::Lock::kExclusive, false, "Permission denied"},
      {FileSystem::Lock::kExclusive, true, "Permission denied"},
      {FileSystem::Lock::kShared, true, "Permission denied"},
      {FileSystem::Lock::kShared, false, "ok"},  // readers share
  };
  const Bytes image = BothGames();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held == FileSystem::Lock::kShared ? "shared" : "exclusive") +
                 (c.save ? ", save" : ", load"));
    WriteBytes(path, image);
    OtherCopy other(path, c.held);
    ASSERT_TRUE(other.locked());
    PosixFileSystem files(100ms);
    HighScores scores(files, path);
    EXPECT_EQ(
        Outcome([&] { c.save ? scores.SaveShotHighScore(6000, "ME") : scores.LoadHighScores(); }),
        c.outcome);
    EXPECT_EQ(Diff(ReadBytes(path), image), "");
  }
}

TEST_F(HighScoresPosixTest, LockHeldForOneOperationIsWaitedFor) {
  WriteBytes(path, BothGames());
  OtherCopy other(path, FileSystem::Lock::kExclusive);
  ASSERT_TRUE(other.locked());
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    other.Release();
  });
  PosixFileSystem files;  // the default timeout is ample
  HighScores scores(files, path);
  EXPECT_EQ(Outcome([&] { scores.SaveTimedHighScore(2000, "WAIT"); }), "ok");
  release.join();
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), (Values{2000, "WAIT", 900, "CDE"}));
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
