/*
 * Reads the machine's keys for the game and tells the clock whether a poll found one; WaitForKey
 * reports just the empty ones.
 */
#include "gfx/Keyboard.h"

namespace marbloon::gfx {

Keyboard::Keyboard(pc::Machine& machine, Screen& screen, Clock& clock)
    : port_(machine.keyboardPort()), screen_(screen), clock_(clock) {}

std::string Keyboard::PollKey() {
  auto key = port_.takeKey();
  clock_.NotePoll(key.has_value());
  return key ? key->text() : std::string();
}

void Keyboard::WaitForKey() {
  while (!port_.keyWaiting()) clock_.NotePoll(false);
}

}  // namespace marbloon::gfx
