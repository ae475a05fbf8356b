#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace marbloon::media {

// What stands between a folder and a name in it.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The local time of day and date at `when`.
std::tm LocalTime(std::time_t when);

// Writes `bytes` as a new file at `path`: 0, EEXIST when the name is taken (nothing is
// touched then), or the errno value of the trouble, with no cut-off file left behind.
int WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes);

// A file descriptor open for writing `path` from empty, kept from child processes, in binary
// mode; -1 with errno set when it cannot be opened.
int OpenForWriting(const std::string& path);

}  // namespace marbloon::media
