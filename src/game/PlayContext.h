#pragma once

#include <cstddef>

#include "game/GameReport.h"
#include "game/GameState.h"
#include "game/Presets.h"
#include "game/RoundEngine.h"
#include "gfx/Clock.h"
#include "gfx/Keyboard.h"
#include "gfx/Screen.h"
#include "input/MouseBridge.h"
#include "scores/HighScores.h"

namespace marbloon::game {

// What both games play with; the shell builds it once.
struct PlayContext {
  gfx::Screen& screen;
  gfx::Keyboard& keyboard;
  gfx::Clock& clock;
  input::MouseBridge& mouse;
  GameState& state;
  RoundEngine& engine;
  scores::HighScores& scores;
  Presets& presets;
  GameReport* report = nullptr;  // a board's replay, or a client playing for a board
};

// White text and the positions and flags a game starts from.
void BeginPlay(const PlayContext& play);

// After a game's start prompt at (2, 4): waits for a key or click, then blanks `width` columns
// of the row from column 26.
void WaitToStart(const PlayContext& play, std::size_t width);

// After a pass's PlayFrames, with the score its status line showed: tells the report.
void ReportPass(const PlayContext& play, float score);

// After the final score line: a score above the game's best asks for the name and stores it,
// anything else waits for a key.
// `preset`: the game's time or shots came from the hidden prompt.
void EndWithBestScore(const PlayContext& play, scores::HighScores::Board board, float score,
                      bool preset);

}  // namespace marbloon::game
