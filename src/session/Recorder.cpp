#include "session/Recorder.h"

#include <cerrno>
#include <cstring>

#include "base/QuotedText.h"

namespace marbloon::session {

Recorder::~Recorder() {
  if (file_ != nullptr) std::fclose(file_);
}

Status Recorder::open(const std::string& path, std::uint32_t startTick,
                      const std::optional<std::vector<std::uint8_t>>& file,
                      const std::string& ticket) {
  path_ = path;
  Result<OutputFile> made = OutputFile::Make(path);
  if (!made) {
    status_ = Fail("cannot write the recording " + QuotePath(path) + ": " + made.error());
    return status_;
  }
  output_ = std::move(*made);
  file_ = output_.releaseStream();
  if (file_ == nullptr) fail(errno);
  write(writer_.header(startTick, file, ticket));
  // From its first whole line on, the recording is under its own name, so that a run cut
  // short leaves it there; until then the old file stays.
  if (status_) {
    if (Status published = output_.publish(); !published) {
      status_ = Fail("cannot write the recording " + QuotePath(path) + ": " + published.error());
      std::fclose(file_);
      file_ = nullptr;
    }
  }
  return status_;
}

void Recorder::fail(int error) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (status_)
    status_ = Fail("cannot write the recording " + QuotePath(path_) + ": " + std::strerror(error));
}

void Recorder::write(const std::string& text) {
  if (file_ == nullptr || text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
    fail(errno != 0 ? errno : EIO);
  else
    written_ += text.size();
}

void Recorder::changed(std::uint64_t idle, const pc::Change& change) {
  write(writer_.line(idle, change));
}

std::uint64_t Recorder::flush() {
  write(writer_.flush());
  return file_ != nullptr ? written_ : 0;
}

Status Recorder::finish(const pc::Machine& machine, int status) {
  RecordingEnd end;
  end.idle = machine.idleCount();
  end.how = machine.endedInIdle() ? RecordingEnd::How::kStopped : RecordingEnd::How::kExited;
  end.status = status & 0xFF;
  end.screen = ScreenCheck(machine);
  write(writer_.end(end));
  if (file_ != nullptr) {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
      fail(errno);
    } else if (Status done = output_.finish(); !done) {
      status_ = Fail("cannot write the recording " + QuotePath(path_) + ": " + done.error());
    }
  }
  return status_;
}

}  // namespace marbloon::session
