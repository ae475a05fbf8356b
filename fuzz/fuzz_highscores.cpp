// Any file image must load or fail with "Bad record length", never crash; a save over it must
// write its own bytes only, and read back; a new best must not go over a higher stored one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/MemoryFileSystem.h"
#include "scores/HighScores.h"

namespace {

using marbloon::files::MemoryFileSystem;
using marbloon::scores::FileError;
using marbloon::scores::HighScores;

constexpr const char* kPath = "marbloon.dat";

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Loaded {
  bool ok = false;
  std::int16_t timedScore = 0;
  std::string timedName;
  std::int16_t shotScore = 0;
  std::string shotName;
};

Loaded Load(MemoryFileSystem& files) {
  HighScores scores(files);
  Loaded loaded;
  try {
    scores.LoadHighScores();
  } catch (const FileError& e) {
    Check(std::string(e.what()) == "Bad record length");
    return loaded;
  }
  Check(scores.timedHighScore() > 0 && scores.shotHighScore() > 0);
  Check(scores.timedHighName().size() <= HighScores::kMaxNameLength);
  Check(scores.shotHighName().size() <= HighScores::kMaxNameLength);
  return {true, scores.timedHighScore(), scores.timedHighName(), scores.shotHighScore(),
          scores.shotHighName()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFileSystem::Bytes image(data, data + size);
  MemoryFileSystem files;
  files.SetFile(kPath, image);

  const Loaded before = Load(files);
  Check(files.File(kPath) == image);  // a load writes nothing
  Check(files.openHandles() == 0);

  // Save a shot best score made from the input itself.
  const std::int16_t score =
      size >= 2 ? static_cast<std::int16_t>(data[0] | data[1] << 8) : static_cast<std::int16_t>(1);
  const std::string name(reinterpret_cast<const char*>(data),
                         std::min(size % 131, HighScores::kMaxNameLength));
  HighScores scores(files);
  scores.SaveShotHighScore(score, name);
  Check(files.openHandles() == 0);

  const MemoryFileSystem::Bytes after = files.File(kPath);
  const std::size_t nameEnd = 386 + name.size();
  Check(after.size() == std::max(image.size(), nameEnd));
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool written = (i >= 256 && i < 258) || (i >= 384 && i < nameEnd);
    if (!written) Check(after[i] == (i < image.size() ? image[i] : 0));
  }
  Check(after[256] == static_cast<std::uint8_t>(score & 0xFF));
  Check(std::equal(name.begin(), name.end(), after.begin() + 386,
                   [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));

  // The timed records are as they were, so a good file stays good.
  const Loaded reloaded = Load(files);
  if (before.ok) {
    Check(reloaded.ok);
    Check(reloaded.timedScore == before.timedScore && reloaded.timedName == before.timedName);
    if (score > 0) Check(reloaded.shotScore == score && reloaded.shotName == name);
  }
  // A new best goes in only over a lower stored one (or none); else the file stays as it is.
  MemoryFileSystem other;
  other.SetFile(kPath, image);
  HighScores rival(other);
  const std::int16_t stored =
      static_cast<std::int16_t>((size >= 1 ? data[0] : 0) | (size >= 2 ? data[1] << 8 : 0));
  const std::int16_t best = static_cast<std::int16_t>(score ^ 0x5555);
  const bool written = rival.StoreNewBest(HighScores::Board::kTimed, best, name);
  Check(written == (stored <= 0 || best > stored));
  Check(written || other.File(kPath) == image);
  Check(other.openHandles() == 0);
  return 0;
}
