#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "files/FileSystem.h"

namespace marbloon::files {
namespace {

// A folder opened only to find the file in it: that needs no read permission on the folder.
#if defined(O_PATH) && !defined(__EMSCRIPTEN__)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A path of thousands of characters cannot be read in a message; its ends tell which it is.
std::string Shortened(const std::string& path) {
  constexpr std::size_t kEnd = 60;
  if (path.size() <= 3 * kEnd) return path;
  return path.substr(0, kEnd) + "..." + path.substr(path.size() - kEnd);
}

std::string TooLong(const std::string& where) {
  std::string why;
  if (where.size() >= PATH_MAX) {
    why = "the path is " + std::to_string(where.size()) + " characters long, more than the " +
          std::to_string(PATH_MAX - 1) + " the system takes";
  } else {
    for (const std::filesystem::path& part : std::filesystem::path(where)) {
      if (part.string().size() <= NAME_MAX) continue;
      why = "a name in the path is " + std::to_string(part.string().size()) +
            " characters long, more than the " + std::to_string(NAME_MAX) + " the system takes";
      break;
    }
    if (why.empty()) why = std::strerror(ENAMETOOLONG);
  }
  return Shortened(where) + ": " + why + "; keep the scores in a folder with a shorter path";
}

// `where` and the system's words for `error`.
Failure Problem(const std::string& where, int error) {
  if (error == ENAMETOOLONG) return Fail(TooLong(where), error);
  return Fail(where + ": " + std::strerror(error), error);
}

std::string UserName(uid_t uid) {
  std::string name = "user " + std::to_string(uid);
#ifndef __EMSCRIPTEN__
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    name += " (" + std::string(found->pw_name) + ")";
#endif
  return name;
}

std::string LinkTarget(int folder, const std::string& leaf) {
  char buffer[PATH_MAX];
  const ssize_t got = ::readlinkat(folder, leaf.c_str(), buffer, sizeof buffer);
  return got < 0 ? "an unreadable target" : std::string(buffer, static_cast<std::size_t>(got));
}

// The kernel's protected_symlinks rule: in a sticky folder that everyone may write, a link is
// followed only when it is the follower's own or the folder owner's, so that nobody can plant
// one there that sends another player's saves into a file of that player's.
bool MayFollow(const struct stat& link, const struct stat& folder) {
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  return (folder.st_mode & kShared) != kShared || link.st_uid == ::geteuid() ||
         link.st_uid == folder.st_uid;
}

bool IsWriteRefusal(int error) { return error == EACCES || error == EROFS || error == EPERM; }

// Opens `leaf` in the open `folder`, creating it when missing. What fstatat saw is what is
// opened: a file that became a link meanwhile fails O_NOFOLLOW and is looked at again, and a
// link that may be followed cannot be swapped by another user (the sticky bit, or nobody else
// may write the folder, or the rule lets any link through).
Result<int> OpenInFolder(int folder, const struct stat& folderInfo, const std::string& leaf,
                         const std::string& where, bool& created) {
  created = false;
  int error = EAGAIN;
  // The loop covers another copy creating or removing the file meanwhile.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat entry {};
    if (::fstatat(folder, leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Problem(where, errno);
      const int fd =
          ::openat(folder, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        created = true;
        return fd;
      }
      error = errno;
      if (error != EEXIST) return Problem(where, error);
      continue;
    }
    const bool link = S_ISLNK(entry.st_mode);
    if (link && !MayFollow(entry, folderInfo)) {
      return Fail(where + " is a link to " + LinkTarget(folder, leaf) + " owned by " +
                      UserName(entry.st_uid) +
                      ", in a folder that everyone may write; the game follows a link there "
                      "only when it is yours or the folder owner's. Remove the link, or keep "
                      "the scores elsewhere with --data-dir",
                  EACCES);
    }
    const int follow = link ? 0 : O_NOFOLLOW;
    int fd = ::openat(folder, leaf.c_str(), O_RDWR | O_CLOEXEC | follow);
    if (fd < 0 && IsWriteRefusal(errno)) {
      // A read-only file can still be read; its writes will fail instead.
      const int refusal = errno;
      fd = ::openat(folder, leaf.c_str(), O_RDONLY | O_CLOEXEC | follow);
      if (fd < 0) errno = refusal;
    }
    if (fd >= 0) return fd;
    error = errno;
    if (!link && (error == ELOOP || error == ENOENT)) continue;  // replaced or removed
    if (link && error == ENOENT) {
      struct stat again {};
      if (::fstatat(folder, leaf.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(again.st_mode))
        continue;
      return Fail(where + " is a link to " + LinkTarget(folder, leaf) +
                      ", which does not exist; put the file back where the link points, or "
                      "remove the link to start afresh",
                  ENOENT);
    }
    return Problem(where, error);
  }
  return Problem(where, error);
}

// A new file's directory entry must reach the disk too, or a later save could vanish with it.
void SyncFolder(const std::string& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the file itself is fine
}

}  // namespace

std::string PosixFileSystem::Resolve(const std::string& path) const {
  if (folder_.path.empty() || (!path.empty() && path.front() == '/')) return path;
  return (std::filesystem::path(folder_.path) / path).string();
}

std::string PosixFileSystem::where(const std::string& path) const {
  const std::string resolved = Resolve(path);
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(resolved, error);
  return error ? resolved : whole.string();
}

Status PosixFileSystem::MakeFolder() {
  // Every missing folder on the way is made private too, as the XDG rule asks; folders that
  // already stand keep their modes.
  std::filesystem::path partial;
  for (const std::filesystem::path& part : std::filesystem::path(folder_.path)) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      std::error_code ignored;
      const std::string where = std::filesystem::absolute(partial, ignored).string();
      if (error == ENAMETOOLONG) return Problem(where, error);
      return Fail(where + ": cannot make this folder: " + std::strerror(error), error);
    }
  }
  return {};
}

Status PosixFileSystem::makeFolder() {
  if (!folder_.create || folderMade_) return {};
  if (Status made = MakeFolder(); !made) return made;
  folderMade_ = true;
  return {};
}

Result<FileSystem::Handle> PosixFileSystem::open(const std::string& name, Lock lock) {
  // Before any folder is made for it: a path the system cannot take leaves nothing behind.
  if (Resolve(name).size() >= PATH_MAX) return Problem(where(name), ENAMETOOLONG);
  if (Status made = makeFolder(); !made) return made.failure();
  const std::filesystem::path path(Resolve(name));
  const std::string place = where(name);
  std::string folderPath = path.parent_path().string();
  if (folderPath.empty()) folderPath = ".";
  const std::string leaf = path.filename().string();
  if (leaf.empty()) return Problem(place, EISDIR);

  Descriptor folder(::open(folderPath.c_str(), kFolderFlags));
  struct stat folderInfo {};
  if (folder.get() < 0 || ::fstat(folder.get(), &folderInfo) != 0) return Problem(place, errno);
  bool created = false;
  Result<int> opened = OpenInFolder(folder.get(), folderInfo, leaf, place, created);
  if (!opened) return opened.failure();
  const int fd = *opened;
  if (created) SyncFolder(folderPath);

  const int operation = (lock == Lock::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + lockTimeout_;
  while (::flock(fd, operation) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    const bool busy = error == EWOULDBLOCK || error == EAGAIN;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return busy ? LockHeld(place, lockTimeout_) : Problem(place, error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  open_[fd] = place;
  return fd;
}

Failure PosixFileSystem::Trouble(Handle handle, int error) const {
  auto it = open_.find(handle);
  return Problem(it == open_.end() ? std::string("the score file") : it->second, error);
}

Result<std::size_t> PosixFileSystem::readAt(Handle handle, std::uint32_t offset,
                                            std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(handle, buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Trouble(handle, errno);
    }
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<std::size_t> PosixFileSystem::writeAt(Handle handle, std::uint32_t offset,
                                             std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t put = ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put >= 0) return static_cast<std::size_t>(put);
    // An interrupted write wrote nothing, so it may be repeated.
    if (errno != EINTR) return Trouble(handle, errno);
  }
}

Status PosixFileSystem::flush(Handle handle) {
  while (::fsync(handle) != 0) {
    if (errno != EINTR) return Trouble(handle, errno);
  }
  return {};
}

Status PosixFileSystem::close(Handle handle) {
  // The lock goes with the last descriptor of the open file. On Linux the descriptor is gone
  // even when close is interrupted, so that is no failure.
  Status closed;
  if (::close(handle) != 0 && errno != EINTR) closed = Trouble(handle, errno);
  open_.erase(handle);
  return closed;
}

bool PosixFileSystem::exists(const std::string& path) const {
  // A dangling link is there: opening it says what it points at.
  struct stat info {};
  return ::lstat(Resolve(path).c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace marbloon::files
