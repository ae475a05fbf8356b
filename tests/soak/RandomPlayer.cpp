/*
 * Each call of Act is one tick: it sends the next key of a line in progress, counts down a held
 * mouse button, and on about one tick in four draws a weighted action. Single keys reach the
 * machine at once, while whole lines wait in typing_ and leave it over many ticks. Until that
 * queue is empty, keyboard actions are drawn but send nothing, so no other key lands inside a
 * line. Every random choice comes from Next, so adding, dropping or reordering a draw changes the
 * rest of the run for the same seed.
 */
#include "RandomPlayer.h"

#include <array>
#include <iterator>

#include "pc/MouseDriver.h"

namespace marbloon::soak {
namespace {

// A new action needs both a row in kActions and a case in Act; without the row it is never drawn.
enum class Action {
  kFire,        // "0"
  kGunRight,    // "6"
  kGunLeft,     // "4": also the menu's quit
  kMenuDigit,   // "1", "2", "3"
  kOtherDigit,  // "5", "7", "8", "9"
  kLetter,      // any letter, either case
  kAnyByte,     // any character code at all
  kHiddenKey,   // "F", "~", "*", "-", and lower-case "f"
  kPause,       // "p"
  kQuitGame,    // "q"
  kExtended,    // a key without a character
  kEnter,
  kBackspace,
  kEscape,
  kSpace,
  kNumberLine,
  kNameLine,
  kMash,  // a burst that overflows the type-ahead buffer
  kMoveToTarget,
  kMotion,
  kClick,
  kClickTarget,
};

struct Weighted {
  int weight;
  Action action;
};

// Out of about a thousand; "4" is rare so that the program runs on between quits.
constexpr Weighted kActions[] = {
    {180, Action::kFire},        {70, Action::kGunRight},   {2, Action::kGunLeft},
    {60, Action::kMenuDigit},    {15, Action::kOtherDigit}, {45, Action::kLetter},
    {10, Action::kAnyByte},      {25, Action::kHiddenKey},  {20, Action::kPause},
    {6, Action::kQuitGame},      {25, Action::kExtended},   {35, Action::kEnter},
    {12, Action::kBackspace},    {8, Action::kEscape},      {10, Action::kSpace},
    {45, Action::kNumberLine},   {30, Action::kNameLine},   {3, Action::kMash},
    {60, Action::kMoveToTarget}, {80, Action::kMotion},     {90, Action::kClick},
    {70, Action::kClickTarget},
};

// The weights add up to 901, so kFire has 180 chances in 901. Summing them here lets a row change
// without a second number to keep in step.
constexpr int TotalWeight() {
  int total = 0;
  for (const Weighted& w : kActions) total += w.weight;
  return total;
}

// A quarter of the ticks bring something new: about four actions a second.
constexpr std::uint32_t kActOneIn = 4;

// Needs x1 <= x2 and y1 <= y2, because Between adds one to the difference and takes a remainder by
// it. Equal ends are fine and always give that one value, which is how the outlines get their
// one-pixel lines.
struct Area {
  int x1, y1, x2, y2;  // both included
};

// Inside the four menu boxes, the title duck, and the boxes' outlines (which must do nothing).
constexpr Area kTimedBox = {105, 308, 208, 320};
constexpr Area kShotBox = {246, 308, 345, 320};
constexpr Area kHowtoBox = {375, 308, 444, 320};
constexpr Area kQuitBox = {470, 308, 529, 320};
constexpr Area kTitleDuck = {270, 200, 313, 230};
constexpr Area kOutlines[] = {
    {104, 307, 209, 307}, {104, 321, 209, 321}, {104, 307, 104, 321}, {209, 307, 209, 321},
    {245, 307, 346, 307}, {346, 307, 346, 321}, {469, 307, 530, 321},  // QUIT box and around
    {269, 199, 314, 199}, {314, 199, 314, 231},
};
constexpr Area kAnywhere = {-40, -40, 680, 390};  // the driver keeps the pointer on the screen

// ExtendedKey sends these with character 0 and picks evenly among them.
constexpr std::array<std::uint8_t, 16> kScanCodes = {pc::scan::kF1,
                                                     0x3C,
                                                     0x44,
                                                     pc::scan::kF11,
                                                     pc::scan::kF12,
                                                     pc::scan::kHome,
                                                     pc::scan::kUp,
                                                     pc::scan::kPageUp,
                                                     pc::scan::kLeft,
                                                     pc::scan::kRight,
                                                     pc::scan::kEnd,
                                                     pc::scan::kDown,
                                                     pc::scan::kPageDown,
                                                     pc::scan::kInsert,
                                                     pc::scan::kDelete,
                                                     0x0F};

constexpr const char* kNumberLines[] = {
    // in range for one prompt or the other
    "40",
    "41",
    "42.25",
    "43",
    "44",
    "45",
    "45.5",
    "39.01",
    "30",
    "29.5",
    "35",
    "40",
    "  38 ",
    // out of range
    "39",
    "46",
    "41",
    "29",
    "0",
    "-7",
    "1E3",
    "99999999",
    "1e-3",
    "-0",
    // not a number at all
    "4x",
    "1,2",
    ".",
    "--1",
    "+",
    "12 34",
    "&H2A",
    "4e",
    "\"5\"",
    "",
    "        ",
};

constexpr const char* kNames[] = {
    "ACE",
    "zed",
    "A",
    "   LEADING",
    "TRAILING   ",
    "\"QUOTED, WITH COMMA\"",
    "\"OPEN QUOTE",
    "\"AB\"CD",
    "COMMA,NAME",
    ",",
    "\"\"",
    "",
    "  ",
    "O'HARA",
    "DUCK HUNTER 2000",
};

}  // namespace

// The state moves on by a fixed odd step, wrapping at 64 bits, and the result is mixed from a
// copy. The mixing therefore never feeds back into state_.
std::uint64_t RandomPlayer::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Sends without looking for room in the buffer, which is what lets kMash overfill it; keysTyped_
// counts the attempt either way.
void RandomPlayer::Key(pc::Machine& machine, std::uint8_t character, std::uint8_t scan) {
  machine.typeKey(pc::KeyCode{character, scan});
  ++keysTyped_;
}

// Only queues the line and its closing Enter. linesTyped_ goes up now, but keysTyped_ follows
// later, as FeedTyping sends each key.
void RandomPlayer::TypeLine(const std::string& line) {
  // The cast keeps bytes above 127 as 128 to 255 even where char is signed.
  for (char c : line) typing_.push_back(pc::KeyCode{static_cast<std::uint8_t>(c), 0x00});
  typing_.push_back(pc::KeyCode{'\r', 0x1C});
  ++linesTyped_;
}

// A typist waits for room in the buffer; the mash action is the one that overflows it.
void RandomPlayer::FeedTyping(pc::Machine& machine) {
  if (typing_.empty()) return;
  if (typeDelay_ > 0) {
    --typeDelay_;
    return;
  }
  // The key stays at the front of the queue and is tried again on the next tick, so a full buffer
  // delays a line but loses none of it.
  if (machine.keyboard().size() >= pc::KeyBuffer::kCapacity) return;
  machine.typeKey(typing_.front());
  typing_.pop_front();
  ++keysTyped_;
  // A delay of 0, 1 or 2 puts the next key one, two or three ticks later. At two ticks on average,
  // a 300-letter name with its Enter takes about 600 ticks.
  typeDelay_ = static_cast<int>(Below(3));
}

std::string RandomPlayer::NumberLine() {
  return kNumberLines[Below(static_cast<std::uint32_t>(std::size(kNumberLines)))];
}

std::string RandomPlayer::NameLine() {
  switch (Below(4)) {
    case 0: {  // longer than a record holds, sometimes longer than a line
      std::string name(static_cast<std::size_t>(Between(100, 300)), ' ');
      for (char& c : name) c = static_cast<char>('A' + Below(26));
      return name;
    }
    case 1: {  // any bytes but the line's own end
      std::string name(static_cast<std::size_t>(Between(1, 20)), ' ');
      for (char& c : name) {
        // Starts at 1 because character 0 marks a key without a character.
        c = static_cast<char>(Between(1, 255));
        // A carriage return would end the line early, and a backspace is an editing key rather
        // than text.
        if (c == '\r' || c == '\b') c = '#';
      }
      return name;
    }
    default:
      return kNames[Below(static_cast<std::uint32_t>(std::size(kNames)))];
  }
}

pc::KeyCode RandomPlayer::ExtendedKey() {
  if (OneIn(4)) return {0, static_cast<std::uint8_t>(Between(1, 0x86))};
  return {0, kScanCodes[Below(static_cast<std::uint32_t>(kScanCodes.size()))]};
}

// Of the 20 equal draws, 15 to 19 keep kAnywhere, as do seven in eight of the draws that give 8.
void RandomPlayer::MoveToTarget(pc::Machine& machine) {
  Area area = kAnywhere;
  switch (Below(20)) {
    case 0:
    case 1:
    case 2:
      area = kTimedBox;
      break;
    case 3:
    case 4:
    case 5:
      area = kShotBox;
      break;
    case 6:
    case 7:
      area = kHowtoBox;
      break;
    case 8:
      // The QUIT box only now and then: a click there ends the run.
      area = OneIn(8) ? kQuitBox : kAnywhere;
      break;
    case 9:
    case 10:
    case 11:
      area = kTitleDuck;
      break;
    case 12:
    case 13:
    case 14:
      area = kOutlines[Below(static_cast<std::uint32_t>(std::size(kOutlines)))];
      break;
    default:
      break;
  }
  if (machine.mouse() == nullptr) return;
  // One draw after the other: the order of a call's arguments is the compiler's.
  const int x = Between(area.x1, area.x2);
  const int y = Between(area.y1, area.y2);
  machine.moveMouseTo(x, y);
}

void RandomPlayer::Motion(pc::Machine& machine) {
  const int dx = Between(-60, 60);
  const int dy = Between(-20, 20);
  machine.apply(pc::MouseMoved{dx, dy});
}

// A plain click lands wherever the pointer was left. With onTarget the move comes before the
// press, so the press happens at the new place.
void RandomPlayer::Click(pc::Machine& machine, bool onTarget) {
  if (machine.mouse() == nullptr) return;
  if (onTarget) MoveToTarget(machine);
  const std::uint32_t pick = Below(10);
  // Bit 0 is the left button and bit 1 the right: 0 to 6 press left, 7 and 8 right, and 9 both.
  machine.apply(pc::MouseButtons{static_cast<std::uint16_t>(pick < 7 ? 1 : pick < 9 ? 2 : 3)});
  // Act releases the buttons after this many further ticks; a new click before then replaces the
  // buttons and restarts the count.
  holdTicks_ = Between(1, 15);
  ++clicks_;
}

void RandomPlayer::Act(pc::Machine& machine) {
  FeedTyping(machine);
  // Runs before the new action is drawn, so a release due on this tick cannot undo a click made on
  // it. At zero the count stays put and no further release is sent.
  if (holdTicks_ > 0 && --holdTicks_ == 0) {
    machine.apply(pc::MouseButtons{0});
  }
  if (!OneIn(kActOneIn)) return;

  // Each row takes its weight off the roll until the rest falls inside one. A roll of 200 passes
  // kFire, leaving 20, which is below 70 and gives kGunRight. The roll is below the total, so some
  // row always matches.
  std::uint32_t roll = Below(TotalWeight());
  Action action = kActions[0].action;
  for (const Weighted& w : kActions) {
    if (roll < static_cast<std::uint32_t>(w.weight)) {
      action = w.action;
      break;
    }
    roll -= static_cast<std::uint32_t>(w.weight);
  }
  // While a line is being typed only the mouse acts.
  const bool typing = !typing_.empty();
  // Arguments are worked out even when the key is held back, so the draws for a digit or letter
  // still use up random numbers during a line.
  auto key = [&](std::uint8_t character, std::uint8_t scan = 0) {
    if (!typing) Key(machine, character, scan);
  };

  switch (action) {
    case Action::kFire:
      key('0');
      break;
    case Action::kGunRight:
      key('6');
      break;
    case Action::kGunLeft:
      key('4');
      break;
    case Action::kMenuDigit:
      key(static_cast<std::uint8_t>('1' + Below(3)));
      break;
    case Action::kOtherDigit: {
      constexpr char kDigits[] = {'5', '7', '8', '9'};
      key(static_cast<std::uint8_t>(kDigits[Below(4)]));
      break;
    }
    case Action::kLetter:
      key(static_cast<std::uint8_t>((OneIn(2) ? 'a' : 'A') + Below(26)));
      break;
    // Can also produce "4" or "q", as can kMash, so their own weights are not the whole chance of
    // those keys.
    case Action::kAnyByte:
      key(static_cast<std::uint8_t>(Between(1, 255)));
      break;
    case Action::kHiddenKey: {
      constexpr char kHidden[] = {'F', '~', '*', '-', 'f'};
      key(static_cast<std::uint8_t>(kHidden[Below(5)]));
      break;
    }
    case Action::kPause:
      key('p');
      break;
    case Action::kQuitGame:
      key('q');
      break;
    case Action::kExtended:
      if (!typing) {
        const pc::KeyCode code = ExtendedKey();
        Key(machine, code.character, code.scan);
      }
      break;
    case Action::kEnter:
      key('\r', 0x1C);
      break;
    case Action::kBackspace:
      key('\b', 0x0E);
      break;
    case Action::kEscape:
      key(27, 0x01);
      break;
    case Action::kSpace:
      key(' ', 0x39);
      break;
    case Action::kNumberLine:
      if (!typing) TypeLine(NumberLine());
      break;
    case Action::kNameLine:
      if (!typing) TypeLine(NameLine());
      break;
    case Action::kMash:
      if (!typing) {
        // The count is drawn once, then 10 to 25 keys go out within this single tick.
        for (int i = Between(10, 25); i > 0; --i)
          Key(machine, static_cast<std::uint8_t>(Between(32, 126)));
      }
      break;
    case Action::kMoveToTarget:
      MoveToTarget(machine);
      break;
    case Action::kMotion:
      // Motion does not check for a mouse itself, unlike Click and MoveToTarget.
      if (machine.mouse()) Motion(machine);
      break;
    case Action::kClick:
      Click(machine, false);
      break;
    case Action::kClickTarget:
      Click(machine, true);
      break;
  }
}

}  // namespace marbloon::soak
