#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "pc/KeyBuffer.h"
#include "pc/MouseDriver.h"

namespace marbloon::pc {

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

// What a backend can change that the game observes. Nothing else the game can see moves
// between two idle() calls, so a run is a pure function of the changes made at each one.
struct ClockTicks {
  std::uint32_t ticks = 1;  // the tick counter moves on by this many
  friend bool operator==(const ClockTicks&, const ClockTicks&) = default;
};
struct KeyTyped {
  KeyCode key;
  bool repeat = false;  // the keyboard's auto-repeat of a held key
  friend bool operator==(const KeyTyped&, const KeyTyped&) = default;
};
// The auto-repeats in the keyboard buffer that the game has not read are taken out: a held key
// stays in its screen (docs/QUIRKS.md).
struct RepeatsTakenBack {
  friend bool operator==(const RepeatsTakenBack&, const RepeatsTakenBack&) = default;
};
struct MouseMoved {
  int dx = 0;
  int dy = 0;
  friend bool operator==(const MouseMoved&, const MouseMoved&) = default;
};
struct MouseButtons {
  std::uint16_t bits = 0;
  friend bool operator==(const MouseButtons&, const MouseButtons&) = default;
};
using Change = std::variant<ClockTicks, KeyTyped, MouseMoved, MouseButtons, RepeatsTakenBack>;

// Sees every change as it is made; `idle` is the number of the idle() call it was made in
// (0 before the first).
class ChangeListener {
 public:
  virtual ~ChangeListener() = default;
  virtual void changed(std::uint64_t idle, const Change& change) = 0;
};

// Where a replay's changes come from. While one is attached, what the backend itself reports
// is ignored: a backend need not know it is being replayed.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  virtual std::uint32_t startTick() const = 0;
  // The changes of idle `idle`, in order.
  virtual const std::vector<Change>& changesAt(std::uint64_t idle) = 0;
  // After they were applied: may end the run by throwing ProgramExit.
  virtual void reached(std::uint64_t idle) = 0;
};

// The PC the game was written for: display memory and palette, the BIOS keyboard buffer and
// tick counter, the mouse driver's interrupt, the bell. Backends supply time, input and output.
//
// A backend changes what the game observes only through apply(), and only inside idle() (or
// before the first one): the game then sees a fixed machine between two idles, and a listener
// sees every change with the number of the idle it came in.
class Machine {
 public:
  explicit Machine(std::uint32_t startTick = 0);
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

  // The buffer as it stands; a backend changes it through apply(), the game through the port.
  const KeyBuffer& keyboard() const { return keyboard_; }
  KeyboardPort keyboardPort() { return KeyboardPort(keyboard_); }
  // A key from the keyboard: a full buffer drops it and beeps, as the BIOS did.
  void typeKey(KeyCode key, bool repeat = false) { apply(KeyTyped{key, repeat}); }

  // BIOS tick counter, 0 at midnight, below kTicksPerDay.
  std::uint32_t biosTicks() const { return ticks_; }
  // The same, read by the game: counted, so that a backend can tell a wait on the clock from a
  // wait on input alone.
  std::uint32_t readClock() {
    ++clockReads_;
    return ticks_;
  }
  std::uint64_t clockReads() const { return clockReads_; }
  // Ticks the clock has moved on since the machine started.
  std::uint64_t elapsedTicks() const { return elapsed_; }

  // The one way a backend changes what the game sees. Mouse changes without a driver are lost.
  void apply(const Change& change);
  // The motion that takes the pointer to (x, y), if it is not there already.
  void moveMouseTo(int x, int y);
  // The ticks that take the counter to a clock's reading, over midnight too, as one change.
  void advanceClockTo(std::uint32_t biosTicks);

  void addChangeListener(ChangeListener* listener) { listeners_.push_back(listener); }
  // Replays `source` from the start: its start time and its changes replace the backend's.
  // Attach it before the first idle.
  void replayFrom(ChangeSource& source);
  bool replaying() const { return source_ != nullptr; }

  // A software interrupt. int 33h reaches the mouse driver when one is installed; anything
  // else returns with the registers as they came.
  virtual void interrupt(std::uint8_t number, Registers& regs);
  void setMouseInstalled(bool installed);
  // The driver as it stands, for a backend to draw its pointer; none when none is installed.
  const MouseDriver* mouse() const { return mouse_ ? &*mouse_ : nullptr; }

  virtual void bell() = 0;

  // Called by the poll operations when they keep seeing nothing new: the moment for time to
  // pass (virtual clock) or for the process to sleep (window). Backends do their part in
  // onIdle(); a replay's changes come after it.
  virtual void idle();
  // Calls of idle() so far.
  std::uint64_t idleCount() const { return idles_; }
  // Whether the run ended by a ProgramExit thrown inside idle() (a closed window, a script's
  // end), rather than by the game itself.
  bool endedInIdle() const { return endedInIdle_; }

 protected:
  virtual void onIdle() = 0;

 private:
  void change(const Change& change);

  std::uint32_t ticks_;
  std::uint64_t elapsed_ = 0;
  std::uint64_t clockReads_ = 0;
  std::uint64_t idles_ = 0;
  bool endedInIdle_ = false;
  std::vector<ChangeListener*> listeners_;
  ChangeSource* source_ = nullptr;
  Framebuffer framebuffer_{};
  Palette palette_ = kDefaultPalette;
  bool dirty_ = true;
  KeyBuffer keyboard_;
  std::optional<MouseDriver> mouse_{std::in_place};
};

}  // namespace marbloon::pc
