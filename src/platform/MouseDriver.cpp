/*
 * Answers mouse calls by rewriting the caller's registers, and holds the reported position and the
 * pending motion apart while keeping their sum on the screen.
 */
#include "platform/MouseDriver.h"

#include <algorithm>

namespace marbloon::platform {

void MouseDriver::handle(Registers& regs) {
  switch (regs.ax) {
    case 0:  // reset: hidden and centred; answers "installed, two buttons"
      x_ = 320;
      y_ = 175;
      // Keep unreported motion inside the screen around the new centre.
      pendingX_ = std::clamp(x_ + pendingX_, 0, kMaxX) - x_;
      pendingY_ = std::clamp(y_ + pendingY_, 0, kMaxY) - y_;
      cursorFlag_ = -1;
      regs.ax = 0xFFFF;
      regs.bx = 2;
      break;
    case 1:
      if (cursorFlag_ < 0) ++cursorFlag_;
      break;
    case 2:
      --cursorFlag_;
      break;
    case 3:
      // The position goes out before the pending motion is added: after a move of 10 from x 320
      // this read says 320 and the next one 330.
      regs.bx = buttons_;
      regs.cx = static_cast<std::uint16_t>(x_);
      regs.dx = static_cast<std::uint16_t>(y_);
      x_ += pendingX_;
      y_ += pendingY_;
      pendingX_ = pendingY_ = 0;
      break;
    default:
      break;
  }
}

void MouseDriver::addMotion(int dx, int dy) {
  // The sum is clamped, not the step, so motion past an edge is lost: at x 630 a step of 20 leaves
  // 9 pending.
  pendingX_ = std::clamp(x_ + pendingX_ + dx, 0, kMaxX) - x_;
  pendingY_ = std::clamp(y_ + pendingY_ + dy, 0, kMaxY) - y_;
}

void MouseDriver::moveTo(int x, int y) {
  addMotion(x - pointerX(), y - pointerY());
}

}  // namespace marbloon::platform
