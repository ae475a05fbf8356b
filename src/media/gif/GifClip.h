#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/OutputFile.h"
#include "base/Result.h"
#include "pc/Machine.h"

namespace marbloon::media {

// A run as an animated GIF: one frame for every tick in which the screen changed, shown until
// the next one (the clock's 18.2 ticks a second in hundredths), each frame only the rectangle
// that changed, with what stayed the same in it left see-through or drawn again as it is,
// whichever is smaller. The 16 colours of the
// palette are the GIF's; a frame under another palette carries its own. Scale 2 doubles every
// pixel, for square pixels on a modern screen. A clip grows to `maxBytes` at most: the frame
// that would take it past is not written, and the clip ends whole before it (finish() says so).
class GifClip : public pc::ChangeListener {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t{16} << 20;

  GifClip(const pc::Machine& machine, int scale = 1, std::uint64_t maxBytes = kDefaultMaxBytes);
  ~GifClip() override;
  GifClip(const GifClip&) = delete;
  GifClip& operator=(const GifClip&) = delete;

  // Fails when `path` cannot be made. The clip is written beside it and takes its place only
  // once finished whole (base/OutputFile.h).
  Status open(const std::string& path);
  // The same into `file`, made for `path` before the run began.
  Status open(const std::string& path, OutputFile file);
  void changed(std::uint64_t idle, const pc::Change& change) override;
  // Adds the last screen, held for a while, and closes the file; the first write that failed,
  // if one did (the clip stops writing at it, the run goes on).
  Status finish();

  int frames() const { return frames_; }
  // What the frames written so far hold, with the header and the end that closes them.
  std::uint64_t bytes() const { return bytes_ + 1; }

 private:
  struct Frame {
    pc::Framebuffer pixels;
    pc::Palette palette;
    std::uint64_t tick = 0;
  };
  struct File;

  void capture(std::uint64_t tick);
  void emit(const Frame& frame, std::uint64_t until);
  void fail(const std::string& what, int error);

  const pc::Machine& machine_;
  int scale_;
  std::unique_ptr<File> file_;
  OutputFile output_;
  std::string path_;
  std::string problem_;
  std::unique_ptr<Frame> shown_;    // the last frame written out
  std::unique_ptr<Frame> pending_;  // the frame waiting for the next, which ends it
  pc::Palette global_{};
  int frames_ = 0;
  std::uint64_t maxBytes_;
  std::uint64_t bytes_ = 0;
  std::optional<std::uint64_t> cutAt_;  // the tick of the first frame left out
};

}  // namespace marbloon::media
