/*
 * Turns USB key positions and modifiers into the character and scan code pairs of the PC BIOS.
 * MapKeyPress() sorts a press into letters, function keys, cursor keys, keypad digits and the
 * rest, and each group applies the modifiers in its own way. The result is a key, or no key with
 * the flag true when the press types nothing, or no key with the flag false and just a scan code
 * when the character is not settled here. PcScanCode() gives the plain code of a position, with 0
 * for one it does not know.
 */
#include "platform/KeyMapping.h"

#include <array>
#include <string_view>

namespace marbloon::platform {

namespace {

// Letters in the order of their scan codes: three rows of the PC keyboard.
constexpr std::string_view kTopRow = "qwertyuiop";  // 0x10..
constexpr std::string_view kHomeRow = "asdfghjkl";  // 0x1E..
constexpr std::string_view kBottomRow = "zxcvbnm";  // 0x2C..

std::uint8_t LetterScan(char letter) {
  // Codes run on along a row, so 's', second in the home row, is 0x1E + 1 = 0x1F. Anything but a
  // lower-case letter finds no row and gives 0.
  for (auto [row, first] : {std::pair{kTopRow, 0x10}, {kHomeRow, 0x1E}, {kBottomRow, 0x2C}}) {
    auto at = row.find(letter);
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(first + at);
  }
  return 0;
}

bool IsLetter(int usage) { return usage >= usb::kA && usage <= usb::kZ; }
bool IsDigitRow(int usage) { return usage >= usb::k1 && usage <= usb::k0; }
bool IsFunctionKey(int usage) { return usage >= usb::kF1 && usage <= usb::kF12; }
bool IsKeypadDigit(int usage) {
  return (usage >= usb::kKp1 && usage <= usb::kKp0) || usage == usb::kKpPeriod;
}

// Scan codes of the keypad's digit keys, which double as the cursor keys: 1..9, 0, point.
constexpr std::array<std::uint8_t, 11> kKeypadScans = {
    scan::kEnd,  scan::kDown, scan::kPageDown, scan::kLeft,   scan::kKeypad5, scan::kRight,
    scan::kHome, scan::kUp,   scan::kPageUp,   scan::kInsert, scan::kDelete};
// Shares its index with kKeypadScans, so the two must keep the same order: index 9 is both Insert
// and '0'.
constexpr std::string_view kKeypadChars = "1234567890.";

// Callers use the 0 as a test for "not a cursor key".
std::uint8_t CursorScan(int usage) {
  switch (usage) {
    case usb::kInsert:
      return scan::kInsert;
    case usb::kHome:
      return scan::kHome;
    case usb::kPageUp:
      return scan::kPageUp;
    case usb::kDelete:
      return scan::kDelete;
    case usb::kEnd:
      return scan::kEnd;
    case usb::kPageDown:
      return scan::kPageDown;
    case usb::kRight:
      return scan::kRight;
    case usb::kLeft:
      return scan::kLeft;
    case usb::kDown:
      return scan::kDown;
    case usb::kUp:
      return scan::kUp;
    default:
      return 0;
  }
}

// A cursor key as the BIOS reports it, Ctrl giving its own codes.
KeyPress CursorKey(std::uint8_t code, KeyMods mods) {
  // Alt is tested first, so Ctrl and Alt together type nothing.
  if (mods.alt) return {std::nullopt, true, 0};
  if (mods.ctrl) {
    switch (code) {
      case scan::kLeft:
        code = 0x73;
        break;
      case scan::kRight:
        code = 0x74;
        break;
      case scan::kEnd:
        code = 0x75;
        break;
      case scan::kPageDown:
        code = 0x76;
        break;
      case scan::kHome:
        code = 0x77;
        break;
      case scan::kPageUp:
        code = 0x84;
        break;
      case scan::kUp:
        code = 0x8D;
        break;
      case scan::kDown:
        code = 0x91;
        break;
      case scan::kInsert:
        code = 0x92;
        break;
      case scan::kDelete:
        code = 0x93;
        break;
      // Keypad 5 can arrive here with Ctrl and keeps its own code.
      default:
        break;
    }
  }
  return {KeyCode{0, code}, true, 0};
}

KeyPress FunctionKey(int index, KeyMods mods) {  // index 0 = F1
  std::uint8_t scan = 0;
  if (index < 10) {
    // Alt wins over Ctrl, and Ctrl over Shift. Ctrl+F3 has index 2 and gives 0x5E + 2 = 0x60.
    int base = mods.alt ? 0x68 : mods.ctrl ? 0x5E : mods.shift ? 0x54 : scan::kF1;
    scan = static_cast<std::uint8_t>(base + index);
  } else {
    // F11 and F12 have codes apart from the first ten, hence the 10 taken off: Alt+F12 is 0x8B +
    // 11 - 10 = 0x8C.
    int base = mods.alt ? 0x8B : mods.ctrl ? 0x89 : mods.shift ? 0x87 : scan::kF11;
    scan = static_cast<std::uint8_t>(base + index - 10);
  }
  return {KeyCode{0, scan}, true, 0};
}

KeyPress Typed(std::uint8_t character, std::uint8_t scan) {
  return {KeyCode{character, scan}, true, 0};
}

KeyPress Nothing() { return {std::nullopt, true, 0}; }

}  // namespace

std::uint8_t PcScanCode(int usage) {
  if (IsLetter(usage)) return LetterScan(static_cast<char>('a' + (usage - usb::kA)));
  // The 0 key comes after 9 in this range, so it gets 0x02 + 9 = 0x0B.
  if (IsDigitRow(usage)) return static_cast<std::uint8_t>(0x02 + (usage - usb::k1));
  // FunctionKey() fills in the key on both of its paths, so it can be read without a check.
  if (IsFunctionKey(usage)) return FunctionKey(usage - usb::kF1, {}).key->scan;
  if (IsKeypadDigit(usage)) {
    int index = usage == usb::kKpPeriod ? 10 : usage - usb::kKp1;
    return kKeypadScans[static_cast<std::size_t>(index)];
  }
  if (std::uint8_t scan = CursorScan(usage)) return scan;
  switch (usage) {
    case usb::kEscape:
      return scan::kEscape;
    case usb::kMinus:
      return 0x0C;
    case usb::kEquals:
      return 0x0D;
    case usb::kBackspace:
      return scan::kBackspace;
    case usb::kTab:
      return scan::kTab;
    case usb::kLeftBracket:
      return 0x1A;
    case usb::kRightBracket:
      return 0x1B;
    case usb::kEnter:
      return scan::kEnter;
    case usb::kSemicolon:
      return 0x27;
    case usb::kApostrophe:
      return 0x28;
    case usb::kGrave:
      return 0x29;
    case usb::kBackslash:
      return 0x2B;
    case usb::kNonUsHash:
      return 0x2B;
    case usb::kComma:
      return 0x33;
    case usb::kPeriod:
      return 0x34;
    case usb::kSlash:
      return 0x35;
    case usb::kKpMultiply:
      return 0x37;
    case usb::kSpace:
      return scan::kSpace;
    case usb::kCapsLock:
      return 0x3A;
    case usb::kNumLock:
      return 0x45;
    case usb::kKpMinus:
      return 0x4A;
    case usb::kKpPlus:
      return 0x4E;
    case usb::kNonUsBackslash:
      return 0x56;
    case usb::kKpDivide:
      return 0x35;
    case usb::kKpEnter:
      return scan::kEnter;
    default:
      return 0;
  }
}

KeyPress MapKeyPress(int usage, char letter, KeyMods mods) {
  if (IsLetter(usage)) {
    // Ctrl and Alt go by the letter the layout shows, as a keyboard driver would.
    if (letter < 'a' || letter > 'z') letter = static_cast<char>('a' + (usage - usb::kA));
    // The scan code follows the letter and not the position, so character and code agree on any
    // layout.
    std::uint8_t scan = LetterScan(letter);
    if (mods.ctrl && mods.alt) return Nothing();
    // Ctrl+C gives character 3 with scan code 0x2E.
    if (mods.ctrl) return Typed(static_cast<std::uint8_t>(letter - 'a' + 1), scan);
    if (mods.alt) return Typed(0, scan);
    return {std::nullopt, false, scan};
  }
  if (IsFunctionKey(usage)) return FunctionKey(usage - usb::kF1, mods);
  if (std::uint8_t scan = CursorScan(usage)) return CursorKey(scan, mods);
  if (IsKeypadDigit(usage)) {
    auto index = static_cast<std::size_t>(usage == usb::kKpPeriod ? 10 : usage - usb::kKp1);
    std::uint8_t scan = kKeypadScans[index];
    // This comes before the num lock test, so Ctrl with keypad 4 gives 0x73 whether num lock is on
    // or off.
    if (mods.ctrl || mods.alt) return mods.ctrl ? CursorKey(scan, mods) : Nothing();
    // Shift turns the keypad the other way, as on the PC.
    if (mods.numLock != mods.shift)
      return Typed(static_cast<std::uint8_t>(kKeypadChars[index]), scan);
    if (scan == scan::kKeypad5) return Nothing();  // the middle key has no cursor meaning
    return CursorKey(scan, mods);
  }
  switch (usage) {
    case usb::kEnter:
    case usb::kKpEnter:
      return Typed(mods.ctrl ? 10 : 13, scan::kEnter);
    case usb::kBackspace:
      return Typed(mods.ctrl ? 127 : 8, scan::kBackspace);
    case usb::kTab:
      // Both share a scan code; only the character, 0 or 9, tells Shift+Tab from Tab.
      return mods.shift ? Typed(0, scan::kTab) : Typed(9, scan::kTab);
    case usb::kEscape:
      return Typed(27, scan::kEscape);
    case usb::kKpDivide:
      return mods.alt ? Nothing() : Typed('/', 0x35);
    case usb::kKpMultiply:
      return mods.alt ? Nothing() : Typed('*', 0x37);
    case usb::kKpMinus:
      return mods.alt ? Nothing() : Typed('-', 0x4A);
    case usb::kKpPlus:
      return mods.alt ? Nothing() : Typed('+', 0x4E);
    default:
      break;
  }
  std::uint8_t scan = PcScanCode(usage);
  if (mods.alt) {
    // Alt+1 gives 0x78 and Alt+0 gives 0x81; minus and equals carry on from there.
    if (IsDigitRow(usage)) return Typed(0, static_cast<std::uint8_t>(0x78 + (usage - usb::k1)));
    if (usage == usb::kMinus) return Typed(0, 0x82);
    if (usage == usb::kEquals) return Typed(0, 0x83);
    return Nothing();
  }
  // Ctrl with the other keys types control characters that the game never reads.
  if (mods.ctrl && scan != 0) return Nothing();
  // Plain and shifted keys end here, and so does a position without a scan code, even under Ctrl.
  return {std::nullopt, false, scan};
}

}  // namespace marbloon::platform
