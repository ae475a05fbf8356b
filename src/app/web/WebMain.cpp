// The browser's entry point: the same game on the web backend, its best scores kept in
// IndexedDB; ?record offers the run's recording as a download, ?replay=URL (or a recording
// dropped on the page) shows one at its recorded pace; ?board=URL&player=NAME plays for a
// board, which is sent the recording after every game.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/web/WebFileSystem.h"
#include "base/TextSink.h"
#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "ghost/Ghost.h"
#include "live/web/WebBoard.h"
#include "live/web/WebGhost.h"
#include "live/web/WebMachine.h"
#include "live/web/WebPage.h"
#include "run/Program.h"
#include "run/Run.h"
#include "session/Session.h"

namespace {

constexpr const char* kScoreFolder = "/scores";
constexpr const char* kReplayFile = "/replay.txt";
constexpr const char* kRecordFile = "/recording.txt";

// The browser's console, through standard error: no C++ stream is linked into the page.
class ConsoleSink final : public marbloon::TextSink {
 public:
  void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

// The page's clock and its wait, for a replay at the recorded pace.
class PagePace : public marbloon::session::Pace {
 public:
  explicit PagePace(marbloon::web::WebMachine& page) : page_(page) {}
  std::uint64_t microseconds() override { return page_.steadyMicroseconds(); }
  void waitUntil(std::uint64_t microseconds) override { page_.watchUntil(microseconds); }

 private:
  marbloon::web::WebMachine& page_;
};

std::optional<marbloon::run::BoardTicket> Checked(const char* id, std::uint32_t start) {
  if (!marbloon::session::IsTicketText(id) || start >= marbloon::pc::kTicksPerDay)
    return std::nullopt;
  return marbloon::run::BoardTicket{id, start};
}

// Each game's end sends the board the recording so far; the board adds the games it had not
// seen, so a send that failed goes again with the next one. When the ticket has expired and
// the page has taken a new one, the program starts anew between games, for a recording of the
// new ticket's own.
class BoardSender final : public marbloon::run::BoardPlayer {
 public:
  explicit BoardSender(marbloon::session::Session& session) : session_(session) {}
  void gameOver(const marbloon::game::GameOver&) override {
    session_.flushRecording();
    marbloon_board_send(kRecordFile);
    played_ = true;
  }
  void backAtTitle() override { betweenGames_ = played_; }
  void gameStarts(const marbloon::game::GameStart&) override { betweenGames_ = false; }
  std::optional<marbloon::run::BoardTicket> takeNextTicket() override {
    if (!betweenGames_) return std::nullopt;
    char id[80] = {};
    std::uint32_t start = 0;
    if (marbloon_board_next(id, sizeof id, &start) <= 0) return std::nullopt;
    return Checked(id, start);
  }

 private:
  marbloon::session::Session& session_;
  bool played_ = false;
  bool betweenGames_ = false;
};

// The page's board: ?board=URL&player=NAME, in board.js.
class PageSeat final : public marbloon::run::BoardSeat {
 public:
  // `replaying`: the page shows the boards, but takes no ticket.
  explicit PageSeat(bool replaying) : replaying_(replaying) {}
  First firstTicket() override {
    char id[80] = {};
    std::uint32_t start = 0;
    if (marbloon_board_start(replaying_ ? 0 : 1, id, sizeof id, &start) <= 0) return {};
    return {Checked(id, start), {}};  // the page says why there is none
  }
  std::string recordPath(const marbloon::run::BoardTicket&, bool) override { return kRecordFile; }
  std::unique_ptr<marbloon::run::BoardPlayer> play(marbloon::pc::Machine&,
                                                   marbloon::session::Session& session,
                                                   const std::string&) override {
    return std::make_unique<BoardSender>(session);
  }

 private:
  bool replaying_;
};

constexpr const char* kGhostPrefix = "/ghost-";

// The runs the page fetched to race, each replayed here as the board replays it; a run that
// does not replay as recorded is left out, with a line in the console.
std::vector<marbloon::ghost::GhostGame> PageGhost(ConsoleSink& console) {
  std::vector<marbloon::ghost::GhostGame> games;
  if (marbloon_page_ghost(kGhostPrefix) <= 0) return games;
  std::ifstream list(std::string(kGhostPrefix) + "list");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string n, kind, name;
    int score = 0;
    fields >> n >> kind >> score;
    std::getline(fields >> std::ws, name);
    auto recording = marbloon::run::LoadRecording(kGhostPrefix + n + ".txt");
    auto played =
        recording ? marbloon::ghost::ReplayGames(*recording, name)
                  : marbloon::Result<std::vector<marbloon::ghost::GhostGame>>(recording.failure());
    if (!played) {
      console << "marbloon: no ghost: " << played.error() << "\n";
      continue;
    }
    marbloon::ghost::GhostPick pick;
    if (kind != "-") {
      pick.board = kind == "timed" ? marbloon::scores::HighScores::Board::kTimed
                                   : marbloon::scores::HighScores::Board::kShot;
      pick.score = score;
    }
    for (auto& game : marbloon::ghost::PickGames(std::move(*played), pick))
      games.push_back(std::move(game));
  }
  return games;
}

// Tells the page where the ghost stands after every pass, and that it is gone between games.
class GhostShow final : public marbloon::game::GameReport {
 public:
  explicit GhostShow(const marbloon::ghost::Ghost& ghost) : ghost_(ghost) {}
  void gameOver(const marbloon::game::GameOver&) override { show(); }
  void backAtTitle() override { show(); }
  void gameStarts(const marbloon::game::GameStart&) override { show(); }
  void passPlayed(const marbloon::game::PassPlayed&) override { show(); }

 private:
  void show() {
    const auto view = ghost_.view();
    const marbloon::game::PassPlayed pass = view ? view->pass : marbloon::game::PassPlayed{};
    const bool shown = view && view->playing;
    marbloon_ghost_show(shown ? 1 : 0, static_cast<int>(pass.gunX), pass.bulletInAir ? 1 : 0,
                        static_cast<int>(pass.bulletX), static_cast<int>(pass.bulletY),
                        ghost_.caption().c_str());
  }
  const marbloon::ghost::Ghost& ghost_;
};

// The program on the page's canvas; ?record offers the recording as a download, once.
class PageStage final : public marbloon::run::Stage {
 public:
  PageStage(const marbloon::live::WindowOptions& options, bool offer)
      : options_(options), offer_(offer) {}

  marbloon::pc::Machine& begin(std::optional<std::uint32_t> startTick) override {
    pace_.reset();
    machine_.reset();
    machine_ = std::make_unique<marbloon::web::WebMachine>(options_, startTick);
    pace_.emplace(*machine_);
    return *machine_;
  }
  marbloon::web::WebMachine& machine() { return *machine_; }
  marbloon::session::Pace* pace() override { return &*pace_; }
  void cannotStart(const std::string& problem, marbloon::TextSink&) override {
    machine_->showFatalError(problem);
  }
  void started(marbloon::session::Session&, const std::string& recordPath) override {
    if (!offer_ || offered_ || recordPath.empty()) return;
    marbloon_offer_recording(kRecordFile);
    offered_ = true;
  }
  void endAtIdleWhen(std::function<bool()> due) override {
    machine_->endAtIdleWhen(std::move(due));
  }
  void setIdleWatch(std::function<void()> watch) override {
    machine_->setIdleWatch(std::move(watch));
  }
  void showFatalError(const std::string& message) override { machine_->showFatalError(message); }
  int ended(marbloon::session::Session&, int status) override {
    if (status == 0) machine_->showEnded();
    if (status == marbloon::session::Replay::kDivergedStatus)
      machine_->showFatalError("the replay went its own way");
    return status;
  }

 private:
  const marbloon::live::WindowOptions& options_;
  bool offer_;
  bool offered_ = false;
  std::unique_ptr<marbloon::web::WebMachine> machine_;
  std::optional<PagePace> pace_;
};

}  // namespace

int main() {
  // Emscripten's C library starts with a umask of 0777, which leaves a file made with it (the
  // recording the page offers and sends) readable by nobody; a desktop's usual mask instead.
  ::umask(022);
  ConsoleSink console;
  try {
    const bool persistent = marbloon_store_mount(kScoreFolder) == kStoreOk;
    marbloon::live::WindowOptions options;
    options.mute = marbloon_page_flag("mute") != 0;  // the page's "?mute"
    marbloon::app::WebFileSystem scoreFiles(kScoreFolder, persistent);
    const bool record = marbloon_page_flag("record") != 0;
    PageStage stage(options, record);
    PageSeat seat(marbloon_page_flag("replay") != 0);
    marbloon::run::ProgramChoices choices;
    if (record) choices.recordPath = kRecordFile;
    // ?replay=URL or a recording dropped on the page, once the canvas stands.
    choices.findReplay = [&stage, &console](std::optional<marbloon::session::Recording>& found) {
      const int asked = marbloon_page_recording(kReplayFile);
      if (asked < 0) return 2;  // the page says why
      if (asked == 0) return 0;
      marbloon::Result<marbloon::session::Recording> recording =
          marbloon::run::LoadRecording(kReplayFile);
      if (!recording) {
        console << "marbloon: " << recording.error() << "\n";
        stage.machine().showFatalError("a bad recording: " + recording.error());
        return 2;
      }
      found = std::move(*recording);
      return 0;
    };
    // Replayed once, raced in every start of the program; none while watching a run.
    marbloon::run::ProgramHooks hooks;
    const std::vector<marbloon::ghost::GhostGame> ghostGames =
        marbloon_page_flag("replay") ? std::vector<marbloon::ghost::GhostGame>()
                                     : PageGhost(console);
    std::optional<marbloon::ghost::Ghost> ghost;
    std::optional<GhostShow> shown;
    if (!ghostGames.empty()) {
      ghost.emplace(ghostGames);
      shown.emplace(*ghost);
      hooks.reports.insert(hooks.reports.end(), {&*ghost, &*shown});
    }
    return marbloon::run::Program(stage, scoreFiles, console, std::move(choices), &seat,
                                  std::move(hooks))
        .run();
  } catch (const std::exception& error) {
    console << "marbloon: " << error.what() << "\n";
    marbloon_pointer_lock(0);
    marbloon_page_state("failed", error.what());
    return 1;
  }
}
