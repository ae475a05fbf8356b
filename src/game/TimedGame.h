#pragma once

#include "game/PlayContext.h"

namespace marbloon::game {

// Forty seconds (or the preset time) to clear four rounds flying 200, 150, 100 and 50.
class TimedGame {
 public:
  static constexpr float kStartTime = 40;
  static constexpr float kDuckValue = 100;
  static constexpr float kSecondValue = 150;

  explicit TimedGame(const PlayContext& play) : play_(play) {}

  void PlayTimedGame();

 private:
  PlayContext play_;
};

}  // namespace marbloon::game
