#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"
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
  const std::vector<pc::Change>& changesAt(std::uint64_t idle) override;
  void reached(std::uint64_t idle) override;

  // The ticks the clock moves on in idle `idle`, before its changes are taken.
  std::uint32_t ticksAt(std::uint64_t idle) const;

  // After the run, which ended with `status`: whether it went as recorded, or what differed.
  Status verify(const pc::Machine& machine, int status) const;
  bool cutShort() const { return !recording_.end.has_value(); }
  // Whether the replay itself ended the run: its end, or where the run went on past it.
  bool endedRun() const { return stoppedAt_ != 0 || diverged_; }
  // Where a cut-short recording stopped: its last line and that line's idle.
  int lastLine() const { return recording_.lines; }
  // Whether the line after it was cut in the middle (a full disk), and left out.
  bool cutInLine() const { return recording_.cutInLine; }
  std::uint64_t lastIdle() const;

 private:
  const Recording& recording_;
  std::size_t next_ = 0;  // the first entry not wholly given out
  std::vector<pc::Change> current_;
  std::uint64_t stoppedAt_ = 0;  // the idle the replay stopped in, 0 if it did not
  bool diverged_ = false;
};

// The real time a paced replay waits on; the backend that shows it gives one. Neither the
// session nor the game reads the wall clock itself.
class Pace {
 public:
  virtual ~Pace() = default;
  // A steady clock, in microseconds from any start.
  virtual std::uint64_t microseconds() = 0;
  // Shows the machine and takes the viewer's events until `microseconds`; may end the run by
  // throwing ProgramExit (the viewer stopped it).
  virtual void waitUntil(std::uint64_t microseconds) = 0;
};

// A replay at its recorded pace: each idle's changes come once the real time since the first
// idle has caught up with the recorded clock.
class PacedReplay : public pc::ChangeSource {
 public:
  PacedReplay(Replay& replay, Pace& pace) : replay_(replay), pace_(pace) {}

  std::uint32_t startTick() const override { return replay_.startTick(); }
  const std::vector<pc::Change>& changesAt(std::uint64_t idle) override;
  void reached(std::uint64_t idle) override { replay_.reached(idle); }

 private:
  Replay& replay_;
  Pace& pace_;
  std::uint64_t ticks_ = 0;  // the recorded clock so far
  std::uint64_t start_ = 0;
  bool started_ = false;
};

}  // namespace marbloon::session
