#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "live/PlayKeys.h"

namespace marbloon::live {

// A gamepad as the browser's Gamepad API gives it in its standard mapping: the buttons held
// (bit n for button n) and the left stick, each axis from -1 to 1.
struct PadState {
  std::uint32_t buttons = 0;
  double x = 0;
  double y = 0;
};

// The standard mapping's buttons that mean something to the game.
enum PadIndex {
  kPadIndexA = 0,
  kPadIndexB = 1,
  kPadIndexX = 2,
  kPadIndexY = 3,
  kPadIndexLeftShoulder = 4,
  kPadIndexRightShoulder = 5,
  kPadIndexBack = 8,
  kPadIndexStart = 9,
  kPadIndexUp = 12,
  kPadIndexDown = 13,
  kPadIndexLeft = 14,
  kPadIndexRight = 15,
};

// The buttons that play may give a job (live::PadButton), by their place.
inline constexpr std::array<std::pair<PadIndex, int>, 4> kPadPlayButtons{{
    {kPadIndexX, kPadX},
    {kPadIndexY, kPadY},
    {kPadIndexLeftShoulder, kPadLeftShoulder},
    {kPadIndexRightShoulder, kPadRightShoulder},
}};

constexpr bool PadHeld(std::uint32_t buttons, PadIndex index) {
  return (buttons >> index & 1) != 0;
}

// The page's gamepads as the window's controllers: the left stick and the D-pad move like the
// mouse (the pointer in menus, the gun in play), A is the left button, B the right one, Start
// is Enter and Back is "q"; X, Y and the shoulders are play's to give a job. The browser only
// lets a page look at its pads, so presses are what changed from one look to the next.
class Gamepads {
 public:
  static constexpr int kMaxPads = 4;

  // The pads as they stand now, by their place in the browser's list (at most kMaxPads); one
  // gone lets go of what it held. The buttons pressed since the last look, on any pad.
  std::uint32_t look(const PadState* pads, int count);
  bool any() const { return count_ > 0; }

  // Mouse buttons held on the pads (1 = A, 2 = B).
  std::uint16_t buttons() const;
  // Motion of the sticks and D-pads over `milliseconds`, in screen pixels.
  std::pair<double, double> motion(std::uint64_t milliseconds) const;

 private:
  std::array<PadState, kMaxPads> pads_{};
  int count_ = 0;
};

}  // namespace marbloon::live
