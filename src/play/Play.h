#pragma once

#include <functional>
#include <string>

#include "base/Result.h"
#include "base/TextSink.h"
#include "files/FileSystem.h"
#include "files/MemoryFileSystem.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "session/Session.h"
#include "shell/Game.h"

// The game on a session, as the program and the board's replay both run it.
namespace marbloon::play {

// Runs the game until it ends and gives the exit status: the player's quit or the end of a
// script (0), a run-time error (1: shown on the screen and on `err`, then handed to `onFatal`,
// where a window shows it until the player has seen it).
int RunGame(shell::Game& game, TextSink& err,
            const std::function<void(const std::string& message)>& onFatal = {});

// A session's start, the same in every front end. A replay's high-score file lives in memory
// (the real one is never touched), starting as the recording found it; at the recorded pace
// when a `pace` is given.
void StartReplay(session::Session& session, files::MemoryFileSystem& files,
                 const session::Recording& recording, session::Pace* pace = nullptr);
// A recording into `path` (none when it is empty) from the high-score file as `files` has it
// now, or the problem that keeps it from being made.
Status StartRecording(session::Session& session, files::FileSystem& files, const std::string& path,
                      const std::string& ticket = {});

}  // namespace marbloon::play
