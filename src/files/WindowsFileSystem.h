#pragma once

#include <chrono>
#include <map>
#include <string>

#include "files/FileSystem.h"

namespace marbloon::files {

// The real thing on Windows: files locked with LockFileEx (shared to read, exclusive to
// write), which another running copy of the game respects, and paths in UTF-8 that reach the
// system as wide characters. A busy lock is tried again for up to `lockTimeout`, as on Linux.
// A failure's code is the errno value the POSIX one gives for the same trouble, and its
// message names the whole path, as there.
class WindowsFileSystem : public FileSystem {
 public:
  explicit WindowsFileSystem(std::chrono::milliseconds lockTimeout = std::chrono::seconds(2))
      : lockTimeout_(lockTimeout) {}
  explicit WindowsFileSystem(DataFolder folder,
                             std::chrono::milliseconds lockTimeout = std::chrono::seconds(2))
      : folder_(std::move(folder)), lockTimeout_(lockTimeout) {}
  ~WindowsFileSystem() override;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;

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
  struct OpenFile {
    void* system;       // the system's handle behind ours
    std::string where;  // what its messages name
  };

  std::wstring Resolve(const std::string& path) const;
  Status MakeFolder();
  void* Find(Handle handle) const;
  Failure Trouble(Handle handle, int error) const;

  DataFolder folder_;
  bool folderMade_ = false;
  std::chrono::milliseconds lockTimeout_;
  std::map<Handle, OpenFile> open_;
  Handle next_ = 1;
};

}  // namespace marbloon::files
