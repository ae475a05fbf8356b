/*
 * Turns SDL key events into live::KeyPress values, from the key's position, its layout letter and
 * the modifiers together, and recognises the full-screen key. Scancodes are passed on as plain
 * numbers with no table between, so the checks below stop the build if the two numberings differ
 * at a key compared.
 */
#include "live/sdl/SdlKeys.h"

namespace marbloon::sdl {

// SDL numbers its scancodes by USB usage; the mapping relies on that.
static_assert(SDL_SCANCODE_A == live::usb::kA && SDL_SCANCODE_Z == live::usb::kZ);
// In this numbering 0 comes after 9, so these two are the ends of the digit row.
static_assert(SDL_SCANCODE_1 == live::usb::k1 && SDL_SCANCODE_0 == live::usb::k0);
static_assert(SDL_SCANCODE_RETURN == live::usb::kEnter &&
              SDL_SCANCODE_ESCAPE == live::usb::kEscape);
static_assert(SDL_SCANCODE_BACKSPACE == live::usb::kBackspace &&
              SDL_SCANCODE_TAB == live::usb::kTab);
static_assert(SDL_SCANCODE_SPACE == live::usb::kSpace && SDL_SCANCODE_SLASH == live::usb::kSlash);
static_assert(SDL_SCANCODE_F1 == live::usb::kF1 && SDL_SCANCODE_F12 == live::usb::kF12);
static_assert(SDL_SCANCODE_INSERT == live::usb::kInsert && SDL_SCANCODE_UP == live::usb::kUp);
static_assert(SDL_SCANCODE_KP_DIVIDE == live::usb::kKpDivide &&
              SDL_SCANCODE_KP_ENTER == live::usb::kKpEnter);
static_assert(SDL_SCANCODE_KP_1 == live::usb::kKp1 && SDL_SCANCODE_KP_0 == live::usb::kKp0);
static_assert(SDL_SCANCODE_KP_PERIOD == live::usb::kKpPeriod);
static_assert(SDL_SCANCODE_NONUSBACKSLASH == live::usb::kNonUsBackslash);
static_assert(SDL_SCANCODE_LCTRL == live::usb::kLeftCtrl &&
              SDL_SCANCODE_LSHIFT == live::usb::kLeftShift &&
              SDL_SCANCODE_LALT == live::usb::kLeftAlt);
static_assert(SDL_SCANCODE_RCTRL == live::usb::kRightCtrl &&
              SDL_SCANCODE_RSHIFT == live::usb::kRightShift &&
              SDL_SCANCODE_RALT == live::usb::kRightAlt);

live::KeyPress TranslateKeyDown(const SDL_Keysym& key) {
  live::KeyMods mods;
  mods.shift = (key.mod & KMOD_SHIFT) != 0;
  mods.ctrl = (key.mod & KMOD_CTRL) != 0;
  // Only the left Alt counts: the right one is AltGr on many layouts, where it types characters.
  mods.alt = (key.mod & KMOD_LALT) != 0;
  mods.numLock = (key.mod & KMOD_NUM) != 0;
  return live::MapKeyPress(static_cast<int>(key.scancode), LayoutLetter(key), mods);
}

char LayoutLetter(const SDL_Keysym& key) {
  // SDLK_a to SDLK_z are the ASCII codes 97 to 122, so the cast loses nothing; a key that gives é
  // (233) returns 0.
  return key.sym >= SDLK_a && key.sym <= SDLK_z ? static_cast<char>(key.sym) : 0;
}

bool IsFullscreenToggle(const SDL_Keysym& key) {
  // Either Alt will do here, unlike in TranslateKeyDown.
  return (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER) &&
         (key.mod & KMOD_ALT) != 0;
}

}  // namespace marbloon::sdl
