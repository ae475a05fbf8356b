#include <windows.h>

#include "base/WideText.h"
#include "files/Identity.h"

namespace marbloon::files {
namespace {

// The volume serial and the file index: stat gives every file inode 0 on Windows.
bool Lookup(const std::wstring& path, FileIdentity& identity) {
  // No access asked: enough to ask what it is, for a folder too, whatever others hold.
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  if (known) {
    identity.volume = info.dwVolumeSerialNumber;
    identity.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  } else {
    identity.device = GetFileType(handle) == FILE_TYPE_CHAR;  // NUL, CON
  }
  CloseHandle(handle);
  return known || identity.device;
}

// A name as NTFS compares it: upper case, by the system's own table.
std::wstring Folded(const std::wstring& name) {
  std::wstring folded = name;
  if (!name.empty())
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                  static_cast<int>(name.size()), folded.data(), static_cast<int>(folded.size()),
                  nullptr, nullptr, 0);
  return folded;
}

}  // namespace

FileIdentity InFolderNotMadeYet(const std::string& path) {
  std::string folder = path;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  const std::size_t end = folder.find_last_of("\\/");
  if (end == std::string::npos || end == 0 || (end == 2 && folder[1] == ':')) return {};
  const std::string leaf = folder.substr(end + 1);
  folder.resize(end);
  FileIdentity up = Identify(folder);
  if (!up.known || up.exists || leaf.empty() || leaf == "." || leaf == "..") return {};
  up.name += "\\" + Narrow(Folded(Widen(leaf)));
  return up;
}

FileIdentity Identify(const std::string& path) {
  FileIdentity identity;
  const std::wstring wide = Widen(path);
  if (Lookup(wide, identity)) {
    identity.exists = true;
    identity.known = true;
    return identity;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) return InFolderNotMadeYet(path);
  if (error != ERROR_FILE_NOT_FOUND) return identity;
  // The folder with its separator ("C:\\" stays a root), or "C:" for "C:name".
  std::size_t start = wide.find_last_of(L"\\/");
  start = start != std::wstring::npos ? start + 1 : (wide.size() >= 2 && wide[1] == L':') ? 2 : 0;
  const std::wstring folder = start == 0 ? std::wstring(L".") : wide.substr(0, start);
  FileIdentity place;
  if (!Lookup(folder, place) || place.device) return identity;
  identity.volume = place.volume;
  identity.file = place.file;
  // Windows folds case in its names, whatever the file system underneath.
  identity.name = Narrow(Folded(wide.substr(start)));
  identity.known = true;
  return identity;
}

}  // namespace marbloon::files
