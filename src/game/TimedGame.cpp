#include "game/TimedGame.h"

#include <cmath>

namespace marbloon::game {

void TimedGame::PlayTimedGame() {
  gfx::Screen& screen = play_.screen;
  gfx::Clock& clock = play_.clock;
  RoundEngine& engine = play_.engine;
  Presets& presets = play_.presets;
  GameState& s = play_.state;
  BeginPlay(play_);
  float levelsPlayed = 0;
  float bankedPoints = 0;
  float timeBonus = 0;
  float roundPoints = 0;

  float startTime = kStartTime;
  const bool preset = presets.cheatTime > 0;
  if (preset) {
    startTime = presets.cheatTime;
    // QUIRKS.md: "An entered time is used up even when the game is quit."
    presets.cheatTime = 0;  // an entered time serves one game
  }
  float timeLeft = startTime;

  bool timeUp = false;
  for (s.rowY = 200; s.rowY >= 50; s.rowY -= 50) {
    engine.DrawPlayfieldFrame();
    if (levelsPlayed < 1) {
      screen.SetTextPosition(2, 4);
      screen.PrintText("YOU START WITH ", false);
      screen.PrintNumber(startTime, false);
      screen.PrintText(" SECONDS. Press Any key/click to Start", true);
      WaitToStart(play_, 40);
    }
    float secondMark = std::floor(clock.ReadClock());
    do {
      // At most one second a pass, however long the pass took (a pause, say).
      // QUIRKS.md: "A pause costs at most one second"
      // QUIRKS.md: "Across midnight no second is counted"
      if (std::floor(clock.ReadClock()) > secondMark) {
        timeLeft -= 1;
        secondMark = std::floor(clock.ReadClock());
      }
      // Taken before the pass plays, so the hit that clears a round is never banked.
      // QUIRKS.md: "The duck that clears a round is not banked"
      // QUIRKS.md: "A round cut short by the time banks only the ducks hit before its last pass"
      timeBonus = timeLeft * kSecondValue;
      roundPoints = static_cast<float>(s.HitCount()) * kDuckValue;

      screen.SetTextPosition(2, 4);
      screen.PrintText("There are ", false);
      screen.PrintNumber(timeLeft, false);
      screen.PrintText(" seconds left.", false);
      screen.PrintSpaces(25);
      screen.PrintText("SCORE", false);
      screen.PrintNumber(timeBonus + roundPoints + bankedPoints, true);

      engine.PlayFrames();
      ReportPass(play_, timeBonus + roundPoints + bankedPoints);
      if (s.quitRequested == 1) return;
      engine.FinishPass();
      // QUIRKS.md: "An entered time that is not whole (say 45.5) never reaches 0"
    } while (!(timeLeft == 0 || s.AllHit()));

    screen.Beep();
    bankedPoints += roundPoints;
    if (timeLeft != 0) s.duckHit = {0, 0, 0, 0, 0};
    screen.ClearScreen();
    levelsPlayed += 1;
    if (timeLeft == 0) {
      timeUp = true;
      break;
    }
  }
  if (!timeUp) engine.WaitSeconds(1);

  const float finalScore = timeBonus + bankedPoints;
  const int hits = s.HitCount();
  // QUIRKS.md: "The fifth duck hit in the pass that counts the last second"
  if (timeLeft == 0 && hits < 5) {
    screen.PrintText("Only ", false);
    screen.PrintNumber(static_cast<float>(hits), false);
    screen.PrintText(" duck(s) shot in this round", true);
  }
  screen.SetTextColor(9);
  screen.PrintText("AFTER ", false);
  screen.PrintNumber(levelsPlayed, false);
  screen.PrintText(" Levels...", true);
  engine.WaitSeconds(1);
  screen.PrintText("GAME ENDS WITH", false);
  screen.PrintNumber(timeLeft, false);
  screen.PrintText("seconds remaining, for a score of", false);
  screen.PrintNumber(finalScore, true);

  EndWithBestScore(play_, scores::HighScores::Board::kTimed, finalScore, preset);
}

}  // namespace marbloon::game
