#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "live/HeldKeys.h"
#include "live/PlayKeys.h"
#include "live/PointerFeed.h"
#include "pc/Machine.h"

namespace marbloon::live {

// Motion in a backend's own units becomes whole screen pixels; what is left of a pixel waits
// for the next motion, so that slow motion adds up instead of vanishing.
class MotionCarry {
 public:
  std::pair<int, int> take(double dx, double dy);
  void reset() { x_ = y_ = 0; }

 private:
  double x_ = 0;
  double y_ = 0;
};

// The input of a backend with a real keyboard and pointer, the window's and the browser's
// alike: the backend translates its own events into these calls, and the game sees what they
// gathered only when the backend applies it inside idle(). Held keys stay in their screen,
// button changes wait for the game's reads, motion is gathered into one change.
class LiveInput {
 public:
  // Longest sleep while button changes wait for the game to read the mouse.
  static constexpr std::uint32_t kButtonWaitMs = 10;

  explicit LiveInput(pc::Machine& machine) : machine_(machine) {}

  // Every software interrupt the game makes, before the machine runs it, on the backend's
  // clock: the driver's resets tell play, its reads let buttons through, and showing or hiding
  // the pointer is a change of screens.
  void noteInterrupt(std::uint8_t number, const pc::Registers& regs, std::uint64_t nowMs);

  // --- Keys.
  // Whether a press (`repeat` false) or an auto-repeat of the key at `usage` may type.
  bool admitKey(int usage, bool repeat) { return heldKeys_.admit(usage, repeat); }
  void releaseKey(int usage) { heldKeys_.release(usage); }
  void type(pc::KeyCode key, bool repeat) { keys_.push_back(pc::KeyTyped{key, repeat}); }
  // The player's keys for play; outside it every key keeps its own meaning.
  void setPlayKeys(const PlayKeys& keys) { playKeys_ = keys; }
  // Play is on: the game reset the driver lately and hides the pointer (a pause, a menu and a
  // prompt do neither), whether or not the window has the focus.
  bool inPlay(std::uint64_t nowMs) const;
  // In play, what the press of the key at `usage` (`letter` on the layout, or 0) gives the
  // game instead of its usual meaning; none outside play or for a key play does not use.
  std::optional<PlayKeys::Press> playPress(int usage, char letter, std::uint64_t nowMs) const;
  std::optional<PlayKeys::Press> playPadPress(int button, std::uint64_t nowMs) const;
  // When the game changed screens or went a clock tick without reading the keyboard: takes
  // back the repeats it has not read, gathered or in its buffer. Whether it did.
  bool takeBackUnreadRepeats();

  // --- The pointer, in screen pixels. Nothing moves without a driver.
  // Relative motion (a captured or locked pointer), fractions carried over.
  void moveBy(double dx, double dy) { moveCarried(pointerCarry_, dx, dy); }
  // The same from a controller's stick, with a carry of its own.
  void moveByStick(double dx, double dy) { moveCarried(stickCarry_, dx, dy); }
  // Capture began or ended: a fraction left from before means nothing now.
  void resetPointerCarry() { pointerCarry_.reset(); }
  // Takes the pointer to (x, y); false when it is there already.
  bool moveTo(int x, int y);
  // The driver's pointer starts where the system's is, as the game shows it.
  void startPointerAt(int x, int y);
  // Where the pointer goes once the gathered motion is applied.
  std::pair<int, int> pointerAhead() const;

  // --- Buttons: the pointer's own (mouse or touch) and the controllers', seen together.
  void setButton(std::uint16_t bit, bool down);
  // The window lost focus: the release may happen elsewhere.
  void releaseButtons();
  void setControllerButtons(std::uint16_t bits);

  // What the backend does with its pointer, looked at once an idle pass.
  struct PointerWatch {
    bool capture = false;   // play wants the pointer captured (or locked)
    bool shown = false;     // the game draws its own pointer
    bool appeared = false;  // the game's pointer just came up
  };
  PointerWatch watchPointer(bool focused, std::uint64_t nowMs);

  // --- Waits.
  // A key or a button change is ready for the game: an idle need not sleep.
  bool waiting() const { return !keys_.empty() || feed_.buttonsDue(); }
  bool buttonsPending() const { return feed_.buttonsPending(); }
  // A sleep of `timeoutMs` cut short while a button change waits for the game's read.
  std::uint32_t waitLimit(std::uint32_t timeoutMs) const;

  // --- Inside idle(): what the game sees changes here.
  // The gathered motion, then the repeats taken back when due, then the keys.
  void applyGathered();
  // One button change when the game has read the mouse since the last; whether one went.
  bool applyDueButtons();

  // --- Sleeping until an event.
  // The backend hands the machine back to the game: the last thing an idle does.
  void resume();
  // Whether the game waits on input alone: since resume() it read no clock and drew nothing
  // (`drew`), it was given nothing new, and nothing here moves with time (no key held, no
  // repeat to take back, no button change due, play not holding the pointer). Its next idle
  // then finds the same machine whenever it comes, so the backend may sleep until an event
  // instead of until the next tick.
  bool waitsOnInputAlone(bool drew, std::uint64_t nowMs) const;
  // Whether the game waits on the clock alone: since resume() it read the clock and neither
  // the keyboard nor the mouse. Input can then change nothing it does before the next tick, so
  // the backend's events need not wake it sooner.
  bool waitsOnClockAlone() const;

 private:
  void moveCarried(MotionCarry& carry, double dx, double dy);
  void queueButtons() { feed_.queueButtons(pointerButtons_ | controllerButtons_); }

  pc::Machine& machine_;
  HeldKeys heldKeys_;
  PointerFeed feed_;
  PlayKeys playKeys_ = PlayKeys::Defaults();
  std::vector<pc::KeyTyped> keys_;
  MotionCarry pointerCarry_;
  MotionCarry stickCarry_;
  int motionDx_ = 0;  // gathered, not yet applied
  int motionDy_ = 0;
  std::uint16_t pointerButtons_ = 0;
  std::uint16_t controllerButtons_ = 0;
  bool pointerWasShown_ = false;
  std::uint64_t mouseCalls_ = 0;  // int 33h calls of any function
  std::uint64_t clockReadsAtResume_ = 0;
  std::uint64_t keyboardReadsAtResume_ = 0;
  std::uint64_t mouseCallsAtResume_ = 0;
  bool appliedSinceResume_ = false;
};

}  // namespace marbloon::live
