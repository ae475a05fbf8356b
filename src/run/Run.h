#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "base/StreamSink.h"
#include "base/TextSink.h"
#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "play/Play.h"
#include "run/Program.h"
#include "run/Script.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "session/Session.h"
#include "shell/Game.h"

namespace marbloon::run {

// The game on a session, as the board runs it too.
using play::RunGame;
using play::StartRecording;
using play::StartReplay;

struct HeadlessOptions {
  std::uint32_t startTick = pc::VirtualMachine::kNoon;
  // Where screenshots go; the default writes PNG files.
  std::function<void(const std::string& path, const pc::Machine& machine)> screenshot;
  // Where the run's recording goes; none when empty.
  std::string recordPath;
  // The board's ticket the recording is made for; none when empty.
  std::string ticket;
  // The last screen, once the run has ended; none when empty.
  std::string screenshotAtEnd;
  // Screenshots when the run idles at these ticks, as a script's are taken.
  std::vector<std::pair<std::uint64_t, std::string>> screenshots;
  // Called with the machine before the run starts, before its first change.
  std::function<void(pc::Machine& machine)> onStart;
  // Called once the run has ended, before the last screenshot.
  std::function<void(const pc::Machine& machine)> onEnd;
  // Told of every game that ends by itself; none when null.
  game::GameReport* report = nullptr;
  // Beside those above: hooks with the session too, more reports, a look in every idle.
  ProgramHooks hooks;
};

// Plays `script` on a virtual machine: beeps go to `out` as "beep at tick N", problems to
// `err`. A script without `end` stops GuardTick() ticks in, with a note. A screenshot the run
// ended before makes the status 1, with a line saying so; one that cannot be written stops the
// run there, with status 1 and the reason.
int RunHeadless(const Script& script, files::FileSystem& files, TextSink& out, TextSink& err,
                const HeadlessOptions& options = {});

// Plays `recording` on a virtual machine as fast as it goes, with beeps and screenshots as
// RunHeadless has them; `files` starts as the recording's high-score file and ends as the run
// left it. 0 when it ran as recorded (a recording cut short runs as far as it goes and says
// so), Replay::kDivergedStatus when the run went its own way.
int RunReplay(const session::Recording& recording, files::MemoryFileSystem& files, TextSink& out,
              TextSink& err, const HeadlessOptions& options = {});

// The same runs writing to C++ streams, for the native program and the tests. Inline, so that
// a build that never calls them carries no stream code.
inline int RunGame(shell::Game& game, std::ostream& err,
                   const std::function<void(const std::string& message)>& onFatal = {}) {
  StreamSink errors(err);
  return RunGame(game, static_cast<TextSink&>(errors), onFatal);
}
inline int RunHeadless(const Script& script, files::FileSystem& files, std::ostream& out,
                       std::ostream& err, const HeadlessOptions& options = {}) {
  StreamSink output(out);
  StreamSink errors(err);
  return RunHeadless(script, files, output, errors, options);
}
inline int RunReplay(const session::Recording& recording, files::MemoryFileSystem& files,
                     std::ostream& out, std::ostream& err, const HeadlessOptions& options = {}) {
  StreamSink output(out);
  StreamSink errors(err);
  return RunReplay(recording, files, output, errors, options);
}

// The most a script or a recording may hold. An hour of the densest play (the mouse moving on
// every tick, a shot every five) records as 2.3 MB, its script as 1.5 MB; a recording's
// score file may add 2 MB of hex.
inline constexpr std::size_t kMaxScriptBytes = 8 << 20;
inline constexpr std::size_t kMaxRecordingBytes = session::kMaxRecordingBytes;

// A recording from a file ("-": standard input), or the problem naming the file and the line.
Result<session::Recording> LoadRecording(const std::string& path);

// A script from a file, or the problem naming the file and the line.
Result<Script> LoadScript(const std::string& path);

}  // namespace marbloon::run
