#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "base/Result.h"

namespace marbloon::media {

// What stands between a folder and a name in it.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// `folder` as a player would look for it: from the root, a relative one in the current folder
// ("." and "" that folder itself). As given when the current folder cannot be told.
std::string FullFolderPath(const std::string& folder);

// The local time of day and date at `when`.
std::tm LocalTime(std::time_t when);

// Writes `bytes` as a new file at `path`, whole or not at all (base/OutputFile.h): a failure
// with the code EEXIST when the name is taken (nothing is touched then), else the cause.
Status WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes `bytes` over `path` whole or not at all: the old file stays as it was on a failure.
Status WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace marbloon::media
