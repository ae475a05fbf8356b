#include "live/sdl/SdlSession.h"

#include <SDL.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "live/sdl/SdlWindowManager.h"

namespace marbloon::sdl {

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Drivers that open no window anyone can see.
bool ShowsNothing(std::string_view driver) {
  return driver == "offscreen" || driver == "dummy" || driver == "evdev";
}

// SDL's drivers in its own order, less those that show nothing. Wayland is left out when it
// has no socket to look for: its library would print a complaint of its own.
std::string DisplayDrivers() {
  const bool wayland = IsSet("WAYLAND_DISPLAY") || IsSet("XDG_RUNTIME_DIR");
  std::string list;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    std::string_view driver = SDL_GetVideoDriver(i);
    if (ShowsNothing(driver) || (driver == "wayland" && !wayland)) continue;
    if (!list.empty()) list += ',';
    list += driver;
  }
  return list;
}

std::runtime_error NoDisplay() {
  std::string what = "cannot open the window: ";
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    what += "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  } else {
    what += "no display can be reached";
    if (IsSet("DISPLAY")) what += std::string(" (DISPLAY=") + std::getenv("DISPLAY") + ")";
  }
  return std::runtime_error(what + "; --headless --script FILE plays without one");
}

}  // namespace

SdlSession::SdlSession() {
  // Our own handlers give SIGINT and SIGTERM their exit statuses.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  const bool asked = IsSet("SDL_VIDEODRIVER");
  if (!asked) {
    std::string drivers = DisplayDrivers();
    if (drivers.empty()) throw NoDisplay();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  // Video (and its events); the controllers start their own subsystem, and the waits leave
  // SDL's once one is plugged in, since SDL would then poll every millisecond.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::string why = SDL_GetError();
    SDL_Quit();
    if (!asked) throw NoDisplay();
    throw std::runtime_error("cannot start SDL: " + why);
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!asked && (!driver || ShowsNothing(driver))) {
    SDL_Quit();
    throw NoDisplay();
  }
  EndOnLostDisplay();
}

SdlSession::~SdlSession() { SDL_Quit(); }

}  // namespace marbloon::sdl
