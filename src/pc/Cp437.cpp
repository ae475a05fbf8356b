/*
 * Translates between code page 437 and Unicode, one character at a time or a whole UTF-8 text.
 * Printable ASCII maps to itself; the rest goes through tables indexed by code, which the reverse
 * direction searches from the start. Utf8ToCp437() decodes and checks each sequence itself, then
 * hands the character to UnicodeToCp437() and drops it when no code comes back.
 */
#include "pc/Cp437.h"

#include <array>

namespace marbloon::pc {

namespace {

// Unicode for code-page-437 characters 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The pictures that stand in the control-code places 0x01 to 0x1F, and 0x7F.
constexpr std::array<char16_t, 31> kLow = {
    0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC,
    0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t kHouse = 0x2302;

// Look-alikes that other keyboards type for the same letters.
struct Alias {
  char32_t from;
  std::uint8_t to;
};
constexpr std::array<Alias, 4> kAliases = {{{0x03BC, 0xE6},    // Greek mu as micro sign
                                            {0x03B2, 0xE1},    // Greek beta as sharp s
                                            {0x2126, 0xEA},    // ohm sign as omega
                                            {0x2211, 0xE4}}};  // summation as sigma

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t c) {
  if (c == 0) return 0;
  // The table starts at character 1, as 0 has no picture: 0x01 reads entry 0 and 0x1F the last,
  // entry 30.
  if (c < 0x20) return kLow[c - 1u];
  if (c < 0x7F) return c;
  if (c == 0x7F) return kHouse;
  return kHigh[c - 0x80u];
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
  // What is left below 0x80 is the control characters and 0x7F, so character 0 does not survive a
  // round trip through both functions.
  if (c < 0x80) return std::nullopt;
  if (c == kHouse) return 0x7F;
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  for (std::size_t i = 0; i < kLow.size(); ++i)
    if (kLow[i] == c) return static_cast<std::uint8_t>(1 + i);
  // Aliases work in this direction only: Greek mu 0x03BC becomes 0xE6, which turns back into the
  // micro sign 0x00B5.
  for (const Alias& a : kAliases)
    if (a.from == c) return a.to;
  return std::nullopt;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    int extra = lead < 0x80             ? 0
                : (lead & 0xE0) == 0xC0 ? 1
                : (lead & 0xF0) == 0xE0 ? 2
                : (lead & 0xF8) == 0xF0 ? 3
                                        : -1;
    if (extra < 0 || (extra > 0 && i + static_cast<std::size_t>(extra) >= utf8.size())) {
      ++i;  // a stray continuation byte, a bad lead, or a sequence cut short
      continue;
    }
    // The mask keeps the lead byte's payload: 5 bits for one following byte, 4 for two, 3 for
    // three. For C3 A9, 0xC3 gives 3, and the loop makes it 3 * 64 + 0x29 = 0xE9, which is code
    // 0x82.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    // The smallest value that needs each length; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // Steps over the lead byte alone, so the byte that broke the sequence is read afresh: C3 41
      // still yields the "A".
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    // Control characters have no code either, so line breaks and tabs vanish from the text.
    if (auto code = UnicodeToCp437(c)) out.push_back(static_cast<char>(*code));
  }
  return out;
}

}  // namespace marbloon::pc
