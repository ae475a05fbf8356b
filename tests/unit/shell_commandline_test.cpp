/*
 * Checks what the command line accepts, what it refuses and in which words. ParseCommandLine turns
 * arguments into a CommandLine whose mode decides which other options may go with it, and
 * ParseClock turns a time of day into the tick a run starts at. Good lines go through the Parsed
 * helper and are compared field by field; bad ones are compared by their error text. The help text
 * is checked for its width alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/CommandLine.h"

namespace marbloon::run {

using namespace marbloon::pc;
using namespace marbloon::live;

namespace {

using Args = std::vector<std::string>;

// A line the test knows to be good.
CommandLine Parsed(const Args& args) {
  // Uses EXPECT because the fatal ASSERT macros work only in functions returning void. A refused
  // line is reported and an empty CommandLine returned, so the caller's other checks still run.
  Result<CommandLine> line = ParseCommandLine(args);
  EXPECT_TRUE(line) << line.error();
  return line ? std::move(line).value() : CommandLine{};
}

// Noon is 786520 ticks for 43200 seconds, about 18.2065 a second, and a full day is twice that,
// 1573040. One second before midnight is 1573040 - 18.2065 = 1573021.79, which is rounded down to
// 1573021.
TEST(ShellCommandLine, ClockGivesBiosTicksRoundedDown) {
  struct Case {
    const char* text;
    std::uint32_t tick;
  } cases[] = {
      {"12:00:00", 786520}, {"00:00:00", 0},       {"00:00:01", 18},  // 18.206... down
      {"06:00:00", 393260}, {"23:59:59", 1573021}, {"18:30:15", 1212824},
  };
  for (const Case& c : cases) {
    Result<std::uint32_t> tick = ParseClock(c.text);
    ASSERT_TRUE(tick) << c.text << ": " << tick.error();
    EXPECT_EQ(*tick, c.tick) << c.text;
  }
  // Without --clock a run starts at noon, the same tick as 12:00:00 above.
  EXPECT_EQ(Parsed({}).startTick, 786520u);
}

TEST(ShellCommandLine, GoodLines) {
  CommandLine window = Parsed({"--scale", "3", "--aspect", "square", "--fullscreen", "--mute"});
  EXPECT_EQ(window.mode, CommandLine::Mode::kWindow);
  EXPECT_EQ(window.window.scale, 3);
  EXPECT_TRUE(window.window.squareAspect);
  EXPECT_TRUE(window.window.fullscreen);
  EXPECT_TRUE(window.window.mute);

  // The form with "=" must mean the same as a value in the next argument.
  CommandLine plain = Parsed({"--aspect=4:3", "--scale=1"});
  EXPECT_FALSE(plain.window.squareAspect);
  EXPECT_EQ(plain.window.scale, 1);
  EXPECT_FALSE(plain.window.fullscreen);

  // --clock stands before --headless, the option it depends on, so the order on the line does not
  // matter.
  CommandLine headless = Parsed({"--clock", "08:15:30", "--headless", "--script", "s"});
  EXPECT_EQ(headless.mode, CommandLine::Mode::kHeadless);
  EXPECT_EQ(headless.scriptPath, "s");
  EXPECT_EQ(headless.startTick, ParseClock("08:15:30").value());

  // Recording alone does not leave the window mode, and it may go with window options such as
  // --mute.
  CommandLine record = Parsed({"--record", "r.txt", "--mute"});
  EXPECT_EQ(record.mode, CommandLine::Mode::kWindow);
  EXPECT_EQ(record.recordPath, "r.txt");
  EXPECT_EQ(Parsed({"--replay=r.txt"}).replayPath, "r.txt");

  // A replay can take the place of the script that --headless otherwise needs.
  CommandLine clip = Parsed({"--headless", "--replay", "r.txt", "--gif", "c.gif", "--gif-scale",
                             "2", "--screenshot-at-end", "e.png"});
  EXPECT_EQ(clip.mode, CommandLine::Mode::kHeadless);
  EXPECT_EQ(clip.replayPath, "r.txt");
  EXPECT_EQ(clip.gifPath, "c.gif");
  EXPECT_EQ(clip.gifScale, 2);
  // The limit when --gif-max is not given. The 4096 below is the highest value taken, and the bad
  // lines try 4097.
  EXPECT_EQ(clip.gifMaxMiB, 16);
  EXPECT_EQ(Parsed({"--headless", "--replay", "r", "--gif", "c", "--gif-max", "4096"}).gifMaxMiB,
            4096);
  EXPECT_EQ(clip.screenshotAtEnd, "e.png");
  CommandLine kept = Parsed({"--headless", "--script", "s", "--record", "r.txt", "--gif", "c.gif"});
  EXPECT_EQ(kept.recordPath, "r.txt");
  EXPECT_EQ(kept.gifScale, 1);

  CommandLine board = Parsed({"--board", "http://127.0.0.1:8080", "--player", "Ann"});
  EXPECT_EQ(board.mode, CommandLine::Mode::kWindow);
  EXPECT_EQ(board.board, "http://127.0.0.1:8080");
  EXPECT_EQ(board.player, "Ann");
  CommandLine submit = Parsed({"--submit", "r.txt", "--board", "127.0.0.1:8080"});
  EXPECT_EQ(submit.mode, CommandLine::Mode::kSubmit);
  EXPECT_EQ(submit.submitPath, "r.txt");
  // A board is allowed with a headless replay, while the bad lines below show it refused with a
  // headless script.
  CommandLine check = Parsed({"--headless", "--replay", "r.txt", "--board", "b:1"});
  EXPECT_EQ(check.mode, CommandLine::Mode::kHeadless);
  EXPECT_EQ(check.board, "b:1");

  // Asking for help wins over the unknown option after it, so a line with a mistake can still show
  // the help.
  EXPECT_EQ(Parsed({"--help", "--bogus"}).mode, CommandLine::Mode::kHelp);
  EXPECT_EQ(Parsed({"-h"}).mode, CommandLine::Mode::kHelp);
  EXPECT_EQ(Parsed({"--version"}).mode, CommandLine::Mode::kVersion);
}

// The range of --scale starts at 1 here, while the settings file also takes 0. Pairs of options
// are judged after the whole line is read: --scale before --headless is refused just as it is
// after it.
TEST(ShellCommandLine, BadLinesNameTheProblem) {
  struct Case {
    Args args;
    // A part of the error is enough, so some entries hold the whole message and others only the
    // piece that tells the mistake.
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"game.bas"}, "unexpected argument \"game.bas\""},
      {{"--scale"}, "--scale needs a value"},
      {{"--scale", "0"}, "--scale wants a whole number from 1 to 16, not \"0\""},
      {{"--scale", "17"}, "not \"17\""},
      {{"--scale", "2x"}, "not \"2x\""},
      {{"--scale", ""}, "--scale wants"},
      {{"--aspect", "wide"}, "--aspect wants square or 4:3, not \"wide\""},
      {{"--fullscreen=yes"}, "--fullscreen takes no value"},
      {{"--headless"}, "--headless needs --script FILE"},
      {{"--headless", "--script"}, "--script needs a value"},
      {{"--headless", "--script", ""}, "--script needs a file name"},
      {{"--script", "s"}, "--script works only with --headless"},
      {{"--clock", "12:00:00"}, "--clock works only with --headless"},
      {{"--headless", "--script", "s", "--mute"}, "--mute is a window option"},
      {{"--headless", "--script", "s", "--scale", "2"}, "--scale is a window option"},
      {{"--headless", "--script", "s", "--clock"}, "--clock needs a value"},
      {{"--record", ""}, "--record needs a file name"},
      {{"--replay"}, "--replay needs a value"},
      {{"--replay", "r", "--record", "s"}, "--record does not go with --replay"},
      {{"--headless", "--replay", "r", "--script", "s"}, "--replay and --script"},
      {{"--headless", "--replay", "r", "--clock", "08:00:00"}, "--clock does not go with"},
      {{"--headless", "--replay", "r", "--gif-scale", "2"}, "--gif-scale needs --gif"},
      {{"--headless", "--replay", "r", "--gif", "c", "--gif-scale", "3"},
       "--gif-scale wants 1 or 2, not \"3\""},
      {{"--gif", "c.gif"}, "--gif works only with --headless"},
      {{"--headless", "--replay", "r", "--gif-max", "2"}, "--gif-max needs --gif"},
      {{"--headless", "--replay", "r", "--gif", "c", "--gif-max", "0"},
       "--gif-max wants a whole number of MiB from 1 to 4096, not \"0\""},
      {{"--headless", "--replay", "r", "--gif", "c", "--gif-max", "4097"},
       "--gif-max wants a whole number of MiB from 1 to 4096, not \"4097\""},
      {{"--screenshot-at-end", "e.png"}, "--screenshot-at-end works only with --headless"},
      {{"--replay", "r", "--scale", "2", "--headless"}, "--scale is a window option"},
      {{"--board", ""}, "--board needs an address"},
      {{"--player", ""}, "--player needs a name"},
      {{"--submit", "r"}, "--submit needs --board URL"},
      {{"--submit", "r", "--board", "b:1", "--mute"}, "--submit takes only --board URL"},
      {{"--submit", "r", "--board", "b:1", "--headless"}, "--submit takes only --board URL"},
      {{"--headless", "--script", "s", "--board", "b:1"}, "--board goes with --headless only"},
      {{"--headless", "--replay", "r", "--player", "Ann"}, "--player is a window option"},
  };
  for (const Case& c : cases) {
    Result<CommandLine> line = ParseCommandLine(c.args);
    // An accepted line has no error to print, so the expected message shows which case it was.
    ASSERT_FALSE(line) << "accepted: " << c.message;
    EXPECT_NE(line.error().find(c.message), std::string::npos) << line.error();
  }
}

// A terminal of 80 columns shows the help without a line broken in the middle of a word.
TEST(ShellCommandLine, TheHelpFitsEightyColumns) {
  const std::string help = HelpText();
  std::size_t number = 0;
  for (std::size_t at = 0; at < help.size();) {
    const std::size_t end = help.find('\n', at);
    // On a last line without a line end, end is npos and substr stops at the end of the text, so
    // that line is measured too.
    const std::string line = help.substr(at, end - at);
    ++number;
    EXPECT_LE(line.size(), 80u) << "line " << number << ": " << line;
    // Steps over the line end, or to the end of the text when there is none, which stops the loop.
    at = end == std::string::npos ? help.size() : end + 1;
  }
}

// Covers values just past each range, such as 24:00:00 and 12:60:00, and wrong shapes. Each part
// needs exactly two digits, so 1:00:00 and 12:00:0 are refused, and so is the sign in +1:00:00,
// which a general number parser might take.
TEST(ShellCommandLine, BadClocks) {
  for (const char* text : {"24:00:00", "12:60:00", "12:00:60", "12:00", "12-00-00", "1:00:00",
                           "12:00:00:00", "", "ab:cd:ef", "+1:00:00", "12:00:0"}) {
    Result<std::uint32_t> tick = ParseClock(text);
    ASSERT_FALSE(tick) << text;
    // ParseClock names the option itself, so the message is the same here as for a whole command
    // line's worth of checks on that text.
    EXPECT_EQ(tick.error(), "--clock wants a time of day HH:MM:SS (00:00:00 to 23:59:59), not \"" +
                                std::string(text) + "\"");
  }
}

}  // namespace
}  // namespace marbloon::run
