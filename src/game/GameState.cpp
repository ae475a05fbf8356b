#include "game/GameState.h"

namespace marbloon::game {

void GameState::BeginGame() {
  // QUIRKS.md: "A bullet left from the previous game flies on"
  edgeX = 580;
  duckX = {120, 235, 350, 465, edgeX};
  bulletY = 300;
  bulletX = 300;
  gunX = 300;
  duckHit = {0, 0, 0, 0, 0};
  quitRequested = 0;
}

int GameState::HitCount() const {
  int hits = 0;
  for (float hit : duckHit)
    if (hit == 1) ++hits;
  return hits;
}

}  // namespace marbloon::game
