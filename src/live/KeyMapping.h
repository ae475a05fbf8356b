#pragma once

#include <cstdint>
#include <optional>

#include "pc/KeyBuffer.h"

namespace marbloon::live {

// Key positions as USB HID keyboard usage ids, the numbering that SDL's scancodes follow.
namespace usb {
inline constexpr int kA = 0x04;  // kA..kZ follow on
inline constexpr int kZ = 0x1D;
inline constexpr int k1 = 0x1E;  // 1..9 follow on, then 0
inline constexpr int k0 = 0x27;
inline constexpr int kEnter = 0x28;
inline constexpr int kEscape = 0x29;
inline constexpr int kBackspace = 0x2A;
inline constexpr int kTab = 0x2B;
inline constexpr int kSpace = 0x2C;
inline constexpr int kMinus = 0x2D;
inline constexpr int kEquals = 0x2E;
inline constexpr int kLeftBracket = 0x2F;
inline constexpr int kRightBracket = 0x30;
inline constexpr int kBackslash = 0x31;
inline constexpr int kNonUsHash = 0x32;
inline constexpr int kSemicolon = 0x33;
inline constexpr int kApostrophe = 0x34;
inline constexpr int kGrave = 0x35;
inline constexpr int kComma = 0x36;
inline constexpr int kPeriod = 0x37;
inline constexpr int kSlash = 0x38;
inline constexpr int kCapsLock = 0x39;
inline constexpr int kF1 = 0x3A;  // F1..F12 follow on
inline constexpr int kF12 = 0x45;
inline constexpr int kInsert = 0x49;
inline constexpr int kHome = 0x4A;
inline constexpr int kPageUp = 0x4B;
inline constexpr int kDelete = 0x4C;
inline constexpr int kEnd = 0x4D;
inline constexpr int kPageDown = 0x4E;
inline constexpr int kRight = 0x4F;
inline constexpr int kLeft = 0x50;
inline constexpr int kDown = 0x51;
inline constexpr int kUp = 0x52;
inline constexpr int kNumLock = 0x53;
inline constexpr int kKpDivide = 0x54;
inline constexpr int kKpMultiply = 0x55;
inline constexpr int kKpMinus = 0x56;
inline constexpr int kKpPlus = 0x57;
inline constexpr int kKpEnter = 0x58;
inline constexpr int kKp1 = 0x59;  // keypad 1..9 follow on, then 0
inline constexpr int kKp0 = 0x62;
inline constexpr int kKpPeriod = 0x63;
inline constexpr int kNonUsBackslash = 0x64;
inline constexpr int kLeftCtrl = 0xE0;
inline constexpr int kLeftShift = 0xE1;
inline constexpr int kLeftAlt = 0xE2;
inline constexpr int kRightCtrl = 0xE4;
inline constexpr int kRightShift = 0xE5;
inline constexpr int kRightAlt = 0xE6;
}  // namespace usb

struct KeyMods {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;  // the left Alt: the right one is AltGr on many layouts and types text
  bool numLock = false;
};

// What one key press, or one repeat of it, gives the BIOS buffer. Keys with a character
// usually deliver it as text just after the press; the press tells what goes with that text.
struct KeyPress {
  std::optional<pc::KeyCode> key;  // typed at once, from the press itself
  bool dropText = false;           // the text that comes with this press must be ignored
  std::uint8_t textScan = 0;       // scan code for the character of the text that comes with it
};

// The press of the key at `usage`; `letter` is the letter ('a'-'z') that the keyboard layout
// puts there, or 0 when it puts none.
KeyPress MapKeyPress(int usage, char letter, KeyMods mods);

// The scan code that the PC keyboard reports for the key at `usage` without modifiers; 0 for
// keys it does not have.
std::uint8_t PcScanCode(int usage);

}  // namespace marbloon::live
