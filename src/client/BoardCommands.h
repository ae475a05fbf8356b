#pragma once

#include <string>

#include "base/TextSink.h"
#include "client/BoardClient.h"
#include "session/Recording.h"

namespace marbloon::client {

// marbloon --submit FILE --board URL: sends a recording made for the board (one the board
// could not be reached for while it was played), and says what the board made of it. 0 when
// it took a game, 1 when it took none or could not be reached, 2 for a file that is no
// recording.
int SubmitRecording(const std::string& path, BoardClient& board, TextSink& out, TextSink& err);

// marbloon --headless --replay FILE --board URL: replays the run here, with the code the board
// replays it with, says which games it proves, whether the board's rules on a run would take
// each, and where each would stand on the board now; nothing is sent. What the board alone
// knows stays unchecked: whether its ticket is one the board gave, unused and unexpired, and
// whether the run was sent no sooner than its play takes. 0 when every game would count, 1
// when one would not or the board could not be read, 3 for a replay that goes its own way.
int CheckRun(const session::Recording& recording, BoardClient& board, TextSink& out, TextSink& err);

}  // namespace marbloon::client
