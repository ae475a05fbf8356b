#include "board/ReplayVerifier.h"

#include "base/TextSink.h"
#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "game/HighScoreEntry.h"
#include "pc/VirtualMachine.h"
#include "run/Run.h"
#include "scores/HighScores.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "session/Session.h"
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

  // The same replay as every other front end's; only what the game tells is the board's own.
  pc::VirtualMachine machine(recording->startTick);
  files::MemoryFileSystem files;
  Collector collector(machine);
  session::Session session(machine);
  run::StartReplay(session, files, *recording);
  StringSink notes;
  int status = 0;
  {
    shell::Game game(machine, files, &collector);
    status = run::RunGame(game, notes);
  }
  verdict.diverged = session.finish(status, notes) == session::Replay::kDivergedStatus;
  verdict.games = std::move(collector.games);
  verdict.idles = machine.idleCount();
  verdict.elapsedTicks = machine.elapsedTicks();
  verdict.crossedMidnight =
      recording->startTick + machine.elapsedTicks() >= static_cast<std::uint64_t>(pc::kTicksPerDay);
  return verdict;
}

}  // namespace marbloon::board
