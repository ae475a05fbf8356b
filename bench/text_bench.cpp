#include <benchmark/benchmark.h>

#include <string>

#include "gfx/Screen.h"
#include "pc/VirtualMachine.h"

namespace {

// One full text row, as the instructions and credits screens print them.
void BM_PrintFullTextRow(benchmark::State& state) {
  marbloon::pc::VirtualMachine vm;
  marbloon::gfx::Clock clock(vm);
  marbloon::gfx::Screen screen(vm, clock);
  screen.SetGraphicsMode();
  const std::string row(80, 'W');
  for (auto _ : state) {
    screen.SetTextPosition(12, 1);
    screen.PrintText(row, false);
    benchmark::DoNotOptimize(vm.framebuffer().data());
  }
  state.SetItemsProcessed(state.iterations() * 80);
}
BENCHMARK(BM_PrintFullTextRow);

}  // namespace
