#include "scores/HighScores.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <vector>

#include "files/FileSystem.h"

namespace marbloon::scores {
namespace {

constexpr std::uint32_t kRecordSize = 128;
constexpr const char* kDefaultName = "ZKW";

constexpr const char* kDiskFull = "Disk full";
constexpr const char* kAccessError = "Path/File access error";
constexpr const char* kPermissionDenied = "Permission denied";
constexpr const char* kBadRecordLength = "Bad record length";
constexpr const char* kDeviceError = "Device I/O error";

std::uint32_t RecordOffset(std::uint32_t record) { return (record - 1) * kRecordSize; }

bool IsLockConflict(int error) { return error == EWOULDBLOCK || error == EAGAIN; }

const char* OpenMessage(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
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

// Flushing and closing fail only when the disk cannot take what was written.
const char* FlushMessage(int error) {
  return error == ENOSPC || error == EDQUOT ? kDiskFull : kDeviceError;
}

const char* ReadMessage(int error) {
  return IsLockConflict(error) ? kPermissionDenied : kDeviceError;
}

// One operation's hold on the file: opened and locked on construction, closed on every way
// out, so the file is never left open or locked.
class OpenFile {
 public:
  OpenFile(files::FileSystem& files, const std::string& path, files::FileSystem::Lock lock)
      : files_(files), path_(path) {
    if (int error = files_.Open(path_, lock, handle_); error != 0) Fail(OpenMessage(error));
    open_ = true;
  }
  ~OpenFile() {
    if (open_) files_.Close(handle_);  // already failing: the first error is the one to show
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
    if (size > HighScores::kMaxNameLength) Fail(kBadRecordLength);
    std::string name(size, '\0');
    if (size > 0) {
      Read(RecordOffset(record) + 2,
           std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
    }
    return name;
  }

  void WriteInteger(std::uint32_t record, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(bits & 0xFF),
                                            static_cast<std::uint8_t>(bits >> 8)};
    Write(RecordOffset(record), bytes);
  }

  // Length and characters in one write, so a failure cannot split them.
  void WriteName(std::uint32_t record, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 + name.size());
    bytes.push_back(static_cast<std::uint8_t>(name.size() & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(name.size() >> 8));
    bytes.insert(bytes.end(), name.begin(), name.end());
    Write(RecordOffset(record), bytes);
  }

  void Flush() {
    if (int error = files_.Flush(handle_); error != 0) Fail(FlushMessage(error));
  }

  void Close() {
    open_ = false;
    if (int error = files_.Close(handle_); error != 0) Fail(FlushMessage(error));
  }

 private:
  // Bytes past the end of the file read as zero.
  void Read(std::uint32_t offset, std::span<std::uint8_t> buffer) {
    files::FileSystem::Transfer done = files_.ReadAt(handle_, offset, buffer);
    if (done.error != 0) Fail(ReadMessage(done.error));
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(done.count, buffer.size())),
              buffer.end(), 0);
  }

  void Write(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    files::FileSystem::Transfer done = files_.WriteAt(handle_, offset, bytes);
    if (done.error != 0) Fail(WriteMessage(done.error));
    if (done.count < bytes.size()) Fail(kDiskFull);
  }

  [[noreturn]] void Fail(const char* message) { throw FileError(message, path_); }

  files::FileSystem& files_;
  const std::string& path_;
  files::FileSystem::Handle handle_ = -1;
  bool open_ = false;
};

}  // namespace

HighScores::HighScores(files::FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {}

void HighScores::LoadHighScores() {
  // Nothing changes in memory unless the whole file reads well.
  OpenFile file(files_, path_, files::FileSystem::Lock::kShared);
  const std::int16_t timedScore = file.ReadInteger(timed_.scoreRecord);
  std::string timedName = file.ReadName(timed_.scoreRecord + 1);
  const std::int16_t shotScore = file.ReadInteger(shot_.scoreRecord);
  std::string shotName = file.ReadName(shot_.scoreRecord + 1);
  file.Close();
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
  SaveRecords(timed_, score, name);
}

void HighScores::SaveShotHighScore(std::int16_t score, const std::string& name) {
  SaveRecords(shot_, score, name);
}

void HighScores::ResetTimedHighScore() { ResetRecords(timed_); }

void HighScores::ResetShotHighScore() { ResetRecords(shot_); }

void HighScores::StoreNewBest(Board board, std::int16_t score, const std::string& name) {
  Best& best = Of(board);
  best.name = name;
  SaveRecords(best, score, best.name);
}

void HighScores::SetBestForTest(Board board, std::int16_t score, std::string name) {
  Of(board).score = score;
  Of(board).name = std::move(name);
}

void HighScores::SaveRecords(const Best& best, std::int16_t score, const std::string& name) {
  // A longer name would run into the next record: refuse it before touching the file.
  if (name.size() > kMaxNameLength) throw FileError(kBadRecordLength, path_);
  OpenFile file(files_, path_, files::FileSystem::Lock::kExclusive);
  file.WriteInteger(best.scoreRecord, score);
  file.WriteName(best.scoreRecord + 1, name);
  file.Flush();  // a finished save must survive a power cut
  file.Close();
}

void HighScores::ResetRecords(Best& best) {
  SaveRecords(best, -1, "");
  best.score = -1;
  best.name.clear();
  ApplyHighScoreDefaults();
}

}  // namespace marbloon::scores
