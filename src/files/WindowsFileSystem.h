#pragma once

#include <chrono>
#include <map>
#include <string>

#include "files/FileSystem.h"

namespace marbloon::files {

// The real thing on Windows: files locked with LockFileEx (shared to read, exclusive to
// write), which another running copy of the game respects, and paths in UTF-8 that reach the
// system as wide characters. A busy lock is tried again for up to `lockTimeout`, as on Linux.
// Failures are told as the errno values the POSIX one gives.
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

  int Open(const std::string& path, Lock lock, Handle& handle) override;
  Transfer ReadAt(Handle handle, std::uint32_t offset, std::span<std::uint8_t> buffer) override;
  Transfer WriteAt(Handle handle, std::uint32_t offset,
                   std::span<const std::uint8_t> bytes) override;
  int Flush(Handle handle) override;
  int Close(Handle handle) override;
  bool Exists(const std::string& path) const override;

 private:
  std::wstring Resolve(const std::string& path) const;
  int MakeFolder();
  void* Find(Handle handle) const;

  DataFolder folder_;
  bool folderMade_ = false;
  std::chrono::milliseconds lockTimeout_;
  std::map<Handle, void*> open_;  // the system's handle behind each of ours
  Handle next_ = 1;
};

}  // namespace marbloon::files
