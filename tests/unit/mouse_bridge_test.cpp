#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gfx/Screen.h"
#include "input/MouseBridge.h"
#include "input/RoutineData.h"
#include "pc/ProgramExit.h"
#include "pc/RoutineExecutor.h"
#include "pc/RuntimeError.h"
#include "pc/VirtualMachine.h"

namespace marbloon::input {

using namespace marbloon::pc;

namespace {

using pc::Registers;
using ::testing::HasSubstr;

// The routine as bytes: what the data lines must turn into.
constexpr std::array<std::uint8_t, 53> kRoutine = {
    0x55, 0x8B, 0xEC, 0x56, 0x57,                          // enter
    0x8B, 0x76, 0x0C, 0x8B, 0x04, 0x8B, 0x76, 0x0A, 0x8B,  // load AX, BX
    0x1C, 0x8B, 0x76, 0x08, 0x8B, 0x0C, 0x8B, 0x76, 0x06,  // load CX, DX
    0x8B, 0x14, 0xCD, 0x21,                                // int 21h
    0x8B, 0x76, 0x0C, 0x89, 0x04, 0x8B, 0x76, 0x0A, 0x89,  // store AX, BX
    0x1C, 0x8B, 0x76, 0x08, 0x89, 0x0C, 0x8B, 0x76, 0x06,  // store CX, DX
    0x89, 0x14, 0x5F, 0x5E, 0x5D, 0xCA, 0x08, 0x00};       // leave, retf 8

// A machine whose interrupts are recorded, and answered with `answer` when one is set.
class RecordingMachine : public pc::VirtualMachine {
 public:
  struct Call {
    std::uint8_t number;
    Registers in;
  };
  void interrupt(std::uint8_t number, Registers& regs) override {
    calls.push_back({number, regs});
    if (answer) {
      regs = *answer;
    } else {
      VirtualMachine::interrupt(number, regs);
    }
  }
  std::vector<Call> calls;
  std::optional<Registers> answer;
};

class MouseBridgeTest : public ::testing::Test {
 protected:
  RecordingMachine vm;
  gfx::Clock clock{vm};
  gfx::Screen screen{vm, clock};
  MouseBridge bridge{vm, screen, clock};
};

TEST(RoutineData, ItemsAreHexadecimalInEitherCaseAndKeepTheLowByte) {
  struct Case {
    const char* item;
    int value;
  } cases[] = {{"ec", 236},  {"8B", 139},   {"8b", 139}, {"Ca", 202},   {"00", 0}, {"7", 7},
               {"1ff", 255}, {"FFFF", 255}, {"100", 0},  {"12g", 0x12}, {"", 0},   {"x1", 0}};
  for (const Case& c : cases) EXPECT_EQ(HexItemLowByte(c.item), c.value) << c.item;
}

TEST(RoutineData, ReaderSplitsItemsAcrossLines) {
  constexpr std::array<std::string_view, 4> lines = {" 55,  8b ,ec", "", "a,", "  #  "};
  DataReader reader(lines);
  std::vector<std::string> items;
  for (int i = 0; i < 7; ++i) items.emplace_back(reader.NextItem());
  EXPECT_THAT(items, ::testing::ElementsAre("55", "8b", "ec", "", "a", "", "#"));
  EXPECT_THROW(
      {
        try {
          reader.NextItem();
        } catch (const pc::RuntimeError& e) {
          EXPECT_STREQ(e.what(), "the mouse routine's text ends before its last byte");
          throw;
        }
      },
      pc::RuntimeError);
}

TEST_F(MouseBridgeTest, BuildStoresTheRoutineAndEveryCallPatchesTheInterrupt) {
  EXPECT_THAT(bridge.routineBytes(), ::testing::Each(0));
  bridge.BuildMouseRoutine();
  EXPECT_THAT(bridge.routineBytes(), ::testing::ElementsAreArray(kRoutine));
  bridge.MouseReset();
  EXPECT_EQ(bridge.routineBytes()[26], 0x33);
  ASSERT_EQ(vm.calls.size(), 1u);
  EXPECT_EQ(vm.calls[0].number, 0x33);
  bridge.BuildMouseRoutine();
  EXPECT_EQ(bridge.routineBytes()[26], 0x21);
  std::int16_t intNo = 0x1260, ax = 0, bx = 0, cx = 0, dx = 0;  // only the low byte counts
  bridge.CallMouseDriver(intNo, ax, bx, cx, dx);
  EXPECT_EQ(bridge.routineBytes()[26], 0x60);
  EXPECT_EQ(vm.calls.back().number, 0x60);
}

TEST_F(MouseBridgeTest, CallBeforeBuildingBeepsTwiceAndEndsTheProgram) {
  std::optional<int> status;
  try {
    bridge.MouseRead();
  } catch (const pc::ProgramExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vm.beeps().size(), 2u);
  EXPECT_TRUE(vm.calls.empty());
  // One of the two bytes is enough to count as built.
  bridge.PokeRoutineByteForTest(0, 0x55);
  EXPECT_THROW(bridge.MouseRead(), pc::RuntimeError);  // runs into the zeros
}

TEST_F(MouseBridgeTest, RegistersRoundTripThroughTheRoutine) {
  bridge.BuildMouseRoutine();
  vm.answer = Registers{0xFFFF, 0x8000, 0x0001, 0x7F80};
  std::int16_t intNo = 0x33, ax = 0x1234, bx = -2, cx = 0x7FFF, dx = -32768;
  bridge.CallMouseDriver(intNo, ax, bx, cx, dx);
  ASSERT_EQ(vm.calls.size(), 1u);
  EXPECT_EQ(vm.calls[0].in, (Registers{0x1234, 0xFFFE, 0x7FFF, 0x8000}));
  EXPECT_EQ(ax, -1);
  EXPECT_EQ(bx, -32768);
  EXPECT_EQ(cx, 1);
  EXPECT_EQ(dx, 0x7F80);
  EXPECT_EQ(intNo, 0x33);
}

TEST_F(MouseBridgeTest, DriverUsesPassFreshRegisters) {
  bridge.MouseInit();
  bridge.MouseSetCursor(1);
  bridge.MouseSetCursor(0);
  bridge.MouseSetCursor(-5);
  bridge.MouseRead();
  const Registers expected[] = {{0, 0, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0},
                                {2, 0, 0, 0}, {1, 0, 0, 0}, {3, 0, 0, 0}};
  ASSERT_EQ(vm.calls.size(), std::size(expected));
  for (std::size_t i = 0; i < vm.calls.size(); ++i) {
    EXPECT_EQ(vm.calls[i].number, 0x33);
    EXPECT_EQ(vm.calls[i].in, expected[i]) << i;
  }
  EXPECT_TRUE(vm.mouse()->pointerShown());
}

TEST_F(MouseBridgeTest, ReadGivesButtonsAndPosition) {
  struct Case {
    std::uint16_t bits;
    int x, y;
  } cases[] = {{0, 320, 175}, {1, 0, 0}, {2, 639, 349}, {3, 17, 300}};
  bridge.MouseInit();
  for (const Case& c : cases) {
    vm.buttonsAt(vm.elapsedTicks(), c.bits);
    vm.mouseAt(vm.elapsedTicks(), c.x, c.y);
    bridge.MouseRead();
    bridge.MouseRead();
    EXPECT_EQ(bridge.mouseButtons(), c.bits);
    EXPECT_EQ(bridge.mouseX(), c.x);
    EXPECT_EQ(bridge.mouseY(), c.y);
  }
}

TEST_F(MouseBridgeTest, NoDriverGivesZeros) {
  bridge.MouseInit();
  vm.buttonsAt(0, 3);
  bridge.MouseRead();
  ASSERT_EQ(bridge.mouseX(), 320);
  vm.setMouseInstalled(false);
  bridge.MouseReset();
  bridge.MouseSetCursor(1);
  bridge.MouseRead();
  EXPECT_EQ(bridge.mouseButtons(), 0);
  EXPECT_EQ(bridge.mouseX(), 0);
  EXPECT_EQ(bridge.mouseY(), 0);
}

TEST_F(MouseBridgeTest, ReadsThatSeeNothingNewLetTheMachineIdle) {
  bridge.MouseInit();  // (0, 320, 175) is new
  auto readsUntilIdle = [&] {
    const std::uint64_t idles = vm.idleCount();
    int reads = 0;
    while (vm.idleCount() == idles && reads < 100) {
      bridge.MouseRead();
      ++reads;
    }
    return reads;
  };
  EXPECT_EQ(readsUntilIdle(), gfx::Clock::kIdleAfterPolls);
  vm.mouseAt(vm.elapsedTicks(), 330, 175);
  // The first read still gives the old place, the second the new one, and counting starts over.
  EXPECT_EQ(readsUntilIdle(), 2 + gfx::Clock::kIdleAfterPolls);
}

TEST_F(MouseBridgeTest, DamagedRoutineEndsWithAClearMessage) {
  struct Case {
    std::size_t index;
    std::uint8_t byte;
    const char* message;
  } cases[] = {
      {5, 0x0F, "Mouse routine: unknown instruction byte 0F at offset 5"},
      {6, 0x06, "Mouse routine: unknown operand byte 06 at offset 6"},
      {47, 0x55, "Mouse routine: far return at offset 50 goes to 0000:0000, not to its caller"},
      {51, 0x0A, "Mouse routine: far return at offset 50 leaves the stack unbalanced"},
      {52, 0x01, "Mouse routine: far return at offset 50 leaves the stack unbalanced"},
  };
  for (const Case& c : cases) {
    bridge.BuildMouseRoutine();
    bridge.PokeRoutineByteForTest(c.index, c.byte);
    try {
      bridge.MouseRead();
      ADD_FAILURE() << "no error for byte " << c.index;
    } catch (const pc::RuntimeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Steering as play does it: every pass resets, reads and takes the reference x, then each of
// its two frames reads and steps the gun 6 pixels towards any change; the game waits one tick
// between passes. The mouse moves only during those waits, as it does on a fast machine.
class Player {
 public:
  Player() { bridge.MouseInit(); }

  // The gun's movement in each pass, in steps of 6 pixels (+ right, - left). `move` may
  // schedule mouse motion for the wait before each pass.
  template <typename Move>
  std::vector<int> Play(int passes, Move move) {
    std::vector<int> steps;
    for (int i = 0; i < passes; ++i) {
      move(vm.elapsedTicks() + 1);
      vm.idle();
      steps.push_back(PlayPass());
    }
    return steps;
  }
  std::vector<int> Play(int passes) {
    return Play(passes, [](std::uint64_t) {});
  }

  RecordingMachine vm;
  gfx::Clock clock{vm};
  gfx::Screen screen{vm, clock};
  MouseBridge bridge{vm, screen, clock};

 private:
  int PlayPass() {
    bridge.MouseReset();
    bridge.MouseRead();
    std::int16_t lastMouseX = bridge.mouseX();
    int steps = 0;
    for (int frame = 1; frame <= 2; ++frame) {
      clock.NoteDrawing();  // a frame draws before it reads the mouse
      bridge.MouseRead();
      if (lastMouseX < bridge.mouseX()) {
        ++steps;
        lastMouseX = bridge.mouseX();
      } else if (lastMouseX > bridge.mouseX()) {
        --steps;
        lastMouseX = bridge.mouseX();
      }
    }
    return steps;
  }
};

TEST(Steering, MouseMovedDuringTheWaitsSteersEveryPass) {
  struct Case {
    int dx;  // hand motion in every wait
    int step;
  } cases[] = {{1, 1}, {5, 1}, {40, 1}, {700, 1}, {-1, -1}, {-9, -1}, {-700, -1}, {0, 0}};
  for (const Case& c : cases) {
    Player player;
    pc::VirtualMachine& vm = player.vm;
    const std::vector<int> steps = player.Play(60, [&](std::uint64_t tick) {
      if (c.dx != 0) vm.mouseAt(tick, vm.mouse()->pointerX() + c.dx, 200);
    });
    EXPECT_THAT(steps, ::testing::Each(c.step)) << c.dx;
  }
}

TEST(Steering, ScriptedSweepsFromTheCentreSteerUntilTheMouseStops) {
  Player player;
  // Right from the centre to near the edge in 8-pixel steps, then still.
  for (int t = 1; t <= 39; ++t) player.vm.mouseAt(static_cast<std::uint64_t>(t), 320 + 8 * t, 175);
  std::vector<int> expected(50, 0);
  std::fill(expected.begin(), expected.begin() + 39, 1);
  EXPECT_EQ(player.Play(50), expected);
  // Left from where play left the pointer, by 10 pixels a tick.
  const std::uint64_t now = player.vm.elapsedTicks();
  for (int t = 1; t <= 30; ++t)
    player.vm.mouseAt(now + static_cast<std::uint64_t>(t), 320 - 10 * t, 175);
  EXPECT_THAT(player.Play(30), ::testing::Each(-1));
}

TEST(Steering, PointerAtAnEdgeDoesNotStopTheGun) {
  Player player;
  pc::VirtualMachine& vm = player.vm;
  // The menu left the pointer in the right-hand corner; the player keeps pushing right.
  vm.mouseAt(0, 639, 349);
  player.bridge.MouseRead();
  player.bridge.MouseRead();
  ASSERT_EQ(player.bridge.mouseX(), 639);
  const std::vector<int> steps = player.Play(
      100, [&](std::uint64_t tick) { vm.mouseAt(tick, vm.mouse()->pointerX() + 400, 349); });
  EXPECT_THAT(steps, ::testing::Each(1));
}

// The executor on its own: routines placed anywhere in the segment, the stack anywhere.
class RoutineExecutorTest : public ::testing::Test {
 protected:
  void Place(std::uint16_t at, std::span<const std::uint8_t> code) {
    for (std::size_t i = 0; i < code.size(); ++i)
      memory.WriteByte(static_cast<std::uint16_t>(at + i), code[i]);
  }
  // Runs the routine at `at` on four variables; returns what they hold afterwards.
  Registers Run(std::uint16_t at, std::uint16_t vars, std::uint16_t stackTop, Registers in) {
    const std::array<std::uint16_t, 4> addresses = {vars, static_cast<std::uint16_t>(vars + 2),
                                                    static_cast<std::uint16_t>(vars + 4),
                                                    static_cast<std::uint16_t>(vars + 6)};
    memory.WriteWord(addresses[0], in.ax);
    memory.WriteWord(addresses[1], in.bx);
    memory.WriteWord(addresses[2], in.cx);
    memory.WriteWord(addresses[3], in.dx);
    cpu.FarCall(at, addresses, stackTop);
    return {memory.ReadWord(addresses[0]), memory.ReadWord(addresses[1]),
            memory.ReadWord(addresses[2]), memory.ReadWord(addresses[3])};
  }

  RecordingMachine vm;
  DataSegment memory;
  RoutineExecutor cpu{memory, vm};
};

TEST_F(RoutineExecutorTest, UnpatchedInterruptLeavesTheRegisters) {
  Place(0x100, kRoutine);
  // A driver is installed, but int 21h does not reach it.
  EXPECT_EQ(Run(0x100, 0x200, 0xFFF0, {3, 1, 2, 3}), (Registers{3, 1, 2, 3}));
  ASSERT_EQ(vm.calls.size(), 1u);
  EXPECT_EQ(vm.calls[0].number, 0x21);
}

TEST_F(RoutineExecutorTest, OffsetsWrapAtTheEndOfTheSegment) {
  struct Case {
    std::uint16_t code, vars, stackTop;
  } cases[] = {
      {0xFFE0, 0x0100, 0x8000},  // code runs over the end
      {0x0100, 0xFFFF, 0x8000},  // the AX variable straddles the end
      {0x0100, 0x0200, 0x0006},  // the stack wraps below 0
      {0x0100, 0x0200, 0x0000},
  };
  for (const Case& c : cases) {
    memory = DataSegment();
    std::array<std::uint8_t, 53> code = kRoutine;
    code[26] = 0x33;
    Place(c.code, code);
    EXPECT_EQ(Run(c.code, c.vars, c.stackTop, {3, 0, 0, 0}), (Registers{3, 0, 320, 175}))
        << std::hex << c.code << " " << c.vars << " " << c.stackTop;
  }
}

TEST_F(RoutineExecutorTest, RoutineThatNeverReturnsIsStopped) {
  std::vector<std::uint8_t> code;
  for (int i = 0; i < RoutineExecutor::kMaxInstructions; ++i) code.insert(code.end(), {0x55, 0x5D});
  Place(0, code);
  EXPECT_THAT([&] { Run(0, 0x8000, 0xFFF0, {}); },
              ::testing::ThrowsMessage<pc::RuntimeError>(
                  "Mouse routine: no far return after 256 instructions"));
}

}  // namespace
}  // namespace marbloon::input
