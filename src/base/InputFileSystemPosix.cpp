/*
 * POSIX calls that open an input without blocking and later make the same descriptor block again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/InputFileSystem.h"

namespace marbloon {

int OpenInputWithoutWaiting(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool LetReadsWait(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the whole set of status flags, so the ones read first go back with O_NONBLOCK
  // alone cleared.
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int StandardInputInBinary() { return STDIN_FILENO; }

bool IsSocket(unsigned mode) { return S_ISSOCK(mode); }

}  // namespace marbloon
