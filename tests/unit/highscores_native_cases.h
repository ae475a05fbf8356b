/*
 * Typed test cases that drive HighScores through a real file system, each in a fresh temporary
 * folder. A case puts bytes, folders, permissions or a lock in place, lets HighScores load or
 * save, and then compares the raw file with an image and the thrown error with its exact text.
 * Errors are turned into strings so that results can be compared as text, even when the body ran
 * in another process. The cases are only registered here and run once a test file instantiates
 * them with its System type.
 */
#pragma once

// The score file's cases that hold on every system's own file system, written once. Each
// system's test file gives its ways in a System type and instantiates them:
//   Files                   the system's FileSystem, made with (), (DataFolder) or (timeout)
//   OtherCopy(path, lock)   another running copy of the game holding its lock, with locked()
//                           and Release()
//   AsOrdinaryUser(body)    runs body as a user who cannot write a read-only file, giving
//                           its report, or "skip: why" when it cannot

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "files/FileSystem.h"
#include "files/Folders.h"
#include "highscores_images.h"
#include "scores/HighScores.h"
#include "temp_folder.h"

namespace marbloon::scores::native {

using namespace marbloon::files;
using namespace marbloon::scores::images;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The path as the system's wide calls see it (Windows's), from the UTF-8 the game keeps.
inline fs::path Wide(const std::string& utf8) {
  // The char8_t string makes std::filesystem take the bytes as UTF-8; from plain char, Windows
  // would read them in its narrow code page and name another file.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A file that cannot be opened gives no bytes, just as an empty one does, so callers compare with
// a whole image or check the size.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(Wide(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates, so a loop that calls this again starts from exactly these bytes. The stream
// closes on return, before the game opens the file.
inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(Wide(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// "ok", or the message of the FileError (or other exception) that `body` threw.
inline std::string Outcome(const std::function<void()>& body) {
  // Only a FileError comes back as its bare text. The prefix keeps any other exception from
  // passing for an expected message.
  try {
    body();
    return "ok";
  } catch (const FileError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper the test
// itself would carry on. The argument is evaluated more than once, so pass a variable.
#define SKIP_IF_CHILD_COULD_NOT_RUN(report) \
  if ((report).rfind("skip:", 0) == 0) GTEST_SKIP() << (report)

// System reaches the test bodies as TypeParam. The base class depends on it, so they must name the
// members through this->.
template <class System>
class NativeScoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempFolder("marbloon-scores");
    path = JoinPath(dir, "marbloon.dat");
  }
  // Windows will not delete a read-only file, so the write permission that one case takes away is
  // given back first. In cases that leave no file at the path this fails, which does not matter.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(Wide(path), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(Wide(dir));
  }

  std::string dir;
  std::string path;
};

TYPED_TEST_SUITE_P(NativeScoreFile);

TYPED_TEST_P(NativeScoreFile, FirstLoadCreatesAnEmptyFileAndSavesReachTheNextCopy) {
  typename TypeParam::Files files;
  HighScores scores(files, this->path);
  scores.LoadHighScores();
  EXPECT_EQ(ValuesOf(scores), kDefaults);
  ASSERT_TRUE(fs::is_regular_file(Wide(this->path)));
  EXPECT_EQ(fs::file_size(Wide(this->path)), 0u);

  scores.SaveTimedHighScore(1500, "AB");
  // 1500 is 0x05DC, stored low byte first at 0. The name at 128 is a two-byte length and its
  // letters, so the file ends at 128 + 2 + 2 = 132.
  EXPECT_EQ(Diff(ReadBytes(this->path), Image(132, {{0, "DC 05"}, {128, "02 00 41 42"}})), "");
  scores.ResetShotHighScore();
  // The shot name's length field is at 384, and 386 leaves room for no letters after it: the reset
  // stores an empty name, which the next copy loads as the default holder.
  EXPECT_EQ(fs::file_size(Wide(this->path)), 386u);

  // A second file system and HighScores share no memory with the first, so their values can only
  // come from the disk.
  typename TypeParam::Files otherFiles;
  HighScores other(otherFiles, this->path);
  other.LoadHighScores();
  EXPECT_EQ(ValuesOf(other), (Values{1500, "AB", 800, "ZKW"}));
}

// Made with its missing parents, under a name that is not ASCII; a given folder is never made,
// and a file in the way of one is a path not found.
TYPED_TEST_P(NativeScoreFile, DataFolderIsMadeOnFirstUseUnderAnyName) {
  const std::string made = JoinPath(JoinPath(this->dir, "Spiel\xC3\xA4nde"), "Marbloon");
  {
    typename TypeParam::Files files(DataFolder{made, true});
    HighScores scores(files);
    scores.LoadHighScores();
    scores.SaveShotHighScore(900, "CDE");
  }
  // 384 + 2 for the length + 3 letters of "CDE".
  EXPECT_EQ(fs::file_size(Wide(JoinPath(made, "marbloon.dat"))), 389u);

  const std::string given = JoinPath(this->dir, "given");
  typename TypeParam::Files givenFiles(DataFolder{given, false});
  HighScores scores(givenFiles);
  EXPECT_EQ(Outcome([&] { scores.LoadHighScores(); }), "Path not found");
  EXPECT_FALSE(fs::exists(Wide(given)));

  WriteBytes(JoinPath(this->dir, "plain"), {});
  typename TypeParam::Files blocked(
      DataFolder{JoinPath(JoinPath(this->dir, "plain"), "Marbloon"), true});
  HighScores refused(blocked);
  EXPECT_EQ(Outcome([&] { refused.LoadHighScores(); }), "Path not found");
}

TYPED_TEST_P(NativeScoreFile, FilesThatCannotBeOpenedGiveTheMessagesOfLinux) {
  const std::string plain = JoinPath(this->dir, "plain");
  // Each case puts its obstacle under a different name, so all of them can share one temporary
  // folder.
  struct Case {
    const char* what;
    std::string path;
    std::function<void(const std::string&)> setUp;
    const char* message;
  } cases[] = {
      {"a folder where the file should be", this->path,
       [](const std::string& p) { fs::create_directory(Wide(p)); }, "Path/File access error"},
      {"a missing folder", JoinPath(JoinPath(this->dir, "missing"), "marbloon.dat"),
       [](const std::string&) {}, "Path not found"},
      {"a file where a folder should be", JoinPath(plain, "marbloon.dat"),
       [&plain](const std::string&) { WriteBytes(plain, {}); }, "Path not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp(c.path);
    typename TypeParam::Files files;
    HighScores scores(files, c.path);
    EXPECT_EQ(Outcome([&] { scores.LoadHighScores(); }), c.message);
  }
}

TYPED_TEST_P(NativeScoreFile, ReadOnlyFileLoadsButRefusesTheSave) {
  const Bytes image = BothGames();
  const std::string& path = this->path;
  WriteBytes(path, image);
  fs::permissions(Wide(path),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The body may run in a forked child, where a failed expectation would be lost to the parent.
  // Everything it learns therefore goes into the returned string.
  const std::string report = TypeParam::AsOrdinaryUser([&path] {
    // Append mode leaves the contents alone even if the open succeeds. Success means the
    // permission does not bind this user, so a refused save could not be shown.
    if (std::ofstream(Wide(path), std::ios::binary | std::ios::app))
      return std::string("skip: this user may write read-only files");
    typename TypeParam::Files files;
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
  // The 0xEE filler is compared too, so a stray write to the unused bytes would show.
  EXPECT_EQ(Diff(ReadBytes(path), image), "");
}

TYPED_TEST_P(NativeScoreFile, LockOfAnotherCopyBlocksForTheTimeout) {
  // Of the four pairs only a load beside a shared lock goes through; a save needs the file to
  // itself.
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
    WriteBytes(this->path, image);
    typename TypeParam::OtherCopy other(this->path, c.held);
    ASSERT_TRUE(other.locked());
    typename TypeParam::Files files(100ms);
    HighScores scores(files, this->path);
    const auto start = std::chrono::steady_clock::now();
    std::string report = "ok";
    // Outcome keeps only what(), so the inner handler saves the longer report and rethrows for
    // Outcome to catch.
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
      EXPECT_EQ(report, "Permission denied: " + this->path +
                            ": another copy of the game is using it and did not let go within "
                            "100 ms; let that copy finish, or close it, and start again");
    }
    if (std::string(c.outcome) != "ok") {
      // A lower bound only: the call must have waited out the whole timeout rather than fail at
      // the first try, while a slow machine may take longer.
      EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    }
    other.Release();  // a Windows lock keeps even readers out
    EXPECT_EQ(Diff(ReadBytes(this->path), image), "");
  }
}

TYPED_TEST_P(NativeScoreFile, LockHeldForOneOperationIsWaitedFor) {
  WriteBytes(this->path, BothGames());
  typename TypeParam::OtherCopy other(this->path, FileSystem::Lock::kExclusive);
  ASSERT_TRUE(other.locked());
  // The lock is let go only after 150 ms, so a save that did not wait would fail. The thread uses
  // `other` by reference and must be joined before the test returns, hence no ASSERT until then.
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    other.Release();
  });
  typename TypeParam::Files files;  // the default timeout is ample
  HighScores scores(files, this->path);
  EXPECT_EQ(Outcome([&] { scores.SaveTimedHighScore(2000, "WAIT"); }), "ok");
  release.join();
  scores.LoadHighScores();
  // Loaded afresh from the file: the timed record is the new one, and the shot record from
  // BothGames is untouched.
  EXPECT_EQ(ValuesOf(scores), (Values{2000, "WAIT", 900, "CDE"}));
}

// A new TYPED_TEST_P must be added to this list as well; gtest reports one that is defined but not
// registered.
REGISTER_TYPED_TEST_SUITE_P(NativeScoreFile, FirstLoadCreatesAnEmptyFileAndSavesReachTheNextCopy,
                            DataFolderIsMadeOnFirstUseUnderAnyName,
                            FilesThatCannotBeOpenedGiveTheMessagesOfLinux,
                            ReadOnlyFileLoadsButRefusesTheSave,
                            LockOfAnotherCopyBlocksForTheTimeout,
                            LockHeldForOneOperationIsWaitedFor);

}  // namespace marbloon::scores::native
