#include "board/Service.h"

#include <cctz/civil_time.h>
#include <openssl/crypto.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <utility>

#include "board/Sha256Hex.h"
#include "game/GameReport.h"
#include "session/Recording.h"

namespace marbloon::board {

namespace {

// About 18.2, so 1092 ticks are about a minute of play.
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

// What a tick of play can write at most: each of its idles a line of the longest kind. A
// recording larger than its time allows was padded, and costs its size to read and store.
constexpr std::size_t kMaxBytesPerTick = session::kMaxIdlesPerTick * 32;
// The end line, and a run's last ticks that a killed program wrote whole.
constexpr std::size_t kSlackBytes = 4096;
// A replay runs well over this many times as fast as play on the slowest worker (with the
// sanitizers' build); a second more for the start and the last screen's check.
constexpr double kReplaySpeed = 60;
// A replay costs by its idles. Up to this many (a quarter of an hour in the window, at some six
// idles a tick) it takes a fraction of a second, and may have the turn kept for cheap runs.
constexpr std::uint64_t kCheapIdles = 1 << 17;

Refusal ServerError(const std::string& message) { return {500, "server-error", message}; }

Refusal NotAnExtension() {
  return {409, "not-an-extension",
          "the run does not go on from what was sent for this ticket before"};
}

// The recording's first lines up to its ticket's: the start, the high-score file and the
// ticket, read before anything else of it.
std::string_view Head(std::string_view text) {
  std::size_t end = 0;
  for (int line = 0; line < 4 && end < text.size(); ++line) {
    const std::size_t close = text.find('\n', end);
    end = close == std::string_view::npos ? text.size() : close + 1;
  }
  return text.substr(0, end);
}

std::uint64_t RecordedIdles(const session::Recording& recording) {
  if (recording.end) return recording.end->idle;
  return recording.changes.empty() ? 0 : recording.changes.back().lastIdle();
}

std::uint64_t RecordedTicks(const session::Recording& recording) {
  std::uint64_t ticks = 0;
  for (const session::Recording::Entry& entry : recording.changes) {
    if (const auto* clock = std::get_if<pc::ClockTicks>(&entry.change))
      ticks += static_cast<std::uint64_t>(clock->ticks) * entry.run;
  }
  return ticks;
}

// Whether the secret sent is the one whose hash the ticket keeps, in time that does not
// depend on where they differ.
bool SecretMatches(const std::string& secret, const std::string& hash) {
  const std::string sent = SecretHash(secret);
  return !hash.empty() && sent.size() == hash.size() &&
         CRYPTO_memcmp(sent.data(), hash.data(), hash.size()) == 0;
}

}  // namespace

Service::Service(Storage& storage, Verifier& verifier, std::function<std::int64_t()> now,
                 std::function<std::string()> randomId, ServiceOptions options)
    : storage_(storage),
      verifier_(verifier),
      now_(std::move(now)),
      randomId_(std::move(randomId)),
      options_(options),
      replays_(options.replays) {}

// Whether `playerKey` may play as `player`, claiming the name when nobody holds it; a refusal
// when another key holds it, or it is the game's own holder of its first best scores.
std::optional<Refusal> Service::checkHolder(const std::string& player,
                                            const std::string& playerKey) {
  const std::string folded = FoldName(player);
  const Refusal taken{403, "name-taken",
                      "the name " + player +
                          " is kept for the player who took it first (their player key): "
                          "choose another name"};
  if (folded == "zkw")
    return Refusal{403, "name-taken",
                   "ZKW holds the game's own first best scores: choose another name"};
  if (playerKey.empty()) {
    Result<std::optional<std::string>> holder = storage_.nameHolder(folded);
    if (!holder) return ServerError(holder.error());
    if (*holder) return taken;
    return std::nullopt;
  }
  const std::string hash = SecretHash(playerKey);
  Result<std::string> holder = storage_.claimName(folded, hash);
  if (!holder) return ServerError(holder.error());
  if (*holder != hash) return taken;
  return std::nullopt;
}

Answer<Ticket> Service::issueTicket(const std::string& player, const std::string& playerKey) {
  if (!IsBoardName(player)) return Refusal{400, "bad-name", wire::kPlayerNameRule};
  if (!playerKey.empty() && !IsPlayerKey(playerKey))
    return Refusal{400, "bad-key", "a player key is 32 to 64 hex digits"};
  if (Result<bool> banned = storage_.banned(player); !banned || *banned)
    return banned ? Refusal{403, "banned-name", "the board's operator has banned this name"}
                  : ServerError(banned.error());
  if (std::optional<Refusal> held = checkHolder(player, playerKey)) return *held;
  Ticket ticket;
  ticket.id = randomId_();
  ticket.player = player;
  ticket.issuedAt = now_();
  ticket.expiresAt = ticket.issuedAt + options_.ticketSeconds;
  ticket.secret = randomId_();
  ticket.secretHash = SecretHash(ticket.secret);
  if (ticket.id.empty() || ticket.secret.empty() || ticket.secretHash.empty())
    return ServerError("the system's random source gave no ticket");
  if (Status added = storage_.addTicket(ticket); !added) return ServerError(added.error());
  return ticket;
}

// Each step only once the one before it passed; only the store sees copies of games accepted
// before, as it stores.
Answer<std::vector<Placed>> Service::submit(const std::string& recording, const Sender& sender) {
  const std::int64_t now = now_();
  const std::string_view head = Head(recording);
  Answer<Ticket> ticket = ticketOf(head, sender, now);
  if (!ticket) return ticket.error();
  Answer<Bounds> bounds = bounded(recording, head.size(), *ticket, now);
  if (!bounds) return bounds.error();
  Answer<Verdict> verdict = replay(recording, *bounds, *ticket, sender.address);
  if (!verdict) return verdict.error();
  return store(recording, *verdict, *ticket, now);
}

Answer<Ticket> Service::ticketOf(std::string_view headText, const Sender& sender,
                                 std::int64_t now) {
  Result<session::Recording> head = session::ParseRecording(headText);
  if (!head) return Refusal{422, "unreadable", head.error()};
  if (head->ticket.empty())
    return Refusal{422, "no-ticket", "the recording was not made for a board: it has no ticket"};
  if (sender.secret.empty())
    return Refusal{401, "ticket-secret-missing",
                   "the run was sent without its ticket's secret (Authorization: Bearer SECRET)"};
  Result<std::optional<Ticket>> found = storage_.ticket(head->ticket);
  if (!found) return ServerError(found.error());
  if (!*found) return Refusal{404, "unknown-ticket", "the board never gave out this ticket"};
  Ticket& ticket = **found;
  if (ticket.secretHash.empty())
    return Refusal{403, "ticket-secret-refused",
                   "the ticket was given before tickets had secrets: take a new one and play "
                   "again"};
  if (!SecretMatches(sender.secret, ticket.secretHash))
    return Refusal{403, "ticket-secret-refused",
                   "the secret is not this ticket's: only the player who took a ticket can "
                   "send its runs"};
  if (now >= ticket.expiresAt)
    return Refusal{410, "ticket-expired", "the ticket has expired: take a new one and play again"};
  if (head->startTick != ticket.startTick)
    return Refusal{422, "wrong-start", "the run did not start at the time its ticket gave"};

  return std::move(ticket);
}

Answer<Service::Bounds> Service::bounded(const std::string& recording, std::size_t headBytes,
                                         const Ticket& ticket, std::int64_t now) {
  // Its size and its time, before the replay: no more play than the ticket has lived, and no
  // more bytes than that play can write.
  const double age = static_cast<double>(now - ticket.issuedAt + options_.slackSeconds);
  const double lifeTicks = static_cast<double>(options_.ticketSeconds) * kTicksPerSecond;
  const Refusal oversized{413, "too-large",
                          "the recording holds more than its play time can write"};
  // Before it is read whole: no more than the ticket's age could have recorded.
  if (static_cast<double>(recording.size() - headBytes) >
      std::min(lifeTicks, age * kTicksPerSecond) * kMaxBytesPerTick + kSlackBytes)
    return oversized;
  Result<session::Recording> parsed = session::ParseRecording(recording);
  if (!parsed) return Refusal{422, "unreadable", parsed.error()};
  const std::uint64_t ticks = RecordedTicks(*parsed);
  if (static_cast<double>(ticks) > lifeTicks)
    return Refusal{422, "too-long", "the run holds more play than a ticket's life"};
  if (static_cast<double>(ticks) / kTicksPerSecond > age)
    return Refusal{422, "too-soon", "the run was sent sooner after its ticket than its play takes"};
  if (recording.size() - headBytes > (ticks + 1) * kMaxBytesPerTick + kSlackBytes) return oversized;

  if (recording.compare(0, ticket.recording.size(), ticket.recording) != 0) return NotAnExtension();
  if (ticket.games > 0 && recording.size() == ticket.recording.size())
    return Refusal{409, "already-accepted", "every game of this run is on the board already"};
  return Bounds{age, ticks, RecordedIdles(*parsed)};
}

Answer<Verdict> Service::replay(const std::string& recording, const Bounds& bounds,
                                const Ticket& ticket, const std::string& address) {
  std::optional<FairQueue::Turn> turn =
      replays_.wait(address, ticket.id, bounds.idles > kCheapIdles);
  if (!turn)
    return Refusal{429, "busy",
                   "the board is replaying as many runs from this address, or of this ticket, "
                   "as it takes at once: send again in a moment",
                   2};
  ReplayBudget budget;
  budget.cpuSeconds =
      1 + static_cast<int>(static_cast<double>(bounds.ticks) / kTicksPerSecond / kReplaySpeed);
  Result<Verdict> verified = verifier_.verify(recording, budget);
  turn.reset();  // the replay is done: the next sender's turn
  if (!verified) return Refusal{422, "unreadable", verified.error()};
  const Verdict& verdict = *verified;
  if (verdict.ticket != ticket.id || verdict.startTick != ticket.startTick)
    return Refusal{422, "diverged", "the replay went its own way: the recording is damaged"};
  const double playSeconds = static_cast<double>(verdict.elapsedTicks) / kTicksPerSecond;
  if (playSeconds > bounds.age)
    return Refusal{422, "too-soon", "the run was sent sooner after its ticket than its play takes"};
  if (verdict.crossedMidnight)
    return Refusal{422, "midnight", "the run went past midnight on the game's clock"};
  if (verdict.diverged)
    return Refusal{422, "diverged", "the replay went its own way: the recording is damaged"};
  if (verdict.games.size() < static_cast<std::size_t>(ticket.games)) return NotAnExtension();
  if (verdict.games.size() == static_cast<std::size_t>(ticket.games)) {
    if (ticket.games > 0)
      return Refusal{409, "already-accepted", "every game of this run is on the board already"};
    return Refusal{422, "no-game", "the recording ends before a game does"};
  }
  return std::move(*verified);
}

Answer<std::vector<Placed>> Service::store(const std::string& recording, const Verdict& verdict,
                                           const Ticket& ticket, std::int64_t now) {
  // A game the hidden keys shaped is passed over, and the run goes on past it: the games
  // after it are judged by themselves.
  std::vector<FinishedGame> fresh;
  std::string barred;
  for (auto game = verdict.games.begin() + ticket.games; game != verdict.games.end(); ++game) {
    const std::string_view why = game::HiddenKeysBar(game->preset, game->reset);
    if (why.empty()) {
      fresh.push_back(*game);
    } else if (barred.empty()) {
      barred = std::string(GameName(game->game)) + " " + std::to_string(game->score) + ": " +
               std::string(why);
    }
  }
  const int barredGames =
      static_cast<int>(verdict.games.size()) - ticket.games - static_cast<int>(fresh.size());

  // Only the games' own inputs: the same run under another ticket, as anyone can make from a
  // recording on the board, proves nothing of the one who sends it. The store checks them
  // against every accepted game as it stores these; only a repeat within the run is seen here.
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (fresh[i].inputs.empty()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (fresh[i].inputs == fresh[j].inputs)
        return Refusal{409, "copied-run", "a game of this run repeats the inputs of another"};
    }
  }

  Acceptance acceptance{ticket.id, ticket.games, verdict.idles, recording, fresh, now, barredGames};
  Result<AcceptOutcome> stored = storage_.accept(acceptance);
  if (!stored) return ServerError(stored.error());
  switch (stored->kind) {
    case AcceptOutcome::kStored:
      break;
    case AcceptOutcome::kTicketMoved:  // another request for the same ticket won
      return Refusal{409, "already-accepted", "this run was accepted already, by another request"};
    case AcceptOutcome::kCopied:
      return Refusal{409, "copied-run", "this run was already accepted for another ticket"};
  }
  if (fresh.empty())
    return Refusal{422, "hidden-keys",
                   "the board ranks no game the menu's hidden keys shaped (" + barred +
                       "); the games after it count"};

  std::vector<Placed> placed;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    Placed p{stored->runs[i], fresh[i].game, fresh[i].score, 0, 0};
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
  // Equal scores share a rank and the next score skips the places they fill (1, 2, 2, 4):
  // the rank a submission is told, counted as the scores above it.
  std::vector<RankedEntry> ranked;
  for (BoardEntry& entry : *entries) {
    const std::int64_t place = static_cast<std::int64_t>(ranked.size()) + 1;
    const bool tied = !ranked.empty() && ranked.back().entry.score == entry.score;
    ranked.push_back({tied ? ranked.back().rank : place, std::move(entry)});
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

std::string SecretHash(const std::string& secret) { return Sha256Hex(secret); }

std::string RandomTicketId() {
  // The kernel's own random source, never a generator of ours or the processor's alone: a
  // ticket's secret is the one credential of a player's run.
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) return "";  // no randomness: no ticket can be safe
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

}  // namespace marbloon::board
