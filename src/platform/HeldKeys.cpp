/*
 * Tracks which keys are down and which of those are spent, so that a spent key's repeats are
 * refused until it is released or pressed afresh.
 */
#include "platform/HeldKeys.h"

namespace marbloon::platform {

bool HeldKeys::admit(int usage, bool repeat) {
  // Positions outside the table are not tracked and pass.
  if (usage < 0 || usage >= kPositions) return true;
  const auto at = static_cast<std::size_t>(usage);
  held_.set(at);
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

void HeldKeys::screenChanged() { spent_ |= held_; }

}  // namespace marbloon::platform
