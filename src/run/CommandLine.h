#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "live/WindowOptions.h"
#include "pc/VirtualMachine.h"

namespace marbloon::run {

struct CommandLine {
  enum class Mode { kWindow, kHeadless, kSubmit, kHelp, kVersion, kWriteConfig, kBoardKey };
  Mode mode = Mode::kWindow;
  live::WindowOptions window;
  std::string scriptPath;
  std::uint32_t startTick = pc::VirtualMachine::kNoon;  // BIOS ticks since midnight
  std::string dataDir;                                  // --data-dir: the scores' folder as given
  bool xdgData = false;            // --xdg-data: the scores' folder by the XDG rule
  std::string recordPath;          // --record: write the run's recording here
  std::string replayPath;          // --replay: play this recording instead of the player
  std::string screenshotAtEnd;     // headless: the last screen
  std::string gifPath;             // headless: the run as an animated GIF
  int gifScale = 1;                // --gif-scale
  int gifMaxMiB = 16;              // --gif-max: the most the GIF grows to
  std::string configPath;          // --config: the settings file instead of the default one
  std::string screenshotsDir;      // where F12 saves; empty for the desktop's pictures folder
  std::string board;               // --board: a board's address, to play for or check against
  std::string player;              // --player: the player's name on the board
  std::string submitPath;          // --submit: a recording to send to the board
  std::string ghost;               // --ghost: a run to race (best, a board's run, a recording)
  std::vector<std::string> given;  // the options given, which the settings file cannot change

  bool gave(const std::string& option) const;
};

// The arguments after the program's name, or what is wrong with them: bad usage, to which the
// caller adds the usage and exits 2.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// "HH:MM:SS" as BIOS ticks since midnight, rounded down, or the problem as bad usage.
Result<std::uint32_t> ParseClock(const std::string& text);

// The argument of --volume, --scale and the like: a whole number from 0 to `max`.
std::optional<int> ParseSmallNumber(const std::string& text, int max);

// The usage lines, from the table of options.
std::string UsageText();

// The options with a line of help each, in a section per mode.
std::string OptionsHelp();

// The keys and the mouse of the game and the window, a line or two each.
std::string ControlsHelp();

// All of --help: the usage, the options, the controls and where the files go.
std::string HelpText();

}  // namespace marbloon::run
