#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/Machine.h"
#include "session/Recording.h"

namespace marbloon::session {

// Plays a recording back into a machine (Machine::replayFrom). Where the recording stopped the
// run inside an idle, the replay stops there too; where it was cut short, it stops at the first
// idle past its last line. A run that goes on where the recording ended is stopped as diverged.
class Replay : public pc::ChangeSource {
 public:
  static constexpr int kDivergedStatus = 3;

  explicit Replay(const Recording& recording);

  std::uint32_t startTick() const override { return recording_.startTick; }
  std::uint32_t ticksAt(std::uint64_t idle) const override;
  const std::vector<pc::Change>& changesAt(std::uint64_t idle) override;
  void reached(std::uint64_t idle) override;

  // After the run, which ended with `status`: empty when it went as recorded, else what
  // differed.
  std::string Verify(const pc::Machine& machine, int status) const;
  bool cutShort() const { return !recording_.end.has_value(); }
  // Whether the replay itself ended the run: its end, or where the run went on past it.
  bool endedRun() const { return stoppedAt_ != 0 || diverged_; }
  // Where a cut-short recording stopped: its last line and that line's idle.
  int lastLine() const { return recording_.lines; }
  std::uint64_t lastIdle() const;

 private:
  const Recording& recording_;
  std::size_t next_ = 0;
  std::vector<pc::Change> current_;
  std::uint64_t stoppedAt_ = 0;  // the idle the replay stopped in, 0 if it did not
  bool diverged_ = false;
};

}  // namespace marbloon::session
