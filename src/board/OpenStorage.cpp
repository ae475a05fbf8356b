#include <utility>

#include "board/PostgresStorage.h"
#include "board/SqliteStorage.h"
#include "board/Storage.h"

namespace marbloon::board {

namespace {

bool IsPostgres(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

}  // namespace

Result<std::unique_ptr<Storage>> OpenStorage(const std::string& db, const OpenOptions& options) {
  if (IsPostgres(db)) return OpenPostgresStorage(db, options);
  return OpenSqliteStorage(db, options);
}

std::string DatabaseName(const std::string& db) {
  if (!IsPostgres(db)) return "\"" + db + "\"";
  std::string name = db;
  // postgresql://USER:PASSWORD@HOST/...: the user stays, the password goes.
  const std::size_t from = name.find("://") + 3;
  const std::size_t authority = name.find_first_of("/?", from);
  const std::size_t at = name.rfind('@', authority);
  if (at != std::string::npos && at >= from) {
    const std::size_t colon = name.find(':', from);
    if (colon != std::string::npos && colon < at) name.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=PASSWORD&...
  for (std::size_t key = name.find("password=", from); key != std::string::npos;
       key = name.find("password=", key + 1)) {
    if (name[key - 1] != '?' && name[key - 1] != '&') continue;
    const std::size_t value = key + 9;
    const std::size_t end = name.find('&', value);
    name.replace(value, (end == std::string::npos ? name.size() : end) - value, "***");
  }
  return name;
}

Status FillDigests(Storage& storage, Verifier& verifier,
                   const std::function<void(const std::string&)>& log) {
  Result<std::vector<UndigestedRun>> runs = storage.undigested();
  if (!runs) return runs.failure();
  if (runs->empty()) return {};
  log("board database: " + std::to_string(runs->size()) +
      " runs from before the copy digest; replaying them for it");
  // The runs of one ticket come together and share its recording: one replay for them all.
  std::string replayed;
  Result<Verdict> verdict = Fail("none yet");
  int given = 0;
  for (const UndigestedRun& run : *runs) {
    if (run.recording != replayed || !verdict) {
      verdict = verifier.verify(run.recording);
      replayed = run.recording;
    }
    const FinishedGame* game = nullptr;
    if (verdict) {
      for (const FinishedGame& g : verdict->games) {
        if (g.endedIdle == run.endedIdle && g.game == run.game && g.score == run.score) game = &g;
      }
    }
    const std::string which = "board database: run " + std::to_string(run.id);
    if (!game || game->inputs.empty()) {
      log(which + ": its replay no longer gives its game, so it keeps no digest");
      continue;
    }
    Result<bool> set = storage.setDigest(run.id, game->inputs);
    if (!set) return set.failure();
    if (!*set) {
      log(which +
          " repeats the inputs of another run, so it keeps no digest (marbloon-board "
          "hide " +
          std::to_string(run.id) + " takes it off the boards)");
      continue;
    }
    ++given;
  }
  log("board database: " + std::to_string(given) + " of " + std::to_string(runs->size()) +
      " runs given their digest");
  return {};
}

}  // namespace marbloon::board
