#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "board/Board.h"

namespace marbloon::board {

// What a submission adds to a ticket's run.
struct Acceptance {
  std::string ticket;
  int previousGames = 0;  // the games the ticket held when the submission was verified
  std::uint64_t provenIdles = 0;
  std::string recording;
  std::vector<FinishedGame> games;  // the new ones only
  std::int64_t acceptedAt = 0;
};

// A stored run: one accepted game and the recording that proves it.
struct StoredRun {
  BoardEntry entry;
  std::string recording;
  bool hidden = false;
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
  // verified against the same state, one wins; false for the other.
  // A game whose inputs another accepted game had already (FinishedGame::inputs, which are
  // unique) loses too: nothing of the acceptance is stored.
  virtual Result<std::vector<std::int64_t>> accept(const Acceptance& acceptance, bool& won) = 0;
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
  virtual Result<std::int64_t> countRuns() = 0;
  // Whether a write would be taken now (not a read-only file or server), without writing.
  virtual Status takesWrites() = 0;
};

// The storage a --db value names: a postgresql:// (or postgres://) URL, else an SQLite file.
// Makes or migrates the schema.
Result<std::unique_ptr<Storage>> OpenStorage(const std::string& db);

}  // namespace marbloon::board
