#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "scores/HighScores.h"

// The board's API, version 1, as it goes over the wire: what the board writes and its clients
// read, and the JSON of each. The server, the native client and docs/openapi.json must agree
// on every name here (tests/board/wire_test.cpp holds them to it).
namespace marbloon::wire {

// The two boards are the game's own two high scores.
using GameKind = scores::HighScores::Board;

std::string_view GameName(GameKind game);  // "timed", "shot"
std::optional<GameKind> ParseGameName(std::string_view name);

// A player's name on the board: 1 to 10 characters that the name prompt takes as typed
// (printable ASCII; not a comma or a quote, which the prompt reads as more than a name; no
// blank at either end, which the prompt drops). The board refuses any other, so a client
// checks it before it plays.
inline constexpr std::size_t kMaxPlayerName = 10;
bool IsPlayerName(std::string_view name);
inline constexpr const char* kPlayerNameRule =
    "a name on the board is 1 to 10 letters, digits or signs, without a comma or a quote";

// POST /api/v1/tickets sends this.
struct TicketRequest {
  std::string player;
  std::string key;  // the player key (none: only a name nobody holds)
};

// The answer to a ticket's request: the only time the secret is said.
struct Ticket {
  std::string id;
  std::string player;
  std::uint32_t startTick = 0;
  std::string expiresAt;  // UTC, as "2026-05-01T12:00:00Z"
  // What proves a run is its taker's: never in the recording, which anyone may read.
  std::string secret;
};

// A game the board took from a run, and where it stands.
struct Placed {
  std::int64_t run = 0;
  GameKind game = GameKind::kTimed;
  int score = 0;
  std::int64_t rankToday = 0;
  std::int64_t rankAll = 0;
};

// The answer to a run the board took.
struct Accepted {
  std::vector<Placed> accepted;
};

// Why a request is refused. Only the code and the reason are the body; the status and
// Retry-After go in the answer's head.
struct Refusal {
  int status = 400;
  std::string code;           // short and stable, for clients: "ticket-expired"
  std::string reason;         // one line for the player
  int retryAfterSeconds = 0;  // when it is worth asking again; 0: not by waiting
};

// One entry of a board, as a client shows it.
struct Entry {
  std::int64_t rank = 0;
  std::string name;
  int score = 0;
  std::string when;  // UTC, as the board wrote it
  std::int64_t run = 0;
};

struct Board {
  GameKind game = GameKind::kTimed;
  std::vector<Entry> entries;
};

// The answer of a health or readiness check: ok, or why not.
struct Health {
  bool ok = true;
  std::string reason;  // why it is not ready
};

std::string Write(const TicketRequest& request);
std::string Write(const Ticket& ticket);
std::string Write(const Accepted& accepted);
std::string Write(const Refusal& refusal);
std::string Write(const Board& board);
std::string Write(const Health& health);

// Each reader fails on a body that is not JSON, lacks a field or has one of another type: a
// board (or a client) of another version.
Result<TicketRequest> ReadTicketRequest(std::string_view body);
Result<Ticket> ReadTicket(std::string_view body);
Result<Accepted> ReadAccepted(std::string_view body);
// The code and the reason; the status is the caller's to set.
Result<Refusal> ReadRefusal(std::string_view body);
Result<Board> ReadBoard(std::string_view body);

}  // namespace marbloon::wire
