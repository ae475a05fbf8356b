/*
 * Cuts the mouse routine's text into items and turns an item into a byte. DataReader keeps its
 * place as a line and column between calls, so items come strictly in order and one reader cannot
 * go back.
 */
#include "input/RoutineData.h"

#include "pc/RuntimeError.h"

namespace marbloon::input {

std::string_view DataReader::NextItem() {
  // Moving to the next line waits for the next call, so taking the very last item raises nothing;
  // only a further call runs past the lines.
  if (lineDone_) {
    ++line_;
    column_ = 0;
    lineDone_ = false;
  }
  if (line_ >= lines_.size())
    throw pc::RuntimeError("the mouse routine's text ends before its last byte");
  std::string_view line = lines_[line_];
  std::size_t start = column_;
  while (start < line.size() && line[start] == ' ') ++start;
  std::size_t end = line.find(',', start);
  if (end == std::string_view::npos) {
    end = line.size();
    lineDone_ = true;
  } else {
    column_ = end + 1;
  }
  std::string_view item = line.substr(start, end - start);
  while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
  return item;
}

std::uint8_t HexItemLowByte(std::string_view item) {
  unsigned value = 0;
  for (char c : item) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    // With "1cd" the value goes 0x01, 0x1C, then 0xCD.
    value = ((value << 4) | digit) & 0xFFu;  // only the low byte is ever kept
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace marbloon::input
