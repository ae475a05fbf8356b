#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "board/Board.h"
#include "board/Verifier.h"

namespace marbloon::board {

// What a submission adds to a ticket's run.
struct Acceptance {
  std::string ticket;
  int previousGames = 0;  // the games the ticket held when the submission was verified
  std::uint64_t provenIdles = 0;
  std::string recording;
  std::vector<FinishedGame> games;  // the new ones only, those the board ranks
  std::int64_t acceptedAt = 0;
  int barredGames = 0;  // new ones it proved but ranks not: the ticket's run goes on past them
};

// What an acceptance came to: stored, with the ids of its runs in the order of its games; or
// nothing of it stored, since the ticket had moved on (another submission of it won) or a
// game's inputs were another accepted game's already.
struct AcceptOutcome {
  enum Kind { kStored, kTicketMoved, kCopied } kind = kStored;
  std::vector<std::int64_t> runs;
};

// A stored run: one accepted game and the recording that proves it.
struct StoredRun {
  BoardEntry entry;
  std::string recording;
  bool hidden = false;
};

// The runs an operator lists: one player's (empty: everyone's), and only the hidden ones if
// asked; the latest first.
struct RunFilter {
  std::string player;
  bool hiddenOnly = false;
  int limit = 100;
};

// A run accepted before the board kept each game's copy digest, and the recording that
// proves it, to be replayed for its digest.
struct UndigestedRun {
  std::int64_t id = 0;
  GameKind game = GameKind::kTimed;
  int score = 0;
  std::uint64_t endedIdle = 0;
  std::string recording;
};

// Where the board keeps its tickets and runs: SQLite on one machine, PostgreSQL shared by
// several servers. Every call is safe from several threads, and from several servers on one
// database.
class Storage {
 public:
  virtual ~Storage() = default;

  virtual Status addTicket(const Ticket& ticket) = 0;
  virtual Result<std::optional<Ticket>> ticket(const std::string& id) = 0;
  // Stores the games, only if the ticket still holds `previousGames`: of two submissions
  // verified against the same state, one wins; the other's ticket has moved on.
  // A game whose inputs another accepted game had already (FinishedGame::inputs, which are
  // unique) is a copy: nothing of the acceptance is stored. The one check for copies, in the
  // same transaction as the store.
  virtual Result<AcceptOutcome> accept(const Acceptance& acceptance) = 0;
  // Whether an accepted game had these inputs.
  virtual Result<bool> inputsAccepted(const std::string& inputs) = 0;
  // The best `limit` shown entries of one game accepted at or after `since`, best first,
  // the earlier first among equal scores.
  virtual Result<std::vector<BoardEntry>> board(GameKind game, std::int64_t since, int limit) = 0;
  // How many shown entries of one game accepted at or after `since` score above `score`.
  virtual Result<std::int64_t> countAbove(GameKind game, std::int64_t since, int score) = 0;
  virtual Result<std::optional<StoredRun>> run(std::int64_t id) = 0;
  // Takes an entry off the boards; its recording stays public. False for an unknown run.
  virtual Result<bool> hide(std::int64_t id) = 0;
  // Puts a hidden entry back. False for an unknown run.
  virtual Result<bool> unhide(std::int64_t id) = 0;
  virtual Result<std::int64_t> countRuns() = 0;

  // The operator's view: runs with their state, recordings left out.
  virtual Result<std::vector<StoredRun>> list(const RunFilter& filter) = 0;
  // A banned name gets no tickets. False when it was so already.
  virtual Result<bool> setBanned(const std::string& player, bool banned) = 0;
  virtual Result<bool> banned(const std::string& player) = 0;
  // Names are held by the key of the player whose ticket first claimed them, by `folded`
  // (FoldName): claims one for `keyHash` unless another key holds it, and gives the hash of the
  // key that holds it after.
  virtual Result<std::string> claimName(const std::string& folded, const std::string& keyHash) = 0;
  // The hash of the key that holds a name; none when nobody does.
  virtual Result<std::optional<std::string>> nameHolder(const std::string& folded) = 0;
  // Lets a name go, for the next ticket to claim. False when nobody held it.
  virtual Result<bool> releaseName(const std::string& folded) = 0;
  // A copy of the whole board as it is now, into a new file, while it serves.
  virtual Status backup(const std::string& path) = 0;
  virtual Result<std::vector<UndigestedRun>> undigested() = 0;
  // False if another run has these inputs already: that one keeps them.
  virtual Result<bool> setDigest(std::int64_t id, const std::string& inputs) = 0;
  // Whether a write would be taken now (not a read-only file or server), without writing.
  virtual Status takesWrites() = 0;

  // Whether the limits per client are counted here, for every server on this database; when
  // not, each server counts its own (SQLite: one server per file).
  virtual bool keepsLimits() const { return false; }
  // One request of `client` under the limit `name`: a bucket of `burst` filled again at
  // `perSecond`, on the database's clock. With `take` it spends one if it can. The seconds
  // until the client may make a request again: 0 when it may now (or it just did).
  virtual Result<double> spendLimit(const std::string& name, const std::string& client,
                                    double perSecond, double burst, bool take) {
    (void)name, (void)client, (void)perSecond, (void)burst, (void)take;
    return Fail("this board's store keeps no limits");
  }
};

// How a store is opened: the server makes the database that is not there yet, the operator's
// commands do not; `log` hears of a migration of the schema.
struct OpenOptions {
  bool create = true;
  std::function<void(const std::string&)> log;
};

// The storage a --db value names: a postgresql:// (or postgres://) URL, else an SQLite file.
// Makes or migrates the schema.
Result<std::unique_ptr<Storage>> OpenStorage(const std::string& db,
                                             const OpenOptions& options = {});

// What names the database in a message: a URL's password is never shown.
std::string DatabaseName(const std::string& db);

// Replays each run from before the copy digest for its digest, and stores it; each step
// told to `log`. A run whose replay no longer gives its game keeps none.
Status FillDigests(Storage& storage, Verifier& verifier,
                   const std::function<void(const std::string&)>& log);

}  // namespace marbloon::board
