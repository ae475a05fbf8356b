#include "board/Service.h"

#include <cctz/civil_time.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <utility>

namespace marbloon::board {

namespace {

constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

Refusal ServerError(const std::string& message) { return {500, "server-error", message}; }

}  // namespace

Service::Service(Storage& storage, Verifier& verifier, std::function<std::int64_t()> now,
                 std::function<std::string()> randomId, ServiceOptions options)
    : storage_(storage),
      verifier_(verifier),
      now_(std::move(now)),
      randomId_(std::move(randomId)),
      options_(options) {}

Answer<Ticket> Service::issueTicket(const std::string& player) {
  if (!IsBoardName(player))
    return Refusal{400, "bad-name",
                   "a name on the board is 1 to 10 letters, digits or signs, without a comma "
                   "or a quote"};
  if (Result<bool> banned = storage_.banned(player); !banned || *banned)
    return banned ? Refusal{403, "banned-name", "the board's operator has banned this name"}
                  : ServerError(banned.error());
  Ticket ticket;
  ticket.id = randomId_();
  ticket.player = player;
  ticket.issuedAt = now_();
  ticket.expiresAt = ticket.issuedAt + options_.ticketSeconds;
  if (Status added = storage_.addTicket(ticket); !added) return ServerError(added.error());
  return ticket;
}

Answer<std::vector<Placed>> Service::submit(const std::string& recording) {
  const std::int64_t now = now_();
  Result<Verdict> verified = verifier_.verify(recording);
  if (!verified) return Refusal{422, "unreadable", verified.error()};
  const Verdict& verdict = *verified;
  if (verdict.ticket.empty())
    return Refusal{422, "no-ticket", "the recording was not made for a board: it has no ticket"};
  Result<std::optional<Ticket>> found = storage_.ticket(verdict.ticket);
  if (!found) return ServerError(found.error());
  if (!*found) return Refusal{404, "unknown-ticket", "the board never gave out this ticket"};
  const Ticket& ticket = **found;
  if (now >= ticket.expiresAt)
    return Refusal{410, "ticket-expired", "the ticket has expired: take a new one and play again"};
  if (verdict.startTick != ticket.startTick)
    return Refusal{422, "wrong-start", "the run did not start at the time its ticket gave"};
  const double playSeconds = static_cast<double>(verdict.elapsedTicks) / kTicksPerSecond;
  if (playSeconds > static_cast<double>(now - ticket.issuedAt + options_.slackSeconds))
    return Refusal{422, "too-soon", "the run was sent sooner after its ticket than its play takes"};
  if (verdict.crossedMidnight)
    return Refusal{422, "midnight", "the run went past midnight on the game's clock"};
  if (verdict.diverged)
    return Refusal{422, "diverged", "the replay went its own way: the recording is damaged"};
  if (recording.compare(0, ticket.recording.size(), ticket.recording) != 0 ||
      verdict.games.size() < static_cast<std::size_t>(ticket.games))
    return Refusal{409, "not-an-extension",
                   "the run does not go on from what was sent for this ticket before"};
  std::vector<FinishedGame> fresh(verdict.games.begin() + ticket.games, verdict.games.end());
  if (fresh.empty()) {
    if (ticket.games > 0)
      return Refusal{409, "already-accepted", "every game of this run is on the board already"};
    return Refusal{422, "no-game", "the recording ends before a game does"};
  }
  for (const FinishedGame& game : fresh) {
    if (game.preset || game.reset)
      return Refusal{422, "hidden-keys",
                     "a game was played with a preset time or shots, or after a best was reset"};
  }

  // Only the games' own inputs: the same run under another ticket, as anyone can make from a
  // recording on the board, proves nothing of the one who sends it.
  auto copied = [&]() -> Answer<bool> {
    for (const FinishedGame& game : fresh) {
      if (game.inputs.empty()) continue;
      Result<bool> taken = storage_.inputsAccepted(game.inputs);
      if (!taken) return ServerError(taken.error());
      if (*taken) return true;
    }
    return false;
  };
  const Refusal copy{409, "copied-run", "this run was already accepted for another ticket"};
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (!fresh[i].inputs.empty() && fresh[i].inputs == fresh[j].inputs)
        return Refusal{409, "copied-run", "a game of this run repeats the inputs of another"};
    }
  }
  Answer<bool> isCopy = copied();
  if (auto* refusal = std::get_if<Refusal>(&isCopy)) return *refusal;
  if (std::get<bool>(isCopy)) return copy;

  Acceptance acceptance{ticket.id, ticket.games, verdict.idles, recording, fresh, now};
  bool won = false;
  Result<std::vector<std::int64_t>> ids = storage_.accept(acceptance, won);
  if (!ids) return ServerError(ids.error());
  if (!won) {
    // Lost to another request: for the same ticket, or with the same inputs for another.
    isCopy = copied();
    if (auto* refusal = std::get_if<Refusal>(&isCopy)) return *refusal;
    if (std::get<bool>(isCopy)) return copy;
    return Refusal{409, "already-accepted", "this run was accepted already, by another request"};
  }

  std::vector<Placed> placed;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    Placed p{(*ids)[i], fresh[i], 0, 0};
    Result<std::int64_t> today =
        storage_.countAbove(fresh[i].game, since({Period::kDay}), fresh[i].score);
    Result<std::int64_t> all = storage_.countAbove(fresh[i].game, 0, fresh[i].score);
    if (!today) return ServerError(today.error());
    if (!all) return ServerError(all.error());
    p.rankToday = *today + 1;
    p.rankAll = *all + 1;
    placed.push_back(p);
  }
  return placed;
}

Answer<std::vector<RankedEntry>> Service::board(GameKind game, Period period, int limit) {
  if (limit < 1 || limit > options_.maxBoardLimit)
    return Refusal{400, "bad-limit",
                   "limit is a whole number from 1 to " + std::to_string(options_.maxBoardLimit)};
  Result<std::vector<BoardEntry>> entries = storage_.board(game, since(period), limit);
  if (!entries) return ServerError(entries.error());
  std::vector<RankedEntry> ranked;
  for (BoardEntry& entry : *entries) {
    ranked.push_back({static_cast<std::int64_t>(ranked.size()) + 1, std::move(entry)});
  }
  return ranked;
}

Answer<StoredRun> Service::run(std::int64_t id) {
  Result<std::optional<StoredRun>> found = storage_.run(id);
  if (!found) return ServerError(found.error());
  if (!*found) return Refusal{404, "unknown-run", "there is no such run on the board"};
  return std::move(**found);
}

std::string Service::playerOf(const std::string& ticket) {
  Result<std::optional<Ticket>> found = storage_.ticket(ticket);
  return found && *found ? (*found)->player : std::string();
}

Status Service::ready() {
  if (Status store = storage_.takesWrites(); !store) return store;
  return verifier_.answers();
}

std::int64_t Service::since(Period period) const {
  if (period.kind == Period::kAll) return 0;
  const auto now = std::chrono::time_point_cast<cctz::seconds>(
      std::chrono::system_clock::from_time_t(0) + cctz::seconds(now_()));
  cctz::civil_day day(cctz::convert(now, options_.timeZone));
  if (period.kind == Period::kWeek) day -= 6;
  // Where a change of the clock skips midnight, the day begins with the first second it has.
  const cctz::time_zone::civil_lookup midnight = options_.timeZone.lookup(cctz::civil_second(day));
  const auto start =
      midnight.kind == cctz::time_zone::civil_lookup::SKIPPED ? midnight.trans : midnight.pre;
  return std::chrono::duration_cast<cctz::seconds>(start.time_since_epoch()).count();
}

std::string RandomTicketId() {
  std::random_device source;  // the kernel's random numbers on Linux
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
    id += part;
  }
  return id;
}

}  // namespace marbloon::board
