#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "base/SystemErrors.h"

namespace marbloon::files {

// The few file services the high-score file needs. A failure's code is the errno value the
// system gave, so one place can turn it into the game's messages whichever file system is
// underneath; its message names the whole path and the cause, and what to do where the file
// system knows.
class FileSystem {
 public:
  using Handle = int;

  // Shared for reading, exclusive for writing; held from open() to close().
  enum class Lock { kShared, kExclusive };

  virtual ~FileSystem() = default;

  // Opens `path` for reading and writing, creating it empty if missing, and takes the lock.
  // A file that may only be read is opened for reading; its writes then fail. A lock that
  // another open holds is EWOULDBLOCK.
  virtual Result<Handle> open(const std::string& path, Lock lock) = 0;
  // Fills `buffer` from `offset`: the bytes read, short only where the file ends.
  virtual Result<std::size_t> readAt(Handle handle, std::uint32_t offset,
                                     std::span<std::uint8_t> buffer) = 0;
  // One write of all of `bytes` at `offset`: the bytes written, short of the size when the
  // disk is full. A failure wrote nothing.
  virtual Result<std::size_t> writeAt(Handle handle, std::uint32_t offset,
                                      std::span<const std::uint8_t> bytes) = 0;
  // Puts what was written onto the disk.
  virtual Status flush(Handle handle) = 0;
  // Releases the lock and the handle, whatever it returns.
  virtual Status close(Handle handle) = 0;
  // Whether `path` is there; one that cannot tell says yes.
  virtual bool exists(const std::string& path) const {
    (void)path;
    return true;
  }
  // `path` as a message names it: the whole path, where the file system knows it.
  virtual std::string where(const std::string& path) const { return path; }
};

// The words for a lock that another copy of the game holds, the same wherever it shows.
Failure LockHeld(const std::string& where, std::chrono::milliseconds waited);

// The whole of `path` as it is now, read under a shared lock; nothing when it does not exist.
// A file longer than `maxBytes` is a failure without a code.
Result<std::optional<std::vector<std::uint8_t>>> ReadWholeFile(FileSystem& files,
                                                               const std::string& path,
                                                               std::size_t maxBytes);

// Where the high-score file lives. Relative paths are taken inside `path`; an empty path is
// the current directory.
struct DataFolder {
  std::string path;
  // Made with its missing parents, mode 0700, the first time a file is opened in it.
  bool create = false;
};

// The real thing: POSIX files with advisory locks (flock) that another running copy of the
// game respects. A lock that is busy is tried again for up to `lockTimeout`, since the other
// copy holds it for one operation only. The path is walked one name at a time, and every link
// on the way, the file's own too, is followed as the kernel's protected_symlinks rule has it,
// whether or not the kernel is set to (base/PathWalk.h): in a sticky folder that everyone may
// write (/tmp), only a link of the player's own or of the folder's owner.
class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::chrono::milliseconds lockTimeout = std::chrono::seconds(2))
      : lockTimeout_(lockTimeout) {}
  explicit PosixFileSystem(DataFolder folder,
                           std::chrono::milliseconds lockTimeout = std::chrono::seconds(2))
      : folder_(std::move(folder)), lockTimeout_(lockTimeout) {}

  Result<Handle> open(const std::string& path, Lock lock) override;
  Result<std::size_t> readAt(Handle handle, std::uint32_t offset,
                             std::span<std::uint8_t> buffer) override;
  Result<std::size_t> writeAt(Handle handle, std::uint32_t offset,
                              std::span<const std::uint8_t> bytes) override;
  Status flush(Handle handle) override;
  Status close(Handle handle) override;
  bool exists(const std::string& path) const override;
  std::string where(const std::string& path) const override;
  // The data folder, made as a first open makes it, for a file the program writes there itself.
  Status makeFolder();

 private:
  std::string Resolve(const std::string& path) const;
  Status MakeFolder();
  Failure Trouble(Handle handle, int error) const;

  DataFolder folder_;
  bool folderMade_ = false;
  std::chrono::milliseconds lockTimeout_;
  std::map<Handle, std::string> open_;  // what each handle's messages name
};

}  // namespace marbloon::files
