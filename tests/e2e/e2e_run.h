#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "slurp.h"

namespace marbloon::testing {

// A fresh folder under the system's temporary one, made by mkdtemp (its owner's alone);
// empty if none could be made.
inline std::filesystem::path MakeScratchFolder(const std::string& stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace marbloon::testing
