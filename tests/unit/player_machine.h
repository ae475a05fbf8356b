#pragma once

#include <functional>

#include "pc/VirtualMachine.h"

namespace marbloon::testing {

// A virtual machine that lets a test act each time the program idles; the program idles only
// inside its waits, so the state a test sees is the state between passes.
class PlayerMachine : public pc::VirtualMachine {
 public:
  using VirtualMachine::VirtualMachine;
  std::function<void()> onIdle;
  void idle() override {
    VirtualMachine::idle();
    if (onIdle) onIdle();
  }
};

}  // namespace marbloon::testing
