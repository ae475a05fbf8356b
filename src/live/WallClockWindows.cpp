#include <windows.h>

#include "live/WallClock.h"

namespace marbloon::live {

std::uint64_t LocalMicrosecondsSinceMidnight() {
  // The system time in 100 ns steps; the time zone (and its summer time) gives the local hour.
  FILETIME utc{};
  GetSystemTimePreciseAsFileTime(&utc);
  const std::uint64_t steps =
      (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  FileTimeToSystemTime(&utc, &universal);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) local = universal;
  const std::uint64_t secondsOfDay =
      static_cast<std::uint64_t>(local.wHour * 3600 + local.wMinute * 60 + local.wSecond);
  return secondsOfDay * 1'000'000 + (steps % 10'000'000) / 10;
}

}  // namespace marbloon::live
