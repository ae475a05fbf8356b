/*
 * Runs the text screen, keyboard and clock on a virtual machine, and checks the font table by
 * itself. Printed text is read back from the framebuffer's pixels, so drawing, wrapping and
 * scrolling are judged by what would show. Time is counted in the machine's own ticks and moves on
 * as the code polls: a test sets keys or buttons for a given tick, and the polling has to get
 * there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "gfx/Clock.h"
#include "gfx/Font.h"
#include "gfx/Keyboard.h"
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
using testing::ReadText;

// The machine is declared first because the other members are built from it. The constructor's
// body runs once all four exist, so each test starts in graphics mode.
class TextTest : public ::testing::Test {
 protected:
  TextTest() { screen.SetGraphicsMode(); }

  const pc::Framebuffer& fb() const { return vm.framebuffer(); }
  std::uint8_t at(int x, int y) const {
    return fb()[static_cast<std::size_t>(y * pc::kScreenWidth + x)];
  }
  // Colour of every pixel of a text row, or -1 when they differ.
  int rowColor(int row) const {
    // Text rows count from 1 and are 14 pixel rows high: row 25 covers pixel rows 336 to 349, so
    // its end is the end of the framebuffer.
    const auto begin = fb().begin() + (row - 1) * 14 * pc::kScreenWidth;
    const auto end = begin + 14 * pc::kScreenWidth;
    const std::uint8_t first = *begin;
    return std::all_of(begin, end, [&](std::uint8_t c) { return c == first; }) ? first : -1;
  }

  VirtualMachine vm;
  Clock clock{vm};
  Screen screen{vm, clock};
  Keyboard keyboard{vm, screen, clock};
};

TEST_F(TextTest, GraphicsModeResetsEverythingAndClearScreenKeepsThePalette) {
  vm.framebuffer().fill(9);
  screen.SetBackgroundColor(1);
  vm.setPalette(5, 7);
  screen.SetTextColor(12);
  screen.SetTextPosition(10, 20);
  vm.takeDirty();

  screen.ClearScreen();
  EXPECT_TRUE(vm.takeDirty());
  EXPECT_TRUE(std::all_of(fb().begin(), fb().end(), [](std::uint8_t c) { return c == 0; }));
  EXPECT_EQ(vm.palette()[0], 1);
  EXPECT_EQ(screen.textColor(), 12);
  EXPECT_EQ(screen.penColor(), 12);
  EXPECT_EQ(screen.penX(), 320);
  EXPECT_EQ(screen.penY(), 175);
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);

  vm.framebuffer().fill(9);
  screen.SetTextPosition(10, 20);
  screen.SetGraphicsMode();
  EXPECT_TRUE(std::all_of(fb().begin(), fb().end(), [](std::uint8_t c) { return c == 0; }));
  EXPECT_EQ(vm.palette(), pc::kDefaultPalette);
  EXPECT_EQ(screen.textColor(), 15);
  EXPECT_EQ(screen.penColor(), 15);
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(TextTest, CharactersFillTheirWholeCellAndBlanksErase) {
  vm.framebuffer().fill(6);  // stray pixels everywhere: every printed cell must cover them
  screen.SetTextColor(14);
  screen.SetTextPosition(3, 5);
  screen.PrintText("Hi", false);
  EXPECT_EQ(ReadCell(fb(), 3, 5).character, 'H');
  EXPECT_EQ(ReadCell(fb(), 3, 5).color, 14);
  EXPECT_EQ(ReadCell(fb(), 3, 6).character, 'i');
  EXPECT_EQ(screen.cursorColumn(), 7);
  // Column 5 covers x 32 to 39 and column 6 covers 40 to 47, so x 31 and x 48 are the nearest
  // pixels that printing must leave alone. Row 3 begins at y 28.
  EXPECT_EQ(at(8 * 4 - 1, 14 * 2), 6);  // just left of the text: untouched
  EXPECT_EQ(at(8 * 6, 14 * 2), 6);      // just right of it

  screen.SetTextPosition(3, 5);
  screen.PrintText(" ", false);
  EXPECT_EQ(ReadCell(fb(), 3, 5).character, ' ');
  EXPECT_EQ(ReadCell(fb(), 3, 6).character, 'i');
}

TEST_F(TextTest, TheWrapAfterColumn80WaitsForTheNextCharacter) {
  const std::string full(80, '#');
  screen.SetTextPosition(3, 1);
  screen.PrintText(full, false);
  EXPECT_EQ(ReadRow(fb(), 3), full);
  EXPECT_EQ(ReadRow(fb(), 4), "");
  screen.PrintText("Z", false);
  EXPECT_EQ(ReadText(fb(), 4, 1, 2), "Z ");
  EXPECT_EQ(screen.cursorRow(), 4);
  EXPECT_EQ(screen.cursorColumn(), 2);

  // Ending the line with the wrap pending moves down one row, not two.
  screen.SetTextPosition(6, 1);
  screen.PrintText(full, true);
  EXPECT_EQ(screen.cursorRow(), 7);
  EXPECT_EQ(screen.cursorColumn(), 1);
  screen.PrintText("next", false);
  EXPECT_EQ(ReadRow(fb(), 7), "next");
}

TEST_F(TextTest, MovingBelowRow25ScrollsTheScreenUpOneTextRow) {
  screen.SetTextPosition(1, 1);
  screen.PrintText("top", false);
  screen.SetTextPosition(2, 1);
  screen.PrintText("second", false);
  screen.SetTextPosition(25, 1);
  screen.PrintText(std::string(80, 'x'), false);  // wrap pending: no scroll yet
  EXPECT_EQ(ReadRow(fb(), 1), "top");
  EXPECT_EQ(ReadRow(fb(), 25), std::string(80, 'x'));

  screen.PrintText("y", true);  // wraps (one scroll), then ends the line (another)
  EXPECT_EQ(ReadRow(fb(), 1), "");
  EXPECT_EQ(ReadRow(fb(), 2), "");  // two scrolls took "second" off the top too
  // The row of x rises twice, from 25 to 23. The y is written on row 25 between the two scrolls,
  // so it rises only once.
  EXPECT_EQ(ReadRow(fb(), 23), std::string(80, 'x'));
  EXPECT_EQ(ReadRow(fb(), 24), "y");
  EXPECT_EQ(rowColor(25), 0);
  EXPECT_EQ(screen.cursorRow(), 25);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(TextTest, AScrollMovesEveryPixelUp14Rows) {
  vm.framebuffer()[14 * pc::kScreenWidth + 3] = 5;     // (3, 14), row 2
  vm.framebuffer()[349 * pc::kScreenWidth + 639] = 7;  // the last pixel
  screen.SetTextPosition(25, 1);
  // Empty text has no glyph to draw, so it is the line end alone that scrolls here.
  screen.PrintText("", true);
  EXPECT_EQ(at(3, 0), 5);
  EXPECT_EQ(at(3, 14), 0);
  EXPECT_EQ(at(639, 349 - 14), 7);
  EXPECT_EQ(rowColor(25), 0);
}

TEST_F(TextTest, OutOfRangePositionsAreKeptOnTheGrid) {
  struct Case {
    int row, column, wantRow, wantColumn;
  } cases[] = {{0, 0, 1, 1}, {-7, 40, 1, 40}, {26, 81, 25, 80}, {1000, -1000, 25, 1}};
  for (const Case& c : cases) {
    screen.SetTextPosition(c.row, c.column);
    EXPECT_EQ(screen.cursorRow(), c.wantRow) << c.row << "," << c.column;
    EXPECT_EQ(screen.cursorColumn(), c.wantColumn) << c.row << "," << c.column;
  }
  screen.SetTextPosition(99);  // the column stays
  EXPECT_EQ(screen.cursorRow(), 25);
  EXPECT_EQ(screen.cursorColumn(), 1);

  screen.SetTextPosition(99, 99);
  // The position is held at row 25, column 80. A fills that last cell, and B then wraps below row
  // 25, which scrolls A up to row 24 before B lands in column 1.
  screen.PrintText("AB", false);
  EXPECT_EQ(ReadCell(fb(), 24, 80).character, 'A');
  EXPECT_EQ(ReadCell(fb(), 25, 1).character, 'B');
}

TEST_F(TextTest, PrintSpacesWritesCountModulo80) {
  struct Case {
    int n;
    int blanks;
  } cases[] = {{0, 0}, {3, 3}, {79, 79}, {80, 0}, {85, 5}, {-3, 0}};
  for (const Case& c : cases) {
    screen.SetTextPosition(5, 1);
    // The marks show which cells the blanks overwrote, and those left at the end keep ReadRow from
    // dropping the blanks as trailing ones. Filling the row leaves a wrap pending, which the move
    // back to column 1 must cancel, or the blanks would go to row 6.
    screen.PrintText(std::string(80, '@'), false);
    screen.SetTextPosition(5, 1);
    screen.PrintSpaces(c.n);
    EXPECT_EQ(ReadRow(fb(), 5), std::string(static_cast<std::size_t>(c.blanks), ' ') +
                                    std::string(static_cast<std::size_t>(80 - c.blanks), '@'))
        << c.n;
    EXPECT_EQ(screen.cursorColumn(), std::min(1 + c.blanks, 80)) << c.n;
  }
}

TEST_F(TextTest, NumbersPrintTheirNumberText) {
  screen.SetTextPosition(20, 23);
  screen.PrintText("SCORE", false);
  screen.PrintNumber(std::int16_t{1100}, false);
  screen.PrintNumber(-2.5f, true);
  // Starting at column 23 leaves 22 blanks in front. The numbers bring their own spacing: no call
  // prints the blank on either side of 1100.
  EXPECT_EQ(ReadRow(fb(), 20), std::string(22, ' ') + "SCORE 1100 -2.5");
  EXPECT_EQ(screen.cursorRow(), 21);
}

TEST_F(TextTest, BackgroundColorSetsPaletteEntryZero) {
  screen.SetBackgroundColor(1);
  EXPECT_EQ(vm.palette()[0], 1);
  EXPECT_EQ(vm.palette()[1], pc::kDefaultPalette[1]);
  screen.SetBackgroundColor(0);
  EXPECT_EQ(vm.palette()[0], 0);
}

TEST_F(TextTest, KeysComeBackOnePerPollInOrder) {
  vm.typeKey({'a', 0x1E});
  vm.typeKey({'6', 0x4D});
  vm.typeKey({0, pc::scan::kLeft});
  EXPECT_EQ(keyboard.PollKey(), "a");
  EXPECT_EQ(keyboard.PollKey(), "6");
  // A key without a character comes back as two characters, a zero and its scan code. The length
  // is given because a plain C string would end at the zero and compare as empty.
  EXPECT_EQ(keyboard.PollKey(), std::string("\0K", 2));
  EXPECT_EQ(keyboard.PollKey(), "");
}

TEST_F(TextTest, EmptyPollsLetTimePassButDrawingHoldsItBack) {
  for (int i = 0; i < Clock::kIdleAfterPolls - 1; ++i) keyboard.PollKey();
  EXPECT_EQ(vm.elapsedTicks(), 0u);
  screen.PrintText("x", false);  // a pass that draws between its polls never idles
  // Had the print not restarted the count of empty polls, the first poll of this loop would reach
  // kIdleAfterPolls and a tick would pass.
  for (int i = 0; i < Clock::kIdleAfterPolls - 1; ++i) keyboard.PollKey();
  EXPECT_EQ(vm.elapsedTicks(), 0u);
  keyboard.PollKey();
  EXPECT_EQ(vm.elapsedTicks(), 1u);

  vm.keyAt(3, {'k', 0});
  std::string key;
  // The loop can end only because empty polls move time on to tick 3, where the key is due.
  while ((key = keyboard.PollKey()).empty()) {
  }
  EXPECT_EQ(key, "k");
  EXPECT_EQ(vm.elapsedTicks(), 3u);
}

TEST_F(TextTest, WaitForKeyLeavesTheKeyAndIgnoresTheMouse) {
  vm.buttonsAt(2, 1);
  vm.keyAt(5, {'q', 0});
  // The end at tick 50 bounds the test, so a wait that missed the key would not run on forever.
  // The button at tick 2 must not end the wait, hence the 5 ticks expected below.
  vm.endAt(50);
  EXPECT_NO_THROW(keyboard.WaitForKey());
  EXPECT_EQ(vm.elapsedTicks(), 5u);
  EXPECT_EQ(keyboard.PollKey(), "q");
}

TEST_F(TextTest, BeepRingsTheBell) {
  screen.Beep();
  EXPECT_EQ(vm.beeps().size(), 1u);
}

// A day of 86400 seconds has 1573040 ticks, so a tick is about 5.49 hundredths of a second. The
// fraction of a hundredth is cut, not rounded: 1092 ticks are 5997.86 hundredths and read as
// 59.97, not 59.98.
TEST(ReadClock, TicksBecomeSecondsAndHundredths) {
  struct Case {
    std::uint32_t ticks;
    float seconds;
  } cases[] = {
      {0, 0.0f},             // midnight
      {1, 0.05f},            // 5.49 hundredths, cut
      {18, 0.98f},           // 98.86
      {1092, 59.97f},        // 5997.86
      {786520, 43200.0f},    // noon
      {1573039, 86399.94f},  // the last tick of the day
  };
  for (const Case& c : cases) {
    VirtualMachine vm(c.ticks);
    Clock clock(vm);
    EXPECT_FLOAT_EQ(clock.ReadClock(), c.seconds) << c.ticks;
  }
}

TEST(ReadClock, FallsToZeroAtMidnightAndAWaitForATickEnds) {
  VirtualMachine vm(pc::kTicksPerDay - 1);
  vm.endAt(20);
  Clock clock(vm);
  const float last = clock.ReadClock();
  EXPECT_FLOAT_EQ(last, 86399.94f);
  float now = last;
  // The wait is for a different reading, not a larger one: at midnight the clock drops from
  // 86399.94 to 0, and a test for a larger value would miss that tick. Reading the clock over and
  // over must itself let time pass.
  EXPECT_NO_THROW({
    while ((now = clock.ReadClock()) == last) {
    }
  });
  EXPECT_EQ(now, 0.0f);
  EXPECT_EQ(vm.elapsedTicks(), 1u);
}

}  // namespace
}  // namespace marbloon::gfx

namespace marbloon::gfx {
namespace {

// The PC's set drew every code differently but the three blanks (0, space, 255): a console
// font that folds one character onto another (double lines onto single ones, say) shows here.
TEST(Font, EveryCodeHasAGlyphOfItsOwn) {
  auto blank = [](int c) { return c == 0x00 || c == 0x20 || c == 0xFF; };
  for (int c : {0x00, 0x20, 0xFF})
    EXPECT_EQ(kFont8x14[static_cast<std::size_t>(c)], kFont8x14[0]) << "code " << c;
  EXPECT_TRUE(std::all_of(kFont8x14[0].begin(), kFont8x14[0].end(), [](auto r) { return r == 0; }));
  for (int a = 0; a < 256; ++a) {
    for (int b = a + 1; b < 256; ++b) {
      // Only pairs of two blanks are let off. A blank is still compared with every other code, so
      // a glyph that is missing and left empty fails here.
      if (blank(a) && blank(b)) continue;
      EXPECT_NE(kFont8x14[static_cast<std::size_t>(a)], kFont8x14[static_cast<std::size_t>(b)])
          << "codes " << a << " and " << b << " look the same";
    }
  }
}

// Box drawing joins up across cells: a line leaving one glyph's edge meets the same line on
// the neighbour's edge, so the double-line frame of a name typed with them closes.
TEST(Font, DoubleLineBoxesJoinTheirNeighbours) {
  struct Case {
    int upper, lower;  // stacked: the upper glyph's last row meets the lower one's first
  } stacked[] = {{0xC9, 0xBA}, {0xBA, 0xC8}, {0xBB, 0xB9}, {0xCB, 0xCE},
                 {0xD1, 0xB3}, {0xD2, 0xBA}, {0xB7, 0xBD}, {0xB8, 0xBE}};
  for (const Case& c : stacked)
    EXPECT_EQ(kFont8x14[static_cast<std::size_t>(c.upper)][13],
              kFont8x14[static_cast<std::size_t>(c.lower)][0])
        << c.upper << " over " << c.lower;
  // Side by side the rows that carry a line reach both edges of the cell.
  for (int c : {0xCD, 0xC9, 0xCB, 0xCA, 0xCE, 0xD1, 0xD8}) {
    const auto& g = kFont8x14[static_cast<std::size_t>(c)];
    // Bit 0 is the cell's rightmost pixel and bit 7 its leftmost. Both loops test rows 5 and 7, so
    // a line that leaves one cell on the right meets one entering the next cell at the same
    // height.
    EXPECT_EQ(g[7] & 0x01, 1) << c << " reaches the right edge";
    EXPECT_EQ(g[5] & 0x01, 1) << c << " reaches the right edge";
  }
  for (int c : {0xCD, 0xBB, 0xCB, 0xCA, 0xCE, 0xB5, 0xB9}) {
    const auto& g = kFont8x14[static_cast<std::size_t>(c)];
    EXPECT_EQ(g[5] & 0x80, 0x80) << c << " reaches the left edge";
    EXPECT_EQ(g[7] & 0x80, 0x80) << c << " reaches the left edge";
  }
}

}  // namespace
}  // namespace marbloon::gfx
