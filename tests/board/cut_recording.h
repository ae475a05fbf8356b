#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace marbloon::testing {

// The first lines of the recording `text` that hold `games` finished games, as `gamesIn`
// counts them in a start of it: what a player's program sends after that game.
template <class GamesIn>
std::string CutAfterGames(const std::string& text, std::size_t games, GamesIn gamesIn) {
  std::vector<std::size_t> ends;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ends.push_back(at + 1);
  std::size_t low = 0, high = ends.size() - 1;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (gamesIn(text.substr(0, ends[middle])) >= games) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return text.substr(0, ends[low]);
}

}  // namespace marbloon::testing
