#pragma once

#include <memory>
#include <string>

#include "board/Storage.h"

namespace marbloon::board {

// The board in one SQLite file, in WAL mode so that readers never wait for the writer.
// Several servers may open the same file; a submission holds the write lock only while it
// stores what it has verified.
Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path,
                                                   const OpenOptions& options = {});

}  // namespace marbloon::board
