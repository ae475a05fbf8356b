#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "pc/MouseDriver.h"
#include "pc/VirtualMachine.h"

namespace marbloon::pc {
namespace {

// The driver as the game and a backend reach it: called through int 33h, moved through
// Machine::apply().
struct Driver {
  Registers Call(std::uint16_t function) {
    Registers regs{function, 0, 0, 0};
    vm.interrupt(kMouseInterrupt, regs);
    return regs;
  }
  // Function 3 twice: the second read gives what the first took in.
  Registers ReadSettled() {
    Call(3);
    return Call(3);
  }
  void Move(int dx, int dy) { vm.apply(MouseMoved{dx, dy}); }
  void MoveTo(int x, int y) { vm.moveMouseTo(x, y); }
  void Press(std::uint16_t bits) { vm.apply(MouseButtons{bits}); }
  const MouseDriver& state() const { return *vm.mouse(); }

  VirtualMachine vm;
};

TEST(MouseDriver, ResetAnswersInstalledWithTwoButtonsAndCentresThePointer) {
  Driver driver;
  driver.Move(-200, 100);
  driver.ReadSettled();
  driver.Call(1);
  EXPECT_EQ(driver.Call(0), (Registers{0xFFFF, 2, 0, 0}));
  EXPECT_FALSE(driver.state().pointerShown());
  EXPECT_EQ(driver.Call(3), (Registers{3, 0, 320, 175}));
}

TEST(MouseDriver, ReadGivesButtonsAndPositionOneReadLater) {
  Driver driver;
  driver.MoveTo(100, 40);
  driver.Press(1);
  EXPECT_EQ(driver.state().pointerX(), 100);  // the backend draws it there at once
  EXPECT_EQ(driver.state().buttons(), 1);
  EXPECT_EQ(driver.Call(3), (Registers{3, 0, 320, 175}));
  // Button and position of the same moment, so the click lands where it was made.
  EXPECT_EQ(driver.Call(3), (Registers{3, 1, 100, 40}));
  driver.Press(3);
  driver.Call(3);
  EXPECT_EQ(driver.Call(3), (Registers{3, 3, 100, 40}));
}

TEST(MouseDriver, UnknownFunctionsLeaveTheRegisters) {
  Driver driver;
  Registers regs{7, 0x1234, 0x5678, 0x9ABC};
  driver.vm.interrupt(kMouseInterrupt, regs);
  EXPECT_EQ(regs, (Registers{7, 0x1234, 0x5678, 0x9ABC}));
}

TEST(MouseDriver, ShowAndHideCountLikeTheDriver) {
  struct Case {
    std::vector<std::uint16_t> functions;  // after a reset
    bool shown;
  } cases[] = {
      {{}, false},        {{1}, true},           {{1, 1}, true},
      {{1, 1, 2}, false}, {{2, 1}, false},       {{2, 1, 1}, true},
      {{1, 2, 1}, true},  {{2, 2, 1, 1}, false}, {{1, 0}, false},  // reset hides again
  };
  for (const Case& c : cases) {
    Driver driver;
    driver.Call(0);
    for (std::uint16_t f : c.functions) driver.Call(f);
    EXPECT_EQ(driver.state().pointerShown(), c.shown) << ::testing::PrintToString(c.functions);
  }
}

TEST(MouseDriver, PointerStaysOnTheScreen) {
  struct Case {
    std::vector<std::pair<int, int>> moves;  // from the centre, all before one read
    int x, y;
  } cases[] = {
      {{{1000, 0}}, 639, 175},
      {{{-1000, -1000}}, 0, 0},
      {{{0, 500}}, 320, 349},
      {{{319, 174}}, 639, 349},
      // Motion against an edge is lost: coming back starts at once.
      {{{1000, 0}, {-50, 0}}, 589, 175},
      {{{0, -400}, {0, 10}}, 320, 10},
  };
  for (const Case& c : cases) {
    Driver driver;
    for (auto [dx, dy] : c.moves) driver.Move(dx, dy);
    EXPECT_EQ(driver.state().pointerX(), c.x);
    EXPECT_EQ(driver.state().pointerY(), c.y);
    const Registers read = driver.ReadSettled();
    EXPECT_EQ(read.cx, c.x);
    EXPECT_EQ(read.dx, c.y);
  }
}

TEST(MouseDriver, MoveToTargetsThePointerAfterEarlierMotion) {
  Driver driver;
  driver.Move(30, 30);
  driver.MoveTo(5, 6);
  EXPECT_EQ(driver.ReadSettled(), (Registers{3, 0, 5, 6}));
  driver.MoveTo(700, -3);
  EXPECT_EQ(driver.ReadSettled(), (Registers{3, 0, 639, 0}));
}

// Motion that came before a reset is reported after it, as if it had come just after it.
TEST(MouseDriver, ResetKeepsUnreportedMotionFromTheCentre) {
  struct Case {
    int startX, startY;  // where the pointer stood, read, before the motion
    int dx, dy;
    int x, y;  // the second read after the reset
  } cases[] = {
      {320, 175, 10, -4, 330, 171},
      {100, 100, -30, 0, 290, 175},
      // Pushed against an edge before the reset: the motion still counts from the centre.
      {639, 175, 10, 0, 330, 175},
      {0, 349, -25, 40, 295, 215},
      {639, 0, 900, -900, 639, 0},
  };
  for (const Case& c : cases) {
    Driver driver;
    driver.MoveTo(c.startX, c.startY);
    driver.ReadSettled();
    driver.Move(c.dx, c.dy);
    driver.Call(0);
    EXPECT_EQ(driver.Call(3), (Registers{3, 0, 320, 175}));
    EXPECT_EQ(driver.Call(3),
              (Registers{3, 0, static_cast<std::uint16_t>(c.x), static_cast<std::uint16_t>(c.y)}))
        << c.startX << "," << c.startY;
  }
}

}  // namespace
}  // namespace marbloon::pc
