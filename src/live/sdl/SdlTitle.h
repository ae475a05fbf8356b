#pragma once

#include <cstdint>
#include <string>

#include "live/sdl/SdlDisplay.h"

namespace marbloon::sdl {

// The window's title: the game's name, or for a while a notice (a screenshot saved), or an
// error the program waits over. The game's screen itself shows nothing of these.
class SdlTitle {
 public:
  explicit SdlTitle(SdlDisplay& display) : display_(display) {}

  // "Marbloon: text" for two seconds from `nowMs`.
  void notice(const std::string& text, std::uint64_t nowMs);
  // The game's name again once the notice has stood its time.
  void settle(std::uint64_t nowMs);
  // "Marbloon: text" until the end.
  void keep(const std::string& text);
  // What the title says when no notice stands: "Marbloon · text", or the name alone for "".
  void setText(const std::string& text);

 private:
  static constexpr std::uint64_t kNoticeMs = 2000;

  std::string standing() const {
    return text_.empty() ? "Marbloon" : "Marbloon \xc2\xb7 " + text_;  // a middle dot
  }

  SdlDisplay& display_;
  std::uint64_t backAt_ = 0;  // 0: the title is the standing one
  std::string text_;
  bool kept_ = false;
};

}  // namespace marbloon::sdl
