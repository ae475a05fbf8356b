/*
 * Gives the file systems a common wording for a busy lock, and a bounded read of a whole file
 * built only on the FileSystem interface.
 */
#include "files/FileSystem.h"

#include <cerrno>
#include <string>

namespace marbloon::files {
namespace {

// Whole seconds read as seconds, the rest as milliseconds: 1000 gives "1 second", 2000 "2
// seconds", 1500 "1500 ms".
std::string Seconds(std::chrono::milliseconds waited) {
  const auto ms = waited.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " ms";
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

}  // namespace

Failure LockHeld(const std::string& where, std::chrono::milliseconds waited) {
  std::string message = where + ": another copy of the game is using it";
  if (waited.count() > 0) message += " and did not let go within " + Seconds(waited);
  return Fail(message + "; let that copy finish, or close it, and start again", EWOULDBLOCK);
}

Result<std::optional<std::vector<std::uint8_t>>> ReadWholeFile(FileSystem& files,
                                                               const std::string& path,
                                                               std::size_t maxBytes) {
  using Bytes = std::vector<std::uint8_t>;
  if (!files.exists(path)) return std::optional<Bytes>();
  Result<FileSystem::Handle> handle = files.open(path, FileSystem::Lock::kShared);
  if (!handle) return handle.failure();
  Bytes all;
  // Kept rather than returned at once, so that each way out of the loop passes the close below.
  std::optional<Failure> failure;
  for (;;) {
    std::uint8_t chunk[4096];
    Result<std::size_t> got =
        files.readAt(*handle, static_cast<std::uint32_t>(all.size()), std::span(chunk));
    if (!got) {
      failure = got.failure();
      break;
    }
    all.insert(all.end(), chunk, chunk + *got);
    // Tested after every chunk, so an oversized file is given up at most one chunk past the limit.
    if (all.size() > maxBytes) {
      failure = Fail(files.where(path) + ": more than " + std::to_string(maxBytes) +
                     " bytes, too large for a score file");
      break;
    }
    // A short chunk means the end: 5000 bytes come as 4096 and 904, while exactly 4096 takes a
    // second, empty read.
    if (*got < sizeof chunk) break;
  }
  Status closed = files.close(*handle);  // only read: nothing to lose
  (void)closed;
  if (failure) return *failure;
  return std::optional<Bytes>(std::move(all));
}

}  // namespace marbloon::files
