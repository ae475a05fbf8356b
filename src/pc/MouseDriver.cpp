/*
 * Keeps the pointer as a last-read position plus pending motion, which a read folds in and a reset
 * replaces with the sum measured from the centre.
 */
#include "pc/MouseDriver.h"

#include <algorithm>

namespace marbloon::pc {

void MouseDriver::handle(Registers& regs) {
  switch (regs.ax) {
    case 0:  // reset: hidden and centred; answers "installed, two buttons"
      x_ = kCentreX;
      y_ = kCentreY;
      pendingX_ = centredX_;
      pendingY_ = centredY_;
      cursorFlag_ = -1;
      regs.ax = 0xFFFF;
      regs.bx = 2;
      break;
    case 1:
      // Showing stops at 0, so after two hides it takes two shows.
      if (cursorFlag_ < 0) ++cursorFlag_;
      break;
    case 2:
      --cursorFlag_;
      break;
    case 3:
      regs.bx = reportedButtons_;
      regs.cx = static_cast<std::uint16_t>(x_);
      regs.dx = static_cast<std::uint16_t>(y_);
      x_ += pendingX_;
      y_ += pendingY_;
      pendingX_ = pendingY_ = centredX_ = centredY_ = 0;
      reportedButtons_ = buttons_;
      break;
    default:
      break;
  }
}

void MouseDriver::addMotion(int dx, int dy) {
  // Motion against an edge is lost, as with a real pointer.
  pendingX_ = std::clamp(x_ + pendingX_ + dx, 0, kMaxX) - x_;
  pendingY_ = std::clamp(y_ + pendingY_ + dy, 0, kMaxY) - y_;
  // With x_ at 600, a motion of 100 leaves 39 pending but 100 here.
  centredX_ = std::clamp(kCentreX + centredX_ + dx, 0, kMaxX) - kCentreX;
  centredY_ = std::clamp(kCentreY + centredY_ + dy, 0, kMaxY) - kCentreY;
}

}  // namespace marbloon::pc
