/*
 * Maps USB key usages to the codes a PC BIOS would put in its buffer. MapKeyPress sorts the key
 * into a group (letters, function keys, cursor block, keypad, the rest) and answers in one of
 * three ways: a finished code with its text dropped, nothing at all with its text dropped, or only
 * a scan code to go with the character that arrives as text. PcScanCode gives the plain scan code
 * from the same tables. All of it is stateless, so the caller supplies the modifiers with each
 * press.
 */
#include "live/KeyMapping.h"

#include <array>
#include <string_view>
#include <utility>

namespace marbloon::live {

namespace {

// Letters in the order of their scan codes: three rows of the PC keyboard.
constexpr std::string_view kTopRow = "qwertyuiop";  // 0x10..
constexpr std::string_view kHomeRow = "asdfghjkl";  // 0x1E..
constexpr std::string_view kBottomRow = "zxcvbnm";  // 0x2C..

// The place in a row is added to the row's first code: 'd' is at 2 in the home row, so 0x1E + 2
// gives 0x20. Only lowercase letters are found; others give 0.
std::uint8_t LetterScan(char letter) {
  for (auto [row, first] : {std::pair{kTopRow, 0x10}, {kHomeRow, 0x1E}, {kBottomRow, 0x2C}}) {
    auto at = row.find(letter);
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(first + at);
  }
  return 0;
}

bool IsLetter(int usage) { return usage >= usb::kA && usage <= usb::kZ; }
// The range holds because usage ids run 1 to 9 and then 0.
bool IsDigitRow(int usage) { return usage >= usb::k1 && usage <= usb::k0; }
bool IsFunctionKey(int usage) { return usage >= usb::kF1 && usage <= usb::kF12; }
bool IsKeypadDigit(int usage) {
  return (usage >= usb::kKp1 && usage <= usb::kKp0) || usage == usb::kKpPeriod;
}

// Scan codes of the keypad's digit keys, which double as the cursor keys: 1..9, 0, point.
constexpr std::array<std::uint8_t, 11> kKeypadScans = {
    pc::scan::kEnd,     pc::scan::kDown,   pc::scan::kPageDown, pc::scan::kLeft,
    pc::scan::kKeypad5, pc::scan::kRight,  pc::scan::kHome,     pc::scan::kUp,
    pc::scan::kPageUp,  pc::scan::kInsert, pc::scan::kDelete};
// Same order as kKeypadScans, as one index serves both.
constexpr std::string_view kKeypadChars = "1234567890.";

// The cursor block: its USB usage, the PC's scan code, and the code the BIOS gives with Ctrl.
struct CursorCodes {
  int usage;
  std::uint8_t scan;
  std::uint8_t withCtrl;
};
constexpr CursorCodes kCursorKeys[] = {
    {usb::kInsert, pc::scan::kInsert, 0x92}, {usb::kHome, pc::scan::kHome, 0x77},
    {usb::kPageUp, pc::scan::kPageUp, 0x84}, {usb::kDelete, pc::scan::kDelete, 0x93},
    {usb::kEnd, pc::scan::kEnd, 0x75},       {usb::kPageDown, pc::scan::kPageDown, 0x76},
    {usb::kRight, pc::scan::kRight, 0x74},   {usb::kLeft, pc::scan::kLeft, 0x73},
    {usb::kDown, pc::scan::kDown, 0x91},     {usb::kUp, pc::scan::kUp, 0x8D},
};

// 0 means that the key is not in the cursor block, and callers test for it.
std::uint8_t CursorScan(int usage) {
  for (const CursorCodes& key : kCursorKeys)
    if (key.usage == usage) return key.scan;
  return 0;
}

// A cursor key as the BIOS reports it, Ctrl giving its own codes.
KeyPress CursorKey(std::uint8_t code, KeyMods mods) {
  // Alt is tested before Ctrl, so the two together type nothing either.
  if (mods.alt) return {std::nullopt, true, 0};
  if (mods.ctrl) {
    // The search goes by scan code and not by usage, because keypad keys come here too and share
    // these scan codes. A code without an entry, such as that of the keypad's middle key, stays as
    // it is.
    for (const CursorCodes& key : kCursorKeys) {
      if (key.scan == code) {
        code = key.withCtrl;
        break;
      }
    }
  }
  return {pc::KeyCode{0, code}, true, 0};
}

KeyPress FunctionKey(int index, KeyMods mods) {  // index 0 = F1
  std::uint8_t scan = 0;
  if (index < 10) {
    // Of several modifiers Alt wins over Ctrl, and Ctrl over Shift. Ctrl+F3 has index 2 and gives
    // 0x5E + 2 = 0x60.
    int base = mods.alt ? 0x68 : mods.ctrl ? 0x5E : mods.shift ? 0x54 : pc::scan::kF1;
    scan = static_cast<std::uint8_t>(base + index);
  } else {
    // F11 and F12 have bases of their own, as their codes do not follow on from F10: Shift+F12
    // gives 0x87 + 11 - 10 = 0x88.
    int base = mods.alt ? 0x8B : mods.ctrl ? 0x89 : mods.shift ? 0x87 : pc::scan::kF11;
    scan = static_cast<std::uint8_t>(base + index - 10);
  }
  return {pc::KeyCode{0, scan}, true, 0};
}

// The code is complete, so the text that follows the press is dropped; otherwise the character
// would be typed twice.
KeyPress Typed(std::uint8_t character, std::uint8_t scan) {
  return {pc::KeyCode{character, scan}, true, 0};
}

KeyPress Nothing() { return {std::nullopt, true, 0}; }

// The other keys with a scan code of their own.
constexpr std::pair<int, std::uint8_t> kOtherScans[] = {
    {usb::kEscape, pc::scan::kEscape},
    {usb::kMinus, 0x0C},
    {usb::kEquals, 0x0D},
    {usb::kBackspace, pc::scan::kBackspace},
    {usb::kTab, pc::scan::kTab},
    {usb::kLeftBracket, 0x1A},
    {usb::kRightBracket, 0x1B},
    {usb::kEnter, pc::scan::kEnter},
    {usb::kSemicolon, 0x27},
    {usb::kApostrophe, 0x28},
    {usb::kGrave, 0x29},
    {usb::kBackslash, 0x2B},
    {usb::kNonUsHash, 0x2B},
    {usb::kComma, 0x33},
    {usb::kPeriod, 0x34},
    {usb::kSlash, 0x35},
    {usb::kKpMultiply, 0x37},
    {usb::kSpace, pc::scan::kSpace},
    {usb::kCapsLock, 0x3A},
    {usb::kNumLock, 0x45},
    {usb::kKpMinus, 0x4A},
    {usb::kKpPlus, 0x4E},
    {usb::kNonUsBackslash, 0x56},
    {usb::kKpDivide, 0x35},
    {usb::kKpEnter, pc::scan::kEnter},
};

}  // namespace

std::uint8_t PcScanCode(int usage) {
  if (IsLetter(usage)) return LetterScan(static_cast<char>('a' + (usage - usb::kA)));
  // The 0 key lies 9 after the 1 key and gives 0x0B.
  if (IsDigitRow(usage)) return static_cast<std::uint8_t>(0x02 + (usage - usb::k1));
  // Reading through the optional needs no check, since FunctionKey fills in a key for every index.
  if (IsFunctionKey(usage)) return FunctionKey(usage - usb::kF1, {}).key->scan;
  if (IsKeypadDigit(usage)) {
    int index = usage == usb::kKpPeriod ? 10 : usage - usb::kKp1;
    return kKeypadScans[static_cast<std::size_t>(index)];
  }
  if (std::uint8_t scan = CursorScan(usage)) return scan;
  for (auto [key, code] : kOtherScans)
    if (key == usage) return code;
  return 0;
}

KeyPress MapKeyPress(int usage, char letter, KeyMods mods) {
  if (IsLetter(usage)) {
    // Ctrl and Alt go by the letter the layout shows, as a keyboard driver would.
    if (letter < 'a' || letter > 'z') letter = static_cast<char>('a' + (usage - usb::kA));
    std::uint8_t scan = LetterScan(letter);
    // Tested before the single modifiers, which would otherwise each claim the press.
    if (mods.ctrl && mods.alt) return Nothing();
    // Control characters count from 1 at 'a', so Ctrl+C gives 3.
    if (mods.ctrl) return Typed(static_cast<std::uint8_t>(letter - 'a' + 1), scan);
    if (mods.alt) return Typed(0, scan);
    // The character itself, with its case, is left to the text; only the scan code is known here.
    return {std::nullopt, false, scan};
  }
  if (IsFunctionKey(usage)) return FunctionKey(usage - usb::kF1, mods);
  if (std::uint8_t scan = CursorScan(usage)) return CursorKey(scan, mods);
  if (IsKeypadDigit(usage)) {
    auto index = static_cast<std::size_t>(usage == usb::kKpPeriod ? 10 : usage - usb::kKp1);
    std::uint8_t scan = kKeypadScans[index];
    // With Ctrl and Alt together the press goes to CursorKey, which answers nothing because of
    // Alt.
    if (mods.ctrl || mods.alt) return mods.ctrl ? CursorKey(scan, mods) : Nothing();
    // Shift turns the keypad the other way, as on the PC.
    if (mods.numLock != mods.shift)
      return Typed(static_cast<std::uint8_t>(kKeypadChars[index]), scan);
    if (scan == pc::scan::kKeypad5) return Nothing();  // the middle key has no cursor meaning
    return CursorKey(scan, mods);
  }
  switch (usage) {
    case usb::kEnter:
    case usb::kKpEnter:
      return Typed(mods.ctrl ? 10 : 13, pc::scan::kEnter);
    case usb::kBackspace:
      return Typed(mods.ctrl ? 127 : 8, pc::scan::kBackspace);
    case usb::kTab:
      // Shift+Tab has no character, so the game can tell it from Tab by the 0 alone.
      return mods.shift ? Typed(0, pc::scan::kTab) : Typed(9, pc::scan::kTab);
    case usb::kEscape:
      return Typed(27, pc::scan::kEscape);
    case usb::kKpDivide:
      // The keypad's operators are typed from the press, whatever character the layout's text
      // would bring.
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
    // Alt+1 gives 0x78, and Alt+0, nine places on, gives 0x81.
    if (IsDigitRow(usage)) return Typed(0, static_cast<std::uint8_t>(0x78 + (usage - usb::k1)));
    if (usage == usb::kMinus) return Typed(0, 0x82);
    if (usage == usb::kEquals) return Typed(0, 0x83);
    return Nothing();
  }
  // Ctrl with the other keys types control characters that the game never reads.
  if (mods.ctrl && scan != 0) return Nothing();
  // Plain keys and keys without a PC scan code end here, the latter with scan 0, and their text is
  // let through.
  return {std::nullopt, false, scan};
}

}  // namespace marbloon::live
