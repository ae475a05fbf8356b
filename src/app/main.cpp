#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Version.h"
#include "app/SystemProgram.h"
#include "base/OutputFile.h"
#include "base/QuotedText.h"
#include "files/Folders.h"
#include "files/MemoryFileSystem.h"
#include "files/NativeFileSystem.h"
#include "ghost/Ghost.h"
#include "run/CommandLine.h"
#include "run/DataFolder.h"
#include "run/Outputs.h"
#include "run/Run.h"
#include "run/Script.h"
#include "run/Settings.h"
#include "shell/Game.h"

#if MARBLOON_HAVE_SDL
#include "live/sdl/SdlMachine.h"
#endif
#if MARBLOON_HAVE_GIF
#include "media/gif/GifClip.h"
#endif
#if MARBLOON_HAVE_CLIENT
#include "client/BoardClient.h"
#include "client/BoardCommands.h"
#include "client/BoardGhost.h"
#include "client/BoardPlay.h"
#endif

namespace {

using marbloon::run::CommandLine;

constexpr int kUsageStatus = 2;

int BadUsage(const std::string& problem) {
  std::cerr << "marbloon: " << problem << "\n" << marbloon::run::UsageText();
  return kUsageStatus;
}

marbloon::run::FolderEnvironment Environment() {
  return {std::getenv("HOME"), std::getenv("XDG_DATA_HOME"), std::getenv("XDG_PICTURES_DIR"),
          marbloon::files::SystemUserFolders(), std::getenv("XDG_CONFIG_HOME")};
}

[[maybe_unused]] int NoBoards() {
  std::cerr << "marbloon: this build has no board client (cpp-httplib was missing when it was "
               "built)\n";
  return kUsageStatus;
}

// The run's script or recording, each read once: the checks before the run and the run itself
// use this copy, so that a file changed in between changes nothing.
struct Inputs {
  std::optional<marbloon::run::Script> script;
  std::optional<marbloon::session::Recording> recording;
};

// The inputs `options` name, or the line that says why one cannot be read.
marbloon::Result<Inputs> LoadInputs(const CommandLine& options) {
  Inputs inputs;
  if (!options.replayPath.empty()) {
    auto recording = marbloon::run::LoadRecording(options.replayPath);
    if (!recording) return recording.failure();
    inputs.recording = std::move(*recording);
  } else if (options.mode == CommandLine::Mode::kHeadless) {
    auto script = marbloon::run::LoadScript(options.scriptPath);
    if (!script) return script.failure();
    inputs.script = std::move(*script);
  }
  return inputs;
}

int RunHeadless(const CommandLine& options, const marbloon::files::DataFolder& folder,
                const Inputs& inputs) {
  marbloon::run::HeadlessOptions headless;
  headless.startTick = options.startTick;
  headless.recordPath = options.recordPath;
  headless.screenshotAtEnd = options.screenshotAtEnd;
  // The clip, its status and its problem.
  std::string gifProblem;
  bool gifOpened = true;
  if (!options.gifPath.empty()) {
#if MARBLOON_HAVE_GIF
    // Made before the run, which does not start when it cannot be.
    marbloon::Result<marbloon::OutputFile> made = marbloon::OutputFile::Make(options.gifPath);
    if (!made) {
      std::cerr << "marbloon: cannot write the GIF " << marbloon::QuotePath(options.gifPath) << ": "
                << made.error() << "\n";
      return 1;
    }
    auto output = std::make_shared<marbloon::OutputFile>(std::move(*made));
    auto clip = std::make_shared<std::unique_ptr<marbloon::media::GifClip>>();
    headless.onStart = [&, clip, output](marbloon::pc::Machine& machine) {
      *clip = std::make_unique<marbloon::media::GifClip>(machine, options.gifScale,
                                                         std::uint64_t(options.gifMaxMiB) << 20);
      if (marbloon::Status opened = (*clip)->open(options.gifPath, std::move(*output)); !opened) {
        gifOpened = false;
        gifProblem = opened.error();
        return;
      }
      machine.addChangeListener(clip->get());
    };
    headless.onEnd = [&, clip](const marbloon::pc::Machine&) {
      if (!*clip || !gifOpened) return;
      if (marbloon::Status finished = (*clip)->finish(); !finished) gifProblem = finished.error();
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

  if (const auto& recording = inputs.recording) {
    if (!options.board.empty()) {
#if MARBLOON_HAVE_CLIENT
      auto address = marbloon::client::ParseBoardAddress(options.board);
      if (!address) return BadUsage(address.error());
      marbloon::client::BoardClient board(*address);
      marbloon::StreamSink out(std::cout);
      marbloon::StreamSink err(std::cerr);
      return marbloon::client::CheckRun(*recording, board, out, err);
#else
      return NoBoards();
#endif
    }
    marbloon::files::MemoryFileSystem files;
    return withClip(marbloon::run::RunReplay(*recording, files, std::cout, std::cerr, headless));
  }

  marbloon::files::NativeFileSystem files(folder);
  return withClip(
      marbloon::run::RunHeadless(*inputs.script, files, std::cout, std::cerr, headless));
}

#if MARBLOON_HAVE_CLIENT
// A recording's name for a run played for a board: when it began, in local time.
// The ticket's head keeps two runs started in the same second from sharing a file.
std::string BoardRunName(const std::string& ticket) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
  return std::string(name) + "-" + ticket.substr(0, 8);
}

// Where a run for `ticket` records: next to the best scores, or into --record FILE; a run
// started anew for a new ticket gets a file of its own beside that one.
std::string BoardRecordPath(const CommandLine& options, const marbloon::files::DataFolder& folder,
                            const std::string& ticket, bool anew) {
  if (!options.recordPath.empty()) {
    if (!anew) return options.recordPath;
    const std::filesystem::path path(options.recordPath);
    return (path.parent_path() /
            (path.stem().string() + "-" + ticket.substr(0, 8) + path.extension().string()))
        .string();
  }
  // Made as the best scores' folder is; one that cannot be made is told when the run records.
  (void)marbloon::files::NativeFileSystem(folder).makeFolder();
  return marbloon::files::JoinPath(folder.path.empty() ? "." : folder.path,
                                   "board-" + BoardRunName(ticket) + ".txt");
}

// Beside the recording, for --submit to send it later; play goes on without it, as this
// start of the program holds the secret in memory.
void KeepSecret(const std::string& recordPath, const std::string& secret) {
  if (auto kept = marbloon::client::KeepSecretBeside(recordPath, secret); !kept)
    std::cerr << "marbloon: " << kept.error() << "\n";
}
#endif

#if MARBLOON_HAVE_SDL
// The window's steady clock and its wait, for a replay at the recorded pace.
class WindowPace : public marbloon::session::Pace {
 public:
  explicit WindowPace(marbloon::sdl::SdlMachine& window) : window_(window) {}
  std::uint64_t microseconds() override { return window_.steadyMicroseconds(); }
  void waitUntil(std::uint64_t microseconds) override { window_.watchUntil(microseconds); }

 private:
  marbloon::sdl::SdlMachine& window_;
};
#endif

int RunWindow([[maybe_unused]] const CommandLine& options,
              [[maybe_unused]] const marbloon::files::DataFolder& folder,
              [[maybe_unused]] const Inputs& inputs) {
#if MARBLOON_HAVE_SDL
  const std::optional<marbloon::session::Recording>& recording = inputs.recording;
  // Playing for a board: a ticket first, whose start the clock and the recording take.
  std::optional<std::uint32_t> dayStart;
  std::string recordPath = options.recordPath;
  std::string ticket;
  std::string boardNote;
#if MARBLOON_HAVE_CLIENT
  std::unique_ptr<marbloon::client::BoardClient> board;
  if (!options.board.empty() && !recording) {
    auto address = marbloon::client::ParseBoardAddress(options.board);
    if (!address) return BadUsage(address.error());
    if (options.player.empty())
      return BadUsage("--board needs --player NAME (or player in the settings)");
    board = std::make_unique<marbloon::client::BoardClient>(*address);
    if (auto taken = board->takeTicket(options.player); !taken) {
      boardNote = taken.error() + ", so this run cannot count";
      std::cerr << "marbloon: " << boardNote << "\n";
      board.reset();
    } else {
      dayStart = taken->startTick;
      ticket = taken->id;
      recordPath = BoardRecordPath(options, folder, ticket, false);
      KeepSecret(recordPath, taken->secret);
    }
  }
#else
  if (!options.board.empty() && !recording) return NoBoards();
#endif
  // A ghost to race, loaded once: it races again on every new start.
  std::vector<marbloon::ghost::GhostGame> ghostGames;
  if (!options.ghost.empty() && !recording) {
#if MARBLOON_HAVE_CLIENT
    auto loaded = marbloon::client::LoadGhost(options.ghost, options.board, folder.path);
#else
    auto loaded = marbloon::ghost::GhostFromFile(options.ghost);
#endif
    if (loaded) {
      ghostGames = std::move(*loaded);
    } else {
      std::cerr << "marbloon: " << loaded.error() << "\n";
    }
  }
  // The window stays when the program starts anew in it for a board's new ticket.
  std::shared_ptr<marbloon::sdl::SdlMachine::Window> window;
  for (;;) {
    auto machine =
        window ? std::make_unique<marbloon::sdl::SdlMachine>(window, options.window, dayStart)
               : std::make_unique<marbloon::sdl::SdlMachine>(options.window, dayStart);
    machine->setScreenshotFolder(
        marbloon::run::ChooseScreenshotFolder(folder, Environment(), options.screenshotsDir));
    WindowPace pace(*machine);
    marbloon::files::MemoryFileSystem replayFiles;
    marbloon::files::NativeFileSystem playerFiles(folder);
    marbloon::files::FileSystem& files =
        recording ? static_cast<marbloon::files::FileSystem&>(replayFiles) : playerFiles;

    marbloon::session::Session session(*machine);
    if (recording) {
      marbloon::run::StartReplay(session, replayFiles, *recording, &pace);
    } else if (auto started = marbloon::run::StartRecording(session, files, recordPath, ticket);
               !started) {
      std::cerr << "marbloon: " << started.error() << "\n";
      return 1;
    }
    marbloon::game::GameReport* report = nullptr;
#if MARBLOON_HAVE_CLIENT
    std::unique_ptr<marbloon::client::BoardPlay> play;
    std::optional<marbloon::client::Ticket> next;
    if (board) {
      play = std::make_unique<marbloon::client::BoardPlay>(*board, session, recordPath,
                                                           options.player);
      machine->addChangeListener(play.get());
      report = play.get();
      machine->endAtIdleWhen([&play, &next] {
        next = play->takeNextTicket();
        return next.has_value();
      });
    }
#endif
    std::unique_ptr<marbloon::ghost::Ghost> ghost;
    if (!ghostGames.empty()) ghost = std::make_unique<marbloon::ghost::Ghost>(ghostGames);
    marbloon::game::GameReports reports{report, ghost.get()};
    if (ghost) report = &reports;
    // The board's news and the ghost's score share the title; the ghost is drawn over the
    // picture, never into the game's screen.
    std::string news = boardNote;
    auto showTitle = [&machine, &news, &ghost] {
      const std::string caption = ghost ? ghost->caption() : "";
      machine->setTitleText(news.empty() || caption.empty() ? news + caption
                                                            : news + " | " + caption);
    };
    if (ghost
#if MARBLOON_HAVE_CLIENT
        || play
#endif
    ) {
      machine->setIdleWatch([&] {
#if MARBLOON_HAVE_CLIENT
        if (play) {
          if (auto told = play->takeNews()) {
            news = *told;
            showTitle();
          }
        }
#endif
        if (ghost && ghost->takeChanged()) {
          // Gone from the picture once its game ended; the title says how it ended.
          auto view = ghost->view();
          machine->setOverlay(view && view->playing
                                  ? std::optional(marbloon::ghost::GhostOverlay(*view))
                                  : std::nullopt);
          showTitle();
        }
      });
    }
    if (!news.empty()) showTitle();
    int status = 0;
    {
      marbloon::shell::Game game(*machine, files, report);
      marbloon::StreamSink errors(std::cerr);
      machine->atLostDisplay([&session, &errors] { session.stopInIdle(1, errors); });
      status = session.finish(marbloon::run::RunGame(game, errors,
                                                     [&machine](const std::string& message) {
                                                       machine->showFatalError(message);
                                                     }),
                              errors);
      machine->atLostDisplay({});
    }
#if MARBLOON_HAVE_CLIENT
    if (next) {
      // This run's recording is whole; the next one records from the new ticket's start.
      window = machine->window();
      ticket = next->id;
      dayStart = next->startTick;
      recordPath = BoardRecordPath(options, folder, ticket, true);
      KeepSecret(recordPath, next->secret);
      boardNote = "the ticket had expired: play goes on for a new one";
      continue;
    }
#endif
    // The last screen stays up until the viewer has seen it.
    if (session.replayEnded()) machine->showFatalError("end of the replay");
    return status;
  }
#else
  std::cerr << "marbloon: this build has no window (it was configured with MARBLOON_SDL=OFF); "
               "only --headless --script FILE runs\n";
  return kUsageStatus;
#endif
}

int RunProgram(int argc, char** argv) {
#ifdef SIGXFSZ
  // A write past a file-size limit fails with EFBIG and its message, as on a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine options;
    marbloon::files::DataFolder folder;
    try {
      options = marbloon::run::ParseCommandLine(args);
      if (options.mode == CommandLine::Mode::kWindow) {
        // The player's settings under the command line's options; a bad file is no usage error.
        const marbloon::run::FolderEnvironment env = Environment();
        marbloon::Result<marbloon::run::Settings> settings =
            marbloon::run::LoadSettings(options.configPath, env);
        if (!settings) {
          std::cerr << "marbloon: " << settings.error() << "\n";
          return kUsageStatus;
        }
        marbloon::run::ApplySettings(*settings, options);
        if (marbloon::Status folder = marbloon::run::CheckSettingsDataDir(*settings, options, env);
            !folder) {
          std::cerr << "marbloon: " << folder.error() << "\n";
          return kUsageStatus;
        }
      }
      if (options.mode == CommandLine::Mode::kWindow ||
          options.mode == CommandLine::Mode::kHeadless)
        folder = marbloon::run::ChooseDataFolder(options, Environment());
    } catch (const marbloon::run::UsageError& error) {
      return BadUsage(error.what());
    }
    Inputs inputs;
    if (options.mode == CommandLine::Mode::kWindow ||
        options.mode == CommandLine::Mode::kHeadless) {
      marbloon::Result<Inputs> loaded = LoadInputs(options);
      if (!loaded) {
        std::cerr << "marbloon: " << loaded.error() << "\n";  // the usage would not help
        return kUsageStatus;
      }
      inputs = std::move(*loaded);
    }
    if (marbloon::Status clear =
            marbloon::run::CheckOutputs(options, folder, inputs.script ? &*inputs.script : nullptr);
        !clear) {
      std::cerr << "marbloon: " << clear.error() << "\n";
      return kUsageStatus;
    }
    if (marbloon::Status possible = marbloon::run::CheckOutputsCanBeMade(
            options, inputs.script ? &*inputs.script : nullptr);
        !possible) {
      std::cerr << "marbloon: " << possible.error() << "\n";
      return 1;
    }
    switch (options.mode) {
      case CommandLine::Mode::kHelp:
        std::cout << marbloon::run::HelpText();
        return 0;
      case CommandLine::Mode::kVersion:
        std::cout << "marbloon " << marbloon::kVersion << "\n";
        return 0;
      case CommandLine::Mode::kWriteConfig:
        std::cout << marbloon::run::DefaultSettingsText(Environment());
        return 0;
      case CommandLine::Mode::kHeadless:
        return RunHeadless(options, folder, inputs);
      case CommandLine::Mode::kWindow:
        return RunWindow(options, folder, inputs);
      case CommandLine::Mode::kSubmit: {
#if MARBLOON_HAVE_CLIENT
        auto address = marbloon::client::ParseBoardAddress(options.board);
        if (!address) return BadUsage(address.error());
        marbloon::client::BoardClient board(*address);
        marbloon::StreamSink out(std::cout);
        marbloon::StreamSink err(std::cerr);
        return marbloon::client::SubmitRecording(options.submitPath, board, out, err);
#else
        return NoBoards();
#endif
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "marbloon: " << error.what() << "\n";
    return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  return marbloon::app::RunAsTheSystemExpects(argc, argv, &RunProgram);
}
