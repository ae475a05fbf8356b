#include "run/Run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>

#include "media/Png.h"
#include "pc/ProgramExit.h"

namespace marbloon::run {
namespace {

constexpr std::size_t kMaxRecordedFile = 1 << 20;

// A headless machine with the screenshots, beeps and listeners of `options`.
void Prepare(pc::VirtualMachine& machine, std::ostream& out, const HeadlessOptions& options) {
  machine.setBeepListener(
      [&out](std::uint64_t tick) { out << "beep at tick " << tick << std::endl; });
  machine.setScreenshotWriter([&machine, &options](const std::string& path) {
    try {
      if (options.screenshot) {
        options.screenshot(path, machine);
      } else {
        media::WriteScreenshotPng(path, machine.framebuffer(), machine.palette());
      }
    } catch (const std::exception& e) {
      throw ScreenshotError(std::string("cannot write the screenshot: ") + e.what());
    }
  });
  if (options.onStart) options.onStart(machine);
  for (const auto& [tick, path] : options.screenshots) machine.screenshotAt(tick, path);
}

// The game on a prepared machine, and what comes after it: the last screenshot.
int Play(pc::VirtualMachine& machine, files::FileSystem& files, std::ostream& err,
         const HeadlessOptions& options, const std::function<int(int status)>& finish) {
  // The game is large (the screen, the sprites, the games): keep it off the stack.
  auto game = std::make_unique<shell::Game>(machine, files);
  try {
    int status = finish(RunGame(*game, err));
    if (options.onEnd) options.onEnd(machine);
    if (!options.screenshotAtEnd.empty()) machine.takeScreenshot(options.screenshotAtEnd);
    return status;
  } catch (const ScreenshotError& e) {
    err << "marbloon: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace

int RunGame(shell::Game& game, std::ostream& err,
            const std::function<void(const std::string& message)>& onFatal) {
  try {
    game.RunMainLoop();
  } catch (const pc::ProgramExit& exit) {
    return exit.status;
  } catch (const pc::RuntimeError& error) {
    const std::string message = shell::RuntimeErrorText(error);
    shell::ShowRuntimeError(game.screen(), message);
    err << "marbloon: " << error.report() << std::endl;
    if (onFatal) {
      try {
        onFatal(message);
      } catch (const pc::ProgramExit&) {
        // The window was closed on the message: the error's status stands.
      }
    }
    return 1;
  }
}

int RunHeadless(const Script& script, files::FileSystem& files, std::ostream& out,
                std::ostream& err, const HeadlessOptions& options) {
  // The machine is large (its display memory alone is 224 000 bytes): keep it off the stack.
  auto owned = std::make_unique<pc::VirtualMachine>(options.startTick);
  pc::VirtualMachine& machine = *owned;
  Prepare(machine, out, options);
  session::Recorder recorder;
  if (!options.recordPath.empty()) {
    std::string problem;
    if (!StartRecording(recorder, options.recordPath, machine, files, problem)) {
      err << "marbloon: " << problem << std::endl;
      return 1;
    }
  }
  ScheduleScript(script, machine);
  return Play(machine, files, err, options, [&](int status) {
    if (machine.endedInIdle() && !script.hasEnd) {
      err << "marbloon: the script has no end; stopped at tick " << GuardTick(script) << ", "
          << kScriptGuardTicks << " ticks after its last line" << std::endl;
    }
    if (options.recordPath.empty()) return status;
    return FinishRecording(recorder, machine, status, err);
  });
}

void SeedReplayFiles(const session::Recording& recording, files::MemoryFileSystem& files) {
  if (recording.file) files.SetFile(scores::HighScores::kFileName, *recording.file);
}

int RunReplay(const session::Recording& recording, files::MemoryFileSystem& files,
              std::ostream& out, std::ostream& err, const HeadlessOptions& options) {
  SeedReplayFiles(recording, files);
  auto owned = std::make_unique<pc::VirtualMachine>(recording.startTick);
  pc::VirtualMachine& machine = *owned;
  Prepare(machine, out, options);
  session::Replay replay(recording);
  machine.replayFrom(replay);
  return Play(machine, files, err, options,
              [&](int status) { return FinishReplay(replay, machine, status, err); });
}

bool StartRecording(session::Recorder& recorder, const std::string& path, pc::Machine& machine,
                    files::FileSystem& files, std::string& problem) {
  auto bytes = files::ReadWholeFile(files, scores::HighScores::kFileName, kMaxRecordedFile);
  if (!bytes) {
    problem = "cannot record: " + scores::ReadFailureReport(bytes.failure());
    return false;
  }
  if (!recorder.Open(path)) {
    problem = recorder.problem();
    return false;
  }
  recorder.Begin(machine.biosTicks(), *bytes);
  machine.addChangeListener(&recorder);
  return true;
}

int FinishRecording(session::Recorder& recorder, const pc::Machine& machine, int status,
                    std::ostream& err) {
  recorder.Finish(machine, status);
  if (recorder.ok()) return status;
  err << "marbloon: " << recorder.problem() << std::endl;
  return status == 0 ? 1 : status;
}

int FinishReplay(const session::Replay& replay, const pc::Machine& machine, int status,
                 std::ostream& err) {
  // The viewer closed the window or pressed Esc: nothing to check.
  if (machine.endedInIdle() && !replay.endedRun()) return status;
  std::string problem = replay.Verify(machine, status);
  if (!problem.empty()) {
    err << "marbloon: the replay went its own way: " << problem << std::endl;
    return session::Replay::kDivergedStatus;
  }
  if (replay.cutShort()) {
    err << "marbloon: the recording stops after line " << replay.lastLine() << " (idle "
        << replay.lastIdle() << ") without its end line: it was cut short; replayed that far"
        << std::endl;
    return 0;
  }
  return replay.endedRun() ? 0 : status;
}

bool LoadRecording(const std::string& path, session::Recording& recording, std::string& problem) {
  TextFile file = ReadTextFile(path);
  if (!file.contents) {
    problem = file.problem;
    return false;
  }
  try {
    recording = session::ParseRecording(*file.contents);
  } catch (const session::RecordingError& error) {
    problem = path + ": " + error.what();
    return false;
  }
  return true;
}

TextFile ReadTextFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  auto failed = [&path]() {
    return TextFile{std::nullopt, "cannot read \"" + path + "\": " + std::strerror(errno)};
  };
  if (!file) return failed();
  std::string contents;
  char buffer[65536];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    contents.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return failed();
  return TextFile{std::move(contents), {}};
}

}  // namespace marbloon::run
