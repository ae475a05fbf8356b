#include "base/InputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/InputFileSystem.h"
#include "base/QuotedText.h"

namespace marbloon {
namespace {

// Closes the file on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

std::string Bytes(std::size_t n) {
  if (n % (1 << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

// What a file that is not a regular one is, for the message.
const char* NotRegular(unsigned mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO (a named pipe), not a regular file";
  if (IsSocket(mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

// Reads until `limit` bytes are in `out` or the file ends; false with errno on a read error.
bool ReadUpTo(int fd, std::string& out, std::size_t limit) {
  char buffer[65536];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buffer, limit - out.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::string> ReadInputFile(const std::string& path, const InputFileRules& rules) {
  const bool fromStdin = rules.allowStdin && path == "-";
  const std::string what =
      "cannot read the " + rules.kind + " " + (fromStdin ? "on standard input" : QuotePath(path));
  auto failed = [&what](const std::string& cause) { return Fail(what + ": " + cause); };
  const std::string tooLarge =
      "it is larger than " + Bytes(rules.maxBytes) + ", more than any " + rules.kind + " holds";

  // Opened without waiting: a FIFO with no writer would otherwise hang here for ever.
  Descriptor file(fromStdin ? StandardInputInBinary() : OpenInputWithoutWaiting(path), !fromStdin);
  if (file.get() < 0) {
    const int error = errno;
    if (!fromStdin && IsFolder(path)) return failed(NotRegular(S_IFDIR));
    return failed(std::strerror(error));
  }
  if (!fromStdin) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return failed(NotRegular(info.st_mode));
    if (static_cast<std::uintmax_t>(info.st_size) > rules.maxBytes) return failed(tooLarge);
    if (!LetReadsWait(file.get())) return failed(std::strerror(errno));
  }

  std::string contents;
  if (!ReadUpTo(file.get(), contents, std::min(kInputHeadBytes, rules.maxBytes + 1)))
    return failed(std::strerror(errno));
  if (rules.checkHead) {
    if (Status head = rules.checkHead(contents); !head) return head.failure();
  }
  // One byte past the limit tells a file that grew while it was read.
  if (!ReadUpTo(file.get(), contents, rules.maxBytes + 1)) return failed(std::strerror(errno));
  if (contents.size() > rules.maxBytes) return failed(tooLarge);
  return contents;
}

}  // namespace marbloon
