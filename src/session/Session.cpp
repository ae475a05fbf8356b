/*
 * Ties a run of the game to a recorder or a replay before its first idle, and afterwards turns the
 * way it ended into the program's exit status. A recorder listens to the machine's changes, while
 * a replay takes their place as the machine's source. finish() asks the recorder first, so the
 * replay checks are reached only when nothing is recorded.
 */
#include "session/Session.h"

namespace marbloon::session {

Status Session::record(const std::string& path,
                       const std::optional<std::vector<std::uint8_t>>& file,
                       const std::string& ticket) {
  recorder_ = std::make_unique<Recorder>();
  if (Status opened = recorder_->open(path, machine_.biosTicks(), file, ticket); !opened) {
    // Without the reset, finish() and stopInIdle() would still take the run for a recorded one.
    // The listener is added only after a good open, so the machine gets no pointer to the recorder
    // dropped here.
    recorder_.reset();
    return opened;
  }
  machine_.addChangeListener(recorder_.get());
  return {};
}

void Session::replay(const Recording& recording, Pace* pace) {
  replay_ = std::make_unique<Replay>(recording);
  if (pace == nullptr) {
    machine_.replayFrom(*replay_);
    return;
  }
  // The paced replay refers to *replay_, which must therefore exist first and stay in place;
  // finish() still asks replay_ itself.
  paced_ = std::make_unique<PacedReplay>(*replay_, *pace);
  machine_.replayFrom(*paced_);
}

int Session::finish(int status, TextSink& err) {
  if (recorder_) {
    if (Status written = recorder_->finish(machine_, status); !written) {
      err << "marbloon: " << written.error() << "\n";
      // A failed write turns 0 into 1, but a status that already tells of a failure is kept.
      return status == 0 ? 1 : status;
    }
    return status;
  }
  if (!replay_) return status;
  // The viewer closed the window or pressed Esc: nothing to check.
  if (machine_.endedInIdle() && !replay_->endedRun()) return status;
  if (Status verified = replay_->verify(machine_, status); !verified) {
    err << "marbloon: the replay went its own way: " << verified.error() << "\n";
    return Replay::kDivergedStatus;
  }
  if (replay_->cutShort() && replay_->cutInLine()) {
    err << "marbloon: the recording stops in the middle of line " << replay_->lastLine() + 1
        << " (as a full disk leaves it): replayed up to line " << replay_->lastLine() << " (idle "
        << replay_->lastIdle() << ")\n";
    return 0;
  }
  if (replay_->cutShort()) {
    err << "marbloon: the recording stops after line " << replay_->lastLine() << " (idle "
        << replay_->lastIdle() << ") without its end line: it was cut short; replayed that far\n";
    return 0;
  }
  return replay_->endedRun() ? 0 : status;
}

void Session::stopInIdle(int status, TextSink& err) {
  if (!recorder_) return;
  if (Status written = recorder_->finish(machine_, status, true); !written)
    err << "marbloon: " << written.error() << "\n";
}

bool Session::replayEnded() const {
  return replay_ && (replay_->endedRun() || !machine_.endedInIdle());
}

}  // namespace marbloon::session
