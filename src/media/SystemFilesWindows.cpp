#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "base/OutputFile.h"
#include "base/WideText.h"
#include "media/SystemFiles.h"

namespace marbloon::media {
namespace {

// Whether the folder that `path` names as its own is a file: Windows says only "not found".
bool InAFile(const std::wstring& path) {
  const std::size_t end = path.find_last_of(L"\\/");
  if (end == std::wstring::npos) return false;
  const DWORD attributes = GetFileAttributesW(path.substr(0, end).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string FullFolderPath(const std::string& folder) {
  const std::wstring wide = Widen(folder.empty() ? std::string(".") : folder);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return folder.empty() ? "." : folder;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return folder.empty() ? "." : folder;
  full.resize(written);
  return Narrow(full);
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

namespace {

Status Write(const std::string& path, std::span<const std::uint8_t> bytes, bool replace) {
  Result<OutputFile> file = OutputFile::Make(path);
  if (!file) {
    // Windows says only "not found" for a folder on the way that is a file.
    if (file.code() == ENOENT && InAFile(Widen(path))) return Fail(std::strerror(ENOTDIR), ENOTDIR);
    return file.failure();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int put =
        _write(file->descriptor(), bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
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
