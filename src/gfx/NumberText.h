#pragma once

#include <cstdint>
#include <string>

namespace marbloon::gfx {

// The text a printed number shows: a sign place (blank or minus), the digits, one blank.
std::string NumberText(std::int16_t value);
// Singles: 7 significant digits, half away from zero on the eighth, no zero before the point,
// the E form (1E+07) past 7 digits.
std::string NumberText(float value);

}  // namespace marbloon::gfx
