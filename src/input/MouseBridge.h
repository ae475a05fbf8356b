#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gfx/Clock.h"
#include "gfx/Screen.h"
#include "pc/Machine.h"
#include "pc/RoutineExecutor.h"

namespace marbloon::input {

// The game's way to the mouse driver: a 53-byte machine-code routine built from hexadecimal
// text into a buffer of the data segment, patched with the interrupt number and far-called
// with the addresses of four register variables. The bytes in the buffer are what runs.
class MouseBridge {
 public:
  // Where things sit in the data segment.
  static constexpr std::uint16_t kRoutineOffset = 0x0100;
  static constexpr std::size_t kRoutineSize = 53;
  static constexpr std::size_t kInterruptByte = 26;
  static constexpr std::uint16_t kAxOffset = 0x0140;  // then BX, CX, DX, a word each
  static constexpr std::uint16_t kStackTop = 0xFFF0;

  MouseBridge(pc::Machine& machine, gfx::Screen& screen, gfx::Clock& clock);

  void BuildMouseRoutine();
  // Runs the routine with interrupt intNo; ax..dx receive the registers it leaves.
  void CallMouseDriver(std::int16_t& intNo, std::int16_t& ax, std::int16_t& bx, std::int16_t& cx,
                       std::int16_t& dx);
  void MouseReset();
  void MouseRead();
  void MouseSetCursor(std::int16_t show);
  void MouseInit();

  // What the last MouseRead left.
  std::int16_t mouseX() const { return mouseX_; }
  std::int16_t mouseY() const { return mouseY_; }
  std::int16_t mouseButtons() const { return mouseButtons_; }

  // The routine buffer as it stands.
  std::span<const std::uint8_t> routineBytes() const;
  // For tests that need a damaged routine.
  void PokeRoutineByteForTest(std::size_t index, std::uint8_t value);

 private:
  // The driver call with fresh locals: AX = function, the rest 0.
  void CallFunction(std::int16_t function, std::int16_t& bx, std::int16_t& cx, std::int16_t& dx);

  gfx::Screen& screen_;
  gfx::Clock& clock_;
  pc::DataSegment memory_;
  pc::RoutineExecutor cpu_;
  std::int16_t mouseX_ = 0;
  std::int16_t mouseY_ = 0;
  std::int16_t mouseButtons_ = 0;
};

}  // namespace marbloon::input
