#pragma once

// POSIX sources only: a path walked one name at a time, so that no link is followed that
// another user could have planted anywhere on the way.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "base/Result.h"

namespace marbloon {

// A descriptor closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// The kernel's protected_symlinks rule, kept whether or not the kernel is set to: in a sticky
// folder that everyone may write (/tmp), a link is followed only when it is the follower's own
// or the folder owner's, so that nobody can plant one there that sends another player's writes
// into a file of that player's.
bool MayFollow(const struct stat& link, const struct stat& folder);

// "user 1000 (ann)", for a message about whose a file is.
std::string UserName(uid_t uid);

enum class WalkTo {
  kLeaf,         // the folder holding the last name; the last name itself may be missing
  kFolder,       // the folder the whole path names
  kMakingFolder  // the same, making each missing folder on the way with `folderMode`
};

struct WalkedPath {
  Descriptor folder;  // the folder reached, open only to find names in it
  struct stat folderInfo {};
  std::string folderWhere;  // that folder as the walk reached it, for messages
  std::string leaf;         // kLeaf: the last name, never a link (missing, or anything else)
  // kLeaf: the last name was reached through a link, named here with what it says.
  bool throughLink = false;
  std::string link, linkTarget;
};

// Walks `path` one name at a time from the root or the current folder: every name but the last
// is opened as a folder without following it, and every link met, the last name's too, is
// followed only by the rule above and its target walked the same way. A failure's code is the
// errno value; its message is empty when the system's words for that are all there is to say
// (the caller names the path), else one line naming the link (a refused one ends with `advice`,
// a link to nothing with what to do).
Result<WalkedPath> WalkPath(const std::string& path, WalkTo to, const std::string& advice,
                            mode_t folderMode = 0700);

}  // namespace marbloon
