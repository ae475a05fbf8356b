#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace marbloon::input {

// The mouse routine as the game carries it: hexadecimal bytes in data lines, "#" at the end.
inline constexpr std::array<std::string_view, 13> kMouseRoutineData = {" 55,8b,ec,56,57",
                                                                       " 8b,76,0c,8b,04",
                                                                       " 8b,76,0a,8b,1c",
                                                                       " 8b,76,08,8b,0c",
                                                                       " 8b,76,06,8b,14",
                                                                       " cd,21",
                                                                       " 8b,76,0c,89,04",
                                                                       " 8b,76,0a,89,1c",
                                                                       " 8b,76,08,89,0c",
                                                                       " 8b,76,06,89,14",
                                                                       " 5f,5e,5d",
                                                                       " ca,08,00",
                                                                       " #"};

// Reads the routine's data lines item by item as text: leading blanks skipped, an item ends at
// a comma or at the end of its line, trailing blanks dropped.
class DataReader {
 public:
  explicit DataReader(std::span<const std::string_view> lines) : lines_(lines) {}

  // The next item; reading past the last line is a run-time error that ends the program.
  std::string_view NextItem();

 private:
  std::span<const std::string_view> lines_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  bool lineDone_ = false;  // the current line's last item has been read
};

// The low byte of the number "&H" + item denotes: hexadecimal digits in either case, read up
// to the first character that is not one; an item that starts with none gives 0.
std::uint8_t HexItemLowByte(std::string_view item);

}  // namespace marbloon::input
