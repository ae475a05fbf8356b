// The real marbloon binary on settings files that are wrong in every way a hand or an attacker
// can make them: each is refused before the window opens with one line that names the file
// and its line and shows, never sends, what the file holds.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e_run.h"

namespace marbloon::testing {
namespace {

namespace fs = std::filesystem;

class SettingsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchFolder("marbloon-settings-e2e");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // marbloon --config NAME, holding `text`, in the folder and without a display: a file taken
  // by mistake gets as far as the window and no further.
  void RunWith(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    const std::string command = "cd '" + dir_.string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER= "
                                "XDG_CONFIG_HOME=/nonexistent HOME='" +
                                dir_.string() +
                                "' timeout 60 '" MARBLOON_BINARY
                                "' --config \"$(cat name.txt)\" > stdout.txt 2> stderr.txt "
                                "< /dev/null";
    std::ofstream(dir_ / "name.txt", std::ios::binary) << name;
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal: " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    status = WEXITSTATUS(raw);
    err = Slurp(dir_ / "stderr.txt");
  }

  fs::path dir_;
  int status = -1;
  std::string err;
};

TEST_F(SettingsEndToEnd, EveryBadFileIsOneLineWithItsPlace) {
  const std::string esc = "\x1b";
  struct Case {
    const char* what;
    std::string text;
    int line;  // the line the message names
  } cases[] = {
      // What the file holds reaches the terminal only as text.
      {"a key holding a line end", "\"two\\nlines\" = 1\n", 1},
      {"a value holding a line end", "aspect = \"4:3\\nsquare\"\n", 1},
      {"a key holding ESC", "volume = 3\n\"\\u001b]0;owned\\u0007\" = 1\n", 2},
      {"a value holding ESC", "crt = \"\\u001b[2J\\u001b[H\"\n", 1},
      {"a value holding CR", "player = \"a\\rb\"\n", 1},
      {"a name holding DEL", "player = \"a\\u007fb\"\n", 1},
      {"a name holding NUL", "player = \"a\\u0000b\"\n", 1},
      {"a key holding NUL", "\"a\\u0000b\" = 1\n", 1},
      {"a table's key holding ESC", "[keys]\n\"\\u001b[2J\" = \"a\"\n", 2},
      {"a key name holding ESC", "[keys]\nleft = \"\\u001b[2J\"\n", 2},
      {"a raw ESC in a key", "vol" + esc + "ume = 3\n", 1},
      {"a raw ESC in a string", "player = \"" + esc + "[2J\"\n", 1},
      {"a raw ESC in a literal string", "player = '" + esc + "]0;owned'\n", 1},
      {"a raw CR inside a line", "volume = 3\r4\n", 1},
      {"a lone CR", "\r", 1},
      {"a raw DEL", "player = \"\x7f\"\n", 1},
      {"a raw NUL", std::string("volume = 3\0\n", 12), 1},
      {"a byte that is no UTF-8", "player = \"\xff\"\n", 1},
      // A letter where a blank may stand.
      {"a letter for a key", "\xc3\xa9 = 1\n", 1},
      {"a letter after a value", "volume = 1 \xe3\x81\x82\n", 1},
      {"a letter for a table's key", "[keys]\n\xef\xba\xbf = \"a\"\n", 2},
      // A table's name cut short or not a name.
      {"a lone [", "[", 1},
      {"[ and a line end", "[\n", 1},
      {"[ and CR LF", "volume = 3\r\n[\r\n", 2},
      {"[ and a question mark", "[ ?]\n", 1},
      {"[[ and a comment", "[[ #]]\n", 1},
      {"an unclosed table name", "[keys\n", 1},
      {"a table twice", "[keys]\nleft = \"a\"\n[keys]\n", 3},
      {"an unknown table", "[window]\nscale = 2\n", 1},
      // Strings left open.
      {"an open string", "player = \"Ada\n", 1},
      {"an open string at the end", "volume = 3\nplayer = \"Ada", 2},
      {"an open multi-line string", "player = \"\"\"Ada\n\nvolume = 3\n", 3},
      {"an open literal string", "player = 'Ada\n", 1},
      {"an escape TOML has not", "player = \"a\\qb\"\n", 1},
      {"a Windows path in double quotes", "data-dir = \"C:\\Users\\ada\"\n", 1},
      // Values of the wrong kind or out of range.
      {"a number as text", "scale = \"3\"\n", 1},
      {"a flag for a number", "volume = true\n", 1},
      {"text for a flag", "fullscreen = \"yes\"\n", 1},
      {"a number for a folder", "\ndata-dir = 3\n", 2},
      {"a date for a number", "volume = 1979-05-27\n", 1},
      {"a table for a number", "scale = { a = 1 }\n", 1},
      {"a scale too large", "scale = 0x11\n", 1},
      {"a negative volume", "volume = -1\n", 1},
      {"an endless volume", "volume = inf\n", 1},
      {"a board without a port", "board = \"scores.example\"\n", 1},
      {"a board's port too large", "board = \"host:65536\"\n", 1},
      {"a name too long", "player = \"" + std::string(127, 'a') + "\"\n", 1},
      {"a name holding a tab", "player = \"a\\tb\"\n", 1},
      // Unknown keys and choices.
      {"an unknown setting", "volume = 3\nsize = 2\n", 2},
      {"an unknown action", "[keys]\njump = \"x\"\n", 2},
      {"an aspect there is not", "aspect = \"16:9\"\n", 1},
      {"a crt there is not", "crt = \"blur\"\n", 1},
      {"a key there is not", "[keys]\nleft = [\"a\",\n  \"shift\"]\n", 3},
      {"a key list with a number", "keys.left = [\"a\", 1]\n", 1},
      {"keys as text", "keys = \"a\"\n", 1},
      {"no keys for an action", "[keys]\nleft = []\n", 2},
      {"a key with two jobs", "[keys]\nleft = \"a\"\nfire = \"a\"\n", 3},
      // Twice, or both.
      {"a setting twice", "volume = 1\nvolume = 2\n", 2},
      {"a key twice", "[keys]\nleft = \"a\"\nleft = \"b\"\n", 3},
      {"data-dir and xdg-data", "data-dir = \"/tmp\"\nxdg-data = true\n", 2},
      {"a data-dir that is not there", "volume = 3\ndata-dir = \"~/gone\"\n", 2},
      // The shape of a line.
      {"no key", "= 1\n", 1},
      {"no equals sign", "volume 3\n", 1},
      {"two values", "volume = 3 4\n", 1},
      {"no value", "scale = \n", 1},
      {"a byte-order mark and a bad value", "\xef\xbb\xbfvolume = 300\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWith("bad.toml", c.text);
    EXPECT_EQ(status, 2) << err;
    const std::string start = "marbloon: bad.toml:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(err.rfind(start, 0), 0u) << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    for (std::size_t i = 0; i + 1 < err.size(); ++i) {
      const auto byte = static_cast<unsigned char>(err[i]);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "a raw byte " << int(byte) << " in: " << err;
    }
  }
}

// The file's own name is shown, never sent, as well; one that cannot be read names no line.
TEST_F(SettingsEndToEnd, TheFilesNameIsShownAsText) {
  RunWith("odd\x1b]0;owned\x07.toml", "scale = 17\n");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err,
            "marbloon: odd\\x1b]0;owned\\x07.toml:1: scale wants a whole number from 0 to 16, not "
            "17\n");
  RunWith("big.toml", std::string(64 * 1024 + 1, '#'));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.rfind("marbloon: cannot read the settings \"big.toml\": ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
}  // namespace marbloon::testing
