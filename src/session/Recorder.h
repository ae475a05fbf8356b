#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/Machine.h"
#include "session/Recording.h"

namespace marbloon::session {

// Writes a run's recording to a file as it happens: each line goes out whole as soon as it is
// made, so a killed program leaves a recording that replays up to its last change. A write
// that fails is kept as the problem and ends the recording; the run goes on.
class Recorder : public pc::ChangeListener {
 public:
  Recorder() = default;
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Creates or empties `path`; false, with problem(), when it cannot.
  bool Open(const std::string& path);
  // Before the first change.
  void Begin(std::uint32_t startTick, const std::optional<std::vector<std::uint8_t>>& file);
  void changed(std::uint64_t idle, const pc::Change& change) override;
  // The run ended with `status`; closes the file.
  void Finish(const pc::Machine& machine, int status);

  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  std::uint64_t bytesWritten() const { return bytes_; }

 private:
  void Write(const std::string& text);
  void Fail(int error);

  std::string path_;
  std::FILE* file_ = nullptr;
  RecordingWriter writer_;
  std::string problem_;
  std::uint64_t bytes_ = 0;
};

}  // namespace marbloon::session
