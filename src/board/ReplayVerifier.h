#pragma once

#include <string_view>

#include "base/Result.h"
#include "board/Verifier.h"

namespace marbloon::board {

// Plays a recording again on a headless machine, with the high-score file it names in memory,
// and gives what the game itself told of each game over. A failure: the recording cannot be
// read. The worker mode of marbloon-board runs this.
Result<Verdict> VerifyRecording(std::string_view recording);

// The worker mode of marbloon-board: answers each recording that comes on `in` (its length
// in decimal and a newline, then its bytes) with one line of VerdictJson on `out`, until `in`
// ends. 0 at the end of `in`; 1 for input that breaks off or is not in that form.
int ServeVerifications(int in, int out);

// The same, in this process: for tests and for a server that trusts its own recordings.
class ReplayVerifier : public Verifier {
 public:
  Result<Verdict> verify(std::string_view recording) override { return VerifyRecording(recording); }
};

}  // namespace marbloon::board
