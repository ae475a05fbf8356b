#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/Game.h"
#include "shell/Script.h"

namespace marbloon::shell {

// A screenshot that could not be written: the run stops with status 1.
class ScreenshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the game until it ends and gives the exit status: the player's quit or the end of a
// script (0), a run-time error (1: shown on the screen and on `err`, then handed to `onFatal`,
// where a window shows it until the player has seen it).
int RunGame(Game& game, std::ostream& err,
            const std::function<void(const std::string& message)>& onFatal = {});

struct HeadlessOptions {
  std::uint32_t startTick = platform::VirtualMachine::kNoon;
  // Where screenshots go; the default writes PNG files.
  std::function<void(const std::string& path, const platform::Machine& machine)> screenshot;
};

// Plays `script` on a virtual machine: beeps go to `out` as "beep at tick N", problems to
// `err`. A script without `end` stops GuardTick() ticks in, with a note.
int RunHeadless(const Script& script, scores::FileSystem& files, std::ostream& out,
                std::ostream& err, const HeadlessOptions& options = {});

// A whole file's text, or a message naming why there is none.
struct TextFile {
  std::optional<std::string> contents;
  std::string problem;
};
TextFile ReadTextFile(const std::string& path);

}  // namespace marbloon::shell
