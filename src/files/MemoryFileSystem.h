#pragma once

#include <map>
#include <string>
#include <vector>

#include "files/FileSystem.h"

namespace marbloon::files {

// Files held in memory, with the faults a real disk can have made to order: a full disk, a
// refused write, a lock another copy holds, an open the system refuses, a program killed in
// the middle. Every call is logged so that a check can see what was read and written, in
// what order.
class MemoryFileSystem : public FileSystem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  Result<Handle> open(const std::string& path, Lock lock) override;
  Result<std::size_t> readAt(Handle handle, std::uint32_t offset,
                             std::span<std::uint8_t> buffer) override;
  Result<std::size_t> writeAt(Handle handle, std::uint32_t offset,
                              std::span<const std::uint8_t> bytes) override;
  Status flush(Handle handle) override;
  Status close(Handle handle) override;

  void SetFile(const std::string& path, Bytes bytes) { files_[path].bytes = std::move(bytes); }
  bool exists(const std::string& path) const override { return files_.count(path) != 0; }
  // The file's bytes; empty if it does not exist.
  Bytes File(const std::string& path) const;
  // Opens of a read-only file succeed for reading only; its writes fail with EBADF.
  void SetReadOnly(const std::string& path, bool readOnly) { files_[path].readOnly = readOnly; }

  // Every later open fails with `error` (0 lifts it).
  void RefuseOpen(int error) { openError_ = error; }
  // Another running copy holds a lock on `path` until ReleaseLock.
  void HoldLock(const std::string& path, Lock lock);
  void ReleaseLock(const std::string& path);
  // The `nth` write from now (1 = the next) fails with `error` and writes nothing.
  void FailWrite(int nth, int error);
  // The `nth` write from now writes only the first `count` of its bytes.
  void ShortenWrite(int nth, std::size_t count);
  void FailRead(int nth, int error);
  void FailFlush(int error) { flushError_ = error; }
  void FailClose(int error) { closeError_ = error; }
  // No file grows past `bytes`, as under a file-size limit or on a disk that fills: a write
  // across the limit is cut short there and one wholly past it fails with EFBIG, while bytes
  // the file already has can still be written over.
  void LimitSize(std::size_t bytes) { sizeLimit_ = bytes; }
  // The program is killed at the `nth` call from now (1 = the next): that call and every
  // later one reach nothing and fail with EIO.
  void KillAt(int nth) { killAt_ = nth; }

  // "open shared", "read 128+2", "write 130+3", "flush", "close", ...
  const std::vector<std::string>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  std::size_t openHandles() const { return handles_.size(); }

 private:
  struct Stored {
    Bytes bytes;
    bool readOnly = false;
    int sharedLocks = 0;
    bool exclusiveLock = false;
    int foreignShared = 0;  // held by the other copy
    bool foreignExclusive = false;
  };
  struct OpenFile {
    std::string path;
    Lock lock;
    bool readOnly;
  };
  struct Fault {
    int nth = 0;  // 0: none
    int error = 0;
    bool shortens = false;
    std::size_t count = 0;
  };

  OpenFile* Find(Handle handle);
  static bool Due(Fault& fault);
  // Logs the call; false once the program has been killed.
  bool Alive(std::string call);
  static Failure Trouble(const std::string& path, int error);

  std::map<std::string, Stored> files_;
  std::map<Handle, OpenFile> handles_;
  Handle nextHandle_ = 3;
  int openError_ = 0;
  int flushError_ = 0;
  int closeError_ = 0;
  std::size_t sizeLimit_ = static_cast<std::size_t>(-1);
  int killAt_ = 0;  // 0: never; counts down, and stays below 0 once due
  Fault writeFault_;
  Fault readFault_;
  std::vector<std::string> log_;
};

}  // namespace marbloon::files
