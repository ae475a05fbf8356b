#pragma once

#include <string>

namespace marbloon::files {

// 0 when `path` is an existing folder, kNotAFolder when it is something else, else the errno
// value that says why it cannot be looked at.
constexpr int kNotAFolder = -1;
int FolderCheck(const std::string& path);

// The folders the system itself names for the player's files; empty where it names none, as
// on Linux, whose folders come from the XDG variables instead.
struct UserFolders {
  std::string appData;   // Windows: %APPDATA% (the roaming application data)
  std::string pictures;  // Windows: the Pictures folder
  std::string program;   // Windows: the folder the program itself is in
};
UserFolders SystemUserFolders();

// The system's own separator between a folder and a name in it.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace marbloon::files
