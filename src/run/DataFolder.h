#pragma once

#include <string>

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
};

// Where marbloon.dat lives: the current directory, --data-dir DIR (which must be an existing
// folder), or with --xdg-data $XDG_DATA_HOME/marbloon (default ~/.local/share/marbloon; on
// Windows %APPDATA%\Marbloon), made when first used. Throws UsageError.
files::DataFolder ChooseDataFolder(const CommandLine& options, const FolderEnvironment& env);

// Where the screenshot key puts its pictures: $XDG_PICTURES_DIR when it names an existing
// folder, else the system's Pictures folder if it has one, else the scores' folder ("." for
// the current directory).
std::string ChooseScreenshotFolder(const files::DataFolder& data, const FolderEnvironment& env);

}  // namespace marbloon::run
