#include <benchmark/benchmark.h>

#include "game/GameState.h"
#include "game/RoundEngine.h"
#include "gfx/Keyboard.h"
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
  gfx::Clock clock(vm);
  gfx::Screen screen(vm, clock);
  gfx::Keyboard keyboard(vm, screen, clock);
  screen.SetGraphicsMode();
  const gfx::Sprites sprites = gfx::BuildSprites(screen);
  input::MouseBridge mouse(vm, screen, clock);
  mouse.MouseInit();
  game::GameState state;
  game::RoundEngine engine(screen, keyboard, clock, mouse, sprites, state);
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
