/*
 * Turns the framebuffer's colour indices into ARGB pixels and enlarges them into an output
 * rectangle. FitPicture places that rectangle, SharpPrescale picks the enlargement for it, and
 * PictureScaler::layout takes both and must run before rows are scaled. ExpandPicture fills the
 * picture, DrawPointer may draw over it, scaleRow makes output rows from it and DarkenRow can dim
 * them. SmoothScaleTaps works out at layout which screen pixels each output row and column mixes,
 * so scaling only looks them up. The scaler rewrites its own kept rows while scaling, so one
 * instance cannot serve two threads at once.
 */
#include "media/Picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marbloon::media {

namespace {

// '#' black edge, 'o' white, blank clear; the tip is the top-left corner.
constexpr std::array<std::string_view, kPointerHeight> kArrow = {
    "#           ",  //
    "##          ",  //
    "#o#         ",  //
    "#oo#        ",  //
    "#ooo#       ",  //
    "#oooo#      ",  //
    "#ooooo#     ",  //
    "#oooooo#    ",  //
    "#ooooooo#   ",  //
    "#oooooooo#  ",  //
    "#ooooooooo# ",  //
    "#oooooo#####",  //
    "#ooo#oo#    ",  //
    "#oo# #oo#   ",  //
    "#o#  #oo#   ",  //
    "##    #oo#  ",  //
    "#     #oo#  ",  //
    "       #oo# ",  //
    "       ###  ",  //
};

}  // namespace

// Compares the shapes by cross-multiplying in 64 bits, so nothing is rounded before the choice.
// For 1920 x 1080 at 4:3, 1920 * 3 exceeds 1080 * 4, so the height limits: h = 1080, w = (1080 * 4
// + 1) / 3 = 1440, x = 240. An output without area gives the empty Rect.
Rect FitPicture(int width, int height, bool squareAspect) {
  const std::int64_t across = squareAspect ? pc::kScreenWidth : 4;
  const std::int64_t down = squareAspect ? pc::kScreenHeight : 3;
  Rect r;
  if (width <= 0 || height <= 0) return r;
  if (std::int64_t{width} * down <= std::int64_t{height} * across) {
    r.w = width;
    r.h = static_cast<int>((std::int64_t{width} * down + across / 2) / across);
  } else {
    r.h = height;
    r.w = static_cast<int>((std::int64_t{height} * across + down / 2) / down);
  }
  // Rounding may not push a side past the output, and a very thin output still gets one pixel.
  r.w = std::clamp(r.w, 1, width);
  r.h = std::clamp(r.h, 1, height);
  r.x = (width - r.w) / 2;
  r.y = (height - r.h) / 2;
  return r;
}

// Rounds up: 1440 x 1080 gives 2079 / 640 = 3 across and 1429 / 350 = 4 down. A texture limit
// rounds down instead, but the factor stays at least 1 even when the limit is smaller than the
// screen.
Prescale SharpPrescale(const Rect& dest, int maxTexture) {
  auto factor = [maxTexture](int size, int source) {
    int f = std::max(1, (size + source - 1) / source);
    if (maxTexture > 0) f = std::max(1, std::min(f, maxTexture / source));
    return f;
  };
  return {factor(dest.w, pc::kScreenWidth), factor(dest.h, pc::kScreenHeight)};
}

std::pair<int, int> OutputToScreen(const Rect& dest, double x, double y) {
  if (dest.w <= 0 || dest.h <= 0) return {0, 0};
  auto map = [](double v, int origin, int size, int screen) {
    // Floor, not truncation, then a clamp while still a double, so positions far outside the
    // rectangle cannot overflow the int. With origin 240 and size 1440, x = 960 gives 720 * 640 /
    // 1440 = 320.
    double s = std::floor((v - origin) * screen / size);
    return static_cast<int>(std::clamp(s, 0.0, static_cast<double>(screen - 1)));
  };
  return {map(x, dest.x, dest.w, pc::kScreenWidth), map(y, dest.y, dest.h, pc::kScreenHeight)};
}

// `argb` is the start of the whole picture even when only some rows are asked for; the other rows
// keep what they held. Rows outside the screen are cut off, and a range left empty writes nothing.
void ExpandPicture(const pc::Framebuffer& pixels, const pc::Palette& palette, std::uint32_t* argb,
                   int firstRow, int lastRow) {
  std::array<std::uint32_t, 16> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = 0xFF000000u | pc::EgaColorToRgb(palette[i]);
  firstRow = std::max(firstRow, 0);
  lastRow = std::min(lastRow, pc::kScreenHeight - 1);
  if (firstRow > lastRow) return;
  auto begin = static_cast<std::size_t>(firstRow) * pc::kScreenWidth;
  auto end = static_cast<std::size_t>(lastRow + 1) * pc::kScreenWidth;
  // The mask keeps the index inside the 16 colours whatever the upper bits hold.
  for (std::size_t i = begin; i < end; ++i) argb[i] = colours[pixels[i] & 0x0F];
}

// Example: 640 pixels prescaled 3 times into 1440 give step 87381 and start 10923. Output 1 lands
// on texel 1.5, between two copies of screen pixel 0, so it is whole. Output 2 lands at 185685,
// texel 2 with weight 106, and texels 2 and 3 belong to screen pixels 0 and 1: the tap is {0, 1,
// 106}.
std::vector<ScaleTap> SmoothScaleTaps(int screenSize, int prescale, int outputSize) {
  std::vector<ScaleTap> taps(static_cast<std::size_t>(std::max(outputSize, 0)));
  const int texels = screenSize * prescale;
  if (outputSize == texels) {
    for (int o = 0; o < outputSize; ++o)
      taps[static_cast<std::size_t>(o)] = {o / prescale, o / prescale, 0};
    return taps;
  }
  // Positions in 16.16 fixed point, each output pixel's centre taken into the texture.
  constexpr std::int64_t kOne = 1 << 16;
  // Unsigned, so that up to 65535 texels survive the shift.
  const auto step = static_cast<std::int64_t>((static_cast<std::uint32_t>(texels) << 16) /
                                              static_cast<std::uint32_t>(outputSize));
  // Half a step less half a texel, rounded: the centre of output pixel 0, measured from the centre
  // of texel 0. It is negative when the output is larger than the texture, and such positions take
  // texel 0 whole.
  const std::int64_t start = ((step * (kOne / 2) + 0x8000) >> 16) - kOne / 2;
  for (int o = 0; o < outputSize; ++o) {
    std::int64_t position = start + step * o;
    int texel = 0;
    int weight = 0;
    if (position >= 0) {
      texel = static_cast<int>(position >> 16);
      // The last texel has no neighbour to mix with.
      if (texel > texels - 2) {
        texel = texels - 1;
      } else {
        // The top 7 of the 16 fraction bits, so 0 to 127.
        weight = static_cast<int>((position >> 9) & 127);
      }
    }
    ScaleTap tap{texel / prescale, std::min(texel + 1, texels - 1) / prescale, weight};
    // Taps that need one screen pixel all get the same form, second equal to first and weight 0.
    // layout sorts columns by that weight, repeatsRowAbove compares whole taps, and TapsOf must
    // not count a neighbour that adds nothing.
    if (tap.first == tap.second || tap.weight == 0) tap = {tap.first, tap.first, 0};
    taps[static_cast<std::size_t>(o)] = tap;
  }
  return taps;
}

// Both lists are filled in ascending output column, which the binary searches in across rely on.
void PictureScaler::layout(const Rect& dest, Prescale prescale) {
  dest_ = dest;
  rows_ = SmoothScaleTaps(pc::kScreenHeight, prescale.y, dest.h);
  columns_ = SmoothScaleTaps(pc::kScreenWidth, prescale.x, dest.w);
  wholeColumns_ = dest.w == pc::kScreenWidth * prescale.x;
  whole_.clear();
  blends_.clear();
  for (int to = 0; to < static_cast<int>(columns_.size()); ++to) {
    const ScaleTap& c = columns_[static_cast<std::size_t>(to)];
    if (c.weight == 0)
      whole_.push_back({to, c.first});
    else
      blends_.push_back({to, c.first, c.second, c.weight});
  }
  const auto width = static_cast<std::size_t>(std::max(dest.w, 0));
  for (Across& kept : kept_) {
    // Screen row -1 matches no real row, so nothing scaled for the old layout is used again. The
    // buffer gets its full size here, four 16-bit values a pixel, and across never resizes it;
    // whole columns take the path in scaleRow that needs none.
    kept = {};
    if (!wholeColumns_) kept.wide.assign(width * 4, 0);
  }
}

// Equal taps mean equal pixels, so a caller can copy the row above instead of scaling. `row` must
// be below dest.h.
bool PictureScaler::repeatsRowAbove(int row) const {
  return row > 0 &&
         rows_[static_cast<std::size_t>(row)] == rows_[static_cast<std::size_t>(row - 1)];
}

namespace {

// The taps that take any of the screen pixels `first` to `last`: [begin, end).
std::pair<int, int> TapsOf(const std::vector<ScaleTap>& taps, int first, int last) {
  // Trimming from both ends suffices because taps never step backwards. Begin equals end when no
  // tap qualifies.
  int begin = 0;
  int end = static_cast<int>(taps.size());
  while (begin < end && taps[static_cast<std::size_t>(begin)].second < first) ++begin;
  while (end > begin && taps[static_cast<std::size_t>(end - 1)].first > last) --end;
  return {begin, end};
}

}  // namespace

std::pair<int, int> PictureScaler::outputRows(int first, int last) const {
  return TapsOf(rows_, first, last);
}

// In the 640 to 1440 example, screen column 1 gives [2, 5): column 2 mixes it with 0, column 3
// takes it whole and column 4 mixes it with 2.
std::pair<int, int> PictureScaler::outputColumns(int first, int last) const {
  return TapsOf(columns_, first, last);
}

namespace {

// a (128 - w) + b w in each channel, at 7 more bits: red and blue in one word, green in another.
struct Mixed {
  // A channel reaches at most 255 * 128 = 32640, under 16 bits, so blue cannot spill into red.
  std::uint32_t redBlue;
  std::uint32_t green;
};
inline Mixed Mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  return {(a & 0xFF00FFu) * (128 - w) + (b & 0xFF00FFu) * w,
          ((a >> 8) & 0xFFu) * (128 - w) + ((b >> 8) & 0xFFu) * w};
}
inline std::uint32_t Pixel(const Mixed& m) {
  // The mask drops red's fraction bits, which the shift moves in above blue. Alpha is not mixed
  // but set opaque.
  return 0xFF000000u | ((m.redBlue >> 7) & 0xFF00FFu) | ((m.green >> 7) << 8);
}

// The four bytes of a pixel, each in 16 bits of its own, in the same order: in memory too,
// whichever end comes first. Mixing two of them keeps every bit, as no channel can carry into
// the next.
inline std::uint64_t Spread(std::uint32_t p) {
  // Widened first, or the shifts would lose the upper bytes: 0xFF804020 becomes
  // 0x00FF008000400020.
  const std::uint64_t v = p;
  return (v & 0xFFu) | (v & 0xFF00u) << 8 | (v & 0xFF0000u) << 16 | (v & 0xFF000000u) << 24;
}

// out[i] = (a[i] (128 - down) + b[i] down) >> 14. Compilers make poor work of it (a 32-bit
// multiply, which the first vector instructions lack), while a multiply-add of 16-bit pairs
// is one instruction: a and b fit 15 bits, the weights 8.
void BlendRows(const std::uint16_t* a, const std::uint16_t* b, std::uint32_t down,
               std::uint8_t* out, std::size_t size) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each 32-bit lane holds the pair (128 - down, down), matching the interleaved a and b, so one
  // multiply-add gives the weighted sum. It reads its inputs as signed, which holds as they stay
  // at or below 32640.
  const __m128i weights = _mm_set1_epi32(static_cast<int>(down << 16 | (128 - down)));
  auto mix = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    const __m128i low = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, y), weights), 14);
    const __m128i high = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, y), weights), 14);
    return _mm_packs_epi32(low, high);
  };
  for (; i + 16 <= size; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(mix(i), mix(i + 8)));
#endif
  // Finishes what is left after the blocks of 16, or does it all without SSE2, with the same
  // result.
  for (; i < size; ++i)
    out[i] = static_cast<std::uint8_t>((a[i] * (128 - down) + b[i] * down) >> 14);
}

}  // namespace

// The spans must not be empty. The result points into kept_ and holds good only in the columns of
// `spans`; other columns may be left from earlier calls. It survives one further call for a
// different row, which scaleRow needs for its upper and lower rows.
const std::uint16_t* PictureScaler::across(const std::uint32_t* argb, int screenRow,
                                           const Span* spans, std::size_t count) {
  const std::uint32_t* source = argb + static_cast<std::ptrdiff_t>(screenRow) * pc::kScreenWidth;
  // The screen pixels that the output columns of a span take.
  auto sourceOf = [this](const Span& s) {
    // Columns [2, 5) of the example take screen pixels 0 to 2, so [0, 3).
    return std::pair{columns_[static_cast<std::size_t>(s.begin)].first,
                     columns_[static_cast<std::size_t>(s.end - 1)].second + 1};
  };
  auto sameSpans = [&](const Across& a) {
    return a.spans.size() == count && std::equal(a.spans.begin(), a.spans.end(), spans);
  };
  auto sameSource = [&](const Across& a) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      auto [from, to] = sourceOf(spans[i]);
      const auto n = static_cast<std::size_t>(to - from);
      if (std::memcmp(a.source.data() + at, source + from, n * sizeof(std::uint32_t)) != 0)
        return false;
      at += n;
    }
    return true;
  };
  // Prefers the entry for this row and these spans, even if its pixels changed, so that it is
  // remade in place; otherwise takes the one used longest ago.
  Across* kept = &kept_[0];
  for (Across& a : kept_) {
    if (a.screenRow == screenRow && sameSpans(a)) {
      kept = &a;
      break;
    }
    if (a.used < kept->used) kept = &a;
  }
  // Stamped before returning, so the next call for another row replaces the other entry.
  kept->used = ++uses_;
  if (kept->screenRow == screenRow && sameSpans(*kept) && sameSource(*kept))
    return kept->wide.data();

  kept->screenRow = screenRow;
  kept->spans.assign(spans, spans + count);
  kept->source.clear();
  std::uint16_t* wide = kept->wide.data();
  for (std::size_t i = 0; i < count; ++i) {
    const Span& span = spans[i];
    auto [from, to] = sourceOf(span);
    kept->source.insert(kept->source.end(), source + from, source + to);
    // Whole pixels and mixed ones apart: the weights come in no order a processor could guess.
    auto whole = std::partition_point(whole_.begin(), whole_.end(),
                                      [&span](const Whole& c) { return c.to < span.begin; });
    for (; whole != whole_.end() && whole->to < span.end; ++whole) {
      // Shifting by 7 is a mix with weight 0, which puts whole pixels on the same scale as mixed
      // ones.
      const std::uint64_t lanes = Spread(source[whole->from] | 0xFF000000u) << 7;
      std::memcpy(wide + whole->to * 4, &lanes, sizeof lanes);
    }
    auto blend = std::partition_point(blends_.begin(), blends_.end(),
                                      [&span](const Blend& c) { return c.to < span.begin; });
    for (; blend != blends_.end() && blend->to < span.end; ++blend) {
      const auto w = static_cast<std::uint64_t>(blend->weight);
      // One 64-bit multiply weighs all four channels.
      const std::uint64_t lanes = Spread(source[blend->first] | 0xFF000000u) * (128 - w) +
                                  Spread(source[blend->second] | 0xFF000000u) * w;
      std::memcpy(wide + blend->to * 4, &lanes, sizeof lanes);
    }
  }
  return wide;
}

// Writes only the columns of the spans, each at its own place in `out`, and leaves the rest alone.
// When every column is whole, screen pixels are simply repeated and across is not needed.
void PictureScaler::scaleRow(const std::uint32_t* argb, int row, std::uint32_t* out,
                             const Span* spans, std::size_t count) {
  const ScaleTap& tap = rows_[static_cast<std::size_t>(row)];
  const auto down = static_cast<std::uint32_t>(tap.weight);
  if (wholeColumns_) {
    const std::uint32_t* top = argb + tap.first * pc::kScreenWidth;
    const std::uint32_t* bottom = argb + tap.second * pc::kScreenWidth;
    auto pixel = [&](int x) { return down == 0 ? top[x] : Pixel(Mix(top[x], bottom[x], down)); };
    const int repeat = dest_.w / pc::kScreenWidth;
    for (std::size_t s = 0; s < count; ++s) {
      const int begin = std::max(spans[s].begin, 0);
      const int end = std::min(spans[s].end, dest_.w);
      if (begin >= end) continue;
      // The screen pixels wholly inside the columns, then the parts of those at either end.
      const int x0 = (begin + repeat - 1) / repeat;
      // With repeat 3, columns [4, 11) give x0 = 2 and x1 = 3: pixel 2 fills 6 to 8, and the loops
      // below add 4 to 5 and 9 to 10.
      const int x1 = end / repeat;
      std::uint32_t* line = out + x0 * repeat;
      if (repeat == 2) {
        for (int x = x0; x < x1; ++x, line += 2) line[0] = line[1] = pixel(x);
      } else {
        for (int x = x0; x < x1; ++x) {
          const std::uint32_t p = pixel(x);
          for (int k = 0; k < repeat; ++k) *line++ = p;
        }
      }
      for (int o = begin; o < std::min(x0 * repeat, end); ++o) out[o] = pixel(o / repeat);
      // Starting no earlier than x0 * repeat keeps a span inside a single screen pixel from being
      // drawn twice.
      for (int o = std::max(x1 * repeat, x0 * repeat); o < end; ++o) out[o] = pixel(o / repeat);
    }
    return;
  }
  // Across first, then down, keeping every bit until the end: the same sum as the other way.
  // Byte by byte in memory's order, for the compiler to do many at once.
  clamped_.clear();
  for (std::size_t s = 0; s < count; ++s) {
    const int begin = std::max(spans[s].begin, 0);
    const int end = std::min(spans[s].end, dest_.w);
    // Empty spans must go, since across reads the column at end - 1.
    if (begin < end) clamped_.push_back({begin, end});
  }
  if (clamped_.empty()) return;
  const std::uint16_t* upper = across(argb, tap.first, clamped_.data(), clamped_.size());
  const std::uint16_t* lower =
      down == 0 ? upper : across(argb, tap.second, clamped_.data(), clamped_.size());
  for (const Span& span : clamped_) {
    // Counts bytes in `out` and 16-bit values in the wide rows alike, as both have four to a
    // pixel.
    const std::size_t from = static_cast<std::size_t>(span.begin) * 4;
    const std::size_t size = static_cast<std::size_t>(span.end - span.begin) * 4;
    auto* __restrict bytes = reinterpret_cast<std::uint8_t*>(out) + from;
    if (down == 0) {
      const std::uint16_t* __restrict wide = upper + from;
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(wide[i] >> 7);
    } else {
      BlendRows(upper + from, lower + from, down, bytes, size);
    }
  }
}

void DarkenRow(std::uint32_t* row, int width) {
  // The mask removes bits shifted in from the neighbouring channel and spares alpha. A quarter
  // never exceeds its channel, so nothing borrows: 0xFFFF8040 becomes 0xFFC06030.
  for (int x = 0; x < width; ++x) row[x] -= (row[x] >> 2) & 0x3F3F3Fu;
}

// Overwrites the picture without saving what was there; expanding those rows again removes the
// arrow.
void DrawPointer(std::uint32_t* argb, int x, int y) {
  for (int row = 0; row < static_cast<int>(kArrow.size()); ++row) {
    int py = y + row;
    if (py < 0 || py >= pc::kScreenHeight) continue;
    std::string_view line = kArrow[static_cast<std::size_t>(row)];
    for (int col = 0; col < static_cast<int>(line.size()); ++col) {
      int px = x + col;
      char c = line[static_cast<std::size_t>(col)];
      // Tested before the write, or a column past the edge would land in the next row. At x = 636
      // only columns 0 to 3 are drawn.
      if (px < 0 || px >= pc::kScreenWidth || c == ' ') continue;
      argb[py * pc::kScreenWidth + px] = c == '#' ? 0xFF000000u : 0xFFFFFFFFu;
    }
  }
}

}  // namespace marbloon::media
