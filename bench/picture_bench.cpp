#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "media/Picture.h"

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

// The window's output rows for the screen rows `first` to `last`, as it draws them.
void Draw(media::PictureScaler& scaler, const std::uint32_t* argb, int first, int last,
          std::vector<std::uint32_t>& out) {
  const int width = scaler.dest().w;
  auto [begin, end] = scaler.outputRows(first, last);
  for (int row = begin; row < end; ++row) {
    std::uint32_t* line = out.data() + static_cast<std::ptrdiff_t>(row) * width;
    if (row > begin && scaler.repeatsRowAbove(row))
      std::copy(line - width, line, line);
    else
      scaler.scaleRow(argb, row, line);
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
// few columns of their rows.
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
  for (auto _ : state) {
    change(100, 24, 20, 600);  // the ducks
    change(300, 40, 290, 60);  // the gun
    change(200, media::kPointerHeight, 400, 12);
    Draw(scaler, argb.data(), 100, 123, out);
    Draw(scaler, argb.data(), 200, 200 + media::kPointerHeight - 1, out);
    Draw(scaler, argb.data(), 300, 339, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ScalePlayFrame)
    ->ArgNames({"w", "h"})
    ->Args({1280, 960})
    ->Args({1920, 1200})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
