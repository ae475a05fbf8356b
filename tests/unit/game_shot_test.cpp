#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game_harness.h"

namespace marbloon::testing {
namespace {

// The status line "SCORE<n>" ... "SHOTS<n>" read back.
struct Status {
  float score = 0;
  float shots = 0;
};
// Needs the status line on screen, so callers test InPlay first: stof throws where it finds no
// number. It skips leading blanks and stops at the first character that is not part of the number,
// so the rest of the row does no harm.
Status ReadStatus(const Rig& rig) {
  const std::string row = rig.Text(2, 4, 70);
  Status status;
  status.score = std::stof(row.substr(5));
  status.shots = std::stof(row.substr(row.find("SHOTS") + 5));
  return status;
}

TEST(ShotGame, TheDuckValueRisesAsPointsAreBankedAndShotsRunDown) {
  // Banked points at a round's end are always a multiple of 500, so the tiers' thresholds can
  // only be told apart there: 500 stays at 100, 1000 rises to 200; 2000 stays at 200, 2500
  // rises to 300.
  struct Case {
    float shots;
    int missAfter;  // hits before the misses
    int misses;     // shots fired where no duck can be hit
    float total;
    std::vector<int> hitsAt;  // hits scored at 100, 200 and 300
    std::size_t rounds;
    const char* result;
  } cases[] = {
      {30, 0, 0, 6000, {10, 10, 10}, 6, "Your score is  6000"},
      // The thresholds stay at 20 and 10 shots left, so more shots raise the value later.
      {40, 0, 0, 7000, {20, 10, 10}, 8, "Your score is  7000"},
      // Rounds cleared with 21 and 11 left stay at 100 and 200; the last shot's round is not
      // cleared and banks its one duck.
      {31, 0, 0, 5300, {15, 10, 6}, 6, "Your score is  5300"},
      // 500 banked with 15 left stays at 100; 2000 banked with 5 left stays at 200.
      {30, 0, 10, 3000, {10, 10, 0}, 4, "Your score is  3000"},
      // 1000 banked with 25 left stays at 100; 1500 with 15 left rises to 200, 2500 with 10
      // left to 300.
      {35, 10, 5, 5500, {15, 5, 10}, 6, "Your score is  5500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shots << " shots, " << c.misses << " misses");
    Rig rig;
    rig.presets.cheatShots = c.shots == 30 ? 0 : c.shots;
    rig.hitsToMake = c.misses > 0 ? c.missAfter : static_cast<int>(c.shots);
    rig.afterGame = "Cy\r";
    std::vector<Status> seen;
    int missesLeft = c.misses;
    bool hitsGivenBack = c.misses == 0;
    rig.extra = [&] {
      if (!rig.InPlay()) return;
      const Status now = ReadStatus(rig);
      if (seen.empty() || seen.back().score != now.score || seen.back().shots != now.shots)
        seen.push_back(now);
      if (rig.hitsToMake > 0 || hitsGivenBack || !rig.vm.keyboard().empty() ||
          rig.state.bulletFlying == 1)
        return;
      if (missesLeft == 0) {
        rig.hitsToMake = static_cast<int>(c.shots) - c.missAfter - c.misses;
        hitsGivenBack = true;
      } else if (!PassesToHit(rig.state, rig.state.gunX)) {
        TypeKey(rig.vm, '0');
        --missesLeft;
      }
    };
    ASSERT_TRUE(rig.PlayShot());

    std::vector<int> hitsAt(3);
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const float step = seen[i].score - seen[i - 1].score;
      if (step == 0) continue;
      ASSERT_TRUE(step == 100 || step == 200 || step == 300) << step;
      ++hitsAt[static_cast<std::size_t>(step / 100) - 1];
    }
    EXPECT_EQ(hitsAt, c.hitsAt);
    // The last hit clears a round with the bullet not yet cleared: a new round is drawn and
    // the game ends in it.
    EXPECT_EQ(seen.back().score, c.total);
    EXPECT_EQ(seen.back().shots, 0);
    EXPECT_EQ(rig.vm.beeps().size(), c.rounds);

    EXPECT_EQ(rig.Row(1), "AFTER 30 SHOTS....");
    EXPECT_EQ(ReadCell(rig.vm.framebuffer(), 1, 1).color, 9);
    EXPECT_EQ(rig.Row(2), c.result);
    EXPECT_EQ(rig.Text(3, 1, 29), "ENTER YOUR NAME, HIGHSCORER! ");
    auto stored = ReadStoredBest(rig.files, 3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->score, c.total);
    EXPECT_EQ(stored->name, "Cy");
    EXPECT_EQ(rig.scores.shotHighName(), "Cy");
    EXPECT_EQ(rig.presets.cheatShots, 0);
  }
}

TEST(ShotGame, AShotFiredInTheCallThatClearsTheLastBulletFliesOn) {
  Rig rig;
  rig.presets.cheatShots = 2;
  rig.hitsToMake = 2;
  // A best out of reach keeps the name prompt away, so row 3 stays empty and nothing is written.
  rig.SetShotBest(9999);
  bool extraShot = false;
  bool extraHits = false;
  float fewestShots = 99;
  rig.extra = [&] {
    if (!rig.InPlay()) return;
    fewestShots = std::min(fewestShots, ReadStatus(rig).shots);
    // The last bullet struck a duck and waits to be cleared: "4" clears it, "0" fires anew.
    if (!extraShot && rig.state.bulletHit == 1 && rig.state.shotsLeft < 1) {
      extraShot = true;
      // The forecast must match the keys typed below: "4" is read in the first frame and moves the
      // gun 4 to the left, "0" in the second. It is taken now because the ducks move on once the
      // game resumes.
      extraHits = PassesToHit(rig.state, rig.state.gunX - 4, 2).has_value();
      rig.Answer("40");
    }
  };
  ASSERT_TRUE(rig.PlayShot());
  ASSERT_TRUE(extraShot);
  EXPECT_EQ(fewestShots, -1);
  EXPECT_EQ(rig.state.shotsLeft, -1);
  EXPECT_EQ(rig.Row(1), "AFTER 30 SHOTS....");  // whatever the shots
  // Both planned shots hit at 100 each; the extra one adds another 100 only if the forecast found
  // a duck.
  EXPECT_EQ(rig.Row(2), extraHits ? "Your score is  300" : "Your score is  200");
  EXPECT_EQ(rig.Row(3), "");
  EXPECT_EQ(rig.presets.cheatShots, 0);
  EXPECT_FALSE(WroteFile(rig.files));
}

TEST(ShotGame, AScoreEqualToTheBestIsNotANewBest) {
  // One shot that misses: a score of 0.
  struct Case {
    std::int16_t best;
    bool newBest;
  } cases[] = {{0, false}, {-1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.best);
    Rig rig;
    rig.presets.cheatShots = 1;
    rig.hitsToMake = 0;
    rig.SetShotBest(c.best);
    rig.afterGame = c.newBest ? "\r" : "x";
    bool fired = false;
    rig.extra = [&] {
      // Waits for a moment when the bullet would reach the top without meeting a duck, which keeps
      // the score at 0.
      if (!fired && rig.InPlay() && !PassesToHit(rig.state, rig.state.gunX)) {
        fired = true;
        TypeKey(rig.vm, '0');
      }
    };
    ASSERT_TRUE(rig.PlayShot());
    EXPECT_EQ(rig.Row(2), "Your score is  0");
    EXPECT_EQ(WroteFile(rig.files), c.newBest);
    if (c.newBest) {
      auto stored = ReadStoredBest(rig.files, 3);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->score, 0);
      EXPECT_EQ(stored->name, "unknown");
    }
  }
}

TEST(ShotGame, QuitLeavesAtOnceAndClearsTheEnteredShots) {
  Rig rig;
  rig.presets.cheatShots = 5;
  // Even a score of 0 would beat this best, so the empty file log at the end shows that quitting
  // skips the high score step.
  rig.SetShotBest(-5);
  int passes = 0;
  rig.extra = [&] {
    if (rig.InPlay() && ++passes == 40) rig.Answer("q");
  };
  ASSERT_TRUE(rig.PlayShot());
  EXPECT_EQ(rig.state.quitRequested, 1);
  EXPECT_EQ(rig.presets.cheatShots, 0);
  EXPECT_EQ(rig.Text(2, 4, 5), "SCORE");
  EXPECT_TRUE(rig.files.log().empty());
}

TEST(ShotGame, ABulletLeftFlyingByAQuitGameRisesInTheNextOneAtNoCost) {
  Rig rig;
  rig.hitsToMake = 0;
  int passes = 0;
  rig.extra = [&] {
    if (!rig.InPlay()) return;
    ++passes;
    if (passes == 1) TypeKey(rig.vm, '0');
    if (passes == 2) TypeKey(rig.vm, 'q');
  };
  ASSERT_TRUE(rig.PlayShot());
  ASSERT_EQ(rig.state.bulletFlying, 1);
  ASSERT_EQ(rig.state.shotsLeft, 29);

  // The same Rig plays again, so the game state, with its flying bullet, carries over; only the
  // test's counter starts afresh.
  passes = 0;
  std::vector<game::GameState> states;
  rig.extra = [&] {
    if (!rig.InPlay()) return;
    states.push_back(rig.state);
    if (++passes == 1) TypeKey(rig.vm, '0');  // refused: the old bullet is in the air
    if (passes == 3) TypeKey(rig.vm, 'q');
  };
  ASSERT_TRUE(rig.PlayShot());
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].bulletX, 300);  // from the set-up, not from the gun
  // Two frames of 4 up from 300 in each pass: 292 after the first, 284 after the second.
  EXPECT_EQ(states[0].bulletY, 292);
  EXPECT_EQ(states[1].bulletY, 284);
  EXPECT_EQ(states[2].shotsLeft, 30);
  EXPECT_EQ(states[2].bulletX, 300);
}

TEST(ShotGame, RowsComeFromTheRoundsClearedInACycleOfTwelve) {
  const float cycle[12] = {50, 50, 150, 100, 50, 50, 100, 100, 50, 100, 150, 150};
  float row = 0;
  for (int r = 0; r < 36; ++r) {
    // The result is fed back in because some rounds keep the row before: round 1 is 50 only
    // because round 0 gave 50.
    row = game::ShotGame::RowForRound(static_cast<float>(r), row);
    EXPECT_EQ(row, cycle[r % 12]) << r;
  }
  EXPECT_EQ(game::ShotGame::RowForRound(1, 150), 150);  // no test fits: the row before stays
}

}  // namespace
}  // namespace marbloon::testing
