#pragma once

#include <cstdio>
#include <string>

#include "base/Result.h"

namespace marbloon {

// A file the program makes whole or not at all: written under a new name beside the target,
// readable by its owner only until done, then renamed over the target. So no link planted at
// the target is followed, a failure leaves the old file as it was, and nothing is left half
// written under the target's name. On POSIX the path is walked as base/PathWalk.h has it: a link
// that another user could have planted on the way is refused. A device (/dev/null) or a FIFO
// is written as it is.
class OutputFile {
 public:
  // Makes the new file for `path`. A failure's message is one line of the cause (the link that
  // was refused, or the system's words), for the caller to put after the file's name.
  static Result<OutputFile> Make(const std::string& path);

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Not finished: the new file goes, the target stays as it was.
  ~OutputFile();

  bool isOpen() const { return fd_ >= 0; }
  // Made and neither finished nor dropped.
  bool pending() const { return !part_.empty() || device_ || published_; }
  // A descriptor to write with, in binary.
  int descriptor() const { return fd_; }
  // Hands the descriptor over to a writer that closes it itself, before finish().
  int releaseDescriptor();
  // The same as a binary stream, closed by the caller before finish(); null with errno set
  // when it cannot be made.
  std::FILE* releaseStream();
  // Where the bytes are until finish(): the new file's path (the target's, for a device).
  const std::string& partPath() const { return partPath_; }

  // Renames the file over the target now, for a file written as a run goes on, which must be
  // found under its name if the program is killed; writing goes on, and finish() closes it.
  Status publish();
  // Puts the file on the disk and renames it over the target.
  Status finish();
  // The same, but the target's name must still be free: EEXIST (the new file goes) when it
  // was taken meanwhile.
  Status finishAsNew();
  // Drops the new file; the target stays as it was.
  void abandon();
  // Closes the new file and leaves it where it is, for what it holds (a recording cut short).
  void keepPart();

 private:
  Status Finish(bool replace);
  void Close();

  int fd_ = -1;
  int folder_ = -1;  // POSIX: the target's folder, where the new file is
  bool device_ = false;
  bool published_ = false;
  unsigned mode_ = 0;  // the mode the finished file gets
  std::string leaf_;   // the target's name in its folder
  std::string part_;   // the new file's name there
  std::string partPath_;
};

}  // namespace marbloon
