#pragma once

// The whole game on a virtual machine with an in-memory disk, and a player who acts whenever the
// game waits: each step waits for its condition (checked at every idle), then acts.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/MemoryFileSystem.h"
#include "gfx/Sprites.h"
#include "pc/ProgramExit.h"
#include "pc/VirtualMachine.h"
#include "player_machine.h"
#include "screen_text.h"
#include "shell/Game.h"

namespace marbloon::testing {

struct ShellRig {
  static constexpr const char* kFile = "marbloon.dat";
  static constexpr std::uint64_t kGuardTick = 4000;
  static constexpr int kGuardStatus = 99;     // the run never ended by itself
  static constexpr int kFinishedStatus = 98;  // a step ended it after looking

  PlayerMachine vm;
  files::MemoryFileSystem files;
  std::unique_ptr<shell::Game> game;
  int status = -1;
  std::uint64_t endedAt = 0;

  ShellRig() {
    game = std::make_unique<shell::Game>(vm, files);
    vm.onIdle = [this] { Advance(); };
  }

  void When(std::function<bool()> condition, std::function<void()> action) {
    steps_.push_back({std::move(condition), std::move(action)});
  }
  // After the previous step, once `ticks` more have passed.
  void After(std::uint64_t ticks, std::function<void()> action) {
    auto start = std::make_shared<std::uint64_t>(0);
    auto armed = std::make_shared<bool>(false);
    When(
        [this, start, armed, ticks] {
          if (!*armed) {
            *armed = true;
            *start = vm.elapsedTicks();
          }
          return vm.elapsedTicks() >= *start + ticks;
        },
        std::move(action));
  }

  void Run() {
    vm.endAt(kGuardTick, kGuardStatus);
    try {
      game->RunMainLoop();
    } catch (const pc::ProgramExit& exit) {
      status = exit.status;
    }
    endedAt = vm.elapsedTicks();
  }
  // Ends the run at the next idle, leaving the screen as it stands.
  void Finish() { vm.endAt(vm.elapsedTicks() + 1, kFinishedStatus); }
  bool StepsLeft() const { return !steps_.empty(); }

  void Type(std::string_view text) {
    for (char c : text) vm.typeKey(pc::KeyCode{static_cast<std::uint8_t>(c), 0});
  }
  void Mouse(int x, int y, std::uint16_t buttons) {
    vm.moveMouseTo(x, y);
    vm.apply(pc::MouseButtons{buttons});
  }

  std::string Row(int row) const { return ReadRow(vm.framebuffer(), row); }
  std::string Text(int row, int column, int length) const {
    return ReadText(vm.framebuffer(), row, column, length);
  }
  int Color(int row, int column) const { return ReadCell(vm.framebuffer(), row, column).color; }
  bool Shows(int row, std::string_view text) const {
    return Row(row).find(text) != std::string::npos;
  }
  // The menu line is up and the menu is reading the mouse and the keys.
  bool MenuUp() { return Text(23, 1, 12) == " PRESS/CLICK" && vm.mouse()->pointerShown(); }

  std::vector<std::uint8_t> File() const { return files.File(kFile); }

 private:
  struct Step {
    std::function<bool()> condition;
    std::function<void()> action;
  };
  void Advance() {
    while (!steps_.empty() && steps_.front().condition()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      step.action();
    }
  }
  std::deque<Step> steps_;
};

// Best-score file bytes: four records, only their leading values written.
inline std::vector<std::uint8_t> ScoreFile(std::int16_t timed, const std::string& timedName,
                                           std::int16_t shot, const std::string& shotName) {
  std::vector<std::uint8_t> bytes(386 + shotName.size(), 0);
  auto put16 = [&](std::size_t at, int value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  };
  put16(0, timed);
  put16(128, static_cast<int>(timedName.size()));
  for (std::size_t i = 0; i < timedName.size(); ++i)
    bytes[130 + i] = static_cast<std::uint8_t>(timedName[i]);
  put16(256, shot);
  put16(384, static_cast<int>(shotName.size()));
  for (std::size_t i = 0; i < shotName.size(); ++i)
    bytes[386 + i] = static_cast<std::uint8_t>(shotName[i]);
  return bytes;
}

// The four images as the game builds them, on a machine of their own.
inline gfx::Sprites ReferenceSprites() {
  pc::VirtualMachine machine;
  gfx::Clock clock(machine);
  gfx::Screen screen(machine, clock);
  screen.SetGraphicsMode();
  return gfx::BuildSprites(screen);
}

}  // namespace marbloon::testing
