#pragma once

// A whole play set-up on a virtual machine, with a scripted player that acts whenever the game
// waits (the machine idles only inside waits, so the state it sees is the state between passes).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/MemoryFileSystem.h"
#include "game/GameState.h"
#include "game/PlayContext.h"
#include "game/Presets.h"
#include "game/RoundEngine.h"
#include "game/ShotGame.h"
#include "game/TimedGame.h"
#include "gfx/Clock.h"
#include "gfx/Keyboard.h"
#include "gfx/Screen.h"
#include "gfx/Sprites.h"
#include "input/MouseBridge.h"
#include "pc/ProgramExit.h"
#include "pc/VirtualMachine.h"
#include "player_machine.h"
#include "scores/HighScores.h"
#include "screen_text.h"

namespace marbloon::testing {

// From the rules of flight: if "0" is read in frame `fireFrame` (1 or 2) of the next pass, from
// a gun at `gunX`, the number of passes after that one until a ResolveShot marks a duck, or
// nothing if the bullet reaches the top first. Hit ducks are passed through.
inline std::optional<int> PassesToHit(const game::GameState& s, float gunX, int fireFrame = 1) {
  std::array<float, 5> x = s.duckX;
  const float bulletX = gunX + 8;
  float bulletY = 300;
  for (int pass = 0;; ++pass) {
    for (int frame = 1; frame <= 2; ++frame) {
      for (float& d : x) {
        d -= 4;
        if (d < 3) d = s.edgeX;
      }
      const bool launched = pass > 0 || frame > fireFrame;
      if (launched && bulletY > 37) bulletY -= 4;
    }
    if (bulletY <= 37) return std::nullopt;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (s.duckHit[i] != 1 && bulletY >= s.rowY && bulletY <= s.rowY + 30 && bulletX > x[i] &&
          bulletX < x[i] + 43)
        return pass;
  }
}

inline void TypeKey(pc::Machine& vm, char c) {
  vm.typeKey(pc::KeyCode{static_cast<std::uint8_t>(c), 0});
}

// The clock value the game reads at `elapsed` ticks from the start, on a machine of its own.
inline float ClockAt(std::uint64_t elapsed, std::uint32_t startTick) {
  pc::VirtualMachine probe(static_cast<std::uint32_t>((startTick + elapsed) % pc::kTicksPerDay));
  gfx::Clock clock(probe);
  return clock.ReadClock();
}

struct Rig {
  static constexpr std::uint64_t kGuardTick = 20000;  // far beyond any game here

  explicit Rig(std::uint32_t startTick = pc::VirtualMachine::kNoon) : vm(startTick) {
    screen.SetGraphicsMode();
    sprites = gfx::BuildSprites(screen);
    mouse.MouseInit();
    scores.ApplyHighScoreDefaults();  // 1100 and 800, both by ZKW
    vm.endAt(kGuardTick);
    vm.onIdle = [this] { OnIdle(); };
  }

  // Runs a game; false (with a failure) if the guard tick ended it.
  bool Run(const std::function<void()>& game) {
    try {
      game();
      return true;
    } catch (const pc::ProgramExit&) {
      ADD_FAILURE() << "the game was still running at tick " << vm.elapsedTicks();
      return false;
    }
  }
  bool PlayTimed() {
    return Run([this] { timed.PlayTimedGame(); });
  }
  bool PlayShot() {
    return Run([this] { shot.PlayShotGame(); });
  }

  // A best in memory, as no file may hold it (at or below 0, say); the name stays.
  void SetTimedBest(std::int16_t score) {
    scores.SetBestForTest(scores::HighScores::Board::kTimed, score, scores.timedHighName());
  }
  void SetShotBest(std::int16_t score) {
    scores.SetBestForTest(scores::HighScores::Board::kShot, score, scores.shotHighName());
  }

  std::string Row(int row) const { return ReadRow(vm.framebuffer(), row); }
  std::string Text(int row, int column, int length) const {
    return ReadText(vm.framebuffer(), row, column, length);
  }
  bool InPlay() const { return Text(2, 4, 9) == "There are" || Text(2, 4, 5) == "SCORE"; }
  bool Paused() const { return Text(12, 38, 6) == "PAUSED"; }
  // The number printed at `column` of row 2 (a sign place, digits, a blank).
  float StatusNumber(int column) const { return std::stof(Text(2, column, 8)); }
  float TimeLeftShown() const { return StatusNumber(14); }

  // Types `text` as the keyboard buffer takes it, a few keys per wait.
  void Answer(std::string text) {
    for (char c : text) pending.push_back(c);
  }

  // The player: while a game is in play and nothing is typed yet, fires whenever the shot will
  // strike a duck, until `hitsToMake` shots are spent. Once the result lines show, types
  // `afterGame`.
  int hitsToMake = 1000;
  std::string afterGame = "x";
  bool autoStart = true;
  std::uint64_t startAt = 0;    // earliest tick for the start key
  std::function<void()> extra;  // a test's own moves, tried first at every wait
  std::deque<char> pending;

  void OnIdle() {
    if (extra) extra();
    while (!pending.empty() && vm.keyboard().size() < pc::KeyBuffer::kCapacity) {
      TypeKey(vm, pending.front());
      pending.pop_front();
    }
    if (!vm.keyboard().empty()) return;
    const bool startLine = Text(2, 4, 9) == "YOU START" || Text(2, 4, 9) == "Press Any";
    if (startLine) {
      if (autoStart && vm.elapsedTicks() >= startAt) TypeKey(vm, ' ');
      return;
    }
    if (InPlay() && !Paused()) {
      if (hitsToMake > 0 && state.bulletFlying != 1 && PassesToHit(state, state.gunX)) {
        TypeKey(vm, '0');
        --hitsToMake;
      }
      return;
    }
    const bool results = Text(2, 1, 14) == "GAME ENDS WITH" || Text(3, 1, 14) == "GAME ENDS WITH" ||
                         Text(2, 1, 13) == "Your score is";
    if (results && !afterGame.empty()) {
      Answer(afterGame);
      afterGame.clear();
    }
  }

  PlayerMachine vm;
  gfx::Clock clock{vm};
  gfx::Screen screen{vm, clock};
  gfx::Keyboard keyboard{vm, screen, clock};
  input::MouseBridge mouse{vm, screen, clock};
  gfx::Sprites sprites;
  game::GameState state;
  game::RoundEngine engine{screen, keyboard, clock, mouse, sprites, state};
  files::MemoryFileSystem files;
  scores::HighScores scores{files};
  game::Presets presets;
  game::PlayContext play{screen, keyboard, clock, mouse, state, engine, scores, presets, nullptr};
  game::TimedGame timed{play};
  game::ShotGame shot{play};
};

// Whether anything was written to the disk.
inline bool WroteFile(const files::MemoryFileSystem& files) {
  for (const std::string& entry : files.log())
    if (entry.rfind("write", 0) == 0) return true;
  return false;
}

// A score record and the name record after it, as the file holds them.
struct StoredBest {
  std::int16_t score = 0;
  std::string name;
};
inline std::optional<StoredBest> ReadStoredBest(const files::MemoryFileSystem& files,
                                                std::uint32_t scoreRecord) {
  const auto bytes = files.File(scores::HighScores::kFileName);
  const std::size_t at = (scoreRecord - 1) * 128;
  if (bytes.size() < at + 128 + 2) return std::nullopt;
  StoredBest best;
  best.score = static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
  const std::size_t length = bytes[at + 128] | (bytes[at + 129] << 8);
  for (std::size_t i = 0; i < length && at + 130 + i < bytes.size(); ++i)
    best.name += static_cast<char>(bytes[at + 130 + i]);
  return best;
}

}  // namespace marbloon::testing
