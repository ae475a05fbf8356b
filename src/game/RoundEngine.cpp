#include "game/RoundEngine.h"

#include <cmath>
#include <cstddef>
#include <string>

namespace marbloon::game {

void WaitForKeyOrClick(gfx::Keyboard& keyboard, input::MouseBridge& mouse) {
  // A button still held from the click that got us here must not count.
  do {
    mouse.MouseRead();
  } while (mouse.mouseButtons() > 0);
  for (;;) {
    mouse.MouseRead();
    const std::string key = keyboard.PollKey();
    if (!key.empty() || mouse.mouseButtons() != 0) return;
  }
}

void WaitForNextTick(gfx::Clock& clock) {
  const float reading = clock.ReadClock();
  while (clock.ReadClock() == reading) {
  }
}

RoundEngine::RoundEngine(gfx::Screen& screen, gfx::Keyboard& keyboard, gfx::Clock& clock,
                         input::MouseBridge& mouse, const gfx::Sprites& sprites, GameState& state)
    : screen_(screen),
      keyboard_(keyboard),
      clock_(clock),
      mouse_(mouse),
      sprites_(sprites),
      state_(state) {}

void RoundEngine::PlayFrames() {
  // The reset hides the pointer; the reference x is taken afresh so only motion made during
  // this call steers.
  drawn_ = {};
  mouse_.MouseReset();
  mouse_.MouseRead();
  state_.lastMouseX = mouse_.mouseX();
  for (int frame = 1; frame <= kFramesPerCall; ++frame)
    if (!PlayFrame()) return;
}

bool RoundEngine::PlayFrame() {
  GameState& s = state_;
  for (float& x : s.duckX) x -= kDuckStep;
  for (float& x : s.duckX) {
    if (x < 3) {
      screen_.FillBox(x, s.rowY, x + 50, s.rowY + 30, 0);
      x = s.edgeX;
    }
  }
  for (std::size_t i = 0; i < s.duckX.size(); ++i)
    screen_.PlaceImage(s.duckX[i], s.rowY,
                       s.duckHit[i] == 1 ? sprites_.ShotDuckImage : sprites_.DuckImage);
  screen_.PlaceImage(s.gunX, kGunY, sprites_.GunImage);
  drawn_.gunX = s.gunX;
  // A spent bullet is neither moved nor drawn; its last image waits for ResolveShot.
  drawn_.bulletInAir = s.bulletFlying == 1 && s.bulletHit != 1 && s.bulletY > kBulletTop;
  if (drawn_.bulletInAir) {
    s.bulletY -= kBulletStep;
    screen_.PlaceImage(s.bulletX, s.bulletY, sprites_.BulletImage);
    drawn_.bulletX = s.bulletX;
    drawn_.bulletY = s.bulletY;
  }
  // Drawn after the sprites so ducks slide in and out behind the side boxes.
  DrawPlayfieldFrame();

  const std::string key = keyboard_.PollKey();
  if (key == "0") {
    Fire();
  } else if (key == "4") {
    s.gunX -= kGunKeyStep;
    ResolveShot();
  } else if (key == "6") {
    s.gunX += kGunKeyStep;
    ResolveShot();
  } else if (key == "q") {
    s.quitRequested = 1;
    return false;
  } else if (key == "p") {
    Pause();
    // Keys typed during a keyboard pause are thrown away.
    // QUIRKS.md: "Keys typed during a "p" pause are thrown away; after a right-button pause..."
    while (!keyboard_.PollKey().empty()) {
    }
  } else {
    MouseStep();  // QUIRKS.md: "A key pressed in a frame means the mouse is not read"
  }
  return true;
}

void RoundEngine::Fire() {
  // The bullet starts from its resting y; it is first moved and drawn in the next frame.
  // QUIRKS.md: "A shot can be fired after the last one"
  if (state_.bulletFlying == 1) return;
  state_.bulletFlying = 1;
  state_.bulletX = state_.gunX + 8;
  state_.shotsLeft -= 1;
  ++drawn_.shotsFired;
}

void RoundEngine::Pause() {
  screen_.SetTextPosition(12, 38);
  screen_.SetTextColor(8);
  screen_.PrintText("PAUSED", true);
  // QUIRKS.md: "The key that ends a pause is discarded"
  // QUIRKS.md: "A button held after a click-ended pause counts as a new press"
  WaitForKeyOrClick(keyboard_, mouse_);
  screen_.SetTextPosition(12, 38);
  screen_.PrintText("       ", true);
  screen_.SetTextColor(15);
}

void RoundEngine::MouseStep() {
  mouse_.MouseRead();
  if (mouse_.mouseButtons() == 1) Fire();
  if (mouse_.mouseButtons() == 2) Pause();
  // The mouse is a direction: any motion since the last check moves the gun one step.
  // QUIRKS.md: "The mouse steers as a direction"
  if (state_.lastMouseX < mouse_.mouseX()) {
    state_.gunX += kGunMouseStep;
    ResolveShot();
    state_.lastMouseX = mouse_.mouseX();
  } else if (state_.lastMouseX > mouse_.mouseX()) {
    state_.gunX -= kGunMouseStep;
    ResolveShot();
    state_.lastMouseX = mouse_.mouseX();
  }
}

void RoundEngine::DrawPlayfieldFrame() {
  screen_.FillBox(0, 0, 20, 350, 6);
  screen_.FillBox(635, 0, 615, 350, 6);
  screen_.FillBox(0, 0, 635, 10, 6);
  screen_.FillBox(0, 340, 635, 350, 6);
  screen_.FillBox(0, 29, 635, 35, 6);
}

void RoundEngine::FinishPass() {
  ResolveShot();
  WaitForNextTick(clock_);
  if (state_.AllHit()) {  // QUIRKS.md: "Only three ducks flash as hit after a round is cleared"
    screen_.PlaceImage(state_.duckX[0], state_.rowY, sprites_.ShotDuckImage);
    screen_.PlaceImage(state_.duckX[1], state_.rowY, sprites_.ShotDuckImage);
    screen_.PlaceImage(state_.duckX[2], state_.rowY, sprites_.ShotDuckImage);
  }
}

void RoundEngine::WaitSeconds(float seconds) {
  // Counts changes of the whole second, so the first may come almost at once.
  float second = std::floor(clock_.ReadClock());
  float changes = 0;
  do {
    if (std::floor(clock_.ReadClock()) != second) {
      changes += 1;
      second = std::floor(clock_.ReadClock());
    }
  } while (changes < seconds);
}

}  // namespace marbloon::game
