#include "run/DataFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace marbloon::run {
namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The XDG rule ignores a variable that is empty or not an absolute path.
bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

files::DataFolder ChooseDataFolder(const CommandLine& options, const FolderEnvironment& env) {
  if (!options.dataDir.empty()) {
    struct stat info {};
    if (::stat(options.dataDir.c_str(), &info) != 0)
      throw UsageError("--data-dir \"" + options.dataDir + "\": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
      throw UsageError("--data-dir \"" + options.dataDir + "\" is not a folder");
    return {options.dataDir, false};
  }
  if (options.xdgData) {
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
  return data.path.empty() ? "." : data.path;
}

}  // namespace marbloon::run
