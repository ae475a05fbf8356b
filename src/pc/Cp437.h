#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marbloon::pc {

// The Unicode character that code-page-437 character `c` shows; 0 for the blank character 0.
char32_t Cp437ToUnicode(std::uint8_t c);

// The code-page-437 character that shows `c`; none for characters the code page lacks.
// Control characters have none: the keyboard types those itself.
std::optional<std::uint8_t> UnicodeToCp437(char32_t c);

// A UTF-8 text as code-page-437 bytes. Characters without a code and broken sequences are
// left out.
std::string Utf8ToCp437(std::string_view utf8);

}  // namespace marbloon::pc
