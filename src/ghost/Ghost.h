#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "game/GameReport.h"
#include "media/WindowPicture.h"
#include "scores/HighScores.h"
#include "session/Recording.h"

namespace marbloon::ghost {

// One game of a recorded run that came to its end by itself: every pass it played.
struct GhostGame {
  std::string name;  // whose run it is
  game::GameStart start;
  float score = 0;
  std::vector<game::PassPlayed> passes;
};

// Replays `recording` on a headless machine of its own, as the board replays a run, and keeps
// the games it played to their end. A recording that replays to another end than it says is
// refused, as a bad replay is.
// Each game is named `name`.
Result<std::vector<GhostGame>> ReplayGames(const session::Recording& recording,
                                           const std::string& name);

// The games of the recording in the file `path`, named after the file, each its best of its
// kind; or why there are none, in one line.
Result<std::vector<GhostGame>> GhostFromFile(const std::string& path);

// Which of a run's games to race.
struct GhostPick {
  // The board ranked a game of this kind and score: the first such one. None: for each kind,
  // the run's best game of it.
  std::optional<scores::HighScores::Board> board;
  int score = 0;
};

// The games to race, one of each kind at most; a game with a preset time or shots is never one.
std::vector<GhostGame> PickGames(std::vector<GhostGame> games, const GhostPick& pick);

// Where the ghost is after a pass of its game.
struct GhostView {
  bool playing = false;   // its game is under way; false once it ended (or before it started)
  game::PassPlayed pass;  // this pass, or its last one once ended
};

// A run played beside the player's own: when the player's game of a kind starts, its game of
// that kind starts from its first pass, and moves one pass for each pass of the player's, so a
// pause holds it too; its last pass ends it. Told of the player's game as a GameReport is.
class Ghost : public game::GameReport {
 public:
  explicit Ghost(std::vector<GhostGame> games);

  void gameStarts(const game::GameStart& start) override;
  void passPlayed(const game::PassPlayed& pass) override;
  void gameOver(const game::GameOver& over) override;
  void backAtTitle() override;

  // Whether it races the player's game under way (none between games, or for a preset game).
  bool racing() const { return game_ != nullptr; }
  // Where it stands now; nothing when it does not race, or before its first pass.
  std::optional<GhostView> view() const;
  // Its score so far and name as a line beside the picture; empty when it does not race.
  std::string caption() const;
  // Whether the picture beside the player's changed since the last call.
  bool takeChanged();

 private:
  std::vector<GhostGame> games_;
  const GhostGame* game_ = nullptr;
  std::size_t played_ = 0;  // the player's passes of this game
  bool changed_ = false;
};

// The ghost's gun (an outline round it) and its bullet in the air (filled), in the ghost's
// own colour, over the playfield only: what a window draws over the picture.
media::Overlay GhostOverlay(const GhostView& view);

// A game's kind as the board and the player write it: "timed" or "shot".
const char* KindName(scores::HighScores::Board board);

}  // namespace marbloon::ghost
