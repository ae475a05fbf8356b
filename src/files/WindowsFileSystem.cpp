#include "files/WindowsFileSystem.h"

#include <windows.h>

#include <cerrno>
#include <thread>

#include "base/WideText.h"

namespace marbloon::files {
namespace {

// The errno value the POSIX file system gives for the same trouble, so the game's messages
// come out the same.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_QUOTA:
      return EDQUOT;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
      return EWOULDBLOCK;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

int LastErrno() { return ErrnoOf(GetLastError()); }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\...", "\\server\..." or "\..." stand on their own; anything else is inside the folder.
bool IsRooted(const std::wstring& path) {
  return (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == L':');
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

WindowsFileSystem::~WindowsFileSystem() {
  for (auto& [handle, system] : open_) CloseHandle(system);
}

std::wstring WindowsFileSystem::Resolve(const std::string& name) const {
  std::wstring path = Widen(name);
  if (folder_.path.empty() || IsRooted(path)) return path;
  std::wstring folder = Widen(folder_.path);
  if (!IsSeparator(folder.back())) folder.push_back(L'\\');
  return folder + path;
}

int WindowsFileSystem::MakeFolder() {
  // Every missing folder on the way, as on Linux; one that stands is left as it is. The root
  // ("C:\", "\\server\share\") is never made.
  const std::wstring path = Widen(folder_.path);
  std::size_t root = 0;
  if (path.size() >= 2 && path[1] == L':') {
    root = 2;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    for (int separators = 0; root < path.size() && separators < 4; ++root)
      if (IsSeparator(path[root])) ++separators;
  }
  for (std::size_t end = root + 1; end <= path.size(); ++end) {
    if (end < path.size() && !IsSeparator(path[end])) continue;
    if (IsSeparator(path[end - 1])) continue;  // "a\\b" or a trailing separator
    const std::wstring partial = path.substr(0, end);
    if (!CreateDirectoryW(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return LastErrno();
  }
  return 0;
}

void* WindowsFileSystem::Find(Handle handle) const {
  auto found = open_.find(handle);
  return found == open_.end() ? INVALID_HANDLE_VALUE : found->second;
}

int WindowsFileSystem::Open(const std::string& name, Lock lock, Handle& handle) {
  if (folder_.create && !folderMade_) {
    if (int error = MakeFolder(); error != 0) return error;
    folderMade_ = true;
  }
  const std::wstring path = Resolve(name);
  // Others may open it too: only the lock below keeps two copies of the game apart.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int refusal = LastErrno();
    // A read-only file can still be read; its writes will fail instead.
    if (refusal != EACCES && refusal != EROFS) return refusal;
    file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return refusal;
  }

  const DWORD flags =
      (lock == Lock::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  const auto deadline = std::chrono::steady_clock::now() + lockTimeout_;
  for (;;) {
    OVERLAPPED whole = At(0);
    if (LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) break;
    const int error = LastErrno();
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      CloseHandle(file);
      return error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  handle = next_++;
  open_[handle] = file;
  return 0;
}

FileSystem::Transfer WindowsFileSystem::ReadAt(Handle handle, std::uint32_t offset,
                                               std::span<std::uint8_t> buffer) {
  Transfer done;
  HANDLE file = Find(handle);
  while (done.count < buffer.size()) {
    OVERLAPPED where = At(std::uint64_t{offset} + done.count);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(buffer.size() - done.count);
    if (!ReadFile(file, buffer.data() + done.count, want, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      done.error = LastErrno();
      return done;
    }
    if (got == 0) break;  // end of file
    done.count += got;
  }
  return done;
}

FileSystem::Transfer WindowsFileSystem::WriteAt(Handle handle, std::uint32_t offset,
                                                std::span<const std::uint8_t> bytes) {
  Transfer done;
  OVERLAPPED where = At(offset);
  DWORD put = 0;
  if (!WriteFile(Find(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &put, &where)) {
    done.error = LastErrno();
    return done;
  }
  done.count = put;
  return done;
}

int WindowsFileSystem::Flush(Handle handle) {
  return FlushFileBuffers(Find(handle)) ? 0 : LastErrno();
}

int WindowsFileSystem::Close(Handle handle) {
  // Closing the handle releases its lock.
  auto found = open_.find(handle);
  if (found == open_.end()) return EBADF;
  HANDLE file = found->second;
  open_.erase(found);
  return CloseHandle(file) ? 0 : LastErrno();
}

bool WindowsFileSystem::Exists(const std::string& path) const {
  if (GetFileAttributesW(Resolve(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace marbloon::files
