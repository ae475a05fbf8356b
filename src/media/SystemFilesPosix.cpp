/*
 * Gives the shared file helpers their POSIX form: absolute folder paths from getcwd, local time,
 * and writes into an OutputFile that is finished once the last byte is in.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/OutputFile.h"
#include "media/SystemFiles.h"

namespace marbloon::media {

std::string FullFolderPath(const std::string& folder) {
  if (!folder.empty() && folder.front() == '/') return folder;
  std::string here(256, '\0');
  // ERANGE means the buffer is too small, so it doubles from 256 bytes. On another error, or past
  // 1 MiB, the folder goes back as given, "" as ".".
  while (::getcwd(here.data(), here.size()) == nullptr) {
    if (errno != ERANGE || here.size() > (1u << 20)) return folder.empty() ? "." : folder;
    here.resize(here.size() * 2);
  }
  here.resize(std::strlen(here.c_str()));
  std::string rest = folder;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  if (rest.empty() || rest == ".") return here;
  return here + (here.back() == '/' ? "" : "/") + rest;
}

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
  // write may take just part of the bytes, or be interrupted by a signal; the loop goes on from
  // `done`.
  while (done < bytes.size()) {
    const ssize_t put = ::write(file->descriptor(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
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
