#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/Machine.h"

namespace marbloon::session {

// A recorded run: where it started and every change the game could observe, each with the
// number of the idle() call it came in. As text, one line each, every line but the first
// closed by a four-digit check that chains it to all the lines before it:
//
//   marbloon recording 1
//   start 786520 1c2f               the BIOS ticks at the start
//   file 4 4c040000 0b7e            the high-score file at the start, or "file none"
//   0 key 31 02 5a11                at idle 0 (before the first): character 31, scan code 02
//   9 repeat 31 02 0c4e             the same key's auto-repeat, while it is held
//   4 takeback 77d0                 the unread repeats leave the keyboard buffer
//   3 tick 88f0                     3 idles later the clock moves on by a tick ("tick 5": 5)
//   0 move -4 2 9e03                the mouse moves
//   1 buttons 1 73d4                the buttons are now 1 (left)
//   2 end exit 0 5f3e00aa 61c2      the run ended: by itself (exit) or stopped inside an idle
//                                   (stop), its status and a CRC-32 of its last screen
//
// A recording that was cut at the end of a line (a killed program) is still good as far as it
// goes: it has no end line.
inline constexpr int kRecordingVersion = 1;

struct RecordingEnd {
  enum class How { kExited, kStopped };
  std::uint64_t idle = 0;
  How how = How::kExited;
  int status = 0;
  std::uint32_t screen = 0;
  int line = 0;
};

struct Recording {
  struct Entry {
    std::uint64_t idle = 0;
    pc::Change change;
    int line = 0;
  };
  std::uint32_t startTick = 0;
  std::optional<std::vector<std::uint8_t>> file;  // nothing: there was none
  std::vector<Entry> changes;
  std::optional<RecordingEnd> end;  // nothing: cut short
  int lines = 0;
};

// A recording that cannot be read; nothing of it has run.
class RecordingError : public std::runtime_error {
 public:
  RecordingError(int line, const std::string& message)
      : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// Throws RecordingError for the first bad line.
Recording ParseRecording(std::string_view text);

// Turns a run into the lines of its recording, in order, each with its end of line.
class RecordingWriter {
 public:
  std::string Header(std::uint32_t startTick, const std::optional<std::vector<std::uint8_t>>& file);
  std::string Line(std::uint64_t idle, const pc::Change& change);
  std::string End(const RecordingEnd& end);

 private:
  std::string Close(std::string content);

  std::uint32_t chain_ = 0;
  std::uint64_t lastIdle_ = 0;
};

// Gives every line its check anew: for tests and fuzzing, which change recordings on purpose.
std::string ResignRecording(std::string_view text);

// CRC-32 of the picture as the game left it: colour numbers and palette.
std::uint32_t ScreenCheck(const pc::Machine& machine);

}  // namespace marbloon::session
