#include "game/TimedGame.h"

#include <cmath>

#include "game/HighScoreEntry.h"

namespace marbloon::game {

TimedGame::TimedGame(gfx::Screen& screen, input::MouseBridge& mouse, GameState& state,
                     RoundEngine& engine, scores::HighScores& scores, Presets& presets)
    : screen_(screen),
      mouse_(mouse),
      state_(state),
      engine_(engine),
      scores_(scores),
      presets_(presets) {}

void TimedGame::PlayTimedGame() {
  GameState& s = state_;
  screen_.SetTextColor(15);
  s.BeginGame();
  float levelsPlayed = 0;
  float bankedPoints = 0;
  float timeBonus = 0;
  float roundPoints = 0;

  float startTime = kStartTime;
  if (presets_.cheatTime > 0) {
    startTime = presets_.cheatTime;
    presets_.cheatTime = 0;  // an entered time serves one game
  }
  float timeLeft = startTime;

  bool timeUp = false;
  for (s.rowY = 200; s.rowY >= 50; s.rowY -= 50) {
    engine_.DrawPlayfieldFrame();
    if (levelsPlayed < 1) {
      screen_.SetTextPosition(2, 4);
      screen_.PrintText("YOU START WITH ", false);
      screen_.PrintNumber(startTime, false);
      screen_.PrintText(" SECONDS. Press Any key/click to Start", true);
      WaitForKeyOrClick(screen_, mouse_);
      screen_.SetTextPosition(2, 26);
      screen_.PrintText("                                        ", true);
    }
    float secondMark = std::floor(screen_.ReadClock());
    do {
      // At most one second a pass, however long the pass took (a pause, say).
      if (std::floor(screen_.ReadClock()) > secondMark) {
        timeLeft -= 1;
        secondMark = std::floor(screen_.ReadClock());
      }
      // Taken before the pass plays, so the hit that clears a round is never banked.
      timeBonus = timeLeft * kSecondValue;
      roundPoints = static_cast<float>(s.HitCount()) * kDuckValue;

      screen_.SetTextPosition(2, 4);
      screen_.PrintText("There are ", false);
      screen_.PrintNumber(timeLeft, false);
      screen_.PrintText(" seconds left.", false);
      screen_.PrintSpaces(25);
      screen_.PrintText("SCORE", false);
      screen_.PrintNumber(timeBonus + roundPoints + bankedPoints, true);

      engine_.PlayFrames();
      if (s.quitRequested == 1) return;
      engine_.FinishPass();
    } while (!(timeLeft == 0 || s.AllHit()));

    screen_.Beep();
    bankedPoints += roundPoints;
    if (timeLeft != 0) s.duckHit = {0, 0, 0, 0, 0};
    screen_.ClearScreen();
    levelsPlayed += 1;
    if (timeLeft == 0) {
      timeUp = true;
      break;
    }
  }
  if (!timeUp) engine_.WaitSeconds(1);

  const float finalScore = timeBonus + bankedPoints;
  const int hits = s.HitCount();
  if (timeLeft == 0 && hits < 5) {
    screen_.PrintText("Only ", false);
    screen_.PrintNumber(static_cast<float>(hits), false);
    screen_.PrintText(" duck(s) shot in this round", true);
  }
  screen_.SetTextColor(9);
  screen_.PrintText("AFTER ", false);
  screen_.PrintNumber(levelsPlayed, false);
  screen_.PrintText(" Levels...", true);
  engine_.WaitSeconds(1);
  screen_.PrintText("GAME ENDS WITH", false);
  screen_.PrintNumber(timeLeft, false);
  screen_.PrintText("seconds remaining, for a score of", false);
  screen_.PrintNumber(finalScore, true);

  if (!(finalScore > static_cast<float>(scores_.timedHighScore))) {
    screen_.WaitForKey();
    return;
  }
  const std::int16_t scoreToStore = ScoreToStore(finalScore);
  scores_.timedHighName = EnterHighScorerName(screen_);
  scores_.SaveTimedHighScore(scoreToStore, scores_.timedHighName);
}

}  // namespace marbloon::game
