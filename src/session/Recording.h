#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "pc/Machine.h"

namespace marbloon::session {

// A recorded run: where it started and every change the game could observe, each with the
// number of the idle() call it came in. As text, one line each, every line but the first
// closed by a four-digit check that chains it to all the lines before it:
//
//   marbloon recording 2
//   start 786520 1c2f               the BIOS ticks at the start
//   file 4 4c040000 0b7e            the high-score file at the start, or "file none"
//   ticket 5f0c...e2 33a1           made for a board: the ticket it was given (from version 2)
//   0 key 31 02 5a11                at idle 0 (before the first): character 31, scan code 02
//   9 repeat 31 02 0c4e             the same key's auto-repeat, while it is held
//   4 takeback 77d0                 the unread repeats leave the keyboard buffer
//   3 tick 88f0                     3 idles later the clock moves on by a tick ("tick 5": 5)
//   1 run 40 31aa                   40 idles in a row, one later each, each with a tick
//   0 move -4 2 9e03                the mouse moves
//   1 buttons 1 73d4                the buttons are now 1 (left)
//   2 end exit 0 5f3e00aa 61c2      the run ended: by itself (exit) or stopped inside an idle
//                                   (stop), its status and a CRC-32 of its last screen
//
// Version 1 had no runs: every tick was its own line. A recording that was cut short (a killed
// program, a full disk) is still good as far as its last whole line: it has no end line.
inline constexpr int kRecordingVersion = 2;
inline constexpr int kOldestRecordingVersion = 1;

// The most a recording holds, and so the most a reader reads.
inline constexpr std::size_t kMaxRecordingBytes = 8 << 20;

// What a real run can hold, and so what a replay may cost, checked line by line: the reader
// refuses the first line past it and the recorder stops before it.
// - No backend idles more than a few times without a tick (the window wakes for a tick, a key
//   or a 10 ms wait for the game to read a button; the page for a tick or one of its events;
//   headless runs tick every idle): no gap between lines is longer than kMaxIdlesPerTick, nor
//   are there more idles than that a tick over the whole run.
// - A recording covers at most kMaxRecordedTicks (the longest script, a day and its minute of
//   grace, fits) and kMaxRecordedIdles: twice that, where a day of headless play idles once a
//   tick and a day in the window little more.
// A replay's work is then at most about two days of headless play, whatever the file says.
inline constexpr std::uint64_t kMaxIdlesPerTick = 64;
inline constexpr std::uint64_t kMaxRecordedTicks = pc::kTicksPerDay + pc::kTicksPerDay / 24;
inline constexpr std::uint64_t kMaxRecordedIdles = 2 * kMaxRecordedTicks;
// The longest run of ticks on one line (ten seconds): a killed program loses at most that
// much of a wait.
inline constexpr std::uint32_t kMaxRun = 182;

// The day's bound above, as a run's changes come.
class RecordingBound {
 public:
  // Where a change in idle `idle`, a tick `run` times over, goes past the bound ("past ...");
  // empty when it fits, and then counted.
  std::string take(std::uint64_t idle, const pc::Change& change, std::uint32_t run = 1);

 private:
  std::uint64_t ticks_ = 0;
};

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
    std::uint64_t idle = 0;  // where it starts
    pc::Change change;
    int line = 0;
    // More than 1: the change (a tick) comes again in each of the run - 1 idles after.
    std::uint32_t run = 1;
    std::uint64_t lastIdle() const { return idle + run - 1; }
  };
  int version = kRecordingVersion;
  std::uint32_t startTick = 0;
  std::optional<std::vector<std::uint8_t>> file;  // nothing: there was none
  std::string ticket;                             // the board's ticket it was made for; empty: none
  std::vector<Entry> changes;
  std::optional<RecordingEnd> end;  // nothing: cut short
  int lines = 0;                    // the whole lines read
  bool cutInLine = false;           // the line after them was cut in the middle, and left out
};

// Whether `text` can stand as a board's ticket in a recording: 1 to 64 of 0-9 and a-f.
bool IsTicketText(std::string_view text);

// The recording in `text`, or the first bad line as "line N: what is wrong"; nothing of a
// refused recording has run.
Result<Recording> ParseRecording(std::string_view text);

// Turns a run into the lines of its recording, in order, each with its end of line. Ticks of
// idles one after another that have nothing else are held back and written as one run: the
// text a call gives may be empty, or hold the run before its own line.
class RecordingWriter {
 public:
  explicit RecordingWriter(int version = kRecordingVersion) : version_(version) {}

  // `ticket`: the board's ticket the run is made for, if any.
  std::string header(std::uint32_t startTick, const std::optional<std::vector<std::uint8_t>>& file,
                     const std::string& ticket = {});
  std::string line(std::uint64_t idle, const pc::Change& change);
  std::string line(const Recording::Entry& entry);
  std::string end(const RecordingEnd& end);
  // The ticks held back, for a recording that stops without its end.
  std::string flush();

 private:
  std::string close(std::string content);

  int version_;
  std::uint32_t chain_ = 0;
  std::uint64_t lastIdle_ = 0;
  std::optional<Recording::Entry> run_;  // the ticks held back
};

// The whole text of a recording, as RecordingWriter writes it.
std::string WriteRecording(const Recording& recording);

// Gives every line its check anew: for tests and fuzzing, which change recordings on purpose.
std::string ResignRecording(std::string_view text);

// CRC-32 of the picture as the game left it: colour numbers and palette.
std::uint32_t ScreenCheck(const pc::Machine& machine);

}  // namespace marbloon::session
