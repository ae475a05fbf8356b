#pragma once

#include <optional>
#include <string_view>

#include "live/PlayKeys.h"

namespace marbloon::live {

// How the picture is filtered on its way to the window; never in screenshots or clips.
enum class Crt { kNone, kScanlines };

// "none", "scanlines": the names the settings give them.
constexpr std::string_view CrtName(Crt crt) {
  return crt == Crt::kScanlines ? "scanlines" : "none";
}
constexpr std::optional<Crt> ParseCrt(std::string_view name) {
  if (name == CrtName(Crt::kNone)) return Crt::kNone;
  if (name == CrtName(Crt::kScanlines)) return Crt::kScanlines;
  return std::nullopt;
}

inline constexpr int kMaxVolume = 100;

// How a backend shows the 640 x 350 picture and takes the player's input; set from the
// settings file and the command line. The window and the browser read the same options.
struct WindowOptions {
  int scale = 0;              // initial window N x (640 x 480); 0 = the largest that fits
  bool squareAspect = false;  // 640 x 350 at N x N instead of 4:3
  bool fullscreen = false;
  bool mute = false;
  int volume = kMaxVolume;       // of the bell, 0-100
  bool pauseOnFocusLoss = true;  // play pauses when the window loses the focus
  Crt crt = Crt::kNone;
  PlayKeys keys = PlayKeys::Defaults();

  bool operator==(const WindowOptions&) const = default;
};

}  // namespace marbloon::live
