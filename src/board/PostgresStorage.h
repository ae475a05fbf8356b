#pragma once

#include <memory>
#include <string>

#include "board/Storage.h"

namespace marbloon::board {

// The board in PostgreSQL, for several servers on one database: a ticket issued by one is
// redeemed by another, and the database decides which of two submissions of one ticket wins.
Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& url,
                                                     const OpenOptions& options = {});

}  // namespace marbloon::board
