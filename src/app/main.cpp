#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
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
#include "live/TitleLine.h"
#include "run/CommandLine.h"
#include "run/DataFolder.h"
#include "run/Outputs.h"
#include "run/Program.h"
#include "run/Run.h"
#include "run/Script.h"
#include "run/Settings.h"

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
#include "client/ClientSeat.h"
#include "client/PlayerKey.h"
#include "wire/Api.h"
#endif

namespace {

using marbloon::run::CommandLine;

// Also returned for unreadable recordings, scripts and settings and for features left out of the
// build, whereas 1 stands for a run or start that failed.
constexpr int kUsageStatus = 2;

int BadUsage(const std::string& problem) {
  std::cerr << "marbloon: " << problem << "\n" << marbloon::run::UsageText();
  return kUsageStatus;
}

// The values are matched by position, so their order here must follow FolderEnvironment. An unset
// variable is passed on as the null that getenv returns.
marbloon::run::FolderEnvironment Environment() {
  return {std::getenv("HOME"), std::getenv("XDG_DATA_HOME"), std::getenv("XDG_PICTURES_DIR"),
          marbloon::files::SystemUserFolders(), std::getenv("XDG_CONFIG_HOME")};
}

[[maybe_unused]] int NoBoards() {
  std::cerr << "marbloon: this build has no board client (it was configured with "
               "MARBLOON_BOARD=OFF)\n";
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
  // No other thread asks for the local time.
  const std::tm local = *std::localtime(&now);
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

// The program in a window, which stays when it starts anew for a board's new ticket.
class WindowStage final : public marbloon::run::Stage {
 public:
  WindowStage(const marbloon::live::WindowOptions& options, std::string screenshots)
      : options_(options), screenshots_(std::move(screenshots)) {}

  marbloon::pc::Machine& begin(std::optional<std::uint32_t> startTick) override {
    std::shared_ptr<marbloon::sdl::SdlMachine::Window> window;
    if (machine_) {
      window = machine_->window();
      pace_.reset();
      machine_.reset();
    }
    machine_ = window ? std::make_unique<marbloon::sdl::SdlMachine>(window, options_, startTick)
                      : std::make_unique<marbloon::sdl::SdlMachine>(options_, startTick);
    machine_->setScreenshotFolder(screenshots_);
    pace_.emplace(*machine_);
    return *machine_;
  }
  marbloon::session::Pace* pace() override { return &*pace_; }
  void setIdleWatch(std::function<void()> watch) override {
    machine_->setIdleWatch(std::move(watch));
  }
  void endAtIdleWhen(std::function<bool()> due) override {
    machine_->endAtIdleWhen(std::move(due));
  }
  void showNote(const std::string& text) override {
    news_ = text;
    showTitle();
  }
  // The ghost raced in every start, drawn over the picture, never into the game's screen.
  void race(marbloon::ghost::Ghost* ghost) { ghost_ = ghost; }
  // In every idle with a ghost: where it stands now, when that changed.
  void watchGhost() {
    if (!ghost_ || !ghost_->takeChanged()) return;
    // Gone from the picture once its game ended; the title says how it ended.
    auto view = ghost_->view();
    machine_->setOverlay(view && view->playing ? std::optional(marbloon::ghost::GhostOverlay(*view))
                                               : std::nullopt);
    showTitle();
  }
  void showFatalError(const std::string& message) override { machine_->showFatalError(message); }
  void atLostDisplay(std::function<void()> last) override {
    machine_->atLostDisplay(std::move(last));
  }
  int ended(marbloon::session::Session& session, int status) override {
    // The last screen stays up until the viewer has seen it.
    if (session.replayEnded()) machine_->showFatalError("end of the replay");
    return status;
  }

 private:
  const marbloon::live::WindowOptions& options_;
  std::string screenshots_;
  // The board's news and the ghost's score share the title, each cut short.
  void showTitle() {
    const std::string caption = ghost_ ? ghost_->caption() : "";
    machine_->setTitleText(marbloon::live::TitleLine(news_, caption));
  }

  std::unique_ptr<marbloon::sdl::SdlMachine> machine_;
  std::optional<WindowPace> pace_;
  marbloon::ghost::Ghost* ghost_ = nullptr;
  std::string news_;
};
#endif

int RunWindow([[maybe_unused]] const CommandLine& options,
              [[maybe_unused]] const marbloon::files::DataFolder& folder,
              [[maybe_unused]] const Inputs& inputs) {
#if MARBLOON_HAVE_SDL
  marbloon::StreamSink errors(std::cerr);
  marbloon::run::BoardSeat* seat = nullptr;
#if MARBLOON_HAVE_CLIENT
  std::optional<marbloon::client::BoardClient> board;
  std::optional<marbloon::client::ClientSeat> clientSeat;
  if (!options.board.empty() && !inputs.recording) {
    auto address = marbloon::client::ParseBoardAddress(options.board);
    if (!address) return BadUsage(address.error());
    if (options.player.empty())
      return BadUsage("--board needs --player NAME (or player in the settings)");
    // Before the window opens: a name the board refuses would play a game that cannot count.
    if (!marbloon::wire::IsPlayerName(options.player)) {
      std::cerr << "marbloon: the board would refuse the name "
                << marbloon::QuoteForMessage(options.player) << ": "
                << marbloon::wire::kPlayerNameRule << "\n";
      return kUsageStatus;
    }
    board.emplace(*address);
    // The key that keeps the player's name theirs; without it the board gives a ticket only
    // for a name nobody holds.
    if (auto key =
            marbloon::client::LoadOrMakePlayerKey(marbloon::client::BoardKeyPath(folder.path));
        key)
      board->usePlayerKey(*key);
    else
      std::cerr << "marbloon: " << key.error() << "\n";
    seat = &clientSeat.emplace(
        *board, options.player,
        [&options, &folder](const std::string& ticket, bool anew) {
          return BoardRecordPath(options, folder, ticket, anew);
        },
        errors);
  }
#else
  if (!options.board.empty() && !inputs.recording) return NoBoards();
#endif
  WindowStage stage(options.window, marbloon::run::ChooseScreenshotFolder(folder, Environment(),
                                                                          options.screenshotsDir));
  marbloon::files::NativeFileSystem playerFiles(folder);
  marbloon::run::ProgramChoices choices;
  choices.replay = inputs.recording ? &*inputs.recording : nullptr;
  choices.recordPath = options.recordPath;
  // A ghost to race, loaded once: it races again in every new start.
  marbloon::run::ProgramHooks hooks;
  std::optional<marbloon::ghost::Ghost> ghost;
  if (!options.ghost.empty() && !inputs.recording) {
#if MARBLOON_HAVE_CLIENT
    auto loaded = marbloon::client::LoadGhost(options.ghost, options.board, folder.path);
#else
    auto loaded = marbloon::ghost::GhostFromFile(options.ghost);
#endif
    if (loaded && !loaded->empty()) {
      ghost.emplace(std::move(*loaded));
      stage.race(&*ghost);
      hooks.reports.push_back(&*ghost);
      hooks.everyIdle.emplace_back([&stage] { stage.watchGhost(); });
    } else if (!loaded) {
      std::cerr << "marbloon: " << loaded.error() << "\n";
    }
  }
  return marbloon::run::Program(stage, playerFiles, errors, std::move(choices), seat,
                                std::move(hooks))
      .run();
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
    marbloon::Result<CommandLine> parsed = marbloon::run::ParseCommandLine(args);
    if (!parsed) return BadUsage(parsed.error());
    options = std::move(*parsed);
    if (options.mode == CommandLine::Mode::kWindow ||
        options.mode == CommandLine::Mode::kBoardKey) {
      // The player's settings under the command line's options; a bad file is no usage error.
      const marbloon::run::FolderEnvironment env = Environment();
      marbloon::Result<marbloon::run::Settings> settings =
          marbloon::run::LoadSettings(options.configPath, env);
      if (!settings) {
        std::cerr << "marbloon: " << settings.error() << "\n";
        return kUsageStatus;
      }
      [[maybe_unused]] const bool lineBoard = !options.board.empty();
      marbloon::run::ApplySettings(*settings, options);
#if !MARBLOON_HAVE_CLIENT
      // A settings file shared with a build that has the client still starts this one.
      if (!lineBoard && !options.board.empty()) {
        std::cerr << "marbloon: this build has no board client: the settings' board "
                  << marbloon::QuoteForMessage(options.board) << " is left aside\n";
        options.board.clear();
      }
#endif
      if (marbloon::Status folder = marbloon::run::CheckSettingsDataDir(*settings, options, env);
          !folder) {
        std::cerr << "marbloon: " << folder.error() << "\n";
        return kUsageStatus;
      }
    }
    if (options.mode == CommandLine::Mode::kWindow ||
        options.mode == CommandLine::Mode::kHeadless ||
        options.mode == CommandLine::Mode::kBoardKey) {
      marbloon::Result<marbloon::files::DataFolder> chosen =
          marbloon::run::ChooseDataFolder(options, Environment());
      if (!chosen) return BadUsage(chosen.error());
      folder = std::move(*chosen);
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
      case CommandLine::Mode::kBoardKey: {
#if MARBLOON_HAVE_CLIENT
        const std::string path = marbloon::client::BoardKeyPath(folder.path);
        std::cout << marbloon::client::BoardKeyHelp(path, std::filesystem::exists(path));
        return 0;
#else
        return NoBoards();
#endif
      }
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
