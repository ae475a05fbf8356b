#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/TextSink.h"
#include "files/FileSystem.h"
#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "pc/Machine.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "session/Session.h"

namespace marbloon::run {

// A board's ticket as a run plays for it: its id, and the BIOS tick its clock starts at.
struct BoardTicket {
  std::string id;
  std::uint32_t startTick = 0;
};

// One start of the program as it plays for a board: told of every game, it sends them on.
class BoardPlayer : public game::GameReport {
 public:
  // The newest news of the board since the last call, for the title; none when nothing new.
  // Cheap enough for every idle.
  virtual std::optional<std::string> takeNews() { return std::nullopt; }
  // The new ticket once the old one expired, while the game is back at its title after a game:
  // the moment to end this start and begin anew for it. Given once; cheap enough for every
  // idle.
  virtual std::optional<BoardTicket> takeNextTicket() = 0;
};

// The board the program plays for, whichever client reaches it (the native one, the page's).
class BoardSeat {
 public:
  virtual ~BoardSeat() = default;

  // The ticket the first start plays for, or none (the program then plays for no board), and a
  // line for the player: for whom it plays, or why there is none (empty when the seat has told
  // it itself).
  struct First {
    std::optional<BoardTicket> ticket;
    std::string note;
  };
  virtual First firstTicket() = 0;
  // Where a start for `ticket` records; `anew` for each start after the first.
  virtual std::string recordPath(const BoardTicket& ticket, bool anew) = 0;
  // The player of one start, once its recording into `recordPath` has begun. It may listen to
  // `machine`, after the recorder; it goes before the session does.
  virtual std::unique_ptr<BoardPlayer> play(pc::Machine& machine, session::Session& session,
                                            const std::string& recordPath) = 0;
  // For a start that plays for no ticket, as the board could not give one at the start: a
  // player that asks again meanwhile and hands the ticket over as the next one, for the program
  // to start anew for it at the title. None: the program plays on for no board.
  virtual std::unique_ptr<BoardPlayer> lookAgain() { return nullptr; }
};

// What a front end gives the program: its machines and what it shows of a run. Everything but
// begin() has a default that does nothing, as a headless run needs.
class Stage {
 public:
  virtual ~Stage() = default;

  // The machine of the next start, its clock from `startTick` when given (a board's ticket);
  // the machine of the start before it, if any, is done with (a window stays for the new one).
  virtual pc::Machine& begin(std::optional<std::uint32_t> startTick) = 0;
  // The pace a replay keeps; none: as fast as it goes.
  virtual session::Pace* pace() { return nullptr; }
  // A start that cannot record: the run ends with status 1.
  virtual void cannotStart(const std::string& problem, TextSink& err);
  // The session has begun, replaying or recording into `recordPath` (empty when it records
  // nothing): the last moment before the game's first idle.
  virtual void started(session::Session& session, const std::string& recordPath);
  // Called in every idle, before the wait: a look at news from other threads. It must not
  // change what the game sees. None: nothing is looked at.
  virtual void setIdleWatch(std::function<void()> watch);
  // Ends the start at the first idle where `due` says so, as a closed window would, but what
  // shows it stays for the next start. None: the run goes on.
  virtual void endAtIdleWhen(std::function<bool()> due);
  // A line beside the game: the window's title.
  virtual void showNote(const std::string& text);
  // A run-time error's message, shown until the player has seen it.
  virtual void showFatalError(const std::string& message);
  // What must still be written when the display goes away, just before that ends the program.
  virtual void atLostDisplay(std::function<void()> last);
  // The status a start ends with, once its game has ended with `status`.
  virtual int finish(session::Session& session, int status, TextSink& err);
  // The program ends with this start: its last screen, and the status the program ends with.
  virtual int ended(session::Session& session, int status);
};

// What the command line (or the page) chose for a run.
struct ProgramChoices {
  // The recording to replay, read before the run; none: the program plays.
  const session::Recording* replay = nullptr;
  // A recording the front end finds only once the first machine stands (the page's dropped
  // file), asked when neither `replay` nor a board's ticket is there: 0 to go on, with `found`
  // set when there is one to replay, else the status to end with (the front end told why).
  std::function<int(std::optional<session::Recording>& found)> findReplay;
  // Where a replay's high-score file lives, for one who reads it afterwards; the program's own
  // when null.
  files::MemoryFileSystem* replayFiles = nullptr;
  // Where a run that plays records, unless a board's ticket says otherwise; none when empty.
  std::string recordPath;
  // The board's ticket that recording is made for; none when empty.
  std::string ticket;
};

// What others hang on to every start of the program.
struct ProgramHooks {
  // Each start's machine and session, before the first change and before the session begins.
  std::vector<std::function<void(pc::Machine& machine, session::Session& session)>> onStart;
  // Once a start's game has ended and the session finished, before its last screen.
  std::vector<std::function<void(pc::Machine& machine, session::Session& session)>> onEnd;
  // Told of every game, beside the board's player.
  std::vector<game::GameReport*> reports;
  // Called in every idle, beside the board's news; it must not change what the game sees.
  std::vector<std::function<void()>> everyIdle;
};

// The whole program on one front end: a replay or a game (recorded when asked, for a board's
// ticket when a seat gives one), its end, and a new start on the same stage whenever the board
// hands over a new ticket for an expired one.
class Program {
 public:
  // `scores`: the player's high-score file; `seat`: the board played for, if any.
  Program(Stage& stage, files::FileSystem& scores, TextSink& err, ProgramChoices choices,
          BoardSeat* seat = nullptr, ProgramHooks hooks = {});
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs it to its end and gives the status the program ends with.
  int run();

 private:
  // One start; `next` is then the board's new ticket when there is to be another.
  int start(std::optional<BoardTicket>& ticket, std::optional<BoardTicket>& next, bool anew,
            std::string note);

  Stage& stage_;
  files::FileSystem& scores_;
  TextSink& err_;
  ProgramChoices choices_;
  BoardSeat* seat_;
  ProgramHooks hooks_;
  std::optional<session::Recording> found_;  // the replay findReplay gave
};

}  // namespace marbloon::run
