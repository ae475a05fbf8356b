#include "input/MouseBridge.h"

namespace marbloon::input {

// Stubs: being written.
MouseBridge::MouseBridge(gfx::Screen&) {}
void MouseBridge::BuildMouseRoutine() {}
void MouseBridge::CallMouseDriver(std::int16_t&, std::int16_t&, std::int16_t&, std::int16_t&,
                                  std::int16_t&) {}
void MouseBridge::MouseReset() {}
void MouseBridge::MouseRead() {}
void MouseBridge::MouseSetCursor(std::int16_t) {}
void MouseBridge::MouseInit() {}

}  // namespace marbloon::input
