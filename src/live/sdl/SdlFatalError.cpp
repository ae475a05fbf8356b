/*
 * Holds the program in an event loop of its own after an error, passing on to SdlEvents only
 * window events and lost render targets; keys and mouse stop here.
 */
#include "live/sdl/SdlFatalError.h"

#include <SDL.h>

#include "live/sdl/SdlWindowManager.h"

namespace marbloon::sdl {

namespace {

bool IsModifier(SDL_Scancode code) {
  return code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI;
}

}  // namespace

void WaitOverFatalError(const FatalErrorParts& parts, const std::string& text) {
  parts.title.keep(text);
  parts.capture.release();
  // Keys typed before the error must not dismiss it unseen.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
  parts.presenter.redrawNow();
  for (;;) {
    parts.presenter.presentIfDue(parts.machine, std::nullopt, SDL_GetTicks64());
    SDL_Event event;
    // A signal only leaves a note, so the wait is cut to 100 ms to look for one even when no event
    // comes.
    if (!WaitForEvent(parts.window, event, 100)) {
      if (parts.signals.noted() != 0) break;
      continue;
    }
    if (event.type == SDL_QUIT) break;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) break;
    // Alt pressed for Alt+Tab, or the repeats of a key still held, do not end the wait.
    if (event.type == SDL_KEYDOWN && !event.key.repeat && !IsModifier(event.key.keysym.scancode))
      break;
    if (event.type == SDL_WINDOWEVENT || event.type == SDL_RENDER_TARGETS_RESET)
      parts.events.handle(event);
    if (parts.signals.noted() != 0) break;
  }
}

}  // namespace marbloon::sdl
