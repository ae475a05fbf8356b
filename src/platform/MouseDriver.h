#pragma once

#include <cstdint>

namespace marbloon::platform {

struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  friend bool operator==(const Registers&, const Registers&) = default;
};

// The int 33h mouse driver, functions 0 to 3, shared by every backend.
//
// Motion that the backend reports reaches the reported position one read later. The game
// resets the driver (recentring the pointer) and takes its reference position at the start
// of every play pass, then compares later reads with it; a pass takes microseconds here, so
// motion made between two passes must still show up inside the next one, or the mouse would
// never steer. Reset keeps motion not yet reported for exactly that reason.
class MouseDriver {
 public:
  static constexpr int kMaxX = 639;
  static constexpr int kMaxY = 349;

  // Runs the function in AX; unknown functions leave the registers as they came.
  void handle(Registers& regs);

  // Backend side.
  void addMotion(int dx, int dy);
  // The motion that takes the pointer (as it will next be reported) to (x, y).
  void moveTo(int x, int y);
  void setButtons(std::uint16_t bits) { buttons_ = bits; }

  // Where the pointer is, motion included: where a backend draws it.
  int pointerX() const { return x_ + pendingX_; }
  int pointerY() const { return y_ + pendingY_; }
  std::uint16_t buttons() const { return buttons_; }
  bool pointerShown() const { return cursorFlag_ == 0; }

 private:
  int x_ = 320;
  int y_ = 175;
  int pendingX_ = 0;
  int pendingY_ = 0;
  std::uint16_t buttons_ = 0;
  int cursorFlag_ = -1;  // 0 = shown, below 0 = hidden, as the driver counts
};

}  // namespace marbloon::platform
