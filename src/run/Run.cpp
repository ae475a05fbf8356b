#include "run/Run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/InputFile.h"
#include "base/QuotedText.h"
#include "media/Png.h"
#include "pc/ProgramExit.h"
#include "run/Program.h"

namespace marbloon::run {
namespace {

// A virtual machine with a look at every idle, before the idle itself.
class WatchedMachine final : public pc::VirtualMachine {
 public:
  using VirtualMachine::VirtualMachine;
  std::function<void()> watch;
  void idle() override {
    if (watch) watch();
    VirtualMachine::idle();
  }
};

// A headless run's machine, made when the program begins: its screenshots, beeps and the
// script it plays.
class HeadlessStage final : public Stage {
 public:
  HeadlessStage(std::uint32_t startTick, TextSink& out, TextSink& err,
                const HeadlessOptions& options, const Script* script)
      : startTick_(startTick), out_(out), options_(options), script_(script), err_(err) {}

  pc::Machine& begin(std::optional<std::uint32_t>) override {
    // The machine is large (its display memory alone is 224 000 bytes): keep it off the stack.
    machine_ = std::make_unique<WatchedMachine>(startTick_);
    pc::VirtualMachine& machine = *machine_;
    machine.setBeepListener(
        [this](std::uint64_t tick) { out_ << "beep at tick " << tick << "\n"; });
    // A screenshot that cannot be written stops the machine where it stands, and nothing of
    // the run is finished after it.
    machine.setScreenshotWriter([&machine, this](const std::string& path) {
      if (Status written = writeScreenshot(machine, path); !written) {
        problem_ = written.error();
        throw pc::ProgramExit{1};
      }
    });
    for (const auto& [tick, path] : options_.screenshots) machine.screenshotAt(tick, path);
    return machine;
  }

  void started(session::Session&, const std::string&) override {
    if (script_) ScheduleScript(*script_, *machine_);
  }
  void setIdleWatch(std::function<void()> watch) override { machine_->watch = std::move(watch); }

  int finish(session::Session& session, int status, TextSink& err) override {
    if (!problem_.empty()) {
      err << "marbloon: " << problem_ << "\n";
      return 1;
    }
    pc::VirtualMachine& machine = *machine_;
    if (script_ && machine.endedInIdle() && !script_->hasEnd) {
      err << "marbloon: the script has no end; stopped at tick " << GuardTick(*script_) << ", "
          << kScriptGuardTicks << " ticks after its last line"
          << "\n";
    }
    // The recording keeps the game's own status: a replay ends as the game did.
    status = session.finish(status, err);
    if (!script_) return status;
    if (auto missed = machine.pendingScreenshots(); !missed.empty()) {
      err << "marbloon: the screenshot " << QuotePath(missed.front().second) << " at tick "
          << missed.front().first << " was never taken: the run ended at tick "
          << machine.elapsedTicks();
      if (missed.size() > 1) err << " (and " << missed.size() - 1 << " more after it)";
      err << "\n";
      if (status == 0) status = 1;
    }
    return status;
  }

  int ended(session::Session&, int status) override {
    if (!problem_.empty() || options_.screenshotAtEnd.empty()) return status;
    if (Status written = writeScreenshot(*machine_, options_.screenshotAtEnd); !written) {
      err_ << "marbloon: " << written.error() << "\n";
      return 1;
    }
    return status;
  }

 private:
  // A screenshot as the options have them written: by their own writer, else as a PNG file.
  Status writeScreenshot(const pc::VirtualMachine& machine, const std::string& path) {
    if (options_.screenshot) {
      options_.screenshot(path, machine);
      return {};
    }
    Status written = media::WriteScreenshotPng(path, machine.framebuffer(), machine.palette());
    if (!written) return Fail("cannot write the screenshot " + written.error(), written.code());
    return {};
  }

  std::uint32_t startTick_;
  TextSink& out_;
  const HeadlessOptions& options_;
  const Script* script_;  // none for a replay
  TextSink& err_;
  std::unique_ptr<WatchedMachine> machine_;
  std::string problem_;  // the screenshot that could not be written
};

// The hooks of `options`, as the program takes them.
ProgramHooks Hooks(const HeadlessOptions& options) {
  ProgramHooks hooks;
  if (options.onStart)
    hooks.onStart.emplace_back(
        [&options](pc::Machine& machine, session::Session&) { options.onStart(machine); });
  if (options.onEnd)
    hooks.onEnd.emplace_back(
        [&options](pc::Machine& machine, session::Session&) { options.onEnd(machine); });
  if (options.report) hooks.reports.push_back(options.report);
  const ProgramHooks& more = options.hooks;
  hooks.onStart.insert(hooks.onStart.end(), more.onStart.begin(), more.onStart.end());
  hooks.onEnd.insert(hooks.onEnd.end(), more.onEnd.begin(), more.onEnd.end());
  hooks.reports.insert(hooks.reports.end(), more.reports.begin(), more.reports.end());
  hooks.everyIdle = more.everyIdle;
  return hooks;
}

}  // namespace

int RunHeadless(const Script& script, files::FileSystem& files, TextSink& out, TextSink& err,
                const HeadlessOptions& options) {
  HeadlessStage stage(options.startTick, out, err, options, &script);
  ProgramChoices choices;
  choices.recordPath = options.recordPath;
  choices.ticket = options.ticket;
  return Program(stage, files, err, std::move(choices), nullptr, Hooks(options)).run();
}

int RunReplay(const session::Recording& recording, files::MemoryFileSystem& files, TextSink& out,
              TextSink& err, const HeadlessOptions& options) {
  HeadlessStage stage(recording.startTick, out, err, options, nullptr);
  ProgramChoices choices;
  choices.replay = &recording;
  choices.replayFiles = &files;
  return Program(stage, files, err, std::move(choices), nullptr, Hooks(options)).run();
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
                         // Without a newline in `head`, find gives npos and the whole of it is
                         // taken as the line.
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
