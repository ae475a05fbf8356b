/*
 * Writes and reads small owner-only files with plain POSIX calls, refusing a link as the last part
 * of the path. Each function opens, uses and closes its own descriptor, saving errno before
 * close() can change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/SecretFile.h"

namespace marbloon::client {

Status WriteOwnersOnly(const std::string& path, const std::string& text) {
  // The mode given here applies only to a newly created file, hence the fchmod before any text is
  // written.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(std::strerror(errno));
  // Only its owner's, even where the file was there before with more.
  const bool kept = fchmod(fd, 0600) == 0 &&
                    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  close(fd);
  if (!kept) return Fail(std::strerror(error));
  return {};
}

Result<std::optional<std::string>> ReadStart(const std::string& path, std::size_t most) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // No file is a success holding nothing, distinct from an empty file's empty string.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(std::strerror(errno));
  }
  std::string text(most, '\0');
  const ssize_t n = read(fd, text.data(), most);
  const int error = errno;
  close(fd);
  if (n < 0) return Fail(std::strerror(error));
  text.resize(static_cast<std::size_t>(n));
  return std::optional<std::string>(std::move(text));
}

}  // namespace marbloon::client
