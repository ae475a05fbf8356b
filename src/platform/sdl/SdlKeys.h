#pragma once

#include <SDL.h>

#include "platform/KeyMapping.h"

namespace marbloon::platform::sdl {

// What a key event gives the BIOS buffer.
KeyPress TranslateKeyDown(const SDL_Keysym& key);

// Alt+Enter switches between window and full screen; it types nothing.
bool IsFullscreenToggle(const SDL_Keysym& key);

}  // namespace marbloon::platform::sdl
