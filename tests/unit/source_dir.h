#pragma once

#include <cstdlib>
#include <string>

// Where the tests find the source tree's own files: the build's source folder, unless
// MARBLOON_SOURCE_DIR names a copy (Wine's user may not enter a folder only its owner can).
inline std::string SourceDir() {
  const char* copy = std::getenv("MARBLOON_SOURCE_DIR");
  return copy != nullptr && *copy != '\0' ? copy : MARBLOON_SOURCE_DIR;
}
