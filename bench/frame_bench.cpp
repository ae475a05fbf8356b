#include <benchmark/benchmark.h>

#include "gfx/Sprites.h"
#include "pc/VirtualMachine.h"

namespace {

using marbloon::gfx::Screen;

// The drawing of one play frame: five ducks, the gun, the bullet and the playfield frame.
void BM_DrawPlayFrame(benchmark::State& state) {
  marbloon::pc::VirtualMachine vm;
  marbloon::gfx::Clock clock(vm);
  Screen screen(vm, clock);
  screen.SetGraphicsMode();
  const marbloon::gfx::Sprites sprites = marbloon::gfx::BuildSprites(screen);
  float edge = 600;
  for (auto _ : state) {
    for (int duck = 0; duck < 5; ++duck)
      screen.PlaceImage(edge + 100.0f * static_cast<float>(duck) - 400.0f, 100, sprites.DuckImage);
    screen.PlaceImage(300, 300, sprites.GunImage);
    screen.PlaceImage(310, 200, sprites.BulletImage);
    screen.FillBox(0, 0, 20, 350, 6);
    screen.FillBox(635, 0, 615, 350, 6);
    screen.FillBox(0, 0, 635, 10, 6);
    screen.FillBox(0, 340, 635, 350, 6);
    screen.FillBox(0, 29, 635, 35, 6);
    edge = edge <= 20 ? 600 : edge - 4;
    benchmark::DoNotOptimize(vm.framebuffer().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawPlayFrame);

// The sprites are drawn once at start: fills and lines over a cleared screen.
void BM_BuildSprites(benchmark::State& state) {
  marbloon::pc::VirtualMachine vm;
  marbloon::gfx::Clock clock(vm);
  Screen screen(vm, clock);
  screen.SetGraphicsMode();
  for (auto _ : state) benchmark::DoNotOptimize(marbloon::gfx::BuildSprites(screen));
}
BENCHMARK(BM_BuildSprites);

}  // namespace
