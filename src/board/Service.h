#pragma once

#include <cctz/time_zone.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "board/Board.h"
#include "board/Storage.h"
#include "board/Verifier.h"

namespace marbloon::board {

// Why a request is refused: the HTTP status and a reason a player can read.
struct Refusal {
  int status = 400;
  std::string code;    // short and stable, for clients: "ticket-expired"
  std::string reason;  // one line for the player
};

template <class T>
using Answer = std::variant<T, Refusal>;

struct Period {
  enum Kind { kDay, kWeek, kAll } kind = kAll;
};

// A game a submission added to the board, and where it stands.
struct Placed {
  std::int64_t run = 0;
  FinishedGame game;
  std::int64_t rankToday = 0;
  std::int64_t rankAll = 0;
};

struct RankedEntry {
  std::int64_t rank = 0;
  BoardEntry entry;
};

struct ServiceOptions {
  std::int64_t ticketSeconds = 4 * 3600;
  // Play cannot be sent sooner than it takes; a little slack for clocks and the network.
  std::int64_t slackSeconds = 10;
  int maxBoardLimit = 100;
  // Where the boards' day begins at midnight.
  cctz::time_zone timeZone = cctz::utc_time_zone();
};

// The board's rules, apart from HTTP: tickets, the checks on a submitted run, the boards.
// `now` gives seconds since 1970 (a test's own clock); ticket ids come from `randomId`.
class Service {
 public:
  Service(Storage& storage, Verifier& verifier, std::function<std::int64_t()> now,
          std::function<std::string()> randomId, ServiceOptions options = {});

  Answer<Ticket> issueTicket(const std::string& player);
  Answer<std::vector<Placed>> submit(const std::string& recording);
  Answer<std::vector<RankedEntry>> board(GameKind game, Period period, int limit);
  Answer<StoredRun> run(std::int64_t id);
  // The player a ticket was given to; "" for a ticket the board never gave, or no answer.
  std::string playerOf(const std::string& ticket);
  // Whether a run sent now could be taken: the store takes writes and the replays answer.
  Status ready();

  // The first second of the period that ends now: today from midnight in the board's time
  // zone, the week from the midnight six days before today's.
  std::int64_t since(Period period) const;

 private:
  Storage& storage_;
  Verifier& verifier_;
  std::function<std::int64_t()> now_;
  std::function<std::string()> randomId_;
  ServiceOptions options_;
};

// A fresh ticket id: 128 bits from the system's random source, in hex.
std::string RandomTicketId();

}  // namespace marbloon::board
