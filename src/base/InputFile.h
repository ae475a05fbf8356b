#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace marbloon {

// What a caller says about an input file it wants read whole.
struct InputFileRules {
  std::string kind;         // "script", "recording": named in every message
  std::size_t maxBytes;     // a file longer than this is refused unread
  bool allowStdin = false;  // "-" reads standard input
  // Looks at the file's first bytes (at most kInputHeadBytes, or the whole of a shorter file)
  // and refuses with a message a file that cannot be what it should: a file that is no input
  // at all is refused before the rest of it is read.
  std::function<Status(std::string_view head)> checkHead;
};

inline constexpr std::size_t kInputHeadBytes = 4096;

// The whole of `path`, read only from a regular file (or standard input where the rules allow
// "-"), never waiting on a FIFO or a device. Every failure is one line: "cannot read the
// KIND "PATH": CAUSE", or the head check's own message.
Result<std::string> ReadInputFile(const std::string& path, const InputFileRules& rules);

}  // namespace marbloon
