/*
 * Creates a file under a random new name beside the target and moves it to the target's name,
 * keeping full paths in leaf_ and part_ instead of a folder descriptor. Make() opens a character
 * device directly or creates the new file; publish() moves it while it may still be open, and
 * finish() flushes, closes and then moves. Until a move succeeds or keepPart() lets go, the
 * destructor's abandon() deletes the new file.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "base/OutputFile.h"
#include "base/WideText.h"
#include "base/WindowsErrors.h"

namespace marbloon {
namespace {

Failure Cause(int error) { return Fail(std::strerror(error), error); }

std::wstring PartName(const std::wstring& target) {
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::wstring name = target + L".part-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters / sizeof *kLetters - 1)];
  return name;
}

}  // namespace

Result<OutputFile> OutputFile::Make(const std::string& path) {
  const std::wstring target = Widen(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Cause(EISDIR);
  OutputFile file;
  // NUL and the console: written as they are ("NUL.anything" would be NUL again).
  HANDLE device = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device != INVALID_HANDLE_VALUE) {
    // An existing regular file opens here too, unchanged, and is closed again below: this handle
    // is not shared for deleting and, left open, would block the later move over the file.
    if (GetFileType(device) == FILE_TYPE_CHAR) {
      file.fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(device), _O_BINARY);
      // Once made, the descriptor owns the handle and _close() closes both; when it cannot be
      // made, the handle must be closed here.
      if (file.fd_ < 0) {
        CloseHandle(device);
        return Cause(EMFILE);
      }
      file.device_ = true;
      file.partPath_ = path;
      return file;
    }
    CloseHandle(device);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring part;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    part = PartName(target);
    // Shared for deleting, or it could not be renamed while open (publish()).
    handle =
        CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a taken name is worth another try; any other error would come back with the next name
    // as well.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) return Cause(ErrnoOf(GetLastError()));
  // Binary, or the C library would turn every 10 byte into 13 10.
  file.fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (file.fd_ < 0) {
    CloseHandle(handle);
    // part_ is not set yet, so abandon() would not know of this file.
    DeleteFileW(part.c_str());
    return Cause(EMFILE);
  }
  file.leaf_ = path;
  file.partPath_ = Narrow(part);
  file.part_ = file.partPath_;
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this == &other) return *this;
  abandon();
  fd_ = std::exchange(other.fd_, -1);
  device_ = std::exchange(other.device_, false);
  published_ = std::exchange(other.published_, false);
  leaf_ = std::move(other.leaf_);
  // Emptied explicitly: a moved-from string may keep its text, and the other object's destructor
  // would then delete the file that this one now owns.
  part_ = std::exchange(other.part_, {});
  partPath_ = std::move(other.partPath_);
  return *this;
}

OutputFile::~OutputFile() { abandon(); }

int OutputFile::releaseDescriptor() { return std::exchange(fd_, -1); }

std::FILE* OutputFile::releaseStream() {
  std::FILE* stream = fd_ < 0 ? nullptr : _fdopen(fd_, "wb");
  if (stream != nullptr) fd_ = -1;
  return stream;
}

void OutputFile::Close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  device_ = false;
}

void OutputFile::abandon() {
  // Closed first, because deleting a file that is still open can leave its name in place until the
  // last handle goes.
  Close();
  if (!part_.empty()) DeleteFileW(Widen(part_).c_str());
  part_.clear();
}

void OutputFile::keepPart() {
  Close();
  part_.clear();
}

Status OutputFile::publish() {
  if (published_ || device_) return {};
  if (part_.empty()) return Cause(EBADF);
  if (!MoveFileExW(Widen(part_).c_str(), Widen(leaf_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Read before abandon(), whose own system calls can change the last error.
    const int error = ErrnoOf(GetLastError());
    abandon();
    return Cause(error);
  }
  part_.clear();
  published_ = true;
  return {};
}

Status OutputFile::finish() { return Finish(true); }
Status OutputFile::finishAsNew() { return Finish(false); }

Status OutputFile::Finish(bool replace) {
  if (published_ || device_) {
    const bool closed = fd_ < 0 || _close(fd_) == 0;
    fd_ = -1;
    published_ = false;
    device_ = false;
    return closed ? Status() : Status(Cause(errno));
  }
  if (part_.empty()) return Cause(EBADF);
  int error = 0;
  // Skipped when the descriptor was handed over to a writer. Of several errors the first is kept.
  if (fd_ >= 0 && _commit(fd_) != 0) error = errno;
  if (fd_ >= 0 && _close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target's name is taken, which is
    // how finishAsNew() leaves the file there alone.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(Widen(part_).c_str(), Widen(leaf_).c_str(), flags))
      error = ErrnoOf(GetLastError());
  }
  if (error != 0) {
    abandon();
    return Cause(error);
  }
  part_.clear();
  return {};
}

}  // namespace marbloon
