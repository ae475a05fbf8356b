#include "live/BellTone.h"

#include <algorithm>

namespace marbloon::live {

std::vector<std::int16_t> BellTone(int rate, int volume) {
  constexpr int kFullLevel = 6000;  // a quarter of full scale: a bell, not an alarm
  const auto kLevel = static_cast<std::int16_t>(kFullLevel * std::clamp(volume, 0, 100) / 100);
  std::int64_t toneSamples = std::int64_t{rate} * kBellMilliseconds / 1000;
  std::int64_t gapSamples = std::int64_t{rate} * kBellGapMilliseconds / 1000;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(toneSamples + gapSamples), 0);
  for (std::int64_t i = 0; i < toneSamples; ++i) {
    // Half periods counted exactly, so the pitch holds at any rate.
    bool high = (i * 2 * kBellHz / rate) % 2 == 0;
    samples[static_cast<std::size_t>(i)] = high ? kLevel : -kLevel;
  }
  return samples;
}

}  // namespace marbloon::live
