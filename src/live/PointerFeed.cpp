/*
 * Notes the game's mouse driver resets and reads, and hands queued button states over one at a
 * time, in order, each needing a fresh read of the mouse first.
 */
#include "live/PointerFeed.h"

namespace marbloon::live {

void PointerFeed::noteDriverCall(std::uint16_t function, std::uint64_t nowMs) {
  if (function == 0) {
    resetSeen_ = true;
    lastResetMs_ = nowMs;
  } else if (function == 3) {
    readSinceInput_ = true;
  }
}

void PointerFeed::queueButtons(std::uint16_t bits) {
  if (bits == buttons_) return;
  buttons_ = bits;
  queue_.push_back(bits);
}

std::optional<std::uint16_t> PointerFeed::takeDueButtons() {
  if (!buttonsDue()) return std::nullopt;
  std::uint16_t bits = queue_.front();
  queue_.pop_front();
  readSinceInput_ = false;
  return bits;
}

}  // namespace marbloon::live
