#pragma once

#include <bitset>
#include <cstdint>

namespace marbloon::live {

// Auto-repeat kept to the screen that saw the press. A held key repeats while the game goes on
// reading the keyboard in one screen; when the screen changes (the game shows or hides the
// mouse pointer) or the game goes a whole clock tick without reading the keyboard (the end of
// a game, the pause after a screen), the repeats it has not read are taken back and every held
// key stays silent until it is pressed again.
class HeldKeys {
 public:
  static constexpr int kPositions = 512;  // key positions (USB usage ids) that can be held

  // Whether a press (`repeat` false) or an auto-repeat of the key at `usage` is typed.
  bool admit(int usage, bool repeat);
  void release(int usage);
  bool anyHeld() const { return held_.any(); }
  // Once a clock tick: whether the game read the keyboard since the last one. True when the
  // held keys were spent and the unread repeats must leave the keyboard buffer.
  bool tick(bool keyboardRead);
  // The game changed screens: the held keys are spent.
  void screenChanged();

  // For a backend, once an idle before its keys reach the game, with the clock and the count of
  // keyboard reads as the game left them: whether the repeats the game has not read must leave
  // the keyboard buffer and the backend's queue now.
  bool takeBackDue(std::uint32_t biosTicks, std::uint64_t keyboardReads);

 private:
  std::bitset<kPositions> held_;
  std::bitset<kPositions> spent_;
  std::uint32_t lastTick_ = 0;
  std::uint64_t readsAtTick_ = 0;
  bool takeBackDue_ = false;
};

}  // namespace marbloon::live
