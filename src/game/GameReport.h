#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "scores/HighScores.h"

namespace marbloon::game {

// A game that came to its end by itself (not left with "q"), as its final line showed it.
struct GameOver {
  scores::HighScores::Board board = scores::HighScores::Board::kTimed;
  float score = 0;
  bool preset = false;     // its time or shots came from the menu's hidden prompt
  bool bestReset = false;  // its best was reset at the menu since the last game of its kind
};

// A game of the menu's, as it starts.
struct GameStart {
  scores::HighScores::Board board = scores::HighScores::Board::kTimed;
  bool preset = false;  // its time or shots came from the menu's hidden prompt
};

// One pass of play, as the screen shows it once the pass has played: where the gun was drawn,
// the bullet in the air (if any), the shots fired in the pass and the status line's score.
struct PassPlayed {
  float gunX = 0;
  bool bulletInAir = false;
  float bulletX = 0;
  float bulletY = 0;
  int shotsFired = 0;
  float score = 0;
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
  virtual void gameStarts(const GameStart&) {}
  // After every pass of a game's play, paused time aside: one a clock tick.
  virtual void passPlayed(const PassPlayed&) {}
};

// Several listeners to one game, told in the order given; a null one is left out.
class GameReports final : public GameReport {
 public:
  GameReports(std::initializer_list<GameReport*> reports) {
    for (GameReport* r : reports)
      if (r) reports_.push_back(r);
  }
  // The one listener when there is one, so a single report costs no hop; null for none.
  GameReport* single() { return reports_.size() == 1 ? reports_.front() : nullptr; }
  bool empty() const { return reports_.empty(); }

  void gameOver(const GameOver& game) override {
    for (GameReport* r : reports_) r->gameOver(game);
  }
  void backAtTitle() override {
    for (GameReport* r : reports_) r->backAtTitle();
  }
  void gameStarts(const GameStart& start) override {
    for (GameReport* r : reports_) r->gameStarts(start);
  }
  void passPlayed(const PassPlayed& pass) override {
    for (GameReport* r : reports_) r->passPlayed(pass);
  }

 private:
  std::vector<GameReport*> reports_;
};

}  // namespace marbloon::game
