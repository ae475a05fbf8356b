#pragma once

namespace marbloon::live {

// How a backend shows the 640 x 350 picture; set from the command line. The window and the
// browser read the same options.
struct WindowOptions {
  int scale = 0;              // initial window N x (640 x 480); 0 = the largest that fits
  bool squareAspect = false;  // 640 x 350 at N x N instead of 4:3
  bool fullscreen = false;
  bool mute = false;
};

}  // namespace marbloon::live
