#pragma once

#include "base/Result.h"
#include "files/FileSystem.h"
#include "run/CommandLine.h"
#include "run/Script.h"

namespace marbloon::run {

// Refuses, before anything is written, a run whose outputs (--record, --gif,
// --screenshot-at-end and the screenshots its script names) would write over one of its inputs
// (--script, --replay, the best scores in `folder`) or over each other. Two names are the same
// file when they reach the same file, or, for one not made yet, the same place in the same
// folder. The script's screenshots are those of `script`, the copy the run plays, so that a
// file changed after the check changes nothing. The message is one line.
Status CheckOutputs(const CommandLine& line, const files::DataFolder& folder,
                    const Script* script = nullptr);

// Refuses, before anything is played, a headless run whose screenshots (--screenshot-at-end,
// the script's) could not be made: a folder that is not there or takes no new file, a link
// refused on the way. The script's screenshots are those of `script`, as for CheckOutputs. One
// line.
Status CheckOutputsCanBeMade(const CommandLine& line, const Script* script = nullptr);

}  // namespace marbloon::run
