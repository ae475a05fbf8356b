#include "board/ReplayVerifier.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/TextSink.h"
#include "board/Sha256Hex.h"
#include "board/WorkerVerifier.h"
#include "files/MemoryFileSystem.h"
#include "game/GameReport.h"
#include "game/HighScoreEntry.h"
#include "pc/VirtualMachine.h"
#include "play/Play.h"
#include "scores/HighScores.h"
#include "session/Recording.h"
#include "session/Replay.h"
#include "session/Session.h"
#include "shell/Game.h"

namespace marbloon::board {

namespace {

// What the game tells of each game over, with the idle it came in.
class Collector : public game::GameReport {
 public:
  explicit Collector(const pc::Machine& machine) : machine_(machine) {}
  void gameOver(const game::GameOver& over) override {
    games.push_back({over.board, game::ScoreToStore(over.score), machine_.idleCount(), over.preset,
                     over.bestReset});
  }
  std::vector<FinishedGame> games;

 private:
  const pc::Machine& machine_;
};

// The most a worker takes in one piece: the server caps recordings well below it.
constexpr std::size_t kMaxRequest = 64u << 20;

// Reads a descriptor through a buffer of its own.
class Input {
 public:
  explicit Input(int fd) : fd_(fd) {}
  // The next byte, or -1 at the end (or an error).
  int next() {
    if (at_ == size_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_++]);
  }
  bool read(std::string& out, std::size_t size) {
    out.clear();
    while (out.size() < size) {
      if (at_ == size_ && !fill()) return false;
      const std::size_t take = std::min(size - out.size(), size_ - at_);
      out.append(buffer_ + at_, take);
      at_ += take;
    }
    return true;
  }

 private:
  bool fill() {
    ssize_t n;
    while ((n = ::read(fd_, buffer_, sizeof buffer_)) < 0 && errno == EINTR) {
    }
    at_ = 0;
    size_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n > 0;
  }
  int fd_;
  char buffer_[65536];
  std::size_t at_ = 0;
  std::size_t size_ = 0;
};

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One change as the digest takes it: the idle, then what changed.
std::string ChangeText(std::uint64_t idle, const pc::Change& change) {
  std::string text = std::to_string(idle);
  if (const auto* key = std::get_if<pc::KeyTyped>(&change)) {
    text += " key " + std::to_string(key->key.character) + " " + std::to_string(key->key.scan) +
            (key->repeat ? " repeat" : "");
  } else if (const auto* move = std::get_if<pc::MouseMoved>(&change)) {
    text += " move " + std::to_string(move->dx) + " " + std::to_string(move->dy);
  } else if (const auto* buttons = std::get_if<pc::MouseButtons>(&change)) {
    text += " buttons " + std::to_string(buttons->bits);
  } else if (std::holds_alternative<pc::RepeatsTakenBack>(change)) {
    text += " takeback";
  }
  return text + "\n";
}

}  // namespace

std::string InputsDigest(const session::Recording& recording, std::optional<std::uint64_t> after,
                         std::uint64_t through) {
  const std::uint64_t first = after ? *after + 1 : 0;
  std::string inputs;
  std::uint16_t buttons = 0;  // as the mouse holds them, from the run's start
  std::uint64_t tickIdle = 0;
  std::uint64_t ticks = 0;  // those of idle tickIdle not yet written
  auto writeTicks = [&] {
    if (ticks > 0)
      inputs += std::to_string(tickIdle - first) + " tick " + std::to_string(ticks) + "\n";
    ticks = 0;
  };
  for (const session::Recording::Entry& entry : recording.changes) {
    for (std::uint64_t i = 0; i < entry.run; ++i) {
      const std::uint64_t idle = entry.idle + i;
      // What changes nothing the game can observe is left out, so that no padding of a game
      // makes its digest another: a mouse that does not move, buttons held as they were.
      if (const auto* move = std::get_if<pc::MouseMoved>(&entry.change)) {
        if (move->dx == 0 && move->dy == 0) continue;
      } else if (const auto* held = std::get_if<pc::MouseButtons>(&entry.change)) {
        if (held->bits == buttons) continue;
        buttons = held->bits;
      }
      if (idle < first) continue;
      if (idle > through) break;
      if (const auto* clock = std::get_if<pc::ClockTicks>(&entry.change)) {
        if (ticks > 0 && idle != tickIdle) writeTicks();
        tickIdle = idle;
        ticks += clock->ticks;
      } else {
        writeTicks();
        inputs += ChangeText(idle - first, entry.change);
      }
    }
    if (entry.idle > through) break;
  }
  writeTicks();
  return Sha256Hex(inputs);
}

int ServeVerifications(int in, int out) {
  Input input(in);
  std::string recording;
  for (;;) {
    int c = input.next();
    if (c < 0) return 0;
    std::size_t size = 0;
    int digits = 0;
    for (; c >= '0' && c <= '9' && digits < 9; c = input.next(), ++digits)
      size = size * 10 + static_cast<std::size_t>(c - '0');
    if (c != '\n' || digits == 0 || size > kMaxRequest || !input.read(recording, size)) {
      static_cast<void>(WriteAll(out, VerdictJson(Fail("the replay was sent in pieces"))));
      return 1;
    }
    // Each recording is replayed on a machine, files, session and game made for it alone,
    // all gone when VerifyRecording returns; the game keeps nothing outside the objects it is
    // handed (it has no mutable globals), so no run can reach the next one through this
    // process. What a long life could still build up (the heap's own fragments) the pool
    // ends by starting the worker afresh now and then.
    if (!WriteAll(out, VerdictJson(VerifyRecording(recording)))) return 1;
  }
}

Result<Verdict> VerifyRecording(std::string_view text) {
  Result<session::Recording> recording = session::ParseRecording(text);
  if (!recording) return recording.failure();
  Verdict verdict;
  verdict.ticket = recording->ticket;
  verdict.startTick = recording->startTick;

  // The same replay as every other front end's; only what the game tells is the board's own.
  pc::VirtualMachine machine(recording->startTick);
  files::MemoryFileSystem files;
  Collector collector(machine);
  session::Session session(machine);
  play::StartReplay(session, files, *recording);
  StringSink notes;
  int status = 0;
  {
    shell::Game game(machine, files, &collector);
    status = play::RunGame(game, notes);
  }
  verdict.diverged = session.finish(status, notes) == session::Replay::kDivergedStatus;
  verdict.games = std::move(collector.games);
  std::optional<std::uint64_t> after;
  for (FinishedGame& game : verdict.games) {
    game.inputs = InputsDigest(*recording, after, game.endedIdle);
    after = game.endedIdle;
  }
  verdict.idles = machine.idleCount();
  verdict.elapsedTicks = machine.elapsedTicks();
  verdict.crossedMidnight =
      recording->startTick + machine.elapsedTicks() >= static_cast<std::uint64_t>(pc::kTicksPerDay);
  return verdict;
}

}  // namespace marbloon::board
