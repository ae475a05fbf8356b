#pragma once

#include <optional>
#include <string>

#include "base/Result.h"

namespace marbloon::files {

// 0 when `path` is an existing folder, kNotAFolder when it is something else, else the errno
// value that says why it cannot be looked at. On POSIX the path is walked by the link rule
// (base/PathWalk.h): a link refused on the way is EACCES, and `refusal`, when given, gets the
// line that says whose link it is.
constexpr int kNotAFolder = -1;
int FolderCheck(const std::string& path, std::string* refusal = nullptr);

// A file the program reads that must not be reached through another user's planted link (the
// settings): the link's line when the walk of base/PathWalk.h refuses one, else nothing (a file
// that cannot be read is told when it is read). Windows has no such rule.
Status CheckLinksOnTheWay(const std::string& path);

// The folders the system itself names for the player's files; empty where it names none, as
// on Linux, whose folders come from the XDG variables instead.
struct UserFolders {
  std::string appData;   // Windows: %APPDATA% (the roaming application data)
  std::string pictures;  // Windows: the Pictures folder
  std::string program;   // Windows: the folder the program itself is in
};
UserFolders SystemUserFolders();

// The environment's variable `name`, in UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// The player's data folder when it lives where the desktop keeps such files:
// $XDG_DATA_HOME/marbloon, else ~/.local/share/marbloon; on Windows %APPDATA%\Marbloon
// (`appData`). None when neither variable names an absolute folder.
std::optional<std::string> XdgDataFolder(const char* xdgDataHome, const char* home,
                                         const std::string& appData = {});

// The system's own separator between a folder and a name in it.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace marbloon::files
