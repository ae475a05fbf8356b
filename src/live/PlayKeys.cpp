/*
 * Turns key names into bindings and back, keeps the keys of each action, and answers what a press
 * in play types. Keys are added through bind, which refuses one that another action holds, so a
 * binding has one action at most and find can stop at its first match. A press is looked up with
 * find and answered with the fixed key the game reads for that action.
 */
#include "live/PlayKeys.h"

#include <algorithm>

#include "live/KeyMapping.h"

namespace marbloon::live {
namespace {

// Searched both ways, by ParseKeyName and KeyName, so a name and a binding should each appear
// once.
struct NamedKey {
  std::string_view name;
  KeyBinding binding;
};

// The kind takes part in the comparison, so a usage and a controller button with the same number
// stay different keys.
constexpr KeyBinding Usage(int usage) { return {KeyBinding::Kind::kUsage, usage}; }
constexpr KeyBinding Pad(int button) { return {KeyBinding::Kind::kPad, button}; }

// The keys with a name of more than one character. The modifiers are keys of their own here:
// in play nothing reads them as modifiers.
constexpr NamedKey kNamedKeys[] = {
    {"space", Usage(usb::kSpace)},
    {"enter", Usage(usb::kEnter)},
    {"tab", Usage(usb::kTab)},
    {"backspace", Usage(usb::kBackspace)},
    {"escape", Usage(usb::kEscape)},
    {"left", Usage(usb::kLeft)},
    {"right", Usage(usb::kRight)},
    {"up", Usage(usb::kUp)},
    {"down", Usage(usb::kDown)},
    {"insert", Usage(usb::kInsert)},
    {"delete", Usage(usb::kDelete)},
    {"home", Usage(usb::kHome)},
    {"end", Usage(usb::kEnd)},
    {"pageup", Usage(usb::kPageUp)},
    {"pagedown", Usage(usb::kPageDown)},
    {"kpenter", Usage(usb::kKpEnter)},
    {"kpplus", Usage(usb::kKpPlus)},
    {"kpminus", Usage(usb::kKpMinus)},
    {"kpmultiply", Usage(usb::kKpMultiply)},
    {"kpdivide", Usage(usb::kKpDivide)},
    {"kpperiod", Usage(usb::kKpPeriod)},
    {"lctrl", Usage(usb::kLeftCtrl)},
    {"lshift", Usage(usb::kLeftShift)},
    {"lalt", Usage(usb::kLeftAlt)},
    {"rctrl", Usage(usb::kRightCtrl)},
    {"rshift", Usage(usb::kRightShift)},
    {"ralt", Usage(usb::kRightAlt)},
    {"pad:x", Pad(kPadX)},
    {"pad:y", Pad(kPadY)},
    {"pad:lb", Pad(kPadLeftShoulder)},
    {"pad:rb", Pad(kPadRightShoulder)},
};

constexpr int kF11 = usb::kF12 - 1;  // F12 saves a screenshot: it is nobody's to bind

// The usage of a digit on the top row and on the keypad.
int TopRowDigit(int digit) { return digit == 0 ? usb::k0 : usb::k1 + digit - 1; }
int KeypadDigit(int digit) { return digit == 0 ? usb::kKp0 : usb::kKp1 + digit - 1; }

}  // namespace

std::string_view PlayActionName(PlayAction action) {
  switch (action) {
    case PlayAction::kLeft:
      return "left";
    case PlayAction::kRight:
      return "right";
    case PlayAction::kFire:
      return "fire";
    case PlayAction::kPause:
      return "pause";
    case PlayAction::kLeave:
      return "leave";
  }
  return "";
}

std::optional<PlayAction> ParsePlayAction(std::string_view name) {
  for (PlayAction action : kPlayActions)
    if (PlayActionName(action) == name) return action;
  return std::nullopt;
}

// The result depends on the action alone: left types '4' whether an arrow, a letter or a
// controller button was pressed.
pc::KeyCode PlayActionKey(PlayAction action) {
  switch (action) {
    case PlayAction::kLeft:
      return {'4', 0x05};
    case PlayAction::kRight:
      return {'6', 0x07};
    case PlayAction::kFire:
      return {'0', 0x0B};
    case PlayAction::kPause:
      return {'p', 0x19};
    case PlayAction::kLeave:
      return {'q', 0x10};
  }
  return {};
}

std::optional<KeyBinding> ParseKeyName(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    // Lower case only. "f" ends here as a letter, before the function keys are tried.
    if (c >= 'a' && c <= 'z') return KeyBinding{KeyBinding::Kind::kLetter, c};
    if (c >= '0' && c <= '9') return Usage(TopRowDigit(c - '0'));
    return std::nullopt;
  }
  if (name.size() == 3 && name.substr(0, 2) == "kp" && name[2] >= '0' && name[2] <= '9')
    return Usage(KeypadDigit(name[2] - '0'));
  if (name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // "f11" gives kF1 + 10 and passes, "f12" goes past kF11, and "f0" and "f05" are refused, so
    // each key has one spelling. Short names starting with f never reach the table.
    if (n >= 1 && usb::kF1 + n - 1 <= kF11 && name[1] != '0') return Usage(usb::kF1 + n - 1);
    return std::nullopt;
  }
  for (const NamedKey& key : kNamedKeys)
    if (key.name == name) return key.binding;
  return std::nullopt;
}

std::string KeyName(const KeyBinding& binding) {
  if (binding.kind == KeyBinding::Kind::kLetter)
    return std::string(1, static_cast<char>(binding.code));
  for (const NamedKey& key : kNamedKeys)
    if (key.binding == binding) return std::string(key.name);
  // Digits and function keys are not in the table, so their names are worked out by reversing
  // ParseKeyName: kF1 + 4 becomes "f5".
  if (binding.kind == KeyBinding::Kind::kUsage) {
    for (int digit = 0; digit <= 9; ++digit) {
      if (binding.code == TopRowDigit(digit)) return std::to_string(digit);
      if (binding.code == KeypadDigit(digit)) return "kp" + std::to_string(digit);
    }
    if (binding.code >= usb::kF1 && binding.code <= kF11)
      return "f" + std::to_string(binding.code - usb::kF1 + 1);
  }
  return "?";
}

// Kept by hand: a name added to the table has to be added here too.
std::string KeyNamesHint() {
  return "a key: a-z, 0-9, kp0-kp9, f1-f11, space, enter, tab, backspace, escape, left, right, "
         "up, down, insert, delete, home, end, pageup, pagedown, kpenter, kpplus, kpminus, "
         "kpmultiply, kpdivide, kpperiod, lctrl, lshift, lalt, rctrl, rshift, ralt, or a "
         "controller's pad:x, pad:y, pad:lb, pad:rb";
}

PlayKeys PlayKeys::Defaults() {
  PlayKeys keys;
  auto add = [&keys](PlayAction action, std::initializer_list<std::string_view> names) {
    // The parsed names are used unchecked, so each must be one ParseKeyName knows. bind has
    // nothing to refuse, as no key is listed twice.
    for (std::string_view name : names) (void)keys.bind(action, *ParseKeyName(name));
  };
  add(PlayAction::kLeft, {"4", "kp4", "left"});
  add(PlayAction::kRight, {"6", "kp6", "right"});
  add(PlayAction::kFire, {"0", "kp0", "space"});
  add(PlayAction::kPause, {"p"});
  add(PlayAction::kLeave, {"q"});
  return keys;
}

std::optional<PlayAction> PlayKeys::find(const KeyBinding& binding) const {
  for (PlayAction action : kPlayActions)
    for (const KeyBinding& key : keys(action))
      if (key == binding) return action;
  return std::nullopt;
}

Status PlayKeys::bind(PlayAction action, KeyBinding binding) {
  if (std::optional<PlayAction> owner = find(binding)) {
    // Binding a key to its own action again succeeds without a second entry, so unbind needs to
    // erase just one.
    if (*owner == action) return {};
    return Fail("the key \"" + KeyName(binding) + "\" is " + std::string(PlayActionName(*owner)) +
                " already");
  }
  keys_[static_cast<std::size_t>(action)].push_back(binding);
  return {};
}

void PlayKeys::clear(PlayAction action) { keys_[static_cast<std::size_t>(action)].clear(); }

bool PlayKeys::unbind(PlayAction action, const KeyBinding& binding) {
  std::vector<KeyBinding>& keys = keys_[static_cast<std::size_t>(action)];
  auto at = std::find(keys.begin(), keys.end(), binding);
  if (at == keys.end()) return false;
  keys.erase(at);
  return true;
}

// Stops at the first default key that is taken and leaves those bound before it in place, so the
// caller should drop the object on failure. With left given as space, right gets its three keys,
// fire gets 0 and kp0, and then space fails.
Status PlayKeys::keepDefaults(const std::vector<PlayAction>& given) {
  const PlayKeys defaults = Defaults();
  for (PlayAction action : kPlayActions) {
    if (std::find(given.begin(), given.end(), action) != given.end()) continue;
    const std::string name = "keys." + std::string(PlayActionName(action));
    for (const KeyBinding& binding : defaults.keys(action))
      if (Status bound = bind(action, binding); !bound)
        return Fail(name + " keeps its default keys, but " + bound.error() + "; give " + name +
                    " as well");
  }
  return {};
}

// A match on the usage wins over one on the letter, and a letter of 0 is not looked up. With kp4
// unbound from left, pressing it finds no action but is still one of the game's digits, so an
// empty Press swallows it. A key that is neither gives none and keeps its usual meaning.
std::optional<PlayKeys::Press> PlayKeys::press(int usage, char letter) const {
  std::optional<PlayAction> action = find(Usage(usage));
  if (!action && letter != 0) action = find({KeyBinding::Kind::kLetter, letter});
  if (action) return Press{PlayActionKey(*action)};
  // The game's own keys type nothing in play unless the player kept them.
  for (int digit : {4, 6, 0})
    if (usage == TopRowDigit(digit) || usage == KeypadDigit(digit)) return Press{};
  if (letter == 'p' || letter == 'q') return Press{};
  return std::nullopt;
}

// A button without an action gives none, not an empty Press: the game has no controller buttons of
// its own to silence.
std::optional<PlayKeys::Press> PlayKeys::padPress(int button) const {
  if (std::optional<PlayAction> action = find(Pad(button))) return Press{PlayActionKey(*action)};
  return std::nullopt;
}

}  // namespace marbloon::live
