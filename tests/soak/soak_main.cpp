// The whole program for hours of simulated time, driven by a random player. Each time the
// player quits, a fresh game starts on a fresh machine with the same high-score file, on a
// real disk in a temporary directory. Every run is recorded and then replayed headless. Fails
// on any run-time error, on a replay that does not end as its run did, on memory that keeps
// growing, or on a high-score file that no longer loads.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "RandomPlayer.h"
#include "files/FileSystem.h"
#include "files/MemoryFileSystem.h"
#include "gfx/Screen.h"
#include "pc/ProgramExit.h"
#include "pc/RuntimeError.h"
#include "pc/VirtualMachine.h"
#include "scores/HighScores.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "session/Session.h"
#include "shell/Game.h"

#if defined(__SANITIZE_ADDRESS__)
#define MARBLOON_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARBLOON_SOAK_ASAN 1
#endif
#endif

#ifdef MARBLOON_SOAK_ASAN
// The sanitizer's own call that gives the memory it keeps free back to the system.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace marbloon::soak {
namespace {

// Memory freed by a replay goes back to the system before play goes on, so that the growth
// measured is the game's.
void GiveBackFreedMemory() {
#ifdef MARBLOON_SOAK_ASAN
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
}

constexpr std::uint64_t kTicksPerHour = 65543;  // 18.2 ticks a second
constexpr std::uint64_t kDefaultSeed = 19900322;
constexpr int kTimeUpStatus = 77;  // the soak's own end of a run, not the player's quit
constexpr std::uint64_t kSampleEvery = 2048;
constexpr double kMiB = 1024.0 * 1024.0;
#ifdef MARBLOON_SOAK_ASAN
// Its allocator moves resident memory by a few MiB either way as the runs come and go.
constexpr double kDefaultGrowthMiB = 8;
#else
constexpr double kDefaultGrowthMiB = 2;
#endif

struct Options {
  std::uint64_t seed = kDefaultSeed;
  std::uint64_t ticks = kTicksPerHour;
  double startHour = 12;
  double maxGrowthMiB = kDefaultGrowthMiB;
  bool keep = false;
};

void Usage(std::ostream& out) {
  out << "usage: marbloon_soak [--seed N] [--ticks N | --hours H] [--start-hour H]\n"
         "                     [--max-growth-mib M] [--keep]\n"
         "  --seed N            the random player's seed (default "
      << kDefaultSeed
      << ")\n"
         "  --ticks N           simulated time in clock ticks (default "
      << kTicksPerHour
      << ", an hour)\n"
         "  --hours H           simulated time in hours\n"
         "  --start-hour H      time of day at the start, 0-24 (default 12)\n"
         "  --max-growth-mib M  memory the last sample may add to the one at 10% (default "
      << kDefaultGrowthMiB
      << ")\n"
         "  --keep              leave the temporary directory with the high-score file\n";
}

bool ParseNumber(std::string_view text, double& value) {
  std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size();
}

// False with a message on `err` for a bad command line.
bool ParseOptions(int argc, char** argv, Options& options, std::ostream& err, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    }
    if (arg == "--keep") {
      options.keep = true;
      continue;
    }
    if (i + 1 >= argc) {
      err << "marbloon_soak: " << arg << (arg.starts_with("--") ? " needs a value\n" : "?\n");
      return false;
    }
    const std::string_view text = argv[++i];
    double value = 0;
    if (!ParseNumber(text, value) || value < 0) {
      err << "marbloon_soak: " << arg << ": \"" << text << "\" is not a number of 0 or more\n";
      return false;
    }
    if (arg == "--seed") {
      options.seed = std::strtoull(std::string(text).c_str(), nullptr, 10);
    } else if (arg == "--ticks") {
      options.ticks = static_cast<std::uint64_t>(value);
    } else if (arg == "--hours") {
      options.ticks = static_cast<std::uint64_t>(value * kTicksPerHour + 0.5);
    } else if (arg == "--start-hour" && value < 24) {
      options.startHour = value;
    } else if (arg == "--max-growth-mib") {
      options.maxGrowthMiB = value;
    } else {
      err << "marbloon_soak: unknown option or value: " << arg << " " << text << "\n";
      return false;
    }
  }
  if (options.ticks == 0) {
    err << "marbloon_soak: the simulated time must be at least one tick\n";
    return false;
  }
  return true;
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMiB;
}

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;  // Linux gives KiB
}

// The real disk, kept inside one directory, counting the score records written.
class SoakFiles : public files::FileSystem {
 public:
  SoakFiles(files::FileSystem& disk, std::filesystem::path directory)
      : disk_(disk), directory_(std::move(directory)) {}

  Result<Handle> open(const std::string& path, Lock lock) override {
    return disk_.open((directory_ / path).string(), lock);
  }
  Result<std::size_t> readAt(Handle handle, std::uint32_t offset,
                             std::span<std::uint8_t> buffer) override {
    return disk_.readAt(handle, offset, buffer);
  }
  // A save writes a score's record and its name's at once.
  Result<std::size_t> writeAt(Handle handle, std::uint32_t offset,
                              std::span<const std::uint8_t> bytes) override {
    Result<std::size_t> done = disk_.writeAt(handle, offset, bytes);
    if (done && *done == bytes.size() && bytes.size() >= 130 && (offset == 0 || offset == 256)) {
      const auto score = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
      ++(score == -1 ? resets : bestScores);
    }
    return done;
  }
  Status flush(Handle handle) override { return disk_.flush(handle); }
  Status close(Handle handle) override { return disk_.close(handle); }
  std::string where(const std::string& path) const override {
    return disk_.where((directory_ / path).string());
  }

  std::uint64_t bestScores = 0;
  std::uint64_t resets = 0;

 private:
  files::FileSystem& disk_;
  std::filesystem::path directory_;
};

// Recognises the result lines that end every finished game ("AFTER " in colour 9 on row 1 or
// 2) by their pixels, drawn once on a machine of our own.
class ResultLines {
 public:
  ResultLines() {
    auto scratch = std::make_unique<pc::VirtualMachine>();
    gfx::Clock clock(*scratch);
    gfx::Screen screen(*scratch, clock);
    screen.SetGraphicsMode();
    screen.SetTextColor(9);
    screen.PrintText(kText, false);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) pixels_[y * kWidth + x] = screen.pixel(x, y);
  }

  bool Shown(const pc::Framebuffer& fb) const {
    for (int row = 0; row < 2; ++row) {
      bool same = true;
      for (int y = 0; y < kHeight && same; ++y) {
        const std::size_t at = static_cast<std::size_t>((row * kHeight + y) * pc::kScreenWidth);
        same = std::memcmp(&fb[at], &pixels_[y * kWidth], kWidth) == 0;
      }
      if (same) return true;
    }
    return false;
  }

 private:
  static constexpr const char* kText = "AFTER ";
  static constexpr int kWidth = 6 * gfx::Screen::kCellWidth;
  static constexpr int kHeight = gfx::Screen::kCellHeight;
  std::uint8_t pixels_[kWidth * kHeight] = {};
};

struct Totals {
  std::uint64_t ticks = 0;  // of the runs before the current one
  std::uint64_t runs = 0;
  std::uint64_t games = 0;
  std::uint64_t beeps = 0;
  std::vector<std::pair<std::uint64_t, double>> samples;  // tick, resident MiB
};

// A machine whose idle is where the player acts and the soak looks on.
class SoakMachine : public pc::VirtualMachine {
 public:
  SoakMachine(std::uint32_t startTick, RandomPlayer& player, const ResultLines& results,
              Totals& totals)
      : VirtualMachine(startTick), player_(player), results_(results), totals_(totals) {
    setBeepListener([this](std::uint64_t) { ++totals_.beeps; });
  }

  void idle() override {
    VirtualMachine::idle();
    player_.Act(*this);
    const bool shown = results_.Shown(framebuffer());
    if (shown && !resultsShown_) ++totals_.games;
    resultsShown_ = shown;
    const std::uint64_t now = totals_.ticks + elapsedTicks();
    if (now % kSampleEvery == 0) totals_.samples.emplace_back(now, ResidentMiB());
  }

 private:
  RandomPlayer& player_;
  const ResultLines& results_;
  Totals& totals_;
  bool resultsShown_ = false;
};

// The bytes of a file on the disk; nothing when there is none.
std::optional<std::vector<std::uint8_t>> ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// One run recorded as it is played, then replayed headless on a fresh machine with an
// in-memory disk that holds the high-score file the recording starts with. The replay must
// end where the run did, on the same screen (every pixel and the palette), and leave the same
// high-score file. All the soak's use of recordings is here.
class RecordedRun {
 public:
  RecordedRun(std::filesystem::path recording, std::filesystem::path scoreFile)
      : path_(std::move(recording)), scoreFile_(std::move(scoreFile)) {}

  // Before the run's first change; what went wrong, or empty.
  std::string Start(pc::Machine& machine) {
    session_ = std::make_unique<session::Session>(machine);
    if (Status started = session_->record(path_.string(), ReadBytes(scoreFile_)); !started)
      return started.error();
    return {};
  }

  // After the run, which ended with `status`; what differed, or empty.
  std::string Check(const pc::Machine& played, int status) {
    StringSink written;
    session_->finish(status, written);
    if (!written.text().empty()) return written.text();
    const std::optional<std::vector<std::uint8_t>> text = ReadBytes(path_);
    if (!text) return "cannot read back the recording " + path_.string();
    bytes_ = text->size();
    const Result<session::Recording> read = session::ParseRecording(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!read) return "the recording does not read back: " + read.error();
    const session::Recording& recording = *read;

    auto machine = std::make_unique<pc::VirtualMachine>(recording.startTick);
    files::MemoryFileSystem files;
    if (recording.file) files.SetFile(scores::HighScores::kFileName, *recording.file);
    session::Replay replay(recording);
    machine->replayFrom(replay);
    auto game = std::make_unique<shell::Game>(*machine, files);
    int replayed = -1;
    try {
      game->RunMainLoop();
    } catch (const pc::ProgramExit& exit) {
      replayed = exit.status;
    } catch (const pc::RuntimeError& error) {
      return "the replay ended with a run-time error: " + shell::RuntimeErrorText(error);
    }
    if (Status verified = replay.verify(*machine, replayed); !verified)
      return "the replay went its own way: " + verified.error();
    if (machine->framebuffer() != played.framebuffer() || machine->palette() != played.palette())
      return "the replay's last screen is not the run's";
    if (files.File(scores::HighScores::kFileName) !=
        ReadBytes(scoreFile_).value_or(std::vector<std::uint8_t>{}))
      return std::string("the replay left another ") + scores::HighScores::kFileName;
    return {};
  }

  std::uint64_t bytes() const { return bytes_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path scoreFile_;
  std::unique_ptr<session::Session> session_;
  std::uint64_t bytes_ = 0;
};

std::filesystem::path MakeTempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "marbloon-soak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory: " +
                             std::string(std::strerror(errno)));
  return pattern;
}

// Low best scores left from earlier play, so that the first games of the soak are new bests
// and take the name entry and the save, long names included, until a reset key clears them.
void WriteLowBestScores(const std::filesystem::path& path) {
  std::vector<char> bytes(386 + 4, 0);
  for (std::size_t record : {0u, 256u}) {
    bytes[record] = 1;  // a score of 1
    bytes[record + 128] = 4;
    std::memcpy(&bytes[record + 130], "SOAK", 4);
  }
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// A name as it can be printed on a terminal.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

// The file as a fresh start of the game would read it; empty text when it loads.
std::string CheckScoreFile(files::FileSystem& files, std::string& shown) {
  scores::HighScores scores(files);
  try {
    scores.LoadHighScores();
  } catch (const pc::RuntimeError& e) {
    return std::string("the high-score file does not load: ") + e.report();
  }
  if (scores.timedHighScore() <= 0 || scores.shotHighScore() <= 0)
    return "a best score of 0 or less survived the defaults";
  if (scores.timedHighName().size() > scores::HighScores::kMaxNameLength ||
      scores.shotHighName().size() > scores::HighScores::kMaxNameLength)
    return "a holder's name is longer than a record holds";
  shown = "timed " + std::to_string(scores.timedHighScore()) + " by \"" +
          Printable(scores.timedHighName()) + "\", shot " + std::to_string(scores.shotHighScore()) +
          " by \"" + Printable(scores.shotHighName()) + "\"";
  return {};
}

int Soak(const Options& options) {
  const auto wallStart = std::chrono::steady_clock::now();
  const std::filesystem::path directory = MakeTempDirectory();
  const int startMinutes = static_cast<int>(options.startHour * 60);
  std::printf(
      "soak: seed %llu, %llu ticks (%.2f simulated hours) from %02d:%02d; high-score file on the "
      "real disk in %s, both best scores 1 at the start\n",
      static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(options.ticks),
      static_cast<double>(options.ticks) / kTicksPerHour, startMinutes / 60, startMinutes % 60,
      directory.string().c_str());
  std::fflush(stdout);

  WriteLowBestScores(directory / scores::HighScores::kFileName);
  files::PosixFileSystem disk;
  SoakFiles files(disk, directory);
  RandomPlayer player(options.seed);
  const ResultLines results;
  Totals totals;
  const auto startOfDay = static_cast<std::uint64_t>(options.startHour * 3600 * 18.2065);
  std::string failure;

  std::uint64_t recordedBytes = 0;
  double replaySeconds = 0;

  while (totals.ticks < options.ticks && failure.empty()) {
    const auto timeOfDay =
        static_cast<std::uint32_t>((startOfDay + totals.ticks) % pc::kTicksPerDay);
    auto machine = std::make_unique<SoakMachine>(timeOfDay, player, results, totals);
    machine->endAt(options.ticks - totals.ticks, kTimeUpStatus);
    char name[32];
    std::snprintf(name, sizeof name, "run-%04llu.txt",
                  static_cast<unsigned long long>(totals.runs + 1));
    RecordedRun recorded(directory / name, directory / scores::HighScores::kFileName);
    failure = recorded.Start(*machine);
    auto game = std::make_unique<shell::Game>(*machine, files);
    int status = -1;
    try {
      if (failure.empty()) game->RunMainLoop();
    } catch (const pc::ProgramExit& exit) {
      status = exit.status;
    } catch (const pc::RuntimeError& error) {
      failure = "run " + std::to_string(totals.runs + 1) + " ended with a run-time error at tick " +
                std::to_string(totals.ticks + machine->elapsedTicks()) + ": " + error.report();
    } catch (const std::exception& error) {
      failure = "run " + std::to_string(totals.runs + 1) + " threw at tick " +
                std::to_string(totals.ticks + machine->elapsedTicks()) + ": " + error.what();
    }
    totals.ticks += machine->elapsedTicks();
    ++totals.runs;
    if (failure.empty() && status != 0 && status != kTimeUpStatus)
      failure =
          "run " + std::to_string(totals.runs) + " ended with status " + std::to_string(status);
    if (failure.empty()) {
      const auto replayStart = std::chrono::steady_clock::now();
      failure = recorded.Check(*machine, status);
      GiveBackFreedMemory();
      replaySeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - replayStart).count();
      recordedBytes += recorded.bytes();
      if (!failure.empty()) failure = "run " + std::to_string(totals.runs) + ": " + failure;
      if (!options.keep) std::filesystem::remove(directory / name);
    }
    std::string shown;
    if (failure.empty()) failure = CheckScoreFile(files, shown);
  }
  totals.samples.emplace_back(totals.ticks, ResidentMiB());

  std::string finalScores;
  if (failure.empty()) failure = CheckScoreFile(files, finalScores);

  // Memory: the last sample against the one at a tenth of the run, when everything that is
  // built once has been built.
  double atTenth = totals.samples.front().second;
  for (const auto& [tick, mib] : totals.samples) {
    if (tick > options.ticks / 10) break;
    atTenth = mib;
  }
  const double last = totals.samples.back().second;
  if (failure.empty() && last - atTenth > options.maxGrowthMiB) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "memory grew by %.1f MiB from a tenth of the run to its end (limit %.1f MiB)",
                  last - atTenth, options.maxGrowthMiB);
    failure = text;
  }

  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::printf("soak: seed %llu\n", static_cast<unsigned long long>(options.seed));
  std::printf("soak: %.2f simulated hours (%llu ticks), %.0fx real time\n",
              static_cast<double>(totals.ticks) / kTicksPerHour,
              static_cast<unsigned long long>(totals.ticks),
              static_cast<double>(totals.ticks) / 18.2065 / wall);
  std::printf("soak: %llu runs, %llu games played, %llu best scores saved, %llu resets\n",
              static_cast<unsigned long long>(totals.runs),
              static_cast<unsigned long long>(totals.games),
              static_cast<unsigned long long>(files.bestScores),
              static_cast<unsigned long long>(files.resets));
  std::printf("soak: %llu beeps, %llu keys, %llu lines, %llu clicks\n",
              static_cast<unsigned long long>(totals.beeps),
              static_cast<unsigned long long>(player.keysTyped()),
              static_cast<unsigned long long>(player.linesTyped()),
              static_cast<unsigned long long>(player.clicks()));
  double highest = 0;
  for (const auto& sample : totals.samples) highest = std::max(highest, sample.second);
  std::printf(
      "soak: peak RSS %.1f MiB (getrusage), highest sample %.1f MiB; %.1f MiB at a tenth, %.1f "
      "MiB at the end (limit +%.1f MiB)\n",
      PeakResidentMiB(), highest, atTenth, last, options.maxGrowthMiB);
  std::printf("soak: resident MiB at each tenth:");
  for (int tenth = 1; tenth <= 10; ++tenth) {
    double mib = totals.samples.front().second;
    for (const auto& [tick, sample] : totals.samples) {
      if (tick > options.ticks * static_cast<std::uint64_t>(tenth) / 10) break;
      mib = sample;
    }
    std::printf(" %.1f", mib);
  }
  std::printf("\n");
  if (!finalScores.empty()) std::printf("soak: best scores %s\n", finalScores.c_str());
  std::printf(
      "soak: every run recorded as it was played (%.1f MiB of recordings) and replayed headless, "
      "each to the run's last screen and %s: %.1f s of replays\n",
      static_cast<double>(recordedBytes) / kMiB, scores::HighScores::kFileName, replaySeconds);
  std::printf("soak: wall time %.1f s\n", wall);

  if (!options.keep) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  if (!failure.empty()) {
    std::printf("soak: FAILED: %s (seed %llu)\n", failure.c_str(),
                static_cast<unsigned long long>(options.seed));
    return 1;
  }
  std::printf("soak: passed\n");
  return 0;
}

}  // namespace
}  // namespace marbloon::soak

#ifdef MARBLOON_SOAK_ASAN
// AddressSanitizer keeps freed memory aside (256 MiB of it by default) to catch late uses, and
// each fresh game frees a few hundred KiB, so resident memory would climb for hours by design.
// A small quarantine still catches late uses of what was freed lately and lets real growth
// show. ASAN_OPTIONS set by hand still wins.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=2"; }
#endif

int main(int argc, char** argv) {
  marbloon::soak::Options options;
  bool help = false;
  if (!marbloon::soak::ParseOptions(argc, argv, options, std::cerr, help)) {
    marbloon::soak::Usage(std::cerr);
    return 2;
  }
  if (help) {
    marbloon::soak::Usage(std::cout);
    return 0;
  }
  try {
    return marbloon::soak::Soak(options);
  } catch (const std::exception& e) {
    std::cerr << "marbloon_soak: " << e.what() << "\n";
    return 1;
  }
}
