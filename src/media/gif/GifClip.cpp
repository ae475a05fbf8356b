#include "media/gif/GifClip.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/QuotedText.h"

namespace marbloon::media {
namespace {

constexpr int kTransparent = 16;  // the colour after the palette's sixteen
constexpr int kMapSize = 32;      // a GIF's colour map holds a power of two
constexpr int kCodeSize = 5;      // the map's bits: LZW's first codes are its colours
static_assert(1 << kCodeSize == kMapSize);
// The last screen stays this long before the clip starts over.
constexpr std::uint64_t kHoldTicks = 55;

// Hundredths of a second at `tick`, counted from the same start for every frame, so that
// rounding never adds up.
std::uint64_t Hundredths(std::uint64_t tick) {
  return static_cast<std::uint64_t>(
      std::llround(static_cast<double>(tick) * 8'640'000.0 / pc::kTicksPerDay));
}

ColorMapObject* MakeMap(const pc::Palette& palette) {
  GifColorType colors[kMapSize] = {};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    std::uint32_t rgb = pc::EgaColorToRgb(palette[i]);
    colors[i] = {static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
                 static_cast<GifByteType>(rgb)};
  }
  return GifMakeMapObject(kMapSize, colors);
}

// GIF's LZW, as giflib writes it, over colour indices below kMapSize and into memory: two
// ways of writing a frame are weighed before one is written. A table with a row of next
// codes for every code finds each string in one look.
class Lzw {
 public:
  // The image data of `pixels` (at least one), before it is cut into blocks.
  void Compress(const std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& out) {
    out.clear();
    out_ = &out;
    bits_ = 0;
    pending_ = 0;
    Start();
    Put(kClear);
    const std::size_t size = pixels.size();
    int current = pixels[0];
    // While `current` is one colour `runLength` times over: what runs of it the table holds
    // lets a run in the picture go by in one step, not a look for every pixel.
    int runLength = 1;
    for (std::size_t i = 1; i < size;) {
      const int pixel = pixels[i];
      if (runLength > 0 && pixel == pixels[i - 1]) {
        const std::vector<std::uint16_t>& runs = runs_[static_cast<std::size_t>(pixel)];
        const std::size_t known = runs.size();
        if (static_cast<std::size_t>(runLength) < known) {
          std::size_t end = i + 1;
          const std::size_t limit = std::min(size, i + known - static_cast<std::size_t>(runLength));
          while (end < limit && pixels[end] == pixel) ++end;
          runLength += static_cast<int>(end - i);
          current = runs[static_cast<std::size_t>(runLength - 1)];
          i = end;
          continue;
        }
      }
      std::uint16_t& longer = next_[static_cast<std::size_t>(current * kMapSize + pixel)];
      if (longer != 0) {
        current = longer;
        runLength = 0;
        ++i;
        continue;
      }
      Put(current);
      if (nextCode_ >= kLastCode) {
        Put(kClear);
        Start();
      } else {
        Forget(nextCode_);
        longer = static_cast<std::uint16_t>(nextCode_);
        if (runLength > 0 && pixel == pixels[i - 1])
          runs_[static_cast<std::size_t>(pixel)].push_back(longer);
        ++nextCode_;
      }
      current = pixel;
      runLength = 1;
      ++i;
    }
    Put(current);
    Put(kEnd);
    if (pending_ > 0) out.push_back(static_cast<std::uint8_t>(bits_));
  }

 private:
  static constexpr int kClear = kMapSize;
  static constexpr int kEnd = kMapSize + 1;
  static constexpr int kLastCode = 4095;  // giflib starts over here, before 12 bits are full

  void Start() {
    width_ = kCodeSize + 1;
    limit_ = 1 << width_;
    nextCode_ = kEnd + 1;
    for (int code = 0; code < kMapSize; ++code) {
      Forget(code);
      runs_[static_cast<std::size_t>(code)].assign(1, static_cast<std::uint16_t>(code));
    }
  }
  // A new code's row: no strings go on from it yet.
  void Forget(int code) {
    std::fill_n(next_.begin() + code * kMapSize, kMapSize, std::uint16_t{0});
  }
  void Put(int code) {
    bits_ |= static_cast<std::uint32_t>(code) << pending_;
    pending_ += width_;
    while (pending_ >= 8) {
      out_->push_back(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      pending_ -= 8;
    }
    // The reader widens its codes once it has this many.
    if (nextCode_ >= limit_) limit_ = 1 << ++width_;
  }

  std::vector<std::uint16_t> next_ = std::vector<std::uint16_t>((kLastCode + 1) * kMapSize);
  // For each colour, the codes of it once, twice, and so on, as far as the table goes.
  std::vector<std::uint16_t> runs_[kMapSize];
  std::vector<std::uint8_t>* out_ = nullptr;
  std::uint32_t bits_ = 0;
  int pending_ = 0;
  int width_ = 0;
  int limit_ = 0;
  int nextCode_ = 0;
};

}  // namespace

struct GifClip::File {
  GifFileType* gif = nullptr;
  Lzw lzw;
  // A frame's rectangle with what stayed the same see-through, and with it as it is; and
  // each compressed.
  std::vector<std::uint8_t> holes, filled;
  std::vector<std::uint8_t> holesData, filledData;
};

GifClip::GifClip(const pc::Machine& machine, int scale, std::uint64_t maxBytes)
    : machine_(machine),
      scale_(std::clamp(scale, 1, 2)),
      file_(std::make_unique<File>()),
      maxBytes_(maxBytes) {}

GifClip::~GifClip() {
  if (file_->gif != nullptr) EGifCloseFile(file_->gif, nullptr);
}

void GifClip::fail(const std::string& what, int error) {
  if (problem_.empty()) {
    const char* text = GifErrorString(error);
    problem_ = "cannot write the GIF " + QuotePath(path_) + ": " + what +
               (text ? std::string(": ") + text : "");
  }
  if (file_->gif != nullptr) {
    EGifCloseFile(file_->gif, nullptr);
    file_->gif = nullptr;
  }
}

Status GifClip::open(const std::string& path) {
  Result<OutputFile> file = OutputFile::Make(path);
  if (!file) {
    path_ = path;
    problem_ = "cannot write the GIF " + QuotePath(path) + ": " + file.error();
    return Fail(problem_);
  }
  return open(path, std::move(*file));
}

Status GifClip::open(const std::string& path, OutputFile file) {
  path_ = path;
  output_ = std::move(file);
  int error = 0;
  // giflib closes the descriptor when it fails or is closed.
  file_->gif = EGifOpenFileHandle(output_.releaseDescriptor(), &error);
  if (file_->gif == nullptr) {
    fail("cannot start it", error);
    return Fail(problem_);
  }
  return {};
}

void GifClip::changed(std::uint64_t, const pc::Change& change) {
  // A tick is over: what it drew is a frame, shown from the tick it was drawn in.
  if (auto* clock = std::get_if<pc::ClockTicks>(&change))
    capture(machine_.elapsedTicks() - clock->ticks);
}

void GifClip::capture(std::uint64_t tick) {
  if (file_->gif == nullptr) return;
  const Frame* last = pending_ ? pending_.get() : shown_.get();
  if (last && last->pixels == machine_.framebuffer() && last->palette == machine_.palette()) return;
  auto frame = std::make_unique<Frame>();
  frame->pixels = machine_.framebuffer();
  frame->palette = machine_.palette();
  frame->tick = tick;
  if (pending_) {
    // Two pictures in one tick show as the later one.
    if (pending_->tick == tick) {
      pending_ = std::move(frame);
      return;
    }
    emit(*pending_, tick);
    shown_ = std::move(pending_);
  }
  pending_ = std::move(frame);
}

void GifClip::emit(const Frame& frame, std::uint64_t until) {
  GifFileType* gif = file_->gif;
  if (gif == nullptr) return;
  const int width = pc::kScreenWidth * scale_;
  const int height = pc::kScreenHeight * scale_;
  // The rectangle that changed; all of it for the first frame and a new palette.
  int left = 0, top = 0, right = pc::kScreenWidth - 1, bottom = pc::kScreenHeight - 1;
  const bool whole = !shown_ || shown_->palette != frame.palette;
  if (!whole) {
    left = pc::kScreenWidth;
    right = -1;
    top = pc::kScreenHeight;
    bottom = -1;
    for (int y = 0; y < pc::kScreenHeight; ++y) {
      const std::uint8_t* now = frame.pixels.data() + y * pc::kScreenWidth;
      const std::uint8_t* before = shown_->pixels.data() + y * pc::kScreenWidth;
      if (std::memcmp(now, before, pc::kScreenWidth) == 0) continue;
      int first = 0, last = pc::kScreenWidth - 1;
      while (now[first] == before[first]) ++first;
      while (now[last] == before[last]) --last;
      top = std::min(top, y);
      bottom = y;
      left = std::min(left, first);
      right = std::max(right, last);
    }
    // Nothing changed after all (a picture undone within its tick): one pixel carries the
    // time.
    if (bottom < 0) left = top = right = bottom = 0;
  }

  // What stayed the same inside the rectangle is left see-through where that compresses
  // better, and drawn again as it is where the holes would cost more than they save.
  const int w = (right - left + 1) * scale_;
  const int h = (bottom - top + 1) * scale_;
  File& f = *file_;
  f.filled.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  f.holes.resize(f.filled.size());
  const int across = right - left + 1;
  bool anySame = false;
  for (int y = top; y <= bottom; ++y) {
    const std::uint8_t* now = frame.pixels.data() + y * pc::kScreenWidth + left;
    const std::uint8_t* before = whole ? now : shown_->pixels.data() + y * pc::kScreenWidth + left;
    const std::size_t at = static_cast<std::size_t>(y - top) * static_cast<std::size_t>(w * scale_);
    std::uint8_t* filled = f.filled.data() + at;
    std::uint8_t* holes = f.holes.data() + at;
    bool same = false;
    for (int x = 0; x < across; ++x) {
      const bool kept = !whole && now[x] == before[x];
      same |= kept;
      filled[x] = static_cast<std::uint8_t>(now[x] & 15);
      holes[x] = kept ? static_cast<std::uint8_t>(kTransparent) : filled[x];
    }
    anySame |= same;
    if (scale_ == 1) continue;
    // Doubled in place from the right, then the row again below.
    for (int x = across - 1; x >= 0; --x) {
      filled[2 * x] = filled[2 * x + 1] = filled[x];
      holes[2 * x] = holes[2 * x + 1] = holes[x];
    }
    std::copy_n(filled, w, filled + w);
    std::copy_n(holes, w, holes + w);
  }
  f.lzw.Compress(f.filled, f.filledData);
  bool withHoles = false;
  if (anySame) {
    f.lzw.Compress(f.holes, f.holesData);
    withHoles = f.holesData.size() < f.filledData.size();
  }
  const std::vector<std::uint8_t>& data = withHoles ? f.holesData : f.filledData;

  // The frame as the file takes it: its control block (8 bytes), its descriptor (10), a map of
  // its own, the code size, the data in blocks of up to 255 bytes each led by its length, and
  // the block that ends them; the first also the header: the signature and the screen (13), the
  // map and the loop (19). The first is always written: a clip of one picture is still a clip.
  const bool ownMap = shown_ && frame.palette != global_;
  const std::uint64_t frameBytes = (shown_ ? 0 : 13 + 3 * kMapSize + 19) + 8 + 10 +
                                   (ownMap ? 3 * kMapSize : 0) + 1 + data.size() +
                                   (data.size() + 254) / 255 + 1;
  if (shown_ && bytes_ + frameBytes + 1 > maxBytes_) {
    cutAt_ = frame.tick;
    int error = 0;
    file_->gif = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) fail("cannot finish it", error);
    return;
  }
  bytes_ += frameBytes;
  if (!shown_) {
    global_ = frame.palette;
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = MakeMap(global_);
    int status = EGifPutScreenDesc(gif, width, height, 8, 0, map);
    GifFreeMapObject(map);
    if (status == GIF_ERROR) return fail("cannot write its header", gif->Error);
    // Played over and over.
    static const unsigned char kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 3, kLoop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
      return fail("cannot write its header", gif->Error);
  }

  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime =
      static_cast<int>(std::min<std::uint64_t>(Hundredths(until) - Hundredths(frame.tick), 65535));
  control.TransparentColor = withHoles ? kTransparent : NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  std::size_t size = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), extension) == GIF_ERROR)
    return fail("cannot write a frame", gif->Error);

  ColorMapObject* local = frame.palette != global_ ? MakeMap(frame.palette) : nullptr;
  int status = EGifPutImageDesc(gif, left * scale_, top * scale_, w, h, false, local);
  if (local) GifFreeMapObject(local);
  if (status == GIF_ERROR) return fail("cannot write a frame", gif->Error);
  // Already compressed: handed on in blocks of up to 255 bytes, each led by its length.
  GifByteType block[256];
  for (std::size_t done = 0; done < data.size(); done += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - done);
    block[0] = static_cast<GifByteType>(n);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n, block + 1);
    status = done == 0 ? EGifPutCode(gif, kCodeSize, block) : EGifPutCodeNext(gif, block);
    if (status == GIF_ERROR) return fail("cannot write a frame", gif->Error);
  }
  if (EGifPutCodeNext(gif, nullptr) == GIF_ERROR) return fail("cannot write a frame", gif->Error);
  ++frames_;
}

Status GifClip::finish() {
  capture(machine_.elapsedTicks());
  if (pending_) {
    emit(*pending_, pending_->tick + kHoldTicks);
    shown_ = std::move(pending_);
  }
  if (file_->gif != nullptr) {
    int error = 0;
    GifFileType* gif = file_->gif;
    file_->gif = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) fail("cannot finish it", error);
  }
  if (problem_.empty() && output_.pending()) {
    if (Status done = output_.finish(); !done)
      problem_ = "cannot write the GIF " + QuotePath(path_) + ": " + done.error();
  }
  output_.abandon();  // a clip cut short by a failure is no clip
  if (!problem_.empty()) return Fail(problem_);
  if (cutAt_)
    return Fail("the GIF \"" + path_ + "\" stops at tick " + std::to_string(*cutAt_) +
                ", where its next frame would take it past " +
                (maxBytes_ % (1 << 20) == 0 ? std::to_string(maxBytes_ >> 20) + " MiB"
                                            : std::to_string(maxBytes_) + " bytes") +
                " (--gif-max MIB allows more)");
  return {};
}

}  // namespace marbloon::media
