/*
 * Drives the virtual PC's keyboard, clock, mouse and colours directly, with no game running. The
 * timed tests queue events for a tick and then call idle(), which moves the clock on by one, so a
 * test decides exactly when each event falls due. Results are compared as exact tick, key and beep
 * counts.
 */
#include <gtest/gtest.h>

#include <variant>

#include "pc/ProgramExit.h"
#include "pc/VirtualMachine.h"

namespace marbloon::pc {
namespace {

TEST(KeyBuffer, FullBufferDropsNewestAndBeeps) {
  VirtualMachine vm;
  // Twenty keys and five beeps leave fifteen in the buffer, one beep for each key refused. The
  // keys kept are the oldest, so they come out from 'a' onwards in typing order.
  for (int i = 0; i < 20; ++i) vm.typeKey(KeyCode{static_cast<std::uint8_t>('a' + i), 0});
  EXPECT_EQ(vm.keyboard().size(), KeyBuffer::kCapacity);
  EXPECT_EQ(vm.beeps().size(), 5u);
  for (std::size_t i = 0; i < KeyBuffer::kCapacity; ++i)
    EXPECT_EQ(vm.keyboardPort().takeKey()->character, 'a' + i);
  EXPECT_FALSE(vm.keyboardPort().takeKey());
}

TEST(KeyBuffer, KeyTexts) {
  EXPECT_EQ(KeyCode({'6', 0x4D}).text(), "6");
  // The length is given because the text starts with a zero byte; without it the string would end
  // before its first character.
  EXPECT_EQ(KeyCode({0, scan::kLeft}).text(), std::string("\0K", 2));
}

TEST(EgaColor, PaletteValuesGiveTheirColours) {
  // The low three bits add 0xAA to blue, green and red, the next three add 0x55. So 20 (binary
  // 010100) is red 0xAA plus green 0x55, which gives 0xAA5500.
  struct Case {
    std::uint8_t value;
    std::uint32_t rgb;
  } cases[] = {{0, 0x000000},  {1, 0x0000AA},  {20, 0xAA5500}, {7, 0xAAAAAA},
               {56, 0x555555}, {57, 0x5555FF}, {62, 0xFFFF55}, {63, 0xFFFFFF}};
  for (const Case& c : cases) EXPECT_EQ(EgaColorToRgb(c.value), c.rgb) << int(c.value);
}

TEST(VirtualMachine, ClockMovesOnlyWhenIdleAndWrapsAtMidnight) {
  VirtualMachine vm(kTicksPerDay - 2);
  EXPECT_EQ(vm.biosTicks(), kTicksPerDay - 2);
  // Read twice to show that reading the clock does not move it.
  EXPECT_EQ(vm.biosTicks(), kTicksPerDay - 2);
  vm.idle();
  EXPECT_EQ(vm.biosTicks(), kTicksPerDay - 1);
  vm.idle();
  EXPECT_EQ(vm.biosTicks(), 0u);
  EXPECT_EQ(vm.elapsedTicks(), 2u);
}

TEST(VirtualMachine, InputAppearsWhenTheClockReachesItsTick) {
  VirtualMachine vm;
  vm.keyAt(0, {'a', 0});
  vm.keyAt(2, {'b', 0});
  vm.mouseAt(2, 100, 50);
  vm.buttonsAt(3, 1);
  EXPECT_EQ(vm.keyboard().size(), 1u);  // tick 0 is now
  vm.idle();
  EXPECT_EQ(vm.keyboard().size(), 1u);
  vm.idle();
  EXPECT_EQ(vm.keyboard().size(), 2u);
  EXPECT_EQ(vm.mouse()->pointerX(), 100);
  EXPECT_EQ(vm.mouse()->pointerY(), 50);
  EXPECT_EQ(vm.mouse()->buttons(), 0);
  vm.idle();
  EXPECT_EQ(vm.mouse()->buttons(), 1);
}

TEST(VirtualMachine, ScreenshotAndEndRunWhenTheProgramWaitsAtTheirTick) {
  VirtualMachine vm;
  std::vector<std::string> log;
  vm.setScreenshotWriter([&](const std::string& path) {
    log.push_back(path + " keys=" + std::to_string(vm.keyboard().size()));
  });
  vm.screenshotAt(1, "first");
  vm.keyAt(1, {'x', 0});  // after the screenshot in order: not yet in it
  vm.screenshotAt(1, "second");
  vm.endAt(2, 3);
  vm.idle();  // reaches tick 1; the key waits behind the screenshot
  EXPECT_EQ(vm.keyboard().size(), 0u);
  vm.idle();  // waits at tick 1: both pictures, the key between them
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "first keys=0");
  EXPECT_EQ(log[1], "second keys=1");
  // The second idle left the clock at tick 2 without ending the run; the end comes when the
  // program waits there, in this third call.
  try {
    vm.idle();
    FAIL() << "end did not stop the run";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 3);
  }
}

TEST(VirtualMachine, NoMouseDriverIgnoresMouseInput) {
  VirtualMachine vm;
  vm.setMouseInstalled(false);
  vm.mouseAt(0, 10, 10);
  // Function 3 asks for position and buttons, so a present driver would overwrite these distinct
  // values.
  Registers regs{3, 7, 8, 9};
  vm.interrupt(kMouseInterrupt, regs);
  EXPECT_EQ(regs, (Registers{3, 7, 8, 9}));
}

}  // namespace
}  // namespace marbloon::pc
