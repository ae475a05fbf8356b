/*
 * Hands the recorded changes back to the machine idle by idle and judges afterwards whether the
 * run went as recorded. One cursor, next_, moves forward as changesAt gives entries out; ticksAt
 * only looks ahead from it, and verify takes entries still left there as a run that ended too
 * early. reached ends the run by throwing ProgramExit, and stoppedAt_ or diverged_ keeps the
 * reason for verify. PacedReplay draws on the same replay and only holds its answers back.
 */
#include "session/Replay.h"

#include "pc/ProgramExit.h"

namespace marbloon::session {
namespace {

// One tick of the BIOS clock.
constexpr double kMicrosecondsPerTick = 86'400e6 / pc::kTicksPerDay;

}  // namespace

Replay::Replay(const Recording& recording) : recording_(recording) {}

std::uint64_t Replay::lastIdle() const {
  return recording_.changes.empty() ? 0 : recording_.changes.back().lastIdle();
}

// Has to be asked before changesAt for the same idle, which moves next_ past entries counted here.
// A run counts in each idle it covers: one of 40 that starts at idle 5 gives its tick from idle 5
// to idle 44.
std::uint32_t Replay::ticksAt(std::uint64_t idle) const {
  std::uint32_t ticks = 0;
  for (std::size_t i = next_; i < recording_.changes.size(); ++i) {
    const Recording::Entry& entry = recording_.changes[i];
    if (entry.idle > idle) break;
    if (entry.lastIdle() < idle) continue;
    if (auto* clock = std::get_if<pc::ClockTicks>(&entry.change)) ticks += clock->ticks;
  }
  return ticks;
}

const std::vector<pc::Change>& Replay::changesAt(std::uint64_t idle) {
  current_.clear();
  const auto& entries = recording_.changes;
  for (; next_ < entries.size() && entries[next_].idle <= idle; ++next_) {
    const Recording::Entry& entry = entries[next_];
    if (entry.lastIdle() >= idle) current_.push_back(entry.change);
    // A run goes on into the idles after this one.
    if (entry.lastIdle() > idle) break;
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

Status Replay::verify(const pc::Machine& machine, int status) const {
  const auto& end = recording_.end;
  const std::string endsAt =
      end ? "idle " + std::to_string(end->idle) + " (line " + std::to_string(end->line) + ")" : "";
  if (diverged_) return Fail("the game went on where the recording ends, at " + endsAt);
  if (next_ < recording_.changes.size()) {
    // A run may have started long before the game ended: for idles 5 to 44 and an end at idle 20,
    // the message names idle 21, the first one missed, not idle 5.
    const Recording::Entry& entry = recording_.changes[next_];
    return Fail("the game ended at idle " + std::to_string(machine.idleCount()) +
                ", but the recording goes on to idle " +
                std::to_string(std::max(entry.idle, machine.idleCount() + 1)) + " (line " +
                std::to_string(entry.line) + ")");
  }
  if (!end) return {};
  if (end->how == RecordingEnd::How::kStopped && stoppedAt_ == 0)
    return Fail("the game ended by itself at idle " + std::to_string(machine.idleCount()) +
                ", but the recording stops it at " + endsAt);
  if (end->how == RecordingEnd::How::kExited) {
    if (machine.idleCount() != end->idle)
      return Fail("the game ended at idle " + std::to_string(machine.idleCount()) +
                  ", but the recording ends at " + endsAt);
    if (status != end->status)
      return Fail("the game ended with status " + std::to_string(status) + ", the recording with " +
                  std::to_string(end->status) + " (line " + std::to_string(end->line) + ")");
  }
  if (ScreenCheck(machine) != end->screen)
    return Fail("the last screen is not the recorded one (line " + std::to_string(end->line) + ")");
  return {};
}

const std::vector<pc::Change>& PacedReplay::changesAt(std::uint64_t idle) {
  const std::uint32_t ticks = replay_.ticksAt(idle);
  ticks_ += ticks;
  // The changes before the first idle are the start: there is nothing to wait for.
  if (idle > 0) {
    if (!started_) {
      start_ = pace_.microseconds();
      started_ = true;
    }
    // The target is counted from the first idle with all ticks so far, not from the last wait, so
    // rounding and late wakes do not add up.
    if (ticks > 0)
      pace_.waitUntil(
          start_ + static_cast<std::uint64_t>(static_cast<double>(ticks_) * kMicrosecondsPerTick));
  }
  return replay_.changesAt(idle);
}

}  // namespace marbloon::session
