#include "scores/HighScores.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "scores/FileSystem.h"

namespace marbloon::scores {
namespace {

constexpr std::uint32_t kRecordSize = 128;
constexpr std::int16_t kTimedDefaultScore = 1100;
constexpr std::int16_t kShotDefaultScore = 800;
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
  OpenFile(FileSystem& files, const std::string& path, FileSystem::Lock lock)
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
    FileSystem::Transfer done = files_.ReadAt(handle_, offset, buffer);
    if (done.error != 0) Fail(ReadMessage(done.error));
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(done.count, buffer.size())),
              buffer.end(), 0);
  }

  void Write(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    FileSystem::Transfer done = files_.WriteAt(handle_, offset, bytes);
    if (done.error != 0) Fail(WriteMessage(done.error));
    if (done.count < bytes.size()) Fail(kDiskFull);
  }

  [[noreturn]] void Fail(const char* message) { throw FileError(message, path_); }

  FileSystem& files_;
  const std::string& path_;
  FileSystem::Handle handle_ = -1;
  bool open_ = false;
};

}  // namespace

HighScores::HighScores(FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {}

void HighScores::LoadHighScores() {
  // Nothing changes in memory unless the whole file reads well.
  OpenFile file(files_, path_, FileSystem::Lock::kShared);
  const std::int16_t timedScore = file.ReadInteger(1);
  std::string timedName = file.ReadName(2);
  const std::int16_t shotScore = file.ReadInteger(3);
  std::string shotName = file.ReadName(4);
  file.Close();
  timedHighScore = timedScore;
  timedHighName = std::move(timedName);
  shotHighScore = shotScore;
  shotHighName = std::move(shotName);
  ApplyHighScoreDefaults();
}

void HighScores::ApplyHighScoreDefaults() {
  if (timedHighScore <= 0) {
    timedHighScore = kTimedDefaultScore;
    timedHighName = kDefaultName;
  }
  if (shotHighScore <= 0) {
    shotHighScore = kShotDefaultScore;
    shotHighName = kDefaultName;
  }
}

void HighScores::SaveTimedHighScore(std::int16_t score, const std::string& name) {
  SaveRecords(1, score, name);
}

void HighScores::SaveShotHighScore(std::int16_t score, const std::string& name) {
  SaveRecords(3, score, name);
}

void HighScores::ResetTimedHighScore() {
  SaveRecords(1, -1, "");
  timedHighScore = -1;
  timedHighName.clear();
  ApplyHighScoreDefaults();
}

void HighScores::ResetShotHighScore() {
  SaveRecords(3, -1, "");
  shotHighScore = -1;
  shotHighName.clear();
  ApplyHighScoreDefaults();
}

void HighScores::SaveRecords(std::uint32_t scoreRecord, std::int16_t score,
                             const std::string& name) {
  // A longer name would run into the next record: refuse it before touching the file.
  if (name.size() > kMaxNameLength) throw FileError(kBadRecordLength, path_);
  OpenFile file(files_, path_, FileSystem::Lock::kExclusive);
  file.WriteInteger(scoreRecord, score);
  file.WriteName(scoreRecord + 1, name);
  file.Flush();  // a finished save must survive a power cut
  file.Close();
}

}  // namespace marbloon::scores
