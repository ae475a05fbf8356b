#pragma once

#include <map>
#include <string>
#include <utility>

#include "files/FileSystem.h"

namespace marbloon::app {

// The score file in the browser: a file of the page's own file system, brought up to date
// from IndexedDB at every open and written back at every flush, under a lock that every tab
// of the game shares. Without IndexedDB it is the page's file for this visit only.
class WebFileSystem : public files::FileSystem {
 public:
  // `folder` is the page's folder that IndexedDB keeps, when `persistent`.
  WebFileSystem(std::string folder, bool persistent)
      : persistent_(persistent),
        files_(files::DataFolder{std::move(folder)}, std::chrono::milliseconds(0)) {}

  Result<Handle> open(const std::string& path, Lock lock) override;
  Result<std::size_t> readAt(Handle handle, std::uint32_t offset,
                             std::span<std::uint8_t> buffer) override;
  Result<std::size_t> writeAt(Handle handle, std::uint32_t offset,
                              std::span<const std::uint8_t> bytes) override;
  Status flush(Handle handle) override;
  Status close(Handle handle) override;
  std::string where(const std::string& path) const override { return files_.where(path); }

 private:
  bool persistent_;
  // The tabs' lock stands in for the file lock, which means nothing inside one page.
  files::PosixFileSystem files_;
  std::map<Handle, std::string> where_;  // what each handle's messages name
};

}  // namespace marbloon::app
