#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pc/Machine.h"

namespace marbloon::media {

// The picture as a window shows it: colour indices through the palette, the mouse pointer on
// top, scaled into whatever size the window has.

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The largest rectangle of the picture's shape that fits an output of `width` x `height`
// pixels, centred. The shape is 4:3, as a monitor showed the mode, or 640:350 (square pixels).
Rect FitPicture(int width, int height, bool squareAspect);

// Whole-number enlargement before the final smooth scaling: the smallest that covers `dest`
// in each direction, so that the smooth step only ever shrinks and no edge blurs over more
// than one output pixel. `maxTexture` (0 = no limit) caps the enlarged size.
struct Prescale {
  int x = 1;
  int y = 1;
  friend bool operator==(const Prescale&, const Prescale&) = default;
};
Prescale SharpPrescale(const Rect& dest, int maxTexture);

// The screen pixel under an output position, clamped to the screen.
std::pair<int, int> OutputToScreen(const Rect& dest, double x, double y);

inline constexpr int kPictureSize = pc::kScreenWidth * pc::kScreenHeight;

// The framebuffer as 0xAARRGGBB pixels, row by row, into `argb` (kPictureSize entries); only
// the rows from `firstRow` to `lastRow` when given.
void ExpandPicture(const pc::Framebuffer& pixels, const pc::Palette& palette, std::uint32_t* argb,
                   int firstRow = 0, int lastRow = pc::kScreenHeight - 1);

// Where one output row (or column) of the enlarged picture takes its colour: between two
// screen pixels, `weight` (0-128) parts of the second. The weights are those of a bilinear
// shrink of the sharply prescaled picture with 7-bit fractions, so a window shows the same
// pixels whether it is drawn here or by a renderer's linear scaling of that texture.
struct ScaleTap {
  int first = 0;
  int second = 0;
  int weight = 0;
  friend bool operator==(const ScaleTap&, const ScaleTap&) = default;
};

// The taps of `outputSize` pixels across a screen of `screenSize` pixels prescaled `prescale`
// times. An output of exactly the prescaled size takes every pixel whole.
std::vector<ScaleTap> SmoothScaleTaps(int screenSize, int prescale, int outputSize);

// The picture enlarged into `dest.w` x `dest.h` output pixels, row by row. An output row mixes
// two screen rows scaled across; the last two made are kept, for the columns asked, with a
// copy of the screen pixels they were made from, so that the output rows between the same two
// screen rows scale them across once.
class PictureScaler {
 public:
  void layout(const Rect& dest, Prescale prescale);
  const Rect& dest() const { return dest_; }

  // A run of output columns, [begin, end).
  struct Span {
    int begin = 0;
    int end = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };

  // Output row `row` (0 to dest.h - 1) of the expanded picture `argb`, into `out` (dest.w
  // pixels); only its output columns from `begin` to `end` - 1 when given.
  void scaleRow(const std::uint32_t* argb, int row, std::uint32_t* out) {
    scaleRow(argb, row, out, 0, dest_.w);
  }
  void scaleRow(const std::uint32_t* argb, int row, std::uint32_t* out, int begin, int end) {
    const Span span{begin, end};
    scaleRow(argb, row, out, &span, 1);
  }
  // The same for several runs of columns, left to right: a screen row is compared with its
  // copy once for all of them.
  void scaleRow(const std::uint32_t* argb, int row, std::uint32_t* out, const Span* spans,
                std::size_t count);
  // Whether output row `row` is the same as the one before it, whatever the picture.
  bool repeatsRowAbove(int row) const;
  // The output rows that show any of the screen rows `first` to `last`: [begin, end).
  std::pair<int, int> outputRows(int first, int last) const;
  // The output columns that show any of the screen columns `first` to `last`: [begin, end).
  std::pair<int, int> outputColumns(int first, int last) const;

 private:
  // Screen row `screenRow` scaled across in the output columns of `spans`: each byte of every
  // output pixel at 7 more bits, at its output column's place.
  const std::uint16_t* across(const std::uint32_t* argb, int screenRow, const Span* spans,
                              std::size_t count);

  Rect dest_;
  std::vector<ScaleTap> rows_;
  std::vector<ScaleTap> columns_;
  bool wholeColumns_ = true;  // every column takes one screen pixel whole
  // The columns again: those that take one screen pixel whole, and those that mix two.
  struct Whole {
    int to;
    int from;
  };
  struct Blend {
    int to;
    int first;
    int second;
    int weight;
  };
  std::vector<Whole> whole_;
  std::vector<Blend> blends_;
  // The screen rows last scaled across: which, in which columns, from which pixels.
  struct Across {
    int screenRow = -1;
    std::uint64_t used = 0;
    std::vector<Span> spans;
    std::vector<std::uint32_t> source;
    std::vector<std::uint16_t> wide;  // dest.w pixels, those of the spans made
  };
  std::array<Across, 2> kept_;
  std::uint64_t uses_ = 0;
  std::vector<Span> clamped_;
};

// Scanlines, a pass of its own after scaling: the window darkens every other output row of
// the picture by a quarter. Screenshots and clips never see it.
void DarkenRow(std::uint32_t* row, int width);

inline constexpr int kPointerWidth = 12;
inline constexpr int kPointerHeight = 19;

// The mouse pointer, a white arrow edged in black, with its tip at (x, y) of the expanded
// picture; the parts outside the screen are left out.
void DrawPointer(std::uint32_t* argb, int x, int y);

}  // namespace marbloon::media
