// The browser's entry point: the same game on the web backend, its best scores kept in
// IndexedDB; ?record offers the run's recording as a download, ?replay=URL (or a recording
// dropped on the page) shows one at its recorded pace; ?board=URL&player=NAME plays for a
// board, which is sent the recording after every game.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/web/WebFileSystem.h"
#include "base/TextSink.h"
#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "live/web/WebBoard.h"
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

// Each game's end sends the board the recording so far; the board adds the games it had not
// seen, so a send that failed goes again with the next one.
class BoardSender final : public marbloon::game::GameReport {
 public:
  explicit BoardSender(marbloon::session::Session& session) : session_(session) {}
  void gameOver(const marbloon::game::GameOver&) override {
    session_.flushRecording();
    marbloon_board_send(kRecordFile);
  }

 private:
  marbloon::session::Session& session_;
};

// The board's ticket for this visit, when the page plays for one and got it.
struct BoardTicket {
  std::string id;
  std::uint32_t startTick = 0;
};

std::optional<BoardTicket> TakeTicket(bool replaying) {
  char id[80] = {};
  std::uint32_t start = 0;
  if (marbloon_board_start(replaying ? 0 : 1, id, sizeof id, &start) <= 0) return std::nullopt;
  if (!marbloon::session::IsTicketText(id) || start >= marbloon::pc::kTicksPerDay)
    return std::nullopt;
  return BoardTicket{id, start};
}

}  // namespace

int main() {
  ConsoleSink console;
  try {
    const bool persistent = marbloon_store_mount(kScoreFolder) == kStoreOk;
    marbloon::live::WindowOptions options;
    options.mute = marbloon_page_flag("mute") != 0;  // the page's "?mute"
    // Before the clock starts: a board's run starts at its ticket's tick.
    const std::optional<BoardTicket> ticket = TakeTicket(marbloon_page_flag("replay") != 0);
    auto machine = std::make_unique<marbloon::web::WebMachine>(
        options, ticket ? std::optional(ticket->startTick) : std::nullopt);
    marbloon::app::WebFileSystem scoreFiles(kScoreFolder, persistent);
    marbloon::files::MemoryFileSystem replayFiles;
    PagePace pace(*machine);

    marbloon::session::Session session(*machine);
    const int asked = marbloon_page_recording(kReplayFile);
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
      if (marbloon_page_flag("record")) marbloon_offer_recording(kRecordFile);
    }
    marbloon::files::FileSystem& files =
        recording ? static_cast<marbloon::files::FileSystem&>(replayFiles) : scoreFiles;
    BoardSender sender(session);
    marbloon::shell::Game game(*machine, files, ticket && !recording ? &sender : nullptr);
    int status = session.finish(marbloon::run::RunGame(game, console,
                                                       [&machine](const std::string& message) {
                                                         machine->showFatalError(message);
                                                       }),
                                console);
    if (status == 0) machine->showEnded();
    if (status == marbloon::session::Replay::kDivergedStatus)
      machine->showFatalError("the replay went its own way");
    return status;
  } catch (const std::exception& error) {
    console << "marbloon: " << error.what() << "\n";
    marbloon_pointer_lock(0);
    marbloon_page_state("failed", error.what());
    return 1;
  }
}
