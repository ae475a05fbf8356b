#include "live/sdl/SdlCapture.h"

#include <SDL.h>

namespace marbloon::sdl {

bool SdlCapture::want(bool capture, bool focused) {
  wanted_ = capture;
  if (capture == relative_ || (!works_ && capture)) return false;
  // The pointer goes back where the player had it, not where capture held it.
  if (capture) SDL_GetGlobalMouseState(&takenX_, &takenY_);
  if (SDL_SetRelativeMouseMode(capture ? SDL_TRUE : SDL_FALSE) == 0) {
    relative_ = capture;
    if (!relative_ && focused) SDL_WarpMouseGlobal(takenX_, takenY_);
  } else if (capture) {
    works_ = false;  // follow the absolute position instead
  }
  return true;
}

void SdlCapture::showCursor(bool shown) {
  if (shown == cursorShown_) return;
  SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
  cursorShown_ = shown;
}

void SdlCapture::giveBack() {
  if (relative_ && SDL_SetRelativeMouseMode(SDL_FALSE) == 0) SDL_WarpMouseGlobal(takenX_, takenY_);
  relative_ = false;
}

void SdlCapture::release() {
  SDL_SetRelativeMouseMode(SDL_FALSE);
  relative_ = false;
  SDL_ShowCursor(SDL_ENABLE);
  cursorShown_ = true;
}

}  // namespace marbloon::sdl
