#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/Result.h"

namespace marbloon::client {

// The system's part of a ticket's secret beside its recording (SecretFilePosix.cpp,
// SecretFileWindows.cpp). A failure is the system's words for the cause.

// Writes `text` as the whole of the file at `path`, which only its owner can read or write
// afterwards, even where it was there before; a link at `path` is not followed.
Status WriteOwnersOnly(const std::string& path, const std::string& text);
// Up to `most` bytes from the start of the file at `path`; nothing when there is no file.
Result<std::optional<std::string>> ReadStart(const std::string& path, std::size_t most);

}  // namespace marbloon::client
