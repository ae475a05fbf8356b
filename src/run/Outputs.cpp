/*
 * Checks, before a run, that the files it would write do not clash with the files it reads or with
 * each other, and that its screenshots can be created. Both checks take the parsed command line
 * and a script that may be null, and return on the first problem with a message that ends by
 * saying nothing was run. The first compares file identities rather than path text; the second
 * tries to make each screenshot file.
 */
#include "run/Outputs.h"

#include <filesystem>
#include <string>
#include <vector>

#include "base/OutputFile.h"
#include "base/QuotedText.h"
#include "files/Identity.h"
#include "run/Run.h"
#include "scores/HighScores.h"

namespace marbloon::run {
namespace {

namespace fs = std::filesystem;

// Pairs a file's identity with the wording for it, so that a clash can be reported in terms of the
// option or script line that named the file.
struct Named {
  std::string name;  // as a message says it
  files::FileIdentity place;
};

Named Option(const char* option, const std::string& path) {
  return {std::string(option) + " " + QuotePath(path), files::Identify(path)};
}

}  // namespace

Status CheckOutputs(const CommandLine& line, const files::DataFolder& folder,
                    const Script* script) {
  // The other modes leave here with success, whatever paths were given.
  if (line.mode != CommandLine::Mode::kWindow && line.mode != CommandLine::Mode::kHeadless)
    return {};
  std::vector<Named> inputs;
  if (!line.scriptPath.empty())
    inputs.push_back(
        {"the script " + QuotePath(line.scriptPath), files::Identify(line.scriptPath)});
  // A replay path of "-" is not taken as a file name, so there is nothing to compare.
  if (!line.replayPath.empty() && line.replayPath != "-")
    inputs.push_back(
        {"the recording " + QuotePath(line.replayPath), files::Identify(line.replayPath)});
  // An empty folder path means the current directory, so the bare file name is used.
  const std::string scores = folder.path.empty()
                                 ? std::string(scores::HighScores::kFileName)
                                 : (fs::path(folder.path) / scores::HighScores::kFileName).string();
  inputs.push_back({"the best scores " + QuotePath(scores), files::Identify(scores)});

  std::vector<Named> outputs;
  if (!line.recordPath.empty()) outputs.push_back(Option("--record", line.recordPath));
  if (!line.gifPath.empty()) outputs.push_back(Option("--gif", line.gifPath));
  if (!line.screenshotAtEnd.empty())
    outputs.push_back(Option("--screenshot-at-end", line.screenshotAtEnd));
  // Marks where the options' outputs end and the script's begin; the loop below relies on the
  // options having been added first.
  const std::size_t given = outputs.size();
  if (script != nullptr) {
    for (const ScriptEvent& e : script->events)
      if (auto* shot = std::get_if<pc::VirtualMachine::Screenshot>(&e.event))
        outputs.push_back({"the screenshot " + QuotePath(shot->path) + " on line " +
                               std::to_string(e.line) + " of the script",
                           files::Identify(shot->path)});
  }

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (const Named& input : inputs)
      if (outputs[i].place.SameAs(input.place))
        return Fail(outputs[i].name + " would write over " + input.name + "; nothing was run");
    // A script may take the same screenshot twice; the options may not name one file twice.
    for (std::size_t j = 0; j < std::min(i, given); ++j)
      if (outputs[i].place.SameAs(outputs[j].place))
        return Fail(outputs[j].name + " and " + outputs[i].name +
                    " are the same file; nothing was run");
  }
  return {};
}

Status CheckOutputsCanBeMade(const CommandLine& line, const Script* script) {
  // A window run returns success here without any file being tried.
  if (line.mode != CommandLine::Mode::kHeadless) return {};
  std::vector<std::pair<std::string, std::string>> outputs;  // what a message calls it, its path
  if (!line.screenshotAtEnd.empty())
    outputs.emplace_back("the screenshot " + QuotePath(line.screenshotAtEnd), line.screenshotAtEnd);
  if (script != nullptr) {
    for (const ScriptEvent& e : script->events)
      if (auto* shot = std::get_if<pc::VirtualMachine::Screenshot>(&e.event))
        outputs.emplace_back("the screenshot " + QuotePath(shot->path) + " on line " +
                                 std::to_string(e.line) + " of the script",
                             shot->path);
  }
  for (const auto& [name, path] : outputs) {
    // Made and dropped again: the folder takes a new file, and no link on the way is refused.
    if (Result<OutputFile> made = OutputFile::Make(path); !made)
      return Fail("cannot write " + name + ": " + made.error() + "; nothing was run");
  }
  return {};
}

}  // namespace marbloon::run
