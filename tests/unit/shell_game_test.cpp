/*
 * Plays the whole shell on a simulated machine, from title and menu to games, prompts and the
 * score file, and checks screen, keyboard, file and exit status. A test queues steps on a
 * ShellRig: When waits for a condition, After for a number of ticks, and the step then types,
 * clicks or captures. Run plays until the game ends or Finish stops it; status 0 is a quit from
 * the menu, kFinishedStatus a stop by the test. Steps are taken in the order queued, so waiting
 * twice for the same screen needs a wait for its disappearance in between if it may still be
 * standing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "run/Run.h"
#include "shell_rig.h"

namespace marbloon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The trailing blank belongs to the printed number. Row cuts it off, and Scores() puts it back so
// that the two can be compared.
constexpr const char* kDefaultScores = "TIMED: ZKW- 1100   SHOT: ZKW- 800 ";
constexpr const char* kTimedStart = "YOU START WITH  40  SECONDS. Press Any key/click to Start";
constexpr const char* kShotStart = "Press Any key/Click to Start";

// Row 20 as it reads from column 23; the last number's trailing blank is cut like any other.
std::string Scores(const ShellRig& rig) {
  // Column 23 is index 22. A row that ends before it is returned unchanged, so a failed comparison
  // shows what was there.
  std::string row = rig.Row(20);
  return row.size() > 22 ? row.substr(22) + " " : row;
}

// Without a score file the built-in best scores are shown, and the run leaves an empty file behind
// instead of storing those defaults.
TEST(ShellTitle, FirstStartWithoutAFile) {
  ShellRig rig;
  pc::Framebuffer title{};
  pc::Framebuffer menu{};
  bool pointerShown = false;
  // The title during its pause, before the menu's boxes cross rows 22 and 23.
  rig.When([&] { return rig.vm.elapsedTicks() == 20; }, [&] { title = rig.vm.framebuffer(); });
  rig.When([&] { return rig.MenuUp(); },
           [&] {
             menu = rig.vm.framebuffer();
             pointerShown = rig.vm.mouse()->pointerShown();
             rig.Type("4");
           });
  rig.Run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_TRUE(pointerShown);
  EXPECT_TRUE(rig.files.exists(ShellRig::kFile));
  EXPECT_TRUE(rig.File().empty());

  // The text is 34 characters long and starts at column 23. Reading 36 from column 22 also proves
  // that the cell on either side is blank.
  EXPECT_EQ(ReadText(title, 20, 22, 1 + int(std::strlen(kDefaultScores)) + 1),
            std::string(" ") + kDefaultScores + " ");
  EXPECT_EQ(ReadCell(title, 20, 23).color, 13);
  EXPECT_EQ(ReadRow(title, 19), std::string(29, ' ') + "HIGHSCORES");
  EXPECT_EQ(ReadCell(title, 19, 30).color, 13);
  EXPECT_EQ(ReadRow(title, 14), std::string(26, ' ') + "NOW WITH MOUSE SUPPORT!!");
  EXPECT_EQ(ReadCell(title, 14, 27).color, 11);
  // Fourteen blanks put the name at column 15; its 13 characters and ten more blanks put the year
  // at column 38.
  EXPECT_EQ(ReadRow(title, 22), std::string(14, ' ') + "Marbloon V2.0" + std::string(10, ' ') +
                                    shell::text::kYearAndAuthor);
  EXPECT_EQ(ReadCell(title, 22, 15).color, 2);
  // Row 23 is still blank in the title's picture, while the menu's picture already has red there.
  EXPECT_EQ(ReadRow(title, 23), "");
  EXPECT_EQ(ReadCell(menu, 23, 2).color, 4);
  EXPECT_EQ(ReadText(title, 13, 64, 4), "V2.0");
  EXPECT_EQ(ReadCell(title, 13, 64).color, 11);

  // Box outlines in red, corners included.
  for (auto [x, y] : {std::pair{104, 307},
                      {209, 321},
                      {245, 307},
                      {346, 321},
                      {374, 307},
                      {445, 321},
                      {469, 307},
                      {530, 321}})
    EXPECT_EQ(menu[static_cast<std::size_t>(y * 640 + x)], 4) << x << "," << y;

  // The duck, pixel for pixel, over whatever the banner left there.
  const gfx::Image duck = ReferenceSprites().DuckImage;
  // With another width the pixel comparison would mean little, so this ends the test. The loop
  // then counts differing pixels from the corner (270, 200), which gives one failure with a number
  // instead of one for each pixel.
  ASSERT_EQ(duck.width, 51);
  int wrong = 0;
  for (int y = 0; y < duck.height; ++y)
    for (int x = 0; x < duck.width; ++x)
      wrong += title[static_cast<std::size_t>((200 + y) * 640 + 270 + x)] != duck.at(x, y);
  EXPECT_EQ(wrong, 0);
}

// The two banners take rows 1 to 6 and 8 to 13, with row 7 blank between them. Each row must begin
// exactly at its band's left edge but may end short of the right one, since letters do not fill
// their last columns in all rows.
TEST(ShellTitle, BandsAreBlockLettersWithinTheirColumns) {
  ShellRig rig;
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Finish(); });
  rig.Run();
  struct Band {
    int firstRow, firstColumn, lastColumn;
  } bands[] = {{1, 17, 56}, {8, 14, 63}};
  for (const Band& band : bands) {
    for (int row = band.firstRow; row < band.firstRow + 6; ++row) {
      int first = 0, last = 0;
      // The scan goes past both right edges, up to column 66, so that a letter spilling over is
      // caught.
      for (int column = 1; column <= 62 + 4; ++column) {
        Cell cell = ReadCell(rig.vm.framebuffer(), row, column);
        if (row == 13 && column >= 64) break;  // "V2.0"
        if (cell.character == ' ') continue;
        EXPECT_EQ(cell.character, 178) << row << "," << column;
        EXPECT_EQ(cell.color, 11) << row << "," << column;
        // Columns count from 1, so 0 means that no letter cell was found yet. A row left blank
        // keeps 0 and fails the check on firstColumn.
        if (first == 0) first = column;
        last = column;
      }
      EXPECT_EQ(first, band.firstColumn) << "row " << row;
      EXPECT_LE(last, band.lastColumn) << "row " << row;
    }
  }
  EXPECT_EQ(rig.Row(7), "");
}

// An empty stored name is shown as it is, leaving just the dash; the default name does not take
// its place.
TEST(ShellTitle, StoredScoresAndAnEmptyName) {
  ShellRig rig;
  rig.files.SetFile(ShellRig::kFile, ScoreFile(2150, "", 950, "Bo"));
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Finish(); });
  rig.Run();
  EXPECT_EQ(rig.Text(20, 23, 30), "TIMED: - 2150   SHOT: Bo- 950 ");
}

// A key typed while the first title is still held waits in the keyboard buffer for the menu. It
// neither cuts the pause short nor gets lost.
TEST(ShellMainLoop, KeyTypedDuringTheTitlePauseStartsTheGame) {
  ShellRig rig;
  rig.vm.keyAt(3, {'1', 0});
  bool titleHeld = false;
  std::uint64_t gameShown = 0;
  rig.When([&] { return rig.vm.elapsedTicks() == 20; },
           [&] { titleHeld = rig.Shows(19, "HIGHSCORES") && !rig.MenuUp(); });
  rig.When([&] { return rig.Shows(2, kTimedStart); },
           [&] {
             gameShown = rig.vm.elapsedTicks();
             rig.Finish();
           });
  rig.Run();
  EXPECT_TRUE(titleHeld);
  EXPECT_EQ(rig.status, ShellRig::kFinishedStatus);
  // The pause ends at the second change of the clock's whole second after noon.
  EXPECT_GE(gameShown, 36u);
  // At 728 ticks for 40 seconds the clock makes 18.2 ticks a second, so two seconds are 36.4
  // ticks; the window of 36 to 39 lies around that.
  EXPECT_LE(gameShown, 39u);
}

TEST(ShellMainLoop, KeysLeftOverFromAGameAreThrownAway) {
  ShellRig rig;
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("1"); });
  rig.When([&] { return rig.Shows(2, kTimedStart); }, [&] { rig.Type("x"); });
  // The "q" leaves the game, and the "2" stays behind it in the buffer when the title comes back.
  rig.When([&] { return rig.Shows(2, "There are"); }, [&] { rig.Type("q2"); });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
  rig.Run();
  // A "2" that survived would have started the shot game, which would have eaten the "4".
  EXPECT_EQ(rig.status, 0);
  EXPECT_FALSE(rig.StepsLeft());
}

// What stands on the screen a few ticks after a click in the menu.
enum class Outcome { kNothing, kTimedGame, kShotGame, kInstructions, kQuit, kCredits };

// A box's outline is not part of its target: the first box is drawn from (104, 307) to (209, 321),
// so x counts from 105 to 208 and y from 308 to 320. The duck's target includes its edges, x 270
// to 313 and y 200 to 230; the picture is 51 wide and reaches x 320, so its right part does
// nothing. The buttons must equal 1, so 3 is refused although it contains that bit.
TEST(ShellMenu, ClickTargets) {
  struct Case {
    int x, y, buttons;
    Outcome outcome;
  } cases[] = {
      {150, 314, 1, Outcome::kTimedGame},    {105, 308, 1, Outcome::kTimedGame},
      {208, 320, 1, Outcome::kTimedGame},    {300, 314, 1, Outcome::kShotGame},
      {400, 314, 1, Outcome::kInstructions}, {500, 314, 1, Outcome::kQuit},
      {104, 314, 1, Outcome::kNothing},      {209, 314, 1, Outcome::kNothing},
      {150, 307, 1, Outcome::kNothing},      {150, 321, 1, Outcome::kNothing},
      {346, 314, 1, Outcome::kNothing},      {230, 314, 1, Outcome::kNothing},
      {150, 314, 3, Outcome::kNothing},      {150, 314, 2, Outcome::kNothing},
      {270, 200, 1, Outcome::kCredits},      {313, 230, 1, Outcome::kCredits},
      {314, 215, 1, Outcome::kNothing},      {269, 215, 1, Outcome::kNothing},
      {290, 231, 1, Outcome::kNothing},      {290, 199, 1, Outcome::kNothing},
      {270, 200, 3, Outcome::kNothing},
  };
  for (const Case& c : cases) {
    ShellRig rig;
    rig.When([&] { return rig.MenuUp(); },
             [&] { rig.Mouse(c.x, c.y, static_cast<std::uint16_t>(c.buttons)); });
    // Ten ticks give the choice time to draw its screen. A click on quit ends the run before this
    // step, hence status 0 there and kFinishedStatus for the other outcomes.
    rig.After(10, [&] { rig.Finish(); });
    rig.Run();
    const std::string where =
        std::to_string(c.x) + "," + std::to_string(c.y) + " b" + std::to_string(c.buttons);
    switch (c.outcome) {
      case Outcome::kNothing:
        EXPECT_TRUE(rig.MenuUp()) << where;
        EXPECT_TRUE(rig.Shows(19, "HIGHSCORES")) << where;
        break;
      case Outcome::kTimedGame:
        EXPECT_TRUE(rig.Shows(2, kTimedStart)) << where;
        break;
      case Outcome::kShotGame:
        EXPECT_TRUE(rig.Shows(2, kShotStart)) << where;
        break;
      case Outcome::kInstructions:
        EXPECT_TRUE(rig.Shows(1, "MARBLOON V2.0 INSTRUCTIONS")) << where;
        break;
      case Outcome::kQuit:
        EXPECT_EQ(rig.status, 0) << where;
        // A low tick count shows that the click itself ended the run promptly.
        EXPECT_LT(rig.endedAt, 50u) << where;
        break;
      case Outcome::kCredits:
        EXPECT_TRUE(rig.Shows(1, "CCCCC")) << where;
        break;
    }
    if (c.outcome != Outcome::kQuit) {
      EXPECT_EQ(rig.status, ShellRig::kFinishedStatus) << where;
    }
  }
}

TEST(ShellMenu, ChoicesComparedExactly) {
  // Lower case "f", blanks and extended keys are no choice; "2" after them still is.
  ShellRig rig;
  rig.When([&] { return rig.MenuUp(); },
           [&] {
             rig.Type("f 5q");
             // An extended key arrives as character 0 with a scan code, so it has no character
             // that could match a choice.
             rig.vm.typeKey({0, pc::scan::kF1});
             rig.Type("2");
           });
  rig.When([&] { return rig.Shows(2, kShotStart); }, [&] { rig.Finish(); });
  rig.Run();
  EXPECT_EQ(rig.status, ShellRig::kFinishedStatus);
  // The refused keys were read and dropped by the menu, not left in the buffer for the game.
  EXPECT_TRUE(rig.vm.keyboard().empty());
}

// A refused entry makes the prompt ask again on the next row with just "? ": 46 is too high, 39
// too low, and an empty line is refused as well. 45.5 is accepted although the prompt names 40-45.
// The first game starts with it, the second with the usual 40.
TEST(ShellMenu, PresetTimeIsAskedUntilInRangeAndServesOneGame) {
  ShellRig rig;
  std::string prompt[4];
  std::string starts[2];
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("F"); });
  rig.When([&] { return rig.Shows(1, "CHEATER!!!"); }, [&] { rig.Type("46\r39\r\r"); });
  rig.When([&] { return rig.Row(4).rfind("? ", 0) == 0; },  // the prompt and its cursor
           [&] {
             for (int i = 0; i < 4; ++i) prompt[i] = rig.Row(i + 1);
             EXPECT_EQ(rig.Color(1, 1), 4);
             // The "1" after the line is left pending by the prompt and by the title screen.
             rig.Type("45.5\r1");
           });
  rig.When([&] { return rig.Shows(2, "YOU START WITH"); },
           [&] {
             starts[0] = rig.Row(2);
             // The preset is already cleared when the start line shows, so a later game cannot
             // pick it up again.
             EXPECT_EQ(rig.game->presets().cheatTime, 0.0f);
             rig.Type("xq");  // start, and quit: 45.5 seconds would never run out
           });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("1"); });
  rig.When([&] { return rig.Shows(2, "YOU START WITH"); },
           [&] {
             starts[1] = rig.Row(2);
             rig.Type("4");  // only starts the game
           });
  rig.When([&] { return rig.Shows(2, "There are"); }, [&] { rig.Type("q"); });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
  rig.Run();
  EXPECT_EQ(rig.status, 0);
  // The typed answer is echoed behind the question, so these rows hold both.
  EXPECT_EQ(prompt[0], "CHEATER!!! ENTER YOUR TIME (40-45)? 46");
  EXPECT_EQ(prompt[1], "? 39");
  EXPECT_EQ(prompt[2], "?");
  EXPECT_EQ(prompt[3].substr(0, 2), "? ");
  EXPECT_NE(starts[0].find("YOU START WITH  45.5  SECONDS."), std::string::npos) << starts[0];
  EXPECT_NE(starts[1].find(kTimedStart), std::string::npos) << starts[1];
}

// 29.5 and 40 are kept while 29 and 41 are asked again, so of "41, 29, 35" the 35 remains. No game
// starts in the table's cases, so the preset is still set when the run ends.
TEST(ShellMenu, PresetShots) {
  struct Case {
    const char* typed;
    float kept;  // cheatShots once the prompt is left
  } cases[] = {
      {"29.5\r", 29.5f},
      {"40\r", 40},
      {"41\r29\r35\r", 35},
      {"abc\r30\r", 30},  // "Redo from start" and the same prompt again
  };
  for (const Case& c : cases) {
    ShellRig rig;
    std::string prompt;
    rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("~"); });
    rig.When([&] { return rig.Shows(1, "CHEATER!!!"); }, [&] { rig.Type(c.typed); });
    // The menu returns after the prompt; the main cycle shows the title again.
    rig.When([&] { return rig.Shows(19, "HIGHSCORES") && !rig.Shows(1, "CHEATER"); },
             [&] { rig.Finish(); });
    rig.Run();
    EXPECT_EQ(rig.status, ShellRig::kFinishedStatus) << c.typed;
    EXPECT_EQ(rig.game->presets().cheatShots, c.kept) << c.typed;
  }

  // The second part plays with a preset: 41 is refused, 33 accepted, and the shot game's counter
  // starts at 33.
  ShellRig rig;
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("~"); });
  rig.When([&] { return rig.Shows(1, "CHEATER!!!"); },
           [&] {
             // Row cuts trailing blanks, so the blank in column 40 is found only because the
             // cursor stands behind it.
             EXPECT_EQ(rig.Row(1).substr(0, 40), "CHEATER!!! ENTER BULLET NUMBER (30-40)? ");
             rig.Type("41\r");
           });
  rig.When([&] { return rig.Row(2).rfind("? ", 0) == 0; }, [&] { rig.Type("33\r"); });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("2"); });
  rig.When([&] { return rig.Shows(2, kShotStart); }, [&] { rig.Type("x"); });
  // The wait looks for the word alone. A wrong number then fails the check below with the row's
  // text, instead of leaving the step waiting.
  rig.When([&] { return rig.Shows(2, "SHOTS"); },
           [&] {
             EXPECT_TRUE(rig.Shows(2, "SHOTS 33")) << rig.Row(2);
             rig.Finish();
           });
  rig.Run();
  EXPECT_EQ(rig.status, ShellRig::kFinishedStatus);
}

// Each reset key clears its own board, "*" the timed one and "-" the shot one. The title that
// follows shows the default for the cleared board and leaves the other's stored score alone.
TEST(ShellMenu, ResetKeysClearTheStoredBest) {
  ShellRig rig;
  rig.files.SetFile(ShellRig::kFile, ScoreFile(2150, "ACE", 950, "BOB"));
  std::string afterTimed, afterShot;
  Bytes fileAfterTimed;
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("*"); });
  // The old title still shows HIGHSCORES. Without waiting for the menu to vanish, the next step
  // would read the scores from before the reset.
  rig.When([&] { return !rig.MenuUp(); }, [] {});
  rig.When([&] { return rig.Shows(19, "HIGHSCORES"); },
           [&] {
             afterTimed = Scores(rig);
             fileAfterTimed = rig.File();
           });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("-"); });
  rig.When([&] { return !rig.MenuUp(); }, [] {});
  rig.When([&] { return rig.Shows(19, "HIGHSCORES"); }, [&] { afterShot = Scores(rig); });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
  rig.Run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(afterTimed, "TIMED: ZKW- 1100   SHOT: BOB- 950 ");
  EXPECT_EQ(afterShot, std::string(kDefaultScores));

  // Records are 128 bytes: the timed score at 0 and its holder's name at 128, the shot score at
  // 256 and its name at 384. A reset writes a 16-bit score and a name length, and leaves the other
  // bytes as they were.
  Bytes expected = ScoreFile(2150, "ACE", 950, "BOB");
  expected[0] = expected[1] = 0xFF;  // -1
  expected[128] = 0;                 // empty name; "ACE" stays behind it, never read
  EXPECT_EQ(fileAfterTimed, expected);
  // The second reset adds to the first: the timed records stay cleared.
  expected[256] = expected[257] = 0xFF;
  expected[384] = 0;
  EXPECT_EQ(rig.File(), expected);

  // Every later start shows the defaults too.
  ShellRig later;
  // A new run over the saved bytes shows that a stored -1 is read as no score and is not printed.
  later.files.SetFile(ShellRig::kFile, rig.File());
  later.When([&] { return later.MenuUp(); }, [&] { later.Finish(); });
  later.Run();
  EXPECT_EQ(Scores(later), std::string(kDefaultScores));
}

TEST(ShellMenu, ResetOnAnEmptyFile) {
  ShellRig rig;
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("*"); });
  rig.When([&] { return !rig.MenuUp(); }, [] {});
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
  rig.Run();
  // The score's record takes 128 bytes and the name's adds its two-byte length, 0, which makes
  // 130. The file ends there because nothing was written for the shot board.
  Bytes expected(130, 0);
  expected[0] = expected[1] = 0xFF;
  EXPECT_EQ(rig.File(), expected);
}

// Quitting has to work from a menu that was started over as well as from the first one. Each case
// brings the menu back in its own way, and the common "4" must then end the run with status 0.
TEST(ShellMenu, QuitAfterTheMenuStartedOver) {
  struct Case {
    const char* name;
    std::function<void(ShellRig&)> steps;
    int loads;  // main cycles run: "3", "F", "*" and "-" start the menu over without one
  } cases[] = {
      {"3",
       [](ShellRig& rig) {
         rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("3"); });
         rig.When([&] { return rig.Shows(1, "INSTRUCTIONS"); }, [&] { rig.Type("x"); });
       },
       1},
      {"F",
       [](ShellRig& rig) {
         rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("F"); });
         rig.When([&] { return rig.Shows(1, "CHEATER!!!"); }, [&] { rig.Type("42\r"); });
       },
       1},
      {"*",
       [](ShellRig& rig) {
         rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("*"); });
         // Without this wait the "4" would be typed while the old menu is still standing.
         rig.When([&] { return !rig.MenuUp(); }, [] {});
       },
       1},
      {"-",
       [](ShellRig& rig) {
         rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("-"); });
         rig.When([&] { return !rig.MenuUp(); }, [] {});
       },
       1},
      {"credits, then a new cycle",
       [](ShellRig& rig) {
         rig.When([&] { return rig.MenuUp(); }, [&] { rig.Mouse(280, 210, 1); });
         rig.When([&] { return rig.Shows(1, "CCCCC"); },
                  [&] {
                    // The click that opened the credits left the button down; it is released
                    // before the key ends the page.
                    rig.Mouse(280, 210, 0);
                    rig.Type("x");
                  });
         rig.When([&] { return !rig.Shows(1, "CCCCC"); }, [] {});
       },
       2},
  };
  for (const Case& c : cases) {
    ShellRig rig;
    c.steps(rig);
    rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
    rig.Run();
    EXPECT_EQ(rig.status, 0) << c.name;
    EXPECT_FALSE(rig.StepsLeft()) << c.name;
    int loads = 0;
    // A main cycle loads the scores once, logged as "open shared", and adding the comparison
    // counts the matching entries. The resets use the file too but add no such entry, so their
    // count stays 1.
    for (const std::string& entry : rig.files.log()) loads += entry == "open shared";
    EXPECT_EQ(loads, c.loads) << c.name;
  }
}

// Throwing keys away belongs to the return from the instructions; in the first title's pause a
// typed key is kept. A surviving "2" or "1" would start a game instead of letting the "4" quit, so
// status 0 proves both gone.
TEST(ShellMenu, KeysAfterInstructionsAreDiscardedButNotAfterResets) {
  // Keys typed while the instructions stand or during the title's pause after them are gone...
  ShellRig rig;
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("3"); });
  rig.When([&] { return rig.Shows(1, "INSTRUCTIONS"); }, [&] { rig.Type("x2"); });
  rig.When([&] { return rig.Shows(19, "HIGHSCORES"); }, [&] { rig.Type("1"); });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
  rig.Run();
  EXPECT_EQ(rig.status, 0);

  // ...while one typed with "*" is read by the menu that follows.
  ShellRig reset;
  // Both keys are in the buffer before the reset is carried out, so the reset must not empty it.
  reset.When([&] { return reset.MenuUp(); }, [&] { reset.Type("*1"); });
  reset.When([&] { return reset.Shows(2, kTimedStart); }, [&] { reset.Finish(); });
  reset.Run();
  EXPECT_EQ(reset.status, ShellRig::kFinishedStatus);
}

TEST(ShellInstructions, Layout) {
  ShellRig rig;
  pc::Framebuffer page{};
  int colorAfter = 0;
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("3"); });
  rig.When([&] { return rig.Shows(1, "INSTRUCTIONS"); },
           [&] {
             page = rig.vm.framebuffer();
             // The menu shows the mouse pointer; this page has to take it away.
             EXPECT_FALSE(rig.vm.mouse()->pointerShown());
             rig.Finish();
           });
  rig.Run();
  // The screen keeps the colour set last, 9 from the page's closing line, and can still be asked
  // after the run has ended.
  colorAfter = rig.game->screen().textColor();
  struct Line {
    int row, column, color;
    const char* text;
  } lines[] = {
      {1, 22, 15, "MARBLOON V2.0 INSTRUCTIONS"},
      {3, 15, 12, "MAKE SURE NUM LOC IS ON!!!!!"},
      {5, 25, 10, "TIMED GAME"},
      {6, 5, 9, "1)  USE NUMPAD 4 and 6 OR MOUSE TO MOVE, PRESS 0 or LEFT CLICK TO FIRE"},
      {11, 5, 9, "6)  HAVE FUN!!!"},
      {13, 25, 10, "SHOT GAME"},
      {18, 8, 9, "DUCKS WORTH 100.  8 HIT OUT OF 1st 10, DUCKS = 200"},
      {19, 8, 9, "8 OUT OF NEXT 10 AFTER THAT, DUCKS = 300"},
      {22, 5, 9, "OBVIOUSLY THERE IS A LIMIT, 6000 pts, BUT HEY, THIS IS A PRACTISE GAME"},
      {23, 1, 9, "PRESS ANY KEY OR CLICK TO CONTINUE"},
  };
  for (const Line& line : lines) {
    // Columns count from 1, so column - 1 blanks come before the text. Comparing the whole row
    // also catches anything printed behind it.
    EXPECT_EQ(ReadRow(page, line.row), std::string(line.column - 1, ' ') + line.text);
    EXPECT_EQ(ReadCell(page, line.row, line.column).color, line.color) << line.row;
  }
  // These rows stay blank; text that wrapped or was printed a row too low would show up here.
  for (int row : {2, 4, 12, 20, 21, 24, 25}) EXPECT_EQ(ReadRow(page, row), "") << row;
  EXPECT_EQ(colorAfter, 9);
}

// The credits are opened with the button held down, and a held button must not end the page.
// Palette entry 0, the background, is 1 while the page stands and must be back at 0 once it has
// gone.
TEST(ShellCredits, LayoutAndBackground) {
  ShellRig rig;
  pc::Framebuffer page{};
  std::uint8_t background = 0;
  bool heldDidNotEnd = false;
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Mouse(290, 215, 1); });
  rig.When([&] { return rig.Shows(1, "CCCCC"); },
           [&] {
             page = rig.vm.framebuffer();
             background = rig.vm.palette()[0];
             EXPECT_FALSE(rig.vm.mouse()->pointerShown());
           });
  // The button has been down for 30 ticks by now, more than a second and a half, and the page must
  // still stand. Only after the release is the key typed that ends it.
  rig.After(30, [&] {
    heldDidNotEnd = rig.Shows(1, "CCCCC");
    rig.Mouse(290, 215, 0);
  });
  rig.After(5, [&] { rig.Type("x"); });
  rig.When([&] { return !rig.Shows(1, "CCCCC"); }, [&] { EXPECT_EQ(rig.vm.palette()[0], 0); });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
  rig.Run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_TRUE(heldDidNotEnd);
  EXPECT_EQ(background, 1);

  // The heading's first block letter begins at column 7, after six blanks, so that column stands
  // for the colour of all seven rows.
  for (int row = 1; row <= 7; ++row) EXPECT_EQ(ReadCell(page, row, 7).color, 14) << row;
  EXPECT_EQ(ReadRow(page, 7),
            "      CCCCC    R    R    EEEEE     DDDDD      IIIII       T         SSSSS");
  struct Line {
    int row, color;
    std::string text;
  } lines[] = {
      {10, 10, shell::text::kCreditsMade},
      {11, 10, shell::text::kCreditsIdea},
      {12, 10, shell::text::kCreditsWhere},
      {14, 9, shell::text::kCreditsMouse},
      {15, 9, "                            SPECIAL THANKS TO YOU GUYS!"},
      {20, 15, "PRESS ANY KEY OR CLICK TO CONTINUE"},
  };
  for (const Line& line : lines) {
    EXPECT_EQ(ReadRow(page, line.row), line.text) << line.row;
    // The search counts from 0 and columns from 1; the cell looked at is the line's first visible
    // character.
    const int first = static_cast<int>(line.text.find_first_not_of(' ')) + 1;
    EXPECT_EQ(ReadCell(page, line.row, first).color, line.color) << line.row;
  }
  for (int row : {8, 9, 13, 16, 17, 18, 19, 21}) EXPECT_EQ(ReadRow(page, row), "") << row;
}

// The credit lines are placed by their own leading blanks, so length and indent are part of the
// layout: the first has 60 characters, 19 of them blanks before the text. The checks catch an edit
// that shifts, stretches or pads a line.
TEST(ShellCredits, OurLinesHaveTheirFixedLengthsAndLeadingBlanks) {
  struct Case {
    std::string text;
    std::size_t length, blanks;
  } cases[] = {
      {shell::text::kCreditsMade, 60, 19},
      {shell::text::kCreditsIdea, 51, 26},
      {shell::text::kCreditsWhere, 57, 22},
      {shell::text::kCreditsMouse, 65, 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.size(), c.length) << c.text;
    EXPECT_EQ(c.text.find_first_not_of(' '), c.blanks) << c.text;
    EXPECT_NE(c.text.back(), ' ') << c.text;
    EXPECT_EQ(c.text.find('@'), std::string::npos) << c.text;
  }
  // Row 22 of the title must fit after "Marbloon V2.0" and its ten blanks.
  EXPECT_LE(std::strlen(shell::text::kYearAndAuthor), 80u - 37u);
}

// Plays a timed game through to the name entry and follows the new best into the file and onto the
// next title.
TEST(ShellMainLoop, NewBestIsShownOnTheNextTitle) {
  ShellRig rig;
  // A stored best of 50 is low enough for blind shots to beat.
  rig.files.SetFile(ShellRig::kFile, ScoreFile(50, "OLD", 950, "BOB"));
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("1"); });
  std::uint64_t started = 0;
  rig.When([&] { return rig.Shows(2, "YOU START WITH"); },
           [&] {
             rig.Type("x");
             started = rig.vm.elapsedTicks();
           });
  // Fire now and then, and stop well before the 40 seconds (728 ticks) are up, so that no "0"
  // is left over for the name.
  rig.When(
      [&] {
        const std::uint64_t now = rig.vm.elapsedTicks();
        // The condition has a side effect: while it waits it types "0", the fire key, on ticks
        // divisible by 12. It turns true when the highscore line appears on row 3 or 4, and the
        // next step enters the name.
        if (now < started + 650 && now % 12 == 0 && rig.Shows(2, "There are")) rig.Type("0");
        return rig.Shows(3, "HIGHSCORER!") || rig.Shows(4, "HIGHSCORER!");
      },
      [&] { rig.Type("ACE\r"); });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
  rig.Run();
  ASSERT_EQ(rig.status, 0);
  const Bytes file = rig.File();
  // The score's record of 128 bytes, two bytes of name length and three of name make 133; the
  // bytes read below have to exist.
  ASSERT_GE(file.size(), 133u);
  // The score is a signed 16-bit number, low byte first. The cast restores the sign, so a cleared
  // board would read as -1 and not as 65535.
  const int stored = static_cast<std::int16_t>(file[0] | (file[1] << 8));
  EXPECT_GT(stored, 50);
  EXPECT_EQ(file[128], 3);
  EXPECT_EQ(std::string(file.begin() + 130, file.begin() + 133), "ACE");
  // The title must agree with the number found in the file, whatever the shots earned.
  EXPECT_EQ(Scores(rig), "TIMED: ACE- " + std::to_string(stored) + "   SHOT: BOB- 950 ");
}

// A file error ends the run with status 1 and is told in three places: the short message on row 25
// of the screen, the same message through the callback, and on standard error the message followed
// by its cause.
TEST(ShellErrors, FileErrorsEndTheRunWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(ShellRig&)> setUp;
    const char* message;  // on the screen
    const char* cause;    // after it on standard error
  } cases[] = {
      {"bad record length at the first load",
       [](ShellRig& rig) {
         Bytes bytes = ScoreFile(1200, "X", 0, "");
         // The name's record spends two of its 128 bytes on the length, which leaves 126 for
         // characters; a length of 200 cannot fit.
         bytes[128] = 200;
         rig.files.SetFile(ShellRig::kFile, bytes);
       },
       "Bad record length: marbloon.dat",
       "record 2 gives the holder's name 200 characters, more than the 126 a record holds, so "
       "this is no score file of the game's, or it is damaged; move it aside to start afresh "
       "with the default best scores (the game never deletes it)"},
      {"a read-only file at a reset",
       [](ShellRig& rig) {
         rig.files.SetFile(ShellRig::kFile, {});
         // Reading is still allowed, so the first load succeeds and the error comes when the reset
         // writes.
         rig.files.SetReadOnly(ShellRig::kFile, true);
         rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("*"); });
       },
       "Path/File access error: marbloon.dat",
       "the game may read this file but not write it; make it writable for you, or keep the "
       "scores elsewhere with --data-dir"},
  };
  for (const Case& c : cases) {
    ShellRig rig;
    c.setUp(rig);
    // These runs go through RunGame and not through the rig's Run, so the guard is set here. A
    // case whose error does not come then ends with kGuardStatus and fails the check on the
    // status.
    rig.vm.endAt(ShellRig::kGuardTick, ShellRig::kGuardStatus);
    std::ostringstream err;
    std::string fatal;
    const int status =
        run::RunGame(*rig.game, err, [&](const std::string& message) { fatal = message; });
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_EQ(err.str(), std::string("marbloon: ") + c.message + ": " + c.cause + "\n") << c.name;
    EXPECT_EQ(fatal, c.message) << c.name;
    EXPECT_EQ(rig.Row(25), c.message) << c.name;
    EXPECT_EQ(rig.Color(25, 1), 15) << c.name;
  }
}

}  // namespace
}  // namespace marbloon::testing

namespace marbloon::testing {
namespace {

// Keeps a copy of each report in order of arrival, to be compared with the screen after the run.
struct Reports : game::GameReport {
  void gameOver(const game::GameOver& game) override { games.push_back(game); }
  std::vector<game::GameOver> games;
};

// The score the final line shows, or -1 when no row shows one.
float ShownScore(const ShellRig& rig) {
  for (int row = 1; row <= 25; ++row) {
    const std::string text = rig.Row(row);
    const std::size_t at = text.find("for a score of");
    // The phrase is 14 characters long. stof skips the blank after it and stops at the first
    // character that is not part of the number.
    if (at != std::string::npos) return std::stof(text.substr(at + 14));
  }
  return -1;
}

TEST(ShellGameReport, EveryGameThatEndsByItselfIsToldWithItsScoreAndTheHiddenKeysBeforeIt) {
  ShellRig rig;
  Reports reports;
  // This game, which reports to the recorder, takes the place of the rig's own before the first
  // step is queued.
  rig.game = std::make_unique<shell::Game>(rig.vm, rig.files, &reports);
  std::vector<float> shown;
  // A timed game left to run out; one with a preset time; one left with "q"; one after a reset;
  // one after that.
  auto playOut = [&] {
    // playOut only queues two steps; the game is played later, in Run. After the start key it is
    // left alone until its time is up and the final line shows the score.
    rig.When([&] { return rig.Shows(2, "YOU START WITH"); }, [&] { rig.Type("x"); });
    rig.When([&] { return ShownScore(rig) >= 0; },
             [&] {
               shown.push_back(ShownScore(rig));
               rig.Type("x");
             });
  };
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("1"); });
  playOut();
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("F"); });
  // The "1" behind the answer waits in the buffer for the menu and starts the game with the preset
  // 41 seconds.
  rig.When([&] { return rig.Shows(1, "CHEATER!!!"); }, [&] { rig.Type("41\r1"); });
  playOut();
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("1"); });
  rig.When([&] { return rig.Shows(2, "YOU START WITH"); }, [&] { rig.Type("x"); });
  // The start line takes any key, so the "q" is held back until the game itself is on the screen.
  rig.When([&] { return rig.Shows(2, "There are"); }, [&] { rig.Type("q"); });
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("*"); });
  rig.When([&] { return !rig.MenuUp(); }, [] {});
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("1"); });
  playOut();
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("1"); });
  playOut();
  rig.When([&] { return rig.MenuUp(); }, [&] { rig.Type("4"); });
  rig.Run();
  ASSERT_EQ(rig.status, 0);
  // The loop below indexes both vectors up to 3, so a wrong size has to end the test here.
  ASSERT_EQ(shown.size(), 4u);
  ASSERT_EQ(reports.games.size(), 4u) << "the game left with q is not told";
  // Indexed by reported game: the one with the preset time is second, the one after the reset
  // third. The false values behind them show that neither mark lasts beyond that one game.
  const bool preset[] = {false, true, false, false};
  const bool reset[] = {false, false, true, false};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports.games[i].board, scores::HighScores::Board::kTimed);
    EXPECT_EQ(reports.games[i].score, shown[i]);
    EXPECT_EQ(reports.games[i].preset, preset[i]);
    EXPECT_EQ(reports.games[i].bestReset, reset[i]);
  }
}

}  // namespace
}  // namespace marbloon::testing
