#pragma once

#include <string>

#include "base/Result.h"

namespace marbloon::client {

// The key that keeps a player's names on a board theirs: made once, with the first ticket,
// and kept in the data folder (BoardKeyPath), which only its owner can read. One key holds every
// name its player takes, on every board; the board keeps only its hash.
std::string BoardKeyPath(const std::string& dataFolder);

// The key kept at `path`, made there first when there is none; a key file that cannot be read
// or made is a failure naming it, and an unreadable key is never replaced.
Result<std::string> LoadOrMakePlayerKey(const std::string& path);

// What `marbloon --board-key` says: where the key is, and how to take it to another machine.
std::string BoardKeyHelp(const std::string& path, bool exists);

}  // namespace marbloon::client
