#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/OutputFile.h"
#include "media/SystemFiles.h"

namespace marbloon::media {

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

namespace {

Status Write(const std::string& path, std::span<const std::uint8_t> bytes, bool replace) {
  Result<OutputFile> file = OutputFile::Make(path);
  if (!file) return file.failure();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(file->descriptor(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int error = put < 0 ? errno : ENOSPC;
      return Fail(std::strerror(error), error);  // the new file goes with `file`
    }
    done += static_cast<std::size_t>(put);
  }
  return replace ? file->finish() : file->finishAsNew();
}

}  // namespace

Status WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return Write(path, bytes, false);
}

Status WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return Write(path, bytes, true);
}

}  // namespace marbloon::media
