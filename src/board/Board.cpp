#include "board/Board.h"

namespace marbloon::board {

bool IsBoardName(std::string_view name) {
  if (name.empty() || name.size() > kMaxPlayerName) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    if (c < 0x20 || c > 0x7E || c == ',' || c == '"') return false;
  }
  return true;
}

}  // namespace marbloon::board
