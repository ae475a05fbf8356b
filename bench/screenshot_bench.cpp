#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/Png.h"
#include "scores/MemoryFileSystem.h"
#include "shell/Run.h"
#include "shell/Script.h"

namespace marbloon {
namespace {

struct Picture {
  std::unique_ptr<platform::Framebuffer> pixels = std::make_unique<platform::Framebuffer>();
  platform::Palette palette{};
};

// The first title screen, banner, duck and best scores, taken during its pause.
Picture TitleScreen() {
  Picture picture;
  scores::MemoryFileSystem files;
  std::ostream discard(nullptr);
  shell::HeadlessOptions options;
  options.screenshot = [&picture](const std::string&, const platform::Machine& machine) {
    *picture.pixels = machine.framebuffer();
    picture.palette = machine.palette();
  };
  shell::RunHeadless(shell::ParseScript("20 screenshot title\n21 end\n"), files, discard, discard,
                     options);
  return picture;
}

void BM_EncodeTitleScreenPng(benchmark::State& state) {
  const Picture title = TitleScreen();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> png = platform::EncodeScreenPng(*title.pixels, title.palette);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeTitleScreenPng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marbloon
