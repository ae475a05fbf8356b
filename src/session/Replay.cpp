#include "session/Replay.h"

#include "pc/ProgramExit.h"

namespace marbloon::session {

Replay::Replay(const Recording& recording) : recording_(recording) {}

std::uint64_t Replay::lastIdle() const {
  return recording_.changes.empty() ? 0 : recording_.changes.back().idle;
}

std::uint32_t Replay::ticksAt(std::uint64_t idle) const {
  std::uint32_t ticks = 0;
  for (std::size_t i = next_; i < recording_.changes.size(); ++i) {
    const Recording::Entry& entry = recording_.changes[i];
    if (entry.idle > idle) break;
    if (entry.idle < idle) continue;
    if (auto* clock = std::get_if<pc::ClockTicks>(&entry.change)) ticks += clock->ticks;
  }
  return ticks;
}

const std::vector<pc::Change>& Replay::changesAt(std::uint64_t idle) {
  current_.clear();
  const auto& entries = recording_.changes;
  while (next_ < entries.size() && entries[next_].idle <= idle) {
    if (entries[next_].idle == idle) current_.push_back(entries[next_].change);
    ++next_;
  }
  return current_;
}

void Replay::reached(std::uint64_t idle) {
  if (const auto& end = recording_.end) {
    if (end->how == RecordingEnd::How::kStopped && idle >= end->idle) {
      stoppedAt_ = idle;
      throw pc::ProgramExit{0};
    }
    if (idle > end->idle) {
      diverged_ = true;
      throw pc::ProgramExit{kDivergedStatus};
    }
  } else if (idle > lastIdle()) {
    stoppedAt_ = idle;
    throw pc::ProgramExit{0};
  }
}

std::string Replay::Verify(const pc::Machine& machine, int status) const {
  const auto& end = recording_.end;
  const std::string endsAt =
      end ? "idle " + std::to_string(end->idle) + " (line " + std::to_string(end->line) + ")" : "";
  if (diverged_) return "the game went on where the recording ends, at " + endsAt;
  if (next_ < recording_.changes.size()) {
    const Recording::Entry& entry = recording_.changes[next_];
    return "the game ended at idle " + std::to_string(machine.idleCount()) +
           ", but the recording goes on to idle " + std::to_string(entry.idle) + " (line " +
           std::to_string(entry.line) + ")";
  }
  if (!end) return {};
  if (end->how == RecordingEnd::How::kStopped && stoppedAt_ == 0)
    return "the game ended by itself at idle " + std::to_string(machine.idleCount()) +
           ", but the recording stops it at " + endsAt;
  if (end->how == RecordingEnd::How::kExited) {
    if (machine.idleCount() != end->idle)
      return "the game ended at idle " + std::to_string(machine.idleCount()) +
             ", but the recording ends at " + endsAt;
    if (status != end->status)
      return "the game ended with status " + std::to_string(status) + ", the recording with " +
             std::to_string(end->status) + " (line " + std::to_string(end->line) + ")";
  }
  if (ScreenCheck(machine) != end->screen)
    return "the last screen is not the recorded one (line " + std::to_string(end->line) + ")";
  return {};
}

}  // namespace marbloon::session
