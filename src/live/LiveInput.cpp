/*
 * Collects mouse motion, button states and typed keys while the game is not running and passes
 * them to the machine in batches. Motion and keys wait in members until applyGathered(); buttons
 * go through feed_, which decides when a change is due. noteInterrupt() watches the game's mouse
 * calls to learn of screen changes. resume() records the machine's counters, and the two waitsOn
 * questions compare against that record, so it must be called before the stretch of running they
 * are to judge.
 */
#include "live/LiveInput.h"

#include <algorithm>

namespace marbloon::live {

std::pair<int, int> MotionCarry::take(double dx, double dy) {
  // Two moves of 0.6 give 0 and then 1, with 0.2 left for the next.
  x_ += dx;
  y_ += dy;
  // Whole pixels toward zero, so that a carry never grows past one pixel either way.
  int wholeX = static_cast<int>(x_);
  int wholeY = static_cast<int>(y_);
  x_ -= wholeX;
  y_ -= wholeY;
  return {wholeX, wholeY};
}

void LiveInput::noteInterrupt(std::uint8_t number, const pc::Registers& regs, std::uint64_t nowMs) {
  if (number != pc::kMouseInterrupt) return;
  // Counted even without a mouse driver, since waitsOnClockAlone() asks only whether the game
  // called.
  ++mouseCalls_;
  if (machine_.mouse()) feed_.noteDriverCall(regs.ax, nowMs);
  // The game shows or hides the pointer only as it changes screens.
  if (regs.ax == 1 || regs.ax == 2) {
    heldKeys_.screenChanged();  // taken back at the next idle, where changes are made
  }
}

bool LiveInput::takeBackUnreadRepeats() {
  if (!heldKeys_.takeBackDue(machine_.biosTicks(), machine_.keyboard().reads())) return false;
  // Unread repeats can sit in two places: still queued here, or already in the machine's keyboard
  // buffer. Both are cleared, and fresh presses in the queue stay.
  std::erase_if(keys_, [](const pc::KeyTyped& key) { return key.repeat; });
  if (machine_.keyboard().hasRepeats()) machine_.apply(pc::RepeatsTakenBack{});
  return true;
}

void LiveInput::moveCarried(MotionCarry& carry, double dx, double dy) {
  if (!machine_.mouse()) return;
  auto [x, y] = carry.take(dx, dy);
  // Less than a whole pixel stays in the carry and does not count as input.
  if (x == 0 && y == 0) return;
  motionDx_ += x;
  motionDy_ += y;
  feed_.noteInputApplied();
}

std::pair<int, int> LiveInput::pointerAhead() const {
  const pc::MouseDriver* driver = machine_.mouse();
  if (!driver) return {0, 0};
  return {std::clamp(driver->pointerX() + motionDx_, 0, pc::MouseDriver::kMaxX),
          std::clamp(driver->pointerY() + motionDy_, 0, pc::MouseDriver::kMaxY)};
}

bool LiveInput::moveTo(int x, int y) {
  if (!machine_.mouse()) return false;
  auto [aheadX, aheadY] = pointerAhead();
  if (x == aheadX && y == aheadY) return false;
  motionDx_ += x - aheadX;
  motionDy_ += y - aheadY;
  feed_.noteInputApplied();
  return true;
}

void LiveInput::startPointerAt(int x, int y) {
  moveTo(x, y);
  // Noted once more because moveTo() returns early, without a note, when there is no mouse or the
  // pointer is already there.
  feed_.noteInputApplied();
}

void LiveInput::setButton(std::uint16_t bit, bool down) {
  // The controller's bits live in a field of their own, so neither source overwrites a button that
  // the other holds.
  pointerButtons_ = down ? (pointerButtons_ | bit) : (pointerButtons_ & ~bit);
  queueButtons();
}

void LiveInput::releaseButtons() {
  pointerButtons_ = 0;
  queueButtons();
}

void LiveInput::setControllerButtons(std::uint16_t bits) {
  controllerButtons_ = bits;
  queueButtons();
}

LiveInput::PointerWatch LiveInput::watchPointer(bool focused, std::uint64_t nowMs) {
  const pc::MouseDriver* driver = machine_.mouse();
  PointerWatch watch;
  watch.shown = driver && driver->pointerShown();
  // The game resets the driver at every pass of play and never while paused, so a recent
  // reset tells play from a pause, a menu or a prompt.
  watch.capture = feed_.playWantsPointer(driver != nullptr, watch.shown, focused, nowMs);
  // True only in the first call that finds the pointer shown after one that did not; the line
  // below keeps the state for the next call.
  watch.appeared = watch.shown && !pointerWasShown_;
  pointerWasShown_ = watch.shown;
  return watch;
}

bool LiveInput::inPlay(std::uint64_t nowMs) const {
  const pc::MouseDriver* driver = machine_.mouse();
  // Focus is passed as true, so the answer does not depend on the window having it.
  return feed_.playWantsPointer(driver != nullptr, driver && driver->pointerShown(), true, nowMs);
}

std::optional<PlayKeys::Press> LiveInput::playPress(int usage, char letter,
                                                    std::uint64_t nowMs) const {
  if (!inPlay(nowMs)) return std::nullopt;
  return playKeys_.press(usage, letter);
}

std::optional<PlayKeys::Press> LiveInput::playPadPress(int button, std::uint64_t nowMs) const {
  if (!inPlay(nowMs)) return std::nullopt;
  return playKeys_.padPress(button);
}

std::uint32_t LiveInput::waitLimit(std::uint32_t timeoutMs) const {
  // A pending button change shortens the wait, so that it can be applied once it is due.
  return feed_.buttonsPending() ? std::min(timeoutMs, kButtonWaitMs) : timeoutMs;
}

void LiveInput::applyGathered() {
  if (motionDx_ != 0 || motionDy_ != 0) {
    // All motion gathered since the last call goes in as one relative move.
    machine_.apply(pc::MouseMoved{motionDx_, motionDy_});
    motionDx_ = motionDy_ = 0;
    appliedSinceResume_ = true;
  }
  // Must come before the loop below, which would otherwise hand stale repeats from the queue to
  // the machine.
  if (takeBackUnreadRepeats()) appliedSinceResume_ = true;
  if (!keys_.empty()) appliedSinceResume_ = true;
  for (const pc::KeyTyped& key : keys_) machine_.apply(key);
  keys_.clear();
}

bool LiveInput::applyDueButtons() {
  auto bits = feed_.takeDueButtons();
  if (bits) machine_.apply(pc::MouseButtons{*bits});
  // Remembered until the next resume(), so that waitsOnInputAlone() does not call the game idle
  // while it may still have to react.
  if (bits) appliedSinceResume_ = true;
  return bits.has_value();
}

void LiveInput::resume() {
  clockReadsAtResume_ = machine_.clockReads();
  keyboardReadsAtResume_ = machine_.keyboard().reads();
  mouseCallsAtResume_ = mouseCalls_;
  appliedSinceResume_ = false;
}

bool LiveInput::waitsOnClockAlone() const {
  // The clock was read at least once since resume(), and neither the keyboard nor the mouse was
  // asked.
  return machine_.clockReads() != clockReadsAtResume_ &&
         machine_.keyboard().reads() == keyboardReadsAtResume_ &&
         mouseCalls_ == mouseCallsAtResume_;
}

bool LiveInput::waitsOnInputAlone(bool drew, std::uint64_t nowMs) const {
  // Anything that could still change the game without new input rules this out: a clock read, a
  // drawing, input just applied, a held key that may repeat, queued keys or buttons, or play going
  // on. As the clock must be unread here, this and waitsOnClockAlone() are never both true.
  return machine_.clockReads() == clockReadsAtResume_ && !drew && !appliedSinceResume_ &&
         !heldKeys_.anyHeld() && !machine_.keyboard().hasRepeats() && keys_.empty() &&
         !feed_.buttonsPending() && !inPlay(nowMs);
}

}  // namespace marbloon::live
