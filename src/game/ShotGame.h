#pragma once

#include "game/PlayContext.h"

namespace marbloon::game {

// Thirty shots (or the preset number) for as many rounds as they clear; a duck's value rises
// to 200 and 300 as points are banked while the shots run down.
class ShotGame {
 public:
  static constexpr float kStartShots = 30;

  explicit ShotGame(const PlayContext& play) : play_(play) {}

  void PlayShotGame();

  // Row of a round from the rounds cleared before it; `previous` stands when no test holds.
  static float RowForRound(float roundsCleared, float previous);

 private:
  PlayContext play_;
};

}  // namespace marbloon::game
