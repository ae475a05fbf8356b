#pragma once

#include <string>

#include "live/sdl/SdlCapture.h"
#include "live/sdl/SdlEvents.h"
#include "live/sdl/SdlPresenter.h"
#include "live/sdl/SdlSession.h"
#include "live/sdl/SdlTitle.h"
#include "pc/Machine.h"

namespace marbloon::sdl {

// What the window needs while it waits over an error.
struct FatalErrorParts {
  pc::Machine& machine;
  SdlEvents& events;
  SdlPresenter& presenter;
  SdlCapture& capture;
  SdlTitle& title;
  const SignalGuard& signals;
  SDL_Window* window;
};

// Shows the picture as the error left it, `text` in the title, the pointer free, and waits for
// a key (not one typed before), for the window to close or for a signal.
void WaitOverFatalError(const FatalErrorParts& parts, const std::string& text);

}  // namespace marbloon::sdl
