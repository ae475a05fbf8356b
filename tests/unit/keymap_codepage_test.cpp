/*
 * Checks the way of a key from the host's keyboard into the emulated PC, and the code page its
 * text ends up in. MapKeyPress turns a usage, a letter and the modifiers into a key, or leaves the
 * character to the text that follows. HeldKeys then decides whether a press or repeat still
 * counts, and the machine's keyboard buffer can drop repeats it already holds. The last tests turn
 * single Unicode characters and UTF-8 text into code page 437.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/HeldKeys.h"
#include "live/KeyMapping.h"
#include "pc/Cp437.h"
#include "pc/VirtualMachine.h"

namespace marbloon::live {

using namespace marbloon::pc;

namespace {

// Relies on the letters' usages being consecutive: 'c' gives kA + 2. The argument must be a
// lowercase letter.
int Letter(char c) { return usb::kA + (c - 'a'); }
// The digits 1 to 9 run on from kKp1, so 4 gives kKp1 + 3, but 0 is not the one before 1 and needs
// its own constant.
int Keypad(int digit) { return digit == 0 ? usb::kKp0 : usb::kKp1 + digit - 1; }

// Each of S, C, A and N in the text switches one modifier on, in any order: "NS" is Num Lock with
// Shift, and an empty text is no modifier at all.
KeyMods Mods(const std::string& which) {
  KeyMods m;
  m.shift = which.find('S') != std::string::npos;
  m.ctrl = which.find('C') != std::string::npos;
  m.alt = which.find('A') != std::string::npos;
  m.numLock = which.find('N') != std::string::npos;
  return m;
}

// Keys the press itself types: the text that also comes with them must not count twice.
TEST(KeyMapping, PressesThatTypeAKeyThemselves) {
  struct Case {
    const char* name;
    int usage;
    char letter;
    const char* mods;
    KeyCode key;
  } cases[] = {
      {"enter", usb::kEnter, 0, "", {13, 0x1C}},
      {"keypad enter", usb::kKpEnter, 0, "N", {13, 0x1C}},
      {"backspace", usb::kBackspace, 0, "", {8, 0x0E}},
      {"tab", usb::kTab, 0, "", {9, 0x0F}},
      {"shift+tab", usb::kTab, 0, "S", {0, 0x0F}},
      {"esc", usb::kEscape, 0, "", {27, 0x01}},
      {"ctrl+a", Letter('a'), 'a', "C", {1, 0x1E}},
      {"ctrl+z", Letter('z'), 'z', "C", {26, 0x2C}},
      // A layout that puts A where Q is: Ctrl goes by what the key shows.
      {"ctrl+a on azerty", Letter('q'), 'a', "C", {1, 0x1E}},
      {"alt+q", Letter('q'), 'q', "A", {0, 0x10}},
      {"alt+m", Letter('m'), 'm', "A", {0, 0x32}},
      {"alt+1", usb::k1, 0, "A", {0, 0x78}},
      {"alt+0", usb::k0, 0, "A", {0, 0x81}},
      {"alt+=", usb::kEquals, 0, "A", {0, 0x83}},
      {"left", usb::kLeft, 0, "", {0, scan::kLeft}},
      {"right", usb::kRight, 0, "", {0, scan::kRight}},
      {"up", usb::kUp, 0, "", {0, scan::kUp}},
      {"down", usb::kDown, 0, "", {0, scan::kDown}},
      {"home", usb::kHome, 0, "", {0, scan::kHome}},
      {"end", usb::kEnd, 0, "", {0, scan::kEnd}},
      {"page up", usb::kPageUp, 0, "", {0, scan::kPageUp}},
      {"page down", usb::kPageDown, 0, "", {0, scan::kPageDown}},
      {"insert", usb::kInsert, 0, "", {0, scan::kInsert}},
      {"delete", usb::kDelete, 0, "", {0, scan::kDelete}},
      {"ctrl+left", usb::kLeft, 0, "C", {0, 0x73}},
      {"f1", usb::kF1, 0, "", {0, scan::kF1}},
      {"f10", usb::kF1 + 9, 0, "", {0, scan::kF1 + 9}},
      {"f11", usb::kF1 + 10, 0, "", {0, scan::kF11}},
      {"f12", usb::kF12, 0, "", {0, scan::kF12}},
      {"shift+f1", usb::kF1, 0, "S", {0, 0x54}},
      {"alt+f12", usb::kF12, 0, "A", {0, 0x8C}},
      // The keypad gives digits only with Num Lock on; Shift turns that round.
      {"kp4 num lock on", Keypad(4), 0, "N", {'4', 0x4B}},
      {"kp6 num lock on", Keypad(6), 0, "N", {'6', 0x4D}},
      {"kp0 num lock on", Keypad(0), 0, "N", {'0', 0x52}},
      {"kp point num lock on", usb::kKpPeriod, 0, "N", {'.', 0x53}},
      {"kp4 num lock off", Keypad(4), 0, "", {0, scan::kLeft}},
      {"kp6 num lock off", Keypad(6), 0, "", {0, scan::kRight}},
      {"kp8 num lock off", Keypad(8), 0, "", {0, scan::kUp}},
      {"kp0 num lock off", Keypad(0), 0, "", {0, scan::kInsert}},
      {"kp4 num lock on with shift", Keypad(4), 0, "NS", {0, scan::kLeft}},
      {"kp4 num lock off with shift", Keypad(4), 0, "S", {'4', 0x4B}},
      {"kp plus", usb::kKpPlus, 0, "", {'+', 0x4E}},
      {"kp minus", usb::kKpMinus, 0, "N", {'-', 0x4A}},
  };
  for (const Case& c : cases) {
    KeyPress press = MapKeyPress(c.usage, c.letter, Mods(c.mods));
    // The key is dereferenced below, so a press without one has to end the test here.
    ASSERT_TRUE(press.key) << c.name;
    // The casts make the failure message show numbers; a std::uint8_t would be printed as a
    // character.
    EXPECT_EQ(*press.key, c.key) << c.name << ": got " << int(press.key->character) << "/"
                                 << int(press.key->scan);
    EXPECT_TRUE(press.dropText) << c.name;
  }
}

// Keys whose character comes as text: the press types nothing and says which scan goes with it.
TEST(KeyMapping, PressesWhoseCharacterComesAsText) {
  struct Case {
    const char* name;
    int usage;
    char letter;
    const char* mods;
    // 0 means that no scan code goes with the press, as for a Shift key on its own.
    std::uint8_t textScan;
  } cases[] = {
      {"q", Letter('q'), 'q', "", 0x10},      {"shift+f", Letter('f'), 'f', "S", 0x21},
      {"digit 4", usb::k1 + 3, 0, "N", 0x05}, {"digit 0", usb::k0, 0, "", 0x0B},
      {"space", usb::kSpace, 0, "", 0x39},    {"tilde key", usb::kGrave, 0, "S", 0x29},
      {"minus", usb::kMinus, 0, "", 0x0C},    {"left shift", usb::kLeftShift, 0, "S", 0},
  };
  for (const Case& c : cases) {
    KeyPress press = MapKeyPress(c.usage, c.letter, Mods(c.mods));
    // With no key and dropText false, the character is left to the text event; dropping it here
    // would lose it, and giving a key as well would type it twice.
    EXPECT_FALSE(press.key) << c.name;
    EXPECT_FALSE(press.dropText) << c.name;
    EXPECT_EQ(press.textScan, c.textScan) << c.name;
  }
}

// Combinations the PC keyboard gave nothing for: nothing, and their text is dropped too.
TEST(KeyMapping, CombinationsWithoutACodeTypeNothing) {
  struct Case {
    const char* name;
    int usage;
    const char* mods;
  } cases[] = {
      {"kp5 num lock off", Keypad(5), ""}, {"alt+comma", usb::kComma, "A"},
      {"ctrl+alt+q", Letter('q'), "CA"},   {"alt+keypad 4", Keypad(4), "AN"},
      {"alt+left", usb::kLeft, "A"},
  };
  for (const Case& c : cases) {
    // The letter is passed as 0 even for Q, so these refusals rest on the usage and the modifiers
    // alone.
    KeyPress press = MapKeyPress(c.usage, 0, Mods(c.mods));
    EXPECT_FALSE(press.key) << c.name;
    EXPECT_TRUE(press.dropText) << c.name;
  }
}

// What a held key types across the game's reading: each step is a press, a repeat, a release,
// a clock tick with or without the keyboard read, or a change of screen.
TEST(HeldKeys, RepeatsStayInTheScreenThatSawThePress) {
  // kTickRead and kTickUnread differ only in whether the game read the keyboard during the tick
  // that ends.
  enum Step { kPress, kRepeat, kRelease, kTickRead, kTickUnread, kScreen };
  struct Event {
    Step step;
    bool typed = false;  // for presses and repeats: whether they reach the buffer
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
  } cases[] = {
      {"a held key in play repeats while the game reads every tick",
       {{kPress, true}, {kTickRead}, {kRepeat, true}, {kTickRead}, {kRepeat, true}}},
      {"a tick without reading spends it",
       {{kPress, true},
        {kRepeat, true},
        {kTickUnread},
        {kRepeat, false},
        {kTickRead},
        {kRepeat, false}}},
      {"a new screen spends it", {{kPress, true}, {kScreen}, {kRepeat, false}}},
      {"pressed anew it types and repeats again",
       {{kPress, true}, {kScreen}, {kRelease}, {kPress, true}, {kRepeat, true}}},
      {"a key pressed after the change is not spent by it",
       {{kScreen}, {kPress, true}, {kRepeat, true}}},
      {"a fresh press of a spent key is never refused",
       {{kPress, true}, {kTickUnread}, {kPress, true}, {kRepeat, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new HeldKeys for each case, so that no key spent in one case stays spent in the next.
    HeldKeys keys;
    constexpr int kKey = usb::kKp1 + 3;  // the keypad's 4
    int i = 0;
    for (const Event& e : c.events) {
      SCOPED_TRACE("step " + std::to_string(i++));
      switch (e.step) {
        case kPress:
        case kRepeat:
          // admit answers whether this event may type. In the second case the press and the first
          // repeat may, the unread tick spends the key, and later repeats are refused even after a
          // tick with a read: only a new press revives it.
          EXPECT_EQ(keys.admit(kKey, e.step == kRepeat), e.typed);
          break;
        case kRelease:
          keys.release(kKey);
          break;
        case kTickRead:
          // tick returns true when repeats already in the buffer have to be taken back, which a
          // tick with a read does not ask for.
          EXPECT_FALSE(keys.tick(true));
          break;
        case kTickUnread:
          EXPECT_TRUE(keys.tick(false)) << "the unread repeats must be taken back";
          break;
        case kScreen:
          keys.screenChanged();
          break;
      }
    }
  }
}

// Spending one key leaves another held key alone only if that one was pressed later.
TEST(HeldKeys, OnlyKeysHeldAtTheChangeAreSpent) {
  HeldKeys keys;
  EXPECT_TRUE(keys.admit(usb::kKp1 + 3, false));
  // Only the first key is held at this moment. Its repeat is refused below, while the key pressed
  // afterwards goes on repeating.
  keys.screenChanged();
  EXPECT_TRUE(keys.admit(usb::kKp1 + 5, false));
  EXPECT_FALSE(keys.admit(usb::kKp1 + 3, true));
  EXPECT_TRUE(keys.admit(usb::kKp1 + 5, true));
}

// A backend asks once an idle; the answer comes at a tick the game did not read the keyboard
// in, or after a screen change, and only once.
TEST(HeldKeys, TakeBackIsDueOnceAfterAnUnreadTickOrAScreenChange) {
  HeldKeys keys;
  // The arguments are the clock tick and the running count of keyboard reads. A new tick with an
  // unchanged count means the game did not read: from (101, 6) to (102, 6) a take-back is due,
  // from (100, 5) to (101, 6) it is not.
  EXPECT_FALSE(keys.takeBackDue(100, 5)) << "the first tick seen was read";
  EXPECT_FALSE(keys.takeBackDue(100, 5)) << "the same tick again";
  EXPECT_FALSE(keys.takeBackDue(101, 6)) << "a tick with a read";
  EXPECT_TRUE(keys.takeBackDue(102, 6)) << "a tick without one";
  EXPECT_FALSE(keys.takeBackDue(102, 6)) << "once only";
  keys.screenChanged();
  // The screen change alone makes it due: the tick is still 102, and the count has even risen to
  // 7.
  EXPECT_TRUE(keys.takeBackDue(102, 7));
  EXPECT_FALSE(keys.takeBackDue(102, 7));
}

TEST(KeyBuffer, TakingRepeatsBackKeepsThePressesInOrder) {
  VirtualMachine machine;
  KeyboardPort port = machine.keyboardPort();
  // Wrap the ring first, so the kept keys straddle its end.
  for (int i = 0; i < 10; ++i) machine.typeKey({'x', 0});
  // Taking all ten out again leaves the buffer empty but its start moved on, which is what makes
  // the next keys wrap.
  for (int i = 0; i < 10; ++i) port.takeKey();
  const std::string typed = "4a4b44c4";
  // Paired by position with the text above, the 4s at positions 0, 2, 5 and 7 are repeats and the
  // one at position 4 is a real press. Dropping the repeats leaves a, b, 4, c, so the mark and not
  // the character decides what goes.
  const std::string repeats = "10100101";  // which of them are repeats
  for (std::size_t i = 0; i < typed.size(); ++i)
    machine.typeKey({static_cast<std::uint8_t>(typed[i]), 0}, repeats[i] == '1');
  machine.apply(RepeatsTakenBack{});
  std::string left;
  while (auto key = port.takeKey()) left += static_cast<char>(key->character);
  EXPECT_EQ(left, "ab4c");
  // Counted after the loop, whose last takeKey already found the buffer empty, so the next call
  // adds exactly one.
  const std::uint64_t reads = machine.keyboard().reads();
  port.takeKey();
  EXPECT_EQ(machine.keyboard().reads(), reads + 1) << "a read of the empty buffer counts too";
}

// The mapping is not one to one: U+03BC and U+00B5 both give 0xE6. Nor does a control character
// map to the code of its own number: U+0007 and U+007F have none, although 0x7F is the code of
// U+2302.
TEST(Cp437, CharactersAndTheirCodes) {
  struct Case {
    char32_t c;
    int code;  // -1 = none
  } cases[] = {
      {U'A', 'A'},    {U' ', ' '},    {U'~', '~'},    {0x00E9, 0x82},  // é
      {0x00C7, 0x80}, {0x00A3, 0x9C}, {0x00DF, 0xE1}, {0x2588, 0xDB},  // Ç £ ß █
      {0x2592, 0xB1}, {0x00A0, 0xFF}, {0x263A, 0x01}, {0x25BC, 0x1F},  // ▒ nbsp ☺ ▼
      {0x2302, 0x7F}, {0x03BC, 0xE6}, {0x00B5, 0xE6}, {0x00B2, 0xFD},  // ⌂ μ µ ²
      {0x20AC, -1},   {0x4E2D, -1},   {0x1F600, -1},  {0x0007, -1},    // € 中 😀 bell
      {0x007F, -1},   {0x0000, -1},   {0x0080, -1},   {0x00FE, -1},
  };
  for (const Case& c : cases) {
    auto code = UnicodeToCp437(c.c);
    if (c.code < 0) {
      // No code is an empty result and not 0, so that a caller can leave the character out.
      EXPECT_FALSE(code) << std::hex << std::uint32_t(c.c);
    } else {
      ASSERT_TRUE(code) << std::hex << std::uint32_t(c.c);
      EXPECT_EQ(*code, c.code) << std::hex << std::uint32_t(c.c);
    }
  }
}

// A broken sequence costs only its own bytes, and reading goes on at the next byte that can start
// a character: in "a\xC3(b" the lead byte goes and the bracket stays. An overlong form, a
// surrogate (ED A0 80 is U+D800) and a value past U+10FFFF (F4 90 80 80 is U+110000) are dropped
// whole.
TEST(Cp437, Utf8TextKeepsWhatHasACodeAndSkipsBrokenBytes) {
  // Some literals are cut in two after an escape, because \x takes every hex digit that follows:
  // "\xAC" and "b" written together would be read as one number.
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"plain", "Redo 12", "Redo 12"},
      {"accents", "caf\xC3\xA9 \xC3\x9C", "caf\x82 \x9A"},
      {"no code dropped",
       "a\xE2\x82\xAC"
       "b",
       "ab"},
      {"four-byte sequence", "\xF0\x9F\x98\x80x", "x"},
      {"cut short at the end", "a\xC3", "a"},
      {"lead without continuation", "a\xC3(b", "a(b"},
      {"stray continuation",
       "\x80\xBF"
       "z",
       "z"},
      {"latin-1 byte", "caf\xE9", "caf"},
      {"overlong slash",
       "\xC0\xAF"
       "/",
       "/"},
      {"surrogate",
       "\xED\xA0\x80"
       "k",
       "k"},
      {"beyond unicode",
       "\xF4\x90\x80\x80"
       "k",
       "k"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.name;
}

}  // namespace
}  // namespace marbloon::live
