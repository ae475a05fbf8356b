#pragma once

#include <string>
#include <string_view>

#include "game/GameState.h"
#include "game/PlayContext.h"
#include "game/Presets.h"
#include "game/RoundEngine.h"
#include "game/ShotGame.h"
#include "game/TimedGame.h"
#include "gfx/Clock.h"
#include "gfx/Keyboard.h"
#include "gfx/Screen.h"
#include "gfx/Sprites.h"
#include "input/MouseBridge.h"
#include "pc/Machine.h"
#include "pc/RuntimeError.h"
#include "scores/HighScores.h"

namespace marbloon::files {
class FileSystem;
}

namespace marbloon::shell {

// The whole game on one machine: start-up, the main cycle, the title screen, the menu with
// its hidden keys, and the instructions and credits screens. It ends only by throwing
// pc::ProgramExit (the menu's "4") or an error.
class Game {
 public:
  // `report` hears of every game over (a board's replay, a client playing for a board); none by
  // default.
  Game(pc::Machine& machine, files::FileSystem& files, game::GameReport* report = nullptr);
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  [[noreturn]] void RunMainLoop();
  void ShowTitleScreen();
  void RunMenu();
  void ShowInstructions();
  void ShowCredits();

  gfx::Screen& screen() { return screen_; }
  const game::Presets& presets() const { return presets_; }

 private:
  void DiscardKeys();

  gfx::Clock clock_;
  gfx::Screen screen_;
  gfx::Keyboard keyboard_;
  input::MouseBridge mouse_;
  gfx::Sprites sprites_;  // built at start-up; the engine and games hold a reference
  scores::HighScores highScores_;
  game::Presets presets_;
  game::GameState state_;
  game::RoundEngine engine_;
  game::PlayContext play_;
  game::TimedGame timedGame_;
  game::ShotGame shotGame_;
};

// Texts of the screens that are ours to word, kept here so their lengths can be checked.
namespace text {
extern const char* const kTitleBandOne[6];
extern const char* const kTitleBandTwo[6];
extern const char* const kYearAndAuthor;
extern const char* const kMenuLine;
extern const char* const kCreditsMade;   // row 10
extern const char* const kCreditsIdea;   // row 11
extern const char* const kCreditsWhere;  // row 12
extern const char* const kCreditsMouse;  // row 14
}  // namespace text

// The message a run-time error ends the program with, e.g. "Disk full: marbloon.dat".
std::string RuntimeErrorText(const pc::RuntimeError& error);

// Shows it the way the platform did: white, on a fresh line at the bottom of the text screen.
void ShowRuntimeError(gfx::Screen& screen, std::string_view message);

}  // namespace marbloon::shell
