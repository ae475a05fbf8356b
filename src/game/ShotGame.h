#pragma once

#include "game/GameState.h"
#include "game/Presets.h"
#include "game/RoundEngine.h"
#include "gfx/Screen.h"
#include "input/MouseBridge.h"
#include "scores/HighScores.h"

namespace marbloon::game {

// Thirty shots (or the preset number) for as many rounds as they clear; a duck's value rises
// to 200 and 300 as points are banked while the shots run down.
class ShotGame {
 public:
  static constexpr float kStartShots = 30;

  ShotGame(gfx::Screen& screen, input::MouseBridge& mouse, GameState& state, RoundEngine& engine,
           scores::HighScores& scores, Presets& presets);

  void PlayShotGame();

  // Row of a round from the rounds cleared before it; `previous` stands when no test holds.
  static float RowForRound(float roundsCleared, float previous);

  float pointsPerDuck = 100;

 private:
  gfx::Screen& screen_;
  input::MouseBridge& mouse_;
  GameState& state_;
  RoundEngine& engine_;
  scores::HighScores& scores_;
  Presets& presets_;
};

}  // namespace marbloon::game
