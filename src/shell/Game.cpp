/*
 * Runs the program around the two games: the title, the menu, the help and credits pages, and the
 * row that shows a runtime error. The main loop loads the high scores, draws the title and hands
 * over to the menu, which turns a click or a key into the same one-character choice and looks it
 * up in a table. Each choice either redraws the menu or leaves it, which starts the main loop's
 * cycle again. Presets chosen by hidden keys are kept in the game object, so they outlast the menu
 * they were typed in.
 */
#include "shell/Game.h"

#include <algorithm>
#include <cstddef>

#include "pc/ProgramExit.h"

namespace marbloon::shell {

namespace text {
// '#' marks a stroke cell; it is printed as the shaded block.
const char* const kTitleBandOne[6] = {
    "                ##    ##    ####    #######   #######",
    "                ###  ###   ##  ##   ##    ##  ##    ##",
    "                ########  ##    ##  ##    ##  #######",
    "                ## ## ##  ########  #######   ##    ##",
    "                ##    ##  ##    ##  ##   ##   ##    ##",
    "                ##    ##  ##    ##  ##    ##  #######",
};
const char* const kTitleBandTwo[6] = {
    "             ##            ########     ########    ###     ##",
    "             ##           ##      ##   ##      ##   ####    ##",
    "             ##           ##      ##   ##      ##   ## ##   ##",
    "             ##           ##      ##   ##      ##   ##  ##  ##",
    "             ##           ##      ##   ##      ##   ##   ## ##",
    "             ##########    ########     ########    ##    ####",
};
const char* const kYearAndAuthor = "2026 BY THE MARBLOON PROJECT";
// The spacing matters: kMenuBoxes holds fixed pixel outlines for these words, so moving a word
// here means moving its box too.
const char* const kMenuLine = " PRESS/CLICK 1) TIMED GAME     2) SHOT GAME    3) HOWTO    4) QUIT";
const char* const kCreditsMade = "                   DECEMBER 22 2026, BY THE MARBLOON PROJECT";
const char* const kCreditsIdea = "                          THE MARBLOON TEAM'S IDEA!";
const char* const kCreditsWhere = "                      AT HOME IN THE MARBLOON SOURCE TREE";
const char* const kCreditsMouse =
    "              MOUSE ROUTINES BY THE MARBLOON INPUT DEVICE HELPERS";
}  // namespace text

namespace {

// The cast is needed because 178 does not fit a signed char.
constexpr char kStroke = static_cast<char>(178);
constexpr int kVersionColumn = 64;

std::string BandRow(const char* design) {
  std::string row(design);
  std::replace(row.begin(), row.end(), '#', kStroke);
  return row;
}

// A click target: counts only strictly inside its outline.
struct Target {
  int x1, y1, x2, y2;
  // For the first menu box, x 105 to 208 and y 308 to 320 count; a click on the drawn line itself,
  // such as x 104, does not.
  bool Holds(int x, int y) const { return x1 < x && x < x2 && y1 < y && y < y2; }
};

struct MenuBox {
  Target box;
  char choice;
};

// In the order they are tested.
constexpr MenuBox kMenuBoxes[] = {
    {{104, 307, 209, 321}, '1'},
    {{245, 307, 346, 321}, '2'},
    {{374, 307, 445, 321}, '3'},
    {{469, 307, 530, 321}, '4'},
};
// One pixel outside the picture's corner at 270, 200, so that the strict test in Holds takes in
// that corner as well.
constexpr Target kTitleDuck = {269, 199, 314, 231};
constexpr float kTitleDuckX = 270;
constexpr float kTitleDuckY = 200;

struct InstructionLine {
  int row;
  int column;
  int color;
  const char* text;
};

constexpr InstructionLine kInstructions[] = {
    {1, 1, 15, "                     MARBLOON V2.0 INSTRUCTIONS"},
    {3, 15, 12, "MAKE SURE NUM LOC IS ON!!!!!"},
    {5, 25, 10, "TIMED GAME"},
    {6, 5, 9, "1)  USE NUMPAD 4 and 6 OR MOUSE TO MOVE, PRESS 0 or LEFT CLICK TO FIRE"},
    {7, 5, 9, "2)  TRY TO HIT DUCKS....DUH!!!"},
    {8, 5, 9, "3)  YOU HAVE 40 SECONDS TO COMPLETE 4 ROUNDS"},
    {9, 5, 9, "4)  YOU GET 100 PTS EACH DUCK, 150 PTS FOR EACH SECOND REMAINING"},
    {10, 5, 9, "5)  PRESS 'q' TO QUIT DURING GAME, 'p'or RIGHT CLICK TO PAUSE"},
    {11, 5, 9, "6)  HAVE FUN!!!"},
    {13, 25, 10, "SHOT GAME"},
    {14, 5, 9, "1) SAME CONTROLS AS TIMED GAME"},
    {15, 5, 9, "2) SAME OBJECT - HIT DUCKS"},
    {16, 5, 9, "3) YOU HAVE 30 SHOTS TO GET BEST SCORE POSSIBLE"},
    {17, 5, 9, "4) SCORING AS FOLLOWS:"},
    {18, 7, 9, " DUCKS WORTH 100.  8 HIT OUT OF 1st 10, DUCKS = 200"},
    {19, 7, 9, " 8 OUT OF NEXT 10 AFTER THAT, DUCKS = 300"},
    {22, 5, 9, "OBVIOUSLY THERE IS A LIMIT, 6000 pts, BUT HEY, THIS IS A PRACTISE GAME"},
    {23, 1, 9, "PRESS ANY KEY OR CLICK TO CONTINUE"},
};

constexpr const char* kCreditsLetters[] = {
    "      CCCCC    RRRRR     EEEEE     DDDDD      IIIII     TTTTT       SSSSS",
    "      C        R   R     E         D    D       I         T         S",
    "      C        R   R     E         D    D       I         T         S",
    "      C        RRRRR     EEEEE     D    D       I         T         SSSSS",
    "      C        R   R     E         D    D       I         T             S",
    "      C        R    R    E         D    D       I         T             S",
    "      CCCCC    R    R    EEEEE     DDDDD      IIIII       T         SSSSS",
};

constexpr const char* kPressToContinue = "PRESS ANY KEY OR CLICK TO CONTINUE";

// A hidden key's question, asked again until the answer lies strictly between the bounds.
void AskCheat(gfx::Screen& screen, gfx::Keyboard& keyboard, const char* question, float& answer,
              float above, float below) {
  screen.ClearScreen();
  screen.PrintText(question, false);
  do {
    // Each answer overwrites the caller's preset, refused ones too, and the loop ends only on one
    // that fits. Bounds of 39 and 46 let 40 to 45 through, and fractions such as 39.5 as well.
    answer = keyboard.InputNumber("");
  } while (!(answer > above && answer < below));
}

}  // namespace

// The engine is handed sprites_ before any sprite is built; RunMainLoop fills it in. Both games
// are built from the one play_, so they work with the same set of parts.
Game::Game(pc::Machine& machine, files::FileSystem& files, game::GameReport* report)
    : clock_(machine),
      screen_(machine, clock_),
      keyboard_(machine, screen_, clock_),
      mouse_(machine, screen_, clock_),
      highScores_(files),
      engine_(screen_, keyboard_, clock_, mouse_, sprites_, state_),
      play_{screen_, keyboard_, clock_, mouse_, state_, engine_, highScores_, presets_, report},
      timedGame_(play_),
      shotGame_(play_) {}

// The loop has no way out of its own: the program leaves it by an exception, such as the
// ProgramExit that menu choice 4 throws.
void Game::RunMainLoop() {
  screen_.ClearScreen();
  screen_.SetGraphicsMode();
  // Needs the screen in graphics mode, and must come before the first title, which places the
  // duck.
  sprites_ = gfx::BuildSprites(screen_);
  for (;;) {
    if (play_.report) play_.report->backAtTitle();
    screen_.ClearScreen();
    // Read again in each cycle and before the title is drawn, since ShowTitleScreen prints the
    // scores held in memory and loads nothing itself.
    highScores_.LoadHighScores();
    ShowTitleScreen();
    // Keys typed from here on stay pending for the menu.
    engine_.WaitSeconds(2);
    mouse_.MouseInit();
    mouse_.MouseSetCursor(1);
    RunMenu();
    // Drops keys left over from a game or the credits, which would otherwise answer the next menu.
    // Only those typed after this point, during the title's wait, reach it.
    DiscardKeys();
    screen_.ClearScreen();
  }
}

void Game::ShowTitleScreen() {
  screen_.ClearScreen();
  screen_.SetTextColor(11);
  for (const char* row : text::kTitleBandOne) screen_.PrintText(BandRow(row), true);
  screen_.PrintText("", true);
  for (std::size_t i = 0; i < 6; ++i) {
    std::string row = BandRow(text::kTitleBandTwo[i]);
    if (i == 5) {
      // The last row of the band is 62 cells long, so this adds one space to make 63 and the
      // version starts in column 64, counted from 1.
      row.resize(kVersionColumn - 1, ' ');
      row += "V2.0";
    }
    screen_.PrintText(row, true);
  }
  screen_.PrintText(std::string(26, ' ') + "NOW WITH MOUSE SUPPORT!!", true);

  // The duck is also the way to the credits: RunMenu tests clicks against kTitleDuck, which has to
  // move along with it.
  screen_.PlaceImage(kTitleDuckX, kTitleDuckY, sprites_.DuckImage);

  screen_.SetTextColor(13);
  screen_.SetTextPosition(19, 30);
  screen_.PrintText("HIGHSCORES", true);
  screen_.SetTextPosition(20, 23);
  screen_.PrintText("TIMED: ", false);
  screen_.PrintText(highScores_.timedHighName(), false);
  screen_.PrintText("-", false);
  screen_.PrintNumber(highScores_.timedHighScore(), false);
  screen_.PrintText("  SHOT: ", false);
  screen_.PrintText(highScores_.shotHighName(), false);
  screen_.PrintText("-", false);
  screen_.PrintNumber(highScores_.shotHighScore(), true);

  screen_.SetTextColor(2);
  screen_.SetTextPosition(22, 15);
  screen_.PrintText("Marbloon V2.0", false);
  screen_.PrintSpaces(10);
  screen_.PrintText(text::kYearAndAuthor, true);
}

void Game::RunMenu() {
  // After a choice the menu is left for the main cycle, or drawn afresh.
  enum class Next { kLeaveMenu, kDrawMenuAgain };
  using Run = Next (*)(Game&, char key);
  // The two games share one start, the two resets one ending.
  static constexpr Run kPlay = [](Game& g, char key) {
    // The report is optional. It is told which board the game counts for and whether that game's
    // own preset is set, before play starts; a preset for the other game does not matter.
    if (g.play_.report) {
      const bool timed = key == '1';
      g.play_.report->gameStarts(
          {timed ? scores::HighScores::Board::kTimed : scores::HighScores::Board::kShot,
           timed ? g.presets_.cheatTime > 0 : g.presets_.cheatShots > 0});
    }
    g.screen_.ClearScreen();
    g.mouse_.MouseSetCursor(0);
    if (key == '1') {
      g.timedGame_.PlayTimedGame();
    } else {
      g.shotGame_.PlayShotGame();
    }
    return Next::kLeaveMenu;
  };
  static constexpr Run kReset = [](Game& g, char key) {
    if (key == '*') {
      g.presets_.timedBestReset = true;
      g.highScores_.ResetTimedHighScore();
    } else {
      g.presets_.shotBestReset = true;
      g.highScores_.ResetShotHighScore();
    }
    // The title is drawn again after the reset so that it shows the scores as they now stand in
    // memory.
    g.ShowTitleScreen();
    g.engine_.WaitSeconds(2);
    return Next::kDrawMenuAgain;
  };
  struct Choice {
    char key;
    Run run;
  };
  // The four of the menu line, then the hidden keys.
  static constexpr Choice kChoices[] = {
      {'1', kPlay},
      {'2', kPlay},
      {'3',
       [](Game& g, char) {
         g.mouse_.MouseSetCursor(0);
         g.screen_.ClearScreen();
         g.ShowInstructions();
         g.ShowTitleScreen();
         g.engine_.WaitSeconds(2);
         // Unlike the wait after a reset, keys typed during this one are thrown away, so none of
         // them picks from the redrawn menu.
         g.DiscardKeys();
         return Next::kDrawMenuAgain;
       }},
      {'4', [](Game&, char) -> Next { throw pc::ProgramExit{0}; }},
      {'F',
       [](Game& g, char) {
         AskCheat(g.screen_, g.keyboard_, "CHEATER!!! ENTER YOUR TIME (40-45)",
                  g.presets_.cheatTime, 39, 46);
         // The question cleared the screen, so the title has to be back before the menu is drawn
         // over its lower part.
         g.ShowTitleScreen();
         return Next::kDrawMenuAgain;
       }},
      {'~',
       [](Game& g, char) {
         AskCheat(g.screen_, g.keyboard_, "CHEATER!!! ENTER BULLET NUMBER (30-40)",
                  g.presets_.cheatShots, 29, 41);
         // No title is drawn here: leaving the menu makes the main loop load the scores, draw the
         // title and wait before the menu returns.
         return Next::kLeaveMenu;
       }},
      {'*', kReset},
      {'-', kReset},
  };
  // An empty string (no key yet) and one of several characters match nothing, so the menu goes on
  // polling. Letters must match in case: 'F' is found, 'f' is not.
  auto find = [](const std::string& key) -> const Choice* {
    for (const Choice& c : kChoices)
      if (key.size() == 1 && key.front() == c.key) return &c;
    return nullptr;
  };

  for (;;) {
    screen_.SetTextColor(4);
    screen_.SetTextPosition(23);
    screen_.PrintText(text::kMenuLine, true);
    mouse_.MouseSetCursor(1);
    // These are indexes into kMenuBoxes, so the box of choice 1 is drawn last. The boxes do not
    // overlap, so the order makes no difference to the finished picture or to the click test.
    for (int i : {1, 2, 3, 0}) {
      const Target& box = kMenuBoxes[i].box;
      screen_.DrawBox(static_cast<float>(box.x1), static_cast<float>(box.y1),
                      static_cast<float>(box.x2), static_cast<float>(box.y2), 4);
    }

    const Choice* chosen = nullptr;
    while (!chosen) {
      std::string choice;
      // The position and buttons below are those of this one read, so it has to come first in each
      // round.
      mouse_.MouseRead();
      const int x = mouse_.mouseX();
      const int y = mouse_.mouseY();
      // Exactly 1: a left button held together with another does not count as a click.
      const bool left = mouse_.mouseButtons() == 1;
      for (const MenuBox& box : kMenuBoxes) {
        if (left && box.box.Holds(x, y)) {
          choice.push_back(box.choice);
          break;
        }
      }
      // Only looked at when no box was hit. The credits bypass the table and return straight to
      // the main loop, which draws the title anew.
      if (choice.empty() && left && kTitleDuck.Holds(x, y)) {
        ShowCredits();
        screen_.ClearScreen();
        mouse_.MouseSetCursor(1);
        return;
      }
      // The keyboard is asked only when no click made a choice, so a click wins and a waiting key
      // stays pending. A click at 150, 314 gives "1", just as the key would, and find() treats
      // both alike.
      if (choice.empty()) choice = keyboard_.PollKey();
      chosen = find(choice);
    }
    if (chosen->run(*this, chosen->key) == Next::kLeaveMenu) return;
  }
}

void Game::ShowInstructions() {
  screen_.ClearScreen();
  // No line has colour -1, so the first one sets its own; after that the colour is set only where
  // it changes.
  int color = -1;
  const std::size_t count = std::size(kInstructions);
  for (std::size_t i = 0; i < count; ++i) {
    const InstructionLine& line = kInstructions[i];
    if (line.color != color) {
      screen_.SetTextColor(line.color);
      color = line.color;
    }
    // The first line starts at the cleared cursor, the last follows the one before it.
    if (i != 0 && i + 1 != count) screen_.SetTextPosition(line.row, line.column);
    screen_.PrintText(line.text, true);
  }
  game::WaitForKeyOrClick(keyboard_, mouse_);
}

void Game::ShowCredits() {
  mouse_.MouseSetCursor(0);
  screen_.ClearScreen();
  screen_.SetTextColor(14);
  screen_.SetBackgroundColor(1);
  for (const char* line : kCreditsLetters) screen_.PrintText(line, true);
  // The seven rows of letters end on row 7, so this leaves two rows blank before the text.
  screen_.SetTextPosition(10);
  screen_.SetTextColor(10);
  screen_.PrintText(text::kCreditsMade, true);
  screen_.PrintText(text::kCreditsIdea, true);
  screen_.PrintText(text::kCreditsWhere, true);
  screen_.PrintText("", true);
  screen_.SetTextColor(9);
  screen_.PrintText(text::kCreditsMouse, true);
  screen_.PrintText("                            SPECIAL THANKS TO YOU GUYS!", true);
  for (int i = 0; i < 4; ++i) screen_.PrintText("", true);
  screen_.SetTextColor(15);
  screen_.PrintText(kPressToContinue, true);
  game::WaitForKeyOrClick(keyboard_, mouse_);
  screen_.ClearScreen();
  // The background set above would otherwise stay on for the title and the games that follow.
  screen_.SetBackgroundColor(0);
}

void Game::DiscardKeys() {
  // Takes keys one by one until PollKey gives an empty string, which means none is waiting.
  while (!keyboard_.PollKey().empty()) {
  }
}

std::string RuntimeErrorText(const pc::RuntimeError& error) { return error.message(); }

void ShowRuntimeError(gfx::Screen& screen, std::string_view message) {
  // The bottom row, padded so nothing of what stood there is left; column 80 stays unused so
  // the screen does not scroll.
  constexpr std::size_t kWidth = gfx::Screen::kColumns - 1;
  // A longer message is cut to the width, a shorter or empty one is filled up with spaces by the
  // resize below.
  std::string line(message.substr(0, kWidth));
  line.resize(kWidth, ' ');
  screen.SetBackgroundColor(0);
  screen.SetTextColor(15);
  screen.SetTextPosition(gfx::Screen::kRows, 1);
  // No line end is printed, since on the bottom row that would scroll the screen as well.
  screen.PrintText(line, false);
}

}  // namespace marbloon::shell
