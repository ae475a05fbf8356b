/*
 * Compares each picture with a kept copy of the last one and returns the changed rows as bands;
 * the returned list is reused, so the next take() overwrites it.
 */
#include "live/web/core/ChangedRows.h"

#include <cstring>

namespace marbloon::live {

const std::vector<ChangedRows::Band>& ChangedRows::take(const pc::Framebuffer& pixels,
                                                        const pc::Palette& palette) {
  bands_.clear();
  constexpr auto kRowBytes = static_cast<std::size_t>(pc::kScreenWidth);
  if (!shown_ || palette != palette_) {
    bands_.push_back(Band{0, pc::kScreenHeight});
    pixels_ = pixels;
    palette_ = palette;
    shown_ = true;
    return bands_;
  }
  for (int row = 0; row < pc::kScreenHeight; ++row) {
    std::size_t at = static_cast<std::size_t>(row) * kRowBytes;
    if (std::memcmp(pixels.data() + at, pixels_.data() + at, kRowBytes) == 0) continue;
    std::memcpy(pixels_.data() + at, pixels.data() + at, kRowBytes);
    // The difference counts the unchanged rows between. After band 10..12, row 21 leaves 8 and
    // stretches the band to 12 rows; row 22 would start another.
    if (!bands_.empty() && row - (bands_.back().first + bands_.back().count) <= kJoinGap) {
      bands_.back().count = row - bands_.back().first + 1;
    } else {
      bands_.push_back(Band{row, 1});
    }
  }
  return bands_;
}

}  // namespace marbloon::live
