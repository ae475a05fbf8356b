#include "gfx/Clock.h"

#include <cstdint>

namespace marbloon::gfx {

namespace {

// DOS gives the time of day in hundredths worked out from the BIOS ticks.
constexpr std::uint64_t kHundredthsPerDay = 8640000;

}  // namespace

float Clock::ReadClock() {
  const std::uint64_t hundredths =
      static_cast<std::uint64_t>(machine_.readClock()) * kHundredthsPerDay / pc::kTicksPerDay;
  const float value =
      static_cast<float>(hundredths / 100) + static_cast<float>(hundredths % 100) / 100.0f;
  NotePoll(value != lastClock_);
  lastClock_ = value;
  return value;
}

void Clock::NotePoll(bool sawSomethingNew) {
  if (sawSomethingNew) {
    emptyPolls_ = 0;
    return;
  }
  if (++emptyPolls_ >= kIdleAfterPolls) {
    emptyPolls_ = 0;
    machine_.idle();
  }
}

}  // namespace marbloon::gfx
