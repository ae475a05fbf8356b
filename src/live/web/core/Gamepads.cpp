#include "live/web/core/Gamepads.h"

#include <algorithm>
#include <cmath>

#include "live/PlayKeys.h"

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

constexpr bool Held(std::uint32_t buttons, PadIndex index) { return (buttons >> index & 1) != 0; }

constexpr std::array<std::pair<PadIndex, int>, 4> kPlayButtons{{
    {kPadIndexX, kPadX},
    {kPadIndexY, kPadY},
    {kPadIndexLeftShoulder, kPadLeftShoulder},
    {kPadIndexRightShoulder, kPadRightShoulder},
}};

}  // namespace

void Gamepads::look(const std::vector<PadState>& pads) {
  for (std::size_t i = 0; i < pads.size(); ++i) {
    const std::uint32_t before = i < pads_.size() ? pads_[i].buttons : 0;
    const std::uint32_t pressed = pads[i].buttons & ~before;
    if (Held(pressed, kPadIndexStart)) keys_.push_back(13);
    if (Held(pressed, kPadIndexBack)) keys_.push_back('q');
    for (auto [index, button] : kPlayButtons)
      if (Held(pressed, index)) padPresses_.push_back(button);
  }
  pads_ = pads;
}

std::uint16_t Gamepads::buttons() const {
  std::uint16_t bits = 0;
  for (const PadState& pad : pads_) {
    if (Held(pad.buttons, kPadIndexA)) bits |= 1;
    if (Held(pad.buttons, kPadIndexB)) bits |= 2;
  }
  return bits;
}

std::vector<char> Gamepads::takeKeys() {
  std::vector<char> keys;
  keys.swap(keys_);
  return keys;
}

std::vector<int> Gamepads::takePadPresses() {
  std::vector<int> presses;
  presses.swap(padPresses_);
  return presses;
}

std::pair<double, double> Gamepads::motion(std::uint64_t milliseconds) const {
  double vx = 0, vy = 0;
  for (const PadState& pad : pads_) {
    vx += StickSpeed(pad.x);
    vy += StickSpeed(pad.y);
    if (Held(pad.buttons, kPadIndexLeft)) vx -= kDpadPixelsPerS;
    if (Held(pad.buttons, kPadIndexRight)) vx += kDpadPixelsPerS;
    if (Held(pad.buttons, kPadIndexUp)) vy -= kDpadPixelsPerS;
    if (Held(pad.buttons, kPadIndexDown)) vy += kDpadPixelsPerS;
  }
  // A long gap (a page in the background) is not a long push.
  const double seconds = static_cast<double>(std::min<std::uint64_t>(milliseconds, 100)) / 1000;
  return {vx * seconds, vy * seconds};
}

}  // namespace marbloon::live
