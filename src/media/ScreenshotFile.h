#pragma once

#include <ctime>
#include <string>

#include "base/Result.h"
#include "pc/Machine.h"

namespace marbloon::media {

// "marbloon-YYYYMMDD-HHMMSS.png" for the local time `local`; copy 2 and up add "-2", "-3"...
std::string ScreenshotFileName(const std::tm& local, int copy = 1);

// Writes the screen as a PNG named for `when` into `folder`, never over an earlier picture: a
// name already taken gets the next copy number. Gives the path written, or the problem naming
// the path.
Result<std::string> SaveScreenshotInFolder(const std::string& folder, std::time_t when,
                                           const pc::Framebuffer& pixels,
                                           const pc::Palette& palette);

}  // namespace marbloon::media
