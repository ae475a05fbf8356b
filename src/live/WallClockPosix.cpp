/*
 * Turns one reading of the real-time clock into microseconds since local midnight.
 */
#include <time.h>

#include "live/WallClock.h"

namespace marbloon::live {

std::uint64_t LocalMicrosecondsSinceMidnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  std::uint64_t secondsOfDay =
      static_cast<std::uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  // 01:00:00 and 2,500 ns give 3,600,000,002; what is left below a microsecond is dropped.
  return secondsOfDay * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec / 1000);
}

}  // namespace marbloon::live
