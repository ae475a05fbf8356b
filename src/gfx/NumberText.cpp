#include "gfx/NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace marbloon::gfx {

namespace {

constexpr int kSignificant = 7;

std::string Wrap(bool negative, const std::string& digits) {
  std::string out(1, negative ? '-' : ' ');
  out.append(digits);
  out.push_back(' ');
  return out;
}

// The decimal digits of |value| rounded to kSignificant places, half away from zero, trailing
// zeros dropped, and the exponent of the first digit. |value| must be finite and not 0.
void RoundedDigits(float value, std::string& digits, int& exponent) {
  // A float's decimal expansion is finite and shorter than 120 digits, so this is exact and the
  // only rounding is ours.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%.120e", static_cast<double>(std::fabs(value)));
  const std::string text = buffer;
  const std::size_t e = text.find('e');
  exponent = std::atoi(text.c_str() + e + 1);

  std::string all(1, text[0]);
  all.append(text, 2, e - 2);
  digits = all.substr(0, kSignificant);
  if (all[kSignificant] >= '5') {
    int i = kSignificant - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
      digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    } else {
      ++digits[static_cast<std::size_t>(i)];
    }
  }
  digits.erase(digits.find_last_not_of('0') + 1);
}

}  // namespace

std::string NumberText(std::int16_t value) {
  const int v = value;
  return Wrap(v < 0, std::to_string(std::abs(v)));
}

std::string NumberText(float value) {
  if (std::isnan(value)) return Wrap(false, "NaN");
  if (std::isinf(value)) return Wrap(value < 0, "Inf");
  if (value == 0.0f) return Wrap(false, "0");  // -0 too
  // Scores, seconds and levels are whole and shorter than the seven places: their digits are
  // exact, and the long way below costs a board's replays a tenth of their time.
  const float size = std::fabs(value);
  if (size < 1e7f && size == std::floor(size))
    return Wrap(value < 0, std::to_string(static_cast<long>(size)));

  std::string digits;
  int exponent = 0;
  RoundedDigits(value, digits, exponent);
  const int count = static_cast<int>(digits.size());
  const int placesAfterUnits = count - 1 - exponent;

  std::string out;
  if (exponent < kSignificant && placesAfterUnits <= kSignificant) {
    if (exponent >= 0) {
      const auto whole = static_cast<std::size_t>(exponent + 1);
      if (digits.size() <= whole) {
        out = digits + std::string(whole - digits.size(), '0');
      } else {
        out.assign(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
      }
    } else {
      out.push_back('.');
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits);
    }
  } else {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    const int magnitude = std::abs(exponent);  // at most 45 for a float
    out += exponent < 0 ? "E-" : "E+";
    out += static_cast<char>('0' + magnitude / 10);
    out += static_cast<char>('0' + magnitude % 10);
  }
  return Wrap(value < 0, out);
}

}  // namespace marbloon::gfx
