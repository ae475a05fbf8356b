#include "app/web/WebFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "live/web/WebPage.h"

namespace marbloon::app {

namespace {

// Another tab holds the file for one operation only; after this it counts as a lock conflict.
constexpr int kLockTimeoutMs = 2000;

// The browser's store in the words of a file system; `where` is the file it keeps.
Status StoreStatus(int result, const std::string& where) {
  switch (result) {
    case kStoreOk:
      return {};
    case kStoreBusy:
      return files::LockHeld(where, std::chrono::milliseconds(kLockTimeoutMs));
    case kStoreFull:
      return Fail(where + ": the browser's storage for this page is full", ENOSPC);
    default:
      return Fail(where + ": the browser's storage failed", EIO);
  }
}

Failure Problem(const std::string& where, int error) {
  return Fail(where + ": " + std::strerror(error), error);
}

// The file, made when missing. A new file reaches IndexedDB with the next flush's write-back,
// as the page's fsync leaves the store alone.
Result<int> OpenFile(const std::string& place) {
  int fd = ::open(place.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A read-only file can still be read; its writes will fail instead.
    const int refusal = errno;
    fd = ::open(place.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) errno = refusal;
  }
  if (fd >= 0 || errno != ENOENT) return fd >= 0 ? Result<int>(fd) : Problem(place, errno);
  fd = ::open(place.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Problem(place, errno);
  return fd;
}

}  // namespace

Failure WebFileSystem::Trouble(Handle handle, int error) const {
  auto it = where_.find(handle);
  return Problem(it == where_.end() ? std::string("the score file") : it->second, error);
}

Result<files::FileSystem::Handle> WebFileSystem::open(const std::string& path, Lock lock) {
  const std::string place = where(path);
  if (persistent_) {
    if (Status locked =
            StoreStatus(marbloon_store_lock(lock == Lock::kExclusive, kLockTimeoutMs), place);
        !locked)
      return locked.failure();
    // Another tab may have saved since this one last looked.
    if (Status synced = StoreStatus(marbloon_store_sync(1), place); !synced) {
      marbloon_store_unlock();
      return synced.failure();
    }
  }
  Result<int> opened = OpenFile(place);
  if (!opened) {
    if (persistent_) marbloon_store_unlock();
    return opened.failure();
  }
  where_[*opened] = place;
  return *opened;
}

Result<std::size_t> WebFileSystem::readAt(Handle handle, std::uint32_t offset,
                                          std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(handle, buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) return Trouble(handle, errno);
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<std::size_t> WebFileSystem::writeAt(Handle handle, std::uint32_t offset,
                                           std::span<const std::uint8_t> bytes) {
  const ssize_t put = ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (put < 0) return Trouble(handle, errno);
  return static_cast<std::size_t>(put);
}

Status WebFileSystem::flush(Handle handle) {
  if (::fsync(handle) != 0) return Trouble(handle, errno);
  if (!persistent_) return {};
  auto it = where_.find(handle);
  return StoreStatus(marbloon_store_sync(0), it == where_.end() ? "the score file" : it->second);
}

Status WebFileSystem::close(Handle handle) {
  Status closed;
  if (::close(handle) != 0) closed = Trouble(handle, errno);
  where_.erase(handle);
  if (persistent_) marbloon_store_unlock();
  return closed;
}

}  // namespace marbloon::app
