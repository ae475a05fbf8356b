// The script seeds that play for hours, a day at most, replayed as they ran: too slow under the
// sanitizers for the quick round of tests, so they run with the soak.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run/Script.h"
#include "seed_replay.h"
#include "slurp.h"
#include "source_dir.h"
#include "temp_folder.h"

namespace marbloon::testing {
namespace {

namespace fs = std::filesystem;

TEST(SoakSeeds, TheLongScriptSeedsReplayAsTheyRan) {
  const fs::path dir = MakeTempFolder("marbloon-seeds");
  int scripts = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(SourceDir()) / "fuzz/corpus/fuzz_script")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    Result<run::Script> parsed = run::ParseScript(Slurp(entry.path()));
    if (!parsed) continue;  // the quick round's test says which seed may not parse
    const run::Script& script = *parsed;
    if (script.lastTick <= kLongSeedTicks) continue;
    ++scripts;
    ExpectSeedReplaysAsItRan(name, script, dir);
  }
  EXPECT_GT(scripts, 0) << "no seed lasts longer than an hour";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace marbloon::testing
