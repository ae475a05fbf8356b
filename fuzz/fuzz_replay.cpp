// Any bytes must read as a recording or be refused with a RecordingError naming one of its
// lines, never crash. A recording that reads must write out the same and replay to an end:
// as recorded, cut short, or gone its own way, and never touching a real file. The input is
// also tried with every line's check made good, so that the fuzzer gets past the checks to
// what the lines say.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "files/MemoryFileSystem.h"
#include "run/Run.h"
#include "session/Recording.h"
#include "session/Replay.h"

namespace {

using marbloon::session::ParseRecording;
using marbloon::session::Recording;
using marbloon::session::RecordingError;
using marbloon::session::RecordingWriter;

constexpr std::size_t kMaxInput = 64 * 1024;
// Replays longer than this (in idles) are only read: a game runs about ten idles a tick.
constexpr std::uint64_t kMaxReplayedIdle = 20000;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::size_t Lines(std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

std::string Write(const Recording& r) {
  RecordingWriter writer;
  std::string out = writer.Header(r.startTick, r.file);
  for (const auto& e : r.changes) out += writer.Line(e.idle, e.change);
  if (r.end) out += writer.End(*r.end);
  return out;
}

void Try(std::string_view text) {
  Recording recording;
  try {
    recording = ParseRecording(text);
  } catch (const RecordingError& e) {
    Check(e.line() >= 1 && static_cast<std::size_t>(e.line()) <= Lines(text) + 1);
    const std::string prefix = "line " + std::to_string(e.line()) + ": ";
    const std::string what = e.what();
    Check(what.size() > prefix.size() && what.compare(0, prefix.size(), prefix) == 0);
    Check(what.find('\n') == std::string::npos);
    return;
  }
  std::uint64_t idle = 0;
  int line = 3;
  for (const auto& e : recording.changes) {
    Check(e.idle >= idle && e.line > line);
    idle = e.idle;
    line = e.line;
  }
  if (recording.end) Check(recording.end->idle >= idle && recording.end->line > line);

  Recording again;
  try {
    again = ParseRecording(Write(recording));
  } catch (const RecordingError&) {
    Check(false);  // what was read, written out again, must read
  }
  Check(again.startTick == recording.startTick && again.file == recording.file);
  Check(again.changes.size() == recording.changes.size());
  for (std::size_t i = 0; i < again.changes.size(); ++i) {
    Check(again.changes[i].idle == recording.changes[i].idle);
    Check(again.changes[i].change == recording.changes[i].change);
  }
  Check(again.end.has_value() == recording.end.has_value());

  const std::uint64_t last = recording.end ? recording.end->idle : idle;
  if (last > kMaxReplayedIdle) return;
  marbloon::files::MemoryFileSystem files;
  std::ostringstream out, err;
  const int status = marbloon::run::RunReplay(recording, files, out, err);
  // As recorded, cut short, gone its own way, or a run-time error that the recording made
  // (its high-score file may be malformed).
  Check(status == 0 || status == 1 || status == marbloon::session::Replay::kDivergedStatus);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Try(text);
  Try(marbloon::session::ResignRecording(text));
  return 0;
}
