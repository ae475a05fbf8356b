/*
 * Keeps the board's tickets, runs, bans and held names in one SQLite file, written through one
 * connection and read through a pool of others. OpenSqliteStorage connects the writer, brings the
 * schema up to date and only then adds the readers. A read borrows a connection for the length of
 * its call, while a write holds mutex_. Acceptances first gather in a queue under groupMutex_,
 * where one caller commits the whole group and the rest wait for their own results.
 */
#include "board/SqliteStorage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marbloon::board {

namespace {

// A step that has run on a file is not run there again, so a change of schema goes in as a new
// last step, with this number raised by one.
constexpr int kSchemaVersion = 6;

// Each step of the schema, from an empty file; a file at version N runs the steps after N.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE tickets (
  id TEXT PRIMARY KEY,
  player TEXT NOT NULL,
  start_tick INTEGER NOT NULL,
  issued_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  games INTEGER NOT NULL DEFAULT 0,
  proven_idles INTEGER NOT NULL DEFAULT 0,
  recording TEXT NOT NULL DEFAULT ''
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ticket TEXT NOT NULL REFERENCES tickets(id),
  player TEXT NOT NULL,
  game TEXT NOT NULL CHECK (game IN ('timed', 'shot')),
  score INTEGER NOT NULL,
  ended_idle INTEGER NOT NULL,
  accepted_at INTEGER NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0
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
    // Each name held by the hash of the player key that first claimed it.
    R"sql(
CREATE TABLE IF NOT EXISTS names (folded TEXT PRIMARY KEY, key_hash TEXT NOT NULL);
)sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// A connection and the statements prepared on it, kept for its next calls: preparing one
// costs more than running it, and every submission runs the same few.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() {
    // sqlite3_close refuses a connection that still has statements, so they are finalized first.
    for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }
  // Null when it cannot be prepared: the reason is the connection's last error.
  sqlite3_stmt* prepared(std::string_view sql) {
    // The SQL text is the key, so two uses of the same text on one connection share one statement:
    // the first must be over before the second begins.
    if (auto found = prepared_.find(sql); found != prepared_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    prepared_.emplace(std::string(sql), stmt);
    return stmt;
  }

 private:
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> prepared_;
};

// One statement for one call: prepared for it alone and finalized, or the connection's own,
// reset and its values cleared, however the call ends.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db), owned_(true) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  Statement(Connection& connection, const char* sql)
      : db_(connection.db()), stmt_(connection.prepared(sql)), owned_(false) {}
  ~Statement() {
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_) {
      // A lookup that stops at its first row would otherwise keep its read transaction open, and
      // later reads on the same pooled connection could see an old snapshot. Clearing the bindings
      // lets go of the copied values, which can be whole recordings.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, because callers pass temporaries such
    // as std::string(GameName(game)) that are gone before step() runs.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) {
    // The text is asked for before its length, so that the length is that of the text form. A zero
    // byte inside does not cut the string short, and a NULL column gives an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  // Reads the connection's latest error, so it has to come before another call on that connection
  // replaces it.
  Failure failure() const { return Fail(std::string("board database: ") + sqlite3_errmsg(db_)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_;
};

// Connections for reading, one for each read under way: in WAL mode a reader sees the last
// commit and neither waits for the writer nor holds it up, so a board read or a rank does not
// queue behind a submission that is being stored.
class Readers {
 public:
  // Takes no lock, so it belongs to the opening, before other threads can borrow. all_ owns the
  // connections; free_ points at those not on loan.
  void add(sqlite3* db) {
    all_.push_back(std::make_unique<Connection>(db));
    free_.push_back(all_.back().get());
  }

  // Gives its connection back when destroyed. Callers declare it before their Statement: locals
  // are destroyed in reverse order, so the statement is reset before another thread can be lent
  // the connection.
  class Lease {
   public:
    Lease(Readers& readers, Connection* db) : readers_(readers), db_(db) {}
    ~Lease() { readers_.giveBack(db_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    operator Connection&() const { return *db_; }

   private:
    Readers& readers_;
    Connection* db_;
  };

  Lease borrow() {
    std::unique_lock lock(mutex_);
    // Waits without a time limit while all the readers are on loan. A call must not borrow a
    // second one while it holds its first, or several such calls could wait on each other for
    // ever.
    available_.wait(lock, [this] { return !free_.empty(); });
    Connection* db = free_.back();
    free_.pop_back();
    return Lease(*this, db);
  }

 private:
  void giveBack(Connection* db) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(db);
    }
    available_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> all_;
  std::vector<Connection*> free_;
};

class SqliteStorage : public Storage {
 public:
  explicit SqliteStorage(sqlite3* db) : writer_(db), db_(db) {}

  Readers& readers() { return readers_; }

  // A file at version 4 runs kMigrations[4] and kMigrations[5] and ends at 6; a new file reads as
  // 0 and runs them all. A file with a higher version than this code knows is refused before
  // anything is changed.
  Status migrate(const std::function<void(const std::string&)>& log) {
    std::lock_guard lock(mutex_);
    Statement version(db_, "PRAGMA user_version");
    if (version.step() != SQLITE_ROW) return version.failure();
    const std::int64_t at = version.integer(0);
    if (at > kSchemaVersion)
      return Fail("board database: made by a newer marbloon-board (schema " + std::to_string(at) +
                  ", this one knows " + std::to_string(kSchemaVersion) + ")");
    for (std::int64_t step = at; step < kSchemaVersion; ++step) {
      // The step and its version number commit together, so a stop halfway leaves the file at its
      // last finished step, and the next start goes on from there.
      std::string sql = std::string("BEGIN IMMEDIATE;") + kMigrations[step] +
                        "PRAGMA user_version = " + std::to_string(step + 1) + ";COMMIT;";
      if (Status done = exec(sql.c_str()); !done) {
        static_cast<void>(exec("ROLLBACK"));  // the failure that led here is the one to report
        return done;
      }
    }
    if (at < kSchemaVersion && log) {
      log(at == 0 ? "board database: made, schema " + std::to_string(kSchemaVersion)
                  : "board database: schema " + std::to_string(at) + " updated to " +
                        std::to_string(kSchemaVersion));
    }
    return {};
  }

  Status addTicket(const Ticket& t) override {
    std::lock_guard lock(mutex_);
    Statement s(writer_,
                "INSERT INTO tickets (id, player, start_tick, issued_at, expires_at, secret_hash) "
                "VALUES (?, ?, ?, ?, ?, ?)");
    s.bind(1, t.id).bind(2, t.player).bind(3, t.startTick).bind(4, t.issuedAt).bind(5, t.expiresAt);
    s.bind(6, t.secretHash);
    if (s.step() != SQLITE_DONE) return s.failure();
    return {};
  }

  // An unknown id is a success holding an empty optional; a failure means that the database could
  // not answer. A ticket without a secret hash gives an empty one.
  Result<std::optional<Ticket>> ticket(const std::string& id) override {
    Readers::Lease db = readers_.borrow();
    Statement s(db,
                "SELECT id, player, start_tick, issued_at, expires_at, games, proven_idles, "
                "recording, COALESCE(secret_hash, '') FROM tickets WHERE id = ?");
    s.bind(1, id);
    const int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<Ticket>();
    if (rc != SQLITE_ROW) return s.failure();
    Ticket t;
    t.id = s.text(0);
    t.player = s.text(1);
    t.startTick = static_cast<std::uint32_t>(s.integer(2));
    t.issuedAt = s.integer(3);
    t.expiresAt = s.integer(4);
    t.games = static_cast<int>(s.integer(5));
    t.provenIdles = static_cast<std::uint64_t>(s.integer(6));
    t.recording = s.text(7);
    t.secretHash = s.text(8);
    return std::optional<Ticket>(std::move(t));
  }

  // Each commit waits for the disk (synchronous = FULL: an accepted run is never lost), so
  // the acceptances that come while one commits are stored together, in one transaction with
  // one wait, each in a savepoint of its own so that one that loses takes only itself back.
  Result<AcceptOutcome> accept(const Acceptance& a) override {
    // The queue points at this local variable, which stays alive because the call returns only
    // once done is set. The failure it starts with is a placeholder that commit() replaces.
    Pending me{&a, Fail("not stored"), false};
    std::unique_lock lock(groupMutex_);
    queue_.push_back(&me);
    // Whoever finds no commit under way does the next one. If A is committing while B, C and D
    // queue, the first of those three to go on afterwards commits all three with one disk wait,
    // and the other two find their results ready.
    while (!me.done) {
      if (committing_) {
        committed_.wait(lock);
        continue;
      }
      committing_ = true;
      std::vector<Pending*> group;
      group.swap(queue_);
      lock.unlock();
      commit(group);
      lock.lock();
      committing_ = false;
      // Set under the same lock as committing_, so a caller that sees no commit under way and is
      // not done knows that its entry is still in queue_.
      for (Pending* p : group) p->done = true;
      committed_.notify_all();
    }
    return me.result;
  }

  // Of equal scores the earlier accepted stands higher, and the id settles what is left, so the
  // order does not vary between reads.
  Result<std::vector<BoardEntry>> board(GameKind game, std::int64_t since, int limit) override {
    Readers::Lease db = readers_.borrow();
    Statement s(db,
                "SELECT id, player, score, accepted_at FROM runs "
                "WHERE game = ? AND hidden = 0 AND accepted_at >= ? "
                "ORDER BY score DESC, accepted_at, id LIMIT ?");
    s.bind(1, std::string(GameName(game))).bind(2, since).bind(3, limit);
    std::vector<BoardEntry> entries;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      entries.push_back(
          {s.integer(0), s.text(1), game, static_cast<int>(s.integer(2)), s.integer(3)});
    }
    if (rc != SQLITE_DONE) return s.failure();
    return entries;
  }

  // Counts strictly higher scores, so equal runs get the same count: among 90, 80 and 80, a score
  // of 80 gives 1 and a score of 90 gives 0.
  Result<std::int64_t> countAbove(GameKind game, std::int64_t since, int score) override {
    Readers::Lease db = readers_.borrow();
    Statement s(db,
                "SELECT COUNT(*) FROM runs "
                "WHERE game = ? AND hidden = 0 AND accepted_at >= ? AND score > ?");
    s.bind(1, std::string(GameName(game))).bind(2, since).bind(3, score);
    if (s.step() != SQLITE_ROW) return s.failure();
    return s.integer(0);
  }

  // The recording belongs to the ticket: its runs share one, and a later acceptance on that ticket
  // replaces it. Hidden runs are returned too, with hidden set.
  Result<std::optional<StoredRun>> run(std::int64_t id) override {
    Readers::Lease db = readers_.borrow();
    Statement s(db,
                "SELECT r.id, r.player, r.game, r.score, r.accepted_at, r.hidden, t.recording "
                "FROM runs r JOIN tickets t ON t.id = r.ticket WHERE r.id = ?");
    s.bind(1, id);
    const int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<StoredRun>();
    if (rc != SQLITE_ROW) return s.failure();
    StoredRun run;
    run.entry = {s.integer(0), s.text(1), ParseGameName(s.text(2)).value_or(GameKind::kTimed),
                 static_cast<int>(s.integer(3)), s.integer(4)};
    run.hidden = s.integer(5) != 0;
    run.recording = s.text(6);
    return std::optional<StoredRun>(std::move(run));
  }

  // True means that the run exists, not that it changed: SQLite counts a matched row even if
  // hidden was already 1. The same goes for unhide.
  Result<bool> hide(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(writer_, "UPDATE runs SET hidden = 1 WHERE id = ?");
    s.bind(1, id);
    if (s.step() != SQLITE_DONE) return s.failure();
    return sqlite3_changes(db_) > 0;
  }

  Result<bool> unhide(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(writer_, "UPDATE runs SET hidden = 0 WHERE id = ?");
    s.bind(1, id);
    if (s.step() != SQLITE_DONE) return s.failure();
    return sqlite3_changes(db_) > 0;
  }

  // Newest first, with hidden runs included unless the filter asks for them alone. The player
  // parameter is numbered because the text uses it twice and it is bound once. Recordings are not
  // read here.
  Result<std::vector<StoredRun>> list(const RunFilter& filter) override {
    Readers::Lease db = readers_.borrow();
    Statement s(db,
                "SELECT id, player, game, score, accepted_at, hidden FROM runs "
                "WHERE (?1 = '' OR player = ?1) AND (?2 = 0 OR hidden = 1) "
                "ORDER BY id DESC LIMIT ?3");
    s.bind(1, filter.player).bind(2, filter.hiddenOnly ? 1 : 0).bind(3, filter.limit);
    std::vector<StoredRun> runs;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      StoredRun run;
      run.entry = {s.integer(0), s.text(1), ParseGameName(s.text(2)).value_or(GameKind::kTimed),
                   static_cast<int>(s.integer(3)), s.integer(4)};
      run.hidden = s.integer(5) != 0;
      runs.push_back(std::move(run));
    }
    if (rc != SQLITE_DONE) return s.failure();
    return runs;
  }

  // True only if the list changed: banning a name already banned is ignored and counts no rows, as
  // does lifting a ban that is not there.
  Result<bool> setBanned(const std::string& player, bool banned) override {
    std::lock_guard lock(mutex_);
    Statement s(writer_, banned ? "INSERT OR IGNORE INTO banned (player) VALUES (?)"
                                : "DELETE FROM banned WHERE player = ?");
    s.bind(1, player);
    if (s.step() != SQLITE_DONE) return s.failure();
    return sqlite3_changes(db_) > 0;
  }

  Result<bool> banned(const std::string& player) override {
    Readers::Lease db = readers_.borrow();
    Statement s(db, "SELECT 1 FROM banned WHERE player = ?");
    s.bind(1, player);
    const int rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return s.failure();
    return rc == SQLITE_ROW;
  }

  // Returns the hash that holds the name after the attempt, for the caller to compare with its
  // own. If K1 holds the name and K2 claims it, the insert is ignored and K1 comes back; if the
  // name was free, K2 does. mutex_ covers both statements, so no other writer in this object comes
  // between them.
  Result<std::string> claimName(const std::string& folded, const std::string& keyHash) override {
    std::lock_guard lock(mutex_);
    Statement claim(writer_, "INSERT OR IGNORE INTO names (folded, key_hash) VALUES (?, ?)");
    claim.bind(1, folded);
    claim.bind(2, keyHash);
    if (claim.step() != SQLITE_DONE) return claim.failure();
    Statement holder(writer_, "SELECT key_hash FROM names WHERE folded = ?");
    holder.bind(1, folded);
    if (holder.step() != SQLITE_ROW) return holder.failure();
    return holder.text(0);
  }

  Result<std::optional<std::string>> nameHolder(const std::string& folded) override {
    Readers::Lease db = readers_.borrow();
    Statement s(db, "SELECT key_hash FROM names WHERE folded = ?");
    s.bind(1, folded);
    const int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return s.failure();
    return std::optional<std::string>(s.text(0));
  }

  Result<bool> releaseName(const std::string& folded) override {
    std::lock_guard lock(mutex_);
    Statement s(writer_, "DELETE FROM names WHERE folded = ?");
    s.bind(1, folded);
    if (s.step() != SQLITE_DONE) return s.failure();
    return sqlite3_changes(db_) > 0;
  }

  // SQLite's online backup, from a reader: in WAL mode it copies one moment of the board
  // while the server goes on taking runs.
  Status backup(const std::string& path) override {
    // A new file, for its owner alone: a backup never overwrites, and holds what the board does.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("cannot make the backup \"" + path + "\": " + std::strerror(errno));
    ::close(fd);
    sqlite3* to = nullptr;
    std::string problem;
    if (sqlite3_open_v2(path.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      Readers::Lease db = readers_.borrow();
      sqlite3_backup* copy =
          sqlite3_backup_init(to, "main", static_cast<Connection&>(db).db(), "main");
      if (copy) {
        sqlite3_backup_step(copy, -1);
        sqlite3_backup_finish(copy);
      }
      // A failed sqlite3_backup_init leaves its reason on the destination connection, so the error
      // is read from there, and before that connection is closed.
      if (sqlite3_errcode(to) != SQLITE_OK) problem = sqlite3_errmsg(to);
    } else {
      problem = to ? sqlite3_errmsg(to) : "out of memory";
    }
    sqlite3_close(to);
    if (problem.empty()) return {};
    // The file made above goes too; left behind, it would make O_EXCL refuse the next try at this
    // path.
    std::remove(path.c_str());
    return Fail("cannot make the backup \"" + path + "\": " + problem);
  }

  // Each run comes with its ticket's recording, from which a digest can be made again. Ordering by
  // ticket puts the runs that share a recording next to each other.
  Result<std::vector<UndigestedRun>> undigested() override {
    Readers::Lease db = readers_.borrow();
    Statement s(db,
                "SELECT r.id, r.game, r.score, r.ended_idle, t.recording "
                "FROM runs r JOIN tickets t ON t.id = r.ticket WHERE r.inputs IS NULL "
                "ORDER BY r.ticket, r.id");
    std::vector<UndigestedRun> runs;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      runs.push_back({s.integer(0), ParseGameName(s.text(1)).value_or(GameKind::kTimed),
                      static_cast<int>(s.integer(2)), static_cast<std::uint64_t>(s.integer(3)),
                      s.text(4)});
    }
    if (rc != SQLITE_DONE) return s.failure();
    return runs;
  }

  // Fills a missing digest and never replaces one. False means either that another run already has
  // these inputs, or that no run of this id was without a digest.
  Result<bool> setDigest(std::int64_t id, const std::string& inputs) override {
    std::lock_guard lock(mutex_);
    Statement s(writer_, "UPDATE runs SET inputs = ? WHERE id = ? AND inputs IS NULL");
    s.bind(1, inputs).bind(2, id);
    const int rc = s.step();
    // Other broken constraints give SQLITE_CONSTRAINT as well, so the extended code is needed to
    // single out the unique index on inputs.
    if (rc == SQLITE_CONSTRAINT && sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE)
      return false;
    if (rc != SQLITE_DONE) return s.failure();
    return sqlite3_changes(db_) > 0;
  }

  // Sees committed runs only, so an acceptance still being stored does not show. The unique index
  // settles such a race when acceptLocked inserts.
  Result<bool> inputsAccepted(const std::string& inputs) override {
    Readers::Lease db = readers_.borrow();
    Statement s(db, "SELECT 1 FROM runs WHERE inputs = ?");
    s.bind(1, inputs);
    const int rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return s.failure();
    return rc == SQLITE_ROW;
  }

  Status takesWrites() override {
    std::lock_guard lock(mutex_);
    if (sqlite3_db_readonly(db_, "main") == 1)
      return Fail("board database: the file is read-only for this server");
    // One page written and committed as a run's would be, so that a full disk or a failing
    // one shows too; the value is the one it had.
    const std::string probe = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    return exec(probe.c_str());
  }

  Result<std::int64_t> countRuns() override {
    Readers::Lease db = readers_.borrow();
    Statement s(db, "SELECT COUNT(*) FROM runs");
    if (s.step() != SQLITE_ROW) return s.failure();
    return s.integer(0);
  }

 private:
  struct Pending {
    const Acceptance* acceptance;
    Result<AcceptOutcome> result;
    bool done;
  };

  void commit(const std::vector<Pending*>& group) {
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock at once, so two servers on one file go one after the other.
    if (Status begun = run("BEGIN IMMEDIATE"); !begun) {
      for (Pending* p : group) p->result = begun.failure();
      return;
    }
    for (Pending* p : group) {
      if (Status saved = run("SAVEPOINT acceptance"); !saved) {
        p->result = saved.failure();
        continue;
      }
      p->result = acceptLocked(*p->acceptance);
      if (!p->result || p->result->kind != AcceptOutcome::kStored) {
        static_cast<void>(run("ROLLBACK TO acceptance"));  // the failure here is the one to tell
      }
      // ROLLBACK TO undoes the changes but leaves the savepoint standing, so it is released in
      // either case. If the second of three acceptances loses, its changes go and the first and
      // third still reach the COMMIT.
      static_cast<void>(run("RELEASE acceptance"));
    }
    if (Status committed = run("COMMIT"); !committed) {
      static_cast<void>(exec("ROLLBACK"));  // the failure that led here is the one to report
      // A result of kStored held only inside the transaction. When the commit fails nothing was
      // kept, so the failure replaces the result of each member of the group.
      for (Pending* p : group) p->result = committed.failure();
    }
  }

  // Expects mutex_ held and a savepoint open. It undoes nothing itself: commit() rolls back
  // whatever does not end as kStored.
  Result<AcceptOutcome> acceptLocked(const Acceptance& a) {
    // The old count in the WHERE clause guards against two submissions built on the same state. If
    // both saw 3 games, the first, with 1 barred and 2 finished, sets 3 + 1 + 2 = 6; the second
    // still looks for 3, changes no row and gets kTicketMoved. An unknown ticket ends the same
    // way.
    Statement update(writer_,
                     "UPDATE tickets SET games = ?, proven_idles = ?, recording = ? "
                     "WHERE id = ? AND games = ?");
    update.bind(1, a.previousGames + a.barredGames + static_cast<std::int64_t>(a.games.size()))
        .bind(2, static_cast<std::int64_t>(a.provenIdles))
        .bind(3, a.recording)
        .bind(4, a.ticket)
        .bind(5, a.previousGames);
    if (update.step() != SQLITE_DONE) return update.failure();
    if (sqlite3_changes(db_) != 1) return AcceptOutcome{AcceptOutcome::kTicketMoved, {}};
    std::vector<std::int64_t> ids;
    for (const FinishedGame& game : a.games) {
      // The player is copied from the ticket's row, so a run carries the name its ticket was given
      // to. A game without a digest stores NULL, which a unique index lets repeat.
      Statement insert(writer_,
                       "INSERT INTO runs (ticket, player, game, score, ended_idle, accepted_at, "
                       "inputs) SELECT id, player, ?, ?, ?, ?, NULLIF(?, '') FROM tickets "
                       "WHERE id = ?");
      insert.bind(1, std::string(GameName(game.game)))
          .bind(2, game.score)
          .bind(3, static_cast<std::int64_t>(game.endedIdle))
          .bind(4, a.acceptedAt)
          .bind(5, game.inputs)
          .bind(6, a.ticket);
      const int rc = insert.step();
      // The index also sees rows inserted earlier in this transaction, so of two acceptances in
      // one group with the same inputs the first is stored and the second is kCopied. One copied
      // game turns down its whole acceptance, the ticket's update included.
      if (rc == SQLITE_CONSTRAINT && sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE)
        return AcceptOutcome{AcceptOutcome::kCopied, {}};
      if (rc != SQLITE_DONE) return insert.failure();
      ids.push_back(sqlite3_last_insert_rowid(db_));
    }
    return AcceptOutcome{AcceptOutcome::kStored, std::move(ids)};
  }

  // One statement of the writer's, kept for the next time.
  Status run(const char* sql) {
    Statement s(writer_, sql);
    if (s.step() != SQLITE_DONE) return s.failure();
    return {};
  }

  // Unlike run(), takes several statements in one text, as migrate needs, and keeps none of them
  // prepared. The message is SQLite's memory, so sqlite3_free releases it.
  Status exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      return Fail("board database: " + text);
    }
    return {};
  }

  std::mutex mutex_;   // the writer's
  Connection writer_;  // the writer
  sqlite3* db_;        // the writer's connection itself
  Readers readers_;
  // The acceptances waiting for the next commit, and whether one is under way.
  std::mutex groupMutex_;
  std::condition_variable committed_;
  std::vector<Pending*> queue_;
  bool committing_ = false;
};

constexpr int kReaders = 8;

// A connection to the file as every one of the server's is set up; null with the reason.
sqlite3* Connect(const std::string& path, std::string& problem) {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    problem = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 5 seconds for a lock that another connection holds before giving SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // synchronous and foreign_keys hold only for the connection that sets them, so each connection
  // runs these; WAL mode stays with the file.
  for (const char* pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
    Statement s(db, pragma);
    if (int rc = s.step(); rc != SQLITE_ROW && rc != SQLITE_DONE) {
      problem = sqlite3_errmsg(db);
      sqlite3_close(db);
      return nullptr;
    }
  }
  return db;
}

}  // namespace

Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path,
                                                   const OpenOptions& options) {
  std::error_code error;
  if (!options.create && !std::filesystem::exists(path, error))
    return Fail("there is no board database \"" + path +
                "\": only serving makes one; name the board's with --db");
  std::string problem;
  sqlite3* writer = Connect(path, problem);
  if (!writer) return Fail("cannot open the board database \"" + path + "\": " + problem);
  auto storage = std::make_unique<SqliteStorage>(writer);
  // Comes before the readers are opened, so that they start on a file whose tables are complete.
  if (Status migrated = storage->migrate(options.log); !migrated) return migrated.failure();
  for (int i = 0; i < kReaders; ++i) {
    sqlite3* reader = Connect(path, problem);
    if (!reader) return Fail("cannot open the board database \"" + path + "\": " + problem);
    storage->readers().add(reader);
    // Makes SQLite refuse changes on this connection, which leaves writing to the writer and its
    // mutex_.
    Statement readOnly(reader, "PRAGMA query_only = 1");
    static_cast<void>(readOnly.step());
  }
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace marbloon::board
