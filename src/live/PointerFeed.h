#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace marbloon::live {

// How a backend with a real pointer feeds the game's mouse driver; the window and the browser
// share it. A button change reaches the driver only once the game has read the mouse since
// the last change, so that a quick click is seen, and seen where the pointer went before it.
// Play is told from a pause, a menu or a prompt by the driver resets it makes every pass.
class PointerFeed {
 public:
  // How long play keeps the pointer after the game last reset the driver.
  static constexpr std::uint64_t kPlayCaptureMs = 200;

  // Every int 33h call the game makes, by function number, on the backend's clock.
  void noteDriverCall(std::uint16_t function, std::uint64_t nowMs);
  // A change the game will see only after its next read of the mouse.
  void noteInputApplied() { readSinceInput_ = false; }

  // The buttons as they now stand; a change waits its turn for the driver.
  void queueButtons(std::uint16_t bits);
  std::uint16_t buttons() const { return buttons_; }
  bool buttonsPending() const { return !queue_.empty(); }
  bool buttonsDue() const { return !queue_.empty() && readSinceInput_; }
  // The next change for the driver when it is due; the one after waits for another read.
  std::optional<std::uint16_t> takeDueButtons();

  // Play holds the pointer: the game hides it and has reset the driver lately.
  bool playWantsPointer(bool driverInstalled, bool pointerShown, bool focused,
                        std::uint64_t nowMs) const {
    return driverInstalled && !pointerShown && focused && resetSeen_ &&
           nowMs - lastResetMs_ < kPlayCaptureMs;
  }

 private:
  std::uint16_t buttons_ = 0;  // as last queued
  std::deque<std::uint16_t> queue_;
  bool readSinceInput_ = true;
  bool resetSeen_ = false;
  std::uint64_t lastResetMs_ = 0;
};

}  // namespace marbloon::live
