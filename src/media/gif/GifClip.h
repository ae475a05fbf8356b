#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/Machine.h"

namespace marbloon::media {

// A run as an animated GIF: one frame for every tick in which the screen changed, shown until
// the next one (the clock's 18.2 ticks a second in hundredths), each frame only the rectangle
// that changed, with what stayed the same in it left see-through or drawn again as it is,
// whichever is smaller. The 16 colours of the
// palette are the GIF's; a frame under another palette carries its own. Scale 2 doubles every
// pixel, for square pixels on a modern screen.
class GifClip : public pc::ChangeListener {
 public:
  GifClip(const pc::Machine& machine, int scale = 1);
  ~GifClip() override;
  GifClip(const GifClip&) = delete;
  GifClip& operator=(const GifClip&) = delete;

  // False, with problem(), when `path` cannot be made.
  bool Open(const std::string& path);
  void changed(std::uint64_t idle, const pc::Change& change) override;
  // Adds the last screen, held for a while, and closes the file.
  void Finish();

  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  int frames() const { return frames_; }

 private:
  struct Frame {
    pc::Framebuffer pixels;
    pc::Palette palette;
    std::uint64_t tick = 0;
  };
  struct File;

  void Capture(std::uint64_t tick);
  void Emit(const Frame& frame, std::uint64_t until);
  void Fail(const std::string& what, int error);

  const pc::Machine& machine_;
  int scale_;
  std::unique_ptr<File> file_;
  std::string path_;
  std::string problem_;
  std::unique_ptr<Frame> shown_;    // the last frame written out
  std::unique_ptr<Frame> pending_;  // the frame waiting for the next, which ends it
  pc::Palette global_{};
  int frames_ = 0;
};

}  // namespace marbloon::media
