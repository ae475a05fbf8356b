#include "live/BellTone.h"

namespace marbloon::live {

std::vector<std::int16_t> BellTone(int rate) {
  constexpr std::int16_t kLevel = 6000;  // a quarter of full scale: a bell, not an alarm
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
