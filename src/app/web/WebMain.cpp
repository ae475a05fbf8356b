// The browser's entry point: the same game on the web backend, its best scores kept in
// IndexedDB; ?record offers the run's recording as a download, ?replay=URL (or a recording
// dropped on the page) shows one at its recorded pace.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "app/web/WebFileSystem.h"
#include "base/TextSink.h"
#include "files/MemoryFileSystem.h"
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

}  // namespace

int main() {
  ConsoleSink console;
  try {
    const bool persistent = marbloon_store_mount(kScoreFolder) == kStoreOk;
    marbloon::live::WindowOptions options;
    options.mute = marbloon_page_flag("mute") != 0;  // the page's "?mute"
    auto machine = std::make_unique<marbloon::web::WebMachine>(options);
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
    } else if (marbloon_page_flag("record")) {
      if (auto started = marbloon::run::StartRecording(session, scoreFiles, kRecordFile);
          !started) {
        machine->showFatalError(started.error());
        return 1;
      }
      marbloon_offer_recording(kRecordFile);
    }
    marbloon::files::FileSystem& files =
        recording ? static_cast<marbloon::files::FileSystem&>(replayFiles) : scoreFiles;
    marbloon::shell::Game game(*machine, files);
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
