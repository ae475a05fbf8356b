/*
 * Times PNG encoding of one real game screen: a scripted headless run, played once before the
 * timed loop, supplies the pixels and palette that each pass encodes again.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "files/MemoryFileSystem.h"
#include "media/Png.h"
#include "pc/Machine.h"
#include "run/Run.h"
#include "run/Script.h"

namespace marbloon {
namespace {

struct Picture {
  // Held by pointer, so moving a Picture does not copy the pixels.
  std::unique_ptr<pc::Framebuffer> pixels = std::make_unique<pc::Framebuffer>();
  pc::Palette palette{};
};

// The first title screen, banner, duck and best scores, taken during its pause.
Picture TitleScreen() {
  Picture picture;
  files::MemoryFileSystem files;
  std::ostream discard(nullptr);
  run::HeadlessOptions options;
  // The machine is only lent for this call, so both parts are copied out; the path is ignored.
  options.screenshot = [&picture](const std::string&, const pc::Machine& machine) {
    *picture.pixels = machine.framebuffer();
    picture.palette = machine.palette();
  };
  run::RunHeadless(run::ParseScript("20 screenshot title\n21 end\n").value(), files, discard,
                   discard, options);
  return picture;
}

void BM_EncodeTitleScreenPng(benchmark::State& state) {
  const Picture title = TitleScreen();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> png = media::EncodeScreenPng(*title.pixels, title.palette).value();
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  // The picture is the same in each pass, so the last size is reported, not a sum.
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeTitleScreenPng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marbloon
