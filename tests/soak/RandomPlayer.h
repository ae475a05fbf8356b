#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "pc/Machine.h"

namespace marbloon::soak {

// A player who does anything at all, at random but repeatably from a seed: keys of every
// kind, typed lines (numbers in and out of range, names short, long and malformed), pointer
// moves and motion, clicks with either or both buttons on the menu boxes, the title duck, the
// box outlines and anywhere else. Quitting ("4" or the QUIT box) is rare, so that a run lasts.
class RandomPlayer {
 public:
  explicit RandomPlayer(std::uint64_t seed) : state_(seed) {}

  // One tick of the player's life on `machine`.
  void Act(pc::Machine& machine);

  std::uint64_t keysTyped() const { return keysTyped_; }
  std::uint64_t linesTyped() const { return linesTyped_; }
  std::uint64_t clicks() const { return clicks_; }

 private:
  // splitmix64: the same stream from the same seed with every compiler and library.
  std::uint64_t Next();
  // 0 .. n-1.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  int Between(int low, int high) { return low + static_cast<int>(Below(high - low + 1)); }
  bool OneIn(std::uint32_t n) { return Below(n) == 0; }

  void Key(pc::Machine& machine, std::uint8_t character, std::uint8_t scan = 0);
  void TypeLine(const std::string& line);
  void FeedTyping(pc::Machine& machine);
  void Click(pc::Machine& machine, bool onTarget);
  void MoveToTarget(pc::Machine& machine);
  void Motion(pc::Machine& machine);

  std::string NumberLine();
  std::string NameLine();
  pc::KeyCode ExtendedKey();

  std::uint64_t state_;
  std::deque<pc::KeyCode> typing_;  // a line being typed, a key every few ticks
  int typeDelay_ = 0;
  int holdTicks_ = 0;  // buttons held down for this many more ticks
  std::uint64_t keysTyped_ = 0;
  std::uint64_t linesTyped_ = 0;
  std::uint64_t clicks_ = 0;
};

}  // namespace marbloon::soak
