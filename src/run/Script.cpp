/*
 * Turns a script's text into timed events and puts them on a virtual machine. ParseScript() goes
 * line by line: it reads the time, looks the command up in kCommands and lets that row's function
 * turn the rest of the line into an Event. Each line gets its own LineParser, which knows the
 * line's number for messages and the tick of the command before it. The first error ends the parse
 * without a script. ScheduleScript() hands the events to the machine and adds an end when the
 * script has none.
 */
#include "run/Script.h"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "base/QuotedText.h"

namespace marbloon::run {
namespace {

using pc::KeyCode;
namespace scan = pc::scan;
using pc::VirtualMachine;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

std::string Quote(std::string_view text) { return QuoteForMessage(text); }

// Splits off the next blank-separated word; `rest` keeps what follows it, blanks included.
std::string_view NextWord(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && IsBlank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view word = rest.substr(start, end - start);
  // Takes off the blanks before the word and the word, not the blank after it: " 10 20" gives "10"
  // and leaves " 20". With no word left both end up empty.
  rest.remove_prefix(end);
  return word;
}

// Digits only, at most `max`; nothing for anything else.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // `value` is at most `max` here, so this cannot wrap for limits as small as those in this
    // file. Leading zeros pass: "007" is 7.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

class LineParser {
 public:
  LineParser(int number, std::uint64_t previousTick)
      : number_(number), previousTick_(previousTick) {}

  Failure Fail(const std::string& message) const {
    // Qualified, since a plain Fail here would call this method again without end.
    return marbloon::Fail("line " + std::to_string(number_) + ": " + message);
  }

  Result<std::uint64_t> ParseTime(std::string_view word) const {
    bool relative = !word.empty() && word.front() == '+';
    std::string_view digits = relative ? word.substr(1) : word;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
      if (!relative)
        return Fail(
            "a line must begin with a time (a tick, or +N ticks after the line before), not " +
            Quote(word));
      return Fail("bad time " + Quote(word) + ": expected +N with N a whole number of ticks");
    }
    std::optional<std::uint64_t> value = ParseNumber(digits, kMaxScriptTick);
    if (!value) {
      // ParseNumber() gives nothing both for a stray character and for too large a number: "12x"
      // is a bad time, a long row of digits is too late.
      bool allDigits =
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (allDigits) return TooLate(word);
      return Fail("bad time " + Quote(word) + ": expected a whole number of ticks");
    }
    if (relative) {
      // Compared by subtraction, so nothing can wrap: previousTick_ is 0 or an earlier result of
      // this method, never above kMaxScriptTick. After tick 100, "+50" gives 150 and "+0" stays at
      // 100.
      if (*value > kMaxScriptTick - previousTick_) return TooLate(word);
      return previousTick_ + *value;
    }
    if (*value < previousTick_)
      return Fail("time " + std::to_string(*value) + " is before the line before (" +
                  std::to_string(previousTick_) + "): times never go backwards");
    return *value;
  }

  Failure TooLate(std::string_view word) const {
    return Fail("time " + Quote(word) + " is too large: a script lasts at most a day, " +
                std::to_string(kMaxScriptTick) + " ticks");
  }

  Result<int> ParseInRange(std::string_view word, int max, const char* what) const {
    std::optional<std::uint64_t> value = ParseNumber(word, static_cast<std::uint64_t>(max));
    if (!value)
      return Fail(std::string(what) + " must be a whole number from 0 to " + std::to_string(max) +
                  ", not " + Quote(word));
    return static_cast<int>(*value);
  }

  // What follows a command's arguments may only be a comment.
  Status ExpectEnd(std::string_view rest) const {
    std::string_view extra = NextWord(rest);
    if (!extra.empty() && extra.front() != '#')
      return Fail("unexpected " + Quote(extra) + " after the command");
    return {};
  }

 private:
  int number_;
  std::uint64_t previousTick_;
};

}  // namespace

std::optional<pc::KeyCode> ParseKeyName(std::string_view name) {
  // One byte stands for itself, case kept: "A" becomes {65, 0}. Longer names match in either case.
  if (name.size() == 1) {
    if (name.front() == '\0') return std::nullopt;
    return pc::KeyCode{static_cast<std::uint8_t>(name.front()), 0};
  }
  struct Named {
    const char* name;
    pc::KeyCode key;
  };
  static constexpr std::array<Named, 9> kNamed = {{
      {"enter", {13, pc::scan::kEnter}},
      {"backspace", {8, pc::scan::kBackspace}},
      {"esc", {27, pc::scan::kEscape}},
      {"tab", {9, pc::scan::kTab}},
      {"space", {' ', pc::scan::kSpace}},
      {"left", {0, pc::scan::kLeft}},
      {"right", {0, pc::scan::kRight}},
      {"up", {0, pc::scan::kUp}},
      {"down", {0, pc::scan::kDown}},
  }};
  std::string lower = Lower(name);
  for (const Named& named : kNamed)
    if (lower == named.name) return named.key;
  if (lower.size() >= 2 && lower.front() == 'f') {
    std::optional<std::uint64_t> n = ParseNumber(std::string_view(lower).substr(1), 10);
    // The codes run on from kF1, so "f10" is kF1 + 9. "f0" fails the lower limit, "f01" the check
    // for a leading zero; "f11" is already over the 10 above.
    if (n && *n >= 1 && lower[1] != '0')
      return pc::KeyCode{0, static_cast<std::uint8_t>(pc::scan::kF1 + *n - 1)};
  }
  return std::nullopt;
}

namespace {

using Event = pc::VirtualMachine::Event;

// One function per command: each reads the arguments after the command's name and gives what
// the line does.
Result<Event> TypeCommand(const LineParser& parser, std::string_view rest) {
  // The text is the rest of the line after one blank, taken literally.
  if (rest.size() < 2 || !IsBlank(rest.front()))
    return parser.Fail("type needs the text to type after one blank");
  // Only one blank goes. After `type`, "  hi # x" types " hi # x": further blanks and the # are
  // text, so this command takes no comment.
  rest.remove_prefix(1);
  return Event(pc::VirtualMachine::Type{std::string(rest)});
}

Result<Event> KeyCommand(const LineParser& parser, std::string_view rest) {
  // The key is read before the check for a comment, so `key #` presses #.
  std::string_view name = NextWord(rest);
  if (name.empty())
    return parser.Fail(
        "key needs a key: one character, or enter, backspace, esc, tab, space, left, right, "
        "up, down, f1 to f10");
  std::optional<pc::KeyCode> key = ParseKeyName(name);
  if (!key) return parser.Fail("unknown key " + Quote(name));
  if (Status end = parser.ExpectEnd(rest); !end) return end.failure();
  return Event(pc::VirtualMachine::Key{*key});
}

Result<Event> MouseCommand(const LineParser& parser, std::string_view rest) {
  std::string_view x = NextWord(rest);
  std::string_view y = NextWord(rest);
  if (x.empty() || y.empty()) return parser.Fail("mouse needs X and Y");
  Result<int> px = parser.ParseInRange(x, pc::kScreenWidth - 1, "mouse X");
  if (!px) return px.failure();
  Result<int> py = parser.ParseInRange(y, pc::kScreenHeight - 1, "mouse Y");
  if (!py) return py.failure();
  if (Status end = parser.ExpectEnd(rest); !end) return end.failure();
  return Event(pc::VirtualMachine::MouseMove{*px, *py});
}

Result<Event> ButtonsCommand(const LineParser& parser, std::string_view rest) {
  std::string_view bits = NextWord(rest);
  if (bits.empty()) return parser.Fail("buttons needs a number from 0 to 3");
  Result<int> b = parser.ParseInRange(bits, 3, "buttons");
  if (!b) return b.failure();
  if (Status end = parser.ExpectEnd(rest); !end) return end.failure();
  return Event(pc::VirtualMachine::Buttons{static_cast<std::uint16_t>(*b)});
}

Result<Event> ScreenshotCommand(const LineParser& parser, std::string_view rest) {
  // One word, so a name cannot hold blanks, and quotes are ordinary characters of it.
  std::string_view path = NextWord(rest);
  if (path.empty()) return parser.Fail("screenshot needs a file name");
  if (Status end = parser.ExpectEnd(rest); !end) return end.failure();
  return Event(pc::VirtualMachine::Screenshot{std::string(path)});
}

Result<Event> EndCommand(const LineParser& parser, std::string_view rest) {
  if (Status end = parser.ExpectEnd(rest); !end) return end.failure();
  // Lines after an end are still parsed, so a mistake there refuses the script too.
  return Event(pc::VirtualMachine::End{0});
}

// A command's name and its reader. `rest` reaches the reader with the blank after the name still
// on it, which TypeCommand() counts on.
struct Command {
  std::string_view name;
  Result<Event> (*parse)(const LineParser& parser, std::string_view rest);
};

// In the order the message for an unknown command lists them.
constexpr Command kCommands[] = {
    {"key", KeyCommand},
    {"type", TypeCommand},
    {"mouse", MouseCommand},
    {"buttons", ButtonsCommand},
    {"screenshot", ScreenshotCommand},
    {"end", EndCommand},
};

std::string KnownCommands() {
  std::string names;
  for (const Command& command : kCommands) {
    if (!names.empty()) names += ", ";
    names += command.name;
  }
  return names;
}

}  // namespace

// A line's outcome depends on it and the lines before it alone, so the first whole lines of a file
// meet the same error as the full text; LoadScript() relies on that.
Result<Script> ParseScript(std::string_view text) {
  // A Windows editor may begin the file with UTF-8's byte-order mark: no part of line 1.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  Script script;
  std::uint64_t previousTick = 0;
  int number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline is taken whole; a final newline makes no extra line.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    LineParser parser(number, previousTick);
    // Comes before the comment check, so a NUL is refused even in a comment.
    if (line.find('\0') != std::string_view::npos)
      return parser.Fail("the line holds a NUL character");

    std::string_view rest = line;
    std::string_view timeWord = NextWord(rest);
    // previousTick is untouched, so +N counts from the last line with a command.
    if (timeWord.empty() || timeWord.front() == '#') continue;
    Result<std::uint64_t> tick = parser.ParseTime(timeWord);
    if (!tick) return tick.failure();

    std::string_view name = NextWord(rest);
    if (name.empty() || name.front() == '#') return parser.Fail("a command must follow the time");
    const Command* command = nullptr;
    for (const Command& row : kCommands)
      if (row.name == name) command = &row;
    if (!command)
      return parser.Fail("unknown command " + Quote(name) + " (known: " + KnownCommands() + ")");

    Result<Event> event = command->parse(parser, rest);
    if (!event) return event.failure();
    if (std::holds_alternative<pc::VirtualMachine::End>(*event)) script.hasEnd = true;
    script.events.push_back({*tick, std::move(*event), number});
    // Times never go backwards, so the last one is the largest, and GuardTick() can count from it.
    script.lastTick = previousTick = *tick;
  }
  return script;
}

// A script without events has lastTick 0, so its guard falls at kScriptGuardTicks.
std::uint64_t GuardTick(const Script& script) { return script.lastTick + kScriptGuardTicks; }

void ScheduleScript(const Script& script, pc::VirtualMachine& machine) {
  // Ticks are absolute by now, and events of the same tick are handed over in the script's order.
  for (const ScriptEvent& e : script.events) machine.schedule(e.tick, e.event);
  if (!script.hasEnd) machine.endAt(GuardTick(script), 0);
}

}  // namespace marbloon::run
