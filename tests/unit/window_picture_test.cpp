#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/Picture.h"
#include "media/WindowPicture.h"
#include "pc/Machine.h"

namespace marbloon::media {

namespace {

using pc::kScreenHeight;
using pc::kScreenWidth;

// A picture shown once, so that the next take() sees only what a case changes.
struct Shown {
  pc::Framebuffer pixels{};
  pc::Palette palette = pc::kDefaultPalette;
  WindowPicture picture;
  Shown() { picture.take(pixels, palette, std::nullopt); }
  void dot(int x, int y) { pixels[static_cast<std::size_t>(y * kScreenWidth + x)] ^= 0x0F; }
};

TEST(WindowPicture, TheFirstPictureANewPaletteAndForgettingAreWhole) {
  const std::vector<Rect> whole{{0, 0, kScreenWidth, kScreenHeight}};
  pc::Framebuffer pixels{};
  WindowPicture picture;
  EXPECT_EQ(picture.take(pixels, pc::kDefaultPalette, std::nullopt), whole);
  EXPECT_TRUE(picture.take(pixels, pc::kDefaultPalette, std::nullopt).empty());
  pc::Palette faded = pc::kDefaultPalette;
  faded[3] = 0;
  EXPECT_EQ(picture.take(pixels, faded, std::nullopt), whole);
  picture.forget();
  EXPECT_EQ(picture.take(pixels, faded, std::nullopt), whole);
}

// An overlay is blended over the screen's own pixels at every take, so it never builds up,
// and where it stood the picture comes back as the screen has it.
TEST(WindowPicture, AnOverlayIsBlendedAfreshAndLeavesNothingBehind) {
  Shown shown;
  auto at = [&shown](int x, int y) {
    return shown.picture.argb()[static_cast<std::size_t>(y * kScreenWidth + x)];
  };
  const std::uint32_t black = at(100, 100);
  const Overlay ghost{0xFFFFFF, {{{100, 100, 5, 4}, false}, {{200, 50, 2, 2}, true}}};
  const std::uint32_t half = 0xFF7F7F7F;
  for (int take = 0; take < 3; ++take) {
    SCOPED_TRACE(take);
    const std::vector<Rect> blocks =
        shown.picture.take(shown.pixels, shown.palette, std::nullopt, &ghost);
    EXPECT_FALSE(blocks.empty()) << "its boxes are drawn again";
    EXPECT_EQ(at(100, 100), half) << "the outline's corner";
    EXPECT_EQ(at(104, 103), half);
    EXPECT_EQ(at(102, 101), black) << "inside the outline";
    EXPECT_EQ(at(201, 51), half) << "a filled box";
  }
  const std::vector<Rect> gone = shown.picture.take(shown.pixels, shown.palette, std::nullopt);
  EXPECT_FALSE(gone.empty()) << "where it stood is drawn again";
  EXPECT_EQ(at(100, 100), black);
  EXPECT_EQ(at(201, 51), black);
  EXPECT_TRUE(shown.picture.take(shown.pixels, shown.palette, std::nullopt).empty())
      << "no overlay, nothing changed: nothing to draw";
}

TEST(WindowPicture, OnlyTheBlocksThatChanged) {
  constexpr int kRows = WindowPicture::kJoinRows;
  constexpr int kColumns = WindowPicture::kJoinColumns;
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> dots;
    std::vector<Rect> blocks;
  } cases[] = {
      {"a dot", {{100, 40}}, {{100, 40, 1, 1}}},
      {"the corners", {{0, 0}, {639, 349}}, {{0, 0, 1, 1}, {639, 349, 1, 1}}},
      {"close dots join across", {{10, 5}, {10 + kColumns + 1, 5}}, {{10, 5, kColumns + 2, 1}}},
      {"far dots stay apart", {{10, 5}, {10 + kColumns + 2, 5}}, {{10, 5, 1, 1}, {36, 5, 1, 1}}},
      {"close rows make one band, its blocks of all its rows",
       {{10, 5}, {300, 5 + kRows + 1}},
       {{10, 5, 1, kRows + 2}, {300, 5, 1, kRows + 2}}},
      {"far rows are bands apart", {{10, 5}, {10, 5 + kRows + 2}}, {{10, 5, 1, 1}, {10, 9, 1, 1}}},
      {"a band's blocks take the columns of all its rows",
       {{200, 100}, {210, 101}},
       {{200, 100, 11, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown shown;
    for (auto [x, y] : c.dots) shown.dot(x, y);
    EXPECT_EQ(shown.picture.take(shown.pixels, shown.palette, std::nullopt), c.blocks);
    EXPECT_TRUE(shown.picture.take(shown.pixels, shown.palette, std::nullopt).empty())
        << "taken as shown";
  }
}

// The pointer's boxes, where it was and where it is, change; the pointer standing still with
// the picture under it the same changes nothing, and its tip off the screen's corner only the
// part that shows.
TEST(WindowPicture, ThePointerChangesWhereItWasAndWhereItIs) {
  Shown shown;
  auto take = [&](std::optional<PointerSpot> p) {
    return shown.picture.take(shown.pixels, shown.palette, p);
  };
  EXPECT_EQ(take(PointerSpot{100, 50}), (std::vector<Rect>{{100, 50, 12, 19}}));
  EXPECT_TRUE(take(PointerSpot{100, 50}).empty());
  EXPECT_EQ(take(PointerSpot{104, 52}), (std::vector<Rect>{{100, 50, 16, 21}}));
  const std::uint32_t* argb = shown.picture.argb();
  EXPECT_EQ(argb[55 * kScreenWidth + 105], 0xFFFFFFFFu) << "the arrow is white inside";
  EXPECT_EQ(take(PointerSpot{400, 52}), (std::vector<Rect>{{104, 52, 12, 19}, {400, 52, 12, 19}}));
  EXPECT_EQ(argb[55 * kScreenWidth + 105], 0xFF000000u) << "the picture is back";
  EXPECT_EQ(take(PointerSpot{639, 349}), (std::vector<Rect>{{400, 52, 12, 19}, {639, 349, 1, 1}}));
  EXPECT_EQ(take(std::nullopt), (std::vector<Rect>{{639, 349, 1, 1}}));
}

// Ducks, text and the pointer leave no two neighbours alike anywhere: the harshest picture.
void FillWithNoise(pc::Framebuffer& pixels, std::uint32_t seed) {
  std::uint32_t state = seed;
  for (std::uint8_t& p : pixels) {
    state = state * 1664525u + 1013904223u;
    p = static_cast<std::uint8_t>(state >> 28);
  }
}

struct WindowSize {
  int w, h;
  bool square;
};

std::string Named(const WindowSize& size, bool scanlines) {
  return std::to_string(size.w) + "x" + std::to_string(size.h) + (size.square ? " square" : "") +
         (scanlines ? " scanlines" : "");
}

// The whole window as a fresh scaler draws the picture, row by row.
std::vector<std::uint32_t> DrawnWhole(const pc::Framebuffer& pixels, const pc::Palette& palette,
                                      std::optional<PointerSpot> pointer, const WindowSize& size,
                                      bool scanlines) {
  std::vector<std::uint32_t> argb(kPictureSize);
  ExpandPicture(pixels, palette, argb.data());
  if (pointer) DrawPointer(argb.data(), pointer->x, pointer->y);
  const Rect dest = FitPicture(size.w, size.h, size.square);
  PictureScaler scaler;
  scaler.layout(dest, SharpPrescale(dest, 0));
  std::vector<std::uint32_t> window(static_cast<std::size_t>(size.w * size.h), 0);
  for (int row = 0; row < dest.h; ++row) {
    std::uint32_t* line = window.data() + (dest.y + row) * size.w + dest.x;
    scaler.scaleRow(argb.data(), row, line);
    if (scanlines && row % 2 == 1) DarkenRow(line, dest.w);
  }
  return window;
}

// Frame after frame of play drawn block by block into the window, and only the rectangles
// drawn sent on to a copy, as the display gets them: both end as the last picture drawn whole.
TEST(WindowPicture, PresentsOfChangedBlocksEndAsTheWholePicture) {
  const WindowSize sizes[] = {
      {640, 480, false},  {1280, 960, false}, {1920, 1200, false},
      {1600, 1000, true}, {1001, 777, false}, {1280, 700, true},
      {1366, 768, false}, {320, 175, false},  {2560, 1440, false},
  };
  for (const WindowSize& size : sizes) {
    for (bool scanlines : {false, true}) {
      SCOPED_TRACE(Named(size, scanlines));
      const Rect dest = FitPicture(size.w, size.h, size.square);
      PictureScaler scaler;
      scaler.layout(dest, SharpPrescale(dest, 0));
      WindowPicture picture;
      pc::Framebuffer pixels{};
      pc::Palette palette = pc::kDefaultPalette;
      FillWithNoise(pixels, 1);
      std::vector<std::uint32_t> window(static_cast<std::size_t>(size.w * size.h), 0);
      std::vector<std::uint32_t> sent = window;
      std::uint32_t* origin = window.data() + dest.y * size.w + dest.x;
      auto present = [&](std::optional<PointerSpot> pointer) {
        picture.take(pixels, palette, pointer);
        for (const Rect& r : picture.paint(scaler, scanlines, origin, size.w)) {
          ASSERT_GE(r.x, 0);
          ASSERT_GE(r.y, 0);
          ASSERT_LE(r.x + r.w, dest.w);
          ASSERT_LE(r.y + r.h, dest.h);
          for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
              const auto at = static_cast<std::size_t>((dest.y + y) * size.w + dest.x + x);
              sent[at] = window[at];
            }
        }
      };
      present(std::nullopt);
      const pc::Framebuffer start = pixels;
      pc::Framebuffer noise{};
      for (std::uint32_t frame = 0; frame < 10; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        FillWithNoise(noise, 100 + frame);
        auto copyBlock = [&](const pc::Framebuffer& from, int left, int top, int w, int h) {
          for (int y = top; y < top + h; ++y)
            for (int x = left; x < left + w; ++x)
              pixels[static_cast<std::size_t>(y * kScreenWidth + x)] =
                  from[static_cast<std::size_t>(y * kScreenWidth + x)];
        };
        // Ducks along a row, the gun, the score, now and then a block put back as it was, a
        // corner pixel, and a faded palette once.
        const int row = static_cast<int>(frame * 29 % 300);
        for (int duck = 0; duck < 5; ++duck)
          copyBlock(noise, static_cast<int>((frame * 8 + duck * 120) % 600), row, 33, 16);
        copyBlock(noise, static_cast<int>(20 + frame * 37 % 560), 300, 48, 9);
        copyBlock(frame % 4 == 3 ? start : noise, 500, 330 + static_cast<int>(frame % 3), 90, 14);
        if (frame % 5 == 2) copyBlock(noise, 639, 349, 1, 1);
        if (frame == 6) palette[5] = 0x3F;
        const int p = static_cast<int>(frame * 53);
        std::optional<PointerSpot> pointer;
        if (frame % 7 != 4) pointer = PointerSpot{p % 660 - 10, (p / 3) % 370 - 10};
        present(pointer);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(sent == window) << "drawn and not sent";
        // A whole scaling is slow in a sanitized build: every few frames, and the last.
        if (frame % 3 != 2 && frame != 9) continue;
        ASSERT_TRUE(window == DrawnWhole(pixels, palette, pointer, size, scanlines));
      }
    }
  }
}

}  // namespace

}  // namespace marbloon::media
