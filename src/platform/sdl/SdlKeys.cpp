/*
 * Hands SDL key events to MapKeyPress as a scancode, a letter and the modifiers, and picks out the
 * key combination for full screen. The asserts stop the build if the two scancode numberings part
 * ways.
 */
#include "platform/sdl/SdlKeys.h"

namespace marbloon::platform::sdl {

// SDL numbers its scancodes by USB usage; the mapping relies on that.
static_assert(SDL_SCANCODE_A == usb::kA && SDL_SCANCODE_Z == usb::kZ);
// Runs of keys are checked at their ends; in USB order the digits go from 1 up to 9 and then 0.
static_assert(SDL_SCANCODE_1 == usb::k1 && SDL_SCANCODE_0 == usb::k0);
static_assert(SDL_SCANCODE_RETURN == usb::kEnter && SDL_SCANCODE_ESCAPE == usb::kEscape);
static_assert(SDL_SCANCODE_BACKSPACE == usb::kBackspace && SDL_SCANCODE_TAB == usb::kTab);
static_assert(SDL_SCANCODE_SPACE == usb::kSpace && SDL_SCANCODE_SLASH == usb::kSlash);
static_assert(SDL_SCANCODE_F1 == usb::kF1 && SDL_SCANCODE_F12 == usb::kF12);
static_assert(SDL_SCANCODE_INSERT == usb::kInsert && SDL_SCANCODE_UP == usb::kUp);
static_assert(SDL_SCANCODE_KP_DIVIDE == usb::kKpDivide && SDL_SCANCODE_KP_ENTER == usb::kKpEnter);
static_assert(SDL_SCANCODE_KP_1 == usb::kKp1 && SDL_SCANCODE_KP_0 == usb::kKp0);
static_assert(SDL_SCANCODE_KP_PERIOD == usb::kKpPeriod);
static_assert(SDL_SCANCODE_NONUSBACKSLASH == usb::kNonUsBackslash);
static_assert(SDL_SCANCODE_LSHIFT == usb::kLeftShift);

KeyPress TranslateKeyDown(const SDL_Keysym& key) {
  KeyMods mods;
  mods.shift = (key.mod & KMOD_SHIFT) != 0;
  mods.ctrl = (key.mod & KMOD_CTRL) != 0;
  // Only the left Alt counts, because the right one is AltGr on many layouts and helps to type
  // ordinary characters.
  mods.alt = (key.mod & KMOD_LALT) != 0;
  mods.numLock = (key.mod & KMOD_NUM) != 0;
  // The scancode names the place of the key, the symbol what the layout puts there: on a German
  // keyboard the key at SDL_SCANCODE_Y gives 'z'. Zero means the key has no letter from a to z.
  char letter = key.sym >= SDLK_a && key.sym <= SDLK_z ? static_cast<char>(key.sym) : 0;
  return MapKeyPress(static_cast<int>(key.scancode), letter, mods);
}

bool IsFullscreenToggle(const SDL_Keysym& key) {
  // Either Alt will do here, unlike in TranslateKeyDown.
  return (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER) &&
         (key.mod & KMOD_ALT) != 0;
}

}  // namespace marbloon::platform::sdl
