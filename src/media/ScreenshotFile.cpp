/*
 * Names a screenshot by its local time and saves it under the first free name. The picture is
 * encoded once, then offered to WriteNewFile under one name after another. A failure other than a
 * taken name ends the search.
 */
#include "media/ScreenshotFile.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/QuotedText.h"
#include "media/Png.h"
#include "media/SystemFiles.h"

namespace marbloon::media {

std::string ScreenshotFileName(const std::tm& local, int copy) {
  char stamp[32];
  // tm counts years from 1900 and months from 0, so January's 0 prints as 01.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Appended piece by piece: GCC 12 sees a false overlap in chained operator+ (-Wrestrict).
  std::string name = "marbloon-";
  name.append(stamp);
  if (copy > 1) name.append("-").append(std::to_string(copy));
  name.append(".png");
  return name;
}

Result<std::string> SaveScreenshotInFolder(const std::string& folder, std::time_t when,
                                           const pc::Framebuffer& pixels,
                                           const pc::Palette& palette) {
  const std::tm local = LocalTime(when);
  const Result<std::vector<std::uint8_t>> data = EncodeScreenPng(pixels, palette);
  if (!data) return data.failure();
  std::string base = folder;
  // An empty folder stays empty and gives a bare file name; a "/" at the end also counts on
  // Windows.
  if (!base.empty() && base.back() != '/' && base.back() != kSeparator) base.push_back(kSeparator);
  // Two pictures within one second must not overwrite each other.
  for (int copy = 1; copy < 100; ++copy) {
    const std::string path = base + ScreenshotFileName(local, copy);
    const Status written = WriteNewFile(path, *data);
    // The write itself tells that the name is taken; asking first would leave a gap for another
    // program to take it.
    if (!written && written.code() == EEXIST) continue;
    if (!written) return Fail(QuotePath(path) + ": " + written.error(), written.code());
    return path;
  }
  return Fail(QuotePath(base + ScreenshotFileName(local)) + ": too many pictures this second");
}

}  // namespace marbloon::media
