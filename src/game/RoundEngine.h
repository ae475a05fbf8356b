#pragma once

#include "game/GameReport.h"
#include "game/GameState.h"
#include "gfx/Clock.h"
#include "gfx/Keyboard.h"
#include "gfx/Screen.h"
#include "gfx/Sprites.h"
#include "input/MouseBridge.h"

namespace marbloon::game {

// Waits until a button held down is let go, then for a key (taken and dropped) or a click.
void WaitForKeyOrClick(gfx::Keyboard& keyboard, input::MouseBridge& mouse);

// Waits until the clock's reading moves on: the one pacing of play, once per pass.
void WaitForNextTick(gfx::Clock& clock);

// The moving part of play: two frames per call of PlayFrames (fly, place, frame, one key or
// the mouse), and ResolveShot after every move. The games pace it with one clock tick a pass.
class RoundEngine {
 public:
  static constexpr int kFramesPerCall = 2;
  static constexpr float kDuckStep = 4;
  static constexpr float kGunY = 300;
  static constexpr float kGunKeyStep = 4;
  static constexpr float kGunMouseStep = 6;
  static constexpr float kBulletRest = 300;
  static constexpr float kBulletStep = 4;
  static constexpr float kBulletTop = 37;
  static constexpr float kGunLeftLimit = 30;
  static constexpr float kHitWidth = 43;
  static constexpr float kHitHeight = 30;

  RoundEngine(gfx::Screen& screen, gfx::Keyboard& keyboard, gfx::Clock& clock,
              input::MouseBridge& mouse, const gfx::Sprites& sprites, GameState& state);

  void PlayFrames();
  // Gun limits, clearing of a spent bullet, then the hit test against every duck.
  void ResolveShot();
  void DrawPlayfieldFrame();
  // Returns after the clock's whole second has changed `seconds` times.
  void WaitSeconds(float seconds);
  // What both games do after PlayFrames: resolve the shot, wait for the next clock tick, and
  // once all five are hit show the hit-duck image on ducks 1 to 3 (only those three).
  void FinishPass();

  // What the last call of PlayFrames left on the screen, for a report of the pass.
  const PassPlayed& lastPass() const { return drawn_; }

 private:
  // False once the player has quit: the call ends there.
  bool PlayFrame();
  void Fire();
  void Pause();
  void MouseStep();

  gfx::Screen& screen_;
  gfx::Keyboard& keyboard_;
  gfx::Clock& clock_;
  input::MouseBridge& mouse_;
  const gfx::Sprites& sprites_;
  GameState& state_;
  PassPlayed drawn_;
};

}  // namespace marbloon::game
