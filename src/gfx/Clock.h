#pragma once

#include "pc/Machine.h"

namespace marbloon::gfx {

// The clock as the game reads it, and the rule for when time passes.
//
// Every wait in the game is a loop over PollKey, ReadClock or a mouse read. Those polls report
// to NotePoll(); once they keep seeing nothing new, with no drawing in between, the machine
// idles (the virtual clock moves on; the window sleeps). A play pass draws between its polls,
// so it never idles inside itself.
class Clock {
 public:
  // Polls in a row that saw nothing new before the machine idles.
  static constexpr int kIdleAfterPolls = 4;

  explicit Clock(pc::Machine& machine) : machine_(machine) {}

  float ReadClock();

  // For the polls of the clock, the keyboard and the mouse bridge: `sawSomethingNew` resets
  // the count; the kIdleAfterPolls-th poll in a row that saw nothing idles the machine.
  void NotePoll(bool sawSomethingNew);
  // Drawing breaks a run of empty polls.
  void NoteDrawing() { emptyPolls_ = 0; }

 private:
  pc::Machine& machine_;
  int emptyPolls_ = 0;
  float lastClock_ = -1.0f;
};

}  // namespace marbloon::gfx
