#pragma once

#include <map>
#include <string>
#include <utility>

#include "files/FileSystem.h"

namespace marbloon::app {

// The score file in the browser: a file of the page's own file system, brought up to date
// from IndexedDB at every open and written back at every flush, under a lock that every tab
// of the game shares. Without IndexedDB it is the page's file for this visit only.
//
// The page's files are in memory, made by nobody but the page: no links, no other owners, no
// long paths. So the files are opened straight, without the native PosixFileSystem's guards
// (and its std::filesystem), which would only weigh on the page's download.
class WebFileSystem : public files::FileSystem {
 public:
  // `folder` is the page's folder that IndexedDB keeps, when `persistent`.
  WebFileSystem(std::string folder, bool persistent)
      : persistent_(persistent), folder_(std::move(folder)) {}

  Result<Handle> open(const std::string& path, Lock lock) override;
  Result<std::size_t> readAt(Handle handle, std::uint32_t offset,
                             std::span<std::uint8_t> buffer) override;
  Result<std::size_t> writeAt(Handle handle, std::uint32_t offset,
                              std::span<const std::uint8_t> bytes) override;
  Status flush(Handle handle) override;
  Status close(Handle handle) override;
  // A relative path is in the folder; the page's working folder is its root.
  std::string where(const std::string& path) const override {
    return !path.empty() && path.front() == '/' ? path : folder_ + "/" + path;
  }

 private:
  Failure Trouble(Handle handle, int error) const;

  bool persistent_;
  std::string folder_;
  // The tabs' lock stands in for the file lock, which means nothing inside one page.
  std::map<Handle, std::string> where_;  // what each handle's messages name
};

}  // namespace marbloon::app
