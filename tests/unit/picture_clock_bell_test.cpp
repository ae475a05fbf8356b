#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/BellTone.h"
#include "platform/DayClock.h"
#include "platform/Picture.h"

namespace marbloon::platform {
namespace {

TEST(Picture, FitsTheShapeCentredInAnyOutput) {
  struct Case {
    int w, h;
    bool square;
    Rect fit;
  } cases[] = {
      {1280, 700, true, {0, 0, 1280, 700}},      {1280, 960, false, {0, 0, 1280, 960}},
      {1920, 1080, false, {240, 0, 1440, 1080}}, {1000, 1000, false, {0, 125, 1000, 750}},
      {1920, 1080, true, {0, 15, 1920, 1050}},   {641, 480, false, {0, 0, 640, 480}},
      {3, 1000, false, {0, 499, 3, 2}},          {0, 480, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitPicture(c.w, c.h, c.square), c.fit) << c.w << "x" << c.h << " " << c.square;
}

TEST(Picture, SharpPrescaleCoversTheDestinationWithinTheTextureLimit) {
  struct Case {
    Rect dest;
    int maxTexture;
    Prescale scale;
  } cases[] = {
      {{0, 0, 1280, 700}, 0, {2, 2}},     // exact: nothing left for the smooth step
      {{0, 0, 640, 480}, 0, {1, 2}},      // 4:3 at scale 1: rows only
      {{240, 0, 1440, 1080}, 0, {3, 4}},  // just over a multiple rounds up
      {{240, 0, 1440, 1080}, 1024, {1, 2}},
      {{0, 0, 320, 175}, 0, {1, 1}},  // a window smaller than the screen
      {{0, 0, 100000, 100000}, 8192, {12, 23}},
  };
  for (const Case& c : cases) {
    Prescale p = SharpPrescale(c.dest, c.maxTexture);
    EXPECT_EQ(p, c.scale) << c.dest.w << "x" << c.dest.h << " max " << c.maxTexture;
    if (c.maxTexture == 0) {
      EXPECT_GE(p.x * kScreenWidth, c.dest.w);
      EXPECT_GE(p.y * kScreenHeight, c.dest.h);
    } else {
      EXPECT_LE(p.x * kScreenWidth, c.maxTexture);
      EXPECT_LE(p.y * kScreenHeight, c.maxTexture);
    }
  }
}

TEST(Picture, OutputPositionsBecomeScreenPixelsClampedToTheScreen) {
  const Rect dest{240, 0, 1440, 1080};  // 4:3 in 1920 x 1080
  struct Case {
    double x, y;
    int sx, sy;
  } cases[] = {
      {240, 0, 0, 0},         {242.2, 3.0, 0, 0},         {244.5, 3.1, 2, 1},
      {960, 540, 320, 175},   {1679.9, 1079.9, 639, 349}, {100, -20, 0, 0},
      {1900, 2000, 639, 349},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OutputToScreen(dest, c.x, c.y), std::make_pair(c.sx, c.sy)) << c.x << "," << c.y;
}

TEST(Picture, ExpandsThroughThePaletteWithColourZeroAsSet) {
  Framebuffer fb{};
  fb[1] = 4;
  fb[kPictureSize - 1] = 15;
  Palette palette = kDefaultPalette;
  palette[0] = 1;  // the credits' blue background
  std::vector<std::uint32_t> argb(kPictureSize);
  ExpandPicture(fb, palette, argb.data());
  EXPECT_EQ(argb[0], 0xFF0000AAu);
  EXPECT_EQ(argb[1], 0xFFAA0000u);
  EXPECT_EQ(argb[kPictureSize - 1], 0xFFFFFFFFu);
  EXPECT_EQ(std::count(argb.begin(), argb.end(), 0xFF0000AAu), kPictureSize - 2);
}

TEST(Picture, PointerIsAnEdgedArrowClippedAtTheScreenEdges) {
  constexpr std::uint32_t kPaper = 0xFF123456u;
  std::vector<std::uint32_t> argb(kPictureSize, kPaper);
  auto at = [&](int x, int y) { return argb[static_cast<std::size_t>(y * kScreenWidth + x)]; };

  DrawPointer(argb.data(), 100, 50);
  EXPECT_EQ(at(100, 50), 0xFF000000u);  // the tip is edge
  EXPECT_EQ(at(101, 53), 0xFFFFFFFFu);  // inside is white
  EXPECT_EQ(at(99, 50), kPaper);        // nothing left of or above the tip
  EXPECT_EQ(at(100, 49), kPaper);
  EXPECT_EQ(at(101, 50), kPaper);  // clear beside the tip

  // In the corner only the tip is on the screen; off the top left, only the tail.
  std::fill(argb.begin(), argb.end(), kPaper);
  DrawPointer(argb.data(), kScreenWidth - 1, kScreenHeight - 1);
  EXPECT_EQ(std::count(argb.begin(), argb.end(), kPaper), kPictureSize - 1);
  EXPECT_EQ(at(kScreenWidth - 1, kScreenHeight - 1), 0xFF000000u);
  std::fill(argb.begin(), argb.end(), kPaper);
  DrawPointer(argb.data(), -6, -10);
  auto drawn = kPictureSize - std::count(argb.begin(), argb.end(), kPaper);
  EXPECT_GT(drawn, 0);
  EXPECT_LT(drawn, 40);
  EXPECT_EQ(at(12, 12), kPaper);
}

TEST(DayClock, TicksFollowTheTimeOfDay) {
  constexpr std::uint64_t kSecond = 1'000'000;
  struct Case {
    std::uint64_t us;
    std::uint32_t ticks;
  } cases[] = {
      {0, 0},
      {54'925, 0},  // the first tick begins 54,925.4 us after midnight
      {54'926, 1},
      {3600 * kSecond, 65543},
      {43200 * kSecond, 786520},  // noon
      {kMicrosecondsPerDay - 1, kTicksPerDay - 1},
      {kMicrosecondsPerDay + kSecond / 2, kTicksPerDay - 1},  // a leap second waits
  };
  for (const Case& c : cases) EXPECT_EQ(TicksAtTimeOfDay(c.us), c.ticks) << c.us;
}

TEST(DayClock, WaitEndsExactlyWhenTheNextTickBegins) {
  constexpr std::uint64_t kSecond = 1'000'000;
  for (std::uint64_t us :
       {std::uint64_t{0}, std::uint64_t{54'925}, std::uint64_t{54'926}, std::uint64_t{12'345'678},
        43200 * kSecond + 17, kMicrosecondsPerDay - 60'000, kMicrosecondsPerDay - 10}) {
    std::uint64_t wait = MicrosecondsToNextTick(us);
    ASSERT_GE(wait, 1u) << us;
    EXPECT_LE(wait, 54'926u) << us;
    std::uint32_t now = TicksAtTimeOfDay(us);
    EXPECT_EQ(TicksAtTimeOfDay(us + wait - 1), now) << us;
    if (us + wait < kMicrosecondsPerDay) {
      EXPECT_EQ(TicksAtTimeOfDay(us + wait), now + 1) << us;
    }
  }
  EXPECT_EQ(MicrosecondsToNextTick(kMicrosecondsPerDay - 10), 10u);  // midnight
}

TEST(BellTone, IsAQuarterSecondOf800HzThenSilence) {
  for (int rate : {48000, 44100, 22050, 11025}) {
    std::vector<std::int16_t> s = BellTone(rate);
    std::size_t tone = static_cast<std::size_t>(rate) * kBellMilliseconds / 1000;
    ASSERT_EQ(s.size(), tone + static_cast<std::size_t>(rate) * kBellGapMilliseconds / 1000);
    int flips = 0;
    for (std::size_t i = 1; i < tone; ++i) {
      ASSERT_NE(s[i], 0) << rate << " at " << i;
      if ((s[i] > 0) != (s[i - 1] > 0)) ++flips;
    }
    double hz = flips / 2.0 / (kBellMilliseconds / 1000.0);
    EXPECT_NEAR(hz, 800.0, 5.0) << rate;
    EXPECT_TRUE(std::all_of(s.begin() + static_cast<std::ptrdiff_t>(tone), s.end(),
                            [](std::int16_t v) { return v == 0; }))
        << rate;
  }
}

}  // namespace
}  // namespace marbloon::platform
