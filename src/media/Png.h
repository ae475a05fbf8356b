#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"
#include "pc/Machine.h"

namespace marbloon::media {

// The screen as it shows: every colour index through the palette, 640 x 350 RGB.
Result<std::vector<std::uint8_t>> EncodeScreenPng(const pc::Framebuffer& pixels,
                                                  const pc::Palette& palette);

// Writes EncodeScreenPng to `path`, or says why not, naming the path.
Status WriteScreenshotPng(const std::string& path, const pc::Framebuffer& pixels,
                          const pc::Palette& palette);

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// Any PNG as RGB, or why it cannot be read, naming the path.
Result<RgbImage> ReadPng(const std::string& path);

}  // namespace marbloon::media
