/*
 * Answers the folder questions on POSIX: path checks go through WalkPath, whose failures are
 * sorted here into codes and messages, and the rest is environment lookup and joining.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/PathWalk.h"
#include "files/Folders.h"

namespace marbloon::files {

int FolderCheck(const std::string& path, std::string* refusal) {
  Result<WalkedPath> walked =
      WalkPath(path, WalkTo::kFolder, "Remove the link, or name the folder itself");
  if (walked) return 0;
  // ENOTDIR alone does not say which name is at fault. If /a/f is a file, "/a/f" gives
  // kNotAFolder, while for "/a/f/b" stat fails too and ENOTDIR is returned.
  if (walked.code() == ENOTDIR) {
    struct stat info {};
    // The last name is there but no folder; a folder on the way that is not one stays ENOTDIR.
    if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return kNotAFolder;
  }
  if (refusal != nullptr && !walked.error().empty()) *refusal = walked.error();
  return walked.code();
}

Status CheckLinksOnTheWay(const std::string& path) {
  Result<WalkedPath> walked =
      WalkPath(path, WalkTo::kLeaf, "Remove the link, or name the file itself");
  // Other failures, such as a missing file, count as success here.
  if (!walked && !walked.error().empty() && walked.code() == EACCES) return walked.failure();
  return {};
}

UserFolders SystemUserFolders() { return {}; }

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable set to nothing still gives an empty string, not nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace marbloon::files
