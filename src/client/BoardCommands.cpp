/*
 * Sends a saved recording to a board, or judges it here by replaying it and asking the board for
 * its current scores. SubmitRecording goes through read, parse, ticket, secret and send, and stops
 * at the first step that fails. CheckRun sends no run: it replays the recording in memory,
 * collects the finished games through Games, then reads the board's lists for each game that may
 * be ranked. Both write results to `out` and failures to `err`, and return the program's exit
 * status.
 */
#include "client/BoardCommands.h"

#include <string_view>
#include <vector>

#include "base/InputFile.h"
#include "base/QuotedText.h"
#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "game/HighScoreEntry.h"
#include "pc/Machine.h"
#include "run/Run.h"
#include "session/Replay.h"

namespace marbloon::client {

namespace {

// Returned by SubmitRecording when the file cannot be read or parsed, before anything reaches the
// board; later failures return 1.
constexpr int kUsageStatus = 2;

// What the game told of each game over, as the board collects it.
class Games : public game::GameReport {
 public:
  void gameOver(const game::GameOver& over) override { games.push_back(over); }
  std::vector<game::GameOver> games;
};

// The word printed for the player is also the `game` argument of BoardClient::board, so it must
// stay one of the two names that call takes.
std::string GameName(const game::GameOver& game) {
  return game.board == scores::HighScores::Board::kTimed ? "timed" : "shot";
}

// Where `score` would stand among `entries` (the best first), or why that cannot be told.
std::string Standing(const std::vector<Entry>& entries, int limit, int score) {
  // Only higher scores count, so equal scores share a place: 800 among 900, 800, 800 has one above
  // it and stands 2nd. The list holds at most `limit` entries, so when that many are higher the
  // true place is unknown: with 100 asked for, 99 above gives 100th, 100 above gives "below the
  // 100th".
  std::int64_t above = 0;
  for (const Entry& e : entries) above += e.score > score;
  if (above >= limit) return "below the " + Ordinal(limit);
  return Ordinal(above + 1);
}

}  // namespace

int SubmitRecording(const std::string& path, BoardClient& board, TextSink& out, TextSink& err) {
  InputFileRules rules{"recording", run::kMaxRecordingBytes, true, {}};
  Result<std::string> text = ReadInputFile(path, rules);
  if (!text) {
    err << "marbloon: " << text.error() << "\n";
    return kUsageStatus;
  }
  Result<session::Recording> recording = session::ParseRecording(*text);
  if (!recording) {
    err << "marbloon: the recording " << path << ": " << recording.error() << "\n";
    return kUsageStatus;
  }
  if (recording->ticket.empty()) {
    err << "marbloon: the recording " << path
        << " was not made for a board (it has no ticket): play with --board to make one\n";
    return 1;
  }
  Result<std::string> secret = SecretBeside(path);
  if (!secret) {
    err << "marbloon: " << secret.error() << "\n";
    return 1;
  }
  // This must come before send, which adds the secret of the ticket the recording names. Without a
  // kept secret the run is still sent, and the board's refusal is explained below.
  if (!secret->empty()) board.keepSecret(recording->ticket, *secret);
  Result<Sent> sent = board.send(*text);
  if (!sent) {
    err << "marbloon: " << sent.error() << "\n";
    return 1;
  }
  // A refusal arrives inside a successful Result, because the board did answer; the check above
  // covers only calls that failed.
  if (sent->refused) {
    err << "marbloon: " << Outcome(*sent) << "\n";
    if (sent->refused->code == "ticket-secret-missing")
      err << "marbloon: " << QuotePath(SecretPath(path))
          << " is not there: a recording made before tickets had secrets, or moved without its "
             "secret, cannot be sent\n";
    return 1;
  }
  for (const Placed& p : sent->placed) {
    out << wire::GameName(p.game) << " " << p.score << ": " << Ordinal(p.rankToday) << " today, "
        << Ordinal(p.rankAll) << " of all time; its recording is " << board.address().text()
        << "/api/v1/runs/" << p.run << "\n";
  }
  return 0;
}

int CheckRun(const session::Recording& recording, BoardClient& board, TextSink& out,
             TextSink& err) {
  Games games;
  files::MemoryFileSystem files;
  StringSink beeps;
  StringSink notes;
  run::HeadlessOptions options;
  options.report = &games;
  std::uint64_t elapsed = 0;
  // Taken as the replay ends, since the machine is not at hand after RunReplay returns; the
  // midnight check needs it.
  options.onEnd = [&elapsed](const pc::Machine& machine) { elapsed = machine.elapsedTicks(); };
  const int replayed = run::RunReplay(recording, files, beeps, notes, options);
  if (replayed == session::Replay::kDivergedStatus) {
    err << notes.text()
        << "marbloon: the board would refuse this run: its replay goes its own "
           "way\n";
    return replayed;
  }
  bool counts = true;
  // Notes a reason without returning, so that the player reads all the reasons that apply; one is
  // enough to make the final status 1.
  auto refuse = [&](const std::string& why) {
    out << "the board would refuse it: " << why << "\n";
    counts = false;
  };
  if (recording.ticket.empty()) refuse("it was not made for a board (it has no ticket)");
  // Ending exactly at midnight is already too late: a run that starts 100 ticks before it passes
  // with 99 elapsed ticks and is refused with 100.
  if (recording.startTick + elapsed >= pc::kTicksPerDay) refuse("it goes past midnight");
  if (games.games.empty()) refuse("no game ends in it");

  constexpr int kLimit = 100;
  int status = 0;
  int ranked = 0;
  for (const game::GameOver& game : games.games) {
    const int score = game::ScoreToStore(game.score);
    out << GameName(game) << " " << score << ": the replay proves it";
    // Only this game: the games after it are judged by themselves, as the board judges them.
    if (const std::string_view why = game::HiddenKeysBar(game.preset, game.bestReset);
        !why.empty()) {
      out << ", but the board will not rank it: " << why << "\n";
      continue;
    }
    ++ranked;
    Result<std::vector<Entry>> today = board.board(GameName(game), "day", kLimit);
    // Asked only when the first list came; otherwise its failure is carried over, and one error
    // line is printed for the game.
    Result<std::vector<Entry>> all =
        today ? board.board(GameName(game), "all", kLimit) : today.failure();
    if (!today || !all) {
      out << "; where it would stand is not known\n";
      err << "marbloon: " << (today ? all.error() : today.error()) << "\n";
      status = 1;
      continue;
    }
    out << "; it would stand " << Standing(*today, kLimit, score) << " today and "
        << Standing(*all, kLimit, score) << " of all time\n";
  }
  if (ranked == 0) counts = false;  // the board takes a run for the games it ranks
  if (!recording.ticket.empty())
    out << "not checked, as only the board knows: whether ticket " << recording.ticket
        << " is one it gave, unused and unexpired, and whether the run comes no sooner than its "
           "play takes\n";
  return counts ? status : 1;
}

}  // namespace marbloon::client
