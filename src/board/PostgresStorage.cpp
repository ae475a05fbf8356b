#include "board/PostgresStorage.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pqxx/pqxx>
#include <utility>
#include <vector>

namespace marbloon::board {

namespace {

constexpr int kSchemaVersion = 7;
// Also the number of storage calls that can run at once in this process; a ninth waits in
// borrow().
constexpr std::size_t kConnections = 8;

constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE tickets (
  id TEXT PRIMARY KEY,
  player TEXT NOT NULL,
  start_tick BIGINT NOT NULL,
  issued_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  games INTEGER NOT NULL DEFAULT 0,
  proven_idles BIGINT NOT NULL DEFAULT 0,
  recording TEXT NOT NULL DEFAULT ''
);
CREATE TABLE runs (
  id BIGSERIAL PRIMARY KEY,
  ticket TEXT NOT NULL REFERENCES tickets(id),
  player TEXT NOT NULL,
  game TEXT NOT NULL CHECK (game IN ('timed', 'shot')),
  score INTEGER NOT NULL,
  ended_idle BIGINT NOT NULL,
  accepted_at BIGINT NOT NULL,
  hidden BOOLEAN NOT NULL DEFAULT FALSE
);
CREATE INDEX runs_by_score ON runs (game, hidden, score DESC, accepted_at);
CREATE INDEX runs_by_time ON runs (game, hidden, accepted_at);
)sql",
    // The digest of each game's inputs; the runs accepted before it have none.
    R"sql(
ALTER TABLE runs ADD COLUMN inputs TEXT;
CREATE UNIQUE INDEX runs_by_inputs ON runs (inputs);
)sql",
    // The hash of each ticket's secret; the tickets given before it have none.
    R"sql(
ALTER TABLE tickets ADD COLUMN secret_hash TEXT;
)sql",
    // The names an operator banned from taking tickets.
    R"sql(
CREATE TABLE banned (player TEXT PRIMARY KEY);
)sql",
    // The digest leaves out what the game cannot observe: the old ones are made again at the
    // start (FillDigests), from each run's replay.
    R"sql(
UPDATE runs SET inputs = NULL;
)sql",
    // The limits per client, shared by the servers on this database. Unlogged: after a crash
    // every client starts with a full bucket, which costs nothing worth a write-ahead log.
    // `full_at` is when the bucket is full again: from then on the row says nothing.
    R"sql(
CREATE UNLOGGED TABLE limits (
  name TEXT NOT NULL,
  client TEXT NOT NULL,
  tokens DOUBLE PRECISION NOT NULL,
  at DOUBLE PRECISION NOT NULL,
  full_at DOUBLE PRECISION NOT NULL,
  took BOOLEAN NOT NULL,
  PRIMARY KEY (name, client)
);
CREATE INDEX limits_by_full_at ON limits (full_at);
)sql",
    // Each name held by the hash of the player key that first claimed it.
    R"sql(
CREATE TABLE IF NOT EXISTS names (folded TEXT PRIMARY KEY, key_hash TEXT NOT NULL);
)sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// One hit on a client's bucket in one statement, so two servers' hits on it are taken one
// after the other. $1 the limit, $2 the client, $3 the tokens per second, $4 the burst; now()
// is the database's clock, the same for every server.
std::string SpendStatement() {
  const std::string now = "EXTRACT(EPOCH FROM now())";
  // What the bucket holds on the way in: a new one is full.
  const std::string filled =
      "LEAST($4::float8, l.tokens + GREATEST(0, " + now + " - l.at) * $3::float8)";
  auto spent = [](const std::string& held) {
    return "(CASE WHEN " + held + " >= 1 THEN " + held + " - 1 ELSE " + held + " END)";
  };
  auto fullAt = [&](const std::string& left) {
    return now + " + COALESCE(($4::float8 - " + left + ") / NULLIF($3::float8, 0), 'Infinity')";
  };
  return "INSERT INTO limits AS l (name, client, tokens, at, full_at, took) VALUES ($1, $2, " +
         spent("$4::float8") + ", " + now + ", " + fullAt(spent("$4::float8")) +
         ", $4::float8 >= 1) ON CONFLICT (name, client) DO UPDATE SET tokens = " + spent(filled) +
         ", at = " + now + ", took = " + filled + " >= 1, full_at = " + fullAt(spent(filled)) +
         " RETURNING took, tokens";
}

// What a client's bucket holds now, taking nothing.
constexpr const char* kLimitLeft =
    "SELECT FALSE, LEAST($4::float8, tokens + GREATEST(0, EXTRACT(EPOCH FROM now()) - at) * "
    "$3::float8) FROM limits WHERE name = $1 AND client = $2";

Failure DatabaseFailure(const std::exception& e) {
  std::string what = e.what();
  while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
  return Fail("board database: " + what);
}

// A few connections shared by the server's threads; each call borrows one.
class Pool {
 public:
  explicit Pool(std::vector<std::unique_ptr<pqxx::connection>> connections)
      : free_(std::move(connections)) {}

  // Holds a connection for one scope and gives it back on every way out, exceptions included. It
  // can be neither copied nor moved: borrow() returns it by guaranteed elision. It keeps a
  // reference to the pool, which must outlive it.
  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<pqxx::connection> c) : pool_(pool), c_(std::move(c)) {}
    ~Lease() { pool_.giveBack(std::move(c_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    pqxx::connection& operator*() { return *c_; }

   private:
    Pool& pool_;
    std::unique_ptr<pqxx::connection> c_;
  };

  Lease borrow() {
    std::unique_lock lock(mutex_);
    // Waits without a time limit while all connections are out, so a thread that borrows a second
    // one while holding its first can deadlock the pool.
    available_.wait(lock, [this] { return !free_.empty(); });
    auto c = std::move(free_.back());
    free_.pop_back();
    return Lease(*this, std::move(c));
  }

 private:
  void giveBack(std::unique_ptr<pqxx::connection> c) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(c));
    }
    available_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<pqxx::connection>> free_;
};

class PostgresStorage : public Storage {
 public:
  explicit PostgresStorage(std::vector<std::unique_ptr<pqxx::connection>> connections)
      : pool_(std::move(connections)) {}

  Status migrate(const OpenOptions& options) {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      // One server migrates at a time; the others wait and then find the work done.
      w.exec("SELECT pg_advisory_xact_lock(4242)");
      if (!options.create && w.exec("SELECT to_regclass('board_schema')")[0][0].is_null())
        return Fail("there is no board in this PostgreSQL database: only serving makes one");
      w.exec("CREATE TABLE IF NOT EXISTS board_schema (version INTEGER NOT NULL)");
      pqxx::result r = w.exec("SELECT version FROM board_schema");
      int at = r.empty() ? 0 : r[0][0].as<int>();
      if (r.empty()) w.exec("INSERT INTO board_schema VALUES (0)");
      if (at > kSchemaVersion)
        return Fail("board database: made by a newer marbloon-board (schema " + std::to_string(at) +
                    ", this one knows " + std::to_string(kSchemaVersion) + ")");
      for (int step = at; step < kSchemaVersion; ++step) w.exec(kMigrations[step]);
      w.exec_params("UPDATE board_schema SET version = $1", kSchemaVersion);
      w.commit();
      if (at < kSchemaVersion && options.log) {
        options.log(at == 0 ? "board database: made, schema " + std::to_string(kSchemaVersion)
                            : "board database: schema " + std::to_string(at) + " updated to " +
                                  std::to_string(kSchemaVersion));
      }
      return {};
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Status addTicket(const Ticket& t) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      w.exec_params(
          "INSERT INTO tickets (id, player, start_tick, issued_at, expires_at, secret_hash) "
          "VALUES ($1, $2, $3, $4, $5, $6)",
          t.id, t.player, static_cast<std::int64_t>(t.startTick), t.issuedAt, t.expiresAt,
          t.secretHash);
      w.commit();
      return {};
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Result<std::optional<Ticket>> ticket(const std::string& id) override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      pqxx::result r = w.exec_params(
          "SELECT id, player, start_tick, issued_at, expires_at, games, proven_idles, "
          "recording, COALESCE(secret_hash, '') FROM tickets WHERE id = $1",
          id);
      if (r.empty()) return std::optional<Ticket>();
      Ticket t;
      t.id = r[0][0].as<std::string>();
      t.player = r[0][1].as<std::string>();
      t.startTick = static_cast<std::uint32_t>(r[0][2].as<std::int64_t>());
      t.issuedAt = r[0][3].as<std::int64_t>();
      t.expiresAt = r[0][4].as<std::int64_t>();
      t.games = r[0][5].as<int>();
      t.provenIdles = static_cast<std::uint64_t>(r[0][6].as<std::int64_t>());
      t.recording = r[0][7].as<std::string>();
      t.secretHash = r[0][8].as<std::string>();
      return std::optional<Ticket>(std::move(t));
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Result<AcceptOutcome> accept(const Acceptance& a) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      // The row lock makes a second submission of the ticket wait, then find `games` moved on.
      pqxx::result updated = w.exec_params(
          "UPDATE tickets SET games = $1, proven_idles = $2, recording = $3 "
          "WHERE id = $4 AND games = $5",
          a.previousGames + a.barredGames + static_cast<int>(a.games.size()),
          static_cast<std::int64_t>(a.provenIdles), a.recording, a.ticket, a.previousGames);
      if (updated.affected_rows() != 1) return AcceptOutcome{AcceptOutcome::kTicketMoved, {}};
      std::vector<std::int64_t> ids;
      for (const FinishedGame& game : a.games) {
        pqxx::result r = w.exec_params(
            "INSERT INTO runs (ticket, player, game, score, ended_idle, accepted_at, inputs) "
            "SELECT id, player, $1, $2, $3, $4, NULLIF($6, '') FROM tickets WHERE id = $5 "
            "ON CONFLICT (inputs) DO NOTHING RETURNING id",
            std::string(GameName(game.game)), game.score, static_cast<std::int64_t>(game.endedIdle),
            a.acceptedAt, a.ticket, game.inputs);
        if (r.empty()) return AcceptOutcome{AcceptOutcome::kCopied, {}};
        ids.push_back(r[0][0].as<std::int64_t>());
      }
      w.commit();
      return AcceptOutcome{AcceptOutcome::kStored, std::move(ids)};
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  // Best score first; of equal scores the earlier accepted, then the lower id, so ties keep a
  // fixed order. A run accepted at `since` itself is included.
  Result<std::vector<BoardEntry>> board(GameKind game, std::int64_t since, int limit) override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      pqxx::result r = w.exec_params(
          "SELECT id, player, score, accepted_at FROM runs "
          "WHERE game = $1 AND NOT hidden AND accepted_at >= $2 "
          "ORDER BY score DESC, accepted_at, id LIMIT $3",
          std::string(GameName(game)), since, limit);
      std::vector<BoardEntry> entries;
      for (const auto& row : r) {
        entries.push_back({row[0].as<std::int64_t>(), row[1].as<std::string>(), game,
                           row[2].as<int>(), row[3].as<std::int64_t>()});
      }
      return entries;
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  // Strictly above, so equal scores do not count against each other. Hidden runs are left out, as
  // in board().
  Result<std::int64_t> countAbove(GameKind game, std::int64_t since, int score) override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      return w
          .exec_params(
              "SELECT COUNT(*) FROM runs "
              "WHERE game = $1 AND NOT hidden AND accepted_at >= $2 AND score > $3",
              std::string(GameName(game)), since, score)[0][0]
          .as<std::int64_t>();
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  // Unlike board() and countAbove(), this finds hidden runs too and leaves it to the caller what
  // to do with the flag.
  Result<std::optional<StoredRun>> run(std::int64_t id) override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      pqxx::result r = w.exec_params(
          "SELECT r.id, r.player, r.game, r.score, r.accepted_at, r.hidden, t.recording "
          "FROM runs r JOIN tickets t ON t.id = r.ticket WHERE r.id = $1",
          id);
      if (r.empty()) return std::optional<StoredRun>();
      StoredRun run;
      run.entry = {r[0][0].as<std::int64_t>(), r[0][1].as<std::string>(),
                   ParseGameName(r[0][2].as<std::string>()).value_or(GameKind::kTimed),
                   r[0][3].as<int>(), r[0][4].as<std::int64_t>()};
      run.hidden = r[0][5].as<bool>();
      run.recording = r[0][6].as<std::string>();
      return std::optional<StoredRun>(std::move(run));
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Status takesWrites() override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      // A write that is taken back: refused on a standby, a read-only server or a role that
      // may not write, like the run it stands for.
      w.exec("UPDATE board_schema SET version = version");
      w.abort();
      return {};
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  bool keepsLimits() const override { return true; }

  Result<double> spendLimit(const std::string& name, const std::string& client, double perSecond,
                            double burst, bool take) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      pqxx::result r =
          w.exec_params(take ? spend_.c_str() : kLimitLeft, name, client, perSecond, burst);
      // Now and then the buckets that are full again go.
      if (take && ++hits_ % kSweepEvery == 0)
        w.exec("DELETE FROM limits WHERE full_at <= EXTRACT(EPOCH FROM now())");
      w.commit();
      if (r.empty() || r[0][0].as<bool>()) return 0.0;
      const double tokens = r[0][1].as<double>();
      if (tokens >= 1) return 0.0;
      return perSecond > 0 ? (1 - tokens) / perSecond : 86400.0;  // a bucket never filled
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  // True means the run exists, even if it was hidden before, since the update still touches its
  // row; false means no such id.
  Result<bool> hide(std::int64_t id) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      pqxx::result r = w.exec_params("UPDATE runs SET hidden = TRUE WHERE id = $1", id);
      w.commit();
      return r.affected_rows() > 0;
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Result<bool> unhide(std::int64_t id) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      pqxx::result r = w.exec_params("UPDATE runs SET hidden = FALSE WHERE id = $1", id);
      w.commit();
      return r.affected_rows() > 0;
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Result<std::vector<StoredRun>> list(const RunFilter& filter) override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      pqxx::result r = w.exec_params(
          "SELECT id, player, game, score, accepted_at, hidden FROM runs "
          "WHERE ($1 = '' OR player = $1) AND (NOT $2 OR hidden) ORDER BY id DESC LIMIT $3",
          filter.player, filter.hiddenOnly, filter.limit);
      std::vector<StoredRun> runs;
      for (const auto& row : r) {
        StoredRun run;
        run.entry = {row[0].as<std::int64_t>(), row[1].as<std::string>(),
                     ParseGameName(row[2].as<std::string>()).value_or(GameKind::kTimed),
                     row[3].as<int>(), row[4].as<std::int64_t>()};
        run.hidden = row[5].as<bool>();
        runs.push_back(std::move(run));
      }
      return runs;
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Result<bool> setBanned(const std::string& player, bool banned) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      pqxx::result r =
          banned ? w.exec_params("INSERT INTO banned (player) VALUES ($1) ON CONFLICT DO NOTHING",
                                 player)
                 : w.exec_params("DELETE FROM banned WHERE player = $1", player);
      w.commit();
      return r.affected_rows() > 0;
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Result<bool> banned(const std::string& player) override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      return !w.exec_params("SELECT 1 FROM banned WHERE player = $1", player).empty();
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }
  Result<std::string> claimName(const std::string& folded, const std::string& keyHash) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      // The update that changes nothing makes RETURNING give the holder's row either way.
      pqxx::result r = w.exec_params(
          "INSERT INTO names (folded, key_hash) VALUES ($1, $2) "
          "ON CONFLICT (folded) DO UPDATE SET key_hash = names.key_hash RETURNING key_hash",
          folded, keyHash);
      w.commit();
      return r[0][0].as<std::string>();
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }
  Result<std::optional<std::string>> nameHolder(const std::string& folded) override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      pqxx::result r = w.exec_params("SELECT key_hash FROM names WHERE folded = $1", folded);
      if (r.empty()) return std::optional<std::string>();
      return std::optional<std::string>(r[0][0].as<std::string>());
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }
  Result<bool> releaseName(const std::string& folded) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      pqxx::result r = w.exec_params("DELETE FROM names WHERE folded = $1", folded);
      w.commit();
      return r.affected_rows() > 0;
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Status backup(const std::string&) override {
    return Fail("a board in PostgreSQL is backed up with pg_dump, as the README shows");
  }

  Result<std::vector<UndigestedRun>> undigested() override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      pqxx::result r = w.exec(
          "SELECT r.id, r.game, r.score, r.ended_idle, t.recording "
          "FROM runs r JOIN tickets t ON t.id = r.ticket WHERE r.inputs IS NULL "
          "ORDER BY r.ticket, r.id");
      std::vector<UndigestedRun> runs;
      for (const auto& row : r) {
        runs.push_back({row[0].as<std::int64_t>(),
                        ParseGameName(row[1].as<std::string>()).value_or(GameKind::kTimed),
                        row[2].as<int>(), static_cast<std::uint64_t>(row[3].as<std::int64_t>()),
                        row[4].as<std::string>()});
      }
      return runs;
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Result<bool> setDigest(std::int64_t id, const std::string& inputs) override {
    try {
      auto lease = pool_.borrow();
      pqxx::work w(*lease);
      pqxx::result taken = w.exec_params("SELECT 1 FROM runs WHERE inputs = $1", inputs);
      if (!taken.empty()) return false;
      pqxx::result r =
          w.exec_params("UPDATE runs SET inputs = $1 WHERE id = $2 AND inputs IS NULL", inputs, id);
      w.commit();
      return r.affected_rows() > 0;
    } catch (const pqxx::unique_violation&) {
      return false;  // another server gave these inputs to a run of its own meanwhile
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  // Hidden runs count too, so hiding a run does not free its inputs to be sent again. Runs without
  // a digest hold NULL, which no comparison matches.
  Result<bool> inputsAccepted(const std::string& inputs) override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      return !w.exec_params("SELECT 1 FROM runs WHERE inputs = $1", inputs).empty();
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

  Result<std::int64_t> countRuns() override {
    try {
      auto lease = pool_.borrow();
      pqxx::read_transaction w(*lease);
      return w.exec("SELECT COUNT(*) FROM runs")[0][0].as<std::int64_t>();
    } catch (const std::exception& e) {
      return DatabaseFailure(e);
    }
  }

 private:
  static constexpr std::uint64_t kSweepEvery = 256;

  Pool pool_;
  const std::string spend_ = SpendStatement();
  std::atomic<std::uint64_t> hits_{0};
};

}  // namespace

Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& url,
                                                     const OpenOptions& options) {
  std::vector<std::unique_ptr<pqxx::connection>> connections;
  try {
    for (std::size_t i = 0; i < kConnections; ++i)
      connections.push_back(std::make_unique<pqxx::connection>(url));
  } catch (const std::exception& e) {
    // The URL may hold a password: the message names the database, not the URL.
    std::string what = e.what();
    while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
    return Fail("cannot connect to the board's PostgreSQL database: " + what);
  }
  auto storage = std::make_unique<PostgresStorage>(std::move(connections));
  if (Status migrated = storage->migrate(options); !migrated) return migrated.failure();
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace marbloon::board
