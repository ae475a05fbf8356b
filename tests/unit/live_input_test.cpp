/*
 * Drives LiveInput on a bare machine and checks which changes reach the machine, and when. Keys
 * and motion are gathered first and handed over by applyGathered; button changes go through
 * applyDueButtons, which holds them back until the game has read the driver. Rig plays the game's
 * side: it makes the driver calls and empties the keyboard buffer. Other tests ask whether the
 * game waits on input or on the clock alone, which decides how long a backend may sleep. The last
 * ones check the keys that play takes over, which depends on the driver calls made before and
 * their times.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "live/KeyMapping.h"
#include "live/LiveInput.h"

namespace marbloon::live {

namespace {

// A machine whose time and input move only as the test says; it keeps every change made.
class BareMachine : public pc::Machine, public pc::ChangeListener {
 public:
  // The machine listens to itself, so changes lists what was really applied, in order, and not
  // what LiveInput still holds back.
  BareMachine() { addChangeListener(this); }
  void bell() override {}
  void changed(std::uint64_t, const pc::Change& change) override { changes.push_back(change); }
  std::vector<pc::Change> changes;

 protected:
  // Idling does not advance the clock; a test that needs a tick calls advanceClockTo.
  void onIdle() override {}
};

constexpr std::uint16_t kRead = 3;
constexpr std::uint16_t kShow = 1;
constexpr int kUsageOf4 = 0x21;  // where "4" sits on the keyboard
const pc::KeyCode kFour{'4', 0x05};

struct Rig {
  // Must stand before input, which is built with a reference to it.
  BareMachine machine;
  LiveInput input{machine};

  // The game calls the driver, as its int 33h would.
  void driver(std::uint16_t function) {
    pc::Registers regs;
    regs.ax = function;
    // LiveInput is told of the call before the machine carries it out, the same order as in
    // ResetAt and DriverAt.
    input.noteInterrupt(pc::kMouseInterrupt, regs, 0);
    machine.interrupt(pc::kMouseInterrupt, regs);
  }
  // The keys the game would read now, in their order.
  std::vector<pc::KeyCode> readKeys() {
    std::vector<pc::KeyCode> keys;
    while (auto key = machine.keyboardPort().takeKey()) keys.push_back(*key);
    return keys;
  }
  void press(bool repeat) {
    // admitKey may refuse a repeat, and type only gathers the key: readKeys finds it after
    // applyGathered and not before.
    if (input.admitKey(kUsageOf4, repeat)) input.type(kFour, repeat);
  }
};

// take returns the whole pixels, cut towards zero, and carries the rest. Three moves of -0.6 give
// 0, then -1 from -1.2, then 0 from -0.8. In the last case 0.9 - 1.4 leaves -0.5, so the turn
// moves nothing yet.
TEST(MotionCarry, FractionsAddUpToWholePixelsEitherWay) {
  struct Case {
    const char* what;
    std::vector<double> moves;
    std::vector<int> whole;
  };
  const Case cases[] = {
      {"slow motion adds up", {0.4, 0.4, 0.4}, {0, 0, 1}},
      {"to the left as well", {-0.6, -0.6, -0.6}, {0, -1, 0}},
      {"back and forth cancels", {0.7, -0.5, 0.7}, {0, 0, 0}},
      {"a fraction left over", {2.5, 0.5}, {2, 1}},
      {"a turn spends the carry first", {0.9, -1.4}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MotionCarry carry;
    std::vector<int> got;
    for (double move : c.moves) {
      // The second axis gets the opposite motion, so each case is tried in both directions at
      // once.
      auto [x, y] = carry.take(move, -move);
      EXPECT_EQ(y, -x) << "the axes carry alike";
      got.push_back(x);
    }
    EXPECT_EQ(got, c.whole);
  }
}

TEST(LiveInput, MotionIsGatheredIntoOneChangeAndCarriesOnlyUntilCaptureChanges) {
  Rig rig;
  const auto start = rig.input.pointerAhead();
  rig.input.moveBy(0.75, 0);
  rig.input.moveBy(0.75, 2.25);
  // Whole pixels count ahead at once: 0.75 + 0.75 gives 1 and keeps 0.5, and 2.25 gives 2 and
  // keeps 0.25.
  EXPECT_EQ(rig.input.pointerAhead(), std::make_pair(start.first + 1, start.second + 2));
  EXPECT_TRUE(rig.machine.changes.empty()) << "nothing reaches the game before the idle applies";
  rig.input.applyGathered();
  ASSERT_EQ(rig.machine.changes.size(), 1u);
  EXPECT_EQ(rig.machine.changes[0], pc::Change(pc::MouseMoved{1, 2}));

  // Half a pixel waits; once capture changes it is gone, but the stick keeps its own.
  rig.input.resetPointerCarry();  // half a pixel across and a quarter down were left
  rig.input.moveByStick(0.5, 0);
  rig.input.moveBy(0.5, 0);
  rig.input.resetPointerCarry();
  rig.input.moveBy(0.5, 0);
  rig.input.moveByStick(0.5, 0);
  rig.input.applyGathered();
  ASSERT_EQ(rig.machine.changes.size(), 2u);
  // The stick's two halves survive the reset and make the one pixel. The pointer's first half was
  // dropped, and its second alone is too little.
  EXPECT_EQ(rig.machine.changes[1], pc::Change(pc::MouseMoved{1, 0}));
}

TEST(LiveInput, WithoutADriverNothingMoves) {
  Rig rig;
  rig.machine.setMouseInstalled(false);
  rig.input.moveBy(3, 3);
  // The false tells the caller that the position was not taken.
  EXPECT_FALSE(rig.input.moveTo(10, 10));
  rig.input.setButton(1, true);
  rig.input.applyGathered();
  rig.input.applyDueButtons();
  EXPECT_TRUE(rig.machine.changes.empty());
}

TEST(LiveInput, HeldKeysAreTakenBackWhenTheGameStopsReading) {
  struct Case {
    const char* what;
    bool screenChange;  // else a clock tick without a keyboard read
  };
  for (const Case& c : {Case{"screen change", true}, Case{"a tick unread", false}}) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // This press is the one key that must survive. The repeat after it reaches the buffer and the
    // next one is only gathered, so the take-back has to work in both places.
    rig.press(false);
    rig.press(true);
    rig.input.applyGathered();  // both in the buffer, the game reads neither
    rig.press(true);            // gathered, not yet applied
    if (c.screenChange) {
      // Showing the pointer counts as a change of screen.
      rig.driver(kShow);
    } else {
      // No key has been read since the start, so this tick is an unread one.
      rig.machine.advanceClockTo(1);
    }
    rig.input.applyGathered();
    EXPECT_EQ(rig.readKeys(), std::vector<pc::KeyCode>{kFour}) << "only the press is left";
    // Still held: silent until pressed again.
    rig.press(true);
    rig.input.applyGathered();
    EXPECT_TRUE(rig.readKeys().empty());
    // A fresh press counts even though no release came in between.
    rig.press(false);
    rig.input.applyGathered();
    EXPECT_EQ(rig.readKeys(), std::vector<pc::KeyCode>{kFour});
  }
}

TEST(LiveInput, HeldKeysRepeatWhileTheGameReadsEveryTick) {
  Rig rig;
  for (std::uint32_t tick = 1; tick <= 5; ++tick) {
    rig.press(tick > 1);
    rig.input.applyGathered();
    // The read comes before the clock moves on, so each tick that ends had one and the key stays
    // good for repeats.
    EXPECT_EQ(rig.readKeys().size(), 1u) << "tick " << tick;
    rig.machine.advanceClockTo(tick);
  }
  // A release ends the hold: the next press types, its repeats follow.
  rig.input.releaseKey(kUsageOf4);
  rig.press(false);
  rig.press(true);
  rig.input.applyGathered();
  // The press and its repeat, both within one tick.
  EXPECT_EQ(rig.readKeys().size(), 2u);
}

TEST(LiveInput, ButtonChangesWaitForTheGamesReadsAndTheMotionBeforeThem) {
  Rig rig;
  rig.input.setButton(1, true);
  // Pressed and released before the game looked. Applied together, the click would never be seen.
  rig.input.setButton(1, false);
  EXPECT_TRUE(rig.input.waiting());
  EXPECT_TRUE(rig.input.applyDueButtons());
  // The release waits for a read of the press; the idle sleeps only a little meanwhile.
  EXPECT_FALSE(rig.input.applyDueButtons());
  EXPECT_FALSE(rig.input.waiting());
  EXPECT_TRUE(rig.input.buttonsPending());
  // The usual limit of 55 is cut while a button change waits, so that it is applied soon after the
  // read; with none left, 55 stands again.
  EXPECT_EQ(rig.input.waitLimit(55), LiveInput::kButtonWaitMs);
  rig.driver(kRead);
  EXPECT_TRUE(rig.input.applyDueButtons());
  EXPECT_EQ(rig.input.waitLimit(55), 55u);

  // A click after motion is seen where the motion went: only after the next read.
  rig.driver(kRead);
  ASSERT_TRUE(rig.input.moveTo(10, 20));
  rig.input.setButton(2, true);
  rig.input.applyGathered();
  // The motion has just been applied and not read yet, so the button must not overtake it.
  EXPECT_FALSE(rig.input.applyDueButtons());
  rig.driver(kRead);
  EXPECT_TRUE(rig.input.applyDueButtons());
  const std::vector<pc::Change> expected = {
      pc::MouseButtons{1}, pc::MouseButtons{0},
      pc::MouseMoved{10 - pc::MouseDriver::kCentreX, 20 - pc::MouseDriver::kCentreY},
      pc::MouseButtons{2}};
  EXPECT_EQ(rig.machine.changes, expected);
}

// The game resets the driver at `ms` on the backend's clock, as play does every pass.
void ResetAt(Rig& rig, std::uint64_t ms) {
  pc::Registers regs;
  regs.ax = 0;
  rig.input.noteInterrupt(pc::kMouseInterrupt, regs, ms);
  rig.machine.interrupt(pc::kMouseInterrupt, regs);
}

TEST(LiveInput, OnlyAGameThatWaitsOnInputAloneMaySleepUntilAnEvent) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each works on the
    // Rig it is given.
    void (*since)(Rig&);  // what happened after the backend resumed the game
    bool drew;
    std::uint64_t nowMs;
    bool alone;
  };
  const Case cases[] = {
      {"polled the keyboard and the mouse", [](Rig& r) { r.driver(kRead); }, false, 0, true},
      {"read the clock", [](Rig& r) { r.machine.readClock(); }, false, 0, false},
      {"drew", [](Rig&) {}, true, 0, false},
      {"was given a key",
       [](Rig& r) {
         // The key is released again so that the held key is not the reason: what counts is that
         // the game was given input it may still act on.
         r.press(false);
         r.input.releaseKey(kUsageOf4);
         r.input.applyGathered();
       },
       false, 0, false},
      {"a key is gathered, not given", [](Rig& r) { r.input.type(kFour, false); }, false, 0, false},
      {"was given motion",
       [](Rig& r) {
         r.input.moveTo(1, 2);
         r.input.applyGathered();
       },
       false, 0, false},
      {"a button change waits for a read", [](Rig& r) { r.input.setButton(1, true); }, false, 0,
       false},
      {"play reset the driver lately", [](Rig& r) { ResetAt(r, 0); }, false, 100, false},
      {"play reset the driver long ago", [](Rig& r) { ResetAt(r, 0); }, false, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // Starts a new span: the question below is about what happened after it.
    rig.input.resume();
    c.since(rig);
    EXPECT_EQ(rig.input.waitsOnInputAlone(c.drew, c.nowMs), c.alone);
  }
}

TEST(LiveInput, OnlyAGameThatWaitsOnTheClockAloneLetsEventsWaitForTheTick) {
  struct Case {
    const char* what;
    void (*since)(Rig&);
    bool alone;
  };
  const Case cases[] = {
      {"read the clock", [](Rig& r) { r.machine.readClock(); }, true},
      {"read nothing", [](Rig&) {}, false},
      {"read the clock and the keyboard",
       [](Rig& r) {
         r.machine.readClock();
         r.machine.keyboardPort().takeKey();
       },
       false},
      {"read the clock and the mouse",
       [](Rig& r) {
         r.machine.readClock();
         r.driver(kRead);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // The clock and the mouse are both read before resume. If the clock read still counted, "read
    // nothing" would come out true; if the mouse read did, "read the clock" would come out false.
    rig.machine.readClock();
    rig.driver(kRead);
    rig.input.resume();  // what came before counts no more
    c.since(rig);
    EXPECT_EQ(rig.input.waitsOnClockAlone(), c.alone);
  }
}

TEST(LiveInput, AHeldKeyOrAnUnreadRepeatKeepsTheTicksComing) {
  // Both are taken back by the clock, so a sleep until an event would keep them too long.
  Rig rig;
  rig.press(false);
  rig.press(true);
  rig.input.applyGathered();
  rig.input.resume();
  EXPECT_FALSE(rig.input.waitsOnInputAlone(false, 0)) << "held";
  rig.input.releaseKey(kUsageOf4);
  // The release ends the hold but leaves the repeat in the buffer, where an unread tick may still
  // have to take it back.
  EXPECT_FALSE(rig.input.waitsOnInputAlone(false, 0)) << "its repeat still unread";
  EXPECT_EQ(rig.readKeys().size(), 2u);
  EXPECT_TRUE(rig.input.waitsOnInputAlone(false, 0)) << "read, and released";
}

TEST(LiveInput, LosingFocusReleasesThePointersButtonsNotTheControllers) {
  Rig rig;
  rig.input.setControllerButtons(2);
  rig.input.setButton(1, true);
  // Clears the pointer's bit 1 only; the controller's bit 2 was set through a call of its own and
  // stays.
  rig.input.releaseButtons();
  std::vector<std::uint16_t> seen;
  // Each pass ends with a read, which makes the next change due. The fourth pass applies nothing:
  // 2 from the controller, 3 with both, and 2 again are all there is.
  for (int i = 0; i < 4; ++i) {
    if (rig.input.applyDueButtons())
      seen.push_back(std::get<pc::MouseButtons>(rig.machine.changes.back()).bits);
    rig.driver(kRead);
  }
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{2, 3, 2}));
}

TEST(LiveInput, ThePointerStartsWhereTheSystemsIsOnlyWhenItComesUp) {
  Rig rig;
  // The pointer is still hidden here, so nothing has come up.
  EXPECT_FALSE(rig.input.watchPointer(true, 0).appeared);
  rig.driver(kShow);
  LiveInput::PointerWatch watch = rig.input.watchPointer(true, 0);
  EXPECT_TRUE(watch.shown);
  EXPECT_TRUE(watch.appeared);
  EXPECT_FALSE(watch.capture) << "a menu leaves the pointer free";
  // Still shown, but appeared is true for one call only, so the pointer is not placed again on
  // every idle.
  EXPECT_FALSE(rig.input.watchPointer(true, 0).appeared);
}

}  // namespace
}  // namespace marbloon::live

namespace marbloon::live {
namespace {

// The driver call `function` at `ms` on the backend's clock, as the game's int 33h would make it.
void DriverAt(Rig& rig, std::uint16_t function, std::uint64_t ms) {
  pc::Registers regs;
  regs.ax = function;
  rig.input.noteInterrupt(pc::kMouseInterrupt, regs, ms);
  rig.machine.interrupt(pc::kMouseInterrupt, regs);
}

std::optional<pc::KeyCode> Typed(const std::optional<PlayKeys::Press>& press) {
  // Folds two answers into one: a key that is not play's, and a play key that types nothing. Tests
  // that must tell them apart look at the press itself.
  return press ? press->key : std::nullopt;
}

TEST(LiveInput, PlayKeysTakeOverOnlyInPlay) {
  const pc::KeyCode four{'4', 0x05}, six{'6', 0x07}, zero{'0', 0x0B}, pause{'p', 0x19};
  Rig rig;
  // The menu: the game shows its pointer. No arrow may become "4" there (4 quits).
  DriverAt(rig, 0, 1000);
  DriverAt(rig, kShow, 1000);
  for (int usage : {usb::kLeft, usb::kRight, usb::kSpace, kUsageOf4}) {
    SCOPED_TRACE(usage);
    EXPECT_FALSE(rig.input.playPress(usage, 0, 1010)) << "the menu keeps its keys";
  }

  // Play: the pointer hidden, a reset every pass.
  DriverAt(rig, 2, 2000);
  DriverAt(rig, 0, 2000);
  struct Case {
    const char* what;
    int usage;
    char letter;
    bool playKey;
    std::optional<pc::KeyCode> typed;
  } cases[] = {
      {"the left arrow steers left", usb::kLeft, 0, true, four},
      {"the right arrow right", usb::kRight, 0, true, six},
      {"Space fires", usb::kSpace, 0, true, zero},
      {"4 stays 4", kUsageOf4, 0, true, four},
      {"the keypad's 0 fires", usb::kKp0, 0, true, zero},
      {"p pauses where the layout puts it", usb::kA + ('p' - 'a'), 'p', true, pause},
      {"p on another key of a layout", usb::kSemicolon, 'p', true, pause},
      {"a key play has no use for goes its way", usb::kA, 'a', false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 100 ms after the last reset, still within the time that counts as play.
    std::optional<PlayKeys::Press> press = rig.input.playPress(c.usage, c.letter, 2100);
    EXPECT_EQ(press.has_value(), c.playKey);
    EXPECT_EQ(Typed(press), c.typed);
  }
  // The limit itself is already outside: at exactly kPlayCaptureMs after the reset the arrow is no
  // longer taken.
  EXPECT_FALSE(rig.input.playPress(usb::kLeft, 0, 2000 + PointerFeed::kPlayCaptureMs))
      << "no reset for a while: a pause";

  // The player's own keys: the game's 4 does nothing then, unless it is kept.
  PlayKeys keys = PlayKeys::Defaults();
  // Takes away all of the action's default keys, the arrow and the 4 among them, so that "a" is
  // the only one left.
  keys.clear(PlayAction::kLeft);
  ASSERT_TRUE(keys.bind(PlayAction::kLeft, *ParseKeyName("a")));
  rig.input.setPlayKeys(keys);
  // A new reset is needed because the one at 2000 is too old by now; the pointer is still hidden.
  DriverAt(rig, 0, 3000);
  EXPECT_EQ(Typed(rig.input.playPress(usb::kA, 'a', 3010)), four);
  std::optional<PlayKeys::Press> old = rig.input.playPress(kUsageOf4, 0, 3010);
  ASSERT_TRUE(old) << "the game's own key is play's";
  // A press without a key is not the same as no press: it keeps the 4 from reaching the game by
  // the ordinary way, where it would still steer.
  EXPECT_FALSE(old->key) << "and types nothing";
  EXPECT_FALSE(rig.input.playPress(usb::kLeft, 0, 3010)) << "the arrow has no job now";
}

TEST(PlayKeys, NamesReadBackAndEveryKeyHasOneJob) {
  for (const char* name : {"a", "z", "0", "9", "kp0", "kp9", "f1", "f11", "space", "left", "pageup",
                           "lctrl", "ralt", "kpenter", "pad:x", "pad:rb"}) {
    SCOPED_TRACE(name);
    std::optional<KeyBinding> binding = ParseKeyName(name);
    ASSERT_TRUE(binding);
    // Each name must come back exactly as it went in.
    EXPECT_EQ(KeyName(*binding), name);
  }
  // Names are matched strictly: no capitals, no leading zero as in "f01", no number beyond the
  // keypad's 9.
  for (const char* name : {"", "A", "f12", "f0", "f01", "kp", "kp10", "pad:a", "Space", "ä", "#"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ParseKeyName(name)) << "unknown, or not the player's to give (F12)";
  }
  PlayKeys keys = PlayKeys::Defaults();
  // "left" belongs to the left action by default, so the bind is refused and the error names that
  // owner; the key is not moved.
  Status taken = keys.bind(PlayAction::kFire, *ParseKeyName("left"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the key \"left\" is left already");
  EXPECT_TRUE(keys.bind(PlayAction::kLeft, *ParseKeyName("left"))) << "twice for one job is once";
  // Three by default, and still three after binding one of them again.
  EXPECT_EQ(keys.keys(PlayAction::kLeft).size(), 3u);
}

}  // namespace
}  // namespace marbloon::live
