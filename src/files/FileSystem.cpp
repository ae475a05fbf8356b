#include "files/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace marbloon::files {
namespace {

int OpenOrCreate(const std::string& path, bool& created) {
  created = false;
  // Open first and create only when missing, so that an existing file in a directory we may
  // not write to still opens. The loop covers another copy creating or removing it meanwhile.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  return -1;
}

// A new file's directory entry must reach the disk too, or a later save could vanish with it.
void SyncDirectoryOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: the file itself is fine
  ::fsync(fd);
  ::close(fd);
}

bool IsWriteRefusal(int error) { return error == EACCES || error == EROFS || error == EPERM; }

}  // namespace

std::string PosixFileSystem::Resolve(const std::string& path) const {
  if (folder_.path.empty() || (!path.empty() && path.front() == '/')) return path;
  return (std::filesystem::path(folder_.path) / path).string();
}

int PosixFileSystem::MakeFolder() {
  // Every missing folder on the way is made private too, as the XDG rule asks; folders that
  // already stand keep their modes.
  std::filesystem::path partial;
  for (const std::filesystem::path& part : std::filesystem::path(folder_.path)) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

int PosixFileSystem::Open(const std::string& name, Lock lock, Handle& handle) {
  if (folder_.create && !folderMade_) {
    if (int error = MakeFolder(); error != 0) return error;
    folderMade_ = true;
  }
  const std::string path = Resolve(name);
  bool created = false;
  int fd = OpenOrCreate(path, created);
  if (fd < 0) {
    int refusal = errno;
    // A read-only file can still be read; its writes will fail instead.
    if (!IsWriteRefusal(refusal)) return refusal;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refusal;
  }
  if (created) SyncDirectoryOf(path);

  const int operation = (lock == Lock::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + lockTimeout_;
  while (::flock(fd, operation) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  handle = fd;
  return 0;
}

FileSystem::Transfer PosixFileSystem::ReadAt(Handle handle, std::uint32_t offset,
                                             std::span<std::uint8_t> buffer) {
  Transfer done;
  while (done.count < buffer.size()) {
    ssize_t got = ::pread(handle, buffer.data() + done.count, buffer.size() - done.count,
                          static_cast<off_t>(offset) + static_cast<off_t>(done.count));
    if (got < 0) {
      if (errno == EINTR) continue;
      done.error = errno;
      return done;
    }
    if (got == 0) break;  // end of file
    done.count += static_cast<std::size_t>(got);
  }
  return done;
}

FileSystem::Transfer PosixFileSystem::WriteAt(Handle handle, std::uint32_t offset,
                                              std::span<const std::uint8_t> bytes) {
  Transfer done;
  for (;;) {
    ssize_t put = ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put >= 0) {
      done.count = static_cast<std::size_t>(put);
      return done;
    }
    if (errno != EINTR) {  // an interrupted write wrote nothing, so it may be repeated
      done.error = errno;
      return done;
    }
  }
}

int PosixFileSystem::Flush(Handle handle) {
  while (::fsync(handle) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int PosixFileSystem::Close(Handle handle) {
  // The lock goes with the last descriptor of the open file. On Linux the descriptor is gone
  // even when close is interrupted, so that is no failure.
  if (::close(handle) == 0 || errno == EINTR) return 0;
  return errno;
}

bool PosixFileSystem::Exists(const std::string& path) const {
  return ::access(Resolve(path).c_str(), F_OK) == 0 || errno != ENOENT;
}

int ReadWholeFile(FileSystem& files, const std::string& path,
                  std::optional<std::vector<std::uint8_t>>& bytes, std::size_t maxBytes) {
  bytes.reset();
  if (!files.Exists(path)) return 0;
  FileSystem::Handle handle = 0;
  if (int error = files.Open(path, FileSystem::Lock::kShared, handle); error != 0) return error;
  std::vector<std::uint8_t> all;
  int error = 0;
  for (;;) {
    std::uint8_t chunk[4096];
    FileSystem::Transfer got =
        files.ReadAt(handle, static_cast<std::uint32_t>(all.size()), std::span(chunk));
    if (got.error != 0) {
      error = got.error;
      break;
    }
    all.insert(all.end(), chunk, chunk + got.count);
    if (all.size() > maxBytes) {
      error = EFBIG;
      break;
    }
    if (got.count < sizeof chunk) break;
  }
  files.Close(handle);
  if (error == 0) bytes = std::move(all);
  return error;
}

}  // namespace marbloon::files
