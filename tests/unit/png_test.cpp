/*
 * Checks that screenshots survive a trip through a real file and that failures are reported as
 * values. A picture with a few known pixels is written, read back as RGB and compared, then the
 * file's bytes are held against the encoder's own output. Each test works in a temporary folder
 * that lives only as long as the test.
 */
#include "media/Png.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/VirtualMachine.h"

namespace marbloon::media {

using namespace marbloon::pc;

namespace {

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the fixture's address go into the folder name, so tests running side by
    // side do not delete each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("marbloon-png-" + std::string(info->name()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// Row-major and unchecked: x = 640 would land on the first pixel of the next row.
void Put(Framebuffer& fb, int x, int y, std::uint8_t c) {
  fb[static_cast<std::size_t>(y * kScreenWidth + x)] = c;
}

TEST_F(PngTest, ScreenshotReadsBackAsTheColoursShown) {
  VirtualMachine vm;
  vm.setPalette(0, 1);  // colour 0 shown as blue, as the game's title screens do
  Framebuffer& fb = vm.framebuffer();
  Put(fb, 1, 0, 14);
  Put(fb, 639, 349, 4);
  Put(fb, 320, 175, 6);
  Put(fb, 0, 349, 15);
  Put(fb, 639, 0, 9);

  const Status written = WriteScreenshotPng(Path("shot.png"), fb, vm.palette());
  ASSERT_TRUE(written) << written.error();
  const Result<RgbImage> read = ReadPng(Path("shot.png"));
  ASSERT_TRUE(read) << read.error();
  const RgbImage& image = *read;
  ASSERT_EQ(image.width, kScreenWidth);
  ASSERT_EQ(image.height, kScreenHeight);
  struct Case {
    int x, y;
    // (200, 100) was never set, so it holds colour 0 and must show the changed palette entry.
    std::uint32_t rgb;
  } cases[] = {{0, 0, 0x0000AA},   {1, 0, 0xFFFF55},   {639, 349, 0xAA0000}, {320, 175, 0xAA5500},
               {0, 349, 0xFFFFFF}, {639, 0, 0x5555FF}, {200, 100, 0x0000AA}};
  for (const Case& c : cases) EXPECT_EQ(image.at(c.x, c.y), c.rgb) << c.x << "," << c.y;

  // The file holds exactly what the encoder makes.
  std::ifstream in(Path("shot.png"), std::ios::binary);
  // Stream buffer iterators keep whitespace bytes, which formatted reading would skip.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(bytes, EncodeScreenPng(fb, vm.palette()).value());
}

TEST_F(PngTest, FailuresNameThePath) {
  VirtualMachine vm;
  const std::string unwritable = Path("no-such-dir/shot.png");
  const Status written = WriteScreenshotPng(unwritable, vm.framebuffer(), vm.palette());
  ASSERT_FALSE(written) << "no error writing " << unwritable;
  EXPECT_NE(written.error().find(unwritable), std::string::npos) << written.error();
  EXPECT_NE(written.error().find("No such file or directory"), std::string::npos)
      << written.error();
  EXPECT_EQ(written.code(), ENOENT);

  // The temporary stream closes at the end of this statement, so the text is on disk before
  // ReadPng opens it.
  std::ofstream(Path("bad.png")) << "not a png";
  const struct {
    const char* what;
    std::string path;
  } unreadable[] = {{"no PNG", Path("bad.png")}, {"no file", Path("missing.png")}};
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.what);
    const Result<RgbImage> read = ReadPng(c.path);
    ASSERT_FALSE(read) << "read " << c.path;
    // Searching backwards from position 0 can match only at the start, so the path must open the
    // message.
    EXPECT_EQ(read.error().rfind(c.path + ": ", 0), 0u) << read.error();
  }
}

}  // namespace
}  // namespace marbloon::media
