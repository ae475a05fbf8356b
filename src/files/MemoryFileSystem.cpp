#include "files/MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>

namespace marbloon::files {
namespace {

std::string Span(const char* what, std::uint32_t offset, std::size_t size) {
  return std::string(what) + " " + std::to_string(offset) + "+" + std::to_string(size);
}

}  // namespace

MemoryFileSystem::Bytes MemoryFileSystem::File(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? Bytes{} : it->second.bytes;
}

void MemoryFileSystem::HoldLock(const std::string& path, Lock lock) {
  Stored& file = files_[path];
  if (lock == Lock::kShared) {
    ++file.foreignShared;
  } else {
    file.foreignExclusive = true;
  }
}

void MemoryFileSystem::ReleaseLock(const std::string& path) {
  Stored& file = files_[path];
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
  if (--fault.nth > 0) return false;
  return true;
}

MemoryFileSystem::OpenFile* MemoryFileSystem::Find(Handle handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

int MemoryFileSystem::Open(const std::string& path, Lock lock, Handle& handle) {
  log_.push_back(lock == Lock::kShared ? "open shared" : "open exclusive");
  if (openError_ != 0) return openError_;
  Stored& file = files_[path];  // created empty when missing
  const bool busy = lock == Lock::kShared ? file.exclusiveLock || file.foreignExclusive
                                          : file.exclusiveLock || file.foreignExclusive ||
                                                file.sharedLocks > 0 || file.foreignShared > 0;
  if (busy) return EWOULDBLOCK;
  if (lock == Lock::kShared) {
    ++file.sharedLocks;
  } else {
    file.exclusiveLock = true;
  }
  handle = nextHandle_++;
  handles_[handle] = OpenFile{path, lock, file.readOnly};
  return 0;
}

FileSystem::Transfer MemoryFileSystem::ReadAt(Handle handle, std::uint32_t offset,
                                              std::span<std::uint8_t> buffer) {
  log_.push_back(Span("read", offset, buffer.size()));
  OpenFile* open = Find(handle);
  if (open == nullptr) return {0, EBADF};
  if (Due(readFault_)) return {0, readFault_.error};
  const Bytes& bytes = files_[open->path].bytes;
  if (offset >= bytes.size()) return {0, 0};
  std::size_t count = std::min(buffer.size(), bytes.size() - offset);
  std::copy_n(bytes.begin() + offset, count, buffer.begin());
  return {count, 0};
}

FileSystem::Transfer MemoryFileSystem::WriteAt(Handle handle, std::uint32_t offset,
                                               std::span<const std::uint8_t> bytes) {
  log_.push_back(Span("write", offset, bytes.size()));
  OpenFile* open = Find(handle);
  if (open == nullptr || open->readOnly) return {0, EBADF};
  std::size_t count = bytes.size();
  if (Due(writeFault_)) {
    if (!writeFault_.shortens) return {0, writeFault_.error};
    count = std::min(count, writeFault_.count);
  }
  Bytes& file = files_[open->path].bytes;
  if (count > 0 && file.size() < offset + count) file.resize(offset + count);  // gap is zeros
  std::copy_n(bytes.begin(), count, file.begin() + offset);
  return {count, 0};
}

int MemoryFileSystem::Flush(Handle handle) {
  log_.push_back("flush");
  if (Find(handle) == nullptr) return EBADF;
  return flushError_;
}

int MemoryFileSystem::Close(Handle handle) {
  log_.push_back("close");
  OpenFile* open = Find(handle);
  if (open == nullptr) return EBADF;
  Stored& file = files_[open->path];
  if (open->lock == Lock::kShared) {
    --file.sharedLocks;
  } else {
    file.exclusiveLock = false;
  }
  handles_.erase(handle);
  return closeError_;
}

}  // namespace marbloon::files
