#include "gfx/Screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "gfx/Font.h"
#include "gfx/NumberText.h"

// The mode, text printing and the bell; drawing lives in Draw.cpp and ShapeMacro.cpp.

namespace marbloon::gfx {

namespace {

constexpr std::size_t kWidth = pc::kScreenWidth;
// A pixel takes one byte, so a text row is 640 * 14 = 8960 bytes.
constexpr std::size_t kTextRowBytes = kWidth * Screen::kCellHeight;

// For each row of a glyph's bits, a byte of 0xFF where its pixel is ink and 0 where not, the
// leftmost pixel first in memory: a cell's row is then one masked store of eight pixels.
constexpr std::array<std::uint64_t, 256> InkMasks() {
  std::array<std::uint64_t, 256> masks{};
  for (std::size_t bits = 0; bits < 256; ++bits) {
    std::uint64_t mask = 0;
    for (int x = 0; x < Screen::kCellWidth; ++x) {
      if (bits & (0x80u >> x)) {
        if constexpr (std::endian::native == std::endian::little) {
          mask |= std::uint64_t{0xFF} << (8 * x);
        } else {
          mask |= std::uint64_t{0xFF} << (8 * (Screen::kCellWidth - 1 - x));
        }
      }
    }
    masks[bits] = mask;
  }
  return masks;
}
constexpr std::array<std::uint64_t, 256> kInkMasks = InkMasks();
static_assert(Screen::kCellWidth == sizeof(std::uint64_t), "a cell's row is one store");

}  // namespace

Screen::Screen(pc::Machine& machine, Clock& clock) : machine_(machine), clock_(clock) {}

void Screen::SetGraphicsMode() {
  for (int i = 0; i < 16; ++i)
    machine_.setPalette(i, pc::kDefaultPalette[static_cast<std::size_t>(i)]);
  // Set before ClearScreen, which copies it into the pen colour.
  textColor_ = 15;
  ClearScreen();
}

void Screen::ClearScreen() {
  machine_.framebuffer().fill(0);
  machine_.markDirty();
  NoteDrawing();
  row_ = 1;
  column_ = 1;
  wrapPending_ = false;
  penX_ = 320;
  penY_ = 175;
  penColor_ = textColor_;
}

void Screen::SetTextColor(int c) { textColor_ = c; }

void Screen::SetBackgroundColor(int v) { machine_.setPalette(0, static_cast<std::uint8_t>(v)); }

void Screen::SetTextPosition(int row) { SetTextPosition(row, column_); }

void Screen::SetTextPosition(int row, int column) {
  row_ = std::clamp(row, 1, kRows);
  column_ = std::clamp(column, 1, kColumns);
  wrapPending_ = false;
}

void Screen::DrawCell(int row, int column, std::uint8_t c, int color) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return;
  const auto& glyph = kFont8x14[c];
  const auto ink = static_cast<std::uint8_t>(color & 0x0F);
  auto& fb = machine_.framebuffer();
  std::size_t at = static_cast<std::size_t>(row - 1) * kTextRowBytes +
                   static_cast<std::size_t>(column - 1) * kCellWidth;
  const std::uint64_t inkEight = 0x0101010101010101ULL * ink;
  for (int y = 0; y < kCellHeight; ++y, at += kWidth) {
    const std::uint64_t row = kInkMasks[glyph[static_cast<std::size_t>(y)]] & inkEight;
    std::memcpy(&fb[at], &row, sizeof row);
  }
  machine_.markDirty();
  NoteDrawing();
}

// The wrap waits for a next character, so filling the last column of row 25 does not scroll by
// itself.
void Screen::PutChar(std::uint8_t c) {
  if (wrapPending_) NewLine();
  DrawCell(row_, column_, c, textColor_);
  if (column_ == kColumns)
    wrapPending_ = true;
  else
    ++column_;
}

// Drops a pending wrap instead of adding to it: a line of exactly 80 characters ends with one move
// down, not two.
void Screen::NewLine() {
  wrapPending_ = false;
  column_ = 1;
  if (row_ >= kRows)
    ScrollUp();
  else
    ++row_;
}

void Screen::ScrollUp() {
  auto& fb = machine_.framebuffer();
  // The two ranges overlap, which memmove allows and memcpy does not.
  std::memmove(fb.data(), fb.data() + kTextRowBytes, fb.size() - kTextRowBytes);
  std::fill(fb.end() - static_cast<std::ptrdiff_t>(kTextRowBytes), fb.end(), std::uint8_t{0});
  ++scrolledRows_;
  machine_.markDirty();
  NoteDrawing();
}

void Screen::PrintText(std::string_view text, bool endLine) {
  for (char c : text) PutChar(static_cast<std::uint8_t>(c));
  if (endLine) NewLine();
}

void Screen::PrintNumber(std::int16_t value, bool endLine) {
  PrintText(NumberText(value), endLine);
}

void Screen::PrintNumber(float value, bool endLine) { PrintText(NumberText(value), endLine); }

void Screen::PrintSpaces(int n) {
  if (n <= 0) return;
  // Whole rows are left out: 85 prints 5 blanks and 80 prints none.
  PrintText(std::string(static_cast<std::size_t>(n % kColumns), ' '), false);
}

void Screen::Beep() { machine_.bell(); }

}  // namespace marbloon::gfx
