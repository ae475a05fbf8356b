#include "game/ShotGame.h"

#include <cmath>

namespace marbloon::game {

float ShotGame::RowForRound(float roundsCleared, float previous) {
  // Each test overrides the one before; a round none of them fits keeps the last row.
  // QUIRKS.md: "The rows repeat every 12 rounds"
  float row = previous;
  if (std::fmod(roundsCleared, 2.0f) == 0) row = 150;
  if (std::fmod(roundsCleared, 3.0f) == 0) row = 100;
  if (std::fmod(roundsCleared, 4.0f) == 0) row = 50;
  return row;
}

void ShotGame::PlayShotGame() {
  gfx::Screen& screen = play_.screen;
  RoundEngine& engine = play_.engine;
  Presets& presets = play_.presets;
  GameState& s = play_.state;
  BeginPlay(play_);
  float roundsCleared = 0;
  float bankedPoints = 0;
  float roundPoints = 0;
  float pointsPerDuck = 100;
  s.shotsLeft = kStartShots;
  const bool preset = presets.cheatShots > 0;
  if (preset) s.shotsLeft = presets.cheatShots;

  // The game ends only once the last bullet is cleared, so a hit by the last shot counts.
  // QUIRKS.md: "The game waits for the last bullet"
  auto outOfShots = [&s] { return s.shotsLeft < 1 && s.bulletFlying != 1; };

  bool ended = false;
  while (!ended) {
    engine.DrawPlayfieldFrame();
    if (roundsCleared < 1) {
      screen.SetTextPosition(2, 4);
      screen.PrintText("Press Any key/Click to Start", true);
      WaitToStart(play_, 27);
    }
    s.rowY = RowForRound(roundsCleared, s.rowY);

    while (!s.AllHit()) {
      roundPoints = static_cast<float>(s.HitCount()) * pointsPerDuck;
      screen.SetTextPosition(2, 4);
      screen.PrintText("SCORE", false);
      screen.PrintNumber(roundPoints + bankedPoints, false);
      screen.PrintSpaces(40);
      screen.PrintText("SHOTS", false);
      screen.PrintNumber(s.shotsLeft, true);

      engine.PlayFrames();
      ReportPass(play_, roundPoints + bankedPoints);
      if (outOfShots()) {
        ended = true;
        break;
      }
      if (s.quitRequested == 1) {
        presets.cheatShots = 0;
        return;
      }
      engine.FinishPass();
    }
    if (ended) break;

    screen.Beep();
    // Counted afresh from the hits, so the duck that clears the round is banked too.
    roundPoints = static_cast<float>(s.HitCount()) * pointsPerDuck;
    bankedPoints += roundPoints;
    // QUIRKS.md: "With more shots entered the duck value rises later"
    if (s.shotsLeft <= 20 && bankedPoints >= 800) pointsPerDuck = 200;
    if (s.shotsLeft <= 10 && bankedPoints >= 2300) pointsPerDuck = 300;
    screen.ClearScreen();
    roundsCleared += 1;
    s.duckHit = {0, 0, 0, 0, 0};
    ended = outOfShots();
  }

  engine.WaitSeconds(1);
  screen.ClearScreen();
  roundPoints = static_cast<float>(s.HitCount()) * pointsPerDuck;
  bankedPoints += roundPoints;
  screen.SetTextColor(9);
  // QUIRKS.md: ""AFTER 30 SHOTS...." is printed whatever the number of shots"
  screen.PrintText("AFTER 30 SHOTS....", true);
  engine.WaitSeconds(1);
  screen.PrintText("Your score is ", false);
  screen.PrintNumber(bankedPoints, true);

  EndWithBestScore(play_, scores::HighScores::Board::kShot, bankedPoints, preset);
  presets.cheatShots = 0;
}

}  // namespace marbloon::game
