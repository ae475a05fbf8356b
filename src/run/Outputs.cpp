#include "run/Outputs.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/QuotedText.h"
#include "run/Run.h"
#include "scores/HighScores.h"

namespace marbloon::run {
namespace {

namespace fs = std::filesystem;

// What a name reaches: a file that is there, or the place where writing would make one.
struct Place {
  bool exists = false;
  bool device = false;  // /dev/null and the like: writing it twice harms nothing
  dev_t dev = 0;
  ino_t ino = 0;
  std::string where;  // for a file not there yet: its absolute, normalised path

  bool SameAs(const Place& other) const {
    if (device || other.device || exists != other.exists) return false;
    return exists ? dev == other.dev && ino == other.ino : where == other.where;
  }
};

Place Locate(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0)
    return {true, S_ISCHR(info.st_mode), info.st_dev, info.st_ino, {}};
  std::error_code error;
  fs::path at = fs::absolute(path, error);
  if (error) at = path;
  // A link to nothing makes its target when written.
  for (int hops = 0; hops < 8 && fs::is_symlink(fs::symlink_status(at, error)); ++hops) {
    fs::path target = fs::read_symlink(at, error);
    if (error) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  fs::path folder = fs::weakly_canonical(at.parent_path(), error);
  if (error) folder = at.parent_path().lexically_normal();
  Place place;
  place.where = (folder / at.filename()).lexically_normal().string();
  return place;
}

struct Named {
  std::string name;  // as a message says it
  Place place;
};

Named Option(const char* option, const std::string& path) {
  return {std::string(option) + " " + QuotePath(path), Locate(path)};
}

}  // namespace

Status CheckOutputs(const CommandLine& line, const files::DataFolder& folder,
                    const Script* script) {
  if (line.mode != CommandLine::Mode::kWindow && line.mode != CommandLine::Mode::kHeadless)
    return {};
  std::vector<Named> inputs;
  if (!line.scriptPath.empty())
    inputs.push_back({"the script " + QuotePath(line.scriptPath), Locate(line.scriptPath)});
  if (!line.replayPath.empty() && line.replayPath != "-")
    inputs.push_back({"the recording " + QuotePath(line.replayPath), Locate(line.replayPath)});
  const std::string scores = folder.path.empty()
                                 ? std::string(scores::HighScores::kFileName)
                                 : (fs::path(folder.path) / scores::HighScores::kFileName).string();
  inputs.push_back({"the best scores " + QuotePath(scores), Locate(scores)});

  std::vector<Named> outputs;
  if (!line.recordPath.empty()) outputs.push_back(Option("--record", line.recordPath));
  if (!line.gifPath.empty()) outputs.push_back(Option("--gif", line.gifPath));
  if (!line.screenshotAtEnd.empty())
    outputs.push_back(Option("--screenshot-at-end", line.screenshotAtEnd));
  const std::size_t given = outputs.size();
  if (script != nullptr) {
    for (const ScriptEvent& e : script->events)
      if (auto* shot = std::get_if<pc::VirtualMachine::Screenshot>(&e.event))
        outputs.push_back({"the screenshot " + QuotePath(shot->path) + " on line " +
                               std::to_string(e.line) + " of the script",
                           Locate(shot->path)});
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

}  // namespace marbloon::run
