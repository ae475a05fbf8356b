#pragma once

#include <cstdint>

namespace marbloon::pc {

inline constexpr std::uint64_t kMicrosecondsPerDay = 86'400'000'000;

// The BIOS tick count at a time of day, in microseconds since midnight. A day that runs long
// (a leap second) stays on its last tick until midnight.
std::uint32_t TicksAtTimeOfDay(std::uint64_t microseconds);

// Microseconds from `microseconds` until the tick after the current one begins; at least 1.
std::uint64_t MicrosecondsToNextTick(std::uint64_t microseconds);

}  // namespace marbloon::pc
