#include "live/web/core/Gamepads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "live/PlayKeys.h"

namespace marbloon::live {

namespace {

constexpr std::uint32_t Bit(PadIndex index) { return 1u << index; }

// What a run of looks gives the game: buttons held after the last, keys and play's presses.
struct Given {
  std::uint16_t buttons = 0;
  std::string keys;
  std::vector<int> presses;
};

Given Look(const std::vector<std::vector<PadState>>& looks) {
  Gamepads pads;
  Given given;
  for (const auto& look : looks) {
    pads.look(look);
    for (char key : pads.takeKeys()) given.keys += key;
    for (int press : pads.takePadPresses()) given.presses.push_back(press);
  }
  given.buttons = pads.buttons();
  return given;
}

TEST(Gamepads, ButtonsAreTheWindowsControllers) {
  struct Case {
    const char* name;
    std::vector<std::vector<PadState>> looks;
    std::uint16_t buttons;
    std::string keys;
    std::vector<int> presses;
  };
  const PadState a{Bit(kPadIndexA)};
  const PadState start{Bit(kPadIndexStart)};
  const std::vector<Case> cases = {
      {"A is the left button while held", {{a}}, 1, "", {}},
      {"B the right one", {{{Bit(kPadIndexB)}}}, 2, "", {}},
      {"A let go", {{a}, {PadState{}}}, 0, "", {}},
      {"Start is Enter once while held", {{start}, {start}, {start}}, 0, "\r", {}},
      {"Start pressed twice", {{start}, {PadState{}}, {start}}, 0, "\r\r", {}},
      {"Back is q", {{{Bit(kPadIndexBack)}}}, 0, "q", {}},
      {"X, Y and the shoulders are play's",
       {{{Bit(kPadIndexX) | Bit(kPadIndexY) | Bit(kPadIndexLeftShoulder) |
          Bit(kPadIndexRightShoulder)}}},
       0,
       "",
       {kPadX, kPadY, kPadLeftShoulder, kPadRightShoulder}},
      {"the D-pad and the triggers are no buttons",
       {{{Bit(kPadIndexLeft) | Bit(kPadIndexDown) | 1u << 6 | 1u << 7}}},
       0,
       "",
       {}},
      {"two pads together", {{a, {Bit(kPadIndexB) | Bit(kPadIndexStart)}}}, 3, "\r", {}},
      {"a second pad's press though the first holds it", {{start}, {start, start}}, 0, "\r\r", {}},
      {"a pad unplugged lets go of A", {{PadState{}, a}, {PadState{}}}, 0, "", {}},
      {"a pad plugged in holding Start presses it", {{}, {start}}, 0, "\r", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Given given = Look(c.looks);
    EXPECT_EQ(given.buttons, c.buttons);
    EXPECT_EQ(given.keys, c.keys);
    EXPECT_EQ(given.presses, c.presses);
  }
}

TEST(Gamepads, TheStickAndTheDpadMoveAsTheWindowsDo) {
  struct Case {
    const char* name;
    std::vector<PadState> pads;
    std::uint64_t ms;
    double dx, dy;
  };
  const double rest = 8000.0 / 32767;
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
    pads.look(c.pads);
    auto [dx, dy] = pads.motion(c.ms);
    EXPECT_NEAR(dx, c.dx, 1e-9);
    EXPECT_NEAR(dy, c.dy, 1e-9);
  }
  Gamepads none;
  EXPECT_FALSE(none.any());
  none.look({{0, 1, 1}});
  EXPECT_TRUE(none.any());
  none.look({});
  EXPECT_FALSE(none.any()) << "all unplugged";
  EXPECT_EQ(none.motion(100), std::make_pair(0.0, 0.0));
}

}  // namespace

}  // namespace marbloon::live
