// What the game may do with the machine's keyboard, mouse and clock; and, one under each macro,
// a change that goes past Machine::apply(), which must not compile.
#include "pc/Machine.h"

namespace pc = marbloon::pc;

int Probe(pc::Machine& machine) {
  pc::Registers regs{3, 0, 0, 0};
  machine.interrupt(pc::kMouseInterrupt, regs);
  pc::KeyboardPort port = machine.keyboardPort();
  int seen = regs.cx + (port.keyWaiting() ? 1 : 0) + (port.takeKey() ? 1 : 0);
  seen += static_cast<int>(machine.keyboard().size() + machine.biosTicks());
  if (const pc::MouseDriver* mouse = machine.mouse()) seen += mouse->pointerX();
#if defined(PROBE_KEY_INTO_BUFFER)
  const_cast<pc::KeyBuffer&>(machine.keyboard()).push(pc::KeyCode{'0', 0x0B});
#elif defined(PROBE_KEY_OUT_OF_BUFFER)
  machine.keyboard().pop();
#elif defined(PROBE_MOUSE_MOTION)
  const_cast<pc::MouseDriver*>(machine.mouse())->addMotion(6, 0);
#elif defined(PROBE_MOUSE_BUTTONS)
  const_cast<pc::MouseDriver*>(machine.mouse())->setButtons(1);
#elif defined(PROBE_DRIVER_CALL)
  const_cast<pc::MouseDriver*>(machine.mouse())->handle(regs);
#endif
  return seen;
}
