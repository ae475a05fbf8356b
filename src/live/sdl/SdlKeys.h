#pragma once

#include <SDL.h>

#include "live/KeyMapping.h"

namespace marbloon::sdl {

// What a key event gives the BIOS buffer.
live::KeyPress TranslateKeyDown(const SDL_Keysym& key);

// The letter the layout puts on the key, or 0.
char LayoutLetter(const SDL_Keysym& key);

// Alt+Enter switches between window and full screen; it types nothing.
bool IsFullscreenToggle(const SDL_Keysym& key);

}  // namespace marbloon::sdl
