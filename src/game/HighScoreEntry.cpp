/*
 * Fits a new best score and the typed name to the limits of a high-score record.
 */
#include "game/HighScoreEntry.h"

#include <cmath>

#include "scores/HighScores.h"

namespace marbloon::game {

std::int16_t ScoreToStore(float score) {
  // NaN would pass both range tests below and reach the cast, where its conversion is undefined.
  if (std::isnan(score)) return 0;
  const float rounded = std::nearbyint(score);  // the default mode: ties to even
  if (rounded <= -32768.0f) return -32768;
  if (rounded >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(rounded);
}

std::string EnterHighScorerName(gfx::Screen& screen, gfx::Keyboard& keyboard) {
  screen.SetTextColor(9);
  std::string name = keyboard.InputText("ENTER YOUR NAME, HIGHSCORER! ");
  if (name.empty()) name = "unknown";
  // Without this test, resize would pad a shorter name with NUL characters.
  if (name.size() > scores::HighScores::kMaxNameLength)
    name.resize(scores::HighScores::kMaxNameLength);
  return name;
}

}  // namespace marbloon::game
