#include "media/gif/GifClip.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace marbloon::media {
namespace {

constexpr int kTransparent = 16;  // the colour after the palette's sixteen
constexpr int kMapSize = 32;      // a GIF's colour map holds a power of two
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

}  // namespace

struct GifClip::File {
  GifFileType* gif = nullptr;
};

GifClip::GifClip(const pc::Machine& machine, int scale)
    : machine_(machine), scale_(std::clamp(scale, 1, 2)), file_(std::make_unique<File>()) {}

GifClip::~GifClip() {
  if (file_->gif != nullptr) EGifCloseFile(file_->gif, nullptr);
}

void GifClip::Fail(const std::string& what, int error) {
  if (problem_.empty()) {
    const char* text = GifErrorString(error);
    problem_ =
        "cannot write the GIF \"" + path_ + "\": " + what + (text ? std::string(": ") + text : "");
  }
  if (file_->gif != nullptr) {
    EGifCloseFile(file_->gif, nullptr);
    file_->gif = nullptr;
  }
}

bool GifClip::Open(const std::string& path) {
  path_ = path;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    problem_ = "cannot write the GIF \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  int error = 0;
  file_->gif = EGifOpenFileHandle(fd, &error);  // closes fd when it fails or is closed
  if (file_->gif == nullptr) {
    Fail("cannot start it", error);
    return false;
  }
  return true;
}

void GifClip::changed(std::uint64_t, const pc::Change& change) {
  // A tick is over: what it drew is a frame, shown from the tick it was drawn in.
  if (auto* clock = std::get_if<pc::ClockTicks>(&change))
    Capture(machine_.elapsedTicks() - clock->ticks);
}

void GifClip::Capture(std::uint64_t tick) {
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
    Emit(*pending_, tick);
    shown_ = std::move(pending_);
  }
  pending_ = std::move(frame);
}

void GifClip::Emit(const Frame& frame, std::uint64_t until) {
  GifFileType* gif = file_->gif;
  if (gif == nullptr) return;
  const int width = pc::kScreenWidth * scale_;
  const int height = pc::kScreenHeight * scale_;
  if (!shown_) {
    global_ = frame.palette;
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = MakeMap(global_);
    int status = EGifPutScreenDesc(gif, width, height, 8, 0, map);
    GifFreeMapObject(map);
    if (status == GIF_ERROR) return Fail("cannot write its header", gif->Error);
    // Played over and over.
    static const unsigned char kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 3, kLoop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
      return Fail("cannot write its header", gif->Error);
  }

  // The rectangle that changed; all of it for the first frame and a new palette.
  int left = 0, top = 0, right = pc::kScreenWidth - 1, bottom = pc::kScreenHeight - 1;
  const bool whole = !shown_ || shown_->palette != frame.palette;
  if (!whole) {
    left = pc::kScreenWidth;
    right = -1;
    top = pc::kScreenHeight;
    bottom = -1;
    for (int y = 0; y < pc::kScreenHeight; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * pc::kScreenWidth;
      int first = -1, last = -1;
      for (int x = 0; x < pc::kScreenWidth; ++x) {
        if (frame.pixels[row + static_cast<std::size_t>(x)] !=
            shown_->pixels[row + static_cast<std::size_t>(x)]) {
          if (first < 0) first = x;
          last = x;
        }
      }
      if (first < 0) continue;
      top = std::min(top, y);
      bottom = y;
      left = std::min(left, first);
      right = std::max(right, last);
    }
    // Nothing changed after all (a picture undone within its tick): one see-through pixel
    // carries the time.
    if (bottom < 0) left = top = right = bottom = 0;
  }

  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime =
      static_cast<int>(std::min<std::uint64_t>(Hundredths(until) - Hundredths(frame.tick), 65535));
  control.TransparentColor = whole ? NO_TRANSPARENT_COLOR : kTransparent;
  GifByteType extension[4];
  std::size_t size = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), extension) == GIF_ERROR)
    return Fail("cannot write a frame", gif->Error);

  ColorMapObject* local = frame.palette != global_ ? MakeMap(frame.palette) : nullptr;
  const int w = (right - left + 1) * scale_;
  const int h = (bottom - top + 1) * scale_;
  int status = EGifPutImageDesc(gif, left * scale_, top * scale_, w, h, false, local);
  if (local) GifFreeMapObject(local);
  if (status == GIF_ERROR) return Fail("cannot write a frame", gif->Error);
  line_.resize(static_cast<std::size_t>(w));
  for (int y = top; y <= bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * pc::kScreenWidth;
    for (int x = left; x <= right; ++x) {
      const std::uint8_t c = frame.pixels[row + static_cast<std::size_t>(x)];
      const bool same = !whole && c == shown_->pixels[row + static_cast<std::size_t>(x)];
      const auto index = static_cast<std::uint8_t>(same ? kTransparent : (c & 15));
      for (int k = 0; k < scale_; ++k)
        line_[static_cast<std::size_t>((x - left) * scale_ + k)] = index;
    }
    for (int k = 0; k < scale_; ++k)
      if (EGifPutLine(gif, line_.data(), w) == GIF_ERROR)
        return Fail("cannot write a frame", gif->Error);
  }
  ++frames_;
}

void GifClip::Finish() {
  Capture(machine_.elapsedTicks());
  if (pending_) {
    Emit(*pending_, pending_->tick + kHoldTicks);
    shown_ = std::move(pending_);
  }
  if (file_->gif == nullptr) return;
  int error = 0;
  GifFileType* gif = file_->gif;
  file_->gif = nullptr;
  if (EGifCloseFile(gif, &error) == GIF_ERROR) Fail("cannot finish it", error);
}

}  // namespace marbloon::media
