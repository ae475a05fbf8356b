#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "live/sdl/SdlDisplay.h"
#include "pc/Machine.h"

namespace marbloon::sdl {

// When the picture goes to the window: once it or the pointer drawn on it changed, or the
// window needs it whole, and at most once a refresh of the display.
class SdlPresenter {
 public:
  explicit SdlPresenter(SdlDisplay& display) : display_(display) {}

  // The window must be drawn again (exposed, resized, its textures lost).
  void redraw() { due_ = true; }
  // The same, without waiting for the refresh.
  void redrawNow() {
    due_ = true;
    next_ = 0;
  }
  // Drawn over the picture from the next present on; none when empty.
  void setOverlay(std::optional<media::Overlay> overlay) {
    if (overlay == overlay_) return;
    overlay_ = std::move(overlay);
    due_ = true;
  }
  void presentIfDue(pc::Machine& machine, std::optional<SdlDisplay::Pointer> pointer,
                    std::uint64_t nowMs);
  // A sleep of `timeoutMs` from `nowMs`, cut short by a present that waits for the refresh.
  std::uint32_t waitLimit(std::uint64_t nowMs, std::uint32_t timeoutMs) const;

 private:
  SdlDisplay& display_;
  bool due_ = true;
  std::uint64_t next_ = 0;
  std::optional<SdlDisplay::Pointer> drawnPointer_;
  std::optional<media::Overlay> overlay_;
};

}  // namespace marbloon::sdl
