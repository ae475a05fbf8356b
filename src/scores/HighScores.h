#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/RuntimeError.h"

namespace marbloon::scores {

class FileSystem;  // the seam: scores/FileSystem.h

// A file operation that failed and ends the program, as the platform's run-time errors did.
// what() is the platform's message: "Disk full", "Path/File access error", "Permission denied",
// "Bad record length", or the system's message for a file that cannot be created.
class FileError : public platform::RuntimeError {
 public:
  FileError(const std::string& message, std::string file)
      : platform::RuntimeError(message), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// The best scores and "marbloon.dat": four 128-byte records, opened and closed inside every
// operation.
class HighScores {
 public:
  static constexpr const char* kFileName = "marbloon.dat";
  static constexpr std::size_t kMaxNameLength = 126;

  explicit HighScores(FileSystem& files, std::string path = kFileName);

  void LoadHighScores();
  void ApplyHighScoreDefaults();
  void SaveTimedHighScore(std::int16_t score, const std::string& name);
  void SaveShotHighScore(std::int16_t score, const std::string& name);
  void ResetTimedHighScore();
  void ResetShotHighScore();

  std::int16_t timedHighScore = 0;
  std::string timedHighName;
  std::int16_t shotHighScore = 0;
  std::string shotHighName;

 private:
  // Writes the score into `scoreRecord` and the name into the record after it.
  void SaveRecords(std::uint32_t scoreRecord, std::int16_t score, const std::string& name);

  FileSystem& files_;
  std::string path_;
};

}  // namespace marbloon::scores
