// The whole program with the disk failing at each file operation in turn, during a session
// that loads the best scores, resets both, plays a shot game to a new best with a name and
// loads again. Every fault must end the program at once with its message, on the error
// stream and the screen, with the file closed and the other game's records as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files/FileSystem.h"
#include "files/MemoryFileSystem.h"
#include "run/Run.h"
#include "scores/HighScores.h"
#include "shell_rig.h"

namespace marbloon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lock = files::FileSystem::Lock;

enum class Op { kOpenShared, kOpenExclusive, kRead, kWrite, kFlush, kClose };

// The in-memory disk behind a tally of every call, with a hook that runs just before each one:
// the moment to arm a fault for exactly that call.
class TalliedFiles : public files::FileSystem {
 public:
  struct Call {
    Op op;
    std::uint32_t offset = 0;
  };

  explicit TalliedFiles(files::MemoryFileSystem& disk) : disk_(disk) {}

  std::function<void(Op op, std::size_t index)> before;
  std::vector<Call> calls;

  Result<Handle> open(const std::string& path, Lock lock) override {
    Before({lock == Lock::kShared ? Op::kOpenShared : Op::kOpenExclusive});
    return disk_.open(path, lock);
  }
  Result<std::size_t> readAt(Handle handle, std::uint32_t offset,
                             std::span<std::uint8_t> buffer) override {
    Before({Op::kRead, offset});
    return disk_.readAt(handle, offset, buffer);
  }
  Result<std::size_t> writeAt(Handle handle, std::uint32_t offset,
                              std::span<const std::uint8_t> bytes) override {
    Before({Op::kWrite, offset});
    return disk_.writeAt(handle, offset, bytes);
  }
  Status flush(Handle handle) override {
    Before({Op::kFlush});
    return disk_.flush(handle);
  }
  Status close(Handle handle) override {
    Before({Op::kClose});
    return disk_.close(handle);
  }

 private:
  void Before(Call call) {
    if (before) before(call.op, calls.size());
    calls.push_back(call);
  }
  files::MemoryFileSystem& disk_;
};

bool IsOpen(Op op) { return op == Op::kOpenShared || op == Op::kOpenExclusive; }

const Bytes kStartFile = ScoreFile(1500, "TIMEKEEPER", 950, "SHOOTER");

// The session, on a fresh rig whose game uses `files`.
void ScriptSession(ShellRig& rig, TalliedFiles& files) {
  rig.files.SetFile(ShellRig::kFile, kStartFile);
  // The rig's game talks to its disk directly; this one goes through the tally.
  rig.game = std::make_unique<shell::Game>(rig.vm, files);
  // "*" and "-" start the menu over, and each run of it reads the next key still pending.
  rig.When([&rig] { return rig.MenuUp(); }, [&rig] { rig.Type("*-2"); });
  rig.When([&rig] { return rig.Text(2, 4, 5) == "Press"; }, [&rig] { rig.Type("x"); });
  // Fire whenever nothing is pending, until no shot is left: the gun fires on past the last
  // shot as long as "0" comes. Reading the screen is the slow part here, so little is read.
  rig.When(
      [&rig] {
        if (rig.Text(2, 4, 5) == "SCORE") {
          // "SHOTS" stands from column 52 on, after the score and 40 blanks.
          if (rig.vm.keyboard().empty() &&
              rig.Text(2, 52, 14).find("SHOTS 0 ") == std::string::npos)
            rig.Type("0");
          return false;
        }
        return rig.Text(3, 1, 16) == "ENTER YOUR NAME,";
      },
      [&rig] { rig.Type("ACE\r"); });
  rig.When([&rig] { return !rig.MenuUp(); }, [] {});
  rig.When([&rig] { return rig.MenuUp(); }, [&rig] { rig.Type("4"); });
}

// One file operation of the game: an open and what it did before its close.
struct Operation {
  std::size_t open = 0;  // index of its open among the calls
  std::string what;      // "load", "timed" or "shot": whose records it wrote
};

struct CleanRun {
  std::vector<TalliedFiles::Call> calls;
  std::vector<Operation> operations;
  int status = -1;
  Bytes file;
};

// The session without faults, once: which calls there are to strike.
const CleanRun& Clean() {
  static const CleanRun clean = [] {
    CleanRun run;
    ShellRig rig;
    TalliedFiles files(rig.files);
    ScriptSession(rig, files);
    rig.Run();
    run.status = rig.status;
    run.calls = files.calls;
    run.file = rig.File();
    for (std::size_t i = 0; i < run.calls.size(); ++i) {
      const TalliedFiles::Call& call = run.calls[i];
      if (IsOpen(call.op)) run.operations.push_back({i, "load"});
      if (call.op == Op::kWrite) run.operations.back().what = call.offset < 256 ? "timed" : "shot";
    }
    return run;
  }();
  return clean;
}

// The operation that call `index` belongs to.
const Operation& OperationOf(std::size_t index) {
  const std::vector<Operation>& operations = Clean().operations;
  std::size_t at = 0;
  while (at + 1 < operations.size() && operations[at + 1].open <= index) ++at;
  return operations[at];
}

// The bytes in [from, to) of a file, as far as it reaches.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  if (from >= bytes.size()) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

TEST(FaultRuns, TheSessionRunsCleanWithoutFaults) {
  const CleanRun& clean = Clean();
  ASSERT_EQ(clean.status, 0);
  std::vector<std::string> operations;
  for (const Operation& operation : clean.operations) operations.push_back(operation.what);
  EXPECT_EQ(operations, (std::vector<std::string>{"load", "timed", "shot", "shot", "load"}));
  // The timed best reset, its old holder left behind the empty name; the new shot best over
  // the default and "ACE" over "SHOOTER".
  ASSERT_EQ(clean.file.size(), kStartFile.size());
  const int shotBest = static_cast<std::int16_t>(clean.file[256] | clean.file[257] << 8);
  EXPECT_GT(shotBest, 800);
  Bytes expected = kStartFile;
  expected[0] = expected[1] = 0xFF;
  expected[128] = 0;
  expected[256] = clean.file[256];
  expected[257] = clean.file[257];
  expected[384] = 3;
  std::copy_n("ACE", 3, expected.begin() + 386);
  EXPECT_EQ(clean.file, expected);
}

struct Fault {
  const char* name;
  std::vector<Op> strikes;  // the calls it can be armed for
  std::function<void(files::MemoryFileSystem&)> arm;
  const char* message;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class FaultRun : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultRun, EndsTheProgramWithItsMessageAndSparesTheOtherRecords) {
  const Fault& fault = GetParam();
  const CleanRun& clean = Clean();
  ASSERT_EQ(clean.status, 0);
  const std::string message = std::string(fault.message) + ": " + ShellRig::kFile;

  int struck = 0;
  for (std::size_t target = 0; target < clean.calls.size(); ++target) {
    const Op op = clean.calls[target].op;
    if (std::find(fault.strikes.begin(), fault.strikes.end(), op) == fault.strikes.end()) continue;
    ++struck;
    const Operation& operation = OperationOf(target);
    SCOPED_TRACE("call " + std::to_string(target) + " in the " + operation.what + " operation");

    ShellRig rig;
    TalliedFiles files(rig.files);
    ScriptSession(rig, files);
    Bytes before;  // the file as the operation found it
    files.before = [&](Op call, std::size_t index) {
      if (index == operation.open) before = rig.File();
      if (index == target) fault.arm(rig.files);
      if (index > target && IsOpen(call)) ADD_FAILURE() << "the file was opened again";
    };
    rig.vm.endAt(ShellRig::kGuardTick, ShellRig::kGuardStatus);

    std::ostringstream err;
    std::string fatal;
    std::string what = "(no FileError)";
    std::string file;
    const int status = run::RunGame(*rig.game, err, [&](const std::string& shown) {
      fatal = shown;
      // Called from inside RunGame's handler, so the error itself can still be looked at.
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const scores::FileError& error) {
        what = error.what();
        file = error.file();
      } catch (...) {
      }
    });

    EXPECT_EQ(status, 1);
    EXPECT_EQ(what, fault.message);
    EXPECT_EQ(file, ShellRig::kFile);
    // Standard error has the same start and then the cause, on one line.
    EXPECT_EQ(err.str().rfind("marbloon: " + message + ": ", 0), 0u) << err.str();
    EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << err.str();
    EXPECT_EQ(fatal, message);
    EXPECT_EQ(rig.Row(25), message);
    EXPECT_EQ(rig.Color(25, 1), 15);

    // It ended in that operation: nothing after the fault but the file's close.
    EXPECT_EQ(rig.files.openHandles(), 0u);
    ASSERT_GT(files.calls.size(), target);
    EXPECT_TRUE(files.calls.back().op == Op::kClose || files.calls.size() == target + 1);

    const Bytes after = rig.File();
    if (operation.what == "load") {
      EXPECT_EQ(after, before);
    } else if (operation.what == "timed") {
      EXPECT_EQ(Slice(after, 256, 512), Slice(before, 256, 512)) << "shot records";
    } else {
      EXPECT_EQ(Slice(after, 0, 256), Slice(before, 0, 256)) << "timed records";
    }
  }
  EXPECT_GT(struck, 0) << "the session makes no call this fault can strike";
}

const Fault kFaults[] = {
    {"OpenRefused",
     {Op::kOpenShared, Op::kOpenExclusive},
     [](files::MemoryFileSystem& disk) { disk.RefuseOpen(EACCES); },
     "Path/File access error"},
    {"LockHeldByAnotherCopy",
     {Op::kOpenShared, Op::kOpenExclusive},
     [](files::MemoryFileSystem& disk) { disk.HoldLock(ShellRig::kFile, Lock::kExclusive); },
     "Permission denied"},
    {"AnotherCopyReading",
     {Op::kOpenExclusive},
     [](files::MemoryFileSystem& disk) { disk.HoldLock(ShellRig::kFile, Lock::kShared); },
     "Permission denied"},
    {"ReadOnlyFile",
     {Op::kOpenExclusive},
     [](files::MemoryFileSystem& disk) { disk.SetReadOnly(ShellRig::kFile, true); },
     "Path/File access error"},
    {"DiskFull",
     {Op::kWrite},
     [](files::MemoryFileSystem& disk) { disk.FailWrite(1, ENOSPC); },
     "Disk full"},
    {"ShortWrite",
     {Op::kWrite},
     [](files::MemoryFileSystem& disk) { disk.ShortenWrite(1, 1); },
     "Disk full"},
    {"WriteRefused",
     {Op::kWrite},
     [](files::MemoryFileSystem& disk) { disk.FailWrite(1, EACCES); },
     "Path/File access error"},
    {"WriteHitsALock",
     {Op::kWrite},
     [](files::MemoryFileSystem& disk) { disk.FailWrite(1, EWOULDBLOCK); },
     "Permission denied"},
    {"FlushFindsTheDiskFull",
     {Op::kFlush},
     [](files::MemoryFileSystem& disk) { disk.FailFlush(ENOSPC); },
     "Disk full"},
    {"ReadFails",
     {Op::kRead},
     [](files::MemoryFileSystem& disk) { disk.FailRead(1, EIO); },
     "Device I/O error"},
};

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultRun, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace marbloon::testing
