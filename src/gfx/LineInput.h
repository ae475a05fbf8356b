#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marbloon::gfx {

// What a typed line means to a numeric input: one number (an empty line is 0), or nothing when
// the line must be asked again ("Redo from start").
std::optional<float> ParseNumberLine(std::string_view line);

// What a typed line means to a text input: leading blanks dropped; a line that opens with a
// double quote runs to the next one, else to the end less trailing blanks. Nothing when it must
// be asked again: a comma outside quotes, or anything after the closing quote.
std::optional<std::string> ParseTextLine(std::string_view line);

}  // namespace marbloon::gfx
