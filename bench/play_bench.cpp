#include <benchmark/benchmark.h>

#include "game/GameState.h"
#include "game/RoundEngine.h"
#include "gfx/Screen.h"
#include "gfx/Sprites.h"
#include "input/MouseBridge.h"
#include "pc/VirtualMachine.h"

namespace marbloon {
namespace {

// One pass of play as the games run it, firing whenever the gun is free, so the bullet is
// drawn and cleared and the ducks are hit and re-enter.
void BM_PlayPass(benchmark::State& bench) {
  pc::VirtualMachine vm;
  gfx::Screen screen(vm);
  screen.SetGraphicsMode();
  const gfx::Sprites sprites = gfx::BuildSprites(screen);
  input::MouseBridge mouse(screen);
  mouse.MouseInit();
  game::GameState state;
  game::RoundEngine engine(screen, mouse, sprites, state);
  state.BeginGame();
  state.rowY = 200;
  for (auto _ : bench) {
    if (state.bulletFlying != 1) vm.typeKey(pc::KeyCode{'0', 0});
    engine.PlayFrames();
    engine.ResolveShot();
    if (state.AllHit()) state.duckHit = {0, 0, 0, 0, 0};
  }
  benchmark::DoNotOptimize(state);
}
BENCHMARK(BM_PlayPass);

}  // namespace
}  // namespace marbloon
