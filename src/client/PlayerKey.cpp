/*
 * Loads the player's key from its file, or makes a random one and stores it there on first use.
 * LoadOrMakePlayerKey tries to open the file first and creates it only when the system says there
 * is none, so any other error leaves what is there untouched. ReadKey accepts only text of the
 * form NewKey produces, and both report failures as a Result naming the cause.
 */
#include "client/PlayerKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/QuotedText.h"
#include "files/Folders.h"

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // Windows has no links to follow here
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace marbloon::client {

namespace {

constexpr std::size_t kKeyDigits = 32;

// Exactly 32 lowercase hex digits; uppercase is refused, as NewKey never writes it.
bool IsKey(const std::string& key) {
  if (key.size() != kKeyDigits) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<std::string> NewKey() {
  try {
    std::random_device random;
    std::string key;
    char digits[9];
    // Four rounds of eight digits make the 32. The zero padding matters: 0x2a must give
    // "0000002a", or the key would come out short and IsKey would refuse it on the next start.
    for (std::size_t i = 0; i < kKeyDigits / 8; ++i) {
      std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
      key += digits;
    }
    return key;
  } catch (const std::exception& e) {
    return Fail(std::string("the system gave no random numbers for a player key: ") + e.what());
  }
}

// Takes over `fd` and closes it on every path. The buffer is larger than a key and its line
// ending, so a file with extra text shows up as too long instead of being cut to a valid key.
Result<std::string> ReadKey(int fd, const std::string& path) {
  char buffer[80];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  const int error = errno;
  close(fd);
  if (n < 0)
    return Fail("cannot read the player key " + QuotePath(path) + ": " + std::strerror(error));
  std::string key(buffer, static_cast<std::size_t>(n));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  if (!IsKey(key))
    return Fail("the player key " + QuotePath(path) +
                " is not one this game made (32 hex digits); move it away to make a new one, "
                "which cannot hold the names the old one held");
  return key;
}

}  // namespace

std::string BoardKeyPath(const std::string& dataFolder) {
  return files::JoinPath(dataFolder.empty() ? "." : dataFolder, "board-key");
}

Result<std::string> LoadOrMakePlayerKey(const std::string& path) {
  // The second round is for a start that lost the race to create the file: its open now finds the
  // other's key. Losing twice means the file vanished in between, and ends in the failure below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_BINARY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return ReadKey(fd, path);
    if (errno != ENOENT)
      return Fail("cannot read the player key " + QuotePath(path) + ": " + std::strerror(errno));
    Result<std::string> key = NewKey();
    if (!key) return key;
    // O_EXCL: of two starts making a key at once, one makes it and the other reads it.
    const int made =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) {
      if (errno == EEXIST) continue;
      return Fail("cannot keep a player key in " + QuotePath(path) + ": " + std::strerror(errno));
    }
    const std::string text = *key + "\n";
    const bool written = write(made, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    close(made);
    if (!written) {
      // A partly written file must not stay: the next start would find it, refuse it as no key,
      // and never make a new one.
      std::remove(path.c_str());
      return Fail("cannot keep a player key in " + QuotePath(path) + ": " + std::strerror(error));
    }
    return key;
  }
  return Fail("cannot read the player key " + QuotePath(path) + ": it keeps changing");
}

// `exists` comes from the caller and only picks the first sentence; the disk is not looked at
// here.
std::string BoardKeyHelp(const std::string& path, bool exists) {
  std::string text = exists ? "Your player key is in " + QuotePath(path) + ".\n"
                            : "You have no player key yet: the first ticket you take for a board "
                              "makes one in " +
                                  QuotePath(path) + ".\n";
  text +=
      "It keeps the names you play under on a board yours: a board gives a name's tickets\n"
      "only to the key that took the first. To play under them on another machine, copy the\n"
      "file to the same place in that machine's data folder (or the folder --data-dir names),\n"
      "privately: whoever has the file can play as you. Lost, it cannot be made again; a\n"
      "board's operator can release a name (marbloon-board release NAME).\n";
  return text;
}

}  // namespace marbloon::client
