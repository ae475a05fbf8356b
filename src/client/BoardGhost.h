#pragma once

#include <string>
#include <vector>

#include "base/Result.h"
#include "client/BoardClient.h"
#include "ghost/Ghost.h"

namespace marbloon::client {

// Whether `what` names a run on a board: http[s]://host[:port]/api/v1/runs/N.
bool IsRunUrl(const std::string& what);

// The ghost `what` names: "best" (on the board at `board`: today's best of each kind, else the
// best of all time), a run's URL, or a recording's file. A board's run never changes: it is
// fetched once and kept in `cacheFolder`. A failure is one line; the game plays without one.
Result<std::vector<ghost::GhostGame>> LoadGhost(const std::string& what, const std::string& board,
                                                const std::string& cacheFolder,
                                                Timeouts timeouts = {});

}  // namespace marbloon::client
