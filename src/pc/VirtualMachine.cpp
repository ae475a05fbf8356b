#include "pc/VirtualMachine.h"

#include <stdexcept>

#include "pc/ProgramExit.h"

namespace marbloon::pc {

VirtualMachine::VirtualMachine(std::uint32_t startTick) : Machine(startTick) {}

void VirtualMachine::takeScreenshot(const std::string& path) {
  // The PC has no picture files of its own: whoever schedules screenshots says where they go.
  if (!screenshotWriter_) throw std::logic_error("a screenshot with no writer set");
  screenshotWriter_(path);
}

void VirtualMachine::schedule(std::uint64_t tick, Event event) {
  events_.emplace(tick, std::move(event));  // multimap keeps insertion order for equal keys
  deliverInput();
}

std::vector<std::pair<std::uint64_t, std::string>> VirtualMachine::pendingScreenshots() const {
  std::vector<std::pair<std::uint64_t, std::string>> shots;
  for (const auto& [tick, event] : events_)
    if (auto* s = std::get_if<Screenshot>(&event)) shots.emplace_back(tick, s->path);
  return shots;
}

void VirtualMachine::bell() {
  beeps_.push_back(elapsedTicks());
  if (beepListener_) beepListener_(elapsedTicks());
}

void VirtualMachine::onIdle() {
  runOutputEvents();
  apply(ClockTicks{1});
  deliverInput();
}

// Input due by now is handed to the keyboard and mouse, in order. Output events stop the
// walk: input scheduled after a screenshot at the same tick waits until the picture is taken.
void VirtualMachine::deliverInput() {
  while (!events_.empty() && events_.begin()->first <= elapsedTicks()) {
    auto it = events_.begin();
    if (std::holds_alternative<Screenshot>(it->second) || std::holds_alternative<End>(it->second))
      return;
    applyInput(it->second);
    events_.erase(it);
  }
}

void VirtualMachine::applyInput(const Event& event) {
  if (auto* k = std::get_if<Key>(&event)) {
    apply(KeyTyped{k->key});
  } else if (auto* t = std::get_if<Type>(&event)) {
    for (char c : t->text) apply(KeyTyped{KeyCode{static_cast<std::uint8_t>(c), 0}});
  } else if (auto* m = std::get_if<MouseMove>(&event)) {
    moveMouseTo(m->x, m->y);
  } else if (auto* r = std::get_if<MouseMotion>(&event)) {
    apply(MouseMoved{r->dx, r->dy});
  } else if (auto* b = std::get_if<Buttons>(&event)) {
    apply(MouseButtons{b->bits});
  }
}

void VirtualMachine::runOutputEvents() {
  while (!events_.empty() && events_.begin()->first <= elapsedTicks()) {
    auto it = events_.begin();
    Event event = std::move(it->second);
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

}  // namespace marbloon::pc
