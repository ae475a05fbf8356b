#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace marbloon::files {

// The few file services the high-score file needs. Every call reports failure with the
// errno value the system gave (0 is success), so one place can turn it into the game's
// messages whichever file system is underneath.
class FileSystem {
 public:
  using Handle = int;

  // Shared for reading, exclusive for writing; held from Open to Close.
  enum class Lock { kShared, kExclusive };

  struct Transfer {
    std::size_t count = 0;  // bytes moved
    int error = 0;
  };

  virtual ~FileSystem() = default;

  // Opens `path` for reading and writing, creating it empty if missing, and takes the lock.
  // A file that may only be read is opened for reading; its writes then fail. A lock that
  // another open holds is EWOULDBLOCK.
  virtual int Open(const std::string& path, Lock lock, Handle& handle) = 0;
  // Fills `buffer` from `offset`; count is short only where the file ends.
  virtual Transfer ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) = 0;
  // One write of all of `bytes` at `offset`; a count short of the size means the disk is full.
  virtual Transfer WriteAt(Handle handle, std::uint32_t offset,
                           std::span<const std::uint8_t> bytes) = 0;
  // Puts what was written onto the disk.
  virtual int Flush(Handle handle) = 0;
  // Releases the lock and the handle, whatever it returns.
  virtual int Close(Handle handle) = 0;
  // Whether `path` is there; one that cannot tell says yes.
  virtual bool Exists(const std::string& path) const {
    (void)path;
    return true;
  }
};

// The whole of `path` as it is now, read under a shared lock; nothing when it does not exist.
// Gives 0, or the error that stopped it (EFBIG for a file longer than `maxBytes`).
int ReadWholeFile(FileSystem& files, const std::string& path,
                  std::optional<std::vector<std::uint8_t>>& bytes, std::size_t maxBytes);

// Where the high-score file lives. Relative paths are taken inside `path`; an empty path is
// the current directory.
struct DataFolder {
  std::string path;
  // Made with its missing parents, mode 0700, the first time a file is opened in it.
  bool create = false;
};

// The real thing: POSIX files with advisory locks (flock) that another running copy of the
// game respects. A lock that is busy is tried again for up to `lockTimeout`, since the other
// copy holds it for one operation only.
class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::chrono::milliseconds lockTimeout = std::chrono::seconds(2))
      : lockTimeout_(lockTimeout) {}
  explicit PosixFileSystem(DataFolder folder,
                           std::chrono::milliseconds lockTimeout = std::chrono::seconds(2))
      : folder_(std::move(folder)), lockTimeout_(lockTimeout) {}

  int Open(const std::string& path, Lock lock, Handle& handle) override;
  Transfer ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) override;
  Transfer WriteAt(Handle handle, std::uint32_t offset,
                   std::span<const std::uint8_t> bytes) override;
  int Flush(Handle handle) override;
  int Close(Handle handle) override;
  bool Exists(const std::string& path) const override;

 private:
  std::string Resolve(const std::string& path) const;
  int MakeFolder();

  DataFolder folder_;
  bool folderMade_ = false;
  std::chrono::milliseconds lockTimeout_;
};

}  // namespace marbloon::files
