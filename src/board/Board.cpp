/*
 * Checks the names and keys that players send, and folds names for comparison.
 */
#include "board/Board.h"

#include <string>

namespace marbloon::board {

bool IsBoardName(std::string_view name) { return wire::IsPlayerName(name); }

std::string FoldName(std::string_view name) {
  std::string folded(name);
  // Only A to Z change, whatever the locale: "Ann9" becomes "ann9", and other bytes stay.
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
