// The desktop icons as the build draws them: the game's own duck, as tall as the monitor shows
// it, centred on a transparent square.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "gfx/Screen.h"
#include "gfx/Sprites.h"
#include "pc/VirtualMachine.h"

namespace marbloon {
namespace {

namespace fs = std::filesystem;

struct Rgba {
  int size = 0;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* at(int x, int y) const { return &bytes[(std::size_t(y) * size + x) * 4]; }
};

Rgba ReadIcon(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  EXPECT_EQ(image.width, image.height) << path;
  out.size = static_cast<int>(image.width);
  out.bytes.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr))
    ADD_FAILURE() << path << ": " << image.message;
  return out;
}

TEST(Icons, ShowTheDuckAtEverySize) {
  const std::string dir = testing::MakeScratchFolder("marbloon-icons");
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(std::system(("'" MARBLOON_ICONGEN "' '" + dir + "' 16 48 256").c_str()), 0);

  pc::VirtualMachine machine;
  gfx::Clock clock(machine);
  gfx::Screen screen(machine, clock);
  const gfx::Image duck = gfx::BuildSprites(screen).DuckImage;
  std::set<std::uint32_t> duckColours;
  int x0 = duck.width, x1 = 0, y0 = duck.height, y1 = 0;
  for (int y = 0; y < duck.height; ++y)
    for (int x = 0; x < duck.width; ++x)
      if (std::uint8_t c = duck.at(x, y); c != 0) {
        duckColours.insert(pc::EgaColorToRgb(pc::kDefaultPalette[c]));
        x0 = std::min(x0, x);
        x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
      }
  // On a 4:3 monitor a screen row stands 480 / 350 times as tall as a column is wide.
  const double duckAspect = (y1 - y0) * 480.0 / 350.0 / (x1 - x0);

  for (int size : {16, 48, 256}) {
    SCOPED_TRACE(size);
    const Rgba icon = ReadIcon(dir + "/" + std::to_string(size) + "/marbloon.png");
    ASSERT_EQ(icon.size, size);
    int left = size, right = 0, top = size, bottom = 0, offPalette = 0, inside = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const std::uint8_t* p = icon.at(x, y);
        if (p[3] == 0) continue;
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
        // Where colours meet they blend; a pixel amid its own colour must be one of the duck's.
        auto same = [&](int nx, int ny) {
          return nx >= 0 && ny >= 0 && nx < size && ny < size &&
                 std::equal(p, p + 4, icon.at(nx, ny));
        };
        const std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        if (p[3] == 255 && same(x - 1, y) && same(x + 1, y) && same(x, y - 1) && same(x, y + 1)) {
          ++inside;
          offPalette += duckColours.count(rgb) == 0;
        }
      }
    for (int corner : {0, size - 1}) {
      EXPECT_EQ(icon.at(corner, corner)[3], 0) << "the background shows through";
      EXPECT_EQ(icon.at(corner, size - 1 - corner)[3], 0);
    }
    // The wider side fills all but a sixteenth on each side, the picture stands centred and
    // keeps the duck's shape.
    EXPECT_NEAR(right - left, size * 7 / 8.0, 1.0);
    EXPECT_NEAR(left, size - right, 1.0);
    EXPECT_NEAR(top, size - bottom, 1.0);
    EXPECT_NEAR(double(bottom - top) / (right - left), duckAspect, 2.0 / size + 0.02);
    EXPECT_EQ(offPalette, 0);
    if (size >= 48) {  // at 16 nearly every pixel is an edge
      EXPECT_GT(inside, size * size / 6) << "a solid duck, not a blur";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace marbloon
