#include "files/Folders.h"

namespace marbloon::files {
namespace {

// The XDG rule ignores a variable that is empty or not an absolute path.
bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

std::optional<std::string> XdgDataFolder(const char* xdgDataHome, const char* home,
                                         const std::string& appData) {
  if (!appData.empty()) return JoinPath(appData, "Marbloon");
  std::string base;
  if (IsAbsolute(xdgDataHome)) {
    base = xdgDataHome;
  } else if (IsAbsolute(home)) {
    base = std::string(home) + "/.local/share";
  } else {
    return std::nullopt;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base == "/" ? "/marbloon" : base + "/marbloon";
}

}  // namespace marbloon::files
