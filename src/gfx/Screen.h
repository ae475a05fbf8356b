#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gfx/Clock.h"
#include "gfx/Image.h"
#include "pc/Machine.h"

namespace marbloon::gfx {

// The screen operations that every screen of the game uses, on top of a Machine: the 640 x 350
// mode with its 80 x 25 text grid, boxes, the ellipse, shape macros, images, and the bell on
// the console. Whatever it draws tells the clock (Clock::NoteDrawing).
class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kCellWidth = 8;
  static constexpr int kCellHeight = 14;

  Screen(pc::Machine& machine, Clock& clock);

  void SetGraphicsMode();
  void ClearScreen();
  void SetTextColor(int c);
  int textColor() const { return textColor_; }
  void SetBackgroundColor(int v);
  void SetTextPosition(int row);
  void SetTextPosition(int row, int column);
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }

  void PrintText(std::string_view text, bool endLine);
  void PrintNumber(std::int16_t value, bool endLine);
  void PrintNumber(float value, bool endLine);
  void PrintSpaces(int n);

  // Points given as singles go to the nearest integers.
  void DrawBox(float x1, float y1, float x2, float y2, int c);
  void FillBox(float x1, float y1, float x2, float y2, int c);
  void DrawCircle(float x, float y, float r, int c);
  void RunShapeMacro(std::string_view text);
  // A rectangle too large to capture, or an image short of its pixels, is a run-time error, as
  // the graphics statements had one for an array that does not fit.
  Image CaptureImage(int x1, int y1, int x2, int y2);
  void PlaceImage(float x, float y, const Image& image);

  void Beep();

  // Pixel access for the operations and for tests; off-screen reads give 0.
  std::uint8_t pixel(int x, int y) const;
  void setPixel(int x, int y, int c);  // clipped

  // Pen of the shape macros: a current point that may lie off the screen, and a colour.
  int penX() const { return penX_; }
  int penY() const { return penY_; }
  int penColor() const { return penColor_; }

  // For line input's echo: a character drawn in the cursor's cell, the cursor staying; whether
  // a character in column 80 has left the move to the next row for the next one; and the text
  // rows scrolled away so far, to find a cell echoed before a scroll.
  void DrawAtCursor(std::uint8_t c) { DrawCell(row_, column_, c, textColor_); }
  bool wrapPending() const { return wrapPending_; }
  std::uint64_t scrolledRows() const { return scrolledRows_; }

 private:
  void NoteDrawing() { clock_.NoteDrawing(); }
  void PutChar(std::uint8_t c);
  // Draws one character cell: glyph pixels in `color`, the rest colour 0.
  void DrawCell(int row, int column, std::uint8_t c, int color);
  void NewLine();
  void ScrollUp();
  void DrawLine(int x1, int y1, int x2, int y2, int c);
  void Fill(int x, int y, int fillColor, int borderColor);

  pc::Machine& machine_;
  Clock& clock_;
  int row_ = 1;
  int column_ = 1;
  int textColor_ = 15;
  int penX_ = 320;
  int penY_ = 175;
  int penColor_ = 15;
  // A character in column 80 leaves the move to the next row for the next character.
  bool wrapPending_ = false;
  // Text rows scrolled away so far: lets line input find the cells it echoed into.
  std::uint64_t scrolledRows_ = 0;
};

}  // namespace marbloon::gfx
