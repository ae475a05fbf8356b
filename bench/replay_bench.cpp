#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "files/MemoryFileSystem.h"
#include "run/Run.h"
#include "run/Script.h"
#include "session/Recording.h"

#if MARBLOON_HAVE_GIF
#include "media/gif/GifClip.h"
#endif

namespace marbloon {
namespace {

// The timed game of BM_TimedGameEndToEnd: the menu, 40 seconds of ducks, the results and the
// title again.
constexpr const char* kTimedGame =
    "0 key 1\n"
    "0 key x\n"
    "850 key y\n"
    "900 end\n";
constexpr double kGameSeconds = 40;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The recording that the scripted game makes (argument 0), or the committed one of a game
// played in the window (1).
bool Load(int which, session::Recording& recording, std::string& text, std::string& problem) {
  if (which == 1) {
    text = Slurp(MARBLOON_SOURCE_DIR "/docs/demo-recording.txt");
  } else {
    char path[] = "/tmp/marbloon-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return problem = "no temporary file", false;
    close(fd);
    files::MemoryFileSystem files;
    std::ostream discard(nullptr);
    run::HeadlessOptions options;
    options.recordPath = path;
    run::RunHeadless(run::ParseScript(kTimedGame).value(), files, discard, discard, options);
    text = Slurp(path);
    std::remove(path);
  }
  Result<session::Recording> read = session::ParseRecording(text);
  if (!read) {
    problem = read.error();
    return false;
  }
  recording = std::move(read).value();
  return true;
}

int Replay(const session::Recording& recording, const run::HeadlessOptions& options = {}) {
  files::MemoryFileSystem files;
  std::ostream discard(nullptr);
  return run::RunReplay(recording, files, discard, discard, options);
}

void BM_TimedGameReplay(benchmark::State& state) {
  session::Recording recording;
  std::string text, problem;
  if (!Load(static_cast<int>(state.range(0)), recording, text, problem)) {
    state.SkipWithError(problem.c_str());
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (Replay(recording) != 0) {
      state.SkipWithError("the replay did not end as recorded");
      return;
    }
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.counters["x_real_time"] =
      kGameSeconds * static_cast<double>(state.iterations()) / spent.count();
  state.counters["recording_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_TimedGameReplay)
    ->ArgName("demo")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The longest replays: a shot game left alone for a day, as its script records it (argument
// 0), and the worst a reader takes (1): a day and an hour of the same ticks with twice as many
// idles, each run of ticks followed by waits without one. Both cost what a day of play costs;
// a forged recording of more is refused at its line before anything runs.
std::string LongestRecording(int which) {
  if (which == 0) {
    char path[] = "/tmp/marbloon-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    files::MemoryFileSystem files;
    std::ostream discard(nullptr);
    run::HeadlessOptions options;
    options.recordPath = path;
    run::RunHeadless(run::ParseScript("40 key 2\n+20 key x\n1573000 end\n").value(), files, discard,
                     discard, options);
    std::string text = Slurp(path);
    std::remove(path);
    return text;
  }
  std::string text =
      "marbloon recording 2\nstart 786520 0\nfile none 0\n1 run 40 0\n0 key 32 00 0\n"
      "1 run 20 0\n0 key 78 00 0\n";
  for (std::uint64_t ticks = 60; ticks + session::kMaxRun <= session::kMaxRecordedTicks;
       ticks += session::kMaxRun)
    text += "1 run 182 0\n60 buttons 0 0\n60 buttons 0 0\n60 buttons 0 0\n";
  return session::ResignRecording(text);
}

void BM_LongestReplay(benchmark::State& state) {
  const std::string text = LongestRecording(static_cast<int>(state.range(0)));
  Result<session::Recording> recording = session::ParseRecording(text);
  if (!recording) {
    state.SkipWithError(recording.error().c_str());
    return;
  }
  for (auto _ : state) Replay(*recording);
  state.counters["recording_bytes"] = static_cast<double>(text.size());
  state.counters["idles"] = static_cast<double>(recording->changes.back().lastIdle());
}
BENCHMARK(BM_LongestReplay)
    ->ArgName("worst")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The replay written as a GIF, at scale 1 and 2: the time includes the replay.
#if MARBLOON_HAVE_GIF
void BM_TimedGameGif(benchmark::State& state) {
  session::Recording recording;
  std::string text, problem;
  if (!Load(static_cast<int>(state.range(0)), recording, text, problem)) {
    state.SkipWithError(problem.c_str());
    return;
  }
  char path[] = "/tmp/marbloon-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  close(fd);
  int frames = 0;
  for (auto _ : state) {
    std::unique_ptr<media::GifClip> clip;
    run::HeadlessOptions options;
    options.onStart = [&](pc::Machine& machine) {
      clip = std::make_unique<media::GifClip>(machine, static_cast<int>(state.range(1)));
      static_cast<void>(clip->open(path));  // a failure shows at its end
      machine.addChangeListener(clip.get());
    };
    Status finished;
    options.onEnd = [&](const pc::Machine&) { finished = clip->finish(); };
    if (Replay(recording, options) != 0 || !finished.ok()) {
      state.SkipWithError("the clip was not made");
      break;
    }
    frames = clip->frames();
  }
  state.counters["gif_bytes"] = static_cast<double>(Slurp(path).size());
  state.counters["frames"] = frames;
  std::remove(path);
}
BENCHMARK(BM_TimedGameGif)
    ->ArgNames({"demo", "scale"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace
}  // namespace marbloon
