#pragma once

#include "live/sdl/SdlSignals.h"

namespace marbloon::sdl {

// SDL's video, on a display that shows the window. SDL would otherwise fall back to drivers
// that draw into nothing (offscreen, dummy), and the game would sit unseen in its menu; those
// run only when SDL_VIDEODRIVER asks for them. Throws std::runtime_error, with one line that
// says so, when no display can be reached.
class SdlSession {
 public:
  SdlSession();
  ~SdlSession();
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
};

}  // namespace marbloon::sdl
