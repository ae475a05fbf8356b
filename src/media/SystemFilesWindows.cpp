#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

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

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

int WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::wstring wide = Widen(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return EEXIST;
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
      return InAFile(wide) ? ENOTDIR : ENOENT;
    return error == ERROR_ACCESS_DENIED ? EACCES : EIO;
  }
  DWORD put = 0;
  const bool whole =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
      put == bytes.size();
  const DWORD error = whole ? 0 : GetLastError();
  CloseHandle(file);
  if (whole) return 0;
  DeleteFileW(wide.c_str());  // a cut-off picture is no picture
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == 0 ? ENOSPC : EIO;
}

int OpenForWriting(const std::string& path) {
  // Binary, or the C library would turn every 10 byte into 13 10.
  return _wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

}  // namespace marbloon::media
