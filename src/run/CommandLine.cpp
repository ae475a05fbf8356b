/*
 * Turns the program's arguments into a CommandLine or the first problem found, and writes the
 * usage and help texts. Both halves read one table, kOptions. ParseCommandLine looks each argument
 * up there and lets the row's apply check and store the value; when all are read, it checks which
 * options go together and settles the mode. UsageText and OptionsHelp walk the same rows, so a
 * row's place decides where its option is printed and which neighbour it can share brackets with.
 */
#include "run/CommandLine.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "pc/DayClock.h"

namespace marbloon::run {
namespace {

// The check and the message of --scale use this, but its help row spells out 1-16 and has to
// change with it.
constexpr int kMaxScale = 16;
constexpr int kMaxGifMiB = 4096;

}  // namespace

// `given` holds names as the table spells them, without values, so "--scale=3" is found as
// "--scale"; -h and --help count as two different names.
bool CommandLine::gave(const std::string& option) const {
  return std::find(given.begin(), given.end(), option) != given.end();
}

// Plain digits only: a sign, a space or an empty text gives nullopt. Six characters at most keep
// the value below 1000000, so it cannot overflow before it is compared with `max`. Zero passes; a
// caller that needs at least 1 checks that itself.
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

// Three parts of exactly two digits. "07:30:05" gives (7 * 60 + 30) * 60 + 5 = 27005 seconds,
// passed on as 27005000000 microseconds, which is why the sum is made in 64 bits.
Result<std::uint32_t> ParseClock(const std::string& text) {
  const Failure problem =
      Fail("--clock wants a time of day HH:MM:SS (00:00:00 to 23:59:59), not \"" + text + "\"");
  std::size_t first = text.find(':');
  // With no first colon, `second` becomes npos as well, so the one test below covers both.
  std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return problem;
  auto part = [&](std::size_t from, std::size_t to, int max) -> std::optional<std::uint64_t> {
    std::string digits = text.substr(from, to - from);
    if (digits.size() != 2) return std::nullopt;
    return ParseSmallNumber(digits, max);
  };
  std::optional<std::uint64_t> hours = part(0, first, 23);
  std::optional<std::uint64_t> minutes = part(first + 1, second, 59);
  // The last part runs to the end of the text, so "12:00:00:00" fails here: its last part would be
  // five characters long.
  std::optional<std::uint64_t> seconds = part(second + 1, text.size(), 59);
  if (!hours || !minutes || !seconds) return problem;
  std::uint64_t total = (*hours * 60 + *minutes) * 60 + *seconds;
  return pc::TicksAtTimeOfDay(total * 1'000'000);
}

namespace {

// What the options given so far have said.
struct Parsed {
  // Its mode stays kWindow while options are read; another mode makes ParseCommandLine return at
  // once.
  CommandLine line;
  // Kept apart from the mode for that reason: --headless must let the options after it be read.
  // The mode follows once the checks are done.
  bool headless = false;
  std::optional<std::string> windowOption;      // the first one given, for the message
  std::vector<std::string_view> headlessGiven;  // options of the headless mode
};

// The lines of the usage, in their order: the window, a script, a replay, a submission, help
// and version.
enum Line : unsigned {
  // Single bits, so that an option can stand on several lines: kWindowLine | kReplayLine is 5.
  kWindowLine = 1,
  kScriptLine = 2,
  kReplayLine = 4,
  kSubmitLine = 8,
  kInfoLine = 16
};
constexpr Line kLines[] = {kWindowLine, kScriptLine, kReplayLine, kSubmitLine, kInfoLine};

// How an option stands on a usage line: its lines, the lines that need it (no brackets), and
// the option it shares brackets with when that one comes just before it there.
struct Usage {
  enum class Join { kAlone, kOr, kInside };  // [a] [b], [a | b], [a [b]]
  // The defaults put an option on no line at all, which keeps -h out of the usage and out of the
  // list that ends the help.
  constexpr Usage(unsigned lines = 0, unsigned needed = 0, Join join = Join::kAlone,
                  std::string_view with = {})
      : lines(lines), needed(needed), join(join), with(with) {}
  unsigned lines;
  // Looked at only for lines that are in `lines` too; a bit set here alone does nothing.
  unsigned needed;
  Join join;
  // Names the option exactly as its own row does. Not read when `join` is kAlone.
  std::string_view with;
};

// One row per option: adding an option is adding a row (and its field in CommandLine). The
// usage lines take the options in the table's order.
struct Option {
  // The mode an option belongs to: its section of the help, and the mode it is refused
  // outside of.
  enum class Mode { kAny, kWindow, kHeadless };
  std::string_view name;
  std::string_view argument;  // empty for an option that takes no value
  Mode mode;
  std::string_view help;  // empty for the options the help names on a line of their own
  Usage usage;
  // A plain function pointer: the rows' lambdas must capture nothing, or they would not convert to
  // it.
  Status (*apply)(Parsed& parsed, const std::string& value);  // value: empty without argument
};

using Mode = Option::Mode;
using Join = Usage::Join;
constexpr unsigned kHeadlessLines = kScriptLine | kReplayLine;

// Shared by both rows, since the options may come in either order and only the second one given
// can notice the clash.
constexpr const char* kTwoFolders =
    "--data-dir and --xdg-data both say where the scores live; give one";

// An option joined to another must come after it with no other option of the same usage line
// between them, because UsageWords remembers just the option before. The apply functions run in
// the order of the command line, so an option given twice keeps its last value, and a rule about
// two options belongs in both rows or after the loop in ParseCommandLine.
constexpr Option kOptions[] = {
    {"--help", "", Mode::kAny, "", Usage(kInfoLine, kInfoLine),
     [](Parsed& p, const std::string&) -> Status {
       p.line.mode = CommandLine::Mode::kHelp;
       return {};
     }},
    {"-h", "", Mode::kAny, "", Usage(),
     [](Parsed& p, const std::string&) -> Status {
       p.line.mode = CommandLine::Mode::kHelp;
       return {};
     }},
    {"--version", "", Mode::kAny, "", Usage(kInfoLine, kInfoLine, Join::kOr, "--help"),
     [](Parsed& p, const std::string&) -> Status {
       p.line.mode = CommandLine::Mode::kVersion;
       return {};
     }},
    {"--write-config", "", Mode::kAny, "", Usage(kInfoLine, kInfoLine, Join::kOr, "--version"),
     [](Parsed& p, const std::string&) -> Status {
       p.line.mode = CommandLine::Mode::kWriteConfig;
       return {};
     }},
    {"--board-key", "", Mode::kAny, "", Usage(kInfoLine, kInfoLine, Join::kOr, "--write-config"),
     [](Parsed& p, const std::string&) -> Status {
       p.line.mode = CommandLine::Mode::kBoardKey;
       return {};
     }},
    {"--headless", "", Mode::kHeadless, "no window: a virtual clock and scripted input",
     Usage(kHeadlessLines, kHeadlessLines),
     [](Parsed& p, const std::string&) -> Status {
       p.headless = true;
       return {};
     }},
    {"--script", "FILE", Mode::kHeadless, "the input, one timed command a line (see README.md)",
     Usage(kScriptLine, kScriptLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--script needs a file name");
       p.line.scriptPath = value;
       return {};
     }},
    {"--clock", "HH:MM:SS", Mode::kHeadless, "the time of day at the start (default 12:00:00)",
     Usage(kScriptLine),
     [](Parsed& p, const std::string& value) -> Status {
       Result<std::uint32_t> tick = ParseClock(value);
       if (!tick) return tick.failure();
       p.line.startTick = *tick;
       return {};
     }},
    {"--scale", "N", Mode::kWindow,
     "window N times 640 x 480 (N times 640 x 350 with\n"
     "--aspect square); 1-16, default: the largest that fits",
     Usage(kWindowLine),
     [](Parsed& p, const std::string& value) -> Status {
       std::optional<int> scale = ParseSmallNumber(value, kMaxScale);
       // ParseSmallNumber sets no lower limit, so 0 has to be refused here. --volume has no such
       // test, as 0 is in its range.
       if (!scale || *scale < 1)
         return Fail("--scale wants a whole number from 1 to " + std::to_string(kMaxScale) +
                     ", not \"" + value + "\"");
       p.line.window.scale = *scale;
       return {};
     }},
    {"--aspect", "square|4:3", Mode::kWindow, "square pixels, or the monitor's 4:3 (default)",
     Usage(kWindowLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value != "square" && value != "4:3")
         return Fail("--aspect wants square or 4:3, not \"" + value + "\"");
       p.line.window.squareAspect = value == "square";
       return {};
     }},
    {"--fullscreen", "", Mode::kWindow, "fill the screen", Usage(kWindowLine),
     [](Parsed& p, const std::string&) -> Status {
       p.line.window.fullscreen = true;
       return {};
     }},
    {"--mute", "", Mode::kWindow, "no bell", Usage(kWindowLine),
     [](Parsed& p, const std::string&) -> Status {
       p.line.window.mute = true;
       return {};
     }},
    {"--volume", "N", Mode::kWindow, "the bell's volume, 0-100 (default 100)", Usage(kWindowLine),
     [](Parsed& p, const std::string& value) -> Status {
       std::optional<int> volume = ParseSmallNumber(value, 100);
       if (!volume)
         return Fail("--volume wants a whole number from 0 to 100, not \"" + value + "\"");
       p.line.window.volume = *volume;
       return {};
     }},
    {"--crt", "none|scanlines", Mode::kWindow, "every other line darker, or not (default)",
     Usage(kWindowLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value != "none" && value != "scanlines")
         return Fail("--crt wants none or scanlines, not \"" + value + "\"");
       p.line.window.crt = value == "scanlines" ? live::Crt::kScanlines : live::Crt::kNone;
       return {};
     }},
    {"--config", "FILE", Mode::kWindow, "the settings from FILE, not the usual file (see below)",
     Usage(kWindowLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--config needs a file name");
       p.line.configPath = value;
       return {};
     }},
    {"--record", "FILE", Mode::kAny, "keep the whole run as a recording in FILE",
     Usage(kWindowLine | kScriptLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--record needs a file name");
       p.line.recordPath = value;
       return {};
     }},
    {"--replay", "FILE", Mode::kAny,
     "play a recording instead of the player: in the window at\n"
     "its pace (Esc stops), headless at full speed",
     Usage(kWindowLine | kReplayLine, kReplayLine, Join::kOr, "--record"),
     [](Parsed& p, const std::string& value) -> Status {
       // "--replay=" arrives as an empty value. The checks after the loop read an empty path as no
       // replay, so letting it through would make the option vanish without a word.
       if (value.empty()) return Fail("--replay needs a file name");
       p.line.replayPath = value;
       return {};
     }},
    {"--screenshot-at-end", "PNG", Mode::kHeadless, "the last screen, once the run has ended",
     Usage(kHeadlessLines),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--screenshot-at-end needs a file name");
       p.line.screenshotAtEnd = value;
       return {};
     }},
    {"--gif", "GIF", Mode::kHeadless, "the run as an animated GIF", Usage(kHeadlessLines),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--gif needs a file name");
       p.line.gifPath = value;
       return {};
     }},
    {"--gif-scale", "2", Mode::kHeadless, "the GIF with every pixel doubled",
     Usage(kHeadlessLines, 0, Join::kInside, "--gif"),
     [](Parsed& p, const std::string& value) -> Status {
       std::optional<int> scale = ParseSmallNumber(value, 2);
       if (!scale || *scale < 1) return Fail("--gif-scale wants 1 or 2, not \"" + value + "\"");
       p.line.gifScale = *scale;
       return {};
     }},
    {"--gif-max", "MIB", Mode::kHeadless, "the most the GIF grows to, in MiB (default 16)",
     Usage(kHeadlessLines, 0, Join::kInside, "--gif"),
     [](Parsed& p, const std::string& value) -> Status {
       std::optional<int> most = ParseSmallNumber(value, kMaxGifMiB);
       if (!most || *most < 1)
         return Fail("--gif-max wants a whole number of MiB from 1 to " +
                     std::to_string(kMaxGifMiB) + ", not \"" + value + "\"");
       p.line.gifMaxMiB = *most;
       return {};
     }},
    {"--submit", "FILE", Mode::kAny, "send a recording kept while the board was away",
     Usage(kSubmitLine, kSubmitLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--submit needs a file name");
       p.line.submitPath = value;
       return {};
     }},
    {"--board", "URL", Mode::kAny,
     "a score board (http://host:port): the window plays for\n"
     "it, --headless --replay checks the run against it",
     Usage(kWindowLine | kReplayLine | kSubmitLine, kSubmitLine),
     [](Parsed& p, const std::string& value) -> Status {
       // Just the empty address is caught here; its form is not looked at.
       if (value.empty()) return Fail("--board needs an address, http://host:port");
       p.line.board = value;
       return {};
     }},
    {"--player", "NAME", Mode::kWindow, "your name on the board", Usage(kWindowLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--player needs a name");
       p.line.player = value;
       return {};
     }},
    {"--ghost", "RUN", Mode::kWindow,
     "race a ghost of a run: best (the board's), a run's URL,\n"
     "or a recording",
     Usage(kWindowLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--ghost needs best, a run's URL or a recording");
       p.line.ghost = value;
       return {};
     }},
    {"--data-dir", "DIR", Mode::kAny, "the best scores in DIR, which must exist",
     Usage(kWindowLine | kScriptLine),
     [](Parsed& p, const std::string& value) -> Status {
       if (value.empty()) return Fail("--data-dir needs a folder");
       // Repeating --data-dir is allowed and the last folder wins; mixing it with --xdg-data is
       // not.
       if (p.line.xdgData) return Fail(kTwoFolders);
       p.line.dataDir = value;
       return {};
     }},
    {"--xdg-data", "", Mode::kAny, "the best scores in the XDG data folder (see below)",
     Usage(kWindowLine | kScriptLine, 0, Join::kOr, "--data-dir"),
     [](Parsed& p, const std::string&) -> Status {
       if (!p.line.dataDir.empty()) return Fail(kTwoFolders);
       p.line.xdgData = true;
       return {};
     }},
};

// The name must match in full, as there are no abbreviations. The pointer stays valid, since it
// leads into the constant table.
const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

// Works in two stages: the loop applies options one by one, then the checks below look at them
// together. Each stops at its first problem, so the order of the checks decides which message is
// given when several would fit.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    // Matches at position 0 only, that is, a leading "--". Short options such as -h are not split
    // at "=".
    if (arg.rfind("--", 0) == 0) {
      if (std::size_t eq = arg.find('='); eq != std::string::npos) {
        // The first "=" splits, so "--record=a=b" has the value "a=b". The value is copied out
        // before the argument is cut down to the bare name.
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    const Option* option = FindOption(arg);
    if (!option) {
      // The test for empty comes first because front() must not be called on an empty string; an
      // empty argument is then reported as unexpected.
      if (!arg.empty() && arg.front() == '-') return Fail("unknown option \"" + arg + "\"");
      return Fail("unexpected argument \"" + arg + "\"");
    }
    std::string value;
    if (option->argument.empty()) {
      // "--mute=" is refused too: its inline value is empty, but it is there.
      if (inlineValue) return Fail(arg + " takes no value");
    } else if (inlineValue) {
      value = *inlineValue;
    } else {
      if (i + 1 >= args.size()) return Fail(arg + " needs a value");
      // Takes the next argument as it stands, dashes or not: after "--record", the word "--mute"
      // is a file name. Moving `i` keeps the loop from reading it again as an option.
      value = args[++i];
    }
    if (Status applied = option->apply(parsed, value); !applied) return applied.failure();
    parsed.line.given.emplace_back(option->name);
    // value_or keeps the first window option. `arg` has lost its "=value" by now, so the message
    // shows the name alone.
    if (option->mode == Mode::kWindow) parsed.windowOption = parsed.windowOption.value_or(arg);
    if (option->mode == Mode::kHeadless) parsed.headlessGiven.push_back(option->name);
    // Nothing after such an option is read or checked: "--help --nonsense" shows the help, while
    // "--nonsense --help" is an error.
    if (parsed.line.mode != CommandLine::Mode::kWindow) return parsed.line;  // --help, --version
  }

  // Knows only options whose mode is kHeadless; for others, such as --record, it would answer
  // false, and line.gave() is the one to ask.
  auto given = [&](std::string_view name) {
    return std::find(parsed.headlessGiven.begin(), parsed.headlessGiven.end(), name) !=
           parsed.headlessGiven.end();
  };
  // A reference, not a copy, for reading; changes to the mode go through parsed.line.
  const CommandLine& line = parsed.line;
  if (!line.replayPath.empty()) {
    if (given("--script")) return Fail("--replay and --script are two ways to play; give one");
    if (!line.recordPath.empty())
      return Fail("--record does not go with --replay: the recording is there already");
    if (given("--clock"))
      return Fail("--clock does not go with --replay: it starts at its recorded time");
  }
  // A submission returns from here with its own mode, so the window and headless rules below do
  // not apply to it.
  if (!line.submitPath.empty()) {
    if (parsed.headless || parsed.windowOption || !line.replayPath.empty() ||
        !line.recordPath.empty() || line.gave("--data-dir") || line.gave("--xdg-data"))
      return Fail("--submit takes only --board URL");
    if (line.board.empty()) return Fail("--submit needs --board URL");
    parsed.line.mode = CommandLine::Mode::kSubmit;
    return parsed.line;
  }
  if (parsed.headless && !line.board.empty() && line.replayPath.empty())
    return Fail("--board goes with --headless only to check a --replay");
  // Comes before the test for --headless, so a lone "--gif-max 8" is told about --gif first.
  for (const char* option : {"--gif-scale", "--gif-max"})
    if (given(option) && line.gifPath.empty())
      return Fail(std::string(option) + " needs --gif FILE");
  if (parsed.headless) {
    // A headless run has no player, so it needs one of the two sources of input.
    if (!given("--script") && line.replayPath.empty())
      return Fail("--headless needs --script FILE or --replay FILE");
    if (parsed.windowOption)
      return Fail(*parsed.windowOption + " is a window option; --headless has none");
    // Safe to set only now, with the loop over.
    parsed.line.mode = CommandLine::Mode::kHeadless;
  } else {
    // "--gif a.gif --script b" without --headless therefore complains about --script, whose row
    // comes first.
    for (const Option& option : kOptions)  // in the table's order, whatever the line's
      if (option.mode == Mode::kHeadless && given(option.name))
        return Fail(std::string(option.name) + " works only with --headless");
  }
  return parsed.line;
}

namespace {

// A row is two spaces, this many characters and two more spaces, so the help starts after 23.
constexpr std::size_t kHelpColumn = 19;  // where a row's help starts, less the indent

// "  left  help", the help under its first line where it has two.
std::string HelpRow(std::string left, std::string help) {
  // max() keeps a long left side whole instead of cutting it: "--crt none|scanlines" has 20
  // characters, so its help starts one column further right.
  left.resize(std::max(left.size(), kHelpColumn), ' ');
  // Each line break gets 19 + 4 = 23 spaces after it, and the search goes on behind that break, so
  // it is not found twice.
  for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
    help.insert(at + 1, kHelpColumn + 4, ' ');
  return "  " + left + "  " + help + "\n";
}

// The keys and the mouse as a new player needs them, the game's own and the window's.
struct Control {
  std::string_view keys;
  std::string_view does;
};

// Text for the help and nothing more: a change here moves no key, and a change to the keys has to
// be copied here by hand. A line break inside `does` is indented by HelpRow.
constexpr Control kControls[] = {
    {"1 2 3 4",
     "on the menu: timed game, shot game, how to play, quit;\n"
     "or a left click on its box"},
    {"4 6, arrows", "in play: move the gun left and right; so does the mouse"},
    {"0, Space", "fire; so does the left button"},
    {"p",
     "pause, and any key or click goes on; so does the right\n"
     "button, and so does the window losing the focus"},
    {"q", "leave the game for the menu"},
    {"any key", "go on at a game's start and end, and from how to play"},
    {"F ~ * -",
     "hidden on the menu: the next timed game's seconds, the\n"
     "next shot game's shots, clear the timed or the shot best"},
    {"F12", "save a screenshot (the title says where; see below)"},
    {"Alt+Enter", "the full screen and back"},
    {"Esc", "stop a --replay"},
};

}  // namespace

std::string ControlsHelp() {
  std::string text =
      "\nKeys and mouse in the window (a click on the title's duck shows the credits):\n";
  for (const Control& control : kControls)
    text += HelpRow(std::string(control.keys), std::string(control.does));
  return text +
         "  4 on the menu, or closing the window, quits. The settings file can give play\n"
         "  other keys. A game controller's stick moves the pointer and the gun, A and B\n"
         "  are the left and right buttons, Start is Enter and Back is q.\n";
}

std::string OptionsHelp() {
  std::string text;
  // The first pair is spelled out because it gives the list its element type; the other two are
  // converted to it. The sections are printed in this order.
  for (auto [mode, title] : {std::pair{Mode::kWindow, "Window"},
                             {Mode::kHeadless, "Headless"},
                             {Mode::kAny, "Window and headless"}}) {
    text += "\n" + std::string(title) + ":\n";
    for (const Option& option : kOptions) {
      // Rows with an empty help text are left out here; HelpText names those on the info line at
      // its end.
      if (option.mode != mode || option.help.empty()) continue;
      std::string left(option.name);
      if (!option.argument.empty()) left += " " + std::string(option.argument);
      text += HelpRow(left, std::string(option.help));
    }
  }
  return text;
}

namespace {

// What an option looks like on a usage line: its name, and its argument if it takes one.
std::string Spelled(const Option& option) {
  std::string text(option.name);
  if (!option.argument.empty()) text += " " + std::string(option.argument);
  return text;
}

// The words of one usage line: an option needed there, or a bracketed group of options.
std::vector<std::string> UsageWords(Line line) {
  std::vector<std::string> words;
  std::vector<std::size_t> open;  // per word, the brackets still to close at its end
  const Option* before = nullptr;
  for (const Option& option : kOptions) {
    const Usage& usage = option.usage;
    // Skipped rows do not become `before`, so neighbours are those of this line. --replay thus
    // joins --record on the window line, but stands alone on the replay line, where --record is
    // absent.
    if ((usage.lines & line) == 0) continue;
    const bool needed = (usage.needed & line) != 0;
    // Another option inside the same one's brackets: [a [b] [c]].
    const bool sibling = before && usage.join == Join::kInside &&
                         before->usage.join == Join::kInside && before->usage.with == usage.with;
    // A joined option whose partner is not just before it falls through to a word of its own.
    if (usage.join != Join::kAlone && before && (before->name == usage.with || sibling)) {
      std::string& word = words.back();
      // Takes off the closing brackets, which are always the word's last characters; they go back
      // on below, after the new option.
      word.resize(word.size() - open.back());
      if (usage.join == Join::kOr) {
        word += " | " + Spelled(option);
      } else if (sibling) {
        // Closes the previous inner bracket and opens another, so the number still to close stays
        // the same.
        word += "] [" + Spelled(option);
      } else {
        word += " [" + Spelled(option);
        ++open.back();
      }
      word += std::string(open.back(), ']');
    } else {
      // Whether an option is needed counts only when it starts a word; a joined one takes over its
      // partner's brackets, or their absence, as in "--help | --version".
      words.push_back(needed ? Spelled(option) : "[" + Spelled(option) + "]");
      open.push_back(needed ? 0 : 1);
    }
    before = &option;
  }
  return words;
}

}  // namespace

// Wraps between words only, so a bracketed group stays on one row even when that leaves the row
// before it short.
std::string UsageText() {
  constexpr std::size_t kWidth = 80;
  // "usage: marbloon" is 15 characters, and a space follows.
  const std::string indent(16, ' ');  // under the first option
  std::string text;
  for (Line line : kLines) {
    std::string row = text.empty() ? "usage: marbloon" : "       marbloon";
    for (const std::string& word : UsageWords(line)) {
      // The 1 is the space before the word; a row of exactly 80 characters still fits.
      if (row.size() + 1 + word.size() > kWidth) {
        text += row + "\n";
        row = indent + word;
      } else {
        row += " " + word;
      }
    }
    // The last row of each usage line is still unwritten when its words run out.
    text += row + "\n";
  }
  return text;
}

std::string HelpText() {
  std::string alone;  // the options without a help line of their own
  for (const Option& option : kOptions) {
    // Goes by the usage line, not by the empty help text, so -h, which has neither, is not named.
    if ((option.usage.lines & kInfoLine) == 0) continue;
    alone += (alone.empty() ? "" : ", ") + std::string(option.name);
  }
  // One expression: the literals around the #if join at compile time, so the paragraph inside must
  // begin and end as part of the same string.
  return "Marbloon V2.0: five ducks, one gun, a shooting gallery.\n\n" + UsageText() +
         OptionsHelp() + ControlsHelp() +
         "\nThe best scores are kept in marbloon.dat:\n"
         "  in the current directory when no option says otherwise;\n"
         "  with --data-dir DIR in DIR;\n"
         "  with --xdg-data (the desktop menu's entry) in $XDG_DATA_HOME/marbloon, by\n"
         "  default ~/.local/share/marbloon, made for its owner alone when first needed.\n"
         "  On Windows no option and --xdg-data mean %APPDATA%\\Marbloon (but with no\n"
         "  option the program's own folder when it holds a marbloon.dat), and F12 saves\n"
         "  into the Pictures folder.\n"
         "\nIn the window F12 saves the screen as marbloon-YYYYMMDD-HHMMSS.png in the\n"
         "settings' screenshots folder, else in the desktop's pictures folder\n"
         "(XDG_PICTURES_DIR in $XDG_CONFIG_HOME/user-dirs.dirs) if it exists, else with\n"
         "the best scores.\n"
         "\nThe window reads its settings from $XDG_CONFIG_HOME/marbloon/marbloon.toml (by\n"
         "default ~/.config/marbloon/marbloon.toml; on Windows\n"
         "%APPDATA%\\Marbloon\\marbloon.toml) when it is there; the options above override\n"
         "it. --write-config prints the whole file with its defaults.\n"
         "\nA board keeps a name for the player key that took its first ticket, kept with\n"
         "the best scores as board-key; --board-key says where it is and how to take it\n"
         "to another machine.\n"
#if !MARBLOON_HAVE_CLIENT
         "\nThis build has no board client: --board and --submit say so and end, and a\n"
         "settings file's board is left aside.\n"
#endif
         "\n  " +
         alone + "\n";
}

}  // namespace marbloon::run
