/*
 * Turns the argument list into one CommandLine, or throws UsageError at the first thing it cannot
 * accept. ParseCommandLine takes the arguments from left to right, splits off a value after '='
 * and lets each option ask for its value or insist on having none. Options that depend on each
 * other are only noted in the loop and compared after it, so their order does not matter.
 * ParseClock and ParseSmallNumber check the numbers on the way.
 */
#include "shell/CommandLine.h"

#include <optional>

#include "platform/DayClock.h"

namespace marbloon::shell {
namespace {

constexpr int kMaxScale = 16;

std::optional<int> ParseSmallNumber(const std::string& text, int max) {
  // Six digits at most keep value under 1,000,000, so the int cannot overflow in the loop; max is
  // checked only afterwards. Signs and spaces are refused too, as they are no digits.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::uint32_t ParseClock(const std::string& text) {
  const std::string problem =
      "--clock wants a time of day HH:MM:SS (00:00:00 to 23:59:59), not \"" + text + "\"";
  std::size_t first = text.find(':');
  // With no first colon there is no second either, so the one test below covers both.
  std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) throw UsageError(problem);
  auto part = [&](std::size_t from, std::size_t to, int max) {
    std::string digits = text.substr(from, to - from);
    // Exactly two digits: 7:05:00 is refused for its hour, and 12:00:00:00 for its last part,
    // which is then 00:00.
    if (digits.size() != 2) throw UsageError(problem);
    std::optional<int> value = ParseSmallNumber(digits, max);
    if (!value) throw UsageError(problem);
    return static_cast<std::uint64_t>(*value);
  };
  std::uint64_t hours = part(0, first, 23);
  std::uint64_t minutes = part(first + 1, second, 59);
  std::uint64_t seconds = part(second + 1, text.size(), 59);
  // 01:02:03 gives (1 * 60 + 2) * 60 + 3 = 3723 seconds.
  std::uint64_t total = (hours * 60 + minutes) * 60 + seconds;
  return platform::TicksAtTimeOfDay(total * 1'000'000);
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  std::optional<std::string> windowOption;  // the first one given, for the message
  bool headless = false;
  bool clockGiven = false;
  bool scriptGiven = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    // Only long options are split: -h=1 stays whole and ends as an unknown option.
    if (arg.rfind("--", 0) == 0) {
      if (std::size_t eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // Without an inline value each call moves i on, so an option must call this just once.
    // --scale= counts as given, with an empty value.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    auto noValue = [&]() {
      if (inlineValue) throw UsageError(arg + " takes no value");
    };

    if (arg == "--help" || arg == "-h") {
      noValue();
      result.mode = CommandLine::Mode::kHelp;
      // Returns at once, so nothing after --help is looked at and the checks after the loop are
      // skipped.
      return result;
    }
    if (arg == "--version") {
      noValue();
      result.mode = CommandLine::Mode::kVersion;
      return result;
    }
    if (arg == "--headless") {
      noValue();
      headless = true;
    } else if (arg == "--script") {
      result.scriptPath = value();
      if (result.scriptPath.empty()) throw UsageError("--script needs a file name");
      scriptGiven = true;
    } else if (arg == "--clock") {
      result.startTick = ParseClock(value());
      clockGiven = true;
    } else if (arg == "--scale") {
      std::string text = value();
      std::optional<int> scale = ParseSmallNumber(text, kMaxScale);
      if (!scale || *scale < 1)
        throw UsageError("--scale wants a whole number from 1 to " + std::to_string(kMaxScale) +
                         ", not \"" + text + "\"");
      result.window.scale = *scale;
      windowOption = windowOption.value_or(arg);
    } else if (arg == "--aspect") {
      std::string text = value();
      if (text == "square") {
        result.window.squareAspect = true;
      } else if (text == "4:3") {
        result.window.squareAspect = false;
      } else {
        throw UsageError("--aspect wants square or 4:3, not \"" + text + "\"");
      }
      windowOption = windowOption.value_or(arg);
    } else if (arg == "--fullscreen") {
      noValue();
      result.window.fullscreen = true;
      windowOption = windowOption.value_or(arg);
    } else if (arg == "--mute") {
      noValue();
      result.window.mute = true;
      windowOption = windowOption.value_or(arg);
    } else if (!arg.empty() && arg.front() == '-') {
      throw UsageError("unknown option \"" + arg + "\"");
    } else {
      throw UsageError("unexpected argument \"" + arg + "\"");
    }
  }

  if (headless) {
    if (!scriptGiven) throw UsageError("--headless needs --script FILE");
    if (windowOption) throw UsageError(*windowOption + " is a window option; --headless has none");
    result.mode = CommandLine::Mode::kHeadless;
  } else {
    if (scriptGiven) throw UsageError("--script works only with --headless");
    if (clockGiven) throw UsageError("--clock works only with --headless");
  }
  return result;
}

std::string UsageText() {
  return "usage: marbloon [--scale N] [--aspect square|4:3] [--fullscreen] [--mute]\n"
         "       marbloon --headless --script FILE [--clock HH:MM:SS]\n"
         "       marbloon --help | --version\n";
}

}  // namespace marbloon::shell
