#include "board/ReplayVerifier.h"

#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "game/HighScoreEntry.h"
#include "pc/ProgramExit.h"
#include "pc/RuntimeError.h"
#include "pc/VirtualMachine.h"
#include "scores/HighScores.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "shell/Game.h"

namespace marbloon::board {

namespace {

// What the game tells of each game over, with the idle it came in.
class Collector : public game::GameReport {
 public:
  explicit Collector(const pc::Machine& machine) : machine_(machine) {}
  void gameOver(const game::GameOver& over) override {
    const GameKind kind =
        over.board == scores::HighScores::Board::kTimed ? GameKind::kTimed : GameKind::kShot;
    games.push_back(
        {kind, game::ScoreToStore(over.score), machine_.idleCount(), over.preset, over.bestReset});
  }
  std::vector<FinishedGame> games;

 private:
  const pc::Machine& machine_;
};

}  // namespace

Result<Verdict> VerifyRecording(std::string_view text) {
  Result<session::Recording> recording = session::ParseRecording(text);
  if (!recording) return recording.failure();
  Verdict verdict;
  verdict.ticket = recording->ticket;
  verdict.startTick = recording->startTick;

  pc::VirtualMachine machine(recording->startTick);
  files::MemoryFileSystem files;
  if (recording->file) files.SetFile(scores::HighScores::kFileName, *recording->file);
  Collector collector(machine);
  session::Replay replay(*recording);
  machine.replayFrom(replay);
  int status = 0;
  {
    shell::Game game(machine, files, &collector);
    try {
      game.RunMainLoop();
    } catch (const pc::ProgramExit& exit) {
      status = exit.status;
    } catch (const pc::RuntimeError&) {
      // A file error ends the run as it ended the recorded one; the replay's check says whether
      // it did.
      status = 1;
    }
  }
  verdict.games = std::move(collector.games);
  verdict.idles = machine.idleCount();
  verdict.elapsedTicks = machine.elapsedTicks();
  verdict.crossedMidnight =
      recording->startTick + machine.elapsedTicks() >= static_cast<std::uint64_t>(pc::kTicksPerDay);
  verdict.diverged = !replay.verify(machine, status).ok();
  return verdict;
}

}  // namespace marbloon::board
