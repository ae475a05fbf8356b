#pragma once

namespace marbloon::game {

// The next game's time or shots as typed at the menu's hidden prompts; 0 = none. Each game
// uses its own one up.
struct Presets {
  float cheatTime = 0;
  float cheatShots = 0;
};

}  // namespace marbloon::game
