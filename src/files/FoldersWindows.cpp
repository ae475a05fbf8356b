#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>

#include "base/WideText.h"
#include "files/Folders.h"

namespace marbloon::files {
namespace {

std::string KnownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) folder = Narrow(path);
  CoTaskMemFree(path);  // owed even when the call failed
  return folder;
}

}  // namespace

int FolderCheck(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return EACCES;
    if (error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE) return ENAMETOOLONG;
    return ENOENT;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : kNotAFolder;
}

UserFolders SystemUserFolders() {
  return {KnownFolder(FOLDERID_RoamingAppData), KnownFolder(FOLDERID_Pictures)};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

}  // namespace marbloon::files
