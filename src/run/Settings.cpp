/*
 * Turns the player's TOML settings file into a Settings value, lays that under the command line,
 * and writes the file of defaults. LoadSettings picks the path and reads the text, and
 * ReadSettings parses it and walks the top-level keys in file order. The kEntries table both
 * checks those keys and supplies the lines of DefaultSettingsText, so reading and writing share
 * one list; the `keys` table alone goes through ReadKeys. The first problem ends the reading with
 * a failure that starts with path and line, and no partly filled Settings is returned.
 * ApplySettings comes last, once the command line is parsed, because it must know which options
 * were given.
 */
#include "run/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "base/InputFile.h"
#include "files/Folders.h"

// toml++ compiled here alone, without exceptions: a bad file is a message, as everywhere else.
#define TOML_HEADER_ONLY 1
// These macros count only when defined before the include. Without exceptions toml::parse returns
// a parse_result, which has to be tested before its table is used.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace marbloon::run {
namespace {

// Enforced by ReadInputFile through the rules LoadSettings passes; ReadSettings itself takes text
// of any length.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
// Counted in bytes, so 63 letters of two UTF-8 bytes each fill it.
constexpr std::size_t kMaxPlayerName = 126;  // as long as a best score's name

// A value as the file wrote it, for a message.
std::string Shown(const toml::node& node) {
  if (const auto* text = node.as_string()) return "\"" + text->get() + "\"";
  if (const auto* number = node.as_integer()) return std::to_string(number->get());
  if (const auto* number = node.as_floating_point()) {
    // A stream prints 1.5 as 1.5, where std::to_string would give 1.500000.
    std::ostringstream out;
    out << number->get();
    return out.str();
  }
  if (const auto* flag = node.as_boolean()) return flag->get() ? "true" : "false";
  if (node.is_array()) return "an array";
  if (node.is_table()) return "a table";
  // Dates, times and date-times are the only TOML kinds left after the tests above.
  return "a date or time";
}

// Writes a TOML basic string, in which a backslash starts an escape: C:\Games comes out as
// "C:\\Games".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Nothing for a value of another kind, so 2.0 and "2" are refused where 2 is wanted. Both bounds
// are included.
std::optional<int> Whole(const toml::node& node, int min, int max) {
  const auto* number = node.as_integer();
  // The range is tested on the 64-bit value before the cast; otherwise 4294967297 could wrap round
  // to 1 and pass.
  if (!number || number->get() < min || number->get() > max) return std::nullopt;
  return static_cast<int>(number->get());
}

// The text must equal one of the choices exactly, capitals and blanks included.
std::optional<std::string> Choice(const toml::node& node,
                                  std::initializer_list<std::string_view> choices) {
  const auto* text = node.as_string();
  if (!text) return std::nullopt;
  for (std::string_view choice : choices)
    if (text->get() == choice) return text->get();
  return std::nullopt;
}

// host:port, the host a name, an IPv4 address or a bracketed IPv6 one.
bool IsBoardAddress(const std::string& text) {
  // The last colon divides host from port, so an IPv6 host keeps its own: "[::1]:7000" gives
  // "[::1]" and "7000".
  std::size_t colon = text.rfind(':');
  // A colon in first place would leave an empty host, on which front() below is undefined.
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  // A bracketed host needs its closing bracket and something between, so "[]" fails on its size of
  // 2. An unbracketed one may hold no colon: "::1:7000" leaves "::1" and is refused. What stands
  // inside the brackets is not examined.
  if (host.front() == '[' ? host.back() != ']' || host.size() < 3
                          : host.find_first_of(":[] \t") != std::string::npos)
    return false;
  std::optional<int> port = ParseSmallNumber(text.substr(colon + 1), 65535);
  // Port 0 is refused here even when it parses.
  return port && *port > 0;
}

// An empty name passes.
bool IsPlayerName(const std::string& text) {
  if (text.size() > kMaxPlayerName) return false;
  // Without the cast, bytes of 0x80 and above would be negative where char is signed, and every
  // accented letter would count as a control character.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// One setting of the file: its key, the comment above it in the file of defaults, its value
// there, and how it is read; `read` gives false for a value of the wrong kind, which the
// message then calls `expected`.
struct Entry {
  std::string_view key;
  std::string_view comment;
  // Completes the sentence "KEY wants ..., not VALUE", so it is worded as a noun phrase.
  std::string_view expected;
  // Gives TOML source, quotes included for a string, because it is written straight after the
  // equals sign.
  std::string (*shown)(const Settings& s);
  // Changes `s` only when the value is accepted; on false the caller still needs the node to show
  // what was there.
  bool (*read)(const toml::node& node, Settings& s);
};

std::string Flag(bool value) { return value ? "true" : "false"; }

// The order here is the order of the written file. A new row is enough for a key to be read and
// written, but its value reaches the game only if ApplySettings copies it too.
const Entry kEntries[] = {
    {"scale", "The window: 1-16 times 640 x 480 (or 640 x 350, square); 0: the largest that fits.",
     "a whole number from 0 to 16",
     [](const Settings& s) { return std::to_string(s.window.scale); },
     [](const toml::node& n, Settings& s) {
       std::optional<int> v = Whole(n, 0, 16);
       if (v) s.window.scale = *v;
       return v.has_value();
     }},
    {"aspect", "\"4:3\" as on the monitor the game was made for, or \"square\" pixels.",
     "\"4:3\" or \"square\"",
     [](const Settings& s) {
       return std::string(s.window.squareAspect ? "\"square\"" : "\"4:3\"");
     },
     [](const toml::node& n, Settings& s) {
       std::optional<std::string> v = Choice(n, {"4:3", "square"});
       // Choice has let only the two names through, so anything but "square" is "4:3" here.
       if (v) s.window.squareAspect = *v == "square";
       return v.has_value();
     }},
    {"fullscreen", "Fill the screen (Alt+Enter switches).", "true or false",
     [](const Settings& s) { return Flag(s.window.fullscreen); },
     [](const toml::node& n, Settings& s) {
       // Strictly a TOML boolean: 1 and "true" are refused, as for the other flags.
       if (!n.is_boolean()) return false;
       s.window.fullscreen = n.as_boolean()->get();
       return true;
     }},
    {"mute", "No bell at all.", "true or false",
     [](const Settings& s) { return Flag(s.window.mute); },
     [](const toml::node& n, Settings& s) {
       if (!n.is_boolean()) return false;
       s.window.mute = n.as_boolean()->get();
       return true;
     }},
    {"volume", "The bell's volume, 0-100.", "a whole number from 0 to 100",
     [](const Settings& s) { return std::to_string(s.window.volume); },
     [](const toml::node& n, Settings& s) {
       // The texts above spell the limit out as 100, so they have to follow kMaxVolume if it
       // changes.
       std::optional<int> v = Whole(n, 0, live::kMaxVolume);
       if (v) s.window.volume = *v;
       return v.has_value();
     }},
    {"pause-on-focus-loss", "Play pauses when the window loses the focus.", "true or false",
     [](const Settings& s) { return Flag(s.window.pauseOnFocusLoss); },
     [](const toml::node& n, Settings& s) {
       if (!n.is_boolean()) return false;
       s.window.pauseOnFocusLoss = n.as_boolean()->get();
       return true;
     }},
    {"crt", "\"scanlines\" darkens every other line of the picture in the window; \"none\".",
     "\"none\" or \"scanlines\"",
     [](const Settings& s) { return Quoted(std::string(live::CrtName(s.window.crt))); },
     [](const toml::node& n, Settings& s) {
       // A value that is no string leaves `v` empty and is refused in the same way as an unknown
       // name.
       std::optional<live::Crt> v;
       if (const auto* text = n.as_string()) v = live::ParseCrt(text->get());
       if (v) s.window.crt = *v;
       return v.has_value();
     }},
    {"data-dir", "The best scores' folder, which must exist; \"\" is the current folder.",
     "a folder's name", [](const Settings& s) { return Quoted(s.dataDir); },
     [](const toml::node& n, Settings& s) {
       // Taken as written; whether the folder exists is not tested here.
       if (!n.is_string()) return false;
       s.dataDir = n.as_string()->get();
       return true;
     }},
    {"xdg-data", "The best scores in $XDG_DATA_HOME/marbloon instead (not with data-dir).",
     "true or false", [](const Settings& s) { return Flag(s.xdgData); },
     [](const toml::node& n, Settings& s) {
       if (!n.is_boolean()) return false;
       s.xdgData = n.as_boolean()->get();
       return true;
     }},
    {"screenshots", "F12's folder; \"\" is the desktop's pictures folder.", "a folder's name",
     [](const Settings& s) { return Quoted(s.screenshots); },
     [](const toml::node& n, Settings& s) {
       if (!n.is_string()) return false;
       s.screenshots = n.as_string()->get();
       return true;
     }},
    {"board", "A score board's address, host:port, to play for; \"\" for none.",
     "\"host:port\" with a port from 1 to 65535, or \"\"",
     [](const Settings& s) { return Quoted(s.board); },
     [](const toml::node& n, Settings& s) {
       if (!n.is_string()) return false;
       const std::string& text = n.as_string()->get();
       // The empty text means no board and is let through first, since IsBoardAddress refuses a
       // text without a colon.
       if (!text.empty() && !IsBoardAddress(text)) return false;
       s.board = text;
       return true;
     }},
    {"player", "Your name on the board.",
     "a name of at most 126 characters without control characters",
     [](const Settings& s) { return Quoted(s.player); },
     [](const toml::node& n, Settings& s) {
       // The kind is tested first because as_string() is null for any other node.
       if (!n.is_string() || !IsPlayerName(n.as_string()->get())) return false;
       s.player = n.as_string()->get();
       return true;
     }},
};

// A table's entries in the file's order (toml++ keeps them sorted by key), so that the first
// problem in the file is the one reported.
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& table) {
  // Pointers into `table`, not copies: they are good only while the parsed table lives.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, value] : table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& x = a.first->source().begin;
    const toml::source_position& y = b.first->source().begin;
    // The column settles keys on one line, as in keys = { right = "d", left = "a" }, where right
    // comes first.
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  return entries;
}

// The head of a message, such as "marbloon.toml:7: ".
std::string At(const std::string& path, const toml::source_region& where) {
  return path + ":" + std::to_string(where.begin.line) + ": ";
}

// Reads the keys table into a fresh set of bindings and hands it to `settings` only when the whole
// table is good.
Status ReadKeys(const toml::node& node, const std::string& path, Settings& settings) {
  const toml::table* table = node.as_table();
  if (!table)
    return Fail(At(path, node.source()) +
                "keys wants a table of left, right, fire, pause and leave, not " + Shown(node));
  live::PlayKeys keys;
  std::vector<live::PlayAction> given;
  for (auto [keyAt, valueAt] : InFileOrder(*table)) {
    const toml::key& key = *keyAt;
    const toml::node& value = *valueAt;
    std::optional<live::PlayAction> action = live::ParsePlayAction(key.str());
    const std::string name = "keys." + std::string(key.str());
    if (!action)
      return Fail(At(path, key.source()) + "unknown setting \"" + name +
                  "\": the keys are left, right, fire, pause and leave");
    // One value and a list are handled alike from here on: left = "a" means the same as left =
    // ["a"].
    std::vector<const toml::node*> names;
    if (const toml::array* list = value.as_array()) {
      for (const toml::node& each : *list) names.push_back(&each);
    } else {
      names.push_back(&value);
    }
    // An empty list would leave the action without a key; leaving the action out is how its
    // defaults are kept.
    if (names.empty())
      return Fail(At(path, value.source()) + name + " wants one key or more, not []");
    // Problems are placed at the element, not the action, so in a list spread over several lines
    // the message names the right one.
    for (const toml::node* each : names) {
      std::optional<live::KeyBinding> binding;
      if (const auto* text = each->as_string()) binding = live::ParseKeyName(text->get());
      if (!binding)
        return Fail(At(path, each->source()) + name + " wants " + live::KeyNamesHint() + "; not " +
                    Shown(*each));
      if (Status bound = keys.bind(*action, *binding); !bound)
        return Fail(At(path, each->source()) + name + ": " + bound.error());
    }
    // keepDefaults needs the complete list, so it runs after the loop: an action further down may
    // still claim a key that is another's default.
    given.push_back(*action);
  }
  // An action the file leaves out keeps its default keys, unless one of them has a job now.
  if (Status kept = keys.keepDefaults(given); !kept)
    return Fail(At(path, node.source()) + kept.error());
  settings.window.keys = keys;
  return {};
}

}  // namespace

// `path` serves the messages only; no file is opened here.
Result<Settings> ReadSettings(std::string_view text, const std::string& path) {
  // `parsed` owns the tree that the node pointers below refer to. A syntax error anywhere is
  // reported before any key is looked at, even an unknown one on an earlier line.
  toml::parse_result parsed = toml::parse(text, path);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return Fail(At(path, error.source()) + std::string(error.description()));
  }
  // Starts from the defaults, so a key the file leaves out keeps its own.
  Settings settings;
  const toml::table& table = parsed.table();
  // Kept for their line numbers, which the values in `settings` do not carry.
  const toml::node* dataDirNode = nullptr;
  const toml::node* xdgDataNode = nullptr;
  for (auto [keyAt, valueAt] : InFileOrder(table)) {
    const toml::key& key = *keyAt;
    const toml::node& value = *valueAt;
    // Handled ahead of the lookup because it is a table and has no row in kEntries.
    if (key.str() == "keys") {
      if (Status read = ReadKeys(value, path, settings); !read) return read.failure();
      continue;
    }
    const Entry* entry = nullptr;
    for (const Entry& each : kEntries)
      if (each.key == key.str()) entry = &each;
    if (!entry)
      return Fail(At(path, key.source()) + "unknown setting \"" + std::string(key.str()) +
                  "\" (marbloon --write-config shows them all)");
    if (!entry->read(value, settings))
      return Fail(At(path, value.source()) + std::string(entry->key) + " wants " +
                  std::string(entry->expected) + ", not " + Shown(value));
    if (entry->key == "data-dir") dataDirNode = &value;
    if (entry->key == "xdg-data") xdgDataNode = &value;
  }
  // Tested after the loop because the two may come in either order. Their defaults are empty and
  // false, so when both conditions hold both keys were in the file and both pointers are set. An
  // empty data-dir beside xdg-data = true is no conflict.
  if (!settings.dataDir.empty() && settings.xdgData) {
    const toml::node* later = dataDirNode->source().begin.line > xdgDataNode->source().begin.line
                                  ? dataDirNode
                                  : xdgDataNode;
    return Fail(At(path, later->source()) +
                "data-dir and xdg-data both say where the scores live; give one");
  }
  return settings;
}

std::string DefaultSettingsPath(const FolderEnvironment& env) {
  // An application data folder decides at once; the XDG and home variables are then not consulted.
  if (!env.system.appData.empty())
    return files::JoinPath(files::JoinPath(env.system.appData, "Marbloon"), "marbloon.toml");
  std::string base;
  // The XDG rules count only absolute paths, so a relative value is passed over as if unset and
  // the home folder is tried.
  if (env.xdgConfigHome != nullptr && env.xdgConfigHome[0] == '/') {
    base = env.xdgConfigHome;
  } else if (env.home != nullptr && env.home[0] == '/') {
    base = std::string(env.home) + "/.config";
  } else {
    // LoadSettings takes the empty path as "use the defaults".
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // With the trailing slashes gone, "/cfg//" gives "/cfg/marbloon/marbloon.toml"; a bare "/" is
  // dropped too, or the path would begin with two slashes.
  return (base == "/" ? "" : base) + "/marbloon/marbloon.toml";
}

// A missing file is forgiven only at the default place. One the player named goes straight to
// ReadInputFile, whose failure is passed on.
Result<Settings> LoadSettings(const std::string& configPath, const FolderEnvironment& env) {
  const bool given = !configPath.empty();
  const std::string path = given ? configPath : DefaultSettingsPath(env);
  if (path.empty()) return Settings{};
  // Only ENOENT counts as absent; with another error the reading goes ahead, so that a file which
  // is there but cannot be read is not silently ignored.
  if (!given && files::FolderCheck(path) == ENOENT) return Settings{};  // no file: the defaults
  InputFileRules rules{"settings", kMaxSettingsBytes, false, nullptr};
  Result<std::string> text = ReadInputFile(path, rules);
  if (!text) return text.failure();
  return ReadSettings(*text, path);
}

namespace {

// Where Windows keeps what the XDG folders hold elsewhere: the comments that name them.
constexpr std::pair<std::string_view, std::string_view> kWindowsComments[] = {
    {"data-dir",
     "The best scores' folder, which must exist; \"\" is %APPDATA%\\Marbloon, or the game's "
     "own folder when it holds a marbloon.dat. Write a folder as 'C:\\Games' or "
     "\"C:/Games\"."},
    {"xdg-data", "The best scores in %APPDATA%\\Marbloon (not with data-dir)."},
    {"screenshots", "F12's folder; \"\" is the Pictures folder."},
};

constexpr std::string_view kXdgHead =
    "# Marbloon's settings: $XDG_CONFIG_HOME/marbloon/marbloon.toml (by default\n"
    "# ~/.config/marbloon/marbloon.toml), or the file --config names. Every value here is\n"
    "# the default; the command line's options override them. The game never writes this\n"
    "# file.\n";
constexpr std::string_view kWindowsHead =
    "# Marbloon's settings: %APPDATA%\\Marbloon\\marbloon.toml, or the file --config names.\n"
    "# Every value here is the default; the command line's options override them. The game\n"
    "# never writes this file.\n";

// A key without a Windows text falls back to its comment in kEntries, so kWindowsComments lists
// only those that differ, and its keys must match the table's spelling exactly.
std::string_view CommentFor(const Entry& entry, bool windows) {
  if (windows)
    for (const auto& [key, comment] : kWindowsComments)
      if (key == entry.key) return comment;
  return entry.comment;
}

}  // namespace

std::string DefaultSettingsText(const FolderEnvironment& env) {
  const Settings defaults;
  // The same test as in DefaultSettingsPath, so the head of the file names the place where it will
  // be looked for.
  const bool windows = !env.system.appData.empty();
  std::string text = windows ? std::string(kWindowsHead) : std::string(kXdgHead);
  for (const Entry& entry : kEntries)
    text += "\n# " + std::string(CommentFor(entry, windows)) + "\n" + std::string(entry.key) +
            " = " + entry.shown(defaults) + "\n";
  // The table has to come last: in TOML every plain key after the [keys] line belongs to that
  // table, and a setting written below it would be read as an action.
  text +=
      "\n# The keys of play, one or more each: a-z (the letter wherever the layout puts it),\n"
      "# 0-9 (the top row), kp0-kp9, f1-f11, space, enter, tab, backspace, escape, left,\n"
      "# right, up, down, insert, delete, home, end, pageup, pagedown, kpenter, kpplus,\n"
      "# kpminus, kpmultiply, kpdivide, kpperiod, lctrl, lshift, lalt, rctrl, rshift, ralt,\n"
      "# and a controller's pad:x, pad:y, pad:lb, pad:rb. Only play reads them: the menus,\n"
      "# prompts and name entry keep their own keys, and the game's 4, 6, 0, p and q do\n"
      "# nothing in play unless they are listed here.\n"
      "[keys]\n";
  // Writes one list a line, in the form ReadKeys takes, with a comma before every key but the
  // first.
  for (live::PlayAction action : live::kPlayActions) {
    text += std::string(live::PlayActionName(action)) + " = [";
    const auto& keys = defaults.window.keys.keys(action);
    for (std::size_t i = 0; i < keys.size(); ++i)
      text += (i == 0 ? "" : ", ") + Quoted(live::KeyName(keys[i]));
    text += "]\n";
  }
  return text;
}

// Asks whether an option was given, not whether its value differs from the default, so an option
// that repeats the default still beats the file.
void ApplySettings(const Settings& settings, CommandLine& line) {
  live::WindowOptions& window = line.window;
  if (!line.gave("--scale")) window.scale = settings.window.scale;
  if (!line.gave("--aspect")) window.squareAspect = settings.window.squareAspect;
  if (!line.gave("--fullscreen")) window.fullscreen = settings.window.fullscreen;
  if (!line.gave("--mute")) window.mute = settings.window.mute;
  if (!line.gave("--volume")) window.volume = settings.window.volume;
  if (!line.gave("--crt")) window.crt = settings.window.crt;
  // These two, and the screenshots folder below, are taken from the settings without asking about
  // an option.
  window.pauseOnFocusLoss = settings.window.pauseOnFocusLoss;
  window.keys = settings.window.keys;
  // The two settle one question and move together: if --xdg-data were given and the file's
  // data-dir still copied, both would be in force at once.
  if (!line.gave("--data-dir") && !line.gave("--xdg-data")) {
    line.dataDir = settings.dataDir;
    line.xdgData = settings.xdgData;
  }
  line.screenshotsDir = settings.screenshots;
  if (!line.gave("--board")) line.board = settings.board;
  if (!line.gave("--player")) line.player = settings.player;
}

}  // namespace marbloon::run
