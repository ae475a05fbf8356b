/*
 * Checks how one browser key event, a physical key name (code) plus the value the layout gives it
 * (key), becomes a USB usage, a typed character with its scan code, and a binding for play. Each
 * test walks a table and names the row with a trace, so a mismatch is reported against its case.
 * The last test also feeds the usage lookup that the first one checks into PlayKeys, so a broken
 * lookup can fail both.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "live/KeyMapping.h"
#include "live/PlayKeys.h"
#include "live/web/core/BrowserKeys.h"

namespace marbloon::live {

using namespace marbloon::pc;

namespace {

// A usage of 0 means no such key. Digit1 to Digit9 run upwards from usb::k1, so Digit9 is k1 + 8,
// while Digit0 has its own constant because USB places 0 after 9. F0 and F13 sit just outside F1
// to F12, and must give 0 rather than a neighbouring usage; "Keya", "KeyAB" and "Digit" do the
// same for wrong case, a letter too many and a missing digit.
TEST(BrowserKeys, KeyNamesBecomeUsbUsages) {
  struct Case {
    const char* code;
    int usage;
  } cases[] = {
      {"KeyA", usb::kA},
      {"KeyZ", usb::kZ},
      {"Digit1", usb::k1},
      {"Digit9", usb::k1 + 8},
      {"Digit0", usb::k0},
      {"Numpad1", usb::kKp1},
      {"Numpad0", usb::kKp0},
      {"NumpadDecimal", usb::kKpPeriod},
      {"NumpadEnter", usb::kKpEnter},
      {"F1", usb::kF1},
      {"F10", usb::kF1 + 9},
      {"F12", usb::kF12},
      {"ArrowLeft", usb::kLeft},
      {"Backquote", usb::kGrave},
      {"IntlBackslash", usb::kNonUsBackslash},
      {"Space", usb::kSpace},
      {"ControlLeft", usb::kLeftCtrl},
      {"AltRight", usb::kRightAlt},
      // Names the PC keyboard has no key for, and near misses of the patterns.
      {"F13", 0},
      {"F0", 0},
      {"Keya", 0},
      {"KeyAB", 0},
      {"Digit", 0},
      {"MetaLeft", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(UsageFromKeyName(c.code), c.usage);
  }
}

// Each modifier is a capital letter in mods, in any order: "S" sets shift alone, "CA" sets ctrl
// and left Alt. Other letters are silently ignored, so a mistyped one leaves its flag false.
BrowserKey Key(const char* code, const char* key, const std::string& mods = "") {
  BrowserKey k;
  k.code = code;
  k.key = key;
  k.shift = mods.find('S') != std::string::npos;
  k.ctrl = mods.find('C') != std::string::npos;
  k.leftAlt = mods.find('A') != std::string::npos;
  k.meta = mods.find('M') != std::string::npos;
  return k;
}

TEST(BrowserKeys, OneEventGivesTheKeyThatTheWindowTypes) {
  // An empty typed means the event must give the game no key; a character of 0 marks a key known
  // by its scan code alone, as Alt+X is {0, 0x2D}. Both Numpad4 rows keep scan code 0x4B, and only
  // the key value decides between '4' and 0.
  struct Case {
    const char* name;
    BrowserKey key;
    std::optional<KeyCode> typed;
  } cases[] = {
      {"letter", Key("KeyA", "a"), KeyCode{'a', 0x1E}},
      {"shifted letter", Key("KeyA", "A", "S"), KeyCode{'A', 0x1E}},
      // A layout with A where Q is: the character and its scan code follow the layout.
      {"azerty a", Key("KeyQ", "a"), KeyCode{'a', 0x1E}},
      {"digit", Key("Digit0", "0"), KeyCode{'0', 0x0B}},
      {"shifted digit", Key("Digit8", "*", "S"), KeyCode{'*', 0x09}},
      {"tilde", Key("Backquote", "~", "S"), KeyCode{'~', 0x29}},
      {"space", Key("Space", " "), KeyCode{' ', 0x39}},
      {"enter", Key("Enter", "Enter"), KeyCode{13, 0x1C}},
      {"ctrl+c", Key("KeyC", "c", "C"), KeyCode{3, 0x2E}},
      {"alt+x", Key("KeyX", "x", "A"), KeyCode{0, 0x2D}},
      {"f1", Key("F1", "F1"), KeyCode{0, 0x3B}},
      {"left", Key("ArrowLeft", "ArrowLeft"), KeyCode{0, 0x4B}},
      // Num Lock on: the keypad gives digits; off, the cursor keys; Shift turns it over, and
      // the browser's key already says which.
      {"keypad 4, num lock on", Key("Numpad4", "4"), KeyCode{'4', 0x4B}},
      {"keypad 4, num lock off", Key("Numpad4", "ArrowLeft"), KeyCode{0, 0x4B}},
      {"shift keypad 6, num lock on", Key("Numpad6", "ArrowRight", "S"), KeyCode{0, 0x4D}},
      {"shift keypad 6, num lock off", Key("Numpad6", "6", "S"), KeyCode{'6', 0x4D}},
      {"keypad 0", Key("Numpad0", "0"), KeyCode{'0', 0x52}},
      {"keypad 5, num lock off", Key("Numpad5", "Clear"), std::nullopt},
      {"keypad comma layout", Key("NumpadDecimal", ","), KeyCode{'.', 0x53}},
      {"keypad star", Key("NumpadMultiply", "*"), KeyCode{'*', 0x37}},
      // Characters beyond ASCII go through the code page.
      {"e acute", Key("Digit2", "\xC3\xA9"), KeyCode{0x82, 0x03}},
      {"pound", Key("Digit3", "\xC2\xA3", "S"), KeyCode{0x9C, 0x04}},
      {"euro, not in the code page", Key("KeyE", "\xE2\x82\xAC"), std::nullopt},
      {"character on a key the PC lacks", Key("IntlRo", "\\"), KeyCode{'\\', 0}},
      {"dead key", Key("BracketLeft", "Dead"), std::nullopt},
      {"shift alone", Key("ShiftLeft", "Shift", "S"), std::nullopt},
      {"meta+a", Key("KeyA", "a", "M"), std::nullopt},
      {"two characters", Key("KeyA", "ab"), std::nullopt},
      {"f5, the browser's", Key("F5", "F5"), std::nullopt},
      {"f12, the browser's", Key("F12", "F12"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserKeyResult result = TranslateBrowserKey(c.key);
    // Compares the optionals whole, so a key typed where none is expected fails too.
    EXPECT_EQ(result.key, c.typed);
  }
}

// With keepDefault true the browser still acts on the event. A press that types nothing, such as
// Shift alone, is left to it as well.
TEST(BrowserKeys, TheBrowserKeepsItsShortcuts) {
  struct Case {
    const char* name;
    BrowserKey key;
    bool keepDefault;
  } cases[] = {
      {"letter", Key("KeyQ", "q"), false},
      {"tab stays in the game", Key("Tab", "Tab"), false},
      {"backspace stays in the game", Key("Backspace", "Backspace"), false},
      {"f5 reloads", Key("F5", "F5"), true},
      {"f11 goes full screen", Key("F11", "F11"), true},
      {"f12 opens the tools", Key("F12", "F12"), true},
      {"ctrl+r reloads", Key("KeyR", "r", "C"), true},
      {"meta+w", Key("KeyW", "w", "M"), true},
      {"nothing typed", Key("ShiftLeft", "Shift", "S"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranslateBrowserKey(c.key).keepDefault, c.keepDefault);
  }
}

// The panel names a press as the settings file would, so that a stored key is the key pressed.
TEST(BrowserKeys, APressNamesItsKeyOfPlay) {
  // A Latin letter in key outranks the code, so KeyQ with "a" binds a. The bytes D0 B0 are a
  // Cyrillic letter that only looks like a, so KeyF falls back to f.
  struct Case {
    const char* what;
    const char* code;
    const char* key;
    const char* name;  // null: play cannot have it
  } cases[] = {
      {"a letter, by the layout's letter", "KeyQ", "a", "a"},
      {"a shifted letter", "KeyA", "A", "a"},
      {"a layout's letter on another key", "Semicolon", "s", "s"},
      {"a layout without Latin letters: the key's place", "KeyF", "\xD0\xB0", "f"},
      {"a digit by its place on the top row", "Digit4", "'", "4"},
      {"the keypad", "Numpad4", "ArrowLeft", "kp4"},
      {"an arrow", "ArrowLeft", "ArrowLeft", "left"},
      {"Space", "Space", " ", "space"},
      {"a modifier on its own", "ControlRight", "Control", "rctrl"},
      {"a function key", "F2", "F2", "f2"},
      {"F5 is the browser's", "F5", "F5", nullptr},
      {"and F11", "F11", "F11", nullptr},
      {"a key the settings have no name for", "Minus", "-", nullptr},
      {"a key the PC lacks", "MetaLeft", "Meta", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<KeyBinding> binding = BrowserPlayKey(c.code, c.key);
    if (!c.name) {
      // The message is evaluated only when the expectation fails, so binding holds a value
      // whenever it is dereferenced here.
      EXPECT_FALSE(binding) << KeyName(*binding);
      continue;
    }
    // Stops the whole test, since the lines below dereference binding.
    ASSERT_TRUE(binding);
    EXPECT_EQ(KeyName(*binding), c.name);
    // What play then matches: the press gives the same key.
    PlayKeys keys;
    ASSERT_TRUE(keys.bind(PlayAction::kFire, *binding));
    std::optional<PlayKeys::Press> press =
        keys.press(UsageFromKeyName(c.code), PlayLetter(c.code, c.key));
    ASSERT_TRUE(press && press->key);
    // Whichever key was bound, fire reaches the game as the character '0'.
    EXPECT_EQ(press->key->character, '0');
  }
}

}  // namespace
}  // namespace marbloon::live
