#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "pc/KeyBuffer.h"

namespace marbloon::live {

// What a key does in play. The game knows only its own keys (4, 6, 0, p and q); in play the
// live input turns the player's keys into those before the keyboard buffer, so the game, its
// recordings and its replays never see the difference.
enum class PlayAction { kLeft, kRight, kFire, kPause, kLeave };
inline constexpr std::array<PlayAction, 5> kPlayActions = {PlayAction::kLeft, PlayAction::kRight,
                                                           PlayAction::kFire, PlayAction::kPause,
                                                           PlayAction::kLeave};

// "left", "right", "fire", "pause", "leave".
std::string_view PlayActionName(PlayAction action);
std::optional<PlayAction> ParsePlayAction(std::string_view name);
// The key the game reads for it.
pc::KeyCode PlayActionKey(PlayAction action);

// One key or controller button, by name.
struct KeyBinding {
  enum class Kind { kUsage, kLetter, kPad };
  Kind kind = Kind::kUsage;
  int code = 0;  // a USB usage, a letter 'a'-'z', or a controller button (PadButton)
  bool operator==(const KeyBinding&) const = default;
};

// The controller buttons that mean nothing outside play, so that they can be given a job there.
enum PadButton { kPadX, kPadY, kPadLeftShoulder, kPadRightShoulder };

// A binding from its name: "a".."z" (the letter wherever the layout puts it), "0".."9" (the top
// row), "left", "space", "kp4", "lctrl", "f1", "pad:x"...; none for a name it does not know.
std::optional<KeyBinding> ParseKeyName(std::string_view name);
std::string KeyName(const KeyBinding& binding);
// The names ParseKeyName knows, for a message.
std::string KeyNamesHint();

class PlayKeys {
 public:
  // 4, 6, 0 (top row and keypad), the arrows and Space, p and q.
  static PlayKeys Defaults();

  // Binds one more key to `action`; a message when the key has a job already.
  Status bind(PlayAction action, KeyBinding binding);
  void clear(PlayAction action);
  // Takes `binding` from `action`; false when the action did not have it.
  bool unbind(PlayAction action, const KeyBinding& binding);
  // Gives every action not in `given` its default keys, as a settings file that leaves an
  // action out means; the first default key that has another job now, as a message.
  Status keepDefaults(const std::vector<PlayAction>& given);
  const std::vector<KeyBinding>& keys(PlayAction action) const {
    return keys_[static_cast<std::size_t>(action)];
  }

  // In play, what a press gives the game: the action's key, or nothing at all for one of the
  // game's own keys that the player gave no job (so that unbinding it works). None: the press
  // is not a play key and goes its usual way.
  struct Press {
    std::optional<pc::KeyCode> key;
  };
  std::optional<Press> press(int usage, char letter) const;
  std::optional<Press> padPress(int button) const;

  bool operator==(const PlayKeys&) const = default;

 private:
  std::optional<PlayAction> find(const KeyBinding& binding) const;
  std::array<std::vector<KeyBinding>, kPlayActions.size()> keys_;
};

}  // namespace marbloon::live
