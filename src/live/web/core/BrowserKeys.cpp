/*
 * Turns a browser key event into a BIOS key code for typing, or into a key binding for play. Both
 * paths first turn the key's place into a USB usage id, where 0 means the PC keyboard lacks it.
 * Typing then gives MapKeyPress the usage, the layout's letter and the modifiers, and falls back
 * to the typed character in code page 437 when no key code comes back. Play takes the layout's
 * letter first and the key's place second. Nothing is kept between calls.
 */
#include "live/web/core/BrowserKeys.h"

#include <array>
#include <utility>

#include "live/KeyMapping.h"
#include "pc/Cp437.h"

namespace marbloon::live {

namespace {

struct Named {
  std::string_view code;
  int usage;
};

// The names without a pattern; letters, digits, F-keys and keypad digits are worked out.
constexpr std::array kNamedKeys = {
    Named{"Enter", usb::kEnter},
    Named{"Escape", usb::kEscape},
    Named{"Backspace", usb::kBackspace},
    Named{"Tab", usb::kTab},
    Named{"Space", usb::kSpace},
    Named{"Minus", usb::kMinus},
    Named{"Equal", usb::kEquals},
    Named{"BracketLeft", usb::kLeftBracket},
    Named{"BracketRight", usb::kRightBracket},
    Named{"Backslash", usb::kBackslash},
    Named{"Semicolon", usb::kSemicolon},
    Named{"Quote", usb::kApostrophe},
    Named{"Backquote", usb::kGrave},
    Named{"Comma", usb::kComma},
    Named{"Period", usb::kPeriod},
    Named{"Slash", usb::kSlash},
    Named{"CapsLock", usb::kCapsLock},
    Named{"Insert", usb::kInsert},
    Named{"Home", usb::kHome},
    Named{"PageUp", usb::kPageUp},
    Named{"Delete", usb::kDelete},
    Named{"End", usb::kEnd},
    Named{"PageDown", usb::kPageDown},
    Named{"ArrowRight", usb::kRight},
    Named{"ArrowLeft", usb::kLeft},
    Named{"ArrowDown", usb::kDown},
    Named{"ArrowUp", usb::kUp},
    Named{"NumLock", usb::kNumLock},
    Named{"NumpadDivide", usb::kKpDivide},
    Named{"NumpadMultiply", usb::kKpMultiply},
    Named{"NumpadSubtract", usb::kKpMinus},
    Named{"NumpadAdd", usb::kKpPlus},
    Named{"NumpadEnter", usb::kKpEnter},
    Named{"NumpadDecimal", usb::kKpPeriod},
    Named{"IntlBackslash", usb::kNonUsBackslash},
    Named{"ShiftLeft", usb::kLeftShift},
    Named{"ShiftRight", usb::kRightShift},
    Named{"ControlLeft", usb::kLeftCtrl},
    Named{"ControlRight", usb::kRightCtrl},
    Named{"AltLeft", usb::kLeftAlt},
    Named{"AltRight", usb::kRightAlt},
};

// The digit or letter after `prefix`, or none.
std::optional<char> Suffix(std::string_view code, std::string_view prefix) {
  // Exactly one character may follow the prefix, so "NumpadAdd" falls through to the table of
  // names.
  if (code.size() != prefix.size() + 1 || code.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  return code.back();
}

// The one character of `key`, as a Unicode code point; 0 when it names a key ("Enter") or
// holds more than one character.
char32_t SingleCharacter(std::string_view key) {
  if (key.empty()) return 0;
  auto lead = static_cast<unsigned char>(key[0]);
  // The UTF-8 lead byte tells the length. For "é" (C3 A9) it is 2: the lead leaves 3, and 3 << 6 |
  // 0x29 gives U+00E9. "Enter" has a one-byte lead but five bytes, so it counts as a key's name.
  std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : 4;
  if (key.size() != length) return 0;
  if (length == 1) return lead;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = c << 6 | (static_cast<unsigned char>(key[i]) & 0x3F);
  return c;
}

bool IsKeypadDigit(int usage) {
  // USB numbers the keypad digits 1 to 9 and then 0, so this range holds all ten.
  return (usage >= usb::kKp1 && usage <= usb::kKp0) || usage == usb::kKpPeriod;
}

bool BrowserKeeps(int usage) {
  return usage == usb::kF1 + 4 || usage == usb::kF1 + 10 || usage == usb::kF12;  // F5 F11 F12
}

}  // namespace

int UsageFromKeyName(std::string_view code) {
  if (auto c = Suffix(code, "Key"); c && *c >= 'A' && *c <= 'Z') return usb::kA + (*c - 'A');
  // Zero needs its own case because its usage comes after that of 9, not before 1.
  if (auto c = Suffix(code, "Digit"); c && *c >= '0' && *c <= '9')
    return *c == '0' ? usb::k0 : usb::k1 + (*c - '1');
  if (auto c = Suffix(code, "Numpad"); c && *c >= '0' && *c <= '9')
    return *c == '0' ? usb::kKp0 : usb::kKp1 + (*c - '1');
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    // "F0" and "F13" both give 0, the first for being below the range and the second for being
    // above it.
    return n >= 1 && n <= 12 ? usb::kF1 + n - 1 : 0;
  }
  for (const Named& named : kNamedKeys) {
    if (named.code == code) return named.usage;
  }
  return 0;
}

BrowserKeyResult TranslateBrowserKey(const BrowserKey& key) {
  const int usage = UsageFromKeyName(key.code);
  const char32_t character = SingleCharacter(key.key);
  BrowserKeyResult result;
  if (BrowserKeeps(usage)) return result;  // the browser's alone, as F12 is the window's
  // With Ctrl or Meta down the browser still gets the event even if a key code is found, so its
  // shortcuts keep working.
  result.keepDefault = key.ctrl || key.meta;

  KeyMods mods;
  mods.shift = key.shift;
  mods.ctrl = key.ctrl;
  mods.alt = key.leftAlt;
  if (IsKeypadDigit(usage)) {
    // The press checks Num Lock against Shift; set it so that the check gives what the
    // browser saw.
    bool digit = character != 0;
    // "4" without Shift gives Num Lock on; "4" with Shift gives it off. "ArrowLeft" with Shift
    // gives it on, since Shift then reversed it.
    mods.numLock = digit != key.shift;
  }
  const char letter = LayoutLetter(key.key);

  KeyPress press;
  if (usage != 0) {
    press = MapKeyPress(usage, letter, mods);
  } else if (key.ctrl || key.leftAlt) {
    press.dropText = true;  // a key the PC lacks types nothing with a modifier
  }
  if (press.key) {
    result.key = press.key;
  } else if (!press.dropText && character != 0 && !key.meta) {
    // Only a single character that code page 437 has gets through; Meta combinations type nothing
    // here.
    if (auto code = pc::UnicodeToCp437(character)) result.key = pc::KeyCode{*code, press.textScan};
  }
  // A press that yields no key code is left to the browser.
  if (!result.key) result.keepDefault = true;
  return result;
}

char LayoutLetter(std::string_view key) {
  if (key.size() != 1) return 0;
  if (key[0] >= 'a' && key[0] <= 'z') return key[0];
  if (key[0] >= 'A' && key[0] <= 'Z') return static_cast<char>(key[0] - 'A' + 'a');
  return 0;
}

char PlayLetter(std::string_view code, std::string_view key) {
  // The layout wins over the place: "a" typed on KeyQ gives 'a'. A Cyrillic "ф" on KeyA is no
  // Latin letter, so the place gives 'a'.
  if (char letter = LayoutLetter(key)) return letter;
  const int usage = UsageFromKeyName(code);
  if (usage >= usb::kA && usage <= usb::kZ) return static_cast<char>('a' + (usage - usb::kA));
  return 0;
}

std::optional<KeyBinding> BrowserPlayKey(std::string_view code, std::string_view key) {
  const int usage = UsageFromKeyName(code);
  if (BrowserKeeps(usage)) return std::nullopt;
  if (char letter = PlayLetter(code, key)) return KeyBinding{KeyBinding::Kind::kLetter, letter};
  KeyBinding binding{KeyBinding::Kind::kUsage, usage};
  // The name must parse back, or the settings could not hold this binding.
  if (usage == 0 || !ParseKeyName(KeyName(binding))) return std::nullopt;
  return binding;
}

}  // namespace marbloon::live
