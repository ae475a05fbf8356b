#include "run/CommandLine.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "pc/DayClock.h"

namespace marbloon::run {
namespace {

constexpr int kMaxScale = 16;

std::optional<int> ParseSmallNumber(const std::string& text, int max) {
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
  std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) throw UsageError(problem);
  auto part = [&](std::size_t from, std::size_t to, int max) {
    std::string digits = text.substr(from, to - from);
    if (digits.size() != 2) throw UsageError(problem);
    std::optional<int> value = ParseSmallNumber(digits, max);
    if (!value) throw UsageError(problem);
    return static_cast<std::uint64_t>(*value);
  };
  std::uint64_t hours = part(0, first, 23);
  std::uint64_t minutes = part(first + 1, second, 59);
  std::uint64_t seconds = part(second + 1, text.size(), 59);
  std::uint64_t total = (hours * 60 + minutes) * 60 + seconds;
  return pc::TicksAtTimeOfDay(total * 1'000'000);
}

namespace {

// What the options given so far have said.
struct Parsed {
  CommandLine line;
  bool headless = false;
  std::optional<std::string> windowOption;      // the first one given, for the message
  std::vector<std::string_view> headlessGiven;  // options of the headless mode
};

// One row per option: adding an option is adding a row (and its field in CommandLine).
struct Option {
  // The mode an option belongs to: its section of the help, and the mode it is refused
  // outside of.
  enum class Mode { kAny, kWindow, kHeadless };
  std::string_view name;
  std::string_view argument;  // empty for an option that takes no value
  Mode mode;
  std::string_view help;  // empty for the options the help names on a line of their own
  void (*apply)(Parsed& parsed, const std::string& value);  // value: empty without argument
};

using Mode = Option::Mode;

constexpr const char* kTwoFolders =
    "--data-dir and --xdg-data both say where the scores live; give one";

constexpr Option kOptions[] = {
    {"--help", "", Mode::kAny, "",
     [](Parsed& p, const std::string&) { p.line.mode = CommandLine::Mode::kHelp; }},
    {"-h", "", Mode::kAny, "",
     [](Parsed& p, const std::string&) { p.line.mode = CommandLine::Mode::kHelp; }},
    {"--version", "", Mode::kAny, "",
     [](Parsed& p, const std::string&) { p.line.mode = CommandLine::Mode::kVersion; }},
    {"--headless", "", Mode::kHeadless, "no window: a virtual clock and scripted input",
     [](Parsed& p, const std::string&) { p.headless = true; }},
    {"--script", "FILE", Mode::kHeadless, "the input, one timed command a line (see README.md)",
     [](Parsed& p, const std::string& value) {
       if (value.empty()) throw UsageError("--script needs a file name");
       p.line.scriptPath = value;
     }},
    {"--clock", "HH:MM:SS", Mode::kHeadless, "the time of day at the start (default 12:00:00)",
     [](Parsed& p, const std::string& value) { p.line.startTick = ParseClock(value); }},
    {"--scale", "N", Mode::kWindow,
     "window N times 640 x 480 (N times 640 x 350 with\n"
     "--aspect square); 1-16, default: the largest that fits",
     [](Parsed& p, const std::string& value) {
       std::optional<int> scale = ParseSmallNumber(value, kMaxScale);
       if (!scale || *scale < 1)
         throw UsageError("--scale wants a whole number from 1 to " + std::to_string(kMaxScale) +
                          ", not \"" + value + "\"");
       p.line.window.scale = *scale;
     }},
    {"--aspect", "square|4:3", Mode::kWindow, "square pixels, or the monitor's 4:3 (default)",
     [](Parsed& p, const std::string& value) {
       if (value != "square" && value != "4:3")
         throw UsageError("--aspect wants square or 4:3, not \"" + value + "\"");
       p.line.window.squareAspect = value == "square";
     }},
    {"--fullscreen", "", Mode::kWindow, "fill the screen",
     [](Parsed& p, const std::string&) { p.line.window.fullscreen = true; }},
    {"--mute", "", Mode::kWindow, "no bell",
     [](Parsed& p, const std::string&) { p.line.window.mute = true; }},
    {"--screenshot-at-end", "PNG", Mode::kHeadless, "the last screen, once the run has ended",
     [](Parsed& p, const std::string& value) {
       if (value.empty()) throw UsageError("--screenshot-at-end needs a file name");
       p.line.screenshotAtEnd = value;
     }},
    {"--gif", "GIF", Mode::kHeadless, "the run as an animated GIF",
     [](Parsed& p, const std::string& value) {
       if (value.empty()) throw UsageError("--gif needs a file name");
       p.line.gifPath = value;
     }},
    {"--gif-scale", "2", Mode::kHeadless, "the GIF with every pixel doubled",
     [](Parsed& p, const std::string& value) {
       std::optional<int> scale = ParseSmallNumber(value, 2);
       if (!scale || *scale < 1)
         throw UsageError("--gif-scale wants 1 or 2, not \"" + value + "\"");
       p.line.gifScale = *scale;
     }},
    {"--record", "FILE", Mode::kAny, "keep the whole run as a recording in FILE",
     [](Parsed& p, const std::string& value) {
       if (value.empty()) throw UsageError("--record needs a file name");
       p.line.recordPath = value;
     }},
    {"--replay", "FILE", Mode::kAny,
     "play a recording instead of the player: in the window at its pace (Esc stops), "
     "headless at full speed",
     [](Parsed& p, const std::string& value) {
       if (value.empty()) throw UsageError("--replay needs a file name");
       p.line.replayPath = value;
     }},
    {"--data-dir", "DIR", Mode::kAny, "the best scores in DIR, which must exist",
     [](Parsed& p, const std::string& value) {
       if (value.empty()) throw UsageError("--data-dir needs a folder");
       if (p.line.xdgData) throw UsageError(kTwoFolders);
       p.line.dataDir = value;
     }},
    {"--xdg-data", "", Mode::kAny, "the best scores in the XDG data folder (see below)",
     [](Parsed& p, const std::string&) {
       if (!p.line.dataDir.empty()) throw UsageError(kTwoFolders);
       p.line.xdgData = true;
     }},
};

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (std::size_t eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    const Option* option = FindOption(arg);
    if (!option) {
      if (!arg.empty() && arg.front() == '-') throw UsageError("unknown option \"" + arg + "\"");
      throw UsageError("unexpected argument \"" + arg + "\"");
    }
    std::string value;
    if (option->argument.empty()) {
      if (inlineValue) throw UsageError(arg + " takes no value");
    } else if (inlineValue) {
      value = *inlineValue;
    } else {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      value = args[++i];
    }
    option->apply(parsed, value);
    if (option->mode == Mode::kWindow) parsed.windowOption = parsed.windowOption.value_or(arg);
    if (option->mode == Mode::kHeadless) parsed.headlessGiven.push_back(option->name);
    if (parsed.line.mode != CommandLine::Mode::kWindow) return parsed.line;  // --help, --version
  }

  auto given = [&](std::string_view name) {
    return std::find(parsed.headlessGiven.begin(), parsed.headlessGiven.end(), name) !=
           parsed.headlessGiven.end();
  };
  const CommandLine& line = parsed.line;
  if (!line.replayPath.empty()) {
    if (given("--script")) throw UsageError("--replay and --script are two ways to play; give one");
    if (!line.recordPath.empty())
      throw UsageError("--record does not go with --replay: the recording is there already");
    if (given("--clock"))
      throw UsageError("--clock does not go with --replay: it starts at its recorded time");
  }
  if (given("--gif-scale") && line.gifPath.empty())
    throw UsageError("--gif-scale needs --gif FILE");
  if (parsed.headless) {
    if (!given("--script") && line.replayPath.empty())
      throw UsageError("--headless needs --script FILE or --replay FILE");
    if (parsed.windowOption)
      throw UsageError(*parsed.windowOption + " is a window option; --headless has none");
    parsed.line.mode = CommandLine::Mode::kHeadless;
  } else {
    for (const Option& option : kOptions)  // in the table's order, whatever the line's
      if (option.mode == Mode::kHeadless && given(option.name))
        throw UsageError(std::string(option.name) + " works only with --headless");
  }
  return parsed.line;
}

std::string OptionsHelp() {
  constexpr std::size_t kColumn = 19;  // where the help text starts, less the indent
  std::string text;
  for (auto [mode, title] : {std::pair{Mode::kWindow, "Window"},
                             {Mode::kHeadless, "Headless"},
                             {Mode::kAny, "Window and headless"}}) {
    text += "\n" + std::string(title) + ":\n";
    for (const Option& option : kOptions) {
      if (option.mode != mode || option.help.empty()) continue;
      std::string left(option.name);
      if (!option.argument.empty()) left += " " + std::string(option.argument);
      left.resize(std::max(left.size(), kColumn), ' ');
      std::string help(option.help);
      // A help of two lines goes on under its first.
      for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
        help.insert(at + 1, kColumn + 4, ' ');
      text += "  " + left + "  " + help + "\n";
    }
  }
  return text;
}

std::string UsageText() {
  return "usage: marbloon [--scale N] [--aspect square|4:3] [--fullscreen] [--mute]\n"
         "                [--record FILE | --replay FILE] [--data-dir DIR | --xdg-data]\n"
         "       marbloon --headless --script FILE [--clock HH:MM:SS] [--record FILE]\n"
         "                [--screenshot-at-end PNG] [--gif GIF [--gif-scale 2]]\n"
         "                [--data-dir DIR | --xdg-data]\n"
         "       marbloon --headless --replay FILE [--screenshot-at-end PNG]\n"
         "                [--gif GIF [--gif-scale 2]]\n"
         "       marbloon --help | --version\n";
}

}  // namespace marbloon::run
