/*
 * Walks a path by keeping a descriptor on the folder reached so far and looking up each name in it
 * with fstatat, mkdirat and openat, so that renaming a folder already passed cannot lead the walk
 * elsewhere. The names still to walk wait in a queue, and a followed link puts its target's names
 * at the front, so that links and plain names go through the same loop and the same checks. The
 * caller gets the open folder, its stat and, for kLeaf, the last name to use with it.
 */
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "base/PathWalk.h"

namespace marbloon {
namespace {

// A folder opened only to find names in it: that needs no read permission on the folder.
#if defined(O_PATH) && !defined(__EMSCRIPTEN__)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Opening with O_RDONLY does need read permission, so here a folder that may only be searched
// fails.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// As many links as Linux follows in one path.
constexpr int kMaxLinks = 40;

// Drops empty names and "." but keeps "..", whose meaning depends on where the links before it
// lead: "/a//./b/../" gives a, b and "..", and "/" gives nothing.
std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    at = end + 1;
  }
  return names;
}

// An empty folder is the current one, so a relative path stays relative in messages.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// readlinkat writes no closing zero, so the length it returns ends the text. Empty means the link
// could not be read.
std::string LinkText(int folder, const std::string& name) {
  char buffer[PATH_MAX];
  const ssize_t got = ::readlinkat(folder, name.c_str(), buffer, sizeof buffer);
  return got < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
}

Failure Refused(const std::string& link, const std::string& target, uid_t owner,
                const std::string& advice) {
  return Fail(link + " is a link to " + target + " owned by " + UserName(owner) +
                  ", in a folder that everyone may write; the game follows a link there only "
                  "when it is yours or the folder owner's. " +
                  advice,
              EACCES);
}

Failure Dangling(const std::string& link, const std::string& target) {
  return Fail(link + " is a link to " + target +
                  ", which does not exist; put the file back where the link points, or remove "
                  "the link to start afresh",
              ENOENT);
}

}  // namespace

// Back to -1, so that a second reset cannot close a number since given to another file.
void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Both bits must be set before owners matter: mode 1777 brings the test in, 0755 or 0777 does not.
bool MayFollow(const struct stat& link, const struct stat& folder) {
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  return (folder.st_mode & kShared) != kShared || link.st_uid == ::geteuid() ||
         link.st_uid == folder.st_uid;
}

std::string UserName(uid_t uid) {
  std::string name = "user " + std::to_string(uid);
#ifndef __EMSCRIPTEN__
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  // An unknown user also returns 0, with `found` left null; the bare number is then the answer.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    name += " (" + std::string(found->pw_name) + ")";
#endif
  return name;
}

Result<WalkedPath> WalkPath(const std::string& path, WalkTo to, const std::string& advice,
                            mode_t folderMode) {
  if (path.empty()) return Fail("", ENOENT);
  const bool absolute = path.front() == '/';
  WalkedPath walked;
  walked.folder = Descriptor(::open(absolute ? "/" : ".", kFolderFlags));
  if (walked.folder.get() < 0) return Fail("", errno);
  walked.folderWhere = absolute ? "/" : "";
  std::deque<std::string> rest = Names(path);
  // "dir/" names a folder, never a file in it.
  if (to == WalkTo::kLeaf && (rest.empty() || path.back() == '/' || rest.back() == ".."))
    return Fail("", EISDIR);

  int links = 0;
  // The names left when the last link was met: the ones after them came from its target.
  std::size_t leftAtLink = 0;
  std::string link, linkTarget;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    // True while the name just taken came from the last link's target. For a/b with a -> x/y, one
    // name (b) is left at the link; taking x leaves 2 and y leaves 1, both from the link, but b
    // leaves 0.
    const bool fromLink = !link.empty() && rest.size() >= leftAtLink;
    // MayFollow needs the mode and owner of the folder that holds this name, so they are read
    // afresh at each step.
    if (::fstat(walked.folder.get(), &walked.folderInfo) != 0) return Fail("", errno);
    const std::string here = Join(walked.folderWhere, name);

    struct stat entry {};
    const bool seen =
        ::fstatat(walked.folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!seen && errno != ENOENT) return Fail("", errno);
    if (seen && S_ISLNK(entry.st_mode)) {
      const std::string target = LinkText(walked.folder.get(), name);
      if (!MayFollow(entry, walked.folderInfo))
        return Refused(here, target.empty() ? "an unreadable target" : target, entry.st_uid,
                       advice);
      // Counted over the whole walk, so links that lead round in a circle end at the 41st.
      if (++links > kMaxLinks) return Fail("", ELOOP);
      if (target.empty()) return Fail("", ENOENT);
      // Taken before the target's names go in, or they would count as the path's own.
      leftAtLink = rest.size();
      link = here;
      linkTarget = target;
      std::deque<std::string> names = Names(target);
      rest.insert(rest.begin(), names.begin(), names.end());
      // A relative target goes on from the folder holding the link; an absolute one starts again
      // at the root.
      if (target.front() == '/') {
        walked.folder = Descriptor(::open("/", kFolderFlags));
        if (walked.folder.get() < 0) return Fail("", errno);
        walked.folderWhere = "/";
      }
      if (rest.empty() && to == WalkTo::kLeaf) return Fail("", EISDIR);  // a link to "/"
      continue;
    }
    if (rest.empty() && to == WalkTo::kLeaf) {
      walked.leaf = name;
      walked.throughLink = fromLink && leftAtLink == 0;
      if (walked.throughLink) {
        walked.link = link;
        walked.linkTarget = linkTarget;
      }
      return walked;
    }
    if (!seen && to == WalkTo::kMakingFolder && name != "..") {
      if (::mkdirat(walked.folder.get(), name.c_str(), folderMode) != 0 && errno != EEXIST)
        return Fail("", errno);
      // The next round looks at the name afresh, so a link that another put there still has to
      // pass MayFollow.
      rest.push_front(name);  // made, or made by another meanwhile: walk into it
      continue;
    }
    // A missing last name under kLeaf has already been returned as a success above.
    if (!seen) return fromLink ? Dangling(link, linkTarget) : Fail("", ENOENT);
    // O_NOFOLLOW keeps a link swapped in since the fstatat from being followed, and O_DIRECTORY
    // turns down a plain file.
    Descriptor next(::openat(walked.folder.get(), name.c_str(), kFolderFlags));
    if (next.get() < 0) {
      // Turned into a link since it was looked at: look again.
      if (errno == ELOOP) {
        rest.push_front(name);
        continue;
      }
      return Fail("", errno);
    }
    walked.folder = std::move(next);
    walked.folderWhere = here;
  }
  // The loop last read the folder before the final step, so the one reached is read here.
  if (::fstat(walked.folder.get(), &walked.folderInfo) != 0) return Fail("", errno);
  return walked;
}

}  // namespace marbloon
