#pragma once

namespace marbloon::game {

// The next game's time or shots as typed at the menu's hidden prompts; 0 = none. Each game
// uses its own one up.
struct Presets {
  float cheatTime = 0;
  float cheatShots = 0;
  // "*" or "-" reset that game's best: the next game of its kind to end meets the best the
  // reset left, so a board takes no such game. The game that meets it clears it.
  bool timedBestReset = false;
  bool shotBestReset = false;
};

}  // namespace marbloon::game
