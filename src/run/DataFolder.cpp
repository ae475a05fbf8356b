#include "run/DataFolder.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/InputFile.h"

namespace marbloon::run {
namespace {

bool IsFolder(const std::string& path) { return files::FolderCheck(path) == 0; }

// The XDG rule ignores a variable that is empty or not an absolute path.
bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

Result<files::DataFolder> ChooseDataFolder(const CommandLine& options,
                                           const FolderEnvironment& env) {
  if (!options.dataDir.empty()) {
    // A settings file's "~/" has met no shell.
    const std::string dataDir = ExpandHome(options.dataDir, env.home);
    const std::string named = options.gave("--data-dir") ? "--data-dir" : "the settings' data-dir";
    std::string refusal;
    const int problem = files::FolderCheck(dataDir, &refusal);
    if (!refusal.empty()) return Fail(named + " \"" + dataDir + "\": " + refusal);
    if (problem == files::kNotAFolder) return Fail(named + " \"" + dataDir + "\" is not a folder");
    if (problem != 0) return Fail(named + " \"" + dataDir + "\": " + std::strerror(problem));
    return files::DataFolder{dataDir, false};
  }
  if (options.xdgData) {
    std::optional<std::string> folder =
        files::XdgDataFolder(env.xdgDataHome, env.home, env.system.appData);
    if (!folder)
      return Fail("--xdg-data: neither XDG_DATA_HOME nor HOME names a folder; give --data-dir DIR");
    return files::DataFolder{std::move(*folder), true};
  }
  if (!env.system.appData.empty()) {
    // Windows: the profile's folder, as its players expect, unless the game's own folder holds
    // the scores already (a portable copy, unzipped where it may write).
    if (!env.system.program.empty() &&
        files::FolderCheck(files::JoinPath(env.system.program, "marbloon.dat")) ==
            files::kNotAFolder)
      return files::DataFolder{env.system.program, false};
    return files::DataFolder{files::JoinPath(env.system.appData, "Marbloon"), true};
  }
  return files::DataFolder{};
}

std::string ExpandHome(const std::string& path, const char* home) {
  // Only a leading "~/" counts: "~" alone and "~ann/x" stay as they are, as does any path when the
  // home folder is not absolute.
  if (path.rfind("~/", 0) != 0 || !IsAbsolute(home)) return path;
  std::string base = home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return (base == "/" ? "" : base) + path.substr(1);
}

std::string PicturesFolderInUserDirs(const std::string& text, const char* home) {
  std::string found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // On a last line without a newline this goes past the end of the text, which ends the loop.
    at = end + 1;
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 18, "XDG_PICTURES_DIR=\"") != 0) continue;
    std::size_t open = start + 18;
    std::size_t close = line.rfind('"');
    // With no closing quote, rfind finds the opening one at open - 1. That line is skipped, and so
    // is an empty value, where close equals open; an earlier line's value stands.
    if (close <= open) continue;
    std::string value;
    for (std::size_t i = open; i < close; ++i) {  // the shell's escapes inside double quotes
      if (line[i] == '\\' && i + 1 < close) ++i;
      value += line[i];
    }
    // The size and slash test keeps "$HOMEWORK/x" from passing as a path under "$HOME".
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      if (!IsAbsolute(home)) continue;
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.back() == '/') rest.pop_back();
      // "$HOME/" leaves an empty rest and clears what an earlier line had set; "$HOME/Pics/" with
      // home "/home/ann" gives "/home/ann/Pics".
      found = rest.empty() ? std::string() : std::string(home) + rest;
    } else if (value.rfind('/', 0) == 0) {
      found = value;
    }
  }
  return found;  // the last one counts, as the shell reads it
}

namespace {

// The desktop's pictures folder as its tools read it, or empty.
std::string UserDirsPictures(const FolderEnvironment& env) {
  std::string base;
  if (IsAbsolute(env.xdgConfigHome)) {
    base = env.xdgConfigHome;
  } else if (IsAbsolute(env.home)) {
    base = std::string(env.home) + "/.config";
  } else {
    return {};
  }
  InputFileRules rules{"user-dirs.dirs", 64 * 1024, false, nullptr};
  Result<std::string> text = ReadInputFile(base + "/user-dirs.dirs", rules);
  if (!text) return {};  // no file, or none to read: the desktop has no pictures folder
  return PicturesFolderInUserDirs(*text, env.home);
}

}  // namespace

std::string ChooseScreenshotFolder(const files::DataFolder& data, const FolderEnvironment& env,
                                   const std::string& setting) {
  // The setting is returned without a look at the disk, unlike the candidates below.
  if (!setting.empty()) return ExpandHome(setting, env.home);
  if (std::string pictures = UserDirsPictures(env); !pictures.empty() && IsFolder(pictures))
    return pictures;
  if (env.xdgPicturesDir != nullptr && env.xdgPicturesDir[0] != '\0' &&
      IsFolder(env.xdgPicturesDir))
    return env.xdgPicturesDir;
  if (!env.system.pictures.empty() && IsFolder(env.system.pictures)) return env.system.pictures;
  return data.path.empty() ? "." : data.path;
}

}  // namespace marbloon::run
