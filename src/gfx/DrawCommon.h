#pragma once

#include <cstdint>

namespace marbloon::gfx {

// Points and counts are held to this far off the screen: far enough for any line the game
// draws, near enough that sums of two never leave an int.
inline constexpr int kCoordinateLimit = 1'000'000;

// The largest image side CaptureImage will make.
inline constexpr int kMaxImageSide = 4096;

// Colour numbers wrap to the 16 the display has, as its four planes did.
inline std::uint8_t ColorIndex(int c) { return static_cast<std::uint8_t>(c & 15); }

}  // namespace marbloon::gfx
