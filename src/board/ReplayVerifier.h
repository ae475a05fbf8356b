#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "board/Verifier.h"
#include "session/Recording.h"

namespace marbloon::board {

// Plays a recording again on a headless machine, with the high-score file it names in memory,
// and gives what the game itself told of each game over. A failure: the recording cannot be
// read. The worker mode of marbloon-board runs this.
Result<Verdict> VerifyRecording(std::string_view recording);

// SHA-256, in hex, of the inputs of one game of `recording`: every change after the idle
// `after` (the end of the game before; none: from the start) up to and through the idle
// `through` in which the game ended, each at its idle counted from the first of them. Left
// out: what the ticket fixes or names (the ticket, the start), the checks that chain the
// lines to it, the high-score file the run began with (the machine's, not the player's), and
// all after the game's end, where the name of a best is typed, and what changes nothing the
// game can observe (a mouse move of nothing, buttons pressed as they were). Each tick run counts as
// its ticks one idle at a time, and the ticks of one idle as one, so that the same inputs written
// another way digest alike.
std::string InputsDigest(const session::Recording& recording, std::optional<std::uint64_t> after,
                         std::uint64_t through);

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
