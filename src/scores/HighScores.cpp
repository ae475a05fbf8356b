#include "scores/HighScores.h"

namespace marbloon::scores {

// Stubs: being written.
HighScores::HighScores(FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {}
void HighScores::LoadHighScores() {}
void HighScores::ApplyHighScoreDefaults() {}
void HighScores::SaveTimedHighScore(std::int16_t, const std::string&) {}
void HighScores::SaveShotHighScore(std::int16_t, const std::string&) {}
void HighScores::ResetTimedHighScore() {}
void HighScores::ResetShotHighScore() {}

}  // namespace marbloon::scores
