/*
 * Checks folders and joins paths on POSIX systems; `stat` follows links, so a link to a folder
 * passes as a folder.
 */
#include <sys/stat.h>

#include <cerrno>

#include "files/Folders.h"

namespace marbloon::files {

int FolderCheck(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : kNotAFolder;
}

UserFolders SystemUserFolders() { return {}; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace marbloon::files
