#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/Result.h"
#include "pc/RuntimeError.h"

namespace marbloon::files {
class FileSystem;  // the seam: files/FileSystem.h
}

namespace marbloon::scores {

// A file operation that failed and ends the program, as the platform's run-time errors did.
// what() is the platform's message: "Disk full", "Path not found", "Path/File access error",
// "Too many files", "Permission denied", "Bad file name", "Device I/O error" or "Bad record
// length". The screen shows it with the file's name as the game gives it; standard error has
// the detail, with the whole path, the cause and what the player can do.
class FileError : public pc::RuntimeError {
 public:
  FileError(const std::string& message, std::string file, std::string detail = {})
      : pc::RuntimeError(message), file_(std::move(file)), detail_(std::move(detail)) {}
  const std::string& file() const { return file_; }
  const std::string& detail() const { return detail_; }
  std::string message() const override {
    return file_.empty() ? what() : std::string(what()) + ": " + file_;
  }
  std::string report() const override {
    return detail_.empty() ? message() : std::string(what()) + ": " + detail_;
  }

 private:
  std::string file_;
  std::string detail_;
};

// A failure to open or read the file in the words of every mode: the platform's message, then
// the file system's line.
std::string ReadFailureReport(const Failure& failure);

// The best scores and "marbloon.dat": four 128-byte records, opened and closed inside every
// operation. Each game keeps its score in one record and its scorer's name in the next.
class HighScores {
 public:
  static constexpr const char* kFileName = "marbloon.dat";
  static constexpr std::size_t kMaxNameLength = 126;

  enum class Board { kTimed, kShot };

  explicit HighScores(files::FileSystem& files, std::string path = kFileName);

  void LoadHighScores();
  void ApplyHighScoreDefaults();
  // A save writes the file only; memory changes with the next load. The score and the name
  // go to the file in one write, so that neither is ever stored without the other.
  void SaveTimedHighScore(std::int16_t score, const std::string& name);
  void SaveShotHighScore(std::int16_t score, const std::string& name);
  void ResetTimedHighScore();
  void ResetShotHighScore();
  // A game's new best: the name is kept at once and both are saved, unless the file holds a
  // best at least as high by then (another copy of the game stored it since the title), which
  // then stays; either way the next load shows what the file holds. False when it stayed.
  bool StoreNewBest(Board board, std::int16_t score, const std::string& name);

  std::int16_t timedHighScore() const { return timed_.score; }
  const std::string& timedHighName() const { return timed_.name; }
  std::int16_t shotHighScore() const { return shot_.score; }
  const std::string& shotHighName() const { return shot_.name; }
  std::int16_t highScore(Board board) const { return Of(board).score; }

  // For tests that need a best no file loads as (at or below 0, say).
  void SetBestForTest(Board board, std::int16_t score, std::string name);

 private:
  struct Best {
    std::uint32_t scoreRecord;
    std::int16_t defaultScore;
    std::int16_t score = 0;
    std::string name;
  };

  Best& Of(Board board) { return board == Board::kTimed ? timed_ : shot_; }
  const Best& Of(Board board) const { return board == Board::kTimed ? timed_ : shot_; }
  // The score into its record and the name into the one after, in one write under the lock;
  // with `onlyIfHigher` nothing is written over a stored best of `score` or more.
  bool SaveRecords(const Best& best, std::int16_t score, const std::string& name,
                   bool onlyIfHigher);
  // Marks the records as never set, then memory follows with the defaults.
  void ResetRecords(Best& best);

  files::FileSystem& files_;
  std::string path_;
  Best timed_{1, 1100, 0, {}};
  Best shot_{3, 800, 0, {}};
};

}  // namespace marbloon::scores
