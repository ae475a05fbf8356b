#include "game/ShotGame.h"

#include <cmath>

#include "game/HighScoreEntry.h"

namespace marbloon::game {

ShotGame::ShotGame(gfx::Screen& screen, input::MouseBridge& mouse, GameState& state,
                   RoundEngine& engine, scores::HighScores& scores, Presets& presets)
    : screen_(screen),
      mouse_(mouse),
      state_(state),
      engine_(engine),
      scores_(scores),
      presets_(presets) {}

float ShotGame::RowForRound(float roundsCleared, float previous) {
  // Each test overrides the one before; a round none of them fits keeps the last row.
  float row = previous;
  if (std::fmod(roundsCleared, 2.0f) == 0) row = 150;
  if (std::fmod(roundsCleared, 3.0f) == 0) row = 100;
  if (std::fmod(roundsCleared, 4.0f) == 0) row = 50;
  return row;
}

void ShotGame::PlayShotGame() {
  GameState& s = state_;
  screen_.SetTextColor(15);
  s.BeginGame();
  float roundsCleared = 0;
  float bankedPoints = 0;
  float roundPoints = 0;
  pointsPerDuck = 100;
  s.shotsLeft = kStartShots;
  if (presets_.cheatShots > 0) s.shotsLeft = presets_.cheatShots;

  // The game ends only once the last bullet is cleared, so a hit by the last shot counts.
  auto outOfShots = [&s] { return s.shotsLeft < 1 && s.bulletFlying != 1; };

  bool ended = false;
  while (!ended) {
    engine_.DrawPlayfieldFrame();
    if (roundsCleared < 1) {
      screen_.SetTextPosition(2, 4);
      screen_.PrintText("Press Any key/Click to Start", true);
      WaitForKeyOrClick(screen_, mouse_);
      screen_.SetTextPosition(2, 26);
      screen_.PrintText("                           ", true);
    }
    s.rowY = RowForRound(roundsCleared, s.rowY);

    while (!s.AllHit()) {
      roundPoints = static_cast<float>(s.HitCount()) * pointsPerDuck;
      screen_.SetTextPosition(2, 4);
      screen_.PrintText("SCORE", false);
      screen_.PrintNumber(roundPoints + bankedPoints, false);
      screen_.PrintSpaces(40);
      screen_.PrintText("SHOTS", false);
      screen_.PrintNumber(s.shotsLeft, true);

      engine_.PlayFrames();
      if (outOfShots()) {
        ended = true;
        break;
      }
      if (s.quitRequested == 1) {
        presets_.cheatShots = 0;
        return;
      }
      engine_.FinishPass();
    }
    if (ended) break;

    screen_.Beep();
    // Counted afresh from the hits, so the duck that clears the round is banked too.
    roundPoints = static_cast<float>(s.HitCount()) * pointsPerDuck;
    bankedPoints += roundPoints;
    if (s.shotsLeft <= 20 && bankedPoints >= 800) pointsPerDuck = 200;
    if (s.shotsLeft <= 10 && bankedPoints >= 2300) pointsPerDuck = 300;
    screen_.ClearScreen();
    roundsCleared += 1;
    s.duckHit = {0, 0, 0, 0, 0};
    ended = outOfShots();
  }

  engine_.WaitSeconds(1);
  screen_.ClearScreen();
  roundPoints = static_cast<float>(s.HitCount()) * pointsPerDuck;
  bankedPoints += roundPoints;
  screen_.SetTextColor(9);
  screen_.PrintText("AFTER 30 SHOTS....", true);
  engine_.WaitSeconds(1);
  screen_.PrintText("Your score is ", false);
  screen_.PrintNumber(bankedPoints, true);

  if (!(bankedPoints > static_cast<float>(scores_.shotHighScore))) {
    screen_.WaitForKey();
  } else {
    const std::int16_t scoreToStore = ScoreToStore(bankedPoints);
    scores_.shotHighName = EnterHighScorerName(screen_);
    scores_.SaveShotHighScore(scoreToStore, scores_.shotHighName);
  }
  presets_.cheatShots = 0;
}

}  // namespace marbloon::game
