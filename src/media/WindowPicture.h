#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/Picture.h"
#include "pc/Machine.h"

namespace marbloon::media {

// Where the mouse pointer's tip stands on the screen.
struct PointerSpot {
  int x = 0;
  int y = 0;
  friend bool operator==(const PointerSpot&, const PointerSpot&) = default;
};

// What a window draws over the picture and never into the screen (a ghost's gun and shot):
// boxes in one colour at half strength, outlined or filled, in screen pixels.
struct OverlayBox {
  Rect box;
  bool filled = false;
  friend bool operator==(const OverlayBox&, const OverlayBox&) = default;
};
struct Overlay {
  std::uint32_t rgb = 0;  // 0xRRGGBB
  std::vector<OverlayBox> boxes;
  friend bool operator==(const Overlay&, const Overlay&) = default;
};

// The picture as a window last showed it, composed (through the palette, the pointer on top),
// and the blocks of it that the next picture changes: a present draws and sends only those.
// In play that is a few ducks, the gun and the score, a small part of the screen.
class WindowPicture {
 public:
  WindowPicture();

  // Unchanged screen rows this short between changed ones stay in one band of blocks, and
  // unchanged columns this short between changed ones in one block: drawing a few pixels more
  // costs less than another block.
  static constexpr int kJoinRows = 2;
  static constexpr int kJoinColumns = 24;

  // The blocks of screen pixels in which this picture differs from the one taken last, band by
  // band from the top, left to right in a band, each band's blocks of the same rows; and takes
  // it. Everything the first time, after forget() and with a new palette; nothing when nothing
  // changed.
  // An overlay's boxes, the one before's too, are composed afresh at every take.
  const std::vector<Rect>& take(const pc::Framebuffer& pixels, const pc::Palette& palette,
                                std::optional<PointerSpot> pointer,
                                const Overlay* overlay = nullptr);
  // The next take() gives the whole picture (what the window showed is gone).
  void forget() { shown_ = false; }
  // The picture last taken, 0xAARRGGBB, kPictureSize pixels row by row.
  const std::uint32_t* argb() const { return argb_.data(); }

  // Draws the blocks the last take() gave, scaled by `scaler` (laid out for the window), into
  // the picture's place in the window: `out` is its top-left pixel, `pitch` pixels from one row
  // to the next. Scanlines darken every other output row, from the picture's top. Gives the
  // rectangles of output pixels drawn, from the picture's top left.
  const std::vector<Rect>& paint(PictureScaler& scaler, bool scanlines, std::uint32_t* out,
                                 std::ptrdiff_t pitch);

 private:
  void addBand(const pc::Framebuffer& pixels, int first, int last);

  bool shown_ = false;
  pc::Framebuffer pixels_{};
  pc::Palette palette_{};
  std::optional<PointerSpot> pointer_;
  Overlay overlay_;  // the one drawn last; no boxes when none
  std::vector<std::uint32_t> argb_;
  std::vector<Rect> blocks_;
  std::vector<Rect> drawn_;
  std::vector<PictureScaler::Span> spans_;
  // Per screen row: its pixels changed; per column of a band: changed in any of its rows.
  std::array<bool, pc::kScreenHeight> rowChanged_{};
  std::array<std::uint8_t, pc::kScreenWidth> columns_{};
  // Where the pointer was and is, when it moved; where an overlay was and is.
  std::vector<Rect> pointerBoxes_;
};

}  // namespace marbloon::media
