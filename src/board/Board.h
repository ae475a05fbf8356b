#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/Api.h"

namespace marbloon::board {

using wire::GameKind;
using wire::GameName;
using wire::ParseGameName;

// Every run on the board starts at the same time of day, so nobody can pick the clock's phase
// that suits a set of inputs best, and no game can reach midnight within a ticket's life.
inline constexpr std::uint32_t kBoardStartTick = 786520;  // noon

// A player's name on the board: 1 to 10 characters that the name prompt takes as typed
// (printable ASCII; not a comma or a quote, which the prompt reads as more than a name; no
// blank at either end, which the prompt drops).
inline constexpr std::size_t kMaxPlayerName = wire::kMaxPlayerName;
bool IsBoardName(std::string_view name);
// What a name is held by: names that differ only in case are one name on the board.
std::string FoldName(std::string_view name);
// A player key as a client makes it: 32 to 64 hex digits.
bool IsPlayerKey(std::string_view key);

// A ticket: one run, by one player, from the board's start, before it expires. Times are
// seconds since 1970.
struct Ticket {
  std::string id;
  std::string player;
  std::uint32_t startTick = kBoardStartTick;
  std::int64_t issuedAt = 0;
  std::int64_t expiresAt = 0;
  // Only its taker holds the secret: the board keeps its SHA-256 (hex), and hands the secret
  // itself out once, in the answer to the one who takes the ticket. A ticket given before
  // tickets had secrets has no hash.
  std::string secretHash;
  std::string secret;
  // What has been accepted of its run so far: the games, the idle the last of them ended in,
  // and the recording that proved them.
  int games = 0;
  std::uint64_t provenIdles = 0;
  std::string recording;
};

// A game the replay saw finish.
struct FinishedGame {
  GameKind game = GameKind::kTimed;
  int score = 0;
  std::uint64_t endedIdle = 0;
  // The menu's hidden keys before it: a preset time or shots, a best reset.
  bool preset = false;
  bool reset = false;
  // A digest of the inputs that played it (InputsDigest): the same game sent again under
  // another ticket is a copy. Empty: the verifier gave none.
  std::string inputs = {};
  friend bool operator==(const FinishedGame&, const FinishedGame&) = default;
};

// One entry of a board.
struct BoardEntry {
  std::int64_t run = 0;
  std::string player;
  GameKind game = GameKind::kTimed;
  int score = 0;
  std::int64_t acceptedAt = 0;
};

}  // namespace marbloon::board
