// The browser's entry point: the same game on the web backend, its best scores kept in
// IndexedDB.
#include <exception>
#include <iostream>
#include <memory>

#include "app/web/WebFileSystem.h"
#include "live/web/WebMachine.h"
#include "live/web/WebPage.h"
#include "run/Run.h"
#include "shell/Game.h"

namespace {

constexpr const char* kScoreFolder = "/scores";

}  // namespace

int main() {
  try {
    const bool persistent = marbloon_store_mount(kScoreFolder) == kStoreOk;
    marbloon::live::WindowOptions options;
    options.mute = marbloon_page_flag("mute") != 0;  // the page's "?mute"
    auto machine = std::make_unique<marbloon::web::WebMachine>(options);
    marbloon::app::WebFileSystem files(kScoreFolder, persistent);
    auto game = std::make_unique<marbloon::shell::Game>(*machine, files);
    int status = marbloon::run::RunGame(*game, std::cerr, [&machine](const std::string& message) {
      machine->showFatalError(message);
    });
    if (status == 0) machine->showEnded();
    return status;
  } catch (const std::exception& error) {
    std::cerr << "marbloon: " << error.what() << "\n";
    marbloon_pointer_lock(0);
    marbloon_page_state("failed", error.what());
    return 1;
  }
}
