#pragma once

#include "scores/HighScores.h"

namespace marbloon::game {

// A game that came to its end by itself (not left with "q"), as its final line showed it.
struct GameOver {
  scores::HighScores::Board board = scores::HighScores::Board::kTimed;
  float score = 0;
  bool preset = false;     // its time or shots came from the menu's hidden prompt
  bool bestReset = false;  // a best was reset at the menu before it, since the start
};

// Told of every game over, before its score is held against the best: how a board that replays
// a run learns what each game proved, rather than reading it off the screen.
class GameReport {
 public:
  virtual ~GameReport() = default;
  virtual void gameOver(const GameOver& game) = 0;
};

}  // namespace marbloon::game
