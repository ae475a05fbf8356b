#pragma once

namespace marbloon::game {

// The next game's time or shots as typed at the menu's hidden prompts; 0 = none. Each game
// uses its own one up.
struct Presets {
  float cheatTime = 0;
  float cheatShots = 0;
  // "*" or "-" reset a best since the start: a board takes no game after it.
  bool bestReset = false;
};

}  // namespace marbloon::game
