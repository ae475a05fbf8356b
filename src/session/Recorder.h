#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/OutputFile.h"
#include "base/Result.h"
#include "pc/Machine.h"
#include "session/Recording.h"

namespace marbloon::session {

// Writes a run's recording to a file as it happens: each line goes out whole as soon as it is
// made (a run of ticks once it ends), so a killed program leaves a recording that replays up
// to its last line. The file is made beside `path` and takes its place once its first line is
// whole (base/OutputFile.h), so no link planted there is followed and a recording that cannot
// start leaves the old file as it was. A write that fails ends the recording and is kept for
// finish(); the run goes on. So does a change that would take the recording past what a replay
// reads (8 MiB, a day and an hour): the file then ends at the last whole line before it, and
// replays that far.
class Recorder : public pc::ChangeListener {
 public:
  Recorder() = default;
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Makes the recording for `path` and writes the recording's start: the clock and the high-score
  // file as they are now.
  Status open(const std::string& path, std::uint32_t startTick,
              const std::optional<std::vector<std::uint8_t>>& file, const std::string& ticket = {});
  void changed(std::uint64_t idle, const pc::Change& change) override;
  // Writes out the ticks held back, so that the file holds every change so far; gives the
  // bytes written, a whole recording up to here (without its end). 0 once a write failed.
  std::uint64_t flush();
  // The run ended with `status`: writes its end and closes the file. The first write that
  // failed, if one did.
  Status finish(const pc::Machine& machine, int status) {
    return finish(machine, status, machine.endedInIdle());
  }
  // The same, for a run stopped inside an idle (`stopped`) or ended by the game.
  Status finish(const pc::Machine& machine, int status, bool stopped);

 private:
  void write(const std::string& text);
  void fail(int error);
  void stop(std::uint64_t idle, const std::string& past);

  std::string path_;
  OutputFile output_;
  std::FILE* file_ = nullptr;
  RecordingWriter writer_;
  RecordingBound bound_;
  std::uint64_t idle_ = 0;  // the idle of the change being written
  Status status_;
  std::uint64_t written_ = 0;
};

}  // namespace marbloon::session
