/*
 * Runs ReadInputFile against real files, a FIFO and a device, and compares the text or the exact
 * error that comes back. The fixture gives each test a temporary folder, Write fills it, and Rules
 * sets the noun used in errors and the size limit. The last test adds a head check, which can
 * refuse a file from its first bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/InputFile.h"

namespace marbloon {
namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "marbloon-input-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so dir_ can be set only after it has
    // succeeded.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the semicolon, so the file is complete before its
    // path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  static InputFileRules Rules(std::size_t maxBytes = 1000) {
    return {"script", maxBytes, false, {}};
  }

  fs::path dir_;
};

TEST_F(InputFileTest, AWholeRegularFileUpToTheLimit) {
  const std::string path = Write("ok.txt", std::string(1000, 'a'));
  Result<std::string> text = ReadInputFile(path, Rules());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, std::string(1000, 'a'));
  Result<std::string> empty = ReadInputFile(Write("empty.txt", ""), Rules());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

// Each refusal names the whole path and why, at once: a FIFO with no writer, a device that never
// ends and a huge sparse file are not waited on or read.
TEST_F(InputFileTest, WhatIsNoInputIsRefusedUnread) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = Write("sparse.txt", "");
  // The wide type keeps 2 << 30, which is 2 GiB, from overflowing an int.
  fs::resize_file(sparse, std::uintmax_t{2} << 30);
  // A 60-character name that does not exist shows that the error gives the path uncut.
  const std::string longName = (dir_ / std::string(60, 'n')).string();
  struct Case {
    std::string path;
    std::string cause;
  } cases[] = {
      {(dir_ / "missing.txt").string(), "No such file or directory"},
      {dir_.string(), "it is a folder, not a file"},
      {fifo, "it is a FIFO (a named pipe), not a regular file"},
      {"/dev/zero", "it is a device, not a regular file"},
      {sparse, "it is larger than 1000 bytes, more than any script holds"},
      {Write("over.txt", std::string(1001, 'a')),
       "it is larger than 1000 bytes, more than any script holds"},
      {longName, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> text = ReadInputFile(c.path, Rules());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "cannot read the script \"" + c.path + "\": " + c.cause);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_EQ(ReadInputFile("/dev/zero", {"recording", std::size_t{8} << 20, false, {}}).error(),
            "cannot read the recording \"/dev/zero\": it is a device, not a regular file");
  // A limit of 8 << 20 bytes is told as "8 MiB", while 1000 stays in bytes.
  EXPECT_EQ(ReadInputFile(sparse, {"recording", std::size_t{8} << 20, false, {}}).error(),
            "cannot read the recording \"" + sparse +
                "\": it is larger than 8 MiB, more than any recording holds");
}

TEST_F(InputFileTest, AControlByteInThePathStaysOnTheLine) {
  Result<std::string> text = ReadInputFile((dir_ / "a\nb").string(), Rules());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().find('\n'), std::string::npos);
  // The newline comes out as the four characters \x0a; the b after it belongs to the file name.
  EXPECT_NE(text.error().find("a\\x0ab\""), std::string::npos) << text.error();
}

// The head check sees the first bytes only, and its refusal is the answer.
TEST_F(InputFileTest, TheHeadIsCheckedBeforeTheRestIsRead) {
  const std::string path = Write("big.txt", "bad first line\n" + std::string(100000, 'x'));
  std::size_t seen = 0;
  // The limit of 1048576 bytes is well above the file's 100015, so the refusal can come only from
  // the head check.
  InputFileRules rules = Rules(1 << 20);
  // seen is captured by reference and all three reads share these rules, so it holds the head size
  // of the latest read.
  rules.checkHead = [&seen](std::string_view head) -> Status {
    seen = head.size();
    if (head.substr(0, 4) == "bad ") return Fail("the first line is bad");
    return {};
  };
  Result<std::string> text = ReadInputFile(path, rules);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "the first line is bad");
  EXPECT_EQ(seen, kInputHeadBytes);

  const std::string good = Write("good.txt", "fine\n" + std::string(100000, 'x'));
  Result<std::string> whole = ReadInputFile(good, rules);
  ASSERT_TRUE(whole) << whole.error();
  // The 5 bytes of "fine\n" plus 100000 show that the head is part of the result, neither lost nor
  // doubled.
  EXPECT_EQ(whole->size(), 100005u);
  ASSERT_TRUE(ReadInputFile(Write("short.txt", "fine\n"), rules));
  EXPECT_EQ(seen, 5u) << "a short file is its own head";
}

}  // namespace
}  // namespace marbloon
