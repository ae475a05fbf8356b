#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/HighScoreEntry.h"
#include "game_harness.h"

namespace marbloon::testing {
namespace {

// "GAME ENDS WITH<time>seconds remaining, for a score of<score>" split into its two numbers.
struct EndLine {
  float timeLeft = NAN;
  float score = NAN;
};
EndLine ParseEndLine(const std::string& row) {
  const std::string head = "GAME ENDS WITH";
  const std::string middle = "seconds remaining, for a score of";
  EndLine line;
  const auto at = row.find(middle);
  if (row.rfind(head, 0) != 0 || at == std::string::npos) return line;
  line.timeLeft = std::stof(row.substr(head.size(), at - head.size()));
  line.score = std::stof(row.substr(at + middle.size()));
  return line;
}

// Whether `image` stands whole at (x, rowY).
bool Shows(const Rig& rig, const gfx::Image& image, float x) {
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(rig.state.rowY);
  for (int y = 0; y < image.height; ++y)
    for (int dx = 0; dx < image.width; ++dx)
      if (rig.vm.framebuffer()[static_cast<std::size_t>((y0 + y) * pc::kScreenWidth + x0 + dx)] !=
          image.at(dx, y))
        return false;
  return true;
}

TEST(TimedGame, TimeRunningOutInRoundTwoBanksOnlyTheHitsBeforeTheLastPass) {
  // Round 1 cleared banks 400, three ducks in round 2 bank 300, no time bonus: 700.
  struct Case {
    std::int16_t best;
    bool newBest;
  } cases[] = {{1100, false}, {700, false}, {699, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.best);
    Rig rig;
    rig.hitsToMake = 8;
    rig.SetTimedBest(c.best);
    rig.afterGame = c.newBest ? "Ann\r" : "x";
    ASSERT_TRUE(rig.PlayTimed());
    EXPECT_EQ(rig.Row(1), "Only  3  duck(s) shot in this round");
    EXPECT_EQ(ReadCell(rig.vm.framebuffer(), 1, 1).color, 15);
    EXPECT_EQ(rig.Row(2), "AFTER  2  Levels...");
    EXPECT_EQ(ReadCell(rig.vm.framebuffer(), 2, 1).color, 9);
    EXPECT_EQ(rig.Row(3), "GAME ENDS WITH 0 seconds remaining, for a score of 700");
    EXPECT_EQ(rig.vm.beeps().size(), 2u);
    if (c.newBest) {
      EXPECT_EQ(rig.Row(4), "ENTER YOUR NAME, HIGHSCORER! Ann");
      EXPECT_EQ(ReadCell(rig.vm.framebuffer(), 4, 1).color, 9);
      auto stored = ReadStoredBest(rig.files, 1);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->score, 700);
      EXPECT_EQ(stored->name, "Ann");
      EXPECT_EQ(rig.scores.timedHighName(), "Ann");
      EXPECT_TRUE(rig.vm.keyboard().empty());
    } else {
      EXPECT_EQ(rig.Row(4), "");
      EXPECT_FALSE(WroteFile(rig.files));
      EXPECT_EQ(rig.scores.timedHighName(), "ZKW");
      EXPECT_EQ(rig.vm.keyboard().size(), 1u);  // the key that ended the wait stays
    }
  }
}

TEST(TimedGame, AllFourRoundsClearedScore1600PlusTheSecondsLeft) {
  Rig rig;
  rig.afterGame = "Bo\r";
  std::vector<float> rows;
  rig.extra = [&] {
    if (rig.InPlay() && (rows.empty() || rows.back() != rig.state.rowY))
      rows.push_back(rig.state.rowY);
  };
  // At the beep that ends a round, ducks 1 to 3 have just been drawn hit once more, over the
  // frame; the others show what the last frame drew.
  int roundsShowingThreeHit = 0;
  rig.vm.setBeepListener([&](std::uint64_t) {
    bool threeHit = true;
    for (std::size_t i = 0; i < 3; ++i)
      threeHit = threeHit && Shows(rig, rig.sprites.ShotDuckImage, rig.state.duckX[i]);
    if (threeHit) ++roundsShowingThreeHit;
  });
  ASSERT_TRUE(rig.PlayTimed());
  EXPECT_EQ(roundsShowingThreeHit, 4);
  EXPECT_EQ(rows, (std::vector<float>{200, 150, 100, 50}));
  EXPECT_EQ(rig.Row(1), "AFTER  4  Levels...");
  const EndLine end = ParseEndLine(rig.Row(2));
  EXPECT_GT(end.timeLeft, 0);
  EXPECT_EQ(end.timeLeft, std::floor(end.timeLeft));
  EXPECT_EQ(end.score, 1600 + 150 * end.timeLeft);
  EXPECT_EQ(rig.vm.beeps().size(), 4u);
  auto stored = ReadStoredBest(rig.files, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->score, end.score);
  EXPECT_EQ(stored->name, "Bo");
}

TEST(TimedGame, FifthDuckInThePassThatCountsTheLastSecondEndsTheGameAfterThatRound) {
  // Find a start delay for which the fifth hit lands in a pass that counts a second, and the
  // time that makes it the last one; every run is the same up to there.
  std::uint64_t delay = 0;
  float startTime = 0;
  for (std::uint64_t d = 0; d < 40 && startTime == 0; ++d) {
    Rig probe;
    probe.startAt = d;
    probe.hitsToMake = 5;
    float previous = NAN;
    probe.extra = [&] {
      if (!probe.InPlay() || startTime != 0 || !probe.pending.empty()) return;
      const float shown = probe.TimeLeftShown();
      if (probe.state.HitCount() == 5) {
        if (shown != previous) {
          delay = d;
          startTime = 40 - shown;
        }
        probe.Answer("q");
      }
      previous = shown;
    };
    ASSERT_TRUE(probe.PlayTimed());
  }
  ASSERT_GT(startTime, 0) << "no start delay puts the fifth hit on a counted second";

  Rig rig;
  rig.startAt = delay;
  rig.hitsToMake = 5;
  rig.presets.cheatTime = startTime;
  ASSERT_TRUE(rig.PlayTimed());
  EXPECT_EQ(rig.Row(1), "AFTER  1  Levels...");
  EXPECT_EQ(rig.Row(2), "GAME ENDS WITH 0 seconds remaining, for a score of 400");
  EXPECT_EQ(rig.vm.beeps().size(), 1u);
  EXPECT_EQ(rig.state.HitCount(), 5);  // the hits of the last round stand
}

TEST(TimedGame, AnEnteredTimeThatIsNotWholeNeverReachesZero) {
  Rig rig;
  rig.presets.cheatTime = 45.5f;
  rig.hitsToMake = 0;  // hold fire until the clock has gone below zero
  std::string startLine;
  rig.extra = [&] {
    if (startLine.empty() && rig.Text(2, 4, 9) == "YOU START") startLine = rig.Text(2, 4, 60);
    if (rig.hitsToMake == 0 && rig.InPlay() && rig.TimeLeftShown() < 0) rig.hitsToMake = 1000;
  };
  ASSERT_TRUE(rig.PlayTimed());
  EXPECT_EQ(startLine, "YOU START WITH  45.5  SECONDS. Press Any key/click to Start ");
  EXPECT_EQ(rig.presets.cheatTime, 0);
  EXPECT_EQ(rig.Row(1), "AFTER  4  Levels...");
  const EndLine end = ParseEndLine(rig.Row(2));
  EXPECT_LT(end.timeLeft, 0);
  EXPECT_EQ(end.timeLeft - std::floor(end.timeLeft), 0.5f);
  EXPECT_EQ(end.score, 1600 + 150 * end.timeLeft);
  EXPECT_LT(end.score, 1600);
  EXPECT_FALSE(WroteFile(rig.files));
}

TEST(TimedGame, QuitReturnsAtOnceWithNothingShownOrStoredAndThePresetUsedUp) {
  Rig rig;
  rig.presets.cheatTime = 20;
  rig.SetTimedBest(-5);  // any score would be a new best
  int passes = 0;
  rig.extra = [&] {
    if (rig.InPlay() && ++passes == 10) rig.Answer("q");
  };
  ASSERT_TRUE(rig.PlayTimed());
  EXPECT_EQ(rig.state.quitRequested, 1);
  EXPECT_EQ(rig.presets.cheatTime, 0);
  EXPECT_EQ(rig.Text(2, 4, 9), "There are");  // the screen is left as it was
  EXPECT_TRUE(rig.vm.beeps().empty());
  EXPECT_TRUE(rig.files.log().empty());
}

TEST(TimedGame, APauseOfManySecondsCostsAtMostOneSecond) {
  Rig rig;
  rig.hitsToMake = 0;
  std::vector<float> shown;  // the time shown, pass by pass
  std::size_t passesBeforePause = 0;
  int pausedWaits = 0;
  rig.extra = [&] {
    if (rig.Paused()) {
      if (++pausedWaits == 200) TypeKey(rig.vm, 'x');  // about 11 seconds
      return;
    }
    if (!rig.InPlay() || !rig.pending.empty()) return;
    shown.push_back(rig.TimeLeftShown());
    if (shown.size() == 30) {
      passesBeforePause = shown.size();
      rig.Answer("p");
    }
    if (pausedWaits > 0 && shown.size() == passesBeforePause + 12) rig.Answer("q");
  };
  ASSERT_TRUE(rig.PlayTimed());
  ASSERT_GE(pausedWaits, 200);
  ASSERT_EQ(shown.size(), passesBeforePause + 12);
  const float before = shown[passesBeforePause];  // printed by the pass that paused
  EXPECT_EQ(shown[passesBeforePause + 1], before - 1);
  // The mark moved to the present second: no catching up in the passes after, only the clock's
  // next whole second.
  EXPECT_GE(shown.back(), before - 2);
}

TEST(TimedGame, NameEntry) {
  // A one-second game with nothing hit scores 0, a new best over -1.
  struct Case {
    const char* name;
    std::string typed;
    std::string stored;
  } cases[] = {
      {"plain", "Ann\r", "Ann"},
      {"Enter alone", "\r", "unknown"},
      {"blanks only", "    \r", "unknown"},
      {"too long for a record", std::string(200, 'a') + "\r", std::string(126, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.hitsToMake = 0;
    rig.presets.cheatTime = 1;
    rig.SetTimedBest(-1);
    rig.afterGame = c.typed;
    ASSERT_TRUE(rig.PlayTimed());
    EXPECT_EQ(rig.Row(3), "GAME ENDS WITH 0 seconds remaining, for a score of 0");
    EXPECT_EQ(rig.Text(4, 1, 29), "ENTER YOUR NAME, HIGHSCORER! ");
    EXPECT_EQ(ReadCell(rig.vm.framebuffer(), 4, 1).color, 9);
    EXPECT_EQ(rig.scores.timedHighName(), c.stored);
    auto stored = ReadStoredBest(rig.files, 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->score, 0);
    EXPECT_EQ(stored->name, c.stored);
  }
}

TEST(ScoreToStore, NearestTiesToEvenHeldTo16Bits) {
  struct Case {
    float score;
    std::int16_t stored;
  } cases[] = {{700, 700},       {2.5f, 2},       {3.5f, 4},      {-2.5f, -2},
               {1074.6f, 1075},  {-275, -275},    {32767, 32767}, {40000, 32767},
               {-32768, -32768}, {-1e9f, -32768}, {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(game::ScoreToStore(c.score), c.stored) << c.score;
}

}  // namespace
}  // namespace marbloon::testing
