#include "gfx/NumberText.h"

#include <cmath>
#include <cstdint>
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

// The exact decimal digits of |value| (finite, not 0), at least kSignificant + 1 of them with
// zeros after, and the exponent of the first. A float is m * 2^e with m below 2^24 and e from
// -149 to 104, so its digits are those of m * 2^e, or of m * 5^-e with the point moved -e
// places: at most 112 of them. Worked out here rather than by printf, which would bring its
// float formatting into the page's download.
std::string ExactDigits(float value, int& exponent) {
  int e = 0;
  const float fraction = std::frexp(std::fabs(value), &e);  // in [0.5, 1)
  auto mantissa = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
  e -= 24;
  while (e < -149 || (mantissa % 2 == 0 && e < 0)) {  // subnormals are exact at 2^-149
    mantissa /= 2;
    ++e;
  }
  // The big number in base 10^9, lowest limb first.
  constexpr std::uint32_t kBase = 1000000000;
  std::uint32_t limbs[14] = {mantissa % kBase, mantissa / kBase};
  int used = 2;
  const auto times = [&](std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < used; ++i) {
      const std::uint64_t product = std::uint64_t{limbs[i]} * factor + carry;
      limbs[i] = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    if (carry != 0) limbs[used++] = static_cast<std::uint32_t>(carry);
  };
  for (int left = e < 0 ? -e : e; left > 0; left -= 12) {
    const int step = left < 12 ? left : 12;
    std::uint32_t factor = 1;
    for (int i = 0; i < step; ++i) factor *= e < 0 ? 5 : 2;
    times(factor);
  }
  while (used > 1 && limbs[used - 1] == 0) --used;

  std::string digits = std::to_string(limbs[used - 1]);
  for (int i = used - 2; i >= 0; --i) {
    const std::string limb = std::to_string(limbs[i]);
    digits.append(9 - limb.size(), '0').append(limb);
  }
  exponent = static_cast<int>(digits.size()) - 1 + (e < 0 ? e : 0);
  if (digits.size() <= kSignificant) digits.append(kSignificant + 1 - digits.size(), '0');
  return digits;
}

// The decimal digits of |value| rounded to kSignificant places, half away from zero, trailing
// zeros dropped, and the exponent of the first digit. |value| must be finite and not 0.
void RoundedDigits(float value, std::string& digits, int& exponent) {
  const std::string all = ExactDigits(value, exponent);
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
