#include "live/sdl/SdlPresenter.h"

#include <algorithm>

namespace marbloon::sdl {

void SdlPresenter::presentIfDue(pc::Machine& machine, std::optional<SdlDisplay::Pointer> pointer,
                                std::uint64_t nowMs) {
  if (machine.takeDirty()) due_ = true;
  if (pointer != drawnPointer_) due_ = true;
  if (!due_ || nowMs < next_) return;
  display_.present(machine.framebuffer(), machine.palette(), pointer,
                   overlay_ ? &*overlay_ : nullptr);
  drawnPointer_ = pointer;
  due_ = false;
  next_ = nowMs + display_.refreshMilliseconds();
}

std::uint32_t SdlPresenter::waitLimit(std::uint64_t nowMs, std::uint32_t timeoutMs) const {
  // A present still due after presentIfDue() waits for a refresh that is ahead of now.
  if (!due_) return timeoutMs;
  return std::min<std::uint32_t>(timeoutMs, static_cast<std::uint32_t>(next_ - nowMs));
}

}  // namespace marbloon::sdl
