#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "gfx/Clock.h"
#include "gfx/Keyboard.h"
#include "gfx/LineInput.h"
#include "gfx/Screen.h"
#include "pc/ProgramExit.h"
#include "pc/VirtualMachine.h"
#include "screen_text.h"

namespace marbloon::gfx {
namespace {

using pc::KeyCode;
using pc::VirtualMachine;
using testing::ReadCell;
using testing::ReadRow;

// A blank line is 0. D serves as an exponent letter like E, so 2D2 is 200, and a single ! or # may
// end the number. Blanks are allowed around the number but not inside it, so "- 5" is refused.
TEST(ParseNumberLine, Lines) {
  struct Case {
    const char* line;
    std::optional<float> value;
  } cases[] = {
      {"", 0.0f},
      {" \t ", 0.0f},
      {"45.5", 45.5f},
      {"1e3", 1000.0f},
      {"  -12\t", -12.0f},
      {"+.5", 0.5f},
      {"5.", 5.0f},
      {"2D2", 200.0f},
      {"1.5E-2", 0.015f},
      {"3e+1", 30.0f},
      {"7!", 7.0f},
      {"7#", 7.0f},
      {"1e-50", 0.0f},  // too small for a single: 0, not an error
      {"3.4e38", 3.4e38f},
      {"- 5", std::nullopt},
      {"1,2", std::nullopt},
      {"1 2", std::nullopt},
      {"abc", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12a", std::nullopt},
      {"7!!", std::nullopt},
      {"!", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"1e39", std::nullopt},  // beyond the single range
      {"-1e39", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ParseNumberLine(c.line);
    // Also guards the comparison below, which dereferences both values after looking only at the
    // parsed one.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.line << '"';
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.value) << '"' << c.line << '"';
    }
  }
}

// The value is exactly what strtod and a cast to float make: the nearest double, ties to even,
// then the nearest float to that, never the float nearest the decimal itself.
TEST(ParseNumberLine, RoundsToTheDoubleThenToTheFloat) {
  struct Case {
    const char* line;
    std::uint32_t bits;
  } cases[] = {
      {"0.1", 0x3dcccccd},
      // Just past the halfway point between 1 and the next float, but the double is that
      // point itself, which goes to the even float.
      {"1.00000005960464477539062501", 0x3f800000},
      // Halfway between that double and the next: the even double, so the even float again.
      {"1.00000005960464488641292746251565404236316680908203125", 0x3f800000},
      {"1.0000000596046448864129274625156540423631668090820312500001", 0x3f800001},
      {"9007199254740993", 0x5a000000},
      {"1.4e-45", 0x00000001},
      {"7.0065e-46", 0x00000001},  // just past half the smallest single
      {"7.006e-46", 0x00000000},
      {"-7.006e-46", 0x80000000},
      {"-0", 0x80000000},
      {"3.4028235677e38", 0x7f7fffff},  // just short of rounding past the largest single
      {"000100.000e-2", 0x3f800000},
      {"0.0000000000000000000000000000000000000000000000000000000000001e62", 0x41200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = ParseNumberLine(c.line);
    ASSERT_TRUE(got.has_value());
    std::uint32_t bits = 0;
    std::memcpy(&bits, &*got, sizeof bits);
    EXPECT_EQ(bits, c.bits);
  }
  EXPECT_FALSE(ParseNumberLine("3.4028235678e38"));  // rounds to infinity
  const std::string longest = "1" + std::string(199, '0') + "e-198";
  EXPECT_EQ(ParseNumberLine(longest), 10.0f);
  EXPECT_EQ(ParseNumberLine("1e-99999999999"), 0.0f);
  EXPECT_FALSE(ParseNumberLine("1e99999999999"));
}

// Without an opening quote the outer blanks go and a comma refuses the line. Inside quotes blanks
// and commas are kept, a missing closing quote takes all to the end of the line, and after a
// closing quote only blanks may follow.
TEST(ParseTextLine, Lines) {
  struct Case {
    const char* line;
    std::optional<std::string> text;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  Bob  ", "Bob"},
      {"\tAnn Lee", "Ann Lee"},
      {"O'Neil", "O'Neil"},
      {"a\"b\"", "a\"b\""},  // a quote that does not open the text is just a character
      {"  \"A,B\"  ", "A,B"},
      {"\"  kept  \"", "  kept  "},
      {"\"\"", ""},
      {"\"open, to the end ", "open, to the end "},
      {"a,b", std::nullopt},
      {",", std::nullopt},
      {"\"A\"x", std::nullopt},
      {"\"A\" ,", std::nullopt},
      {"\"A\"\"B\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTextLine(c.line), c.text) << '"' << c.line << '"';
}

// Line input on a virtual machine: keys are scheduled tick by tick, and a run that would wait
// for ever ends at kGuardTick instead (and fails the test).
class LineInputTest : public ::testing::Test {
 protected:
  // Far beyond the last key scheduled here, which comes at tick 101, so only a read that waits in
  // vain gets this far.
  static constexpr std::uint64_t kGuardTick = 500;

  LineInputTest() {
    screen.SetGraphicsMode();
    vm.endAt(kGuardTick);
    vm.setScreenshotWriter([this](const std::string& label) { snaps[label] = ReadRows(); });
  }

  std::string ReadRows() const {
    std::string rows;
    for (int r = 1; r <= Screen::kRows; ++r) rows += ReadRow(vm.framebuffer(), r) + "|";
    // Cuts the bars of the blank rows at the bottom. If all rows are blank, find_last_not_of gives
    // npos, npos + 1 is 0, and the whole text is erased.
    rows.erase(rows.find_last_not_of('|') + 1);
    return rows;
  }
  std::string Row(int r) const { return ReadRow(vm.framebuffer(), r); }

  // The order of these members matters: each of the next three is built from references to the
  // ones above it.
  VirtualMachine vm;
  Clock clock{vm};
  Screen screen{vm, clock};
  Keyboard keyboard{vm, screen, clock};
  std::map<std::string, std::string> snaps;  // the screen's rows, '|' between, at a label
};

TEST_F(LineInputTest, EchoesWithACursorThatGoesWhenTheLineEnds) {
  screen.SetTextColor(9);
  vm.typeAt(1, "Bo");
  vm.screenshotAt(2, "typing");
  vm.typeAt(3, "b\r");
  std::string name;
  ASSERT_NO_THROW(name = keyboard.InputText("NAME "));
  EXPECT_EQ(name, "Bob");
  EXPECT_EQ(snaps["typing"], "NAME Bo_");
  EXPECT_EQ(Row(1), "NAME Bob");
  // Column 6 is the B, the first echoed character after the five of the prompt, so this is the
  // colour of the echo.
  EXPECT_EQ(ReadCell(vm.framebuffer(), 1, 6).color, 9);
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(LineInputTest, BackspaceAndEscapeEraseWhatWasTyped) {
  vm.typeAt(1, "Bx\b");
  vm.screenshotAt(2, "backspace");
  vm.typeAt(3, "ob");
  // Makes the line "Bob" again, so that Escape has more to erase than the "junk" typed after it.
  vm.typeAt(4, "junk\x1b");
  vm.screenshotAt(5, "escape");
  vm.typeAt(6, "\b\bEve\r");  // backspace on an empty line does nothing
  std::string name;
  ASSERT_NO_THROW(name = keyboard.InputText(">"));
  EXPECT_EQ(name, "Eve");
  EXPECT_EQ(snaps["backspace"], ">B_");
  EXPECT_EQ(snaps["escape"], ">_");
  EXPECT_EQ(Row(1), ">Eve");
}

TEST_F(LineInputTest, IgnoresControlAndExtendedKeysAndEchoesHighCharacters) {
  // All these keys fall in tick 1 and are read in the order they are scheduled, with Enter last.
  vm.keyAt(1, {0, pc::scan::kLeft});
  vm.keyAt(1, {0, pc::scan::kF1});
  vm.typeAt(1, "a\t\x01");
  vm.keyAt(1, {0xE9, 0});
  vm.typeAt(1, "\r");
  std::string text;
  ASSERT_NO_THROW(text = keyboard.InputText(""));
  EXPECT_EQ(text, "a\xE9");
  EXPECT_EQ(Row(1), "a\xE9");
}

TEST_F(LineInputTest, BackspaceGoesBackAcrossTheWrapAndAScroll) {
  const std::string prompt(79, 'P');
  screen.SetTextPosition(25, 1);
  vm.typeAt(1, "ab");  // 'a' fills column 80; the cursor's move to the next row scrolls
  vm.screenshotAt(2, "wrapped");
  vm.typeAt(3, "\b\b");
  vm.screenshotAt(4, "back");
  vm.typeAt(5, "c\r");
  std::string text;
  ASSERT_NO_THROW(text = keyboard.InputText(prompt));
  EXPECT_EQ(text, "c");
  // These 22 bars and the one added below stand for the 23 blank rows above the prompt, which the
  // scroll has moved from row 25 to row 24.
  const std::string blanks23(22, '|');
  EXPECT_EQ(snaps["wrapped"], blanks23 + "|" + prompt + "a|b_");
  // Both characters are gone and the cursor is back in column 80 of row 24. The scroll is not
  // undone: row 25 stays blank.
  EXPECT_EQ(snaps["back"], blanks23 + "|" + prompt + "_");
  // 'c' in column 80 takes the cursor to the row left free; Enter then needs no further row.
  EXPECT_EQ(Row(24), prompt + "c");
  EXPECT_EQ(Row(25), "");
  EXPECT_EQ(screen.cursorRow(), 25);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(LineInputTest, ACommaOutsideQuotesAsksAgainFromThePrompt) {
  vm.typeAt(1, "a,b\r");
  vm.typeAt(2, "  \"Smith, J\"  \r");
  std::string name;
  ASSERT_NO_THROW(name = keyboard.InputText("WHO "));
  EXPECT_EQ(name, "Smith, J");
  EXPECT_EQ(Row(1), "WHO a,b");
  EXPECT_EQ(Row(2), "Redo from start");
  // Three blanks: one from the prompt and two typed before the quote. They show in the echo but
  // not in the result.
  EXPECT_EQ(Row(3), "WHO   \"Smith, J\"");
  EXPECT_EQ(screen.cursorRow(), 4);
}

TEST_F(LineInputTest, NumbersAddAQuestionMarkAndAskAgainUntilOneIsValid) {
  // Printed by the caller and not part of the prompt, so it is missing when the question is asked
  // again in row 3.
  screen.PrintText("TIME", false);
  vm.typeAt(1, "1,2\r");
  vm.typeAt(2, "- 5\r");
  vm.typeAt(3, " 12.5 \r");
  float value = 0;
  ASSERT_NO_THROW(value = keyboard.InputNumber(""));
  EXPECT_EQ(value, 12.5f);
  EXPECT_EQ(Row(1), "TIME? 1,2");
  EXPECT_EQ(Row(2), "Redo from start");
  EXPECT_EQ(Row(3), "? - 5");
  EXPECT_EQ(Row(4), "Redo from start");
  EXPECT_EQ(Row(5), "?  12.5");

  // The clock has moved on during the first question, so the next key is scheduled from the
  // current tick.
  vm.typeAt(vm.elapsedTicks() + 1, "\r");
  ASSERT_NO_THROW(value = keyboard.InputNumber("N"));
  EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(Row(6), "N?");
}

TEST_F(LineInputTest, AThousandCharacterPasteKeepsTheFirst255AndBeepsForTheRest) {
  std::string paste;
  for (int i = 0; i < 1000; ++i) paste += static_cast<char>('A' + i % 26);
  // Ten keys a tick stay well inside the keyboard buffer, so every beep is the line's.
  for (std::size_t i = 0; i < paste.size(); i += 10) vm.typeAt(1 + i / 10, paste.substr(i, 10));
  // The 1000 characters take ticks 1 to 100. Enter still ends the line although it is full.
  vm.typeAt(101, "\r");
  std::string text;
  ASSERT_NO_THROW(text = keyboard.InputText(""));
  EXPECT_EQ(text, paste.substr(0, Keyboard::kMaxInputLine));
  // One beep for each character refused: 1000 - 255 = 745.
  EXPECT_EQ(vm.beeps().size(), 1000 - Keyboard::kMaxInputLine);
  EXPECT_EQ(Row(1), paste.substr(0, 80));
  EXPECT_EQ(Row(3), paste.substr(160, 80));
  // Three full rows hold 240 characters, and the last 15 of the 255 stand in row 4.
  EXPECT_EQ(Row(4), paste.substr(240, 15));
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(screen.cursorRow(), 5);
}

}  // namespace
}  // namespace marbloon::gfx
