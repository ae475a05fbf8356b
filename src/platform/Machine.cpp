/*
 * Turns EGA colour values into RGB and keeps the shared state of the emulated PC: a palette change
 * raises the dirty flag, which takeDirty() reads and clears in one call, and int 33h reaches the
 * mouse driver only while one is installed.
 */
#include "platform/Machine.h"

namespace marbloon::platform {

std::uint32_t EgaColorToRgb(std::uint8_t value) {
  // Each primary has a high bit (2/3 intensity) and a low bit (1/3).
  auto level = [value](int high, int low) -> std::uint32_t {
    // Both bits set give 0xAA + 0x55 = 0xFF. Value 20 has bits 4 and 2 set, so it becomes
    // 0xAA5500, the brown of the default palette.
    return ((value >> high) & 1) * 0xAA + ((value >> low) & 1) * 0x55;
  };
  return (level(2, 5) << 16) | (level(1, 4) << 8) | level(0, 3);
}

Machine::Machine() = default;

bool Machine::takeDirty() {
  bool was = dirty_;
  dirty_ = false;
  return was;
}

void Machine::setPalette(int index, std::uint8_t egaValue) {
  if (index < 0 || index >= static_cast<int>(palette_.size())) return;
  palette_[static_cast<std::size_t>(index)] = egaValue & 0x3F;
  dirty_ = true;
}

void Machine::typeKey(KeyCode key) {
  if (!keyboard_.push(key)) bell();
}

void Machine::interrupt(std::uint8_t number, Registers& regs) {
  if (number == kMouseInterrupt && mouse_) mouse_->handle(regs);
}

void Machine::setMouseInstalled(bool installed) {
  if (installed && !mouse_) mouse_.emplace();
  if (!installed) mouse_.reset();
}

}  // namespace marbloon::platform
