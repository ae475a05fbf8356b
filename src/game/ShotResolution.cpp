#include <cstddef>

#include "game/RoundEngine.h"

namespace marbloon::game {

void RoundEngine::ResolveShot() {
  GameState& s = state_;
  // A move is at most 6 pixels and this follows every move, so one correction suffices.
  // QUIRKS.md: "The gun bounces off its limits"
  if (s.gunX < kGunLeftLimit) s.gunX += 6;
  if (s.gunX > s.edgeX) s.gunX -= 6;

  if (s.bulletY <= kBulletTop || s.bulletHit == 1) {
    screen_.FillBox(s.bulletX, s.bulletY, s.bulletX + 6, s.bulletY + 6, 0);
    s.bulletFlying = 0;
    s.bulletY = kBulletRest;
    s.bulletHit = 0;
  }

  // No early exit: every box that holds the bullet's corner is marked.
  for (std::size_t i = 0; i < s.duckX.size(); ++i) {
    if (s.duckHit[i] != 1 && s.bulletY >= s.rowY && s.bulletY <= s.rowY + kHitHeight &&
        s.bulletX > s.duckX[i] && s.bulletX < s.duckX[i] + kHitWidth) {
      s.duckHit[i] = 1;
      s.bulletHit = 1;
    }
  }
}

}  // namespace marbloon::game
