/*
 * Drives the round engine directly, setting the game state and input by hand and then checking the
 * state, the key queue and the framebuffer. A PlayFrames call is expected to run two frames, or
 * just one when the first takes a quit key, so most expected values are two steps of 4 from the
 * start. ResolveShot follows it to retire a spent bullet or mark the ducks that hold a live one.
 * Cases within a fixture test share one rig, so the loops put state, keys and buttons back between
 * cases. Input needed in the middle of a call comes from the rig's extra hook.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game_harness.h"

namespace marbloon::testing {
namespace {

// The engine on its own: the state set by hand, PlayFrames and ResolveShot called directly.
class RoundEngineTest : public ::testing::Test {
 protected:
  // The row is set after BeginGame, here and wherever a case starts over. Fixed at 100, it gives
  // the tests known heights: the marker pixel at y 115 and the bullets placed at 100 + dy all
  // depend on it.
  RoundEngineTest() {
    rig.hitsToMake = 0;
    rig.state.BeginGame();
    rig.state.rowY = 100;
  }

  void TypeKeys(const std::vector<pc::KeyCode>& keys) {
    for (const auto& k : keys) rig.vm.typeKey(k);
  }
  // Plain keys get a second field of 0, so the engine has to recognise them by character alone.
  // The extended keys in OneKeyAFrame are the reverse: character 0 with a scan code.
  static std::vector<pc::KeyCode> Keys(const std::string& text) {
    std::vector<pc::KeyCode> keys;
    for (char c : text) keys.push_back({static_cast<std::uint8_t>(c), 0});
    return keys;
  }
  // Indexes the framebuffer row by row without a bounds check, so x and y must lie on the screen.
  std::uint8_t Pixel(int x, int y) const {
    return rig.vm.framebuffer()[static_cast<std::size_t>(y * pc::kScreenWidth + x)];
  }
  // One full step of play, in an order that matters: the bullet moves first and is then judged
  // where it ended up.
  void Pass() {
    rig.engine.PlayFrames();
    rig.engine.ResolveShot();
  }

  Rig rig;
  // A reference into the rig, so it must stay declared after it: members are initialised in
  // declaration order.
  game::GameState& s = rig.state;
};

// A duck whose new x is below 3 goes to 580 within that frame. From 6 the first frame gives 2,
// hence 580, and the second gives 576; from 10 the frames give 6, then 2, hence 580.
TEST_F(RoundEngineTest, DucksStepFourAFrameAndReenterBelowThree) {
  struct Case {
    float start;
    float after;      // after one call: two frames
    int markerAfter;  // a pixel at (40, 115) set to 5 first; -1: covered by the duck
  } cases[] = {
      {120, 112, 5},  // plain flight
      {11, 3, -1},    // 3 is not below 3: no re-entry
      {10, 580, 0},   // 2 in the second frame
      {7, 580, 0},    // -1 in the second frame
      {6, 576, 0},    // 2 in the first frame, then flies on from 580
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    s.duckX = {c.start, 235, 350, 465, 580};
    // Removes the previous case's ducks, and has to come before the marker is set or it would wipe
    // it.
    rig.screen.ClearScreen();
    rig.screen.setPixel(40, 115, 5);
    rig.engine.PlayFrames();
    EXPECT_EQ(s.duckX[0], c.after);
    EXPECT_EQ(s.duckX[1], 227);
    EXPECT_EQ(s.duckX[4], 572);
    if (c.markerAfter >= 0) {
      EXPECT_EQ(Pixel(40, 115), c.markerAfter);
    }
  }
}

TEST_F(RoundEngineTest, DrawsHitDucksWithTheirOwnImageAndTheFrameOverTheSprites) {
  s.duckHit = {0, 1, 0, 0, 0};
  rig.engine.PlayFrames();
  const auto& fb = rig.vm.framebuffer();
  // Compares every pixel of the image, background included, so it fails if anything drawn later
  // overlaps the sprite.
  auto matches = [&](const gfx::Image& image, int x0, int y0) {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (fb[static_cast<std::size_t>((y0 + y) * pc::kScreenWidth + x0 + x)] != image.at(x, y))
          return false;
    return true;
  };
  EXPECT_TRUE(matches(rig.sprites.DuckImage, 112, 100));
  EXPECT_TRUE(matches(rig.sprites.ShotDuckImage, 227, 100));
  EXPECT_TRUE(matches(rig.sprites.GunImage, 300, 300));
  // Duck 5 at 572 reaches under the right-hand box, which is drawn last.
  EXPECT_EQ(Pixel(616, 110), 6);
  EXPECT_EQ(Pixel(10, 200), 6);
  EXPECT_EQ(Pixel(300, 5), 6);
  EXPECT_EQ(Pixel(300, 32), 6);
  EXPECT_EQ(Pixel(300, 345), 6);
  EXPECT_EQ(Pixel(637, 200), 0);  // right of the frame stays uncovered
}

// Each frame takes at most one key from the queue. "04" fires from 300, putting the bullet at 308,
// and then moves the gun to 296; "40" moves first, so the bullet starts at 296 + 8 = 304. With "q"
// first the second frame is skipped: duck 1 stops at 116 and a following "4" stays queued.
TEST_F(RoundEngineTest, OneKeyAFrame) {
  using pc::KeyCode;
  struct Case {
    const char* name;
    std::vector<KeyCode> keys;
    float gunX;
    float shotsLeft;
    float bulletX;
    float quit;
    float duck1;  // 116 when the second frame did not run
    std::size_t keysLeft;
  } cases[] = {
      {"none", {}, 300, 0, 300, 0, 112, 0},
      {"4", Keys("4"), 296, 0, 300, 0, 112, 0},
      {"44", Keys("44"), 292, 0, 300, 0, 112, 0},
      {"444 leaves one", Keys("444"), 292, 0, 300, 0, 112, 1},
      {"6", Keys("6"), 304, 0, 300, 0, 112, 0},
      {"0", Keys("0"), 300, -1, 308, 0, 112, 0},
      {"00 fires once", Keys("00"), 300, -1, 308, 0, 112, 0},
      {"04", Keys("04"), 296, -1, 308, 0, 112, 0},
      {"40", Keys("40"), 296, -1, 304, 0, 112, 0},
      {"q", Keys("q"), 300, 0, 300, 1, 116, 0},
      {"q4", Keys("q4"), 300, 0, 300, 1, 116, 1},
      {"4q", Keys("4q"), 296, 0, 300, 1, 112, 0},
      {"upper case", Keys("QP"), 300, 0, 300, 0, 112, 0},
      {"extended", {KeyCode{0, pc::scan::kLeft}, KeyCode{0, 0x0B}}, 300, 0, 300, 0, 112, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.BeginGame();
    s.rowY = 100;
    // Starting from zero shows that PlayFrames itself does not stop firing when the shots run out:
    // one shot makes it -1.
    s.shotsLeft = 0;
    // A bullet still in the air from the previous case would keep "0" from firing.
    s.bulletFlying = 0;
    // Empties the queue, since a case such as "444" leaves a key behind that the next one would
    // take first.
    while (rig.vm.keyboardPort().takeKey()) {
    }
    TypeKeys(c.keys);
    rig.engine.PlayFrames();
    EXPECT_EQ(s.gunX, c.gunX);
    EXPECT_EQ(s.shotsLeft, c.shotsLeft);
    EXPECT_EQ(s.bulletX, c.bulletX);
    EXPECT_EQ(s.quitRequested, c.quit);
    EXPECT_EQ(s.duckX[0], c.duck1);
    EXPECT_EQ(rig.vm.keyboard().size(), c.keysLeft);
  }
}

// The shot is fired in the first frame and climbs 4 in the second, to 296. Each later pass takes
// 8, so 32 passes end at 296 - 256 = 40, the last height before the bullet is spent.
TEST_F(RoundEngineTest, BulletRisesFourAFrameUntilSpentThenIsClearedInOneCall) {
  // After 33 passes the ducks are at 580 - 264 = 316, still right of the bullet, so no hit can end
  // the climb early.
  s.duckX = {580, 580, 580, 580, 580};  // never under x 308 while the bullet climbs
  s.shotsLeft = 30;
  TypeKeys(Keys("0"));
  Pass();
  EXPECT_EQ(s.bulletY, 296);  // moved in the second frame only
  EXPECT_EQ(s.bulletFlying, 1);
  std::vector<float> heights;
  for (int pass = 0; pass < 32; ++pass) {
    if (pass == 5) TypeKeys(Keys("0"));  // no second shot while one is in the air
    Pass();
    heights.push_back(s.bulletY);
  }
  EXPECT_EQ(heights.front(), 288);
  EXPECT_EQ(heights.back(), 40);
  EXPECT_EQ(s.shotsLeft, 29);
  EXPECT_EQ(Pixel(310, 40), rig.sprites.BulletImage.at(2, 0));

  Pass();  // 40 -> 36, then cleared
  EXPECT_EQ(s.bulletY, 300);
  EXPECT_EQ(s.bulletFlying, 0);
  EXPECT_EQ(s.bulletX, 308);
  for (int y = 36; y <= 42; ++y)
    for (int x = 308; x <= 314; ++x) EXPECT_EQ(Pixel(x, y), 0) << x << "," << y;
}

// A key uses up its frame's turn, so a held button waits for the next frame without one. "44"
// fills both frames and nothing fires; after a single "4" the second frame reads the button and
// fires.
TEST_F(RoundEngineTest, MouseButtonsActOnlyInAFrameWithoutAKey) {
  struct Case {
    const char* name;
    std::uint16_t buttons;
    std::string keys;
    bool fires;
    bool pauses;
  } cases[] = {
      {"left fires", 1, "", true, false},
      {"right pauses", 2, "", false, true},
      {"both do neither", 3, "", false, false},
      {"keys in both frames", 1, "44", false, false},
      {"key in the first frame only", 1, "4", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.BeginGame();
    s.rowY = 100;
    s.shotsLeft = 0;
    s.bulletFlying = 0;
    bool paused = false;
    // PlayFrames does not return while the game is paused, so the input that ends the pause has to
    // come from inside the call. The flag limits this to one key press.
    rig.extra = [&] {
      if (!paused && rig.Paused()) {
        paused = true;
        // The button is let go before play resumes, because a button still held acts again in the
        // next frame.
        rig.vm.apply(pc::MouseButtons{0});
        TypeKey(rig.vm, 'x');
      }
    };
    rig.vm.apply(pc::MouseButtons{c.buttons});
    TypeKeys(Keys(c.keys));
    rig.engine.PlayFrames();
    rig.vm.apply(pc::MouseButtons{0});
    EXPECT_EQ(s.shotsLeft, c.fires ? -1 : 0);
    EXPECT_EQ(paused, c.pauses);
    rig.engine.PlayFrames();  // let the driver report the release
  }
}

TEST_F(RoundEngineTest, PauseShowsTextWaitsAndDiscardsByItsKind) {
  struct Case {
    const char* name;
    std::string startKeys;  // typed before the call
    std::uint16_t startButtons;
    std::string duringPause;   // typed while paused
    std::uint16_t endButtons;  // set while paused
    float gunX;
    float shotsLeft;
  } cases[] = {
      // The ending key is dropped, the rest discarded: "q" only resumes play.
      {"p, then q66", "p", 0, "q66", 0, 300, 0},
      // After a right-button pause, waiting keys are acted on.
      {"right button, then q6", "", 2, "q6", 0, 304, 0},
      // A click ends it and, still held, fires in the next frame's mouse step.
      {"p, then a left click", "p", 0, "", 1, 300, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.BeginGame();
    s.rowY = 100;
    s.shotsLeft = 0;
    s.bulletFlying = 0;
    // Differs from the 8 the pause text is drawn in, so the later check can tell that the colour
    // was put back.
    rig.screen.SetTextColor(15);
    int pausedWaits = 0;
    Cell shown;
    rig.extra = [&] {
      // Acts on the first paused wait alone. Paused() is tested first so that waits outside a
      // pause are not counted.
      if (!rig.Paused() || pausedWaits++ > 0) return;
      shown = ReadCell(rig.vm.framebuffer(), 12, 38);
      rig.vm.apply(pc::MouseButtons{c.endButtons});
      for (char k : c.duringPause) TypeKey(rig.vm, k);
    };
    rig.vm.apply(pc::MouseButtons{c.startButtons});
    TypeKeys(Keys(c.startKeys));
    rig.engine.PlayFrames();
    EXPECT_GT(pausedWaits, 0);
    EXPECT_EQ(shown.character, 'P');
    EXPECT_EQ(shown.color, 8);
    EXPECT_EQ(rig.Text(12, 38, 7), "       ");
    EXPECT_EQ(rig.screen.textColor(), 15);
    EXPECT_EQ(s.quitRequested, 0);
    EXPECT_EQ(s.gunX, c.gunX);
    EXPECT_EQ(s.shotsLeft, c.shotsLeft);
    EXPECT_TRUE(rig.vm.keyboard().empty());
    // The hook refers to variables of this loop pass, so it is dropped before they go out of
    // scope.
    rig.extra = nullptr;
    rig.vm.apply(pc::MouseButtons{0});
    rig.engine.PlayFrames();
  }
}

// The size of the motion does not matter, just its direction: a move of 150 and a move of 10 both
// shift the gun by 6 in a pass. Five passes to the right give 300 + 30 = 330.
TEST_F(RoundEngineTest, MouseMotionSteersOneStepAPassWhileMoving) {
  struct Case {
    int dx;  // motion between passes
    int passes;
    float gunX;
  } cases[] = {{10, 5, 330}, {-10, 5, 270}, {150, 1, 306}, {-1, 2, 288}, {0, 3, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    s.gunX = 300;
    rig.engine.PlayFrames();  // the driver settles: no motion pending
    // Set again because motion left from the previous case may have moved the gun in the settling
    // call.
    s.gunX = 300;
    for (int i = 0; i < c.passes; ++i) {
      rig.vm.apply(pc::MouseMoved{c.dx, 0});
      Pass();
    }
    EXPECT_EQ(s.gunX, c.gunX);
  }
}

// The box runs from 1 to 42 across and 0 to 30 down, ends included. A hit only sets the flags; the
// bullet stays in place and flying, to be cleared by a later call.
TEST_F(RoundEngineTest, ShotResolutionHitBoxBounds) {
  // Duck 3 at x 200 in row 100; the others far away.
  struct Case {
    float dx;
    float dy;
    bool hits;
  } cases[] = {
      {0, 15, false}, {1, 15, true},  {42, 15, true},  {43, 15, false},
      {20, 0, true},  {20, 30, true}, {20, -1, false}, {20, 31, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
    s.duckX = {500, 500, 200, 500, 500};
    s.duckHit = {0, 0, 0, 0, 0};
    s.bulletFlying = 1;
    s.bulletHit = 0;
    s.bulletX = 200 + c.dx;
    s.bulletY = 100 + c.dy;
    rig.engine.ResolveShot();
    EXPECT_EQ(s.duckHit[2], c.hits ? 1 : 0);
    EXPECT_EQ(s.bulletHit, c.hits ? 1 : 0);
    EXPECT_EQ(s.bulletFlying, 1);
    EXPECT_EQ(s.bulletY, 100 + c.dy);
  }
}

// The bullet at 220 is 20, 10 and 15 right of the ducks at 200, 210 and 205, and 10 below the row,
// so it is inside all three boxes. The search does not stop at the first match.
TEST_F(RoundEngineTest, ShotResolutionMarksEveryDuckHoldingTheBulletButNoHitDuck) {
  s.duckX = {200, 210, 500, 205, 500};
  s.duckHit = {0, 0, 0, 1, 0};
  s.bulletFlying = 1;
  s.bulletX = 220;
  s.bulletY = 110;
  rig.engine.ResolveShot();
  EXPECT_EQ(s.duckHit, (std::array<float, 5>{1, 1, 0, 1, 0}));
  EXPECT_EQ(s.bulletHit, 1);

  // Through a duck already hit the bullet climbs on.
  s.duckHit = {1, 1, 0, 1, 0};
  s.bulletHit = 0;
  rig.engine.ResolveShot();
  EXPECT_EQ(s.bulletHit, 0);
  EXPECT_EQ(s.bulletFlying, 1);
}

// A bullet is spent when its hit flag is exactly 1 or its y is below 38. Clearing puts y back to
// 300 and drops both flags but leaves x alone. At y 37 the bullet is 17 below row 20 and 20 right
// of the duck, so a hit test after clearing from the old position would show in duckHit.
TEST_F(RoundEngineTest, ShotResolutionClearsASpentBulletBeforeTesting) {
  struct Case {
    const char* name;
    float bulletY;
    float bulletHit;
    bool cleared;
  } cases[] = {
      {"struck a duck", 110, 1, true},
      {"at the top", 37, 0, true},
      {"just below the top", 38, 0, false},
      {"hit flag not 1", 38, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.rowY = 20;  // a row the bullet's corner is inside, to see that nothing is tested first
    s.duckX = {500, 500, 200, 500, 500};
    s.duckHit = {0, 0, 0, 0, 0};
    s.bulletFlying = 1;
    s.bulletHit = c.bulletHit;
    s.bulletX = 220;
    s.bulletY = c.bulletY;
    rig.screen.FillBox(220, c.bulletY, 226, c.bulletY + 6, 12);
    rig.engine.ResolveShot();
    EXPECT_EQ(s.bulletY, c.cleared ? 300 : c.bulletY);
    EXPECT_EQ(s.bulletFlying, c.cleared ? 0 : 1);
    EXPECT_EQ(s.bulletX, 220);
    // The far corner of the 7 by 7 box, which shows that the erasing reaches its last row and
    // column.
    EXPECT_EQ(Pixel(226, static_cast<int>(c.bulletY) + 6), c.cleared ? 0 : 12);
    if (c.cleared) {
      EXPECT_EQ(s.bulletHit, 0);
      EXPECT_EQ(s.duckHit[2], 0);
    }
  }
}

// Outside 30 to 580 the gun is pushed back by a fixed 6, not clamped to the limit: 29 becomes 35,
// and 581 becomes 575.
TEST_F(RoundEngineTest, ShotResolutionGunLimits) {
  struct Case {
    float before;
    float after;
  } cases[] = {{26, 32},   {24, 30},   {29, 35},   {30, 30},
               {580, 580}, {581, 575}, {584, 578}, {586, 580}};
  for (const Case& c : cases) {
    s.gunX = c.before;
    rig.engine.ResolveShot();
    EXPECT_EQ(s.gunX, c.after) << c.before;
  }
  // Against a limit, steps bounce back.
  s.gunX = 30;
  TypeKeys(Keys("4"));
  // PlayFrames alone applies the limit too: 30 - 4 = 26, pushed back to 32. On the right, 580 + 4
  // = 584 becomes 578.
  rig.engine.PlayFrames();
  EXPECT_EQ(s.gunX, 32);
  s.gunX = 580;
  TypeKeys(Keys("6"));
  rig.engine.PlayFrames();
  EXPECT_EQ(s.gunX, 578);
}

// The wait ends at the nth change of the whole second, so its length depends on where in a second
// it began. For 2 seconds that is more than one and at most two; the bounds allow one tick of
// slack either way.
TEST(WaitSeconds, CountsChangesOfTheWholeSecond) {
  struct Case {
    std::uint32_t startTick;
    float seconds;
    int wholeSecondAfter;  // -1: the start's whole second + seconds
  } cases[] = {
      {pc::VirtualMachine::kNoon, 1, -1},
      {pc::VirtualMachine::kNoon, 2, -1},
      {pc::VirtualMachine::kNoon + 17, 2, -1},
      {pc::kTicksPerDay - 3, 1, 0},  // midnight is a change like any other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.startTick << " " << c.seconds);
    Rig rig(c.startTick);
    const std::uint64_t before = rig.vm.elapsedTicks();
    const float start = std::floor(ClockAt(before, c.startTick));
    rig.engine.WaitSeconds(c.seconds);
    const std::uint64_t waited = rig.vm.elapsedTicks() - before;
    const float end = std::floor(ClockAt(rig.vm.elapsedTicks(), c.startTick));
    // Past midnight the clock starts again from 0, so start + seconds would never be reached and
    // that case names its end.
    EXPECT_EQ(end, c.wholeSecondAfter < 0 ? start + c.seconds : c.wholeSecondAfter);
    // More than n - 1 and at most n seconds, at 18.2 ticks a second.
    EXPECT_GT(static_cast<double>(waited), (c.seconds - 1) * 18.2 - 1);
    EXPECT_LE(static_cast<double>(waited), c.seconds * 18.2 + 1);
  }
}

}  // namespace
}  // namespace marbloon::testing
