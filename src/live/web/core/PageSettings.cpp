/*
 * Turns the page's stored lines and its panel's commands into a WindowOptions, and that back into
 * lines. Both ways in share the readers here: KeysAction tells a keys line from another, then
 * ReadKeys or ReadValue parses the value. Loading is lenient, going on past a bad line and giving
 * back the first problem; a change is strict, working on a copy that replaces options_ when
 * nothing was refused. text() writes the form that load reads.
 */
#include "live/web/core/PageSettings.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "live/web/core/BrowserKeys.h"

namespace marbloon::live {
namespace {

constexpr std::string_view kKeysPrefix = "keys.";
constexpr std::string_view kPadPrefix = "pad:";

// A message from its pieces: one call in place of a chain of string additions, which the
// browser build would pay for at every message.
Failure Said(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return Fail(std::move(text));
}

// The first word of `text` and what follows the one space after it.
std::pair<std::string_view, std::string_view> FirstWord(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

// Runs of spaces count as one, and spaces at either end are dropped: "a  b" gives "a", then an
// empty word that is skipped, then "b". The words are views into `text`, which must outlive them.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    auto [word, rest] = FirstWord(text);
    if (!word.empty()) words.push_back(word);
    text = rest;
  }
  return words;
}

// A value as a message shows it.
std::string Shown(std::string_view value) {
  if (value.empty()) return "nothing";
  std::string shown = "\"";
  shown.append(value).append("\"");
  return shown;
}

std::optional<bool> Flag(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

// Three digits at most keep the sum within 999, so it cannot overflow before the range check.
// Leading zeros pass, "007" being 7; a sign, a space or an empty value is refused.
std::optional<int> Volume(std::string_view value) {
  if (value.empty() || value.size() > 3) return std::nullopt;
  int volume = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    volume = volume * 10 + (c - '0');
  }
  if (volume > kMaxVolume) return std::nullopt;
  return volume;
}

// One setting other than the keys into `options`, which a refusal leaves alone.
Status ReadValue(std::string_view name, std::string_view value, WindowOptions& options) {
  // Does double duty: empty once the value was taken, else the words for what was expected.
  std::string_view wanted;
  if (name == "volume") {
    std::optional<int> volume = Volume(value);
    if (volume) options.volume = *volume;
    wanted = volume ? "" : "a whole number from 0 to 100";
  } else if (name == "mute" || name == "pause-on-focus-loss") {
    std::optional<bool> flag = Flag(value);
    if (flag) (name == "mute" ? options.mute : options.pauseOnFocusLoss) = *flag;
    wanted = flag ? "" : "true or false";
  } else if (name == "crt") {
    std::optional<Crt> crt = ParseCrt(value);
    if (crt) options.crt = *crt;
    wanted = crt ? "" : "\"none\" or \"scanlines\"";
  } else {
    return Said({"unknown setting ", Shown(name)});
  }
  if (wanted.empty()) return {};
  return Said({name, " wants ", wanted, ", not ", Shown(value)});
}

// The keys of `action` from their names, bound into `keys` beside the other actions' keys.
Status ReadKeys(PlayAction action, std::string_view value, PlayKeys& keys) {
  const std::string_view name = PlayActionName(action);
  const std::vector<std::string_view> names = Words(value);
  if (names.empty()) return Said({kKeysPrefix, name, " wants one key or more"});
  for (std::string_view each : names) {
    std::optional<KeyBinding> binding = ParseKeyName(each);
    if (!binding)
      return Said({kKeysPrefix, name, " wants ", KeyNamesHint(), "; not ", Shown(each)});
    // A refusal part way leaves the earlier names bound in `keys`, so callers hand in a set they
    // can throw away: load falls back to the defaults, and change drops its copy.
    if (Status bound = keys.bind(action, *binding); !bound)
      return Said({kKeysPrefix, name, ": ", bound.error()});
  }
  return {};
}

// Gives nothing both for a name without the prefix and for an unknown action after it. Either way
// the callers go on to ReadValue, which refuses the name as an unknown setting.
std::optional<PlayAction> KeysAction(std::string_view name) {
  if (name.substr(0, kKeysPrefix.size()) != kKeysPrefix) return std::nullopt;
  return ParsePlayAction(name.substr(kKeysPrefix.size()));
}

}  // namespace

std::string PageSettings::load(std::string_view text) {
  options_ = WindowOptions{};
  PlayKeys keys;
  std::vector<PlayAction> given;
  std::vector<std::string_view> seen;
  std::string problem;
  bool keysBad = false;
  auto note = [&problem](const Status& status) {
    if (!status && problem.empty()) problem = status.error();
  };
  while (!text.empty()) {
    // The last line may lack its newline: find then gives npos, cut here to the text's size, and
    // the min below keeps remove_prefix from running past the end.
    std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      note(Said({"a line that sets nothing: ", Shown(line)}));
      continue;
    }
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      note(Said({name, " is set twice"}));
      continue;
    }
    // Noted before the value is read, so the first line of a name counts even when its value is
    // refused, and a later one cannot mend it.
    seen.push_back(name);
    if (std::optional<PlayAction> action = KeysAction(name)) {
      Status read = ReadKeys(*action, value, keys);
      keysBad = keysBad || !read;
      note(read);
      given.push_back(*action);
    } else {
      note(ReadValue(name, value, options_));
    }
  }
  // `given` holds the actions that had a line of their own. This step can fail even when those
  // lines were good, and then the whole set goes back to the defaults.
  if (!keysBad) {
    Status kept = keys.keepDefaults(given);
    keysBad = !kept;
    note(kept);
  }
  options_.keys = keysBad ? PlayKeys::Defaults() : keys;
  return problem;
}

Status PageSettings::change(std::string_view command) {
  if (command == "defaults") {
    options_ = WindowOptions{};
    return {};
  }
  auto [verb, rest] = FirstWord(command);
  if (verb == "add" || verb == "remove") {
    auto [actionName, what] = FirstWord(rest);
    std::optional<PlayAction> action = ParsePlayAction(actionName);
    if (!action) return Said({"no key of play is called ", Shown(actionName)});
    const std::string_view name = PlayActionName(*action);
    PlayKeys keys = options_.keys;
    if (verb == "add") {
      // `key` is whatever follows the one space, so the space bar comes through: from "Space" and
      // two spaces, `code` is "Space" and `key` is " ".
      auto [code, key] = FirstWord(what);
      std::optional<KeyBinding> binding = BrowserPlayKey(code, key);
      // A gamepad's button comes by its settings-file name.
      if (code.substr(0, kPadPrefix.size()) == kPadPrefix) {
        binding = ParseKeyName(code);
        if (binding && binding->kind != KeyBinding::Kind::kPad) binding.reset();
      }
      if (!binding) return Said({code, " cannot be a key of play in the browser"});
      if (Status bound = keys.bind(*action, *binding); !bound) return bound;
    } else {
      std::optional<KeyBinding> binding = ParseKeyName(what);
      if (!binding || !keys.unbind(*action, *binding))
        return Said({Shown(what), " is no key of ", name});
      // Tested on the copy after the unbind, so options_ still has the key. Without a key, text()
      // would write an empty keys line, which load refuses, putting the other actions' keys back
      // to their defaults as well.
      if (keys.keys(*action).empty()) return Said({name, " needs a key: give it another first"});
    }
    options_.keys = keys;
    return {};
  }
  const std::size_t equals = command.find('=');
  if (equals == std::string_view::npos) return Said({"no such change: ", Shown(command)});
  const std::string_view name = command.substr(0, equals);
  const std::string_view value = command.substr(equals + 1);
  WindowOptions changed = options_;
  if (std::optional<PlayAction> action = KeysAction(name)) {
    // The new list replaces the action's old keys; without the clear it would add to them.
    changed.keys.clear(*action);
    if (Status read = ReadKeys(*action, value, changed.keys); !read) return read;
  } else if (Status read = ReadValue(name, value, changed); !read) {
    return read;
  }
  options_ = changed;
  return {};
}

std::string PageSettings::text() const {
  auto flag = [](bool value) { return value ? "true\n" : "false\n"; };
  std::string text = "volume=";
  text.append(std::to_string(options_.volume)).append("\nmute=").append(flag(options_.mute));
  text.append("pause-on-focus-loss=").append(flag(options_.pauseOnFocusLoss));
  text.append("crt=").append(CrtName(options_.crt)).append("\n");
  for (PlayAction action : kPlayActions) {
    text.append(kKeysPrefix).append(PlayActionName(action)).append("=");
    const char* space = "";
    for (const KeyBinding& key : options_.keys.keys(action)) {
      text.append(space).append(KeyName(key));
      space = " ";
    }
    text.append("\n");
  }
  return text;
}

}  // namespace marbloon::live
