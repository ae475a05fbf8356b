#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/TextSink.h"
#include "pc/Machine.h"
#include "session/Recorder.h"
#include "session/Recording.h"
#include "session/Replay.h"

namespace marbloon::session {

// What a run of the game is besides the game, on any machine: recorded, replayed (at full
// speed, or at the recorded pace on a backend that gives a Pace), or neither. The headless
// run, the window and the page set one up the same way before the first idle and ask it, once
// the game has ended, for the status the program ends with.
class Session {
 public:
  explicit Session(pc::Machine& machine) : machine_(machine) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Records the run into `path` from now on, starting from the machine's clock and `file`, the
  // high-score file as it is now.
  // `ticket`: the board's ticket the run is made for, if any.
  Status record(const std::string& path, const std::optional<std::vector<std::uint8_t>>& file,
                const std::string& ticket = {});
  // Replays `recording`, which must outlive the session: its start time and changes replace
  // the machine's own.
  void replay(const Recording& recording, Pace* pace = nullptr);
  bool replaying() const { return replay_ != nullptr; }
  // While recording: writes out what is held back and gives the length of the recording so
  // far, which a reader of the file may take as a whole recording. 0 when none is written.
  std::uint64_t flushRecording() { return recorder_ ? recorder_->flush() : 0; }

  // Once the game has ended with `status`: the status the program ends with. A recording that
  // could not be written makes it 1, a replay that went its own way Replay::kDivergedStatus;
  // what went wrong, and a note on a recording that was cut short, go to `err`.
  int finish(int status, TextSink& err);
  // The run is stopped inside an idle from outside the game (its display went away, and the
  // program ends at once): a recording gets its end line there, with `status`.
  void stopInIdle(int status, TextSink& err);
  // Whether the replay's last screen is one to show: the replay or the game ended the run,
  // not the viewer.
  bool replayEnded() const;

 private:
  pc::Machine& machine_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<Replay> replay_;
  std::unique_ptr<PacedReplay> paced_;
};

}  // namespace marbloon::session
