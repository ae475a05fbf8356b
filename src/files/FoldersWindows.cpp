#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdlib>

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

// Whether a folder on the way to `path` is a file: Windows says only "not found" then.
bool InAFile(const std::string& path) {
  // For "C:\a\b" the prefixes tried are "C:" and "C:\a"; the last name is left out, since only
  // what lies before it can be in the way.
  for (std::size_t end = path.find_first_of("\\/"); end != std::string::npos;
       end = path.find_first_of("\\/", end + 1)) {
    const DWORD attributes = GetFileAttributesW(Widen(path.substr(0, end)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return true;
  }
  return false;
}

// The folder of the running .exe, or empty when its path does not fit.
std::string ProgramFolder() {
  std::wstring path(32768, L'\0');  // the longest path Windows has
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Narrow(path.substr(0, slash));
}

}  // namespace

int FolderCheck(const std::string& path, std::string* refusal) {
  (void)refusal;  // no link rule on Windows
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return EACCES;
    if (error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE) return ENAMETOOLONG;
    return error == ERROR_PATH_NOT_FOUND && InAFile(path) ? ENOTDIR : ENOENT;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : kNotAFolder;
}

Status CheckLinksOnTheWay(const std::string& path) {
  (void)path;  // no link rule on Windows
  return {};
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const wchar_t* value = _wgetenv(Widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Narrow(value);
}

UserFolders SystemUserFolders() {
  return {KnownFolder(FOLDERID_RoamingAppData), KnownFolder(FOLDERID_Pictures), ProgramFolder()};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

}  // namespace marbloon::files
