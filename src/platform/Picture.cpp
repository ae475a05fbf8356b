/*
 * Carries the 640 x 350 picture to an output of another size: FitPicture places it, SharpPrescale
 * picks whole enlargement factors for it, and OutputToScreen takes output points back to screen
 * pixels. ExpandPicture turns colour indices into ARGB, and DrawPointer paints the arrow over the
 * result, so it has to come second.
 */
#include "platform/Picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace marbloon::platform {

namespace {

// '#' black edge, 'o' white, blank clear; the tip is the top-left corner.
constexpr std::array<std::string_view, kPointerHeight> kArrow = {
    "#           ",  //
    "##          ",  //
    "#o#         ",  //
    "#oo#        ",  //
    "#ooo#       ",  //
    "#oooo#      ",  //
    "#ooooo#     ",  //
    "#oooooo#    ",  //
    "#ooooooo#   ",  //
    "#oooooooo#  ",  //
    "#ooooooooo# ",  //
    "#oooooo#####",  //
    "#ooo#oo#    ",  //
    "#oo# #oo#   ",  //
    "#o#  #oo#   ",  //
    "##    #oo#  ",  //
    "#     #oo#  ",  //
    "       #oo# ",  //
    "       ###  ",  //
};

}  // namespace

Rect FitPicture(int width, int height, bool squareAspect) {
  const std::int64_t across = squareAspect ? kScreenWidth : 4;
  const std::int64_t down = squareAspect ? kScreenHeight : 3;
  Rect r;
  if (width <= 0 || height <= 0) return r;
  // Cross-multiplying in 64 bits compares the shapes without fractions or overflow. For 1920 x
  // 1080 at 4:3, 5760 exceeds 4320, so the height rules: the picture is 1440 x 1080 with 240 free
  // on the left.
  if (std::int64_t{width} * down <= std::int64_t{height} * across) {
    r.w = width;
    r.h = static_cast<int>((std::int64_t{width} * down + across / 2) / across);
  } else {
    r.h = height;
    r.w = static_cast<int>((std::int64_t{height} * across + down / 2) / down);
  }
  r.w = std::clamp(r.w, 1, width);
  r.h = std::clamp(r.h, 1, height);
  r.x = (width - r.w) / 2;
  r.y = (height - r.h) / 2;
  return r;
}

Prescale SharpPrescale(const Rect& dest, int maxTexture) {
  auto factor = [maxTexture](int size, int source) {
    // Rounds up, so the enlarged picture is at least as big as its place: 1440 across gives 3. A
    // texture limit of 1024 cuts that to 1, and a limit of 0 or less means none.
    int f = std::max(1, (size + source - 1) / source);
    if (maxTexture > 0) f = std::max(1, std::min(f, maxTexture / source));
    return f;
  };
  return {factor(dest.w, kScreenWidth), factor(dest.h, kScreenHeight)};
}

std::pair<int, int> OutputToScreen(const Rect& dest, double x, double y) {
  if (dest.w <= 0 || dest.h <= 0) return {0, 0};
  auto map = [](double v, int origin, int size, int screen) {
    // With the picture at x 240 and 1440 wide, 960 maps to 720 * 640 / 1440 = 320. Points beside
    // the picture land on its nearest edge, and clamping comes before the cast so that the value
    // fits an int.
    double s = std::floor((v - origin) * screen / size);
    return static_cast<int>(std::clamp(s, 0.0, static_cast<double>(screen - 1)));
  };
  return {map(x, dest.x, dest.w, kScreenWidth), map(y, dest.y, dest.h, kScreenHeight)};
}

void ExpandPicture(const Framebuffer& pixels, const Palette& palette, std::uint32_t* argb,
                   int firstRow, int lastRow) {
  std::array<std::uint32_t, 16> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = 0xFF000000u | EgaColorToRgb(palette[i]);
  firstRow = std::max(firstRow, 0);
  lastRow = std::min(lastRow, kScreenHeight - 1);
  if (firstRow > lastRow) return;
  // Both buffers are indexed from the top of the whole picture, so argb must point at row 0 even
  // when only some rows are redone.
  auto begin = static_cast<std::size_t>(firstRow) * kScreenWidth;
  auto end = static_cast<std::size_t>(lastRow + 1) * kScreenWidth;
  for (std::size_t i = begin; i < end; ++i) argb[i] = colours[pixels[i] & 0x0F];
}

void DrawPointer(std::uint32_t* argb, int x, int y) {
  for (int row = 0; row < static_cast<int>(kArrow.size()); ++row) {
    int py = y + row;
    // Clipping by row and column lets the arrow hang over any edge without writing outside the
    // buffer or wrapping into the next row.
    if (py < 0 || py >= kScreenHeight) continue;
    std::string_view line = kArrow[static_cast<std::size_t>(row)];
    for (int col = 0; col < static_cast<int>(line.size()); ++col) {
      int px = x + col;
      char c = line[static_cast<std::size_t>(col)];
      if (px < 0 || px >= kScreenWidth || c == ' ') continue;
      argb[py * kScreenWidth + px] = c == '#' ? 0xFF000000u : 0xFFFFFFFFu;
    }
  }
}

}  // namespace marbloon::platform
