#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "files/MemoryFileSystem.h"
#include "pc/Machine.h"
#include "run/Run.h"
#include "run/Script.h"

namespace marbloon {
namespace {

// A whole timed game, headless, from the first title to the next: "1" and a start key are
// pending when the menu comes up, the player does nothing for the 40 seconds, and a key after
// the result lines goes back to the title, where the run ends. Screenshots look at the result
// lines and at the title that follows.
constexpr const char* kTimedGame =
    "0 key 1\n"
    "0 key x\n"
    "840 screenshot results\n"
    "850 key y\n"
    "899 screenshot title\n"
    "900 end\n";

constexpr double kGameSeconds = 40;

int CountColor(const pc::Framebuffer& pixels, int firstRow, int rows, std::uint8_t color) {
  int count = 0;
  const std::size_t from = static_cast<std::size_t>(firstRow) * pc::kScreenWidth;
  const std::size_t to = from + static_cast<std::size_t>(rows) * pc::kScreenWidth;
  for (std::size_t i = from; i < to; ++i) count += pixels[i] == color;
  return count;
}

// Runs the script once; false with `problem` set when it did not go as planned.
bool PlayOnce(const run::Script& script, bool check, std::string& problem) {
  files::MemoryFileSystem files;
  std::ostream discard(nullptr);
  bool results = false;
  bool title = false;
  run::HeadlessOptions options;
  options.screenshot = [&](const std::string& what, const pc::Machine& machine) {
    if (!check) return;
    // Result lines in colour 9 at the top; the title's light cyan banner in its first rows.
    if (what == "results") results = CountColor(machine.framebuffer(), 0, 28, 9) > 0;
    if (what == "title") title = CountColor(machine.framebuffer(), 0, 84, 11) > 1000;
  };
  const int status = run::RunHeadless(script, files, discard, discard, options);
  if (status != 0) {
    problem = "the run ended with status " + std::to_string(status);
  } else if (check && !results) {
    problem = "no result lines at tick 840";
  } else if (check && !title) {
    problem = "no title screen at tick 899";
  }
  return problem.empty();
}

void BM_TimedGameEndToEnd(benchmark::State& state) {
  const run::Script script = run::ParseScript(kTimedGame).value();
  std::string problem;
  if (!PlayOnce(script, true, problem)) {
    state.SkipWithError(problem.c_str());
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!PlayOnce(script, false, problem)) {
      state.SkipWithError(problem.c_str());
      return;
    }
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  // Seconds of play per second of real time (a rate counter would print it as "/s").
  state.counters["x_real_time"] =
      kGameSeconds * static_cast<double>(state.iterations()) / spent.count();
}
BENCHMARK(BM_TimedGameEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace marbloon
