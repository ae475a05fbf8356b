#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/DrawCommon.h"
#include "gfx/Screen.h"
#include "pc/RuntimeError.h"

// Pixels, boxes, the ellipse, lines, the fill and images.

namespace marbloon::gfx {

namespace {

constexpr int kWidth = pc::kScreenWidth;
constexpr int kHeight = pc::kScreenHeight;

// Nearest integer, ties to even; far-off and NaN values are pulled into a range that keeps
// every later sum well inside an int.
int ToPixel(float v) {
  if (std::isnan(v)) return 0;
  const float limit = static_cast<float>(kCoordinateLimit);
  return static_cast<int>(std::nearbyint(std::clamp(v, -limit, limit)));
}

bool OnScreen(int x, int y) { return x >= 0 && x < kWidth && y >= 0 && y < kHeight; }

std::size_t Offset(int x, int y) {
  return static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x);
}

// Offset of the minor axis after `t` steps along the major one: Bresenham with the error
// starting at half the major length and the minor step taken once the error reaches zero,
// which puts the first step one pixel out: the duck image's one slanted line is drawn so.
std::int64_t MinorOffset(std::int64_t t, std::int64_t major, std::int64_t minor) {
  if (major <= 1) return minor * t;
  return (minor * t + (major + 1) / 2) / major;
}

}  // namespace

std::uint8_t Screen::pixel(int x, int y) const {
  return OnScreen(x, y) ? machine_.framebuffer()[Offset(x, y)] : 0;
}

void Screen::setPixel(int x, int y, int c) {
  if (!OnScreen(x, y)) return;
  machine_.framebuffer()[Offset(x, y)] = ColorIndex(c);
  machine_.markDirty();
  NoteDrawing();
}

void Screen::DrawBox(float x1, float y1, float x2, float y2, int c) {
  const int ax = ToPixel(x1), ay = ToPixel(y1), bx = ToPixel(x2), by = ToPixel(y2);
  DrawLine(ax, ay, bx, ay, c);
  DrawLine(bx, ay, bx, by, c);
  DrawLine(bx, by, ax, by, c);
  DrawLine(ax, by, ax, ay, c);
  penColor_ = ColorIndex(c);
}

void Screen::FillBox(float x1, float y1, float x2, float y2, int c) {
  int left = ToPixel(x1), top = ToPixel(y1), right = ToPixel(x2), bottom = ToPixel(y2);
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  penColor_ = ColorIndex(c);
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kWidth - 1);
  bottom = std::min(bottom, kHeight - 1);
  if (left > right || top > bottom) return;
  pc::Framebuffer& fb = machine_.framebuffer();
  const auto width = static_cast<std::size_t>(right - left + 1);
  // The game refills its playfield's frame on every pass, a board replays thousands of passes
  // a game, and its side boxes are 21 pixels a row: too short for a call to memset to pay.
  const std::uint8_t color = ColorIndex(c);
  const std::uint64_t eight = 0x0101010101010101ULL * color;
  for (int y = top; y <= bottom; ++y) {
    std::uint8_t* row = &fb[Offset(left, y)];
    if (width < 8) {
      std::memset(row, color, width);
      continue;
    }
    for (std::size_t x = 0; x + 8 < width; x += 8) std::memcpy(row + x, &eight, 8);
    std::memcpy(row + width - 8, &eight, 8);
  }
  machine_.markDirty();
  NoteDrawing();
}

void Screen::DrawCircle(float x, float y, float r, int c) {
  const std::int64_t cx = ToPixel(x), cy = ToPixel(y);
  const std::int64_t radius = std::abs(static_cast<std::int64_t>(ToPixel(r)));
  penColor_ = ColorIndex(c);
  // The screen is 640 x 350 pixels of 256:187 aspect, so vertical offsets shrink.
  auto squash = [](std::int64_t v) {
    return v < 0 ? -((-187 * v + 128) / 256) : (187 * v + 128) / 256;
  };
  // An outline wholly outside the screen, or wholly around it, draws nothing; that keeps a
  // huge radius from walking a million steps for no pixel.
  const std::int64_t vr = squash(radius);
  if (cx + radius < 0 || cx - radius >= kWidth || cy + vr < 0 || cy - vr >= kHeight) return;
  std::int64_t farX = std::max(std::abs(cx), std::abs(cx - (kWidth - 1)));
  std::int64_t farY = std::max(std::abs(cy), std::abs(cy - (kHeight - 1)));
  if (vr > 4 && farX * farX + farY * farY < (vr - 4) * (vr - 4)) return;

  pc::Framebuffer& fb = machine_.framebuffer();
  const std::uint8_t color = ColorIndex(c);
  bool drew = false;
  auto plot = [&](std::int64_t dx, std::int64_t dy) {
    const std::int64_t px = cx + dx, py = cy + squash(dy);
    if (px < 0 || px >= kWidth || py < 0 || py >= kHeight) return;
    fb[Offset(static_cast<int>(px), static_cast<int>(py))] = color;
    drew = true;
  };
  // Midpoint circle over one octant, mirrored into the other seven.
  std::int64_t u = 0, v = radius, d = 1 - radius;
  while (u <= v) {
    plot(u, v), plot(-u, v), plot(u, -v), plot(-u, -v);
    plot(v, u), plot(-v, u), plot(v, -u), plot(-v, -u);
    if (d < 0) {
      d += 2 * u + 3;
    } else {
      d += 2 * (u - v) + 5;
      --v;
    }
    ++u;
  }
  if (drew) {
    machine_.markDirty();
    NoteDrawing();
  }
}

void Screen::DrawLine(int x1, int y1, int x2, int y2, int c) {
  const std::int64_t dx = std::int64_t{x2} - x1, dy = std::int64_t{y2} - y1;
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const std::int64_t major = xMajor ? std::abs(dx) : std::abs(dy);
  const std::int64_t minor = xMajor ? std::abs(dy) : std::abs(dx);
  const std::int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const std::int64_t minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const std::int64_t majorStart = xMajor ? x1 : y1;
  const std::int64_t minorStart = xMajor ? y1 : x1;
  const std::int64_t majorLimit = xMajor ? kWidth : kHeight;
  const std::int64_t minorLimit = xMajor ? kHeight : kWidth;

  // Only the steps whose major coordinate is on the screen can light anything.
  std::int64_t first = 0, last = major;
  if (majorStep > 0) {
    first = std::max(first, -majorStart);
    last = std::min(last, majorLimit - 1 - majorStart);
  } else {
    first = std::max(first, majorStart - (majorLimit - 1));
    last = std::min(last, majorStart);
  }
  pc::Framebuffer& fb = machine_.framebuffer();
  const std::uint8_t color = ColorIndex(c);
  bool drew = false;
  for (std::int64_t t = first; t <= last; ++t) {
    const std::int64_t a = majorStart + majorStep * t;
    const std::int64_t b = minorStart + minorStep * MinorOffset(t, major, minor);
    if (b < 0 || b >= minorLimit) continue;
    const int px = static_cast<int>(xMajor ? a : b), py = static_cast<int>(xMajor ? b : a);
    fb[Offset(px, py)] = color;
    drew = true;
  }
  if (drew) {
    machine_.markDirty();
    NoteDrawing();
  }
}

void Screen::Fill(int x, int y, int fillColor, int borderColor) {
  penColor_ = ColorIndex(fillColor);
  if (!OnScreen(x, y)) return;
  const std::uint8_t fill = ColorIndex(fillColor), border = ColorIndex(borderColor);
  pc::Framebuffer& fb = machine_.framebuffer();
  if (fb[Offset(x, y)] == border) return;
  // Pixels already of the fill colour are passed through too, so a separate mark is needed.
  std::vector<std::uint8_t> seen(fb.size());
  auto open = [&](int px, int py) {
    const std::size_t i = Offset(px, py);
    return !seen[i] && fb[i] != border;
  };
  struct Seed {
    int x, y;
  };
  std::vector<Seed> seeds{{x, y}};
  bool drew = false;
  while (!seeds.empty()) {
    const Seed s = seeds.back();
    seeds.pop_back();
    if (!open(s.x, s.y)) continue;
    int left = s.x, right = s.x;
    while (left > 0 && open(left - 1, s.y)) --left;
    while (right < kWidth - 1 && open(right + 1, s.y)) ++right;
    for (int i = left; i <= right; ++i) {
      seen[Offset(i, s.y)] = 1;
      fb[Offset(i, s.y)] = fill;
    }
    drew = true;
    // One seed per run of open pixels above and below the span.
    for (int ny : {s.y - 1, s.y + 1}) {
      if (ny < 0 || ny >= kHeight) continue;
      bool inRun = false;
      for (int i = left; i <= right; ++i) {
        const bool o = open(i, ny);
        if (o && !inRun) seeds.push_back({i, ny});
        inRun = o;
      }
    }
  }
  if (drew) {
    machine_.markDirty();
    NoteDrawing();
  }
}

Image Screen::CaptureImage(int x1, int y1, int x2, int y2) {
  const std::int64_t left = std::min(x1, x2), top = std::min(y1, y2);
  const std::int64_t width = std::int64_t{std::max(x1, x2)} - left + 1;
  const std::int64_t height = std::int64_t{std::max(y1, y2)} - top + 1;
  if (width > kMaxImageSide || height > kMaxImageSide)
    throw pc::RuntimeError("CaptureImage: rectangle " + std::to_string(width) + " x " +
                           std::to_string(height) + " is larger than " +
                           std::to_string(kMaxImageSide) + " pixels a side");
  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.assign(static_cast<std::size_t>(width * height), 0);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                   static_cast<std::size_t>(x)] =
          pixel(static_cast<int>(left + x), static_cast<int>(top + y));
  return image;
}

void Screen::PlaceImage(float x, float y, const Image& image) {
  if (image.width <= 0 || image.height <= 0) return;
  const auto w = static_cast<std::size_t>(image.width);
  if (image.pixels.size() < w * static_cast<std::size_t>(image.height))
    throw pc::RuntimeError("PlaceImage: image of " + std::to_string(image.width) + " x " +
                           std::to_string(image.height) + " holds only " +
                           std::to_string(image.pixels.size()) + " pixels");
  const std::int64_t left = ToPixel(x), top = ToPixel(y);
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t x1 = std::min<std::int64_t>(left + image.width, kWidth);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t y1 = std::min<std::int64_t>(top + image.height, kHeight);
  if (x0 >= x1 || y0 >= y1) return;
  pc::Framebuffer& fb = machine_.framebuffer();
  for (std::int64_t sy = y0; sy < y1; ++sy) {
    const std::uint8_t* src =
        &image.pixels[static_cast<std::size_t>(sy - top) * w + static_cast<std::size_t>(x0 - left)];
    std::uint8_t* dst = &fb[Offset(static_cast<int>(x0), static_cast<int>(sy))];
    for (std::int64_t i = 0; i < x1 - x0; ++i) dst[i] = static_cast<std::uint8_t>(src[i] & 15);
  }
  machine_.markDirty();
  NoteDrawing();
}

}  // namespace marbloon::gfx
