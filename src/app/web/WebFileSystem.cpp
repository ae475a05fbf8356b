#include "app/web/WebFileSystem.h"

#include <cerrno>

#include "live/web/WebPage.h"

namespace marbloon::app {

namespace {

// Another tab holds the file for one operation only; after this it counts as a lock conflict.
constexpr int kLockTimeoutMs = 2000;

int StoreError(int result) {
  switch (result) {
    case kStoreOk:
      return 0;
    case kStoreBusy:
      return EWOULDBLOCK;
    case kStoreFull:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

int WebFileSystem::Open(const std::string& path, Lock lock, Handle& handle) {
  if (!persistent_) return files_.Open(path, lock, handle);
  if (int error = StoreError(marbloon_store_lock(lock == Lock::kExclusive, kLockTimeoutMs)))
    return error;
  // Another tab may have saved since this one last looked.
  int error = StoreError(marbloon_store_sync(1));
  if (error == 0) error = files_.Open(path, lock, handle);
  if (error != 0) marbloon_store_unlock();
  return error;
}

files::FileSystem::Transfer WebFileSystem::ReadAt(Handle handle, std::uint32_t offset,
                                                  std::span<std::uint8_t> buffer) {
  return files_.ReadAt(handle, offset, buffer);
}

files::FileSystem::Transfer WebFileSystem::WriteAt(Handle handle, std::uint32_t offset,
                                                   std::span<const std::uint8_t> bytes) {
  return files_.WriteAt(handle, offset, bytes);
}

int WebFileSystem::Flush(Handle handle) {
  if (int error = files_.Flush(handle)) return error;
  return persistent_ ? StoreError(marbloon_store_sync(0)) : 0;
}

int WebFileSystem::Close(Handle handle) {
  int error = files_.Close(handle);
  if (persistent_) marbloon_store_unlock();
  return error;
}

}  // namespace marbloon::app
