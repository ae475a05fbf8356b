#include "run/DataFolder.h"

#include <cerrno>
#include <cstring>

namespace marbloon::run {
namespace {

bool IsFolder(const std::string& path) { return files::FolderCheck(path) == 0; }

// The XDG rule ignores a variable that is empty or not an absolute path.
bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

files::DataFolder ChooseDataFolder(const CommandLine& options, const FolderEnvironment& env) {
  if (!options.dataDir.empty()) {
    const int problem = files::FolderCheck(options.dataDir);
    if (problem == files::kNotAFolder)
      throw UsageError("--data-dir \"" + options.dataDir + "\" is not a folder");
    if (problem != 0)
      throw UsageError("--data-dir \"" + options.dataDir + "\": " + std::strerror(problem));
    return {options.dataDir, false};
  }
  if (options.xdgData) {
    if (!env.system.appData.empty()) return {files::JoinPath(env.system.appData, "Marbloon"), true};
    std::string base;
    if (IsAbsolute(env.xdgDataHome)) {
      base = env.xdgDataHome;
    } else if (IsAbsolute(env.home)) {
      base = std::string(env.home) + "/.local/share";
    } else {
      throw UsageError(
          "--xdg-data: neither XDG_DATA_HOME nor HOME names a folder; give --data-dir DIR");
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return {base == "/" ? "/marbloon" : base + "/marbloon", true};
  }
  return {};
}

std::string ChooseScreenshotFolder(const files::DataFolder& data, const FolderEnvironment& env) {
  if (env.xdgPicturesDir != nullptr && env.xdgPicturesDir[0] != '\0' &&
      IsFolder(env.xdgPicturesDir))
    return env.xdgPicturesDir;
  if (!env.system.pictures.empty() && IsFolder(env.system.pictures)) return env.system.pictures;
  return data.path.empty() ? "." : data.path;
}

}  // namespace marbloon::run
