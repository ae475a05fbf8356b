#include "gfx/Screen.h"

// Text, keyboard, clock and line input. (Stubs: being written.)

namespace marbloon::gfx {

Screen::Screen(platform::Machine& machine) : machine_(machine) {}

void Screen::SetGraphicsMode() {}
void Screen::ClearScreen() {}
void Screen::SetTextColor(int c) { textColor_ = c; }
void Screen::SetBackgroundColor(int) {}
void Screen::SetTextPosition(int row) { row_ = row; }
void Screen::SetTextPosition(int row, int column) {
  row_ = row;
  column_ = column;
}
void Screen::PrintText(std::string_view, bool) {}
void Screen::PrintNumber(std::int16_t, bool) {}
void Screen::PrintNumber(float, bool) {}
void Screen::PrintSpaces(int) {}
std::string Screen::PollKey() { return {}; }
void Screen::WaitForKey() {}
void Screen::Beep() {}
float Screen::ReadClock() { return 0.0f; }
float Screen::InputNumber(std::string_view) { return 0.0f; }
std::string Screen::InputText(std::string_view) { return {}; }
void Screen::NotePoll(bool) {}

}  // namespace marbloon::gfx
