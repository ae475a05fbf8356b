#pragma once

// Reads the text grid back off a screen: every cell is one glyph in one colour on colour 0.

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "gfx/Font.h"
#include "pc/Machine.h"

namespace marbloon::testing {

struct Cell {
  int character = -1;  // -1 when the cell matches no glyph
  int color = 0;       // colour of the glyph's pixels; 0 for a blank cell
};

inline Cell ReadCell(const pc::Framebuffer& fb, int row, int column) {
  const int x0 = (column - 1) * 8;
  const int y0 = (row - 1) * 14;
  std::array<std::uint8_t, 14> bits{};
  int color = 0;
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint8_t c = fb[static_cast<std::size_t>((y0 + y) * pc::kScreenWidth + x0 + x)];
      if (c == 0) continue;
      if (color != 0 && c != color) return {};
      color = c;
      bits[static_cast<std::size_t>(y)] |= static_cast<std::uint8_t>(0x80 >> x);
    }
  }
  if (color == 0) return {' ', 0};
  // Looked up rather than searched: tests read whole screens at every idle. Of two characters
  // drawn alike, the lower one is read.
  static const std::map<std::array<std::uint8_t, 14>, int> kGlyphs = [] {
    std::map<std::array<std::uint8_t, 14>, int> glyphs;
    for (int ch = 1; ch < 256; ++ch)
      glyphs.emplace(gfx::kFont8x14[static_cast<std::size_t>(ch)], ch);
    return glyphs;
  }();
  const auto found = kGlyphs.find(bits);
  return found != kGlyphs.end() ? Cell{found->second, color} : Cell{-1, color};
}

// The characters of `length` cells from (row, column); unknown cells read as '?'.
inline std::string ReadText(const pc::Framebuffer& fb, int row, int column, int length) {
  std::string out;
  for (int i = 0; i < length && column + i <= 80; ++i) {
    Cell cell = ReadCell(fb, row, column + i);
    out += cell.character < 0 ? '?' : static_cast<char>(cell.character);
  }
  return out;
}

// A whole row, trailing blanks dropped.
inline std::string ReadRow(const pc::Framebuffer& fb, int row) {
  std::string text = ReadText(fb, row, 1, 80);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace marbloon::testing
