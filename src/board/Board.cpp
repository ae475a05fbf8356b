#include "board/Board.h"

#include <string>

namespace marbloon::board {

bool IsBoardName(std::string_view name) {
  if (name.empty() || name.size() > kMaxPlayerName) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    if (c < 0x20 || c > 0x7E || c == ',' || c == '"') return false;
  }
  return true;
}

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

bool IsPlayerKey(std::string_view key) {
  if (key.size() < 32 || key.size() > 64) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace marbloon::board
