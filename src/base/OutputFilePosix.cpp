/*
 * Writes a file under a random new name in the target's folder, then gives it the target's name by
 * a rename or a hard link, working from one open folder descriptor. Make() creates the new file,
 * the caller writes through its descriptor, and publish(), finish(), finishAsNew(), abandon() or
 * keepPart() settles what becomes of it. While part_ is not empty the new file is still unsettled,
 * and the destructor removes it. A device or FIFO has no part_: it is just opened, written and
 * closed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "base/OutputFile.h"
#include "base/PathWalk.h"

namespace marbloon {
namespace {

constexpr const char* kAdvice = "Remove the link, or write somewhere else";

// A failure that brings its own message passes unchanged; one made as Fail("", code) gets the
// system's words for its code.
Failure Cause(const Failure& failure) {
  if (!failure.message.empty()) return failure;
  return Fail(std::strerror(failure.code), failure.code);
}

// The mode a file made now gets: what the player's umask leaves of rw-rw-rw-.
mode_t NewFileMode() {
  // The umask can be read only by setting it, so it is 077 for a moment and then put back; a mask
  // of 022 gives 0666 & ~022 = 0644.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string PartName(const std::string& leaf) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = leaf + ".part-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

Result<OutputFile> OutputFile::Make(const std::string& path) {
  Result<WalkedPath> walked = WalkPath(path, WalkTo::kLeaf, kAdvice);
  if (!walked) return Cause(walked.failure());
  OutputFile file;
  file.leaf_ = walked->leaf;
  struct stat target {};
  const int dir = walked->folder.get();
  if (::fstatat(dir, file.leaf_.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(target.st_mode)) return Cause(Fail("", EISDIR));
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) {
      // Nothing to rename over: written as it is, and never waiting for a reader.
      file.fd_ = ::openat(dir, file.leaf_.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      // A FIFO that nobody reads fails a non-blocking open for writing with ENXIO, told here as a
      // broken pipe.
      if (file.fd_ < 0) return Cause(Fail("", errno == ENXIO ? EPIPE : errno));
      // Only the open must not wait: with O_NONBLOCK left on, a full FIFO would fail a write with
      // EAGAIN.
      const int flags = ::fcntl(file.fd_, F_GETFL);
      if (flags >= 0) ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK);
      file.device_ = true;
      file.partPath_ = path;
      return file;
    }
    if (!S_ISREG(target.st_mode)) return Cause(Fail("", EACCES));
    // The new file takes over the old one's permissions, without set-user-ID and set-group-ID:
    // 04755 becomes 0755.
    file.mode_ = target.st_mode & 07777 & ~(S_ISUID | S_ISGID);
  } else if (errno != ENOENT) {
    return Cause(Fail("", errno));
  } else if (walked->throughLink) {
    // A link to nothing is no place to make a file: the link would then point elsewhere.
    return Fail(walked->link + " is a link to " + walked->linkTarget +
                    ", which does not exist; write to the file itself, or remove the link",
                ENOENT);
  } else {
    file.mode_ = NewFileMode();
  }
  // O_EXCL refuses a name already there, so another is tried; any other error ends the loop at
  // once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    file.part_ = PartName(file.leaf_);
    file.fd_ = ::openat(dir, file.part_.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (file.fd_ >= 0 || errno != EEXIST) break;
  }
  if (file.fd_ < 0) {
    const int error = errno;
    file.part_.clear();
    return Cause(Fail("", error));
  }
  file.folder_ = walked->folder.release();
  const std::string& where = walked->folderWhere;
  file.partPath_ = where.empty()         ? file.part_
                   : where.back() == '/' ? where + file.part_
                                         : where + "/" + file.part_;
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this == &other) return *this;
  abandon();
  fd_ = std::exchange(other.fd_, -1);
  folder_ = std::exchange(other.folder_, -1);
  device_ = std::exchange(other.device_, false);
  published_ = std::exchange(other.published_, false);
  mode_ = other.mode_;
  leaf_ = std::move(other.leaf_);
  part_ = std::exchange(other.part_, {});
  partPath_ = std::move(other.partPath_);
  return *this;
}

OutputFile::~OutputFile() { abandon(); }

int OutputFile::releaseDescriptor() { return std::exchange(fd_, -1); }

std::FILE* OutputFile::releaseStream() {
  std::FILE* stream = fd_ < 0 ? nullptr : fdopen(fd_, "wb");
  if (stream != nullptr) fd_ = -1;
  return stream;
}

void OutputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  device_ = false;
  published_ = false;
}

void OutputFile::abandon() {
  // Done before Close(), since the unlink needs the folder descriptor. After publish() part_ is
  // empty, so the file under the target's name stays.
  if (!part_.empty() && folder_ >= 0) ::unlinkat(folder_, part_.c_str(), 0);
  part_.clear();
  Close();
}

void OutputFile::keepPart() {
  part_.clear();
  Close();
}

Status OutputFile::publish() {
  if (device_ || published_) return {};
  if (part_.empty() || folder_ < 0) return Cause(Fail("", EBADF));
  // The mode is set first, so the target's name never shows a file with the temporary 0600. An
  // open descriptor follows the file through the rename.
  if (::fchmodat(folder_, part_.c_str(), mode_, 0) != 0 ||
      ::renameat(folder_, part_.c_str(), folder_, leaf_.c_str()) != 0) {
    const int error = errno;
    abandon();
    return Cause(Fail("", error));
  }
  part_.clear();
  published_ = true;
  return {};
}

Status OutputFile::finish() { return Finish(true); }
Status OutputFile::finishAsNew() { return Finish(false); }

Status OutputFile::Finish(bool replace) {
  if (device_ || published_) {
    // Nothing is left to rename here. A descriptor handed to a writer counts as closed, and so
    // does a close that reports EINTR, which is not tried again.
    const bool closed = fd_ < 0 || ::close(fd_) == 0 || errno == EINTR;
    const int error = errno;
    fd_ = -1;
    Close();
    return closed ? Status() : Status(Cause(Fail("", error)));
  }
  if (part_.empty() || folder_ < 0) return Cause(Fail("", EBADF));
  // A writer that closed the descriptor itself: open the file again to put it on the disk.
  if (fd_ < 0) fd_ = ::openat(folder_, part_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int error = 0;
  // The contents are synced before the rename, so that a crash does not leave the target's name on
  // a file whose bytes never reached the disk.
  if (fd_ < 0 || ::fchmod(fd_, mode_) != 0 || ::fsync(fd_) != 0) error = errno;
  if (fd_ >= 0 && ::close(fd_) != 0 && error == 0 && errno != EINTR) error = errno;
  fd_ = -1;
  if (error == 0) {
    // A hard link fails with EEXIST when the name is taken, where a rename would replace it; once
    // the link is made, the temporary name goes.
    if (replace) {
      if (::renameat(folder_, part_.c_str(), folder_, leaf_.c_str()) != 0) error = errno;
    } else if (::linkat(folder_, part_.c_str(), folder_, leaf_.c_str(), 0) == 0) {
      ::unlinkat(folder_, part_.c_str(), 0);
    } else if (errno == EPERM || errno == EOPNOTSUPP) {
      // A file system without hard links: a look, then the rename.
      struct stat taken {};
      if (::fstatat(folder_, leaf_.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        error = EEXIST;
      else if (::renameat(folder_, part_.c_str(), folder_, leaf_.c_str()) != 0)
        error = errno;
    } else {
      error = errno;  // EEXIST: the name was taken meanwhile
    }
  }
  if (error != 0) {
    abandon();
    return Cause(Fail("", error));
  }
  part_.clear();
  // The new name reaches the disk with its folder; best effort, the file itself is there.
  const int folder = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  Close();
  return {};
}

}  // namespace marbloon
