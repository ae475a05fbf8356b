/*
 * Checks the script language and how a parsed script drives the virtual machine. ParseScript turns
 * text into events with absolute ticks or into an error naming the line; the parse tests compare
 * those events, often written out as one string, or the error text. The schedule tests hand the
 * events to a machine with ScheduleScript, then call idle() to move its clock and look at the
 * keys, the beeps or the ProgramExit that ends the run.
 */
#include "run/Script.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "pc/ProgramExit.h"

namespace marbloon::run {

using namespace marbloon::pc;

namespace {

using pc::KeyCode;
using VM = pc::VirtualMachine;

// One event as text, so whole scripts compare in one line.
std::string Describe(const ScriptEvent& e) {
  std::string at = std::to_string(e.tick) + ":";
  if (auto* k = std::get_if<VM::Key>(&e.event))
    return at + "key " + std::to_string(k->key.character) + "/" + std::to_string(k->key.scan);
  if (auto* t = std::get_if<VM::Type>(&e.event)) return at + "type " + t->text;
  if (auto* m = std::get_if<VM::MouseMove>(&e.event))
    return at + "mouse " + std::to_string(m->x) + "," + std::to_string(m->y);
  if (auto* b = std::get_if<VM::Buttons>(&e.event))
    return at + "buttons " + std::to_string(b->bits);
  if (auto* s = std::get_if<VM::Screenshot>(&e.event)) return at + "shot " + s->path;
  // Whatever matched no branch above is shown as "end", so a new kind of event needs its own
  // branch or it will read as an end.
  return at + "end";
}

std::string DescribeAll(const Script& script) {
  std::string out;
  for (const ScriptEvent& e : script.events) out += (out.empty() ? "" : " | ") + Describe(e);
  return out;
}

// A script the test knows to be good.
Script Parsed(std::string_view text) {
  // An ASSERT cannot be used in a function that returns a value, so a bad script is reported here
  // and the caller goes on with an empty one.
  Result<Script> script = ParseScript(text);
  EXPECT_TRUE(script) << script.error();
  return script ? std::move(script).value() : Script{};
}

TEST(ScriptParse, EveryCommandWithAbsoluteAndRelativeTimes) {
  Script script = Parsed(
      "# a title screen, a click, a name\n"
      "\n"
      "   \t\n"
      "5 key 1\n"
      "+3 mouse 639 349\n"
      "+0 buttons 3   # both\n"
      "8 type ab\n"
      "+10 key enter\n"
      "18 screenshot out/title.png\n"
      "+2 end\n");
  // A time with "+" counts from the line before: 5, then +3 gives 8 and +0 stays at 8. The plain 8
  // that follows is allowed, as it equals the time before it; +10 then gives 18 and +2 gives 20.
  EXPECT_EQ(DescribeAll(script),
            "5:key 49/0 | 8:mouse 639,349 | 8:buttons 3 | 8:type ab | 18:key 13/28 | "
            "18:shot out/title.png | 20:end");
  EXPECT_TRUE(script.hasEnd);
  EXPECT_EQ(script.lastTick, 20u);
  EXPECT_EQ(script.events.front().line, 4);
  EXPECT_EQ(script.events.back().line, 10);
}

TEST(ScriptParse, TypeTakesTheRestOfTheLineLiterally) {
  struct Case {
    const char* line;
    std::string typed;
  } cases[] = {
      {"0 type  two", " two"},  // only one blank is the separator
      {"0 type a # not a comment ", "a # not a comment "},
      {"0 type x\r", "x"},  // a CRLF file
      {"0 type \"quoted, with comma\"", "\"quoted, with comma\""},
      {"0 type \xB2\x01", "\xB2\x01"},
  };
  for (const Case& c : cases) {
    // None of these lines ends in a newline, so this also shows that the last line of a script may
    // lack one.
    Script script = Parsed(c.line);
    ASSERT_EQ(script.events.size(), 1u) << c.line;
    EXPECT_EQ(std::get<VM::Type>(script.events[0].event).text, c.typed) << c.line;
  }
}

TEST(ScriptParse, KeyNames) {
  struct Case {
    const char* name;
    KeyCode key;
  } cases[] = {
      {"F", {'F', 0}},       {"f", {'f', 0}},        {"~", {'~', 0}},          {"#", {'#', 0}},
      {"enter", {13, 0x1C}}, {"Enter", {13, 0x1C}},  {"backspace", {8, 0x0E}}, {"esc", {27, 0x01}},
      {"tab", {9, 0x0F}},    {"space", {' ', 0x39}}, {"left", {0, 0x4B}},      {"right", {0, 0x4D}},
      {"up", {0, 0x48}},     {"DOWN", {0, 0x50}},    {"f1", {0, 0x3B}},        {"f10", {0, 0x44}},
  };
  for (const Case& c : cases) {
    // Names of keys are taken in either case, but a single character stands for itself: "F" and
    // "f" stay different, and "#" here is a key and not the start of a comment. Such characters
    // carry scan code 0.
    Script script = Parsed(std::string("0 key ") + c.name + "\n");
    ASSERT_EQ(script.events.size(), 1u) << c.name;
    EXPECT_EQ(std::get<VM::Key>(script.events[0].event).key, c.key) << c.name;
  }
  // Keys without a character reach the game as a zero and the scan code.
  EXPECT_EQ(std::get<VM::Key>(Parsed("0 key left").events[0].event).key.text(),
            std::string("\0K", 2));
}

TEST(ScriptParse, ErrorsNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  } cases[] = {
      {"key 1", 1, "must begin with a time"},
      {"# fine\n\n-1 key 1", 3, "must begin with a time"},
      {"0 key 1\n10 key 2\n9 key 3", 3, "times never go backwards"},
      {"5 key 1\n+ key 2", 2, "bad time \"+\""},
      {"12x key 1", 1, "bad time"},
      {"99999999999999999999 end", 1, "too large"},
      // A script lasts at most a day: 1573040 ticks, however the time is written.
      {"1573041 end", 1, "too large: a script lasts at most a day, 1573040 ticks"},
      {"+1573041 end", 1, "too large"},
      {"1573040 key 1\n+1 end", 2, "too large"},
      {"1000 key 1\n+1572041 end", 2, "too large"},
      {"0", 1, "a command must follow"},
      {"0 # just a comment", 1, "a command must follow"},
      {"0 jump", 1, "unknown command \"jump\""},
      {"0 KEY 1", 1, "unknown command"},
      {"0 key", 1, "key needs a key"},
      {"0 key f11", 1, "unknown key \"f11\""},
      {"0 key f0", 1, "unknown key"},
      {"0 key ab", 1, "unknown key \"ab\""},
      {"0 key 1 2", 1, "unexpected \"2\""},
      {"0 mouse 640 0", 1, "mouse X must be a whole number from 0 to 639"},
      {"0 mouse 0 350", 1, "mouse Y must be a whole number from 0 to 349"},
      {"0 mouse -1 0", 1, "mouse X"},
      {"0 mouse 10", 1, "mouse needs X and Y"},
      {"0 mouse 1 2 3", 1, "unexpected \"3\""},
      {"0 buttons 4", 1, "buttons must be a whole number from 0 to 3"},
      {"0 buttons", 1, "buttons needs"},
      {"0 screenshot", 1, "screenshot needs a file name"},
      {"0 type", 1, "type needs the text"},
      {"0 type ", 1, "type needs the text"},
      {"0 end now", 1, "unexpected \"now\""},
  };
  // Each message must hold the expected words and also start with the right line number. The limit
  // applies to the sum of relative times: 1000 + 1572041 is 1573041, one tick over the day, though
  // neither number is too large alone.
  for (const Case& c : cases) {
    Result<Script> script = ParseScript(c.text);
    ASSERT_FALSE(script) << "accepted: " << c.text;
    EXPECT_NE(script.error().find(c.message), std::string::npos)
        << c.text << " -> " << script.error();
    EXPECT_EQ(script.error().rfind("line " + std::to_string(c.line) + ": ", 0), 0u)
        << script.error();
  }
}

TEST(ScriptParse, MessagesStayShortAndPrintable) {
  // An error may quote the script, so a word of 100,000 characters must be shortened in it, and
  // control characters must not reach the terminal.
  std::string huge(100000, 'x');
  Result<Script> script = ParseScript("0 " + huge + "\x01");
  ASSERT_FALSE(script);
  EXPECT_LT(script.error().size(), 200u);
  for (char c : script.error()) EXPECT_GE(static_cast<unsigned char>(c), 32u);
  // The length 17 takes in 8 bytes of the first line, 8 of "0 type a" and the NUL. Without it the
  // string would stop before the NUL and the script would be a good one.
  EXPECT_EQ(ParseScript(std::string("0 key 1\n0 type a\0b", 17)).error(),
            "line 2: the line holds a NUL character");
}

TEST(ScriptParse, TheLastTickOfADayIsTheLatest) {
  for (const char* text : {"1573040 end", "+1573040 end", "1000 key 1\n+1572040 end"}) {
    SCOPED_TRACE(text);
    Script script = Parsed(text);
    EXPECT_EQ(script.lastTick, kMaxScriptTick);
    // The parser's limit and the machine's day are separate constants, and this keeps them equal.
    EXPECT_EQ(kMaxScriptTick, pc::kTicksPerDay);
  }
}

TEST(ScriptParse, ALongTypeLineIsOneEventHoldingItsText) {
  // A line of 300 000 characters is kept as its text, not as an event a character.
  std::string text(300000, 'q');
  // On the first line a relative time counts from 0, so "+7" is tick 7.
  Script script = Parsed("+7 type " + text);
  ASSERT_EQ(script.events.size(), 1u);
  EXPECT_EQ(std::get<VM::Type>(script.events[0].event).text, text);
  EXPECT_EQ(script.events.back().tick, 7u);
  EXPECT_FALSE(script.hasEnd);
}

// A byte-order mark is skipped at the start of the file only.
TEST(ScriptParse, AByteOrderMarkStartsNoLine) {
  // The literal is split because a hex escape takes every hex digit after it: joined, the "5"
  // would become part of "\xBF".
  EXPECT_EQ(DescribeAll(Parsed("\xEF\xBB\xBF"
                               "5 key 4\n+1 end\n")),
            "5:key 52/0 | 6:end");
  EXPECT_EQ(DescribeAll(Parsed("\xEF\xBB\xBF# made on Windows\r\n5 end\r\n")), "5:end");
  EXPECT_FALSE(
      ParseScript("5 key 4\n\xEF\xBB\xBF"
                  "6 end\n"));
  // Only one mark is skipped; the second is left in front of the "5", so the line no longer begins
  // with a time.
  EXPECT_FALSE(
      ParseScript("\xEF\xBB\xBF\xEF\xBB\xBF"
                  "5 end\n"));
}

TEST(ScriptParse, ArbitraryBytesNeverCrash) {
  // A small deterministic stand-in for the fuzz target.
  std::uint32_t seed = 12345;
  // The seed is fixed and unsigned arithmetic wraps, so every run tries the same texts and a
  // failure can be repeated.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  static constexpr char kAlphabet[] = "0123456789+ \t\n\r#keytypmousbuttnsrhnd\x00\xff-:";
  // sizeof counts the terminating NUL, which is dropped here, while the NUL inside the alphabet is
  // kept; building the string from the pointer alone would stop at that inner one.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::size_t length = next() % 64;
    // The low bits of such a generator repeat after few steps, so the character is chosen from the
    // higher ones.
    for (std::size_t i = 0; i < length; ++i) text += alphabet[(next() >> 8) % alphabet.size()];
    Result<Script> script = ParseScript(text);
    if (!script) {
      EXPECT_EQ(script.error().rfind("line ", 0), 0u) << script.error();
      continue;
    }
    // An accepted script must still have its events in time order, equal ticks allowed.
    std::uint64_t previous = 0;
    for (const ScriptEvent& e : script->events) {
      EXPECT_GE(e.tick, previous);
      previous = e.tick;
    }
  }
}

TEST(ScriptSchedule, WithoutEndTheRunStopsSixtySecondsAfterTheLastLine) {
  struct Case {
    const char* text;
    std::uint64_t endsAt;
  } cases[] = {
      {"", kScriptGuardTicks},
      {"10 key 1\n+5 mouse 1 1\n", 15 + kScriptGuardTicks},
      {"3 end\n", 3},
      {"3 end\n50 key 1\n", 3},
  };
  for (const Case& c : cases) {
    Script script = Parsed(c.text);
    // Each case needs a new machine, since the clock and the scheduled events belong to it.
    VM machine;
    ScheduleScript(script, machine);
    try {
      // The loop is bounded so that a script that never ends fails the test instead of hanging it.
      // The exit is thrown out of idle(), which skips the ADD_FAILURE below. In the last case the
      // end at tick 3 wins over the key at tick 50.
      for (int i = 0; i < 5000; ++i) machine.idle();
      ADD_FAILURE() << "never ended: " << c.text;
    } catch (const pc::ProgramExit& exit) {
      EXPECT_EQ(exit.status, 0);
      EXPECT_EQ(machine.elapsedTicks(), c.endsAt) << c.text;
    }
  }
}

TEST(ScriptSchedule, SameTickKeepsFileOrder) {
  VM machine;
  // The events of tick 0 arrive without a single idle(): the keys are read straight after
  // scheduling. Enter comes out as character 13, "\r".
  ScheduleScript(Parsed("0 key a\n0 type bc\n+0 key enter\n1 end"), machine);
  std::string typed;
  while (auto key = machine.keyboardPort().takeKey()) typed += char(key->character);
  EXPECT_EQ(typed, "abc\r");
}

TEST(ScriptSchedule, TypedTextArrivesWholeAtItsTickAndAFullBufferBeeps) {
  VM machine;
  ScheduleScript(Parsed("5 type abcdefghijklmnopq\n+0 key 1\n9 end"), machine);
  // Each idle() moves the clock by one tick here, so four of them stop just short of the text's
  // tick.
  for (int i = 0; i < 4; ++i) machine.idle();
  EXPECT_TRUE(machine.keyboard().empty()) << "nothing before tick 5";
  machine.idle();
  EXPECT_EQ(machine.elapsedTicks(), 5u);
  // The buffer takes fifteen keys; the other two characters and the key after them beep.
  EXPECT_EQ(machine.beeps(), (std::vector<std::uint64_t>{5, 5, 5}));
  // The buffer is emptied only now, after the beeps; taking keys earlier would have made room. Of
  // the 17 characters typed, "a" to "o" are kept, and the late "p" and "q" do not push out older
  // ones.
  std::string typed;
  while (auto key = machine.keyboardPort().takeKey()) typed += char(key->character);
  EXPECT_EQ(typed, "abcdefghijklmno");
}

}  // namespace
}  // namespace marbloon::run
