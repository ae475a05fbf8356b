#include "live/sdl/SdlTitle.h"

namespace marbloon::sdl {

void SdlTitle::notice(const std::string& text, std::uint64_t nowMs) {
  display_.setTitle("Marbloon: " + text);
  backAt_ = nowMs + kNoticeMs;
}

void SdlTitle::settle(std::uint64_t nowMs) {
  if (backAt_ == 0 || nowMs < backAt_) return;
  display_.setTitle(standing());
  backAt_ = 0;
}

void SdlTitle::keep(const std::string& text) {
  display_.setTitle("Marbloon: " + text);
  backAt_ = 0;
  kept_ = true;
}

void SdlTitle::setText(const std::string& text) {
  // A ghost's score sets it at every pass: the window manager hears only of a change.
  if (text == text_) return;
  text_ = text;
  if (backAt_ == 0 && !kept_) display_.setTitle(standing());
}

}  // namespace marbloon::sdl
