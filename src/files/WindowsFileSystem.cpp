/*
 * Maps each file operation onto Win32 calls, turning their errors into errno values with a message
 * that names the path. Opening makes the data folder if asked, resolves the name against it, opens
 * the file and takes its lock before a handle number is given out. That number keys a map holding
 * the system handle and the path for messages, which reads, writes, flushes and closes look up.
 * Offsets travel with each read or write, so no file position is shared between calls.
 */
#include "files/WindowsFileSystem.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/WideText.h"
#include "base/WindowsErrors.h"

namespace marbloon::files {
namespace {

// Call this straight after the failure: a later system call may overwrite the thread's last error.
int LastErrno() { return ErrnoOf(GetLastError()); }

// `where` and the C library's words for `error`, as the POSIX file system says it.
Failure Problem(const std::string& where, int error) {
  if (error == ENAMETOOLONG)
    return Fail(
        where + ": " + std::strerror(error) + "; keep the scores in a folder with a shorter path",
        error);
  return Fail(where + ": " + std::strerror(error), error);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\...", "\\server\..." or "\..." stand on their own; anything else is inside the folder.
bool IsRooted(const std::wstring& path) {
  return (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == L':');
}

// Splits the offset into the two halves Win32 wants: 0x100000005 becomes Offset 5 and OffsetHigh
// 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

WindowsFileSystem::~WindowsFileSystem() {
  for (auto& [handle, file] : open_) CloseHandle(file.system);
}

std::wstring WindowsFileSystem::Resolve(const std::string& name) const {
  std::wstring path = Widen(name);
  if (folder_.path.empty() || IsRooted(path)) return path;
  std::wstring folder = Widen(folder_.path);
  if (!IsSeparator(folder.back())) folder.push_back(L'\\');
  return folder + path;
}

std::string WindowsFileSystem::where(const std::string& path) const {
  const std::wstring resolved = Resolve(path);
  // With no buffer the call returns the size needed, terminator included; the second call returns
  // the length without it. "C:\a" gives 5, then 4. A second result of 5 or more means the path
  // grew in between, so the resolved name is used instead.
  const DWORD size = GetFullPathNameW(resolved.c_str(), 0, nullptr, nullptr);
  if (size == 0) return Narrow(resolved);
  std::wstring whole(size, L'\0');
  const DWORD length = GetFullPathNameW(resolved.c_str(), size, whole.data(), nullptr);
  if (length == 0 || length >= size) return Narrow(resolved);
  whole.resize(length);
  return Narrow(whole);
}

Status WindowsFileSystem::MakeFolder() {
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
  // `end` is the length of the prefix to make. For "C:\games\x" the root is 2, and the prefixes
  // made are "C:\games" and then, at `end == path.size()`, the whole path.
  for (std::size_t end = root + 1; end <= path.size(); ++end) {
    if (end < path.size() && !IsSeparator(path[end])) continue;
    if (IsSeparator(path[end - 1])) continue;  // "a\\b" or a trailing separator
    const std::wstring partial = path.substr(0, end);
    if (!CreateDirectoryW(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      // Taken before the text conversion below, which could disturb the last error.
      const int error = LastErrno();
      const std::string where = Narrow(partial);
      if (error == ENAMETOOLONG) return Problem(where, error);
      return Fail(where + ": cannot make this folder: " + std::strerror(error), error);
    }
  }
  return {};
}

// An unknown handle becomes INVALID_HANDLE_VALUE, so the system call itself fails and the caller
// reports that through Trouble.
void* WindowsFileSystem::Find(Handle handle) const {
  auto found = open_.find(handle);
  return found == open_.end() ? INVALID_HANDLE_VALUE : found->second.system;
}

Failure WindowsFileSystem::Trouble(Handle handle, int error) const {
  auto found = open_.find(handle);
  return Problem(found == open_.end() ? std::string("the score file") : found->second.where, error);
}

Status WindowsFileSystem::makeFolder() {
  // The flag is set only after success, so a failed attempt is repeated at the next open.
  if (!folder_.create || folderMade_) return {};
  if (Status made = MakeFolder(); !made) return made;
  folderMade_ = true;
  return {};
}

Result<FileSystem::Handle> WindowsFileSystem::open(const std::string& name, Lock lock) {
  if (Status made = makeFolder(); !made) return made.failure();
  const std::wstring path = Resolve(name);
  const std::string place = where(name);
  // Others may open it too: only the lock below keeps two copies of the game apart.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int refusal = LastErrno();
    // A read-only file can still be read; its writes will fail instead.
    if (refusal != EACCES && refusal != EROFS) return Problem(place, refusal);
    file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // The first refusal is reported, since it tells why the full open failed.
    if (file == INVALID_HANDLE_VALUE) return Problem(place, refusal);
  }

  // Failing at once leaves the waiting to the loop below, which can then give up at the deadline.
  const DWORD flags =
      (lock == Lock::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  const auto deadline = std::chrono::steady_clock::now() + lockTimeout_;
  for (;;) {
    OVERLAPPED whole = At(0);
    if (LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) break;
    const int error = LastErrno();
    const bool busy = error == EWOULDBLOCK;
    // The deadline is checked after a try, so even a zero timeout makes one attempt.
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      CloseHandle(file);
      return busy ? LockHeld(place, lockTimeout_) : Problem(place, error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Handle handle = next_++;
  open_[handle] = OpenFile{file, place};
  return handle;
}

Result<std::size_t> WindowsFileSystem::readAt(Handle handle, std::uint32_t offset,
                                              std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  HANDLE file = Find(handle);
  while (done < buffer.size()) {
    // Widened before adding, so an offset near 4 GiB does not wrap. If 60 of 100 bytes arrive, the
    // next turn asks for 40 at offset + 60.
    OVERLAPPED where = At(std::uint64_t{offset} + done);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(buffer.size() - done);
    if (!ReadFile(file, buffer.data() + done, want, &got, &where)) {
      // With an explicit offset, reading at the end of the file is an error here; it ends the loop
      // and the caller gets a short count.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Trouble(handle, LastErrno());
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

Result<std::size_t> WindowsFileSystem::writeAt(Handle handle, std::uint32_t offset,
                                               std::span<const std::uint8_t> bytes) {
  // One write, not a loop: the count returned is what the system took.
  OVERLAPPED where = At(offset);
  DWORD put = 0;
  if (!WriteFile(Find(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &put, &where))
    return Trouble(handle, LastErrno());
  return std::size_t{put};
}

Status WindowsFileSystem::flush(Handle handle) {
  if (!FlushFileBuffers(Find(handle))) return Trouble(handle, LastErrno());
  return {};
}

Status WindowsFileSystem::close(Handle handle) {
  // Closing the handle releases its lock.
  auto found = open_.find(handle);
  if (found == open_.end()) return Problem("the score file", EBADF);
  // Copied because erasing destroys the entry. It goes even if CloseHandle fails, so a second
  // close gets EBADF.
  const OpenFile file = found->second;
  open_.erase(found);
  if (!CloseHandle(file.system)) return Problem(file.where, LastErrno());
  return {};
}

bool WindowsFileSystem::exists(const std::string& path) const {
  if (GetFileAttributesW(Resolve(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  // Only a missing file or folder counts as absent; another error, such as denied access, reads as
  // existing.
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace marbloon::files
