// The browser's entry point: the same game on the web backend, its best scores kept in
// IndexedDB; ?record offers the run's recording as a download, ?replay=URL (or a recording
// dropped on the page) shows one at its recorded pace; ?board=URL&player=NAME plays for a
// board, which is sent the recording after every game.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <fstream>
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
#include "run/Run.h"
#include "session/Session.h"
#include "shell/Game.h"

namespace {

constexpr const char* kScoreFolder = "/scores";
constexpr const char* kReplayFile = "/replay.txt";
constexpr const char* kRecordFile = "/recording.txt";

// The page's clock and its wait, for a replay at the recorded pace.
// The browser's console, through standard error: no C++ stream is linked into the page.
class ConsoleSink final : public marbloon::TextSink {
 public:
  void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

class PagePace : public marbloon::session::Pace {
 public:
  explicit PagePace(marbloon::web::WebMachine& page) : page_(page) {}
  std::uint64_t microseconds() override { return page_.steadyMicroseconds(); }
  void waitUntil(std::uint64_t microseconds) override { page_.watchUntil(microseconds); }

 private:
  marbloon::web::WebMachine& page_;
};

// The board's ticket for this visit, when the page plays for one and got it.
struct BoardTicket {
  std::string id;
  std::uint32_t startTick = 0;
};

std::optional<BoardTicket> Checked(const char* id, std::uint32_t start) {
  if (!marbloon::session::IsTicketText(id) || start >= marbloon::pc::kTicksPerDay)
    return std::nullopt;
  return BoardTicket{id, start};
}

std::optional<BoardTicket> TakeTicket(bool replaying) {
  char id[80] = {};
  std::uint32_t start = 0;
  if (marbloon_board_start(replaying ? 0 : 1, id, sizeof id, &start) <= 0) return std::nullopt;
  return Checked(id, start);
}

// Each game's end sends the board the recording so far; the board adds the games it had not
// seen, so a send that failed goes again with the next one. When the ticket has expired and
// the page has taken a new one, the program starts anew between games, for a recording of the
// new ticket's own.
class BoardSender final : public marbloon::game::GameReport {
 public:
  BoardSender(marbloon::session::Session& session, marbloon::web::WebMachine& machine)
      : session_(session), machine_(machine) {}
  void gameOver(const marbloon::game::GameOver&) override {
    session_.flushRecording();
    marbloon_board_send(kRecordFile);
    played_ = true;
  }
  void backAtTitle() override {
    if (played_) machine_.endAtIdleWhen([this] { return takeNext(); });
  }
  void gameStarts(const marbloon::game::GameStart&) override { machine_.endAtIdleWhen(nullptr); }
  std::optional<BoardTicket> next;  // the ticket the program starts anew for

 private:
  bool takeNext() {
    char id[80] = {};
    std::uint32_t start = 0;
    if (marbloon_board_next(id, sizeof id, &start) <= 0) return false;
    next = Checked(id, start);
    return next.has_value();
  }

  marbloon::session::Session& session_;
  marbloon::web::WebMachine& machine_;
  bool played_ = false;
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

// One run of the program, from its start until it ends; `ticket` is then the board's new
// ticket when it is to start anew for it, none otherwise.
// `offered`: whether the page offers the recording as a download already.
int Run(const marbloon::live::WindowOptions& options, marbloon::app::WebFileSystem& scoreFiles,
        std::optional<BoardTicket>& ticket, bool& offered, ConsoleSink& console,
        const std::vector<marbloon::ghost::GhostGame>& ghostGames) {
  auto machine = std::make_unique<marbloon::web::WebMachine>(
      options, ticket ? std::optional(ticket->startTick) : std::nullopt);
  marbloon::files::MemoryFileSystem replayFiles;
  PagePace pace(*machine);

  marbloon::session::Session session(*machine);
  const int asked = ticket ? 0 : marbloon_page_recording(kReplayFile);
  if (asked < 0) return 2;  // the page says why
  std::optional<marbloon::Result<marbloon::session::Recording>> recording;
  if (asked > 0) {
    recording = marbloon::run::LoadRecording(kReplayFile);
    if (!*recording) {
      console << "marbloon: " << recording->error() << "\n";
      machine->showFatalError("a bad recording: " + recording->error());
      return 2;
    }
    marbloon::run::StartReplay(session, replayFiles, **recording, &pace);
  } else if (ticket || marbloon_page_flag("record")) {
    if (auto started = marbloon::run::StartRecording(session, scoreFiles, kRecordFile,
                                                     ticket ? ticket->id : std::string());
        !started) {
      machine->showFatalError(started.error());
      return 1;
    }
    if (marbloon_page_flag("record") && !offered) marbloon_offer_recording(kRecordFile);
    offered = offered || marbloon_page_flag("record");
  }
  marbloon::files::FileSystem& files =
      recording ? static_cast<marbloon::files::FileSystem&>(replayFiles) : scoreFiles;
  BoardSender sender(session, *machine);
  std::optional<marbloon::ghost::Ghost> ghost;
  std::optional<GhostShow> shown;
  if (!recording && !ghostGames.empty()) {
    ghost.emplace(ghostGames);
    shown.emplace(*ghost);
  }
  marbloon::game::GameReports reports{ticket ? &sender : nullptr, ghost ? &*ghost : nullptr,
                                      shown ? &*shown : nullptr};
  int status = 0;
  {
    marbloon::shell::Game game(
        *machine, files,
        reports.single() ? reports.single() : (reports.empty() ? nullptr : &reports));
    status = session.finish(marbloon::run::RunGame(game, console,
                                                   [&machine](const std::string& message) {
                                                     machine->showFatalError(message);
                                                   }),
                            console);
  }
  ticket = sender.next;
  if (ticket) return status;
  if (status == 0) machine->showEnded();
  if (status == marbloon::session::Replay::kDivergedStatus)
    machine->showFatalError("the replay went its own way");
  return status;
}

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
    // Before the clock starts: a board's run starts at its ticket's tick.
    std::optional<BoardTicket> ticket = TakeTicket(marbloon_page_flag("replay") != 0);
    bool offered = false;
    // Replayed once, for every start of the program.
    const std::vector<marbloon::ghost::GhostGame> ghostGames =
        marbloon_page_flag("replay") ? std::vector<marbloon::ghost::GhostGame>()
                                     : PageGhost(console);
    for (;;) {
      const int status = Run(options, scoreFiles, ticket, offered, console, ghostGames);
      if (!ticket) return status;
    }
  } catch (const std::exception& error) {
    console << "marbloon: " << error.what() << "\n";
    marbloon_pointer_lock(0);
    marbloon_page_state("failed", error.what());
    return 1;
  }
}
