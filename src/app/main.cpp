#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "scores/FileSystem.h"
#include "scores/MemoryFileSystem.h"
#include "shell/CommandLine.h"
#include "shell/DataFolder.h"
#include "shell/Game.h"
#include "shell/Run.h"
#include "shell/Script.h"

#if MARBLOON_HAVE_SDL
#include "platform/sdl/SdlMachine.h"
#endif
#if MARBLOON_HAVE_GIF
#include "platform/gif/GifClip.h"
#endif

#ifndef MARBLOON_VERSION
#define MARBLOON_VERSION "2.0.0"
#endif

namespace {

using marbloon::shell::CommandLine;

constexpr int kUsageStatus = 2;

int BadUsage(const std::string& problem) {
  std::cerr << "marbloon: " << problem << "\n" << marbloon::shell::UsageText();
  return kUsageStatus;
}

void PrintHelp() {
  std::cout << "Marbloon V2.0: five ducks, one gun, a shooting gallery.\n\n"
            << marbloon::shell::UsageText() << marbloon::shell::OptionsHelp()
            << "\nThe best scores are kept in marbloon.dat:\n"
               "  in the current directory when no option says otherwise;\n"
               "  with --data-dir DIR in DIR;\n"
               "  with --xdg-data (the desktop menu's entry) in $XDG_DATA_HOME/marbloon, by\n"
               "  default ~/.local/share/marbloon, made for its owner alone when first needed.\n"
               "\nIn the window F12 saves the screen as marbloon-YYYYMMDD-HHMMSS.png in\n"
               "$XDG_PICTURES_DIR if that folder exists, else with the best scores.\n"
               "\n  --help, --version\n";
}

marbloon::shell::FolderEnvironment Environment() {
  return {std::getenv("HOME"), std::getenv("XDG_DATA_HOME"), std::getenv("XDG_PICTURES_DIR")};
}

int RunHeadless(const CommandLine& options, const marbloon::scores::DataFolder& folder) {
  marbloon::shell::HeadlessOptions run;
  run.startTick = options.startTick;
  run.recordPath = options.recordPath;
  run.screenshotAtEnd = options.screenshotAtEnd;
  // The clip, its status and its problem.
  std::string gifProblem;
  bool gifOpened = true;
  if (!options.gifPath.empty()) {
#if MARBLOON_HAVE_GIF
    auto clip = std::make_shared<std::unique_ptr<marbloon::platform::gif::GifClip>>();
    run.onStart = [&, clip](marbloon::platform::Machine& machine) {
      *clip = std::make_unique<marbloon::platform::gif::GifClip>(machine, options.gifScale);
      if (!(*clip)->Open(options.gifPath)) {
        gifOpened = false;
        gifProblem = (*clip)->problem();
        return;
      }
      machine.addChangeListener(clip->get());
    };
    run.onEnd = [&, clip](const marbloon::platform::Machine&) {
      if (!*clip || !gifOpened) return;
      (*clip)->Finish();
      if (!(*clip)->ok()) gifProblem = (*clip)->problem();
    };
#else
    std::cerr << "marbloon: no GIF support is built into this program (giflib was missing when "
                 "it was built)\n";
    return kUsageStatus;
#endif
  }
  auto withClip = [&gifProblem](int status) {
    if (gifProblem.empty()) return status;
    std::cerr << "marbloon: " << gifProblem << "\n";
    return status == 0 ? 1 : status;
  };

  if (!options.replayPath.empty()) {
    marbloon::platform::Recording recording;
    std::string problem;
    if (!marbloon::shell::LoadRecording(options.replayPath, recording, problem)) {
      std::cerr << "marbloon: " << problem << "\n";
      return kUsageStatus;
    }
    // The replay's high-score file lives in memory: the real one is never touched.
    marbloon::scores::MemoryFileSystem files;
    return withClip(marbloon::shell::RunReplay(recording, files, std::cout, std::cerr, run));
  }

  marbloon::shell::TextFile file = marbloon::shell::ReadTextFile(options.scriptPath);
  if (!file.contents) {
    std::cerr << "marbloon: --script: " << file.problem << "\n";  // the usage would not help
    return kUsageStatus;
  }
  marbloon::shell::Script script;
  try {
    script = marbloon::shell::ParseScript(*file.contents);
  } catch (const marbloon::shell::ScriptError& error) {
    std::cerr << "marbloon: " << options.scriptPath << ": " << error.what() << "\n";
    return kUsageStatus;
  }
  marbloon::scores::PosixFileSystem files(folder);
  return withClip(marbloon::shell::RunHeadless(script, files, std::cout, std::cerr, run));
}

int RunWindow([[maybe_unused]] const CommandLine& options,
              [[maybe_unused]] const marbloon::scores::DataFolder& folder) {
#if MARBLOON_HAVE_SDL
  namespace shell = marbloon::shell;
  marbloon::platform::Recording recording;
  const bool replaying = !options.replayPath.empty();
  if (replaying) {
    std::string problem;
    if (!shell::LoadRecording(options.replayPath, recording, problem)) {
      std::cerr << "marbloon: " << problem << "\n";
      return kUsageStatus;
    }
  }
  auto machine = std::make_unique<marbloon::platform::sdl::SdlMachine>(options.window);
  machine->setScreenshotFolder(shell::ChooseScreenshotFolder(folder, Environment()));
  auto onFatal = [&machine](const std::string& message) { machine->showFatalError(message); };

  if (replaying) {
    // The replay's high-score file lives in memory: the real one is never touched.
    marbloon::scores::MemoryFileSystem files;
    shell::SeedReplayFiles(recording, files);
    marbloon::platform::Replay replay(recording);
    machine->replayFrom(replay);
    auto game = std::make_unique<shell::Game>(*machine, files);
    int status =
        shell::FinishReplay(replay, *machine, shell::RunGame(*game, std::cerr, onFatal), std::cerr);
    // The last screen stays up until the viewer has seen it.
    if (replay.endedRun() || !machine->endedInIdle()) machine->showFatalError("end of the replay");
    return status;
  }

  marbloon::scores::PosixFileSystem files(folder);
  marbloon::platform::Recorder recorder;
  if (!options.recordPath.empty()) {
    std::string problem;
    if (!shell::StartRecording(recorder, options.recordPath, *machine, files, problem)) {
      std::cerr << "marbloon: " << problem << "\n";
      return 1;
    }
  }
  auto game = std::make_unique<shell::Game>(*machine, files);
  int status = shell::RunGame(*game, std::cerr, onFatal);
  if (options.recordPath.empty()) return status;
  return shell::FinishRecording(recorder, *machine, status, std::cerr);
#else
  std::cerr << "marbloon: this build has no window (it was configured with MARBLOON_SDL=OFF); "
               "only --headless --script FILE runs\n";
  return kUsageStatus;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine options;
    marbloon::scores::DataFolder folder;
    try {
      options = marbloon::shell::ParseCommandLine(args);
      if (options.mode == CommandLine::Mode::kWindow ||
          options.mode == CommandLine::Mode::kHeadless)
        folder = marbloon::shell::ChooseDataFolder(options, Environment());
    } catch (const marbloon::shell::UsageError& error) {
      return BadUsage(error.what());
    }
    switch (options.mode) {
      case CommandLine::Mode::kHelp:
        PrintHelp();
        return 0;
      case CommandLine::Mode::kVersion:
        std::cout << "marbloon " << MARBLOON_VERSION << "\n";
        return 0;
      case CommandLine::Mode::kHeadless:
        return RunHeadless(options, folder);
      case CommandLine::Mode::kWindow:
        return RunWindow(options, folder);
    }
  } catch (const std::exception& error) {
    std::cerr << "marbloon: " << error.what() << "\n";
    return 1;
  }
  return 1;
}
