#pragma once

#include <cstdint>
#include <vector>

namespace marbloon::live {

inline constexpr int kBellHz = 800;
inline constexpr int kBellMilliseconds = 250;
inline constexpr int kBellGapMilliseconds = 40;

// One ring of the bell as signed 16-bit mono samples at `rate` per second: a square wave,
// then a short silence so that bells rung one after another stay apart. `volume` 0-100 scales
// its level.
std::vector<std::int16_t> BellTone(int rate, int volume = 100);

}  // namespace marbloon::live
