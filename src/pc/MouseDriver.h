#pragma once

#include <cstdint>

namespace marbloon::pc {

struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  friend bool operator==(const Registers&, const Registers&) = default;
};

// The int 33h mouse driver, functions 0 to 3, shared by every backend.
//
// What the backend reports reaches a function-3 read one read later: the read gives the state
// as the previous read left it, then takes in what came since. The game resets the driver
// (recentring the pointer) and takes its reference position at the start of every play pass,
// then compares later reads with it; a pass takes microseconds here, so motion made between
// two passes must still show up inside the next one, or the mouse would never steer. Reset
// therefore keeps the motion not yet reported, as if it had come just after the reset: it is
// kept a second time, clamped to the screen from the centre, so that a pointer pushed against
// an edge before the reset still steers after it. Buttons lag with the position, so that one
// read always gives buttons and position of the same moment (a click lands where it was made).
class MouseDriver {
 public:
  static constexpr int kMaxX = 639;
  static constexpr int kMaxY = 349;
  static constexpr int kCentreX = 320;
  static constexpr int kCentreY = 175;

  // Where the pointer is, motion included: where a backend draws it.
  int pointerX() const { return x_ + pendingX_; }
  int pointerY() const { return y_ + pendingY_; }
  // The buttons as they are now (a read may still give the ones before).
  std::uint16_t buttons() const { return buttons_; }
  bool pointerShown() const { return cursorFlag_ == 0; }

 private:
  // The game reaches the driver only through Machine::interrupt(), a backend moves it only
  // through Machine::apply().
  friend class Machine;

  // Runs the function in AX; unknown functions leave the registers as they came.
  void handle(Registers& regs);
  void addMotion(int dx, int dy);
  void setButtons(std::uint16_t bits) { buttons_ = bits; }

  int x_ = kCentreX;
  int y_ = kCentreY;
  int pendingX_ = 0;  // motion since the last read, keeping x_ + pendingX_ on the screen
  int pendingY_ = 0;
  int centredX_ = 0;  // the same motion, kept on the screen as if it began at the centre
  int centredY_ = 0;
  std::uint16_t buttons_ = 0;
  std::uint16_t reportedButtons_ = 0;
  int cursorFlag_ = -1;  // 0 = shown, below 0 = hidden, as the driver counts
};

}  // namespace marbloon::pc
