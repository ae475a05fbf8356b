#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/PathWalk.h"
#include "files/FileSystem.h"

namespace marbloon::files {
namespace {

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

constexpr const char* kAdvice = "Remove the link, or keep the scores elsewhere with --data-dir";

// A failure of the walk to the file: its own words where it has them, else the whole path's.
Failure WalkProblem(const Failure& failure, const std::string& where) {
  if (!failure.message.empty()) return failure;
  return Problem(where, failure.code);
}

bool IsWriteRefusal(int error) { return error == EACCES || error == EROFS || error == EPERM; }

// What became of one try to open the file in the folder the walk reached.
enum class Opened { kDone, kLookAgain };

// Opens `leaf` in the open `folder`, creating it when missing. The walk saw no link there; one
// put there since fails O_NOFOLLOW, and the whole path is walked again.
Result<Opened> OpenInFolder(const WalkedPath& walked, const std::string& where, int& fd,
                            bool& created) {
  const int folder = walked.folder.get();
  const char* leaf = walked.leaf.c_str();
  created = false;
  struct stat entry {};
  if (::fstatat(folder, leaf, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Problem(where, errno);
    if (walked.throughLink) {
      return Fail(walked.link + " is a link to " + walked.linkTarget +
                      ", which does not exist; put the file back where the link points, or "
                      "remove the link to start afresh",
                  ENOENT);
    }
    fd = ::openat(folder, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return Opened::kDone;
    }
    if (errno == EEXIST) return Opened::kLookAgain;  // another copy made it meanwhile
    return Problem(where, errno);
  }
  if (S_ISLNK(entry.st_mode)) return Opened::kLookAgain;
  fd = ::openat(folder, leaf, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && IsWriteRefusal(errno)) {
    // A read-only file can still be read; its writes will fail instead.
    const int refusal = errno;
    fd = ::openat(folder, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) errno = refusal;
  }
  if (fd >= 0) return Opened::kDone;
  if (errno == ELOOP || errno == ENOENT) return Opened::kLookAgain;  // replaced or removed
  return Problem(where, errno);
}

// A new file's directory entry must reach the disk too, or a later save could vanish with it.
void SyncFolder(int folder) {
  Descriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
  // already stand keep their modes. The walk follows no link another user could have planted.
  std::error_code ignored;
  const std::string where = std::filesystem::absolute(folder_.path, ignored).string();
  Result<WalkedPath> walked = WalkPath(where, WalkTo::kMakingFolder, kAdvice, 0700);
  if (walked) return {};
  const Failure failure = walked.failure();
  if (!failure.message.empty() || failure.code == ENAMETOOLONG) return WalkProblem(failure, where);
  return Fail(where + ": cannot make this folder: " + std::strerror(failure.code), failure.code);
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
  const std::string place = where(name);
  int fd = -1;
  bool created = false;
  for (int attempt = 0;; ++attempt) {
    // The loop covers another copy creating or removing the file meanwhile.
    if (attempt == 8) return Problem(place, EAGAIN);
    Result<WalkedPath> walked = WalkPath(place, WalkTo::kLeaf, kAdvice);
    if (!walked) return WalkProblem(walked.failure(), place);
    Result<Opened> opened = OpenInFolder(*walked, place, fd, created);
    if (!opened) return opened.failure();
    if (*opened == Opened::kDone) {
      if (created) SyncFolder(walked->folder.get());
      break;
    }
  }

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
