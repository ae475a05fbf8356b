#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "live/WindowOptions.h"
#include "pc/Machine.h"

namespace marbloon::web {

// The PC in a browser page: the picture on a canvas, the keyboard and the mouse through the
// page's events, the bell through Web Audio, the clock from the browser's local time of day.
//
// The page's event handlers only queue what happened; idle() hands it to the keyboard and the
// mouse driver (through Machine::apply), reads the clock and shows the picture, then yields to
// the browser until the next tick or the next event; only until the event when the game reads
// no clock and waits for a key or a click. Nothing the game sees changes anywhere
// else, so a recording of a page's run replays exactly. Replaying, it only shows the recording:
// the page's input goes nowhere but Esc, which stops it.
class WebMachine : public pc::Machine {
 public:
  // `startTick`: a board's run starts its clock there, and it moves on with the page's clock;
  // otherwise the clock is the browser's time of day.
  explicit WebMachine(const live::WindowOptions& options,
                      std::optional<std::uint32_t> startTick = std::nullopt);
  ~WebMachine() override;

  void interrupt(std::uint8_t number, pc::Registers& regs) override;
  void bell() override;

  // Shows the last picture (the shell has printed the error into it), frees the pointer and
  // tells the page that the program stopped with `message`.
  void showFatalError(const std::string& message);
  // Tells the page that the player quit.
  void showEnded();
  // Ends the run at the first idle where `due` says so, as a closed window would: how the
  // page starts the program anew for a board's new ticket. None: the run goes on.
  void endAtIdleWhen(std::function<bool()> due);
  // Called in every idle, before its end is looked at: news for what the page shows beside the
  // canvas. It must not change what the game sees. None by default.
  void setIdleWatch(std::function<void()> watch);

  // The page's clock in microseconds (the tests' when they set one), and a wait on it that
  // shows the picture and leaves the page's input out: what a replay at its recorded pace
  // needs. Esc ends the wait by throwing ProgramExit.
  std::uint64_t steadyMicroseconds() const;
  void watchUntil(std::uint64_t microseconds);

 protected:
  void onIdle() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marbloon::web
