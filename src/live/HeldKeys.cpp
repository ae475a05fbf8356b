/*
 * Tracks for each key whether it is down and whether its repeats are spent. Spending happens on a
 * screen change or an unread clock tick, and the order to take repeats back is held until
 * takeBackDue() collects it.
 */
#include "live/HeldKeys.h"

namespace marbloon::live {

bool HeldKeys::admit(int usage, bool repeat) {
  // Positions outside the bitsets are not tracked, so they are typed every time.
  if (usage < 0 || usage >= kPositions) return true;
  const auto at = static_cast<std::size_t>(usage);
  held_.set(at);
  // Only a fresh press wakes a spent key; a repeat leaves the mark alone.
  if (!repeat) spent_.reset(at);
  return !spent_.test(at);
}

void HeldKeys::release(int usage) {
  if (usage < 0 || usage >= kPositions) return;
  held_.reset(static_cast<std::size_t>(usage));
  spent_.reset(static_cast<std::size_t>(usage));
}

bool HeldKeys::tick(bool keyboardRead) {
  if (keyboardRead) return false;
  screenChanged();
  return true;
}

void HeldKeys::screenChanged() {
  spent_ |= held_;
  takeBackDue_ = true;
}

bool HeldKeys::takeBackDue(std::uint32_t biosTicks, std::uint64_t keyboardReads) {
  // Several ticks between two calls count as one.
  if (biosTicks != lastTick_) {
    lastTick_ = biosTicks;
    if (tick(keyboardReads != readsAtTick_)) takeBackDue_ = true;
    readsAtTick_ = keyboardReads;
  }
  bool due = takeBackDue_;
  takeBackDue_ = false;
  return due;
}

}  // namespace marbloon::live
