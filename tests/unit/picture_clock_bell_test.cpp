#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "live/BellTone.h"
#include "media/Picture.h"
#include "pc/DayClock.h"
#include "pc/Machine.h"

namespace marbloon::media {

using namespace marbloon::pc;
using namespace marbloon::live;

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

TEST(Picture, ScanlinesTakeAQuarterOffEveryChannel) {
  std::vector<std::uint32_t> row = {0xFF000000u, 0xFFFFFFFFu, 0xFFAA5500u, 0xFF555555u,
                                    0xFF030201u};
  DarkenRow(row.data(), 4);  // the last is not the row's
  EXPECT_EQ(row, (std::vector<std::uint32_t>{0xFF000000u, 0xFFC0C0C0u, 0xFF804000u, 0xFF404040u,
                                             0xFF030201u}));
}

TEST(Picture, SmoothScaleTapsFollowTheLinearShrinkOfThePrescaledPicture) {
  struct Case {
    const char* what;
    int screen, prescale, output, at;
    ScaleTap tap;
  } cases[] = {
      {"exact doubling", 640, 2, 1280, 1279, {639, 639, 0}},
      {"4:3 top row blends inside one screen row", 350, 3, 960, 0, {0, 0, 0}},
      {"4:3 third row straddles rows 0 and 1", 350, 3, 960, 2, {0, 1, 30}},
      {"4:3 last row is the last screen row", 350, 3, 960, 959, {349, 349, 0}},
      {"half size, first", 350, 1, 175, 0, {0, 1, 64}},
      {"half size, last", 350, 1, 175, 174, {348, 349, 64}},
      {"a stretch past the texture pads at the start", 350, 1, 1000, 0, {0, 0, 0}},
      {"and at the end", 350, 1, 1000, 999, {349, 349, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto taps = SmoothScaleTaps(c.screen, c.prescale, c.output);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.output));
    EXPECT_EQ(taps[static_cast<std::size_t>(c.at)], c.tap);
    for (std::size_t i = 1; i < taps.size(); ++i) {
      EXPECT_LE(taps[i - 1].first, taps[i].first) << "at " << i;
      EXPECT_LE(taps[i].second, taps[i].first + 1) << "at " << i;
    }
  }
}

class Scaler : public ::testing::Test {
 protected:
  // Scales the whole picture into `width` x `height` as a window of that size shows it.
  std::vector<std::uint32_t> scale(int width, int height, bool square = false) {
    Rect dest = FitPicture(width, height, square);
    scaler.layout(dest, SharpPrescale(dest, 0));
    std::vector<std::uint32_t> out(static_cast<std::size_t>(dest.w * dest.h));
    for (int row = 0; row < dest.h; ++row)
      scaler.scaleRow(argb.data(), row, out.data() + static_cast<std::ptrdiff_t>(row) * dest.w);
    return out;
  }
  void setRow(int row, std::uint32_t colour) {
    std::fill_n(argb.begin() + row * kScreenWidth, kScreenWidth, colour);
  }

  std::vector<std::uint32_t> argb = std::vector<std::uint32_t>(kPictureSize, 0xFF000000u);
  PictureScaler scaler;
};

// One colour everywhere stays that colour at any size: the edges take no black from outside.
TEST_F(Scaler, AnEvenColourStaysEvenAtEverySize) {
  std::fill(argb.begin(), argb.end(), 0xFF55AAFFu);
  for (auto [w, h] : {std::pair{1280, 960}, {1001, 777}, {700, 900}, {320, 175}, {1920, 1440}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto out = scale(w, h);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF55AAFFu), static_cast<long>(out.size()));
  }
}

// Rows of the 4:3 picture that fall between two screen rows mix them; the rest copy one.
TEST_F(Scaler, RowsBetweenScreenRowsMixTheirColours) {
  setRow(0, 0xFFFFFFFFu);  // white over black
  auto out = scale(1280, 960);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);
  EXPECT_EQ(out[1280], 0xFFFFFFFFu);
  // Output row 2 is 30/128 of screen row 1 (black) over row 0: 255 * 98 / 128 = 195.
  EXPECT_EQ(out[2 * 1280], 0xFFC3C3C3u);
  EXPECT_EQ(out[2 * 1280 + 1279], 0xFFC3C3C3u);
  EXPECT_EQ(out[3 * 1280], 0xFF000000u);
}

// Whatever one screen row shows reaches only the output rows that outputRows names for it,
// and drawing those rows again is all a change needs.
TEST_F(Scaler, AChangedScreenRowTouchesOnlyTheOutputRowsNamedForIt) {
  for (auto [w, h, square] :
       {std::tuple{1280, 960, false}, {1001, 777, false}, {1280, 700, true}, {320, 175, false}}) {
    auto before = scale(w, h, square);
    for (int row : {0, 1, 100, 211, 348, 349}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " row " + std::to_string(row));
      setRow(row, 0xFFFF5555u);
      auto after = scale(w, h, square);
      setRow(row, 0xFF000000u);
      auto [begin, end] = scaler.outputRows(row, row);
      const int width = scaler.dest().w;
      int touched = 0;
      for (int out = 0; out < scaler.dest().h; ++out) {
        bool differs = !std::equal(before.begin() + out * width, before.begin() + (out + 1) * width,
                                   after.begin() + out * width);
        if (differs) {
          ++touched;
          EXPECT_TRUE(out >= begin && out < end) << "output row " << out;
        }
      }
      EXPECT_GT(touched, 0);
    }
  }
}

// The scaler as it was first written, kept to hold the fast one to it: every output pixel
// mixes two screen rows, then two of those mixes across.
std::vector<std::uint32_t> SlowScale(const std::vector<std::uint32_t>& argb, const Rect& dest,
                                     Prescale prescale) {
  auto rows = SmoothScaleTaps(kScreenHeight, prescale.y, dest.h);
  auto columns = SmoothScaleTaps(kScreenWidth, prescale.x, dest.w);
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(dest.w * dest.h));
  for (const ScaleTap& r : rows) {
    const std::uint32_t* top = argb.data() + r.first * kScreenWidth;
    const std::uint32_t* bottom = argb.data() + r.second * kScreenWidth;
    const auto down = static_cast<std::uint32_t>(r.weight);
    auto mix = [down](std::uint32_t a, std::uint32_t b) {
      return std::pair{(a & 0xFF00FFu) * (128 - down) + (b & 0xFF00FFu) * down,
                       ((a >> 8) & 0xFFu) * (128 - down) + ((b >> 8) & 0xFFu) * down};
    };
    for (const ScaleTap& c : columns) {
      auto [leftRedBlue, leftGreen] = mix(top[c.first], bottom[c.first]);
      auto [rightRedBlue, rightGreen] = mix(top[c.second], bottom[c.second]);
      const auto w = static_cast<std::uint64_t>(c.weight);
      auto across = [w](std::uint32_t l, std::uint32_t r, int shift) {
        return static_cast<std::uint32_t>(
            ((l >> shift & 0xFFFFu) * (128 - w) + (r >> shift & 0xFFFFu) * w) >> 14);
      };
      out.push_back(0xFF000000u | across(leftRedBlue, rightRedBlue, 16) << 16 |
                    across(leftGreen, rightGreen, 0) << 8 | across(leftRedBlue, rightRedBlue, 0));
    }
  }
  return out;
}

// Ducks, text and the pointer leave no two neighbours alike anywhere: the harshest picture.
void FillWithNoise(std::vector<std::uint32_t>& argb, std::uint32_t seed) {
  std::uint32_t state = seed;
  for (std::uint32_t& p : argb) {
    state = state * 1664525u + 1013904223u;
    p = 0xFF000000u | EgaColorToRgb(kDefaultPalette[state >> 28]);
  }
}

struct WindowSize {
  int w, h;
  bool square;
  int maxTexture;
};
// The sizes a window takes: whole multiples, the usual monitors, full screens, odd sizes, a
// renderer's texture limit.
constexpr WindowSize kWindowSizes[] = {
    {640, 480, false, 0},      {1280, 960, false, 0},  {1920, 1440, false, 0},
    {1920, 1200, false, 0},    {1920, 1080, false, 0}, {1366, 768, false, 0},
    {2560, 1440, false, 0},    {800, 600, false, 0},   {1001, 777, false, 0},
    {1600, 1000, false, 0},    {320, 175, false, 0},   {1920, 1200, true, 0},
    {1280, 700, true, 0},      {1366, 768, true, 0},   {1001, 777, true, 0},
    {2560, 1440, false, 1024},
};

std::string Named(const WindowSize& size) {
  return std::to_string(size.w) + "x" + std::to_string(size.h) + (size.square ? " square" : "") +
         (size.maxTexture ? " max " + std::to_string(size.maxTexture) : "");
}

TEST_F(Scaler, GivesTheFirstScalersPictureByteForByteAtEverySize) {
  FillWithNoise(argb, 1);
  for (const WindowSize& size : kWindowSizes) {
    SCOPED_TRACE(Named(size));
    Rect dest = FitPicture(size.w, size.h, size.square);
    Prescale prescale = SharpPrescale(dest, size.maxTexture);
    scaler.layout(dest, prescale);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(dest.w * dest.h));
    for (int row = 0; row < dest.h; ++row)
      scaler.scaleRow(argb.data(), row, out.data() + static_cast<std::ptrdiff_t>(row) * dest.w);
    EXPECT_TRUE(out == SlowScale(argb, dest, prescale));
  }
}

// As the window draws: frame after frame only the output rows of the screen rows that changed,
// the rows that repeat the one above copied, a row put back as it was, the pointer moved. The
// scaler's kept rows must never show a screen row as it was before.
TEST_F(Scaler, FramesOfChangedRowsEndAsTheWholePictureScaledAfresh) {
  for (const WindowSize& size : {kWindowSizes[5], kWindowSizes[8], kWindowSizes[12]}) {
    SCOPED_TRACE(Named(size));
    FillWithNoise(argb, 2);
    Rect dest = FitPicture(size.w, size.h, size.square);
    Prescale prescale = SharpPrescale(dest, 0);
    scaler.layout(dest, prescale);
    const auto width = static_cast<std::ptrdiff_t>(dest.w);
    std::vector<std::uint32_t> shown(static_cast<std::size_t>(dest.w * dest.h));
    auto draw = [&](int first, int last) {
      auto [begin, end] = scaler.outputRows(first, last);
      for (int row = begin; row < end; ++row) {
        auto line = shown.begin() + row * width;
        if (row > begin && scaler.repeatsRowAbove(row))
          std::copy(line - width, line, line);
        else
          scaler.scaleRow(argb.data(), row, &*line);
      }
    };
    draw(0, kScreenHeight - 1);
    const std::vector<std::uint32_t> start = argb;
    std::vector<std::uint32_t> noise(argb.size());
    for (std::uint32_t frame = 0; frame < 12; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      FillWithNoise(noise, 100 + frame);
      // A band of ducks, a status line, and every fourth frame a band put back as it was.
      const int band = static_cast<int>(frame * 29 % 300);
      const int status = static_cast<int>(330 + frame % 20);
      for (int row : {band, band + 1, band + 2, band + 30, status}) {
        const auto at = static_cast<std::ptrdiff_t>(row) * kScreenWidth;
        const auto& from = frame % 4 == 3 ? start : noise;
        std::copy_n(from.begin() + at, kScreenWidth, argb.begin() + at);
        draw(row, row);
      }
      const int pointer = (band + 150) % 320;
      DrawPointer(argb.data(), static_cast<int>(frame * 53 % 640), pointer);
      draw(pointer, pointer + kPointerHeight - 1);
      ASSERT_TRUE(shown == SlowScale(argb, dest, prescale));
    }
  }
}

// A window may draw only the columns that changed: the output rows and columns named for a
// changed block of the screen, drawn again, give the whole picture scaled afresh.
TEST_F(Scaler, AChangedBlockNeedsOnlyItsOutputRowsAndColumns) {
  struct Block {
    int top, bottom, left, right;
  } blocks[] = {
      {300, 339, 290, 349},  // the gun
      {200, 218, 400, 411},  // the pointer
      {100, 123, 20, 619},   // the ducks
      {0, 0, 0, 0},          // the corners
      {349, 349, 639, 639},
  };
  std::vector<std::uint32_t> noise(argb.size());
  for (const WindowSize& size :
       {kWindowSizes[1], kWindowSizes[3], kWindowSizes[8], kWindowSizes[11]}) {
    SCOPED_TRACE(Named(size));
    FillWithNoise(argb, 3);
    Rect dest = FitPicture(size.w, size.h, size.square);
    Prescale prescale = SharpPrescale(dest, 0);
    scaler.layout(dest, prescale);
    std::vector<std::uint32_t> shown = SlowScale(argb, dest, prescale);
    for (std::uint32_t n = 0; n < std::size(blocks); ++n) {
      const Block& b = blocks[n];
      SCOPED_TRACE("block " + std::to_string(n));
      FillWithNoise(noise, 10 + n);
      for (int y = b.top; y <= b.bottom; ++y)
        for (int x = b.left; x <= b.right; ++x)
          argb[static_cast<std::size_t>(y * kScreenWidth + x)] =
              noise[static_cast<std::size_t>(y * kScreenWidth + x)];
      auto [top, bottom] = scaler.outputRows(b.top, b.bottom);
      auto [left, right] = scaler.outputColumns(b.left, b.right);
      EXPECT_LT(right - left, dest.w * (b.right - b.left + 3) / kScreenWidth + 3);
      for (int row = top; row < bottom; ++row)
        scaler.scaleRow(argb.data(), row, shown.data() + static_cast<std::ptrdiff_t>(row) * dest.w,
                        left, right);
      ASSERT_TRUE(shown == SlowScale(argb, dest, prescale));
    }
  }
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
TEST(BellTone, VolumeScalesTheLevelAndZeroIsSilence) {
  const std::vector<std::int16_t> full = BellTone(48000);
  struct Case {
    int volume;
    int level;
  } cases[] = {{100, 6000}, {50, 3000}, {1, 60}, {0, 0}, {150, 6000}, {-5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    std::vector<std::int16_t> s = BellTone(48000, c.volume);
    ASSERT_EQ(s.size(), full.size());
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), c.level);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), -c.level);
    for (std::size_t i = 0; i < s.size(); ++i)
      if ((s[i] > 0) != (full[i] > 0) && c.level > 0) FAIL() << "the wave changed at " << i;
  }
}

}  // namespace marbloon::media
