#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/KeyBuffer.h"
#include "platform/MouseDriver.h"

namespace marbloon::platform {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 350;
inline constexpr std::uint32_t kTicksPerDay = 1573040;  // BIOS ticks from midnight to midnight
inline constexpr std::uint8_t kMouseInterrupt = 0x33;

using Framebuffer = std::array<std::uint8_t, kScreenWidth * kScreenHeight>;
using Palette = std::array<std::uint8_t, 16>;  // EGA colour values, 6-bit rgbRGB

// The EGA's power-on palette for the 16 colour numbers.
inline constexpr Palette kDefaultPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                            56, 57, 58, 59, 60, 61, 62, 63};

// 0xRRGGBB for a 6-bit EGA colour value (bits: r g b R G B, lower-case = low intensity).
std::uint32_t EgaColorToRgb(std::uint8_t value);

// The PC the game was written for: display memory and palette, the BIOS keyboard buffer and
// tick counter, the mouse driver's interrupt, the bell. Backends supply time, input and output.
class Machine {
 public:
  Machine();
  virtual ~Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Colour indices 0-15, row by row. Whoever writes here calls markDirty().
  Framebuffer& framebuffer() { return framebuffer_; }
  const Framebuffer& framebuffer() const { return framebuffer_; }
  void markDirty() { dirty_ = true; }
  bool takeDirty();

  void setPalette(int index, std::uint8_t egaValue);
  const Palette& palette() const { return palette_; }

  KeyBuffer& keyboard() { return keyboard_; }
  // A key from the keyboard: a full buffer drops it and beeps, as the BIOS did.
  void typeKey(KeyCode key);

  // BIOS tick counter, 0 at midnight, below kTicksPerDay.
  virtual std::uint32_t biosTicks() = 0;

  // A software interrupt. int 33h reaches the mouse driver when one is installed; anything
  // else returns with the registers as they came.
  virtual void interrupt(std::uint8_t number, Registers& regs);
  void setMouseInstalled(bool installed);
  MouseDriver* mouse() { return mouse_ ? &*mouse_ : nullptr; }

  virtual void bell() = 0;

  // Called by the poll operations when they keep seeing nothing new: the moment for time to
  // pass (virtual clock) or for the process to sleep (window).
  virtual void idle() = 0;

 private:
  Framebuffer framebuffer_{};
  Palette palette_ = kDefaultPalette;
  bool dirty_ = true;
  KeyBuffer keyboard_;
  std::optional<MouseDriver> mouse_{std::in_place};
};

}  // namespace marbloon::platform
