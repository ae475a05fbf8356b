#pragma once

#include <string_view>

#include "base/Result.h"
#include "board/Verifier.h"

namespace marbloon::board {

// Plays a recording again on a headless machine, with the high-score file it names in memory,
// and gives what the game itself told of each game over. A failure: the recording cannot be
// read. The worker mode of marbloon-board runs this.
Result<Verdict> VerifyRecording(std::string_view recording);

// The same, in this process: for tests and for a server that trusts its own recordings.
class ReplayVerifier : public Verifier {
 public:
  Result<Verdict> verify(std::string_view recording) override { return VerifyRecording(recording); }
};

}  // namespace marbloon::board
