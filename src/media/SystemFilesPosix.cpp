/*
 * The POSIX side of SystemFiles.h, reporting trouble through errno values.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "media/SystemFiles.h"

namespace marbloon::media {

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

int WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // "x" creates or fails.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wbx"),
                                                       &std::fclose);
  if (!file) return errno;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fflush(file.get()) != 0) {
    // Saved first, as closing and removing may change errno.
    const int error = errno;
    file.reset();
    std::remove(path.c_str());  // a cut-off picture is no picture
    return error;
  }
  // Closing can still report a failed write, so its result counts.
  if (std::fclose(file.release()) != 0) return errno;
  return 0;
}

int OpenForWriting(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from programs started by exec; the umask narrows 0666.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace marbloon::media
