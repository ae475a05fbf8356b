#pragma once

#include "game/GameState.h"
#include "game/Presets.h"
#include "game/RoundEngine.h"
#include "gfx/Screen.h"
#include "input/MouseBridge.h"
#include "scores/HighScores.h"

namespace marbloon::game {

// Forty seconds (or the preset time) to clear four rounds flying 200, 150, 100 and 50.
class TimedGame {
 public:
  static constexpr float kStartTime = 40;
  static constexpr float kDuckValue = 100;
  static constexpr float kSecondValue = 150;

  TimedGame(gfx::Screen& screen, input::MouseBridge& mouse, GameState& state, RoundEngine& engine,
            scores::HighScores& scores, Presets& presets);

  void PlayTimedGame();

 private:
  gfx::Screen& screen_;
  input::MouseBridge& mouse_;
  GameState& state_;
  RoundEngine& engine_;
  scores::HighScores& scores_;
  Presets& presets_;
};

}  // namespace marbloon::game
