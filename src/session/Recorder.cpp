#include "session/Recorder.h"

#include <cerrno>
#include <cstring>

namespace marbloon::session {

Recorder::~Recorder() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Recorder::Open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    Fail(errno);
    return false;
  }
  return true;
}

void Recorder::Fail(int error) {
  if (problem_.empty())
    problem_ = "cannot write the recording \"" + path_ + "\": " + std::strerror(error);
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void Recorder::Write(const std::string& text) {
  if (file_ == nullptr) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    Fail(errno != 0 ? errno : EIO);
    return;
  }
  bytes_ += text.size();
}

void Recorder::Begin(std::uint32_t startTick,
                     const std::optional<std::vector<std::uint8_t>>& file) {
  Write(writer_.Header(startTick, file));
}

void Recorder::changed(std::uint64_t idle, const pc::Change& change) {
  Write(writer_.Line(idle, change));
}

void Recorder::Finish(const pc::Machine& machine, int status) {
  RecordingEnd end;
  end.idle = machine.idleCount();
  end.how = machine.endedInIdle() ? RecordingEnd::How::kStopped : RecordingEnd::How::kExited;
  end.status = status & 0xFF;
  end.screen = ScreenCheck(machine);
  Write(writer_.End(end));
  if (file_ != nullptr) {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) Fail(errno);
  }
}

}  // namespace marbloon::session
