#pragma once

#include <SDL.h>

#include <functional>

namespace marbloon::sdl {

// Whether a window manager looks after the window. Without one (a bare X server) nothing
// carries out a request for full screen, so the window must be sized by hand.
bool WindowManagerRuns(SDL_Window* window);

// Waits up to `timeoutMs` for the next event, as SDL_WaitEventTimeout does, but on X without
// SDL's wake-up: SDL wakes its own wait by sending the window a message from a second X
// connection, and when the window is closed while such a message is on its way the X server
// answers BadWindow, which Xlib takes to end a clean exit with status 1. Here the wait is on
// the X connection itself.
bool WaitForEvent(SDL_Window* window, SDL_Event& event, int timeoutMs);

// A display that goes away ends the program with one line and status 1, not with Xlib's own
// message (the X connection is gone: nothing can be shown or asked any more).
void EndOnLostDisplay();
// What to do once the display is lost, before the program ends: `last` (owned by the caller,
// which calls this again with null before `last` goes) is called then. Nothing without X11.
void BeforeEndOnLostDisplay(SDL_Window* window, const std::function<void()>* last);

}  // namespace marbloon::sdl
