#include "live/sdl/SdlWindowManager.h"

#include <SDL_syswm.h>

#include <cstdio>

#if MARBLOON_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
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

}  // namespace
#endif

void EndOnLostDisplay() {
#if MARBLOON_HAVE_X11
  XSetIOErrorHandler(&SayDisplayLost);
#endif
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
  bool found = data && count == 1 && format == 32 && *reinterpret_cast<::Window*>(data) != 0;
  if (data) XFree(data);
  return found;
#else
  (void)window;
  return true;
#endif
}

}  // namespace marbloon::sdl
