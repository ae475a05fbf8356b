#include "scores/HighScores.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <vector>

#include "files/FileSystem.h"

namespace marbloon::scores {
namespace {

using files::FileSystem;

constexpr std::uint32_t kRecordSize = 128;
constexpr const char* kDefaultName = "ZKW";

constexpr const char* kDiskFull = "Disk full";
constexpr const char* kAccessError = "Path/File access error";
constexpr const char* kPermissionDenied = "Permission denied";
constexpr const char* kBadRecordLength = "Bad record length";
constexpr const char* kDeviceError = "Device I/O error";

constexpr const char* kFreeSpace = "; free some space on the disk and play again";

std::uint32_t RecordOffset(std::uint32_t record) { return (record - 1) * kRecordSize; }

bool IsLockConflict(int error) { return error == EWOULDBLOCK || error == EAGAIN; }
bool IsNoSpace(int error) { return error == ENOSPC || error == EDQUOT; }

enum class Call { kOpen, kRead, kWrite, kFlush };

const char* OpenMessage(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return "Path not found";
    case EACCES:
    case EISDIR:
    case EROFS:
    case EPERM:
      return kAccessError;
    case EMFILE:
    case ENFILE:
      return "Too many files";
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case ENAMETOOLONG:
      return "Bad file name";
    default:
      return IsLockConflict(error) ? kPermissionDenied : kDeviceError;
  }
}

const char* WriteMessage(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EBADF:  // opened for reading only
    case EACCES:
    case EPERM:
    case EROFS:
      return kAccessError;
    default:
      return IsLockConflict(error) ? kPermissionDenied : kDeviceError;
  }
}

const char* PlatformMessage(Call call, int error) {
  switch (call) {
    case Call::kOpen:
      return OpenMessage(error);
    case Call::kRead:
      return IsLockConflict(error) ? kPermissionDenied : kDeviceError;
    case Call::kWrite:
      return WriteMessage(error);
    case Call::kFlush:  // flushing and closing fail only when the disk cannot take the writes
      return IsNoSpace(error) ? kDiskFull : kDeviceError;
  }
  return kDeviceError;
}

// The file system's line, with what the player can do where the game knows better.
std::string Detail(Call call, const Failure& failure, const std::string& where) {
  if (call == Call::kWrite && PlatformMessage(call, failure.code) == kAccessError) {
    return (failure.code == EBADF ? where : failure.message) +
           ": the game may read this file but not write it; make it writable for you, or keep "
           "the scores elsewhere with --data-dir";
  }
  if ((call == Call::kWrite || call == Call::kFlush) &&
      PlatformMessage(call, failure.code) == kDiskFull)
    return failure.message + kFreeSpace;
  return failure.message;
}

// One operation's hold on the file: opened and locked on construction, closed on every way
// out, so the file is never left open or locked.
class OpenFile {
 public:
  OpenFile(FileSystem& files, const std::string& path, FileSystem::Lock lock)
      : files_(files), path_(path) {
    Result<FileSystem::Handle> opened = files_.open(path_, lock);
    if (!opened) Fail(Call::kOpen, opened.failure());
    handle_ = *opened;
    open_ = true;
  }
  ~OpenFile() {
    // Already failing: the first error is the one to show.
    if (open_) (void)files_.close(handle_).ok();
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  std::int16_t ReadInteger(std::uint32_t record) {
    std::array<std::uint8_t, 2> bytes{};
    Read(RecordOffset(record), bytes);
    return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
  }

  std::string ReadName(std::uint32_t record) {
    std::array<std::uint8_t, 2> length{};
    Read(RecordOffset(record), length);
    const std::size_t size = length[0] | length[1] << 8;
    if (size > HighScores::kMaxNameLength) {
      throw FileError(kBadRecordLength, path_,
                      files_.where(path_) + ": record " + std::to_string(record) +
                          " gives the holder's name " + std::to_string(size) +
                          " characters, more than the 126 a record holds, so this is no score "
                          "file of the game's, or it is damaged; move it aside to start afresh "
                          "with the default best scores (the game never deletes it)");
    }
    std::string name(size, '\0');
    if (size > 0) {
      Read(RecordOffset(record) + 2,
           std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
    }
    return name;
  }

  // Bytes past the end of the file read as zero.
  void Read(std::uint32_t offset, std::span<std::uint8_t> buffer) {
    Result<std::size_t> done = files_.readAt(handle_, offset, buffer);
    if (!done) Fail(Call::kRead, done.failure());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(*done, buffer.size())),
              buffer.end(), 0);
  }

  // All of `bytes` in one write. One cut short is undone from `before` (the same span as
  // read, zeros past the end), so the file keeps what it held however much of it was written.
  void Write(std::uint32_t offset, std::span<const std::uint8_t> bytes,
             std::span<const std::uint8_t> before) {
    Result<std::size_t> done = files_.writeAt(handle_, offset, bytes);
    if (!done) Fail(Call::kWrite, done.failure());
    if (*done >= bytes.size()) return;
    std::string detail = files_.where(path_) + ": the disk took only " + std::to_string(*done) +
                         " of the " + std::to_string(bytes.size()) + " bytes of the save";
    if (*done > 0) {
      Result<std::size_t> undone = files_.writeAt(handle_, offset, before.first(*done));
      if (!undone || *undone < *done) {
        detail += ", and putting back what it held failed";
        if (!undone) detail += " (" + undone.error() + ")";
        throw FileError(kDiskFull, path_,
                        detail +
                            ": the record may be damaged; move the file aside to start "
                            "afresh if it no longer loads" +
                            kFreeSpace);
      }
    }
    throw FileError(kDiskFull, path_, detail + ", so it holds what it held before" + kFreeSpace);
  }

  void flush() {
    if (Status flushed = files_.flush(handle_); !flushed) Fail(Call::kFlush, flushed.failure());
  }

  void close() {
    open_ = false;
    if (Status closed = files_.close(handle_); !closed) Fail(Call::kFlush, closed.failure());
  }

 private:
  [[noreturn]] void Fail(Call call, const Failure& failure) {
    throw FileError(PlatformMessage(call, failure.code), path_,
                    Detail(call, failure, files_.where(path_)));
  }

  FileSystem& files_;
  const std::string& path_;
  FileSystem::Handle handle_ = -1;
  bool open_ = false;
};

}  // namespace

std::string ReadFailureReport(const Failure& failure) {
  if (failure.code == 0) return failure.message;
  return std::string(OpenMessage(failure.code)) + ": " + failure.message;
}

HighScores::HighScores(files::FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {}

void HighScores::LoadHighScores() {
  // Nothing changes in memory unless the whole file reads well.
  OpenFile file(files_, path_, FileSystem::Lock::kShared);
  const std::int16_t timedScore = file.ReadInteger(timed_.scoreRecord);
  std::string timedName = file.ReadName(timed_.scoreRecord + 1);
  const std::int16_t shotScore = file.ReadInteger(shot_.scoreRecord);
  std::string shotName = file.ReadName(shot_.scoreRecord + 1);
  file.close();
  timed_.score = timedScore;
  timed_.name = std::move(timedName);
  shot_.score = shotScore;
  shot_.name = std::move(shotName);
  ApplyHighScoreDefaults();
}

void HighScores::ApplyHighScoreDefaults() {
  for (Best* best : {&timed_, &shot_}) {
    if (best->score <= 0) {
      best->score = best->defaultScore;
      best->name = kDefaultName;
    }
  }
}

void HighScores::SaveTimedHighScore(std::int16_t score, const std::string& name) {
  SaveRecords(timed_, score, name, false);
}

void HighScores::SaveShotHighScore(std::int16_t score, const std::string& name) {
  SaveRecords(shot_, score, name, false);
}

void HighScores::ResetTimedHighScore() { ResetRecords(timed_); }

void HighScores::ResetShotHighScore() { ResetRecords(shot_); }

bool HighScores::StoreNewBest(Board board, std::int16_t score, const std::string& name) {
  Best& best = Of(board);
  best.name = name;
  return SaveRecords(best, score, best.name, true);
}

void HighScores::SetBestForTest(Board board, std::int16_t score, std::string name) {
  Of(board).score = score;
  Of(board).name = std::move(name);
}

bool HighScores::SaveRecords(const Best& best, std::int16_t score, const std::string& name,
                             bool onlyIfHigher) {
  // A longer name would run into the next record: refuse it before touching the file.
  if (name.size() > kMaxNameLength) {
    throw FileError(kBadRecordLength, path_,
                    files_.where(path_) + ": a holder's name of " + std::to_string(name.size()) +
                        " characters is more than the 126 a record holds; nothing was written");
  }
  OpenFile file(files_, path_, FileSystem::Lock::kExclusive);
  // The score's record and the name's as far as the new name reaches, as they stand: one
  // write covers both, and what it does not change goes back as it was.
  const std::uint32_t at = RecordOffset(best.scoreRecord);
  std::vector<std::uint8_t> before(kRecordSize + 2 + name.size());
  file.Read(at, before);
  if (onlyIfHigher) {
    // Another copy may have stored a higher best since this one loaded: that one stays.
    const auto stored = static_cast<std::int16_t>(before[0] | before[1] << 8);
    if (stored > 0 && score <= stored) {
      file.close();
      return false;
    }
  }
  std::vector<std::uint8_t> pair = before;
  const auto bits = static_cast<std::uint16_t>(score);
  pair[0] = static_cast<std::uint8_t>(bits & 0xFF);
  pair[1] = static_cast<std::uint8_t>(bits >> 8);
  pair[kRecordSize] = static_cast<std::uint8_t>(name.size() & 0xFF);
  pair[kRecordSize + 1] = static_cast<std::uint8_t>(name.size() >> 8);
  std::copy(name.begin(), name.end(), pair.begin() + kRecordSize + 2);
  file.Write(at, pair, before);
  file.flush();  // a finished save must survive a power cut
  file.close();
  return true;
}

void HighScores::ResetRecords(Best& best) {
  SaveRecords(best, -1, "", false);
  best.score = -1;
  best.name.clear();
  ApplyHighScoreDefaults();
}

}  // namespace marbloon::scores
