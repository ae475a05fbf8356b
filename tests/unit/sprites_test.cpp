/*
 * Checks the sprite images pixel by pixel against tables written as text, and what building them
 * does to the screen. Picture turns an image into rows of letters and Expected makes rows of the
 * same form from bands, so a mismatch prints as two readable pictures. The last test draws the
 * duck's outline and fill alone and reads the screen directly, since a leaking fill could lie
 * outside an image's bounds.
 */
#include "gfx/Sprites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/VirtualMachine.h"

namespace marbloon::gfx {
namespace {

// Rows of an image as text: '.' colour 0, Y yellow, B light blue, N brown, R red, G green.
std::vector<std::string> Picture(const Image& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height; ++y) {
    std::string row;
    for (int x = 0; x < image.width; ++x) {
      switch (image.at(x, y)) {
        case 0:
          row += '.';
          break;
        case 14:
          row += 'Y';
          break;
        case 9:
          row += 'B';
          break;
        case 6:
          row += 'N';
          break;
        case 4:
          row += 'R';
          break;
        case 2:
          row += 'G';
          break;
        default:
          // No expected table contains '?', so a colour outside the legend fails the comparison
          // instead of passing for blank.
          row += '?';
          break;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Rows `first` to `last` hold `text` from column `x`; everything else is '.'.
struct Band {
  int first, last, x;
  const char* text;
};

// Bands are applied in order, a later one overwriting an earlier one where they overlap. A text
// that runs past the width would stretch its row, and the comparison would then fail on the
// length.
std::vector<std::string> Expected(int width, int height, const std::vector<Band>& bands) {
  std::vector<std::string> rows(static_cast<std::size_t>(height),
                                std::string(static_cast<std::size_t>(width), '.'));
  for (const Band& b : bands)
    for (int y = b.first; y <= b.last; ++y)
      rows[static_cast<std::size_t>(y)].replace(static_cast<std::size_t>(b.x),
                                                std::char_traits<char>::length(b.text), b.text);
  return rows;
}

class SpritesTest : public ::testing::Test {
 protected:
  pc::VirtualMachine vm;
  Clock clock{vm};
  Screen screen{vm, clock};
};

TEST_F(SpritesTest, ImagesMatchTheirPixelTables) {
  const Sprites sprites = BuildSprites(screen);
  const std::vector<std::string> duck =
      Expected(51, 31,
               {{1, 1, 0, ".................YY........................"},
                {2, 2, 0, "..............YYYYYY......................."},
                {3, 3, 0, ".............YYYYYYYY......................"},
                {4, 4, 0, "............YYYYYYYYYY....................."},
                {5, 5, 0, "...........YYYYYYYYYYYY...................."},
                {6, 6, 0, "..........YYBBYYYYYYYYY...................."},
                {7, 7, 0, "NNNNNNNNYYYYBBYYYYYYYYY...................."},
                {8, 8, 0, "NNNNNNNNYYYYYYYYYYYYYYY...................."},
                {9, 9, 0, ".NNNNNNNYYYYYYYYYYYYYYY...................."},
                {10, 10, 0, "..NNNNNNYYYYYYYYYYYYYY....................."},
                {11, 11, 0, "........YYYYYYYYYYYYY......................"},
                {12, 12, 0, ".........YYYYYYYYYYY......................."},
                {13, 13, 0, ".........YYYYYYYYYY.......................Y"},
                {14, 14, 0, ".........YYYYYYYYYY......................YY"},
                {15, 15, 0, ".........YYYYYYYYYY.....................YYY"},
                {16, 16, 0, ".........YYYYYYYYYY....................YYYY"},
                {17, 23, 0, ".........YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY"},
                {24, 24, 0, "..........YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY."},
                {25, 25, 0, "...........YYYYYYYYYYYYYYYYYYYYYYYYYYYYYY.."},
                {26, 26, 0, "............YYYYYYYYYYYYYYYYYYYYYYYYYYYY..."},
                {27, 27, 0, ".............YYYYYYYYYYYYYYYYYYYYYYYYYY...."}});
  EXPECT_EQ(Picture(sprites.DuckImage), duck);
  EXPECT_EQ(Picture(sprites.ShotDuckImage),
            Expected(51, 31, {{24, 27, 13, "YYYYYYYYYYYYYYYYYYYYYYYYYY"}}));
  EXPECT_EQ(Picture(sprites.BulletImage),
            Expected(10, 10, {{1, 1, 0, "..RRR.."}, {2, 4, 0, "RRRRRRR"}, {5, 5, 0, "..RRR.."}}));
  EXPECT_EQ(Picture(sprites.GunImage),
            Expected(25, 8, {{0, 3, 6, ".....GG......"}, {4, 5, 6, "GGGGGGGGGGGGG"}}));
}

TEST_F(SpritesTest, ScreenIsBlankAfterwards) {
  // Colouring the whole screen first keeps the test from passing just because a new machine's
  // screen was blank already.
  screen.FillBox(0, 0, 639, 349, 5);
  BuildSprites(screen);
  int lit = 0;
  for (std::uint8_t c : vm.framebuffer()) lit += c != 0;
  EXPECT_EQ(lit, 0);
}

TEST_F(SpritesTest, DuckFillStaysInsideTheOutline) {
  screen.RunShapeMacro("C14 BM 1,7");
  // From (1,7) the strokes go right to (9,7), over the head to (22,5), along the back to (42,13),
  // down to (42,23) and back along the bottom to (2,9). H7 then runs up and left through (1,8) and
  // (0,7), closing the outline beside its start, and on past the screen's edge. The fill starts at
  // (10,7), inside.
  screen.RunShapeMacro("R8 E4 M 18, 1 F4 D4 G4 D4 R20 E4 D10 G4 L25 H4 U11 H3 L4 H7 BM10,7 p14,14");
  EXPECT_EQ(screen.pixel(10, 7), 14);
  int outside = 0;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (screen.pixel(x, y) != 0 && (x > 42 || y < 1 || y > 27)) ++outside;
  EXPECT_EQ(outside, 0);
  // Left of the outline's closing diagonal stays empty until the bill is drawn.
  EXPECT_EQ(screen.pixel(0, 8), 0);
  // After (0,7) the diagonal's next step is (-1,6): a lit pixel here would mean it was held at the
  // edge instead of cut off.
  EXPECT_EQ(screen.pixel(0, 6), 0);
}

}  // namespace
}  // namespace marbloon::gfx
