/*
 * Turns the end of a game into an exit status, plays a script without a window and reads whole
 * files. RunHeadless first gives the machine its beep and screenshot handlers and its script, then
 * builds the Game on it and hands over to RunGame. There a program exit or a run-time error
 * becomes a status. A ScreenshotError passes through RunGame and is caught in RunHeadless, whose
 * note about a script without an end relies on the flag ScriptMachine sets.
 */
#include "shell/Run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>

#include "platform/Png.h"
#include "platform/ProgramExit.h"

namespace marbloon::shell {
namespace {

// Notes whether the run ended in the machine's idle, where a script's end takes effect, or
// in the game itself (the player's quit).
class ScriptMachine : public platform::VirtualMachine {
 public:
  using VirtualMachine::VirtualMachine;

  void idle() override {
    try {
      VirtualMachine::idle();
    } catch (const platform::ProgramExit&) {
      // The exit is thrown on unchanged; the flag only records that it came out of idle. A quit
      // raised elsewhere leaves it false.
      endedByScript_ = true;
      throw;
    }
  }
  bool endedByScript() const { return endedByScript_; }

 private:
  bool endedByScript_ = false;
};

}  // namespace

int RunGame(Game& game, std::ostream& err,
            const std::function<void(const std::string& message)>& onFatal) {
  try {
    // This call never returns, so the function needs no return after the try: each way out is an
    // exception.
    game.RunMainLoop();
  } catch (const platform::ProgramExit& exit) {
    return exit.status;
  } catch (const platform::RuntimeError& error) {
    const std::string message = RuntimeErrorText(error);
    ShowRuntimeError(game.screen(), message);
    err << "marbloon: " << message << std::endl;
    if (onFatal) {
      try {
        onFatal(message);
      } catch (const platform::ProgramExit&) {
        // The window was closed on the message: the error's status stands.
      }
    }
    return 1;
  }
}

int RunHeadless(const Script& script, scores::FileSystem& files, std::ostream& out,
                std::ostream& err, const HeadlessOptions& options) {
  // The machine is large (its display memory alone is 224 000 bytes): keep it off the stack.
  auto owned = std::make_unique<ScriptMachine>(options.startTick);
  ScriptMachine& machine = *owned;
  machine.setBeepListener(
      [&out](std::uint64_t tick) { out << "beep at tick " << tick << std::endl; });
  machine.setScreenshotWriter([&machine, &options](const std::string& path) {
    try {
      if (options.screenshot) {
        options.screenshot(path, machine);
      } else {
        platform::WriteScreenshotPng(path, machine.framebuffer(), machine.palette());
      }
    } catch (const std::exception& e) {
      throw ScreenshotError(std::string("cannot write the screenshot: ") + e.what());
    }
  });
  ScheduleScript(script, machine);

  Game game(machine, files);
  try {
    int status = RunGame(game, err);
    // Both conditions count: a script with its own end also stops in idle, and a player's quit
    // does not.
    if (machine.endedByScript() && !script.hasEnd) {
      err << "marbloon: the script has no end; stopped at tick " << GuardTick(script) << ", "
          << kScriptGuardTicks << " ticks after its last line" << std::endl;
    }
    return status;
  } catch (const ScreenshotError& e) {
    err << "marbloon: " << e.what() << std::endl;
    return 1;
  }
}

TextFile ReadTextFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  auto failed = [&path]() {
    // Reads errno when called, so it must run straight after the failing call, before the file is
    // closed.
    return TextFile{std::nullopt, "cannot read \"" + path + "\": " + std::strerror(errno)};
  };
  if (!file) return failed();
  std::string contents;
  char buffer[65536];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    contents.append(buffer, n);
    // A short read means end of file or an error, which ferror then tells apart. A file of exactly
    // 65536 bytes takes a second read of 0.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return failed();
  return TextFile{std::move(contents), {}};
}

}  // namespace marbloon::shell
