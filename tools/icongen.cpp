// Draws the desktop icons from the game's own duck: the sprite is built the way the game builds
// it, shown as the monitor shows it (4:3, so EGA pixels stand taller than wide) and resampled
// into square RGBA pictures with a transparent background.
//
// usage: icongen OUTPUT_DIR SIZE...   writes OUTPUT_DIR/SIZE/marbloon.png for every size
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "gfx/Screen.h"
#include "gfx/Sprites.h"
#include "pc/Machine.h"
#include "pc/VirtualMachine.h"

namespace {

using marbloon::gfx::Image;

// Screen rows per window row at 4:3: 350 rows shown as tall as 480 square pixels.
constexpr double kPixelHeight = 480.0 / 350.0;
// Room left around the duck, as a share of the icon's side.
constexpr double kMargin = 1.0 / 16;

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 one past the last lit pixel
};

Box LitBox(const Image& image) {
  Box box{image.width, image.height, 0, 0};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) != 0) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x + 1);
        box.y1 = std::max(box.y1, y + 1);
      }
  return box;
}

// How much of source cell [i, i + 1) lies in [from, to).
double Overlap(int i, double from, double to) {
  return std::max(0.0, std::min<double>(i + 1, to) - std::max<double>(i, from));
}

// The lit part of `image`, centred in a size x size square: each icon pixel averages the
// screen pixels under it (premultiplied, so the transparent background does not darken edges).
std::vector<std::uint8_t> Render(const Image& image, const Box& box, int size) {
  const double width = box.x1 - box.x0;
  const double height = (box.y1 - box.y0) * kPixelHeight;
  const double room = size * (1 - 2 * kMargin);
  const double scale = room / std::max(width, height);  // icon pixels per square unit
  const double left = (size - width * scale) / 2;
  const double top = (size - height * scale) / 2;
  const marbloon::pc::Palette& palette = marbloon::pc::kDefaultPalette;

  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int ty = 0; ty < size; ++ty) {
    // The icon row in screen rows.
    const double sy0 = (ty - top) / scale / kPixelHeight + box.y0;
    const double sy1 = (ty + 1 - top) / scale / kPixelHeight + box.y0;
    for (int tx = 0; tx < size; ++tx) {
      const double sx0 = (tx - left) / scale + box.x0;
      const double sx1 = (tx + 1 - left) / scale + box.x0;
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (int y = std::max(box.y0, static_cast<int>(std::floor(sy0)));
           y < std::min(box.y1, static_cast<int>(std::ceil(sy1))); ++y) {
        const double wy = Overlap(y, sy0, sy1);
        for (int x = std::max(box.x0, static_cast<int>(std::floor(sx0)));
             x < std::min(box.x1, static_cast<int>(std::ceil(sx1))); ++x) {
          const double w = wy * Overlap(x, sx0, sx1);
          const std::uint8_t colour = image.at(x, y);
          if (colour != 0) {
            const std::uint32_t rgb = marbloon::pc::EgaColorToRgb(palette[colour]);
            r += w * (rgb >> 16 & 0xFF);
            g += w * (rgb >> 8 & 0xFF);
            b += w * (rgb & 0xFF);
            a += w;
          }
        }
      }
      area = (sx1 - sx0) * (sy1 - sy0);
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(ty) * size + tx) * 4];
      if (a > 0) {
        out[0] = static_cast<std::uint8_t>(std::lround(r / a));
        out[1] = static_cast<std::uint8_t>(std::lround(g / a));
        out[2] = static_cast<std::uint8_t>(std::lround(b / a));
        out[3] = static_cast<std::uint8_t>(std::lround(std::min(1.0, a / area) * 255));
      }
    }
  }
  return rgba;
}

bool WritePng(const std::string& path, int size, const std::vector<std::uint8_t>& rgba) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(size);
  png.height = static_cast<png_uint_32>(size);
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr)) {
    std::cerr << "icongen: " << path << ": " << png.message << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: icongen OUTPUT_DIR SIZE...\n";
    return 2;
  }
  marbloon::pc::VirtualMachine machine;
  marbloon::gfx::Clock clock(machine);
  marbloon::gfx::Screen screen(machine, clock);
  screen.SetGraphicsMode();
  const Image duck = marbloon::gfx::BuildSprites(screen).DuckImage;
  const Box box = LitBox(duck);
  if (box.x1 <= box.x0) {
    std::cerr << "icongen: the duck has no lit pixel\n";
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 8 || size > 1024) {
      std::cerr << "icongen: a size from 8 to 1024, not \"" << argv[i] << "\"\n";
      return 2;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / std::to_string(size);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
      std::cerr << "icongen: " << dir.string() << ": " << error.message() << "\n";
      return 1;
    }
    if (!WritePng((dir / "marbloon.png").string(), size, Render(duck, box, size))) return 1;
  }
  return 0;
}
