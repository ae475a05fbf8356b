/*
 * Talks to the mouse driver by running a small machine-code routine on cpu_. BuildMouseRoutine
 * writes the routine into memory_, CallMouseDriver sets its interrupt number and arguments and
 * makes the far call, and CallFunction wraps that for one driver function. The routine must be
 * built before the first call, which is why MouseInit builds, then resets, then reads.
 */
#include "input/MouseBridge.h"

#include <array>

#include "input/RoutineData.h"
#include "pc/Machine.h"
#include "pc/ProgramExit.h"

namespace marbloon::input {

namespace {

// Word and Int carry the same 16 bits between signed and unsigned: -1 is 0xFFFF and back.
std::uint16_t Word(std::int16_t value) { return static_cast<std::uint16_t>(value); }
std::int16_t Int(std::uint16_t value) { return static_cast<std::int16_t>(value); }

}  // namespace

MouseBridge::MouseBridge(pc::Machine& machine, gfx::Screen& screen, gfx::Clock& clock)
    : screen_(screen), clock_(clock), cpu_(memory_, machine) {}

void MouseBridge::BuildMouseRoutine() {
  DataReader data(kMouseRoutineData);
  for (std::uint16_t i = 0;; ++i) {
    std::string_view item = data.NextItem();
    if (item == "#") break;
    memory_.WriteByte(static_cast<std::uint16_t>(kRoutineOffset + i), HexItemLowByte(item));
  }
}

void MouseBridge::CallMouseDriver(std::int16_t& intNo, std::int16_t& ax, std::int16_t& bx,
                                  std::int16_t& cx, std::int16_t& dx) {
  // A routine that was never built would crash the machine: stop cleanly instead.
  if (memory_.ReadByte(kRoutineOffset) == 0 && memory_.ReadByte(kRoutineOffset + 1) == 0) {
    screen_.Beep();
    screen_.Beep();
    throw pc::ProgramExit{0};
  }
  // Written into the routine's own code on each call; just the low byte of intNo is used.
  memory_.WriteByte(kRoutineOffset + kInterruptByte, static_cast<std::uint8_t>(Word(intNo)));

  std::int16_t* vars[] = {&ax, &bx, &cx, &dx};
  std::array<std::uint16_t, 4> addresses{};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // The routine is given addresses, not values: four words in a row at kAxOffset, +2, +4 and +6,
    // read back after the call as the results.
    addresses[i] = static_cast<std::uint16_t>(kAxOffset + 2 * i);
    memory_.WriteWord(addresses[i], Word(*vars[i]));
  }
  cpu_.FarCall(kRoutineOffset, addresses, kStackTop);
  for (std::size_t i = 0; i < addresses.size(); ++i) *vars[i] = Int(memory_.ReadWord(addresses[i]));
}

void MouseBridge::CallFunction(std::int16_t function, std::int16_t& bx, std::int16_t& cx,
                               std::int16_t& dx) {
  std::int16_t intNo = pc::kMouseInterrupt;
  std::int16_t ax = function;
  // Callers pass these uninitialised, so they are cleared before being handed on. What comes back
  // in ax is dropped.
  bx = cx = dx = 0;
  CallMouseDriver(intNo, ax, bx, cx, dx);
}

void MouseBridge::MouseReset() {
  std::int16_t bx, cx, dx;
  CallFunction(0, bx, cx, dx);
}

void MouseBridge::MouseRead() {
  std::int16_t bx, cx, dx;
  CallFunction(3, bx, cx, dx);
  // Compared before the new state is stored; the clock counts a read as finding something just
  // when a button or the position differs.
  const bool changed = bx != mouseButtons_ || cx != mouseX_ || dx != mouseY_;
  mouseButtons_ = bx;
  mouseX_ = cx;
  mouseY_ = dx;
  clock_.NotePoll(changed);
}

void MouseBridge::MouseSetCursor(std::int16_t show) {
  std::int16_t bx, cx, dx;
  // Driver function 1 shows the pointer and 2 hides it.
  CallFunction(show != 0 ? 1 : 2, bx, cx, dx);
}

void MouseBridge::MouseInit() {
  BuildMouseRoutine();
  MouseReset();
  MouseRead();
}

std::span<const std::uint8_t> MouseBridge::routineBytes() const {
  return memory_.Bytes(kRoutineOffset, kRoutineSize);
}

void MouseBridge::PokeRoutineByteForTest(std::size_t index, std::uint8_t value) {
  memory_.WriteByte(static_cast<std::uint16_t>(kRoutineOffset + index), value);
}

}  // namespace marbloon::input
