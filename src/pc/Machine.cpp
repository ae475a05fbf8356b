/*
 * Holds the machine's observable state and funnels clock, key and mouse changes through change(),
 * which also tells the listeners. Backend reports enter by apply(), which drops them once a replay
 * source is attached; the source's own changes go straight to change(). Each idle() raises the
 * count first, lets the backend do its part, then applies the replay's changes for that number.
 */
#include "pc/Machine.h"

#include "pc/ProgramExit.h"

namespace marbloon::pc {

std::uint32_t EgaColorToRgb(std::uint8_t value) {
  // Each primary has a high bit (2/3 intensity) and a low bit (1/3).
  auto level = [value](int high, int low) -> std::uint32_t {
    // A value of 20 has bits 2 and 4 set, so red is 0xAA, green 0x55 and blue 0: 0xAA5500.
    return ((value >> high) & 1) * 0xAA + ((value >> low) & 1) * 0x55;
  };
  return (level(2, 5) << 16) | (level(1, 4) << 8) | level(0, 3);
}

Machine::Machine(std::uint32_t startTick) : ticks_(startTick % kTicksPerDay) {}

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

void Machine::apply(const Change& c) {
  if (source_ == nullptr) change(c);
}

void Machine::moveMouseTo(int x, int y) {
  if (!mouse_) return;
  int dx = x - mouse_->pointerX();
  int dy = y - mouse_->pointerY();
  if (dx != 0 || dy != 0) apply(MouseMoved{dx, dy});
}

void Machine::advanceClockTo(std::uint32_t biosTicks) {
  // Adding a day keeps the unsigned difference from going below zero: from 1573030 to 10 gives 20
  // ticks.
  if (biosTicks != ticks_) apply(ClockTicks{(biosTicks + kTicksPerDay - ticks_) % kTicksPerDay});
}

void Machine::change(const Change& c) {
  if (auto* clock = std::get_if<ClockTicks>(&c)) {
    ticks_ = static_cast<std::uint32_t>((ticks_ + clock->ticks % kTicksPerDay) % kTicksPerDay);
    elapsed_ += clock->ticks;
  } else if (auto* key = std::get_if<KeyTyped>(&c)) {
    // The listeners hear of the key before a full buffer's beep.
    for (ChangeListener* listener : listeners_) listener->changed(idles_, c);
    if (!keyboard_.push(key->key, key->repeat)) bell();
    return;
  } else if (std::holds_alternative<RepeatsTakenBack>(c)) {
    keyboard_.dropRepeats();
  } else if (!mouse_) {
    // Returning here keeps lost mouse changes from the listeners too.
    return;
  } else if (auto* motion = std::get_if<MouseMoved>(&c)) {
    mouse_->addMotion(motion->dx, motion->dy);
  } else if (auto* buttons = std::get_if<MouseButtons>(&c)) {
    mouse_->setButtons(buttons->bits);
  }
  for (ChangeListener* listener : listeners_) listener->changed(idles_, c);
}

void Machine::replayFrom(ChangeSource& source) {
  source_ = &source;
  ticks_ = source.startTick() % kTicksPerDay;
  elapsed_ = 0;
  // Idle 0 must be applied here, because idle() counts up before it asks for changes.
  for (const Change& c : source.changesAt(idles_)) change(c);
}

void Machine::idle() {
  ++idles_;
  try {
    onIdle();
    if (source_) {
      for (const Change& c : source_->changesAt(idles_)) change(c);
      source_->reached(idles_);
    }
  } catch (const ProgramExit&) {
    endedInIdle_ = true;
    throw;
  }
}

void Machine::interrupt(std::uint8_t number, Registers& regs) {
  if (number == kMouseInterrupt && mouse_) mouse_->handle(regs);
}

void Machine::setMouseInstalled(bool installed) {
  if (installed && !mouse_) mouse_.emplace();
  if (!installed) mouse_.reset();
}

}  // namespace marbloon::pc
