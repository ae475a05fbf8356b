/*
 * Runs the machine on a clock that moves only in idle(), with input, screenshots and the end of
 * the run taken from one queue ordered by tick. Input is applied as soon as its tick is reached,
 * while a screenshot or an end waits for the next idle() and holds back whatever is queued behind
 * it.
 */
#include "platform/VirtualMachine.h"

#include "platform/Png.h"
#include "platform/ProgramExit.h"

namespace marbloon::platform {

VirtualMachine::VirtualMachine(std::uint32_t startTick) : startTick_(startTick % kTicksPerDay) {
  screenshotWriter_ = [this](const std::string& path) {
    WriteScreenshotPng(path, framebuffer(), palette());
  };
}

std::uint32_t VirtualMachine::biosTicks() {
  // The sum wraps at midnight, while elapsed_ itself goes on counting, so event ticks count from
  // the start of the run and not from midnight.
  return static_cast<std::uint32_t>((startTick_ + elapsed_) % kTicksPerDay);
}

void VirtualMachine::schedule(std::uint64_t tick, Event event) {
  events_.emplace(tick, std::move(event));  // multimap keeps insertion order for equal keys
  // An event for a tick already reached takes effect now instead of at the next idle().
  deliverInput();
}

void VirtualMachine::typeAt(std::uint64_t tick, const std::string& text) {
  for (char c : text) keyAt(tick, KeyCode{static_cast<std::uint8_t>(c), 0});
}

void VirtualMachine::bell() {
  beeps_.push_back(elapsed_);
  if (beepListener_) beepListener_(elapsed_);
}

void VirtualMachine::idle() {
  ++idleCount_;
  // Outputs run before the clock moves: a screenshot due at tick 5 shows what the program drew
  // during tick 5, and only then does the input of tick 6 arrive.
  runOutputEvents();
  ++elapsed_;
  deliverInput();
}

// Input due by now is handed to the keyboard and mouse, in order. Output events stop the
// walk: input scheduled after a screenshot at the same tick waits until the picture is taken.
void VirtualMachine::deliverInput() {
  while (!events_.empty() && events_.begin()->first <= elapsed_) {
    auto it = events_.begin();
    if (std::holds_alternative<Screenshot>(it->second) || std::holds_alternative<End>(it->second))
      return;
    applyInput(it->second);
    events_.erase(it);
  }
}

void VirtualMachine::applyInput(const Event& event) {
  // Without an installed driver, mouse events are used up with no effect.
  MouseDriver* driver = mouse();
  if (auto* k = std::get_if<Key>(&event)) {
    typeKey(k->key);
  } else if (auto* m = std::get_if<MouseMove>(&event)) {
    if (driver) driver->moveTo(m->x, m->y);
  } else if (auto* r = std::get_if<MouseMotion>(&event)) {
    if (driver) driver->addMotion(r->dx, r->dy);
  } else if (auto* b = std::get_if<Buttons>(&event)) {
    if (driver) driver->setButtons(b->bits);
  }
}

void VirtualMachine::runOutputEvents() {
  while (!events_.empty() && events_.begin()->first <= elapsed_) {
    auto it = events_.begin();
    Event event = std::move(it->second);
    // The event leaves the queue before it acts, so an End is already gone when its exception
    // passes through.
    events_.erase(it);
    if (auto* s = std::get_if<Screenshot>(&event)) {
      screenshotWriter_(s->path);
    } else if (auto* e = std::get_if<End>(&event)) {
      throw ProgramExit{e->status};
    } else {
      applyInput(event);
    }
  }
}

}  // namespace marbloon::platform
