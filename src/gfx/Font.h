#pragma once

#include <array>
#include <cstdint>

namespace marbloon::gfx {

// The 8 x 14 character set in code-page-437 order; bit 7 of a row is the leftmost pixel.
extern const std::array<std::array<std::uint8_t, 14>, 256> kFont8x14;

}  // namespace marbloon::gfx
