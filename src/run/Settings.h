#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "live/WindowOptions.h"
#include "run/CommandLine.h"
#include "run/DataFolder.h"

namespace marbloon::run {

// What the player's settings file says; the defaults where it says nothing. The game never
// writes it, and never reads it either: the window and the program around the game do.
struct Settings {
  live::WindowOptions window;
  std::string dataDir;       // the best scores' folder, as --data-dir
  std::string dataDirWhere;  // "PATH:LINE: " of a data-dir that names a folder, for its message
  bool xdgData = false;
  std::string screenshots;  // F12's folder; empty for the desktop's pictures folder
  std::string board;        // host:port, for a later board client
  std::string player;
  std::string ghost;  // a run to race, as --ghost; empty for none

  bool operator==(const Settings&) const = default;
};

// The settings in `text`, read as the file `path`. A bad file is one line: "PATH:LINE: what
// was wrong and what was expected".
Result<Settings> ReadSettings(std::string_view text, const std::string& path);

// A folder's name from the settings file as the player meant it, which no shell has seen: a
// leading "~/" is the home folder, and on Windows (`windows`) "~\" too, with %USERPROFILE% as
// the home, and %NAME% is the variable NAME, as Explorer reads it. Elsewhere a "%" is part of
// the name. `variable` gives a variable's value, nothing when it is not set; a %NAME% that is
// not set is a failure that names it.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;
Result<std::string> ExpandSettingsPath(const std::string& path, bool windows,
                                       const VariableLookup& variable);

// The settings file: `configPath` when given (it must exist), else
// $XDG_CONFIG_HOME/marbloon/marbloon.toml (by default ~/.config/marbloon/marbloon.toml; on
// Windows %APPDATA%\Marbloon\marbloon.toml), whose absence means the defaults.
Result<Settings> LoadSettings(const std::string& configPath, const FolderEnvironment& env);

// Where the default settings file lives; empty when nothing names a folder for it.
std::string DefaultSettingsPath(const FolderEnvironment& env);

// A whole settings file with every default and a comment for each (--write-config), naming
// the folders of the system `env` describes (Windows's when it names an application data
// folder).
std::string DefaultSettingsText(const FolderEnvironment& env = {});

// The settings' data-dir, when it names the folder in force, is there: a folder that is not is
// the file's fault, "PATH:LINE: data-dir "DIR": No such file or directory".
Status CheckSettingsDataDir(const Settings& settings, const CommandLine& line,
                            const FolderEnvironment& env);

// The settings under what the command line said: an option given wins over its setting.
void ApplySettings(const Settings& settings, CommandLine& line);

}  // namespace marbloon::run
