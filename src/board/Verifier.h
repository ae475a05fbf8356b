#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "board/Board.h"

namespace marbloon::board {

// What a replay of a submitted recording proved.
struct Verdict {
  std::string ticket;  // the ticket the recording names
  std::uint32_t startTick = 0;
  std::vector<FinishedGame> games;  // every game that finished in it, in order
  std::uint64_t idles = 0;          // how far the replay went
  std::uint64_t elapsedTicks = 0;   // the play time it covers
  bool crossedMidnight = false;
  bool diverged = false;  // the run went its own way where the recording says otherwise
};

// The most a replay may cost: a run costs in proportion to the play time it records, so a
// recording cannot cost more than the time it claims. 0: the verifier's own limit.
struct ReplayBudget {
  int cpuSeconds = 0;
};

// Plays a recording again and says what it proved; a failure is a recording that cannot be
// replayed at all (unreadable, damaged, too costly), with the reason.
class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual Result<Verdict> verify(std::string_view recording) = 0;
  // Whether a recording sent now would be replayed: a replay in this process always is.
  virtual Status answers() { return {}; }
  // A verifier that cannot stop a replay early replays it whole.
  virtual Result<Verdict> verify(std::string_view recording, ReplayBudget) {
    return verify(recording);
  }
};

}  // namespace marbloon::board
