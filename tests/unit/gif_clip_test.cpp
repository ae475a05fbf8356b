/*
 * Checks the GIF writer by reading its files back with giflib and comparing them with what the
 * screen held. The tests drive a GifClip as a change listener of a machine, either by hand with
 * idle() or through a replayed recording, then call finish() before the file is read. Player draws
 * the frames in turn onto one canvas, so a picture depends on the frames drawn before it. The
 * hand-driven tests compare with snapshots of the framebuffer and palette, the replayed ones with
 * the committed clip.
 */
#if MARBLOON_HAVE_GIF

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "base/Result.h"
#include "files/MemoryFileSystem.h"
#include "media/gif/GifClip.h"
#include "pc/VirtualMachine.h"
#include "run/Run.h"
#include "session/Recording.h"
#include "source_dir.h"
#include "temp_folder.h"

namespace marbloon::media {

using namespace marbloon::pc;

namespace {

namespace fs = std::filesystem;

struct Shown {
  std::vector<std::uint32_t> rgb;  // what the screen shows, doubled at scale 2
  int delay = 0;                   // hundredths
};

// The palette is looked up at the moment of the call, so a palette change alone gives a different
// picture. Dividing by the scale repeats pixels: at scale 2, output columns 10 and 11 both read
// screen column 5, and rows double the same way.
std::vector<std::uint32_t> Rgb(const Machine& m, int scale) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < kScreenHeight * scale; ++y)
    for (int x = 0; x < kScreenWidth * scale; ++x)
      out.push_back(EgaColorToRgb(m.palette()[m.framebuffer()[static_cast<std::size_t>(
          y / scale * kScreenWidth + x / scale)]]));
  return out;
}

// A GIF read whole by giflib, its frames drawn one after another over the ones before, as a
// viewer shows them.
class Player {
 public:
  // A failed open is reported here and leaves gif_ null, so frames() gives 0 and loops over the
  // frames do nothing. The other accessors use gif_ unchecked and need a file that opened. The
  // canvas starts black.
  explicit Player(const std::string& path) {
    int error = 0;
    gif_ = DGifOpenFileName(path.c_str(), &error);
    EXPECT_NE(gif_, nullptr) << path << ": " << GifErrorString(error);
    if (!gif_) return;
    EXPECT_EQ(DGifSlurp(gif_), GIF_OK) << path;
    canvas_.assign(static_cast<std::size_t>(gif_->SWidth * gif_->SHeight), 0);
  }
  ~Player() {
    int error = 0;
    if (gif_) DGifCloseFile(gif_, &error);
  }
  // The handle is closed in the destructor, so a copy would close it a second time.
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  int frames() const { return gif_ ? gif_->ImageCount : 0; }
  const GifImageDesc& rect(int i) const { return gif_->SavedImages[i].ImageDesc; }
  // A frame without a control block comes back from giflib with no delay and NO_TRANSPARENT_COLOR.
  // The index must be below frames().
  GraphicsControlBlock control(int i) const {
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif_, i, &control);
    return control;
  }
  // The picture once frame `i` (the one after the last drawn) is drawn.
  const std::vector<std::uint32_t>& draw(int i) {
    const SavedImage& image = gif_->SavedImages[i];
    // NO_TRANSPARENT_COLOR is -1, which no raster byte can equal, so a frame without holes
    // overwrites its whole rectangle.
    const int transparent = control(i).TransparentColor;
    // A frame's own colour map takes precedence over the file's shared one.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif_->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        // A hole keeps what the earlier frames left on the canvas, which is why skipping a frame
        // or drawing out of order gives a wrong picture.
        if (index == transparent) continue;
        const GifColorType c = map->Colors[index];
        canvas_[static_cast<std::size_t>((d.Top + y) * gif_->SWidth + d.Left + x)] =
            static_cast<std::uint32_t>(c.Red << 16 | c.Green << 8 | c.Blue);
      }
    // This refers to the one canvas, so the next draw() changes it; a caller that wants to keep
    // the picture must copy it.
    return canvas_;
  }

 private:
  GifFileType* gif_ = nullptr;
  std::vector<std::uint32_t> canvas_;
};

// The three vectors run in step: index i is the same frame in each.
struct Decoded {
  std::vector<Shown> frames;
  std::vector<GifImageDesc> rects;
  std::vector<bool> holes;  // frames with a see-through colour
};
Decoded Decode(const std::string& path) {
  Decoded out;
  Player player(path);
  for (int i = 0; i < player.frames(); ++i) {
    const GraphicsControlBlock control = player.control(i);
    // The picture is copied here, before the next draw() paints over it.
    out.frames.push_back({player.draw(i), control.DelayTime});
    out.rects.push_back(player.rect(i));
    out.holes.push_back(control.TransparentColor != NO_TRANSPARENT_COLOR);
  }
  return out;
}

// The tests declare it before their clips and players, so the folder is removed after those are
// destroyed, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() : path_(MakeTempFolder("marbloon-gif")) {}
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(GifClip, OneFramePerChangedTickWithOnlyTheChangedRectangle) {
  const TempDir dir;
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    VirtualMachine vm;
    GifClip clip(vm, scale);
    const std::string path = dir / ("clip" + std::to_string(scale) + ".gif");
    const Status opened = clip.open(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    vm.addChangeListener(&clip);
    std::vector<std::vector<std::uint32_t>> expected;
    auto put = [&](int x, int y, std::uint8_t c) {
      vm.framebuffer()[static_cast<std::size_t>(y * kScreenWidth + x)] = c;
    };

    // The snapshot is taken before idle(), since the tick that follows is what hands this picture
    // to the clip.
    expected.push_back(Rgb(vm, scale));
    vm.idle();  // tick 0 drew a black screen
    for (int y = 50; y < 60; ++y)
      for (int x = 100; x < 140; ++x) put(x, y, 14);
    expected.push_back(Rgb(vm, scale));
    vm.idle();  // tick 1: a yellow box
    vm.idle();
    // No snapshot is added for these two ticks, so a frame written for an unchanged screen would
    // break the frame count below.
    vm.idle();  // ticks 2 and 3 changed nothing
    put(5, 300, 4);
    put(600, 20, 2);
    expected.push_back(Rgb(vm, scale));
    vm.idle();  // tick 4: two pixels far apart
    // No framebuffer byte changes here, only the colour that index 0 stands for, so the clip has
    // to notice palette changes too.
    vm.setPalette(0, 1);
    expected.push_back(Rgb(vm, scale));
    vm.idle();  // tick 5: the background turns blue
    const Status finished = clip.finish();
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_EQ(clip.bytes(), fs::file_size(path)) << "what the limit counts is the file";

    const Decoded gif = Decode(path);
    ASSERT_EQ(gif.frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(gif.frames[i].rgb == expected[i]) << "frame " << i;
    // From tick to tick at 18.2 a second, in hundredths that never add up a rounding: 0 to 1,
    // 1 to 4, 4 to 5, then the last picture held for three seconds.
    std::vector<int> delays;
    for (const Shown& f : gif.frames) delays.push_back(f.delay);
    // Worked through: ticks 1, 4 and 5 fall at 5.49, 21.98 and 27.47 hundredths, rounded to 5, 22
    // and 27. The differences are 5, 17 and 5. Rounding each tick's length by itself would give 15
    // for the three ticks in the middle.
    EXPECT_EQ(delays, (std::vector<int>{5, 17, 5, 303}));
    const GifImageDesc& box = gif.rects[1];
    EXPECT_EQ(std::vector<int>({box.Left, box.Top, box.Width, box.Height}),
              std::vector<int>({100 * scale, 50 * scale, 40 * scale, 10 * scale}));
    // The pixels at (5, 300) and (600, 20) share one rectangle: 600 - 5 + 1 = 596 wide and 300 -
    // 20 + 1 = 281 high, starting at column 5, row 20.
    const GifImageDesc& far = gif.rects[2];
    EXPECT_EQ(std::vector<int>({far.Left, far.Top, far.Width, far.Height}),
              std::vector<int>({5 * scale, 20 * scale, 596 * scale, 281 * scale}));
  }
}

// What stayed the same inside a frame's rectangle is see-through only where that makes the
// frame smaller; either way the frame shows what the screen showed.
TEST(GifClip, EachFrameKeepsTheSmallerOfHolesAndPixelsDrawnAgain) {
  auto put = [](Machine& m, int x, int y, std::uint8_t c) {
    m.framebuffer()[static_cast<std::size_t>(y * kScreenWidth + x)] = c;
  };
  // The steps are plain function pointers, so their lambdas can capture nothing and work only on
  // the machine they are given.
  struct Case {
    const char* what;
    void (*before)(Machine&);  // the first frame
    void (*change)(Machine&);  // the second
    bool holes;
  } cases[] = {
      {"two pixels far apart over a busy screen: holes",
       [](Machine& m) {
         // A fixed seed makes the same noise in each run. The top four bits of the state give
         // colours 0 to 15; the first pixel gets 3. Noise compresses badly, so drawing the
         // unchanged pixels again would cost a lot.
         std::uint32_t state = 1;
         for (std::uint8_t& p : m.framebuffer()) {
           state = state * 1664525u + 1013904223u;
           p = static_cast<std::uint8_t>(state >> 28);
         }
       },
       [](Machine& m) {
         // Flipping the lowest bit changes the pixel whatever the noise put there, and keeps it
         // within 0 to 15.
         m.framebuffer()[5 * kScreenWidth + 5] ^= 1;
         m.framebuffer()[300 * kScreenWidth + 600] ^= 1;
       },
       true},
      {"a dotted box filled in: the box drawn whole",
       [](Machine& m) {
         // Odd rows start one column later, which makes a checkerboard with 4000 of the box's 8000
         // pixels lit.
         for (int y = 50; y < 90; ++y)
           for (int x = 100 + y % 2; x < 300; x += 2)
             m.framebuffer()[static_cast<std::size_t>(y * kScreenWidth + x)] = 14;
       },
       [](Machine& m) {
         // Only the 4000 dark pixels change. Holes would alternate with yellow pixel by pixel,
         // while drawing the box whole gives long runs of one colour, which pack smaller.
         for (int y = 50; y < 90; ++y)
           std::fill_n(m.framebuffer().begin() + y * kScreenWidth + 100, 200, std::uint8_t{14});
       },
       false},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    for (int scale : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
      VirtualMachine vm;
      GifClip clip(vm, scale);
      const std::string path = dir / "choice.gif";
      const Status opened = clip.open(path);
      ASSERT_TRUE(opened.ok()) << opened.error();
      vm.addChangeListener(&clip);
      std::vector<std::vector<std::uint32_t>> expected;
      c.before(vm);
      expected.push_back(Rgb(vm, scale));
      vm.idle();
      c.change(vm);
      // For the dotted box this stretches the rectangle to columns 100 to 320 and rows 50 to 349,
      // 221 by 300.
      put(vm, 320, 349, 15);  // and one more pixel, that the rectangle must reach
      expected.push_back(Rgb(vm, scale));
      vm.idle();
      const Status finished = clip.finish();
      ASSERT_TRUE(finished.ok()) << finished.error();

      const Decoded gif = Decode(path);
      ASSERT_EQ(gif.frames.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(gif.frames[i].rgb == expected[i]) << "frame " << i;
      EXPECT_FALSE(gif.holes[0]);  // the first frame is the whole screen
      EXPECT_EQ(gif.holes[1], c.holes);
    }
  }
}

// The README's clip, made again from its recording, looks as the committed one does, frame
// for frame and for as long: made by this writer, or by the one before, that left everything
// that stayed the same see-through.
TEST(GifClip, TheDemoLooksAsTheCommittedClipDoesFrameForFrame) {
  std::ifstream in(SourceDir() + "/docs/demo-recording.txt", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(text.empty());
  const Result<session::Recording> recording = session::ParseRecording(text);
  ASSERT_TRUE(recording.ok()) << recording.error();
  const TempDir dir;
  const std::string path = dir / "demo.gif";
  // The clip needs the replay's machine, which is first available in onStart. It is held out here
  // so that it is still there for onEnd and after the replay.
  std::unique_ptr<GifClip> clip;
  run::HeadlessOptions options;
  options.onStart = [&](Machine& machine) {
    clip = std::make_unique<GifClip>(machine);
    const Status opened = clip->open(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    machine.addChangeListener(clip.get());
  };
  Status finished;
  options.onEnd = [&](const Machine&) { finished = clip->finish(); };
  files::MemoryFileSystem files;
  // A stream without a buffer drops whatever is written to it.
  std::ostream discard(nullptr);
  ASSERT_EQ(run::RunReplay(*recording, files, discard, discard, options), 0);
  ASSERT_TRUE(finished.ok()) << finished.error();

  Player made(path);
  Player committed(SourceDir() + "/docs/demo.gif");
  ASSERT_EQ(made.frames(), committed.frames());
  // Guards against two short or unreadable files agreeing with each other and passing the loop
  // below unchecked.
  ASSERT_GT(made.frames(), 100);
  for (int i = 0; i < made.frames(); ++i) {
    ASSERT_EQ(made.control(i).DelayTime, committed.control(i).DelayTime) << "frame " << i;
    // Only the finished pictures are compared, not rectangles or holes, because two writers may
    // encode the same picture differently. Both players advance together from frame 0.
    ASSERT_TRUE(made.draw(i) == committed.draw(i)) << "frame " << i;
  }
}

// A clip that would grow past its limit ends whole before the frame that would take it there:
// the frames before it are the clip's own, and finish() says where it stopped.
TEST(GifClip, AClipEndsWholeBeforeItsLimit) {
  std::ifstream in(SourceDir() + "/docs/demo-recording.txt", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const Result<session::Recording> recording = session::ParseRecording(text);
  ASSERT_TRUE(recording.ok()) << recording.error();
  const TempDir dir;
  struct Case {
    std::uint64_t limit;
    const char* says;  // empty: the whole clip
  } cases[] = {
      {GifClip::kDefaultMaxBytes, ""},
      {100'000, "past 100000 bytes (--gif-max MIB allows more)"},
      {1, "past 1 bytes"},  // the first frame is still written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string path = dir / "demo.gif";
    std::unique_ptr<GifClip> clip;
    run::HeadlessOptions options;
    options.onStart = [&](Machine& machine) {
      // The scale is spelled out only to reach the limit, the third argument.
      clip = std::make_unique<GifClip>(machine, 1, c.limit);
      ASSERT_TRUE(clip->open(path).ok());
      machine.addChangeListener(clip.get());
    };
    Status finished;
    options.onEnd = [&](const Machine&) { finished = clip->finish(); };
    files::MemoryFileSystem files;
    std::ostream discard(nullptr);
    ASSERT_EQ(run::RunReplay(*recording, files, discard, discard, options), 0);
    EXPECT_EQ(clip->bytes(), fs::file_size(path));
    Player made(path);
    // The committed clip serves as the uncut one, which the previous test holds equal to a fresh
    // recording.
    Player whole(SourceDir() + "/docs/demo.gif");
    ASSERT_EQ(made.frames(), clip->frames());
    if (std::string(c.says).empty()) {
      EXPECT_TRUE(finished.ok()) << finished.error();
      EXPECT_EQ(made.frames(), whole.frames());
      continue;
    }
    ASSERT_FALSE(finished.ok());
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // message begins.
    EXPECT_EQ(finished.error().rfind("the GIF \"" + path + "\" stops at tick ", 0), 0u)
        << finished.error();
    EXPECT_NE(finished.error().find(c.says), std::string::npos) << finished.error();
    // A limit of 1 byte cannot hold even the first frame, so that case is allowed up to 40000
    // bytes; for 100000 the limit itself is the bound.
    EXPECT_LE(fs::file_size(path), std::max<std::uint64_t>(c.limit, 40'000));
    ASSERT_GE(made.frames(), 1);
    ASSERT_LT(made.frames(), whole.frames());
    for (int i = 0; i < made.frames(); ++i) {
      // This covers the last frame kept as well: it lasts as long as in the whole clip, with no
      // longer hold for being the final one.
      ASSERT_EQ(made.control(i).DelayTime, whole.control(i).DelayTime) << "frame " << i;
      ASSERT_TRUE(made.draw(i) == whole.draw(i)) << "frame " << i;
    }
  }
}

// The message must carry both the path and the system's own reason, here a folder that does not
// exist.
TEST(GifClip, AFileThatCannotBeMadeIsNamed) {
  VirtualMachine vm;
  GifClip clip(vm);
  const Status opened = clip.open("/nonexistent/dir/clip.gif");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("/nonexistent/dir/clip.gif"), std::string::npos);
  EXPECT_NE(opened.error().find("No such file"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace marbloon::media

#endif
