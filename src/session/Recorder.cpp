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

namespace {

// What the end of a run takes at most: the ticks held back and the end line.
constexpr std::size_t kEndRoom = 64;

}  // namespace

// The recording ends before it goes `past` what a replay reads; the run goes on without it.
void Recorder::stop(std::uint64_t idle, const std::string& past) {
  if (status_)
    status_ = Fail("the recording \"" + path_ + "\" stops at idle " + std::to_string(idle) +
                   ", before it goes " + past +
                   ", more than a replay reads; it replays up to "
                   "there");
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void Recorder::write(const std::string& text) {
  if (file_ == nullptr || text.empty()) return;
  if (written_ + text.size() + kEndRoom > kMaxRecordingBytes) {
    // The whole lines that fit, and no more.
    std::size_t fits = 0;
    for (std::size_t end = text.find('\n');
         end != std::string::npos && written_ + end + 1 + kEndRoom <= kMaxRecordingBytes;
         end = text.find('\n', end + 1))
      fits = end + 1;
    write(text.substr(0, fits));
    return stop(idle_, "past " + std::to_string(kMaxRecordingBytes >> 20) + " MiB");
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
    fail(errno != 0 ? errno : EIO);
  else
    written_ += text.size();
}

void Recorder::changed(std::uint64_t idle, const pc::Change& change) {
  if (file_ == nullptr) return;
  idle_ = idle;
  if (std::string past = bound_.take(idle, change); !past.empty()) {
    write(writer_.flush());
    return stop(idle, past);
  }
  write(writer_.line(idle, change));
}

std::uint64_t Recorder::flush() {
  write(writer_.flush());
  return file_ != nullptr ? written_ : 0;
}

Status Recorder::finish(const pc::Machine& machine, int status, bool stopped) {
  RecordingEnd end;
  end.idle = machine.idleCount();
  end.how = stopped ? RecordingEnd::How::kStopped : RecordingEnd::How::kExited;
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
