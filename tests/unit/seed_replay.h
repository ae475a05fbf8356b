#pragma once

// A script seed of the fuzz corpus run headless with its recording, and that recording
// replayed: the replay must print, save and show what the run did.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "files/MemoryFileSystem.h"
#include "run/Run.h"
#include "run/Script.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "slurp.h"

namespace marbloon::testing {

// Seeds that play longer than this (an hour of ticks) are the soak's: under the sanitizers a
// day of them takes seconds a run.
constexpr std::uint64_t kLongSeedTicks = 65543;

inline void ExpectSeedReplaysAsItRan(const std::string& name, const run::Script& script,
                                     const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::uint32_t>> shots;
  run::HeadlessOptions options;
  options.screenshot = [&shots](const std::string& path, const pc::Machine& machine) {
    shots.emplace_back(path, session::ScreenCheck(machine));
  };
  options.screenshotAtEnd = "end";
  options.recordPath = (dir / name).string();
  files::MemoryFileSystem files;
  std::ostringstream out, err;
  const int status = run::RunHeadless(script, files, out, err, options);
  EXPECT_EQ(status, 0) << err.str();
  const auto recordedShots = shots;
  const auto recordedFile = files.File("marbloon.dat");

  shots.clear();
  options.recordPath.clear();
  for (const run::ScriptEvent& e : script.events)
    if (auto* shot = std::get_if<pc::VirtualMachine::Screenshot>(&e.event))
      options.screenshots.emplace_back(e.tick, shot->path);
  const Result<session::Recording> recording = session::ParseRecording(Slurp(dir / name));
  ASSERT_TRUE(recording.ok()) << recording.error();
  files::MemoryFileSystem replayFiles;
  std::ostringstream replayOut, replayErr;
  EXPECT_EQ(run::RunReplay(*recording, replayFiles, replayOut, replayErr, options), 0)
      << replayErr.str();
  EXPECT_EQ(replayErr.str(), "");
  EXPECT_EQ(replayOut.str(), out.str());
  EXPECT_EQ(replayFiles.File("marbloon.dat"), recordedFile);
  EXPECT_EQ(shots, recordedShots);
}

}  // namespace marbloon::testing
