#if MARBLOON_HAVE_GIF

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/gif/GifClip.h"
#include "pc/VirtualMachine.h"

namespace marbloon::media {

using namespace marbloon::pc;

namespace {

namespace fs = std::filesystem;

struct Shown {
  std::vector<std::uint32_t> rgb;  // what the screen shows, doubled at scale 2
  int delay = 0;                   // hundredths
};

std::vector<std::uint32_t> Rgb(const Machine& m, int scale) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < kScreenHeight * scale; ++y)
    for (int x = 0; x < kScreenWidth * scale; ++x)
      out.push_back(EgaColorToRgb(m.palette()[m.framebuffer()[static_cast<std::size_t>(
          y / scale * kScreenWidth + x / scale)]]));
  return out;
}

// Every frame of a GIF drawn over the ones before, as a viewer shows them.
struct Decoded {
  std::vector<Shown> frames;
  std::vector<GifImageDesc> rects;
};
Decoded Decode(const std::string& path) {
  Decoded out;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  EXPECT_NE(gif, nullptr) << GifErrorString(error);
  if (!gif) return out;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  std::vector<std::uint32_t> canvas(static_cast<std::size_t>(gif->SWidth * gif->SHeight), 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        if (index == control.TransparentColor) continue;
        const GifColorType c = map->Colors[index];
        canvas[static_cast<std::size_t>((d.Top + y) * gif->SWidth + d.Left + x)] =
            static_cast<std::uint32_t>(c.Red << 16 | c.Green << 8 | c.Blue);
      }
    out.frames.push_back({canvas, control.DelayTime});
    out.rects.push_back(d);
  }
  DGifCloseFile(gif, &error);
  return out;
}

TEST(GifClip, OneFramePerChangedTickWithOnlyTheChangedRectangle) {
  std::string pattern = (fs::temp_directory_path() / "marbloon-gif-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    VirtualMachine vm;
    GifClip clip(vm, scale);
    const std::string path = (dir / ("clip" + std::to_string(scale) + ".gif")).string();
    ASSERT_TRUE(clip.Open(path)) << clip.problem();
    vm.addChangeListener(&clip);
    std::vector<std::vector<std::uint32_t>> expected;
    auto put = [&](int x, int y, std::uint8_t c) {
      vm.framebuffer()[static_cast<std::size_t>(y * kScreenWidth + x)] = c;
    };

    expected.push_back(Rgb(vm, scale));
    vm.idle();  // tick 0 drew a black screen
    for (int y = 50; y < 60; ++y)
      for (int x = 100; x < 140; ++x) put(x, y, 14);
    expected.push_back(Rgb(vm, scale));
    vm.idle();  // tick 1: a yellow box
    vm.idle();
    vm.idle();  // ticks 2 and 3 changed nothing
    put(5, 300, 4);
    put(600, 20, 2);
    expected.push_back(Rgb(vm, scale));
    vm.idle();  // tick 4: two pixels far apart
    vm.setPalette(0, 1);
    expected.push_back(Rgb(vm, scale));
    vm.idle();  // tick 5: the background turns blue
    clip.Finish();
    ASSERT_TRUE(clip.ok()) << clip.problem();

    const Decoded gif = Decode(path);
    ASSERT_EQ(gif.frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(gif.frames[i].rgb == expected[i]) << "frame " << i;
    // From tick to tick at 18.2 a second, in hundredths that never add up a rounding: 0 to 1,
    // 1 to 4, 4 to 5, then the last picture held for three seconds.
    std::vector<int> delays;
    for (const Shown& f : gif.frames) delays.push_back(f.delay);
    EXPECT_EQ(delays, (std::vector<int>{5, 17, 5, 303}));
    const GifImageDesc& box = gif.rects[1];
    EXPECT_EQ(std::vector<int>({box.Left, box.Top, box.Width, box.Height}),
              std::vector<int>({100 * scale, 50 * scale, 40 * scale, 10 * scale}));
    const GifImageDesc& far = gif.rects[2];
    EXPECT_EQ(std::vector<int>({far.Left, far.Top, far.Width, far.Height}),
              std::vector<int>({5 * scale, 20 * scale, 596 * scale, 281 * scale}));
  }
  fs::remove_all(dir);
}

TEST(GifClip, AFileThatCannotBeMadeIsNamed) {
  VirtualMachine vm;
  GifClip clip(vm);
  EXPECT_FALSE(clip.Open("/nonexistent/dir/clip.gif"));
  EXPECT_NE(clip.problem().find("/nonexistent/dir/clip.gif"), std::string::npos);
  EXPECT_NE(clip.problem().find("No such file"), std::string::npos) << clip.problem();
}

}  // namespace
}  // namespace marbloon::media

#endif
