/*
 * Keeps an expanded copy of the screen and redraws what changed, first at screen size and then in
 * the window. take() compares the new screen with the last one and lists the differences as
 * blocks: bands of rows, cut by addBand into runs of columns. It draws those blocks afresh, with
 * the overlay and the pointer on top. paint() scales the same blocks into the output, so it
 * belongs after each take(): the next one starts a new list, and blocks not painted by then are
 * lost.
 */
#include "media/WindowPicture.h"

#include <algorithm>
#include <cstring>

namespace marbloon::media {

namespace {

constexpr auto kRowBytes = static_cast<std::size_t>(pc::kScreenWidth);

// The pointer's box on the screen, empty when it is all off the screen.
Rect PointerBox(const PointerSpot& p) {
  const int left = std::max(p.x, 0);
  const int top = std::max(p.y, 0);
  const int right = std::min(p.x + kPointerWidth, pc::kScreenWidth);
  const int bottom = std::min(p.y + kPointerHeight, pc::kScreenHeight);
  if (left >= right || top >= bottom) return {};
  return {left, top, right - left, bottom - top};
}

// addBand fills columns_ from these boxes without a range check of its own, so they must be cut to
// the screen first. A box wholly outside becomes all zeros, which matches no row.
Rect Clip(const Rect& r) {
  const int left = std::max(r.x, 0);
  const int top = std::max(r.y, 0);
  const int right = std::min(r.x + r.w, pc::kScreenWidth);
  const int bottom = std::min(r.y + r.h, pc::kScreenHeight);
  if (left >= right || top >= bottom) return {};
  return {left, top, right - left, bottom - top};
}

// Half the colour over the picture: its edge only, or the whole box.
void Blend(std::uint32_t* argb, const Rect& r, bool filled, std::uint32_t rgb) {
  for (int y = r.y; y < r.y + r.h; ++y) {
    const bool edgeRow = y == r.y || y == r.y + r.h - 1;
    std::uint32_t* line = argb + static_cast<std::size_t>(y) * kRowBytes;
    for (int x = r.x; x < r.x + r.w; ++x) {
      if (!filled && !edgeRow && x != r.x && x != r.x + r.w - 1) continue;
      const std::uint32_t under = line[x];
      // The mask drops the low bit of each colour byte, so the shift cannot push it into the byte
      // beside it. White over black gives 0x7F in each byte, and two halves add up to 0xFE at
      // most.
      line[x] = 0xFF000000u | (((under & 0xFEFEFEu) >> 1) + ((rgb & 0xFEFEFEu) >> 1));
    }
  }
}

}  // namespace

WindowPicture::WindowPicture() : argb_(kPictureSize) {}

const std::vector<Rect>& WindowPicture::take(const pc::Framebuffer& pixels,
                                             const pc::Palette& palette,
                                             std::optional<PointerSpot> pointer,
                                             const Overlay* overlay) {
  blocks_.clear();
  // A new palette can change the colour of pixels whose index stayed the same, which the
  // comparison of indices below would miss.
  if (!shown_ || palette != palette_) {
    pixels_ = pixels;
    palette_ = palette;
    shown_ = true;
    blocks_.push_back({0, 0, pc::kScreenWidth, pc::kScreenHeight});
  } else {
    pointerBoxes_.clear();
    // The old place is redrawn to take the arrow away, the new one to put it there.
    if (pointer != pointer_) {
      for (const auto& p : {pointer_, pointer}) {
        if (!p) continue;
        const Rect box = PointerBox(*p);
        if (box.w > 0) pointerBoxes_.push_back(box);
      }
    }
    // Blended over what is under them, so drawn afresh on the screen's own pixels each time.
    for (const Overlay* o : {static_cast<const Overlay*>(&overlay_), overlay})
      if (o)
        for (const OverlayBox& b : o->boxes) pointerBoxes_.push_back(Clip(b.box));
    for (int row = 0; row < pc::kScreenHeight; ++row) {
      const std::size_t at = static_cast<std::size_t>(row) * kRowBytes;
      rowChanged_[static_cast<std::size_t>(row)] =
          std::memcmp(pixels.data() + at, pixels_.data() + at, kRowBytes) != 0;
    }
    auto touched = [this](int row) {
      if (rowChanged_[static_cast<std::size_t>(row)]) return true;
      return std::any_of(pointerBoxes_.begin(), pointerBoxes_.end(),
                         [row](const Rect& box) { return row >= box.y && row < box.y + box.h; });
    };
    for (int row = 0; row < pc::kScreenHeight;) {
      if (!touched(row)) {
        ++row;
        continue;
      }
      int last = row;
      // Bands join over a gap of up to kJoinRows untouched rows, measured afresh from the last
      // touched one. Were kJoinRows 2, rows 10 and 13 would share a band, but 10 and 14 would not.
      for (int next = row + 1; next < pc::kScreenHeight && next - last <= kJoinRows + 1; ++next)
        if (touched(next)) last = next;
      addBand(pixels, row, last);
      row = last + 1;
    }
    // The kept screen is brought up to date after the bands are made, since addBand still compares
    // with it.
    for (int row = 0; row < pc::kScreenHeight; ++row) {
      if (!rowChanged_[static_cast<std::size_t>(row)]) continue;
      const std::size_t at = static_cast<std::size_t>(row) * kRowBytes;
      std::memcpy(pixels_.data() + at, pixels.data() + at, kRowBytes);
    }
  }
  pointer_ = pointer;
  overlay_ = overlay ? *overlay : Overlay{};
  if (blocks_.empty()) return blocks_;

  // The blocks through the palette, then the pointer on top: where a block took it away.
  std::array<std::uint32_t, 16> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = 0xFF000000u | pc::EgaColorToRgb(palette[i]);
  for (const Rect& b : blocks_) {
    for (int y = b.y; y < b.y + b.h; ++y) {
      const std::uint8_t* in = pixels.data() + static_cast<std::size_t>(y) * kRowBytes;
      std::uint32_t* line = argb_.data() + static_cast<std::size_t>(y) * kRowBytes;
      for (int x = b.x; x < b.x + b.w; ++x) line[x] = colours[in[x] & 0x0F];
    }
  }
  // The blocks cover these boxes, so their pixels are fresh from the screen here; blending over an
  // earlier blend would shift the colour further at each call.
  for (const OverlayBox& b : overlay_.boxes)
    Blend(argb_.data(), Clip(b.box), b.filled, overlay_.rgb);
  if (pointer) DrawPointer(argb_.data(), pointer->x, pointer->y);
  return blocks_;
}

void WindowPicture::addBand(const pc::Framebuffer& pixels, int first, int last) {
  columns_.fill(0);
  for (int row = first; row <= last; ++row) {
    if (!rowChanged_[static_cast<std::size_t>(row)]) continue;
    const std::size_t at = static_cast<std::size_t>(row) * kRowBytes;
    const std::uint8_t* now = pixels.data() + at;
    const std::uint8_t* before = pixels_.data() + at;
    for (std::size_t x = 0; x < kRowBytes; ++x) columns_[x] |= now[x] != before[x] ? 1 : 0;
  }
  for (const Rect& box : pointerBoxes_)
    if (box.y <= last && box.y + box.h > first)
      std::fill_n(columns_.begin() + box.x, box.w, std::uint8_t{1});
  for (int x = 0; x < pc::kScreenWidth;) {
    if (!columns_[static_cast<std::size_t>(x)]) {
      ++x;
      continue;
    }
    int end = x;
    for (int next = x + 1; next < pc::kScreenWidth && next - end <= kJoinColumns + 1; ++next)
      if (columns_[static_cast<std::size_t>(next)]) end = next;
    blocks_.push_back({x, first, end - x + 1, last - first + 1});
    x = end + 1;
  }
}

// `pitch` counts pixels, not bytes, from one output row to the next.
const std::vector<Rect>& WindowPicture::paint(PictureScaler& scaler, bool scanlines,
                                              std::uint32_t* out, std::ptrdiff_t pitch) {
  drawn_.clear();
  for (std::size_t i = 0; i < blocks_.size();) {
    // One band: its blocks share their rows, and so their output rows.
    const Rect& band = blocks_[i];
    spans_.clear();
    std::size_t j = i;
    for (; j < blocks_.size() && blocks_[j].y == band.y && blocks_[j].h == band.h; ++j) {
      auto [begin, end] = scaler.outputColumns(blocks_[j].x, blocks_[j].x + blocks_[j].w - 1);
      if (begin >= end) continue;
      // Neighbours mix into the same output columns at their edges.
      if (!spans_.empty() && begin <= spans_.back().end) {
        // Blocks come left to right, so comparing with the last span is enough: [3, 10) and [9,
        // 15) become [3, 15).
        spans_.back().end = std::max(spans_.back().end, end);
      } else {
        spans_.push_back({begin, end});
      }
    }
    // Moves on to the next band before the continue below, which would otherwise loop on this one.
    i = j;
    auto [top, bottom] = scaler.outputRows(band.y, band.y + band.h - 1);
    if (spans_.empty() || top >= bottom) continue;
    for (int row = top; row < bottom; ++row) {
      std::uint32_t* line = out + row * pitch;
      // A row like the one above is copied; with scanlines, from the last row of its kind.
      const int like = scanlines ? row - 2 : row - 1;
      // With scanlines the odd rows are darkened, so a copy must come from a row of the same
      // parity, and both steps up to it must repeat: row 7 takes row 5, already dark, if 7 is like
      // 6 and 6 like 5. Rows above `top` were not painted for this band and cannot serve.
      if (like >= top && scaler.repeatsRowAbove(row) &&
          (!scanlines || scaler.repeatsRowAbove(row - 1))) {
        const std::uint32_t* above = out + like * pitch;
        for (const PictureScaler::Span& s : spans_)
          std::memcpy(line + s.begin, above + s.begin,
                      static_cast<std::size_t>(s.end - s.begin) * sizeof(std::uint32_t));
        continue;
      }
      scaler.scaleRow(argb_.data(), row, line, spans_.data(), spans_.size());
      if (scanlines && row % 2 == 1)
        for (const PictureScaler::Span& s : spans_) DarkenRow(line + s.begin, s.end - s.begin);
    }
    for (const PictureScaler::Span& s : spans_)
      drawn_.push_back({s.begin, top, s.end - s.begin, bottom - top});
  }
  return drawn_;
}

}  // namespace marbloon::media
