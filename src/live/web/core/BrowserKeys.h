#pragma once

#include <optional>
#include <string_view>

#include "live/PlayKeys.h"
#include "pc/KeyBuffer.h"

namespace marbloon::live {

// The USB usage id of the key that a browser's KeyboardEvent.code names; 0 for names the PC
// keyboard has no key for.
int UsageFromKeyName(std::string_view code);

// One keydown (or repeat) as the browser reports it.
struct BrowserKey {
  std::string_view code;  // KeyboardEvent.code: where the key is
  std::string_view key;   // KeyboardEvent.key: what the layout makes of it ("a", "4", "ArrowLeft")
  bool shift = false;
  bool ctrl = false;  // without the Ctrl that AltGr brings along on some systems
  bool leftAlt = false;
  bool meta = false;
};

struct BrowserKeyResult {
  std::optional<pc::KeyCode> key;  // what goes into the BIOS buffer
  bool keepDefault = true;         // the browser may act on it too (shortcuts, F5, F11, F12)
};

// The window's key mapping for a browser key: browsers send the character with the press, so
// press and text are one event here. Num Lock is read off the keypad itself: a keypad key
// that gives a digit has Num Lock (or Shift) turning it into one. F5, F11 and F12 are the
// browser's and type nothing.
BrowserKeyResult TranslateBrowserKey(const BrowserKey& key);

// The letter ('a'-'z') that a KeyboardEvent.key names, whatever the case; 0 for any other.
char LayoutLetter(std::string_view key);

// The letter a press stands for in play: the layout's, or on a letter key of a layout without
// Latin letters the letter of the key's place; 0 for none.
char PlayLetter(std::string_view code, std::string_view key);

// The key of play that a press names, as the settings write it: its letter, else the key's
// place; none for a key play cannot have in the browser (one the browser keeps for itself,
// or one the settings have no name for).
std::optional<KeyBinding> BrowserPlayKey(std::string_view code, std::string_view key);

}  // namespace marbloon::live
