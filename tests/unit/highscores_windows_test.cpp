// The score file on Windows's own file system: locks, folders, refusals and wide paths.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "files/WindowsFileSystem.h"
#include "highscores_images.h"
#include "scores/HighScores.h"
#include "temp_folder.h"

namespace marbloon::scores {

using namespace marbloon::files;

namespace {

using namespace marbloon::scores::images;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The path as Windows's wide calls see it, from the UTF-8 the game keeps.
fs::path Wide(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(Wide(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(Wide(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Outcome(const std::function<void()>& body) {
  try {
    body();
    return "ok";
  } catch (const FileError& e) {
    return e.what();
  }
}

// Another running copy of the game holding its lock: on Windows a lock belongs to the open
// handle, so another open in this process stands for another process.
class OtherCopy {
 public:
  OtherCopy(const std::string& path, FileSystem::Lock lock) {
    Result<FileSystem::Handle> opened = files_.open(path, lock);
    locked_ = opened.ok();
    if (locked_) handle_ = *opened;
  }
  ~OtherCopy() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (locked_) (void)files_.close(handle_);
    locked_ = false;
  }

 private:
  WindowsFileSystem files_;
  FileSystem::Handle handle_ = 0;
  bool locked_ = false;
};

class HighScoresWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempFolder("marbloon-scores");
    path = dir + "\\marbloon.dat";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(Wide(path), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(Wide(dir));
  }

  std::string dir;
  std::string path;
};

TEST_F(HighScoresWindowsTest, FirstLoadCreatesAnEmptyFileAndSavesReachTheNextCopy) {
  WindowsFileSystem files;
  HighScores scores(files, path);
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), kDefaults);
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);

  scores.SaveTimedHighScore(1500, "AB");
  EXPECT_EQ(Diff(ReadBytes(path), Image(132, {{0, "DC 05"}, {128, "02 00 41 42"}})), "");
  scores.ResetShotHighScore();
  EXPECT_EQ(fs::file_size(path), 386u);

  WindowsFileSystem otherFiles;
  HighScores other(otherFiles, path);
  other.LoadHighScores();
  EXPECT_EQ(ValuesOf(other), (Values{1500, "AB", 800, "ZKW"}));
}

// Made with its missing parents, under a name that is not ASCII; a given folder is never made.
TEST_F(HighScoresWindowsTest, DataFolderIsMadeOnFirstUseUnderAnyName) {
  const std::string made = dir + "\\Spiel\xC3\xA4nde\\Marbloon";  // "Spielände"
  {
    WindowsFileSystem files(DataFolder{made, true});
    HighScores scores(files);
    scores.LoadHighScores();
    scores.SaveShotHighScore(900, "CDE");
  }
  EXPECT_EQ(fs::file_size(Wide(made + "\\marbloon.dat")), 389u);

  WindowsFileSystem given(DataFolder{dir + "\\given", false});
  HighScores scores(given);
  EXPECT_EQ(Outcome([&] { scores.LoadHighScores(); }), "Path not found");
  EXPECT_FALSE(fs::exists(dir + "\\given"));

  WriteBytes(dir + "\\plain", {});
  WindowsFileSystem blocked(DataFolder{dir + "\\plain\\Marbloon", true});
  HighScores refused(blocked);
  EXPECT_EQ(Outcome([&] { refused.LoadHighScores(); }), "Path not found");
}

TEST_F(HighScoresWindowsTest, FilesThatCannotBeOpenedGiveTheMessagesOfLinux) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void(const std::string&)> setUp;
    const char* message;
  } cases[] = {
      {"a folder where the file should be", dir + "\\marbloon.dat",
       [](const std::string& p) { fs::create_directory(p); }, "Path/File access error"},
      {"a missing folder", dir + "\\missing\\marbloon.dat", [](const std::string&) {},
       "Path not found"},
      {"a file where a folder should be", dir + "\\plain\\marbloon.dat",
       [this](const std::string&) { WriteBytes(dir + "\\plain", {}); }, "Path not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp(c.path);
    WindowsFileSystem files;
    HighScores scores(files, c.path);
    EXPECT_EQ(Outcome([&] { scores.LoadHighScores(); }), c.message);
  }
}

TEST_F(HighScoresWindowsTest, ReadOnlyFileLoadsButRefusesTheSave) {
  const Bytes image = BothGames();
  WriteBytes(path, image);
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (std::ofstream(Wide(path), std::ios::binary | std::ios::app))
    GTEST_SKIP() << "this user may write read-only files (Wine run as root)";
  WindowsFileSystem files;
  HighScores scores(files, path);
  EXPECT_EQ(Outcome([&] { scores.LoadHighScores(); }), "ok");
  EXPECT_EQ(ValuesOf(scores), (Values{1500, "AB", 900, "CDE"}));
  EXPECT_EQ(Outcome([&] { scores.SaveTimedHighScore(9999, "NEW"); }), "Path/File access error");
  EXPECT_EQ(Outcome([&] { scores.ResetShotHighScore(); }), "Path/File access error");
  EXPECT_EQ(Diff(ReadBytes(path), image), "");
}

TEST_F(HighScoresWindowsTest, LockOfAnotherCopyBlocksForTheTimeout) {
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
    WindowsFileSystem files(100ms);
    HighScores scores(files, path);
    const auto start = std::chrono::steady_clock::now();
    std::string report = "ok";
    EXPECT_EQ(Outcome([&] {
                try {
                  c.save ? scores.SaveShotHighScore(6000, "ME") : scores.LoadHighScores();
                } catch (const FileError& e) {
                  report = e.report();
                  throw;
                }
              }),
              c.outcome);
    if (report != "ok") {
      EXPECT_EQ(report, "Permission denied: " + path +
                            ": another copy of the game is using it and did not let go within "
                            "100 ms; let that copy finish, or close it, and start again");
    }
    if (std::string(c.outcome) != "ok") {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    }
    other.Release();  // a Windows lock keeps even readers out
    EXPECT_EQ(Diff(ReadBytes(path), image), "");
  }
}

TEST_F(HighScoresWindowsTest, LockHeldForOneOperationIsWaitedFor) {
  WriteBytes(path, BothGames());
  OtherCopy other(path, FileSystem::Lock::kExclusive);
  ASSERT_TRUE(other.locked());
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    other.Release();
  });
  WindowsFileSystem files;  // the default timeout is ample
  HighScores scores(files, path);
  EXPECT_EQ(Outcome([&] { scores.SaveTimedHighScore(2000, "WAIT"); }), "ok");
  release.join();
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), (Values{2000, "WAIT", 900, "CDE"}));
}

}  // namespace
}  // namespace marbloon::scores
