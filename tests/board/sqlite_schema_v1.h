#pragma once

namespace marbloon::testing {

// The tables of a SQLite board at version 1, before the digests of inputs, for the tests of
// its migration; a test adds its rows and `PRAGMA user_version = 1`.
inline constexpr const char kSqliteSchemaVersion1[] = R"sql(
CREATE TABLE tickets (
  id TEXT PRIMARY KEY, player TEXT NOT NULL, start_tick INTEGER NOT NULL,
  issued_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,
  games INTEGER NOT NULL DEFAULT 0, proven_idles INTEGER NOT NULL DEFAULT 0,
  recording TEXT NOT NULL DEFAULT '');
CREATE TABLE runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ticket TEXT NOT NULL REFERENCES tickets(id),
  player TEXT NOT NULL, game TEXT NOT NULL CHECK (game IN ('timed', 'shot')),
  score INTEGER NOT NULL, ended_idle INTEGER NOT NULL, accepted_at INTEGER NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0);
CREATE INDEX runs_by_score ON runs (game, hidden, score DESC, accepted_at);
CREATE INDEX runs_by_time ON runs (game, hidden, accepted_at);
)sql";

}  // namespace marbloon::testing
