#pragma once

#include <cstdint>
#include <string>

namespace marbloon::files {

// What the file system says a path is, to tell two names of one file from two files: a file
// that is there by its volume and its number there (inode; on Windows the volume serial and
// the file index), one not made yet by its folder's and its name as that folder compares names
// (case-folded where the file system folds them).
struct FileIdentity {
  bool known = false;  // the path could be looked at; an unknown one matches nothing
  bool exists = false;
  bool device = false;  // /dev/null and the like: writing it twice harms nothing
  std::uint64_t volume = 0;
  std::uint64_t file = 0;  // of the file, or for one not made yet of its folder
  std::string name;        // for one not made yet

  bool SameAs(const FileIdentity& other) const {
    if (!known || !other.known || device || other.device || exists != other.exists) return false;
    return volume == other.volume && file == other.file && (exists || name == other.name);
  }
};

// `path` as the file system knows it, links followed by the rule of the file system seam.
FileIdentity Identify(const std::string& path);

// For Identify: a path whose walk found a folder on the way missing.
FileIdentity InFolderNotMadeYet(const std::string& path);

// `name` as a file system that folds case compares it.
std::string FoldedName(const std::string& name);

}  // namespace marbloon::files
