#include "board/PostgresStorage.h"
#include "board/SqliteStorage.h"
#include "board/Storage.h"

namespace marbloon::board {

Result<std::unique_ptr<Storage>> OpenStorage(const std::string& db) {
  if (db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0)
    return OpenPostgresStorage(db);
  return OpenSqliteStorage(db);
}

}  // namespace marbloon::board
