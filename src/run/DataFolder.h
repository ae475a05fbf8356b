#pragma once

#include <string>

#include "base/Result.h"
#include "files/FileSystem.h"
#include "files/Folders.h"
#include "run/CommandLine.h"

namespace marbloon::run {

// The environment variables that name folders; null when unset. Then the folders the system
// itself names, empty where it names none (everywhere but Windows).
struct FolderEnvironment {
  const char* home = nullptr;
  const char* xdgDataHome = nullptr;
  const char* xdgPicturesDir = nullptr;
  files::UserFolders system;
  const char* xdgConfigHome = nullptr;
};

// Where marbloon.dat lives: the current directory, --data-dir DIR (which must be an existing
// folder), or with --xdg-data $XDG_DATA_HOME/marbloon (default ~/.local/share/marbloon; on
// Windows %APPDATA%\Marbloon), made when first used. On Windows no option means
// %APPDATA%\Marbloon too, unless the program's own folder holds a marbloon.dat. A folder that
// will not do is bad usage.
Result<files::DataFolder> ChooseDataFolder(const CommandLine& options,
                                           const FolderEnvironment& env);

// Where the screenshot key puts its pictures: the settings' folder when one is set (a leading
// "~/" is the home folder), else the desktop's pictures folder when it exists (XDG_PICTURES_DIR
// in $XDG_CONFIG_HOME/user-dirs.dirs, as the desktop's own tools read it, else the variable of
// that name), else the system's Pictures folder if it has one, else the scores' folder ("."
// for the current directory).
std::string ChooseScreenshotFolder(const files::DataFolder& data, const FolderEnvironment& env,
                                   const std::string& setting = {});

// XDG_PICTURES_DIR in the text of a user-dirs.dirs file: "$HOME/..." or an absolute path, in
// double quotes. Empty when the file does not set it, or sets it to the home folder itself
// (which the desktop's tools take as no pictures folder).
std::string PicturesFolderInUserDirs(const std::string& text, const char* home);

// "~/x" is x in the home folder; anything else stays as it is.
std::string ExpandHome(const std::string& path, const char* home);

}  // namespace marbloon::run
