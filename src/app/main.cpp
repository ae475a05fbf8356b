#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "scores/FileSystem.h"
#include "shell/CommandLine.h"
#include "shell/Game.h"
#include "shell/Run.h"
#include "shell/Script.h"

#if MARBLOON_HAVE_SDL
#include "platform/sdl/SdlMachine.h"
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
            << "\n  --help, --version\n"
               "\nThe best scores are kept in marbloon.dat in the current directory.\n";
}

int RunHeadless(const CommandLine& options) {
  marbloon::shell::TextFile file = marbloon::shell::ReadTextFile(options.scriptPath);
  if (!file.contents) return BadUsage("--script: " + file.problem);
  marbloon::shell::Script script;
  try {
    script = marbloon::shell::ParseScript(*file.contents);
  } catch (const marbloon::shell::ScriptError& error) {
    std::cerr << "marbloon: " << options.scriptPath << ": " << error.what() << "\n";
    return kUsageStatus;
  }
  marbloon::scores::PosixFileSystem files;
  marbloon::shell::HeadlessOptions run;
  run.startTick = options.startTick;
  return marbloon::shell::RunHeadless(script, files, std::cout, std::cerr, run);
}

int RunWindow([[maybe_unused]] const CommandLine& options) {
#if MARBLOON_HAVE_SDL
  auto machine = std::make_unique<marbloon::platform::sdl::SdlMachine>(options.window);
  marbloon::scores::PosixFileSystem files;
  auto game = std::make_unique<marbloon::shell::Game>(*machine, files);
  return marbloon::shell::RunGame(*game, std::cerr, [&machine](const std::string& message) {
    machine->showFatalError(message);
  });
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
    try {
      options = marbloon::shell::ParseCommandLine(args);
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
        return RunHeadless(options);
      case CommandLine::Mode::kWindow:
        return RunWindow(options);
    }
  } catch (const std::exception& error) {
    std::cerr << "marbloon: " << error.what() << "\n";
    return 1;
  }
  return 1;
}
