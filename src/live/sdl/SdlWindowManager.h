#pragma once

#include <SDL.h>

namespace marbloon::sdl {

// Whether a window manager looks after the window. Without one (a bare X server) nothing
// carries out a request for full screen, so the window must be sized by hand.
bool WindowManagerRuns(SDL_Window* window);

}  // namespace marbloon::sdl
