#include "run/Run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/InputFile.h"
#include "base/QuotedText.h"
#include "media/Png.h"
#include "pc/ProgramExit.h"

namespace marbloon::run {
namespace {

constexpr std::size_t kMaxRecordedFile = 1 << 20;

// A screenshot as `options` has them written: by its own writer, else as a PNG file.
Status WriteScreenshot(const HeadlessOptions& options, const pc::VirtualMachine& machine,
                       const std::string& path) {
  if (options.screenshot) {
    options.screenshot(path, machine);
    return {};
  }
  Status written = media::WriteScreenshotPng(path, machine.framebuffer(), machine.palette());
  if (!written) return Fail("cannot write the screenshot " + written.error(), written.code());
  return {};
}

// A headless machine with the screenshots, beeps and listeners of `options`. A screenshot that
// cannot be written stops the machine where it stands; `problem` says why.
void Prepare(pc::VirtualMachine& machine, TextSink& out, const HeadlessOptions& options,
             std::string& problem) {
  machine.setBeepListener([&out](std::uint64_t tick) { out << "beep at tick " << tick << "\n"; });
  machine.setScreenshotWriter([&machine, &options, &problem](const std::string& path) {
    if (Status written = WriteScreenshot(options, machine, path); !written) {
      problem = written.error();
      throw pc::ProgramExit{1};
    }
  });
  if (options.onStart) options.onStart(machine);
  for (const auto& [tick, path] : options.screenshots) machine.screenshotAt(tick, path);
}

// The game on a prepared machine, and what comes after it: the last screenshot. A screenshot
// that failed ends the run with status 1 and nothing after it.
int Play(pc::VirtualMachine& machine, files::FileSystem& files, TextSink& err,
         const HeadlessOptions& options, const std::string& problem,
         const std::function<int(int status)>& finish) {
  shell::Game game(machine, files, options.report);
  const int played = RunGame(game, err);
  if (!problem.empty()) {
    err << "marbloon: " << problem << "\n";
    return 1;
  }
  int status = finish(played);
  if (options.onEnd) options.onEnd(machine);
  if (!options.screenshotAtEnd.empty()) {
    if (Status written = WriteScreenshot(options, machine, options.screenshotAtEnd); !written) {
      err << "marbloon: " << written.error() << "\n";
      return 1;
    }
  }
  return status;
}

}  // namespace

int RunGame(shell::Game& game, TextSink& err,
            const std::function<void(const std::string& message)>& onFatal) {
  try {
    game.RunMainLoop();
  } catch (const pc::ProgramExit& exit) {
    return exit.status;
  } catch (const pc::RuntimeError& error) {
    const std::string message = shell::RuntimeErrorText(error);
    shell::ShowRuntimeError(game.screen(), message);
    err << "marbloon: " << error.report() << "\n";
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

int RunHeadless(const Script& script, files::FileSystem& files, TextSink& out, TextSink& err,
                const HeadlessOptions& options) {
  // The machine is large (its display memory alone is 224 000 bytes): keep it off the stack.
  auto owned = std::make_unique<pc::VirtualMachine>(options.startTick);
  pc::VirtualMachine& machine = *owned;
  std::string problem;
  Prepare(machine, out, options, problem);
  session::Session session(machine);
  if (Status started = StartRecording(session, files, options.recordPath, options.ticket);
      !started) {
    err << "marbloon: " << started.error() << "\n";
    return 1;
  }
  ScheduleScript(script, machine);
  return Play(machine, files, err, options, problem, [&](int status) {
    if (machine.endedInIdle() && !script.hasEnd) {
      err << "marbloon: the script has no end; stopped at tick " << GuardTick(script) << ", "
          << kScriptGuardTicks << " ticks after its last line"
          << "\n";
    }
    // The recording keeps the game's own status: a replay ends as the game did.
    status = session.finish(status, err);
    if (auto missed = machine.pendingScreenshots(); !missed.empty()) {
      err << "marbloon: the screenshot " << QuotePath(missed.front().second) << " at tick "
          << missed.front().first << " was never taken: the run ended at tick "
          << machine.elapsedTicks();
      if (missed.size() > 1) err << " (and " << missed.size() - 1 << " more after it)";
      err << "\n";
      if (status == 0) status = 1;
    }
    return status;
  });
}

int RunReplay(const session::Recording& recording, files::MemoryFileSystem& files, TextSink& out,
              TextSink& err, const HeadlessOptions& options) {
  auto owned = std::make_unique<pc::VirtualMachine>(recording.startTick);
  pc::VirtualMachine& machine = *owned;
  std::string problem;
  Prepare(machine, out, options, problem);
  session::Session session(machine);
  StartReplay(session, files, recording);
  return Play(machine, files, err, options, problem,
              [&](int status) { return session.finish(status, err); });
}

void StartReplay(session::Session& session, files::MemoryFileSystem& files,
                 const session::Recording& recording, session::Pace* pace) {
  if (recording.file) files.SetFile(scores::HighScores::kFileName, *recording.file);
  session.replay(recording, pace);
}

Status StartRecording(session::Session& session, files::FileSystem& files, const std::string& path,
                      const std::string& ticket) {
  if (path.empty()) return {};
  auto bytes = files::ReadWholeFile(files, scores::HighScores::kFileName, kMaxRecordedFile);
  if (!bytes) return Fail("cannot record: " + scores::ReadFailureReport(bytes.failure()));
  return session.record(path, *bytes, ticket);
}

namespace {

// How a message names an input: its kind and the whole of its path.
std::string InputName(const char* kind, const std::string& path) {
  return path == "-" ? std::string("the ") + kind + " on standard input"
                     : std::string("the ") + kind + " " + QuotePath(path);
}

}  // namespace

Result<session::Recording> LoadRecording(const std::string& path) {
  auto refused = [&path](const std::string& error) {
    return Fail(InputName("recording", path) + ": " + error);
  };
  InputFileRules rules{"recording", kMaxRecordingBytes, true, [&](std::string_view head) {
                         // Its first line alone tells a file that is no recording.
                         if (head.empty()) return Status();
                         const Result<session::Recording> first = session::ParseRecording(
                             std::string(head.substr(0, head.find('\n'))) + "\n");
                         if (!first && first.error().rfind("line 1: ", 0) == 0)
                           return Status(refused(first.error()));
                         return Status();
                       }};
  Result<std::string> text = ReadInputFile(path, rules);
  if (!text) return text.failure();
  Result<session::Recording> recording = session::ParseRecording(*text);
  if (!recording) return refused(recording.error());
  return recording;
}

Result<Script> LoadScript(const std::string& path) {
  auto refused = [&path](const std::string& error) {
    return Fail(InputName("script", path) + ": " + error);
  };
  InputFileRules rules{"script", kMaxScriptBytes, false, [&](std::string_view head) {
                         // Its whole lines are parsed as the script's first.
                         std::size_t end = head.rfind('\n');
                         if (end == std::string_view::npos) return Status();
                         const Result<Script> first = ParseScript(head.substr(0, end + 1));
                         if (!first) return Status(refused(first.error()));
                         return Status();
                       }};
  Result<std::string> text = ReadInputFile(path, rules);
  if (!text) return text.failure();
  Result<Script> script = ParseScript(*text);
  if (!script) return refused(script.error());
  return script;
}

}  // namespace marbloon::run
