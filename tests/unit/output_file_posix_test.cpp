// POSIX's own side of outputs and of the walk by the link rule: modes, links of the player's
// own, devices and FIFOs. Another user's links are tried on the real binary (tests/e2e).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/OutputFile.h"
#include "base/PathWalk.h"
#include "slurp.h"
#include "temp_folder.h"

namespace marbloon {
namespace {

namespace fs = std::filesystem;

class OutputFilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempFolder("marbloon-output-posix"); }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  static mode_t Mode(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
  }
  static Status WriteWhole(const std::string& path, const std::string& text) {
    Result<OutputFile> file = OutputFile::Make(path);
    if (!file) return file.failure();
    if (::write(file->descriptor(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return Fail("short write");
    return file->finish();
  }

  std::string dir;
};

TEST_F(OutputFilePosixTest, PrivateUntilDoneThenTheModeItShouldHave) {
  Write("kept.txt", "old");
  ASSERT_EQ(::chmod(Path("kept.txt").c_str(), 0640), 0);
  const mode_t mask = ::umask(022);
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"new.txt", 0644}, {"kept.txt", 0640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OutputFile> file = OutputFile::Make(Path(c.name));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(Mode(file->partPath()) & 07777, 0600u) << "nobody else reads it half-made";
    ASSERT_TRUE(file->finish());
    EXPECT_EQ(Mode(Path(c.name)) & 07777, c.mode);
  }
  ::umask(mask);
}

// The player's own links are followed, at the end and on the way; what the walk cannot follow
// says so in a line, and nothing is made.
TEST_F(OutputFilePosixTest, LinksOfThePlayersOwn) {
  fs::create_directories(Path("real/inner"));
  Write("real/target.txt", "old");
  fs::create_symlink(Path("real/target.txt"), Path("link.txt"));
  fs::create_symlink("real", Path("folder"));
  fs::create_symlink(Path("real/inner"), Path("up"));
  fs::create_symlink("loop", Path("loop"));
  fs::create_symlink("gone/file.txt", Path("dangling"));

  ASSERT_TRUE(WriteWhole(Path("link.txt"), "through the link"));
  EXPECT_EQ(Slurp(Path("real/target.txt")), "through the link");
  EXPECT_TRUE(fs::is_symlink(Path("link.txt"))) << "the link stays a link";

  ASSERT_TRUE(WriteWhole(Path("folder/new.txt"), "in the folder"));
  EXPECT_EQ(Slurp(Path("real/new.txt")), "in the folder");
  // ".." after a link is the parent of where the link points, as the system has it.
  ASSERT_TRUE(WriteWhole(Path("up/../beside.txt"), "beside inner"));
  EXPECT_EQ(Slurp(Path("real/beside.txt")), "beside inner");

  struct Case {
    const char* what;
    std::string path;
    int code;
    std::string message;  // empty: the system's words
  } cases[] = {
      {"a link to itself", Path("loop/x"), ELOOP, ""},
      {"a link to nothing", Path("dangling"), ENOENT,
       Path("dangling") + " is a link to gone/file.txt, which does not exist"},
      {"a file on the way", Path("real/target.txt/x"), ENOTDIR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<OutputFile> file = OutputFile::Make(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(file.error().rfind(c.message, 0), 0u) << file.error();
    }
  }
  EXPECT_FALSE(fs::exists(Path("gone")));
}

// The walk's refusal of a link in a sticky folder that everyone may write, by its owner; the
// same rule the best scores have (highscores_posix_test), here for any path.
TEST_F(OutputFilePosixTest, TheLinkRuleAtEveryStep) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
  constexpr uid_t kNobody = 65534;
  fs::create_directory(Path("shared"));
  ASSERT_EQ(::chmod(Path("shared").c_str(), 01777), 0);
  fs::create_directory(Path("mine"));
  fs::create_symlink(Path("mine"), Path("shared/theirs"));
  ASSERT_EQ(::lchown(Path("shared/theirs").c_str(), kNobody, kNobody), 0);
  fs::create_symlink(Path("mine"), Path("shared/own"));
  struct Case {
    const char* what;
    std::string path;
    WalkTo to;
    bool refused;
  } cases[] = {
      {"another user's link as a folder on the way", Path("shared/theirs/x"), WalkTo::kLeaf, true},
      {"another user's link as the last name", Path("shared/theirs"), WalkTo::kLeaf, true},
      {"another user's link as the folder", Path("shared/theirs"), WalkTo::kFolder, true},
      {"another user's link, made through", Path("shared/theirs/new"), WalkTo::kMakingFolder, true},
      {"the player's own link on the way", Path("shared/own/x"), WalkTo::kLeaf, false},
      {"the player's own link as the folder", Path("shared/own"), WalkTo::kFolder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<WalkedPath> walked = WalkPath(c.path, c.to, "Do something else.");
    EXPECT_EQ(!walked, c.refused);
    if (c.refused && !walked) {
      EXPECT_EQ(walked.code(), EACCES);
      EXPECT_EQ(walked.error(), Path("shared/theirs") + " is a link to " + Path("mine") +
                                    " owned by user 65534 (nobody), in a folder that everyone "
                                    "may write; the game follows a link there only when it is "
                                    "yours or the folder owner's. Do something else.");
    }
  }
  EXPECT_TRUE(fs::is_empty(Path("mine"))) << "nothing made through a refused link";
}

// A device is written as it is, never replaced; a FIFO with no reader is refused at once.
TEST_F(OutputFilePosixTest, DevicesAndFifos) {
  ASSERT_TRUE(WriteWhole("/dev/null", "gone"));
  EXPECT_TRUE(S_ISCHR(Mode("/dev/null")));
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  Result<OutputFile> file = OutputFile::Make(Path("pipe"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.code(), EPIPE);
  EXPECT_TRUE(S_ISFIFO(Mode(Path("pipe"))));
}

}  // namespace
}  // namespace marbloon
