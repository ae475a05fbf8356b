#pragma once

#include <array>
#include <cstdint>

namespace marbloon::game {

// What the round engine, shot resolution and the two games share. Flags hold 0 or 1 and are
// always tested against 1, so any other value reads as not set.
struct GameState {
  std::array<float, 5> duckX{};    // left edge of each duck's image
  std::array<float, 5> duckHit{};  // 0 flying, 1 hit
  float rowY = 0;                  // top edge of the one row all five ducks fly in
  float edgeX = 0;                 // re-entry x, and the gun's right limit
  float gunX = 0;                  // left edge of the gun; it stands at y 300
  float bulletX = 0;
  float bulletY = 0;  // 300 while at rest
  float bulletFlying = 0;
  float bulletHit = 0;
  float shotsLeft = 0;
  float quitRequested = 0;
  std::int16_t lastMouseX = 0;  // mouseX at the last movement check

  // The positions and flags every game starts from; the bullet's flags carry over.
  void BeginGame();
  int HitCount() const;
  bool AllHit() const { return HitCount() == 5; }
};

}  // namespace marbloon::game
