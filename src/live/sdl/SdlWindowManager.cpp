/*
 * Works on the X connection under SDL's window: it decides how the program ends when that
 * connection breaks, waits for events on its socket, and looks for a window manager. The functions
 * that take a window first ask SDL for the connection; under another video driver, or built
 * without X11, they do nothing, wait through SDL or answer true. On a loss Xlib calls the
 * process-wide handler for the message, then the exit handler set for that display.
 */
#include "live/sdl/SdlWindowManager.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#if MARBLOON_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#endif

namespace marbloon::sdl {

#if MARBLOON_HAVE_X11
namespace {

// Xlib ends the program with status 1 once this returns.
int SayDisplayLost(::Display* display) {
  std::fprintf(stderr, "marbloon: lost the display %s: the window is gone\n",
               display ? DisplayString(display) : "");
  return 0;
}

// Xlib ends the program here, after SayDisplayLost; the last words come first.
void EndAfterLastWords(::Display*, void* last) {
  const auto* words = static_cast<const std::function<void()>*>(last);
  if (words && *words) (*words)();
  std::exit(1);
}

}  // namespace
#endif

void BeforeEndOnLostDisplay([[maybe_unused]] SDL_Window* window,
                            [[maybe_unused]] const std::function<void()>* last) {
#if MARBLOON_HAVE_X11
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo fails unless the version is filled in first.
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // Null puts Xlib's own end back.
  XSetIOErrorExitHandler(info.info.x11.display, last ? &EndAfterLastWords : nullptr,
                         const_cast<std::function<void()>*>(last));
#endif
}

void EndOnLostDisplay() {
#if MARBLOON_HAVE_X11
  XSetIOErrorHandler(&SayDisplayLost);
#endif
}

bool WaitForEvent(SDL_Window* window, SDL_Event& event, int timeoutMs) {
#if MARBLOON_HAVE_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    ::Display* display = info.info.x11.display;
    // The end is fixed once, so wake-ups without an event don't lengthen the wait: of 100 ms, a
    // wake after 30 leaves 70. A negative timeout counts as 0, a single look at the queue.
    const Uint64 end = SDL_GetTicks64() + static_cast<Uint64>(std::max(timeoutMs, 0));
    for (;;) {
      if (SDL_PollEvent(&event)) return true;
      const Uint64 now = SDL_GetTicks64();
      if (now >= end) return false;
      // Bytes Xlib has read no longer make the socket readable, so poll() would sleep over them.
      if (XPending(display) > 0) continue;  // read by Xlib, not yet taken by SDL
      pollfd x{ConnectionNumber(display), POLLIN, 0};
      poll(&x, 1, static_cast<int>(end - now));
    }
  }
#else
  (void)window;
#endif
  return SDL_WaitEventTimeout(&event, timeoutMs) != 0;
}

bool WindowManagerRuns(SDL_Window* window) {
#if MARBLOON_HAVE_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  ::Display* display = info.info.x11.display;
  // A window manager of this century names its own window on the root window.
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) != Success)
    return false;
  // Xlib hands over format 32 items as longs, the size of a Window, whatever the platform's word.
  bool found = data && count == 1 && format == 32 && *reinterpret_cast<::Window*>(data) != 0;
  if (data) XFree(data);
  return found;
#else
  (void)window;
  return true;
#endif
}

}  // namespace marbloon::sdl
