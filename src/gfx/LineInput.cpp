#include "gfx/LineInput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gfx/Keyboard.h"

namespace marbloon::gfx {

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEscape = 27;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A whole number of any size, lowest 32 bits first: enough arithmetic to round a typed
// decimal exactly.
using Big = std::vector<std::uint32_t>;

void Trim(Big& v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
}

void MultiplyAdd(Big& v, std::uint32_t factor, std::uint32_t add) {
  std::uint64_t carry = add;
  for (std::uint32_t& limb : v) {
    const std::uint64_t product = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) v.push_back(static_cast<std::uint32_t>(carry));
}

Big Shifted(const Big& v, int bits) {
  Big out(static_cast<std::size_t>(bits / 32), 0);
  std::uint32_t carry = 0;
  for (const std::uint32_t limb : v) {
    out.push_back(bits % 32 == 0 ? limb : (limb << (bits % 32)) | carry);
    carry = bits % 32 == 0 ? 0 : limb >> (32 - bits % 32);
  }
  out.push_back(carry);
  Trim(out);
  return out;
}

int BitLength(const Big& v) {
  if (v.empty()) return 0;
  int bits = 32 * static_cast<int>(v.size() - 1);
  for (std::uint32_t top = v.back(); top != 0; top >>= 1) ++bits;
  return bits;
}

bool AtLeast(const Big& a, const Big& b) {
  if (a.size() != b.size()) return a.size() > b.size();
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

void Subtract(Big& a, const Big& b) {  // a >= b
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::int64_t d = std::int64_t{a[i]} - borrow - (i < b.size() ? std::int64_t{b[i]} : 0);
    borrow = d < 0 ? 1 : 0;
    a[i] = static_cast<std::uint32_t>(d + (borrow << 32));
  }
  Trim(a);
}

// The float that C's strtod, then a cast to float, makes of `digits` (no leading or trailing
// zeros, not empty) times 10 to `exponent`: the double nearest (ties to even), then the float
// nearest that. Worked out here: strtod's long double arithmetic was a tenth of the page's
// download.
float DecimalValue(std::string_view digits, long exponent) {
  // Past 10^40 the float is infinite, below 10^-50 zero, whatever the double.
  const long lead = static_cast<long>(digits.size()) + exponent;
  if (lead > 40) return std::numeric_limits<float>::infinity();
  if (lead < -50) return 0.0f;
  Big top;  // the value is top / bottom
  for (const char c : digits) MultiplyAdd(top, 10, static_cast<std::uint32_t>(c - '0'));
  Big bottom{1};
  for (long i = 0; i < (exponent < 0 ? -exponent : exponent); ++i)
    MultiplyAdd(exponent < 0 ? bottom : top, 10, 0);
  // A quotient of 54 or 55 bits, then rounded to 53 with what is left as the sticky part.
  const int shift = 54 - BitLength(top) + BitLength(bottom);
  if (shift > 0) top = Shifted(top, shift);
  if (shift < 0) bottom = Shifted(bottom, -shift);
  std::uint64_t quotient = 0;
  for (int bit = 55; bit >= 0; --bit) {
    const Big part = Shifted(bottom, bit);
    if (!AtLeast(top, part)) continue;
    Subtract(top, part);
    quotient |= std::uint64_t{1} << bit;
  }
  const int drop = quotient >> 54 != 0 ? 2 : 1;
  const std::uint64_t lost = quotient & ((std::uint64_t{1} << drop) - 1);
  const std::uint64_t half = std::uint64_t{1} << (drop - 1);
  quotient >>= drop;
  if (lost > half || (lost == half && (!top.empty() || (quotient & 1) != 0))) ++quotient;
  return static_cast<float>(std::ldexp(static_cast<double>(quotient), drop - shift));
}

}  // namespace

std::optional<float> ParseNumberLine(std::string_view line) {
  const std::string_view s = TrimBlanks(line);
  if (s.empty()) return 0.0f;

  // A sign, digits with at most one point, an exponent after E or D, a ! or # type mark. The
  // significant digits are kept with the power of ten they are multiplied by.
  std::size_t i = 0;
  const bool negative = s[i] == '-';
  if (s[i] == '+' || s[i] == '-') ++i;
  std::string significant;
  long exponent = 0;
  int digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) {
      ++digits;
      if (!significant.empty() || s[i] != '0') significant += s[i];
      if (point) --exponent;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    ++i;
    const bool down = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    long written = 0;
    int exponentDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i, ++exponentDigits)
      written = std::min(written * 10 + (s[i] - '0'), 1000000L);  // far past any float
    if (exponentDigits == 0) return std::nullopt;
    exponent += down ? -written : written;
  }
  if (i < s.size() && (s[i] == '!' || s[i] == '#')) ++i;
  if (i != s.size()) return std::nullopt;

  while (!significant.empty() && significant.back() == '0') {
    significant.pop_back();
    ++exponent;
  }
  const float size = significant.empty() ? 0.0f : DecimalValue(significant, exponent);
  if (std::isinf(size)) return std::nullopt;
  return negative ? -size : size;
}

std::optional<std::string> ParseTextLine(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (!line.empty() && line.front() == '"') {
    line.remove_prefix(1);
    const std::size_t close = line.find('"');
    // With no closing quote the rest is taken as it stands, commas and trailing blanks included.
    if (close == std::string_view::npos) return std::string(line);
    if (!TrimBlanks(line.substr(close + 1)).empty()) return std::nullopt;
    return std::string(line.substr(0, close));
  }
  if (line.find(',') != std::string_view::npos) return std::nullopt;
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return std::string(line);
}

std::string Keyboard::ReadLine() {
  struct Echoed {
    int row;
    int column;
    std::uint64_t scrolledBefore;  // the screen's scrolledRows() when it was echoed
  };
  std::string line;
  // One entry for each character of line; the two are pushed and popped together.
  std::vector<Echoed> cells;
  // True while the cursor has moved on to the next row after column 80 with nothing typed
  // there: Enter must not move it down again.
  bool wrapped = false;

  auto newLine = [&] { screen_.PrintText("", true); };
  // Makes a pending wrap at once. Otherwise the cursor would be drawn in column 80, over the
  // character just echoed there.
  auto settleWrap = [&] {
    if (screen_.wrapPending()) {
      newLine();
      wrapped = true;
    }
  };
  auto cursor = [&](bool shown) { screen_.DrawAtCursor(shown ? '_' : ' '); };

  settleWrap();
  const bool startedWrapped = wrapped;
  cursor(true);
  for (;;) {
    const std::string key = PollKey();
    if (key.size() != 1) continue;  // nothing waiting, or an extended key
    const auto c = static_cast<std::uint8_t>(key[0]);

    if (c == kEnter) {
      cursor(false);
      if (!wrapped) newLine();
      return line;
    }
    if (c == kBackspace || c == kEscape) {
      // The length to cut back to: 0 for Escape, one less for Backspace. The empty line is tested
      // first because size() - 1 would wrap round.
      const std::size_t keep = (c == kEscape || line.empty()) ? 0 : line.size() - 1;
      if (line.size() == keep) continue;
      cursor(false);
      while (line.size() > keep) {
        const Echoed cell = cells.back();
        cells.pop_back();
        line.pop_back();
        // A scroll since the echo moved the cell up.
        const auto shift = static_cast<int>(screen_.scrolledRows() - cell.scrolledBefore);
        // A cell echoed on row 25 is on row 24 after one scroll. Below 1 it has left the screen,
        // so its character is dropped from the line but nothing is drawn.
        const int row = cell.row - shift;
        screen_.SetTextPosition(std::max(1, row), cell.column);
        if (row >= 1) screen_.DrawAtCursor(' ');
      }
      wrapped = line.empty() && startedWrapped;
      cursor(true);
      continue;
    }
    if (c < 32) continue;
    if (line.size() >= kMaxInputLine) {
      screen_.Beep();
      continue;
    }
    // Noted before the echo, since PrintText moves the cursor and settleWrap may scroll.
    cells.push_back({screen_.cursorRow(), screen_.cursorColumn(), screen_.scrolledRows()});
    screen_.PrintText(key, false);
    line += static_cast<char>(c);
    wrapped = false;
    settleWrap();
    cursor(true);
  }
}

float Keyboard::InputNumber(std::string_view prompt) {
  const std::string shown = std::string(prompt) + "? ";
  for (;;) {
    screen_.PrintText(shown, false);
    if (auto value = ParseNumberLine(ReadLine())) return *value;
    screen_.PrintText("Redo from start", true);
  }
}

std::string Keyboard::InputText(std::string_view prompt) {
  for (;;) {
    screen_.PrintText(prompt, false);
    if (auto text = ParseTextLine(ReadLine())) return *text;
    screen_.PrintText("Redo from start", true);
  }
}

}  // namespace marbloon::gfx
