// The score file on Windows's own file system: the cases every system shares, with a lock
// held by another handle for another copy of the game.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "files/WindowsFileSystem.h"
#include "highscores_native_cases.h"

namespace marbloon::scores {
namespace {

using namespace marbloon::scores::native;

// Another running copy of the game holding its lock: on Windows a lock belongs to the open
// handle, so another open in this process stands for another process.
class OtherCopy {
 public:
  OtherCopy(const std::string& path, FileSystem::Lock lock) {
    Result<FileSystem::Handle> opened = files_.open(path, lock);
    locked_ = opened.ok();
    if (locked_) handle_ = *opened;
  }
  ~OtherCopy() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (locked_) (void)files_.close(handle_);
    locked_ = false;
  }

 private:
  WindowsFileSystem files_;
  FileSystem::Handle handle_ = 0;
  bool locked_ = false;
};

struct WindowsSystem {
  using Files = WindowsFileSystem;
  using OtherCopy = marbloon::scores::OtherCopy;
  // The tests run as an ordinary user under Wine (scripts/windows-test).
  static std::string AsOrdinaryUser(const std::function<std::string()>& body) { return body(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, NativeScoreFile, WindowsSystem);

}  // namespace
}  // namespace marbloon::scores
