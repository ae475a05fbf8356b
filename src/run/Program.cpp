/*
 * Plays the program on a front end's Stage, one start after another, until a start ends without a
 * new ticket. run() gets the first ticket from the seat and loops over start(), which asks the
 * stage for a machine, opens a session that replays or records, ties in the board's player and the
 * hooks, plays the game and then takes the ties off again. The two share `next`: a callback the
 * stage asks in idle fills it, which ends the start and sends run() round once more.
 */
#include "run/Program.h"

#include <utility>

#include "play/Play.h"
#include "run/Run.h"
#include "shell/Game.h"

namespace marbloon::run {
namespace {

// Tells every report of a game in turn.
class Reports final : public game::GameReport {
 public:
  explicit Reports(std::vector<game::GameReport*> all) : all_(std::move(all)) {}
  // The one to hand the game: none, the only one, or all of them through this.
  game::GameReport* handed() {
    // With two or more reports the game gets a pointer to this object, which must then outlive it;
    // start() keeps it outside the game's block.
    if (all_.empty()) return nullptr;
    return all_.size() == 1 ? all_.front() : this;
  }
  void gameOver(const game::GameOver& game) override {
    for (game::GameReport* report : all_) report->gameOver(game);
  }
  void backAtTitle() override {
    for (game::GameReport* report : all_) report->backAtTitle();
  }
  void gameStarts(const game::GameStart& start) override {
    for (game::GameReport* report : all_) report->gameStarts(start);
  }
  void passPlayed(const game::PassPlayed& pass) override {
    for (game::GameReport* report : all_) report->passPlayed(pass);
  }

 private:
  std::vector<game::GameReport*> all_;
};

// Arms the end for a board's new ticket only between games, once one was played (or at once,
// for a start that plays for no ticket): a front end that waits on input alone need not wake at
// every tick before then.
class BetweenGames final : public game::GameReport {
 public:
  BetweenGames(Stage& stage, std::function<bool()> due, bool played)
      : stage_(stage), due_(std::move(due)), played_(played) {}
  void gameOver(const game::GameOver&) override { played_ = true; }
  // A game that never reached gameOver() leaves played_ as it was. The stage gets a copy of due_,
  // so the same question can be armed again at a later title.
  void backAtTitle() override {
    if (played_) stage_.endAtIdleWhen(due_);
  }
  // Disarms while a game runs, so that a ticket arriving meanwhile waits for the title instead of
  // cutting the game short.
  void gameStarts(const game::GameStart&) override { stage_.endAtIdleWhen(nullptr); }

 private:
  Stage& stage_;
  std::function<bool()> due_;
  bool played_;
};

}  // namespace

void Stage::cannotStart(const std::string& problem, TextSink& err) {
  err << "marbloon: " << problem << "\n";
}
void Stage::started(session::Session&, const std::string&) {}
void Stage::setIdleWatch(std::function<void()>) {}
void Stage::endAtIdleWhen(std::function<bool()>) {}
void Stage::showNote(const std::string&) {}
void Stage::showFatalError(const std::string&) {}
void Stage::atLostDisplay(std::function<void()>) {}
int Stage::finish(session::Session& session, int status, TextSink& err) {
  return session.finish(status, err);
}
int Stage::ended(session::Session&, int status) { return status; }

Program::Program(Stage& stage, files::FileSystem& scores, TextSink& err, ProgramChoices choices,
                 BoardSeat* seat, ProgramHooks hooks)
    : stage_(stage),
      scores_(scores),
      err_(err),
      choices_(std::move(choices)),
      seat_(seat),
      hooks_(std::move(hooks)) {}

int Program::run() {
  // Playing for a board: a ticket first, whose start the clock and the recording take.
  std::optional<BoardTicket> ticket;
  std::string note;
  // With a replay chosen the seat is not asked, so `ticket` stays empty and start() makes no
  // player.
  if (seat_ && !choices_.replay) {
    BoardSeat::First first = seat_->firstTicket();
    ticket = std::move(first.ticket);
    note = std::move(first.note);
  }
  for (bool anew = false;; anew = true) {
    std::optional<BoardTicket> next;
    const int status = start(ticket, next, anew, std::move(note));
    if (!next) return status;
    // `ticket` is still the one of the start just ended: a value means it was replaced, none means
    // lookAgain() brought the first. So this comes before the move below.
    note = ticket ? "the ticket had expired: play goes on for a new one"
                  : "the board is back: play goes on for it";
    // That start's recording is whole; the next one records from the new ticket's start.
    ticket = std::move(next);
  }
}

int Program::start(std::optional<BoardTicket>& ticket, std::optional<BoardTicket>& next, bool anew,
                   std::string note) {
  BoardSeat* seat = ticket ? seat_ : nullptr;
  const std::string recordPath = seat ? seat->recordPath(*ticket, anew) : choices_.recordPath;
  pc::Machine& machine = stage_.begin(ticket ? std::optional(ticket->startTick) : std::nullopt);

  const session::Recording* replay = choices_.replay;
  if (!replay && !ticket && !anew && choices_.findReplay) {
    // A status other than 0 ends the run here: no session was begun, `next` is empty, and the
    // stage's ended() is not called.
    if (const int status = choices_.findReplay(found_); status != 0) return status;
    if (found_) replay = &*found_;
  }
  files::MemoryFileSystem ownReplayFiles;
  files::MemoryFileSystem& replayFiles =
      choices_.replayFiles ? *choices_.replayFiles : ownReplayFiles;
  files::FileSystem& files = replay ? static_cast<files::FileSystem&>(replayFiles) : scores_;

  session::Session session(machine);
  for (const auto& hook : hooks_.onStart) hook(machine, session);
  if (replay) {
    play::StartReplay(session, replayFiles, *replay, stage_.pace());
  } else if (Status started = play::StartRecording(session, scores_, recordPath,
                                                   ticket ? ticket->id : choices_.ticket);
             !started) {
    stage_.cannotStart(started.error(), err_);
    return 1;
  }
  stage_.started(session, replay ? std::string() : recordPath);

  // Declared after the session, so that it is destroyed before it, as BoardSeat::play() asks.
  std::unique_ptr<BoardPlayer> player;
  if (seat && !replay) player = seat->play(machine, session, recordPath);
  const bool looking = !seat && seat_ && !replay;
  if (looking) player = seat_->lookAgain();
  const bool watching = player || !hooks_.everyIdle.empty();
  if (watching) {
    stage_.setIdleWatch([this, &player] {
      if (player)
        if (auto news = player->takeNews()) {
          // The title may show it cut short: here it is whole.
          err_ << "marbloon: " << *news << "\n";
          stage_.showNote(*news);
        }
      for (const auto& watch : hooks_.everyIdle) watch();
    });
  }
  std::optional<BetweenGames> between;
  if (player) {
    between.emplace(
        stage_,
        [&player, &next] {
          // A ticket is given only once, so it goes straight into run()'s `next`; true then ends
          // this start.
          next = player->takeNextTicket();
          return next.has_value();
        },
        looking);
  }
  std::vector<game::GameReport*> all;
  // The player stands before `between`, so it hears of the title before the end is armed.
  if (player) all.insert(all.end(), {player.get(), &*between});
  all.insert(all.end(), hooks_.reports.begin(), hooks_.reports.end());
  Reports reports(std::move(all));
  if (!note.empty()) {
    err_ << "marbloon: " << note << "\n";
    stage_.showNote(note);
  }

  int status = 0;
  {
    shell::Game game(machine, files, reports.handed());
    stage_.atLostDisplay([this, &session] { session.stopInIdle(1, err_); });
    // RunGame() is an argument, so the whole game has been played before finish() is entered with
    // its status.
    status = stage_.finish(
        session,
        RunGame(game, err_, [this](const std::string& message) { stage_.showFatalError(message); }),
        err_);
    stage_.atLostDisplay({});
  }
  // What they look at goes with this start.
  if (watching) stage_.setIdleWatch({});
  if (player) stage_.endAtIdleWhen({});
  for (const auto& hook : hooks_.onEnd) hook(machine, session);
  // With another start to come, the last screen is left out: ended() belongs to the program's end.
  if (next) return status;
  return stage_.ended(session, status);
}

}  // namespace marbloon::run
