#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "pc/VirtualMachine.h"

namespace marbloon::run {

// A headless run's input, one command a line:
//
//   # comment                      blank lines and comments are skipped
//   0 key 1                        at tick 0 (ticks count from the start of the program)
//   +36 mouse 270 200              36 ticks after the line before
//   +1 buttons 1
//   +1 type Hello, world           every character after the one blank, in order (one event
//                                  holding the text: a line costs what it holds)
//   +18 screenshot title.png
//   +1 end
//
// Keys: one character, or enter, backspace, esc, tab, space, left, right, up, down, f1..f10.
// Times never go backwards; lines at the same time run in file order.
struct ScriptEvent {
  std::uint64_t tick = 0;
  pc::VirtualMachine::Event event;
  int line = 0;
};

struct Script {
  std::vector<ScriptEvent> events;
  std::uint64_t lastTick = 0;  // time of the last command line; 0 for an empty script
  bool hasEnd = false;
};

// A script lasts at most a day of play: no time is later than this, whether written as a tick or
// as a wait after the line before.
inline constexpr std::uint64_t kMaxScriptTick = pc::kTicksPerDay;
// A script without `end` stops this long after its last line: 60 seconds of ticks.
inline constexpr std::uint64_t kScriptGuardTicks = 1092;

// The script, or its first bad line as "line N: what was wrong"; nothing of it has run then.
Result<Script> ParseScript(std::string_view text);

// The key a script names, if it names one.
std::optional<pc::KeyCode> ParseKeyName(std::string_view name);

// Hands every event to the machine and, unless the script ends itself, an end at
// GuardTick(script).
void ScheduleScript(const Script& script, pc::VirtualMachine& machine);
std::uint64_t GuardTick(const Script& script);

}  // namespace marbloon::run
