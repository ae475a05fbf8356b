#pragma once

#include <cstdint>

#include "gfx/Screen.h"

namespace marbloon::input {

// The game's way to the mouse driver: a 53-byte machine-code routine built from hexadecimal
// text into a buffer of the data segment, patched with the interrupt number and far-called
// with the addresses of four register variables. The bytes in the buffer are what runs.
class MouseBridge {
 public:
  explicit MouseBridge(gfx::Screen& screen);

  void BuildMouseRoutine();
  // Runs the routine with interrupt intNo; ax..dx receive the registers it leaves.
  void CallMouseDriver(std::int16_t& intNo, std::int16_t& ax, std::int16_t& bx, std::int16_t& cx,
                       std::int16_t& dx);
  void MouseReset();
  void MouseRead();
  void MouseSetCursor(std::int16_t show);
  void MouseInit();

  // Written only by MouseRead.
  std::int16_t mouseX = 0;
  std::int16_t mouseY = 0;
  std::int16_t mouseButtons = 0;

  // (The data segment model and the executor are private to the bridge.)
};

}  // namespace marbloon::input
