#include "app/web/WebFileSystem.h"

#include <cerrno>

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

}  // namespace

Result<files::FileSystem::Handle> WebFileSystem::open(const std::string& path, Lock lock) {
  if (!persistent_) return files_.open(path, lock);
  const std::string where = files_.where(path);
  if (Status locked =
          StoreStatus(marbloon_store_lock(lock == Lock::kExclusive, kLockTimeoutMs), where);
      !locked)
    return locked.failure();
  // Another tab may have saved since this one last looked.
  Status synced = StoreStatus(marbloon_store_sync(1), where);
  if (!synced) {
    marbloon_store_unlock();
    return synced.failure();
  }
  Result<Handle> opened = files_.open(path, lock);
  if (!opened) {
    marbloon_store_unlock();
    return opened;
  }
  where_[*opened] = where;
  return opened;
}

Result<std::size_t> WebFileSystem::readAt(Handle handle, std::uint32_t offset,
                                          std::span<std::uint8_t> buffer) {
  return files_.readAt(handle, offset, buffer);
}

Result<std::size_t> WebFileSystem::writeAt(Handle handle, std::uint32_t offset,
                                           std::span<const std::uint8_t> bytes) {
  return files_.writeAt(handle, offset, bytes);
}

Status WebFileSystem::flush(Handle handle) {
  if (Status flushed = files_.flush(handle); !flushed) return flushed;
  if (!persistent_) return {};
  auto it = where_.find(handle);
  return StoreStatus(marbloon_store_sync(0), it == where_.end() ? "the score file" : it->second);
}

Status WebFileSystem::close(Handle handle) {
  Status closed = files_.close(handle);
  where_.erase(handle);
  if (persistent_) marbloon_store_unlock();
  return closed;
}

}  // namespace marbloon::app
