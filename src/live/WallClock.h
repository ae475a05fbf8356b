#pragma once

#include <cstdint>

namespace marbloon::live {

// The local time of day in microseconds since midnight: the backends' clock. Only a backend
// reads it; the game sees time as the machine's ticks.
std::uint64_t LocalMicrosecondsSinceMidnight();

}  // namespace marbloon::live
