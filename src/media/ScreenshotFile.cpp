#include "media/ScreenshotFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "media/Png.h"

namespace marbloon::media {

std::string ScreenshotFileName(const std::tm& local, int copy) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Appended piece by piece: GCC 12 sees a false overlap in chained operator+ (-Wrestrict).
  std::string name = "marbloon-";
  name.append(stamp);
  if (copy > 1) name.append("-").append(std::to_string(copy));
  name.append(".png");
  return name;
}

std::string SaveScreenshotInFolder(const std::string& folder, std::time_t when,
                                   const pc::Framebuffer& pixels, const pc::Palette& palette) {
  std::tm local{};
  localtime_r(&when, &local);
  const std::vector<std::uint8_t> data = EncodeScreenPng(pixels, palette);
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  // Two pictures within one second must not overwrite each other: "x" creates or fails.
  for (int copy = 1; copy < 100; ++copy) {
    const std::string path = base + ScreenshotFileName(local, copy);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wbx"),
                                                         &std::fclose);
    if (!file) {
      if (errno == EEXIST) continue;
      throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    if (std::fwrite(data.data(), 1, data.size(), file.get()) != data.size() ||
        std::fflush(file.get()) != 0) {
      const int error = errno;
      file.reset();
      std::remove(path.c_str());  // a cut-off picture is no picture
      throw std::runtime_error(path + ": " + std::strerror(error));
    }
    if (std::fclose(file.release()) != 0)
      throw std::runtime_error(path + ": " + std::strerror(errno));
    return path;
  }
  throw std::runtime_error(base + ScreenshotFileName(local) + ": too many pictures this second");
}

}  // namespace marbloon::media
