#pragma once

#include <SDL.h>

namespace marbloon::sdl {

// Whether a window manager looks after the window. Without one (a bare X server) nothing
// carries out a request for full screen, so the window must be sized by hand.
bool WindowManagerRuns(SDL_Window* window);

// A display that goes away ends the program with one line and status 1, not with Xlib's own
// message (the X connection is gone: nothing can be shown or asked any more).
void EndOnLostDisplay();

}  // namespace marbloon::sdl
