/*
 * Checks how Gamepads turns snapshots of the connected pads into button presses, held mouse
 * buttons and pointer movement. Each table case starts a new Gamepads and feeds it looks in order,
 * because a press is judged against the look before; buttons() and motion() then report from the
 * state the last look left.
 */
#include "live/web/core/Gamepads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "live/PlayKeys.h"

namespace marbloon::live {

namespace {

constexpr std::uint32_t Bit(PadIndex index) { return 1u << index; }

TEST(Gamepads, APressIsAButtonThatWasNotHeldAtTheLastLook) {
  struct Case {
    const char* name;
    // Outer entries are successive looks, inner ones the pads by position, so an idle pad must
    // stay in the list to keep later pads in their places.
    std::vector<std::vector<PadState>> looks;
    std::vector<std::uint32_t> pressed;  // at each look
    std::uint16_t buttons;               // held after the last: 1 = A, 2 = B
  };
  const PadState a{Bit(kPadIndexA)};
  const PadState start{Bit(kPadIndexStart)};
  const PadState none{};
  const std::uint32_t kStart = Bit(kPadIndexStart);
  // Presses are judged pad by pad and then merged: with Start held on pad one, pad two pressing it
  // still reports kStart.
  const std::vector<Case> cases = {
      {"A is the left button while held", {{a}, {a}}, {Bit(kPadIndexA), 0}, 1},
      {"B the right one", {{{Bit(kPadIndexB)}}}, {Bit(kPadIndexB)}, 2},
      {"A let go", {{a}, {none}}, {Bit(kPadIndexA), 0}, 0},
      {"Start held is one press", {{start}, {start}, {start}}, {kStart, 0, 0}, 0},
      {"Start pressed twice", {{start}, {none}, {start}}, {kStart, 0, kStart}, 0},
      {"the D-pad is no button",
       {{{Bit(kPadIndexLeft) | Bit(kPadIndexDown)}}},
       {Bit(kPadIndexLeft) | Bit(kPadIndexDown)},
       0},
      {"two pads together",
       {{a, {Bit(kPadIndexB) | kStart}}},
       {Bit(kPadIndexA) | Bit(kPadIndexB) | kStart},
       3},
      {"a second pad's press though the first holds it",
       {{start}, {start, start}},
       {kStart, kStart},
       0},
      {"a pad unplugged lets go of A", {{none, a}, {none}}, {Bit(kPadIndexA), 0}, 0},
      {"a pad plugged in holding Start presses it", {{}, {start}}, {0, kStart}, 0},
      {"a fifth pad is not looked at", {{none, none, none, none, a}}, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gamepads pads;
    std::vector<std::uint32_t> pressed;
    for (const auto& look : c.looks)
      pressed.push_back(pads.look(look.data(), static_cast<int>(look.size())));
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(pads.buttons(), c.buttons);
  }
}

TEST(Gamepads, TheStickAndTheDpadMoveAsTheWindowsDo) {
  struct Case {
    const char* name;
    std::vector<PadState> pads;
    std::uint64_t ms;
    double dx, dy;
  };
  // The edge of the dead zone, about 0.244 of full tilt; a stick exactly there still gives no
  // movement.
  const double rest = 8000.0 / 32767;
  // Speed grows with the square of the tilt beyond the dead zone: halfway gives 0.5 * 0.5 * 480 =
  // 120 pixels a second, so 12 in 100 ms. Positive dy is downwards.
  const std::vector<Case> cases = {
      {"at rest", {{0, 0.1, -0.2}}, 100, 0, 0},
      {"inside the dead zone", {{0, rest, -rest}}, 100, 0, 0},
      {"full tilt: 480 pixels a second", {{0, 1, -1}}, 50, 24, -24},
      {"past full tilt is full tilt", {{0, 1.5, 0}}, 50, 24, 0},
      {"halfway out of the dead zone: a quarter", {{0, (1 + rest) / 2, 0}}, 100, 12, 0},
      {"the D-pad: 240 a second", {{Bit(kPadIndexRight) | Bit(kPadIndexUp)}}, 100, 24, -24},
      {"D-pad left and down", {{Bit(kPadIndexLeft) | Bit(kPadIndexDown)}}, 100, -24, 24},
      {"a gap counts as 100 ms", {{0, 1, 0}}, 5000, 48, 0},
      {"two pads add up", {{0, 1, 0}, {Bit(kPadIndexRight)}}, 100, 72, 0},
      {"a stick that says NaN rests", {{0, std::nan(""), 1}}, 100, 0, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gamepads pads;
    pads.look(c.pads.data(), static_cast<int>(c.pads.size()));
    auto [dx, dy] = pads.motion(c.ms);
    EXPECT_NEAR(dx, c.dx, 1e-9);
    EXPECT_NEAR(dy, c.dy, 1e-9);
  }
  Gamepads pads;
  EXPECT_FALSE(pads.any());
  const PadState tilted{0, 1, 1};
  pads.look(&tilted, 1);
  EXPECT_TRUE(pads.any());
  // A null pointer is valid with a count of 0, and this look must also drop the earlier tilt, or
  // motion() would keep moving the pointer.
  pads.look(nullptr, 0);
  EXPECT_FALSE(pads.any()) << "all unplugged";
  EXPECT_EQ(pads.motion(100), std::make_pair(0.0, 0.0));
}

}  // namespace

}  // namespace marbloon::live
