#pragma once

#include <string_view>

#include "scores/HighScores.h"

namespace marbloon::game {

// A game that came to its end by itself (not left with "q"), as its final line showed it.
struct GameOver {
  scores::HighScores::Board board = scores::HighScores::Board::kTimed;
  float score = 0;
  bool preset = false;     // its time or shots came from the menu's hidden prompt
  bool bestReset = false;  // its best was reset at the menu since the last game of its kind
};

// Why a score board ranks no game the menu's hidden keys shaped, or "" for a game they left
// alone: one rule for the board and for a player's check of a run before sending it. A key
// touches one game: "F" the next timed game started, "~" the next shot game started, "*" and
// "-" the next timed or shot game to end against the best they cleared.
inline std::string_view HiddenKeysBar(bool preset, bool bestReset) {
  if (preset) return "its time or shots were set at the menu's hidden prompt";
  if (bestReset) return "its best was reset at the menu before it";
  return "";
}

// Told of every game over, before its score is held against the best: how a board that replays
// a run learns what each game proved, rather than reading it off the screen.
class GameReport {
 public:
  virtual ~GameReport() = default;
  virtual void gameOver(const GameOver& game) = 0;
  // The main cycle starts again at the title screen (at the start, and after a game), and a
  // game starts from the menu: from one to the other the player is between games.
  virtual void backAtTitle() {}
  virtual void gameStarts() {}
};

}  // namespace marbloon::game
