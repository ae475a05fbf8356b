/*
 * Brings a session to its start, from a recording or into a new one, and turns whatever ends the
 * main loop into an exit status. Both starts deal with the high-score file first: a replay puts
 * the recorded copy in memory, a recording stores the present contents.
 */
#include "play/Play.h"

#include "pc/ProgramExit.h"
#include "pc/RuntimeError.h"
#include "scores/HighScores.h"

namespace marbloon::play {
namespace {

// 1 MiB, the limit given when the high-score file is read for a recording.
constexpr std::size_t kMaxRecordedFile = 1 << 20;

}  // namespace

int RunGame(shell::Game& game, TextSink& err,
            const std::function<void(const std::string& message)>& onFatal) {
  try {
    game.RunMainLoop();
  } catch (const pc::ProgramExit& exit) {
    return exit.status;
  } catch (const pc::RuntimeError& error) {
    const std::string message = shell::RuntimeErrorText(error);
    shell::ShowRuntimeError(game.screen(), message);
    err << "marbloon: " << error.report() << "\n";
    // Last, because onFatal may itself throw ProgramExit; by now the message is on the screen and
    // in `err`.
    if (onFatal) {
      try {
        onFatal(message);
      } catch (const pc::ProgramExit&) {
        // The window was closed on the message: the error's status stands.
      }
    }
    return 1;
  }
}

void StartReplay(session::Session& session, files::MemoryFileSystem& files,
                 const session::Recording& recording, session::Pace* pace) {
  if (recording.file) files.SetFile(scores::HighScores::kFileName, *recording.file);
  session.replay(recording, pace);
}

Status StartRecording(session::Session& session, files::FileSystem& files, const std::string& path,
                      const std::string& ticket) {
  if (path.empty()) return {};
  auto bytes = files::ReadWholeFile(files, scores::HighScores::kFileName, kMaxRecordedFile);
  if (!bytes) return Fail("cannot record: " + scores::ReadFailureReport(bytes.failure()));
  return session.record(path, *bytes, ticket);
}

}  // namespace marbloon::play
