#include "live/web/core/Gamepads.h"

#include <algorithm>
#include <cmath>

namespace marbloon::live {

namespace {

// The window's controller figures, so that a pad steers alike in both.
constexpr double kDeadZone = 8000.0 / 32767;  // a stick at rest never quite centres
constexpr double kStickPixelsPerS = 480;      // at full tilt
constexpr double kDpadPixelsPerS = 240;

// A stick axis as a speed: nothing in the dead zone, then growing with the square, so that
// small tilts aim finely. NaN, which a broken pad may report, is at rest.
double StickSpeed(double value) {
  const double magnitude = std::abs(value);
  if (!(magnitude > kDeadZone)) return 0;
  const double t = std::min((magnitude - kDeadZone) / (1 - kDeadZone), 1.0);
  return std::copysign(t * t * kStickPixelsPerS, value);
}

}  // namespace

std::uint32_t Gamepads::look(const PadState* pads, int count) {
  count = std::clamp(count, 0, kMaxPads);
  std::uint32_t pressed = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t before = i < count_ ? pads_[static_cast<std::size_t>(i)].buttons : 0;
    pressed |= pads[i].buttons & ~before;
  }
  std::copy(pads, pads + count, pads_.begin());
  count_ = count;
  return pressed;
}

std::uint16_t Gamepads::buttons() const {
  std::uint16_t bits = 0;
  for (int i = 0; i < count_; ++i) {
    const std::uint32_t held = pads_[static_cast<std::size_t>(i)].buttons;
    if (PadHeld(held, kPadIndexA)) bits |= 1;
    if (PadHeld(held, kPadIndexB)) bits |= 2;
  }
  return bits;
}

std::pair<double, double> Gamepads::motion(std::uint64_t milliseconds) const {
  double vx = 0, vy = 0;
  for (int i = 0; i < count_; ++i) {
    const PadState& pad = pads_[static_cast<std::size_t>(i)];
    vx += StickSpeed(pad.x);
    vy += StickSpeed(pad.y);
    if (PadHeld(pad.buttons, kPadIndexLeft)) vx -= kDpadPixelsPerS;
    if (PadHeld(pad.buttons, kPadIndexRight)) vx += kDpadPixelsPerS;
    if (PadHeld(pad.buttons, kPadIndexUp)) vy -= kDpadPixelsPerS;
    if (PadHeld(pad.buttons, kPadIndexDown)) vy += kDpadPixelsPerS;
  }
  // A long gap (a page in the background) is not a long push.
  const double seconds = static_cast<double>(std::min<std::uint64_t>(milliseconds, 100)) / 1000;
  return {vx * seconds, vy * seconds};
}

}  // namespace marbloon::live
