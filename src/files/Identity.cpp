#include "files/Identity.h"

namespace marbloon::files {

std::string FoldedName(const std::string& name) {
  // ASCII only: beyond it each file system folds by a table of its own.
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

}  // namespace marbloon::files
