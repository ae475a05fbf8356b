/*
 * Keeps files in one map by path and open handles in another, and plays out the faults set
 * beforehand. Calls on files pass through Alive, which logs them and counts down to the kill, so a
 * call that then fails is still in the log. Locks are counts and flags on the stored file: open
 * sets them and close undoes them, while those of the other copy are kept apart and change only
 * through HoldLock and ReleaseLock.
 */
#include "files/MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace marbloon::files {
namespace {

std::string Span(const char* what, std::uint32_t offset, std::size_t size) {
  return std::string(what) + " " + std::to_string(offset) + "+" + std::to_string(size);
}

}  // namespace

Failure MemoryFileSystem::Trouble(const std::string& path, int error) {
  return Fail(path + ": " + std::strerror(error), error);
}

MemoryFileSystem::Bytes MemoryFileSystem::File(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? Bytes{} : it->second.bytes;
}

void MemoryFileSystem::HoldLock(const std::string& path, Lock lock) {
  // Creates the file, empty, when it is missing, so `exists` is true from then on.
  Stored& file = files_[path];
  if (lock == Lock::kShared) {
    ++file.foreignShared;
  } else {
    file.foreignExclusive = true;
  }
}

void MemoryFileSystem::ReleaseLock(const std::string& path) {
  Stored& file = files_[path];
  // Drops all the other copy's shared locks at once, however many times HoldLock added one.
  file.foreignShared = 0;
  file.foreignExclusive = false;
}

void MemoryFileSystem::FailWrite(int nth, int error) { writeFault_ = {nth, error, false, 0}; }

void MemoryFileSystem::ShortenWrite(int nth, std::size_t count) {
  writeFault_ = {nth, 0, true, count};
}

void MemoryFileSystem::FailRead(int nth, int error) { readFault_ = {nth, error, false, 0}; }

bool MemoryFileSystem::Due(Fault& fault) {
  if (fault.nth <= 0) return false;
  // With `nth` 2, the first call takes it to 1 and passes, the second takes it to 0 and is due.
  // From then on 0 means no fault, while the error and count stay for the caller to read.
  if (--fault.nth > 0) return false;
  return true;
}

bool MemoryFileSystem::Alive(std::string call) {
  log_.push_back(std::move(call));
  if (killAt_ < 0) return false;
  // After KillAt(2) the first call leaves 1 and lives; the second reaches 0, is marked -1 and
  // fails, as does every later one.
  if (killAt_ == 0 || --killAt_ > 0) return true;
  killAt_ = -1;
  return false;
}

MemoryFileSystem::OpenFile* MemoryFileSystem::Find(Handle handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

Result<FileSystem::Handle> MemoryFileSystem::open(const std::string& path, Lock lock) {
  if (!Alive(lock == Lock::kShared ? "open shared" : "open exclusive")) return Trouble(path, EIO);
  if (openError_ != 0) return Trouble(path, openError_);
  Stored& file = files_[path];  // created empty when missing
  const bool busy = lock == Lock::kShared ? file.exclusiveLock || file.foreignExclusive
                                          : file.exclusiveLock || file.foreignExclusive ||
                                                file.sharedLocks > 0 || file.foreignShared > 0;
  if (busy) return LockHeld(path, std::chrono::milliseconds(0));
  if (lock == Lock::kShared) {
    ++file.sharedLocks;
  } else {
    file.exclusiveLock = true;
  }
  const Handle handle = nextHandle_++;
  // The read-only mark is copied here, so a later SetReadOnly does not touch handles already open.
  handles_[handle] = OpenFile{path, lock, file.readOnly};
  return handle;
}

Result<std::size_t> MemoryFileSystem::readAt(Handle handle, std::uint32_t offset,
                                             std::span<std::uint8_t> buffer) {
  OpenFile* open = Find(handle);
  const std::string path = open == nullptr ? "?" : open->path;
  if (!Alive(Span("read", offset, buffer.size()))) return Trouble(path, EIO);
  if (open == nullptr) return Trouble(path, EBADF);
  if (Due(readFault_)) return Trouble(path, readFault_.error);
  const Bytes& bytes = files_[open->path].bytes;
  // Also keeps the subtraction below from wrapping round when the offset is past the end.
  if (offset >= bytes.size()) return std::size_t{0};
  const std::size_t count = std::min(buffer.size(), bytes.size() - offset);
  std::copy_n(bytes.begin() + offset, count, buffer.begin());
  return count;
}

Result<std::size_t> MemoryFileSystem::writeAt(Handle handle, std::uint32_t offset,
                                              std::span<const std::uint8_t> bytes) {
  OpenFile* open = Find(handle);
  const std::string path = open == nullptr ? "?" : open->path;
  if (!Alive(Span("write", offset, bytes.size()))) return Trouble(path, EIO);
  if (open == nullptr || open->readOnly) return Trouble(path, EBADF);
  std::size_t count = bytes.size();
  // Asked only after the handle checks, so a write refused with EBADF does not use up the
  // countdown.
  if (Due(writeFault_)) {
    if (!writeFault_.shortens) return Trouble(path, writeFault_.error);
    count = std::min(count, writeFault_.count);
  }
  Bytes& file = files_[open->path].bytes;
  // With a limit of 100 and a file of 90 bytes, 20 bytes written at 85 are cut to 15. A file
  // already at 120 keeps room for 120, so its own bytes can be replaced.
  const std::size_t room = std::max(sizeLimit_, file.size());
  if (count > 0 && offset >= room) return Trouble(path, EFBIG);
  count = std::min(count, room - std::min<std::size_t>(offset, room));
  if (count > 0 && file.size() < offset + count) file.resize(offset + count);  // gap is zeros
  std::copy_n(bytes.begin(), count, file.begin() + offset);
  return count;
}

Status MemoryFileSystem::flush(Handle handle) {
  OpenFile* open = Find(handle);
  const std::string path = open == nullptr ? "?" : open->path;
  if (!Alive("flush")) return Trouble(path, EIO);
  if (open == nullptr) return Trouble(path, EBADF);
  if (flushError_ != 0) return Trouble(path, flushError_);
  return {};
}

Status MemoryFileSystem::close(Handle handle) {
  OpenFile* open = Find(handle);
  if (open == nullptr) {
    log_.push_back("close");
    return Trouble("?", EBADF);
  }
  // A copy, because the error messages below need the path after the handle's entry is erased.
  const std::string path = open->path;
  // A killed program's locks go with it all the same.
  const bool alive = Alive("close");
  Stored& file = files_[path];
  if (open->lock == Lock::kShared) {
    --file.sharedLocks;
  } else {
    file.exclusiveLock = false;
  }
  handles_.erase(handle);
  if (!alive) return Trouble(path, EIO);
  // Reported only after the lock and the handle are gone, so a failed close must not be repeated.
  if (closeError_ != 0) return Trouble(path, closeError_);
  return {};
}

}  // namespace marbloon::files
