#include "game/PlayContext.h"

#include <string>

#include "game/HighScoreEntry.h"

namespace marbloon::game {

void BeginPlay(const PlayContext& play) {
  play.screen.SetTextColor(15);
  play.state.BeginGame();
}

void WaitToStart(const PlayContext& play, std::size_t width) {
  WaitForKeyOrClick(play.keyboard, play.mouse);
  play.screen.SetTextPosition(2, 26);
  play.screen.PrintText(std::string(width, ' '), true);
}

void ReportPass(const PlayContext& play, float score) {
  if (!play.report) return;
  PassPlayed pass = play.engine.lastPass();
  pass.score = score;
  play.report->passPlayed(pass);
}

void EndWithBestScore(const PlayContext& play, scores::HighScores::Board board, float score,
                      bool preset) {
  bool& reset = board == scores::HighScores::Board::kTimed ? play.presets.timedBestReset
                                                           : play.presets.shotBestReset;
  if (play.report) play.report->gameOver({board, score, preset, reset});
  reset = false;
  // QUIRKS.md: "A score equal to the best is not a new best."
  if (!(score > static_cast<float>(play.scores.highScore(board)))) {
    play.keyboard.WaitForKey();  // QUIRKS.md: "A mouse click does not end the wait for a key"
    return;
  }
  const std::int16_t scoreToStore = ScoreToStore(score);
  play.scores.StoreNewBest(board, scoreToStore, EnterHighScorerName(play.screen, play.keyboard));
}

}  // namespace marbloon::game
