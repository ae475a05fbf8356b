/*
 * Checks that ChangedRows reports the rows differing from the last picture as bands, each a first
 * row and a row count. A take() also becomes the baseline for the next one, so repeating it with
 * the same input gives no bands. A first take(), a changed palette or a call to forget() gives one
 * band over the full height instead, which is why Shown spends that first take() in its
 * constructor.
 */
#include <gtest/gtest.h>

#include <vector>

#include "live/web/core/ChangedRows.h"

namespace marbloon::live {

namespace {

using Band = ChangedRows::Band;

// A picture shown once, so that the next take() sees only what the case changes.
struct Shown {
  pc::Framebuffer pixels{};
  pc::Palette palette = pc::kDefaultPalette;
  ChangedRows rows;
  Shown() { rows.take(pixels, palette); }
  // Flipping the low four bits is sure to change the pixel, and a second dot() at the same place
  // restores it.
  void dot(int x, int y) { pixels[static_cast<std::size_t>(y * pc::kScreenWidth + x)] ^= 0x0F; }
};

TEST(ChangedRows, TheFirstPictureAndANewPaletteAreWhole) {
  pc::Framebuffer pixels{};
  ChangedRows rows;
  std::vector<Band> whole{{0, pc::kScreenHeight}};
  EXPECT_EQ(rows.take(pixels, pc::kDefaultPalette), whole);
  EXPECT_TRUE(rows.take(pixels, pc::kDefaultPalette).empty()) << "nothing changed";
  pc::Palette faded = pc::kDefaultPalette;
  faded[3] = 0;
  EXPECT_EQ(rows.take(pixels, faded), whole);
  rows.forget();
  EXPECT_EQ(rows.take(pixels, faded), whole);
}

TEST(ChangedRows, OnlyTheRowsThatChangedInBands) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> dots;
    std::vector<Band> bands;
  };
  constexpr int kLast = pc::kScreenHeight - 1;
  // Dots on rows 20 and 21 + gap have exactly gap unchanged rows between them and join into one
  // band of gap + 2 rows. One more unchanged row splits them.
  const int gap = ChangedRows::kJoinGap;
  const std::vector<Case> cases = {
      {"one pixel", {{5, 100}}, {{100, 1}}},
      {"the corners", {{0, 0}, {639, kLast}}, {{0, 1}, {kLast, 1}}},
      {"two in a row", {{1, 10}, {600, 10}}, {{10, 1}}},
      {"a short gap joins", {{0, 20}, {0, 21 + gap}}, {{20, gap + 2}}},
      {"a longer gap splits", {{0, 20}, {0, 22 + gap}}, {{20, 1}, {22 + gap, 1}}},
      {"ducks, gun and status",
       {{0, 40}, {0, 45}, {0, 300}, {0, kLast}},
       {{40, 6}, {300, 1}, {kLast, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown shown;
    for (auto [x, y] : c.dots) shown.dot(x, y);
    EXPECT_EQ(shown.rows.take(shown.pixels, shown.palette), c.bands);
    EXPECT_TRUE(shown.rows.take(shown.pixels, shown.palette).empty()) << "taken as shown";
  }
}

TEST(ChangedRows, ARowChangedAndChangedBackIsNoChange) {
  Shown shown;
  shown.dot(7, 7);
  shown.dot(7, 7);
  EXPECT_TRUE(shown.rows.take(shown.pixels, shown.palette).empty());
}

}  // namespace

}  // namespace marbloon::live
