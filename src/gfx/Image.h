#pragma once

#include <cstdint>
#include <vector>

namespace marbloon::gfx {

// A captured rectangle of the screen: a colour number per pixel, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  friend bool operator==(const Image&, const Image&) = default;
};

}  // namespace marbloon::gfx
