// Any typed line must give one finite number or a request to type it again, and blanks around
// the line or a sign before it must mean what they mean on paper.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gfx/LineInput.h"

namespace {

using marbloon::gfx::ParseNumberLine;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Equal as the program would print them, -0 and 0 told apart.
bool Same(std::optional<float> a, std::optional<float> b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (*a == *b && std::signbit(*a) == std::signbit(*b));
}

std::optional<float> Negated(std::optional<float> v) {
  if (v) return -*v;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<float> value = ParseNumberLine(line);
  if (value) Check(std::isfinite(*value));

  const std::string_view core = Trim(line);
  if (core.empty()) Check(Same(value, 0.0f));
  // A number has at least one digit.
  if (value && !core.empty()) {
    bool digit = false;
    for (char c : core) digit = digit || IsDigit(c);
    Check(digit);
  }

  Check(Same(ParseNumberLine(" \t" + std::string(line) + "\t "), value));

  // An unsigned line and the same line with a sign agree.
  if (!core.empty() && (IsDigit(core.front()) || core.front() == '.')) {
    Check(Same(ParseNumberLine("+" + std::string(core)), value));
    Check(Same(ParseNumberLine("-" + std::string(core)), Negated(value)));
  }

  // Short runs of digits are exact in a single.
  if (!core.empty() && core.size() <= 7) {
    bool allDigits = true;
    long whole = 0;
    for (char c : core) {
      allDigits = allDigits && IsDigit(c);
      whole = whole * 10 + (c - '0');
    }
    if (allDigits) Check(Same(value, static_cast<float>(whole)));
  }
  return 0;
}
