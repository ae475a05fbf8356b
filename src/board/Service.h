#pragma once

#include <cctz/time_zone.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "board/Board.h"
#include "board/FairQueue.h"
#include "board/Storage.h"
#include "board/Verifier.h"
#include "wire/Api.h"

namespace marbloon::board {

using wire::Refusal;

// What the board gives, or why it gives nothing: the same shape as Result, with the refusal
// the client is told.
template <class T>
class [[nodiscard]] Answer {
 public:
  Answer(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Answer(Refusal refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Refusal& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Refusal> state_;
};

struct Period {
  enum Kind { kDay, kWeek, kAll } kind = kAll;
};

using wire::Placed;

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
  // Replays at once (the verifier's workers; 0: as many as ask), and how many one address
  // and one ticket may have waiting or under way.
  FairQueueLimits replays;
};

// Who sends a run: the secret of its ticket as the request carried it (empty: none), and the
// address the request came from.
struct Sender {
  std::string secret;
  std::string address;
};

// The board's rules, apart from HTTP: tickets, the checks on a submitted run, the boards.
// `now` gives seconds since 1970 (a test's own clock); ticket ids and secrets come from
// `randomId`. A run is checked cheapest first: its head (the ticket, its secret, its time),
// then its size and play time, and only then, in its sender's turn, its replay.
class Service {
 public:
  Service(Storage& storage, Verifier& verifier, std::function<std::int64_t()> now,
          std::function<std::string()> randomId, ServiceOptions options = {});

  // `playerKey`: the key of the client that takes it; the first ticket a key takes for a name
  // keeps the name for that key. Empty: the name is taken only if nobody holds it.
  Answer<Ticket> issueTicket(const std::string& player, const std::string& playerKey = {});
  Answer<std::vector<Placed>> submit(const std::string& recording, const Sender& sender);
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
  // What a run's size and play time are, once the ticket allows them: the seconds since its
  // ticket was given (with the slack), its ticks of play and its idles.
  struct Bounds {
    double age = 0;
    std::uint64_t ticks = 0;
    std::uint64_t idles = 0;
  };
  // The steps of a submission, cheapest first. The ticket its head names, from the head
  // alone, and proved by the sender's secret; then the size and play time the ticket allows;
  // then the replay, in the sender's turn; then the store, and where its games stand.
  Answer<Ticket> ticketOf(std::string_view head, const Sender& sender, std::int64_t now);
  Answer<Bounds> bounded(const std::string& recording, std::size_t headBytes, const Ticket& ticket,
                         std::int64_t now);
  Answer<Verdict> replay(const std::string& recording, const Bounds& bounds, const Ticket& ticket,
                         const std::string& address);
  Answer<std::vector<Placed>> store(const std::string& recording, const Verdict& verdict,
                                    const Ticket& ticket, std::int64_t now);
  std::optional<Refusal> checkHolder(const std::string& player, const std::string& playerKey);

  Storage& storage_;
  Verifier& verifier_;
  std::function<std::int64_t()> now_;
  std::function<std::string()> randomId_;
  ServiceOptions options_;
  FairQueue replays_;
};

// What a ticket's secret is kept as: its SHA-256, in hex.
std::string SecretHash(const std::string& secret);

// A fresh ticket id, or secret: 128 bits from the system's random source, in hex; empty when
// it gives none.
std::string RandomTicketId();

}  // namespace marbloon::board
