// Outputs made whole or not at all, and files told apart by what the file system says they are,
// on every system the game runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/OutputFile.h"
#include "files/Identity.h"
#include "slurp.h"
#include "temp_folder.h"

namespace marbloon {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, made before it and removed with all it holds afterwards. The
// checks on Names() lean on this: they compare the folder's whole content, so a file left by
// another test would fail them.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempFolder("marbloon-output"); }
  void TearDown() override { fs::remove_all(dir); }

  void Write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is closed at the end of this statement and the text can be
    // read back on the next line. Binary mode keeps "\n" one byte on Windows too.
    std::ofstream(fs::path(dir) / name, std::ios::binary) << text;
  }
  std::string Path(const std::string& name) const { return (fs::path(dir) / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no set order; sorting makes the list comparable with a
    // fixed one.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes the text through the file's own stream and closes that stream, so a caller may go
  // straight on to finish() or drop the file. The target's name is not touched here.
  static bool Put(OutputFile& file, const std::string& text) {
    std::FILE* stream = file.releaseStream();
    if (stream == nullptr) return false;
    const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // fclose comes first in the condition so that the stream is closed even after a short write.
    // Its result counts as well, since buffered bytes may reach the disk only then and fail there.
    return std::fclose(stream) == 0 && whole;
  }

  std::string dir;
};

// How a file ends decides what stands under the target's name afterwards.
TEST_F(OutputFileTest, TheTargetChangesOnlyWhenTheNewFileIsWhole) {
  // kDrop calls no finishing method at all: the OutputFile just goes out of scope, as it would
  // when a caller returns early on an error.
  enum class End { kFinish, kDrop, kFinishAsNew };
  struct Case {
    const char* what;
    End end;
    bool ok;
    const char* after;
  } cases[] = {
      {"finished: the new bytes replace the old", End::kFinish, true, "new"},
      {"dropped (a failure part-way): the old file stays", End::kDrop, true, "old bytes"},
      {"finished as a new file over a taken name: refused, the old stays", End::kFinishAsNew, false,
       "old bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for every case, because the first one leaves "new" under this name.
    Write("out.txt", "old bytes");
    {
      // The inner block ends the file's life before the last two checks. For kDrop that is the
      // step under test: the destructor has to take the part away, leaving out.txt alone.
      Result<OutputFile> file = OutputFile::Make(Path("out.txt"));
      ASSERT_TRUE(file) << file.error();
      ASSERT_TRUE(Put(*file, "new"));
      EXPECT_EQ(Slurp(Path("out.txt")), "old bytes") << "nothing shows before the end";
      EXPECT_EQ(Names().size(), 2u) << "the new file stands beside the old";
      if (c.end == End::kFinish) {
        EXPECT_EQ(file->finish().ok(), c.ok);
      } else if (c.end == End::kFinishAsNew) {
        // out.txt stands here from Write(), so the name is taken and EEXIST is the answer, where
        // finish() would have replaced the file.
        Status done = file->finishAsNew();
        EXPECT_EQ(done.ok(), c.ok);
        if (!done) {
          EXPECT_EQ(done.code(), EEXIST);
        }
      }
    }
    EXPECT_EQ(Slurp(Path("out.txt")), c.after);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"}) << "no part left behind";
  }
}

// A recording takes its name at its first line, so that a run cut short leaves it there, and
// goes on being written.
TEST_F(OutputFileTest, APublishedFileIsUnderItsNameWhileItIsWritten) {
  Write("rec.txt", "an old recording");
  Result<OutputFile> file = OutputFile::Make(Path("rec.txt"));
  ASSERT_TRUE(file) << file.error();
  std::FILE* stream = file->releaseStream();
  ASSERT_NE(stream, nullptr);
  ASSERT_GE(std::fputs("line 1\n", stream), 0);
  std::fflush(stream);
  ASSERT_TRUE(file->publish());
  EXPECT_EQ(Slurp(Path("rec.txt")), "line 1\n");
  // The stream opened before publish() is used again after it: the bytes must land in the file now
  // called rec.txt, not in a part beside it.
  std::fputs("line 2\n", stream);
  std::fflush(stream);
  EXPECT_EQ(Slurp(Path("rec.txt")), "line 1\nline 2\n");
  // The stream is closed before finish(), the same order Put() gives the other tests. After
  // publish() the name is already in place, so finish() must succeed without leaving a second one.
  std::fclose(stream);
  EXPECT_TRUE(file->finish());
  EXPECT_EQ(Names(), std::vector<std::string>{"rec.txt"});
}

// Both places are refused by Make() itself, before there is a stream to write to, so a caller
// learns of a bad path before it has produced anything.
TEST_F(OutputFileTest, PlacesThatTakeNoFileSayWhy) {
  fs::create_directory(Path("folder"));
  struct Case {
    const char* what;
    std::string path;
    int code;
  } cases[] = {
      {"a folder", Path("folder"), EISDIR},
      {"in a folder that is not there", Path("missing/out.txt"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<OutputFile> file = OutputFile::Make(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.code(), c.code);
    EXPECT_FALSE(file.error().empty());
    // The message must fit on one line.
    EXPECT_EQ(file.error().find('\n'), std::string::npos);
  }
  // Neither a part nor the folder "missing" may be left by a refused Make().
  EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(Path("folder")));
}

// Two names are one file when the file system says so: not because stat gave both inode 0, as
// it does every file on Windows.
TEST_F(OutputFileTest, FilesAreToldApartByWhatTheFileSystemSays) {
  Write("script.txt", "0 end\n");
  Write("clip.gif", "an unrelated file");
  // "sub" has to exist for the routes through "sub/.." to resolve on POSIX. "data" and "info" are
  // left unmade on purpose, so those rows compare names whose folder is missing too.
  fs::create_directory(Path("sub"));
  using files::Identify;
  struct Case {
    const char* what;
    std::string a, b;
    bool same;
  } cases[] = {
      {"two unrelated files", Path("script.txt"), Path("clip.gif"), false},
      {"one file by two routes", Path("script.txt"), Path("sub/../script.txt"), true},
      {"a file and a name not made yet", Path("script.txt"), Path("new.txt"), false},
      {"one name not made yet, twice", Path("new.txt"), Path("sub/../new.txt"), true},
      {"two names not made yet", Path("new.txt"), Path("other.txt"), false},
      {"one name in two folders", Path("new.txt"), Path("sub/new.txt"), false},
      {"in a folder not made yet", Path("data/marbloon.dat"), Path("data/marbloon.dat"), true},
      {"two folders not made yet", Path("data/marbloon.dat"), Path("info/marbloon.dat"), false},
#ifdef _WIN32
      // Windows's names are the same in any case.
      {"a name not made yet in another case", Path("marbloon.dat"), Path("MARBLOON.DAT"), true},
      {"a file in another case", Path("script.txt"), Path("SCRIPT.TXT"), true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A name not made yet has no identity on disk, so the folder and the last name must decide:
    // new.txt and sub/../new.txt agree in both, while new.txt and sub/new.txt differ in the
    // folder.
    EXPECT_EQ(Identify(c.a).SameAs(Identify(c.b)), c.same);
  }
}

}  // namespace
}  // namespace marbloon
