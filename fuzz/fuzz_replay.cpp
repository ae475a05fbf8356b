// Any bytes must read as a recording or be refused with a message naming one of its lines,
// never crash. A recording that reads must write out the same and replay to an end: as
// recorded, cut short, or gone its own way, never touching a real file, and at a cost (its
// idles) in proportion to its size: a run that costs more than its bytes allow aborts. The
// input is also tried with every line's check made good, so that the fuzzer gets past the
// checks to what the lines say.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/MemoryFileSystem.h"
#include "run/Run.h"
#include "session/Recording.h"
#include "session/Replay.h"

namespace {

using marbloon::Result;
using marbloon::session::ParseRecording;
using marbloon::session::Recording;

constexpr std::size_t kMaxInput = 64 * 1024;
// The most idles a byte of recording may cost: a line of 16 bytes ("64 run 182 CHCK\n") is
// the dearest, at 64 idles of gap and a run of 182.
constexpr std::uint64_t kMaxIdlesPerByte = 16;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::size_t Lines(std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Every change with the idle it comes in, runs taken apart.
std::vector<std::pair<std::uint64_t, marbloon::pc::Change>> Expanded(const Recording& r) {
  std::vector<std::pair<std::uint64_t, marbloon::pc::Change>> all;
  for (const auto& e : r.changes)
    for (std::uint64_t idle = e.idle; idle <= e.lastIdle(); ++idle)
      all.emplace_back(idle, e.change);
  return all;
}

void Try(std::string_view text) {
  const Result<Recording> read = ParseRecording(text);
  if (!read) {
    const std::string& what = read.error();
    Check(what.compare(0, 5, "line ") == 0);
    const std::size_t colon = what.find(": ");
    Check(colon != std::string::npos && colon > 5);
    const std::size_t line = std::stoul(what.substr(5, colon - 5));
    Check(line >= 1 && line <= Lines(text) + 1);
    Check(what.size() > colon + 2 && what.find('\n') == std::string::npos);
    return;
  }
  const Recording& recording = *read;
  std::uint64_t idle = 0;
  int line = 3;
  for (const auto& e : recording.changes) {
    Check(e.idle >= idle && e.line > line && e.run >= 1);
    idle = e.lastIdle();
    line = e.line;
  }
  if (recording.end) Check(recording.end->idle >= idle && recording.end->line > line);

  const Result<Recording> again = ParseRecording(marbloon::session::WriteRecording(recording));
  Check(again.ok());  // what was read, written out again, must read
  Check(again->startTick == recording.startTick && again->file == recording.file);
  // Ticks on lines of their own may come back as runs: the same changes at the same idles.
  Check(Expanded(*again) == Expanded(recording));
  Check(again->end.has_value() == recording.end.has_value());
  Check(marbloon::session::WriteRecording(*again) == marbloon::session::WriteRecording(recording));

  marbloon::files::MemoryFileSystem files;
  std::ostringstream out, err;
  std::uint64_t idles = 0;
  marbloon::run::HeadlessOptions options;
  options.onEnd = [&idles](const marbloon::pc::Machine& machine) { idles = machine.idleCount(); };
  const int status = marbloon::run::RunReplay(recording, files, out, err, options);
  // As recorded, cut short, gone its own way, or a run-time error that the recording made
  // (its high-score file may be malformed).
  Check(status == 0 || status == 1 || status == marbloon::session::Replay::kDivergedStatus);
  Check(idles <= kMaxIdlesPerByte * text.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Try(text);
  Try(marbloon::session::ResignRecording(text));
  return 0;
}
