#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "media/Picture.h"
#include "media/WindowPicture.h"

namespace {

namespace media = marbloon::media;
namespace pc = marbloon::pc;

// A picture of the game's colours, no two neighbours alike: the scaler's worst case.
std::vector<std::uint32_t> Noise() {
  std::vector<std::uint32_t> argb(media::kPictureSize);
  std::uint32_t state = 7;
  for (std::uint32_t& p : argb) {
    state = state * 1664525u + 1013904223u;
    p = 0xFF000000u | pc::EgaColorToRgb(pc::kDefaultPalette[state >> 28]);
  }
  return argb;
}

// The window's output rows for the screen rows `first` to `last`, as it draws them: whole
// rows, or only the output columns of the screen columns `left` to `right`.
void Draw(media::PictureScaler& scaler, const std::uint32_t* argb, int first, int last,
          std::vector<std::uint32_t>& out, int left = 0, int right = pc::kScreenWidth - 1) {
  const int width = scaler.dest().w;
  auto [begin, end] = scaler.outputRows(first, last);
  auto [from, to] = scaler.outputColumns(left, right);
  for (int row = begin; row < end; ++row) {
    std::uint32_t* line = out.data() + static_cast<std::ptrdiff_t>(row) * width;
    if (row > begin && scaler.repeatsRowAbove(row))
      std::copy(line - width + from, line - width + to, line + from);
    else
      scaler.scaleRow(argb, row, line, from, to);
  }
}

// The whole picture changed (a new screen, a new palette) into a window of range(0) x range(1).
void BM_ScaleWholePicture(benchmark::State& state) {
  std::vector<std::uint32_t> argb = Noise();
  const media::Rect dest =
      media::FitPicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
  media::PictureScaler scaler;
  scaler.layout(dest, media::SharpPrescale(dest, 0));
  std::vector<std::uint32_t> out(static_cast<std::size_t>(dest.w * dest.h));
  for (auto _ : state) {
    for (std::uint32_t& p : argb) p ^= 0x010101u;  // every row new, none kept
    Draw(scaler, argb.data(), 0, pc::kScreenHeight - 1, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["output_pixels"] = dest.w * dest.h;
}
BENCHMARK(BM_ScaleWholePicture)
    ->ArgNames({"w", "h"})
    ->Args({1280, 960})
    ->Args({1600, 1000})
    ->Args({1920, 1200})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMicrosecond);

// One frame of play: the ducks' band changed across the screen, the gun and the pointer in a
// few columns of their rows; drawn in whole rows (columns 0), or only in the columns that
// changed (1).
void BM_ScalePlayFrame(benchmark::State& state) {
  std::vector<std::uint32_t> argb = Noise();
  const media::Rect dest =
      media::FitPicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
  media::PictureScaler scaler;
  scaler.layout(dest, media::SharpPrescale(dest, 0));
  std::vector<std::uint32_t> out(static_cast<std::size_t>(dest.w * dest.h));
  Draw(scaler, argb.data(), 0, pc::kScreenHeight - 1, out);
  auto change = [&](int top, int rows, int left, int width) {
    for (int y = top; y < top + rows; ++y)
      for (int x = left; x < left + width; ++x)
        argb[static_cast<std::size_t>(y * pc::kScreenWidth + x)] ^= 0x010101u;
  };
  const bool columns = state.range(2) != 0;
  for (auto _ : state) {
    change(100, 24, 20, 600);  // the ducks
    change(300, 40, 290, 60);  // the gun
    change(200, media::kPointerHeight, 400, 12);
    if (columns) {
      Draw(scaler, argb.data(), 100, 123, out, 20, 619);
      Draw(scaler, argb.data(), 200, 200 + media::kPointerHeight - 1, out, 400, 411);
      Draw(scaler, argb.data(), 300, 339, out, 290, 349);
    } else {
      Draw(scaler, argb.data(), 100, 123, out);
      Draw(scaler, argb.data(), 200, 200 + media::kPointerHeight - 1, out);
      Draw(scaler, argb.data(), 300, 339, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ScalePlayFrame)
    ->ArgNames({"w", "h", "columns"})
    ->Args({1280, 960, 0})
    ->Args({1280, 960, 1})
    ->Args({1920, 1200, 0})
    ->Args({1920, 1200, 1})
    ->Unit(benchmark::kMicrosecond);

// A present in play as the window makes it, the blocks found and drawn into the window: five
// ducks flown 8 pixels on, a shot risen, the gun moved (ducks and gun of range(2) rows' height,
// 27 and 6 in play); or the whole picture, as a new screen is (blocks 0). A window sleeps
// between two presents while other programs run: with cold 1, every present starts with
// nothing of the picture in the processor's caches.
void BM_PresentPlayFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const bool blocks = state.range(2) != 0;
  const bool cold = state.range(3) != 0;
  std::vector<std::uint8_t> other(32 << 20);
  const media::Rect dest = media::FitPicture(width, height, false);
  media::PictureScaler scaler;
  scaler.layout(dest, media::SharpPrescale(dest, 0));
  std::vector<std::uint32_t> window(static_cast<std::size_t>(width * height));
  std::uint32_t* origin = window.data() + dest.y * width + dest.x;
  pc::Framebuffer pixels{};
  media::WindowPicture picture;
  picture.take(pixels, pc::kDefaultPalette, std::nullopt);
  picture.paint(scaler, false, origin, width);
  auto box = [&](int left, int top, int w, int h, std::uint8_t colour) {
    for (int y = top; y < top + h; ++y)
      for (int x = left; x < left + w; ++x)
        pixels[static_cast<std::size_t>(((y % 350) + 350) % 350 * pc::kScreenWidth +
                                        ((x % 640) + 640) % 640)] = colour;
  };
  int pass = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (std::size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<std::uint8_t>(i);
      benchmark::DoNotOptimize(other.data());
      state.ResumeTiming();
    }
    ++pass;
    for (int duck = 0; duck < 5; ++duck) {
      const int x = 600 - (pass * 8 + duck * 115) % 580;
      box(x + 8, 201, 8, 27, 0);  // the tail left behind
      box(x, 201, 34, 27, 14);
    }
    box(332, 300 - pass * 8 % 280, 7, 5, 0);
    box(332, 292 - pass * 8 % 280, 7, 5, 15);
    box(306 + pass % 4 * 6, 300, 19, 6, pass % 2 ? 7 : 8);
    if (blocks) {
      picture.take(pixels, pc::kDefaultPalette, std::nullopt);
      benchmark::DoNotOptimize(picture.paint(scaler, false, origin, width).data());
    } else {
      picture.forget();
      picture.take(pixels, pc::kDefaultPalette, std::nullopt);
      benchmark::DoNotOptimize(picture.paint(scaler, false, origin, width).data());
    }
  }
}
BENCHMARK(BM_PresentPlayFrame)
    ->ArgNames({"w", "h", "blocks", "cold"})
    ->Args({1280, 960, 1, 0})
    ->Args({1280, 960, 1, 1})
    ->Args({1920, 1200, 1, 0})
    ->Args({1920, 1200, 1, 1})
    ->Args({1920, 1200, 0, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
