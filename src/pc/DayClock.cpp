#include "pc/DayClock.h"

#include "pc/Machine.h"

namespace marbloon::pc {

std::uint32_t TicksAtTimeOfDay(std::uint64_t microseconds) {
  // A whole day in microseconds times the ticks of a day still fits 64 bits.
  std::uint64_t ticks = microseconds * kTicksPerDay / kMicrosecondsPerDay;
  return ticks >= kTicksPerDay ? kTicksPerDay - 1 : static_cast<std::uint32_t>(ticks);
}

std::uint64_t MicrosecondsToNextTick(std::uint64_t microseconds) {
  if (microseconds >= kMicrosecondsPerDay) return 1000;  // past the day's end: look again soon
  std::uint64_t next = std::uint64_t{TicksAtTimeOfDay(microseconds)} + 1;
  // First microsecond at which the count reaches `next`.
  std::uint64_t start = (next * kMicrosecondsPerDay + kTicksPerDay - 1) / kTicksPerDay;
  return start > microseconds ? start - microseconds : 1;
}

}  // namespace marbloon::pc
