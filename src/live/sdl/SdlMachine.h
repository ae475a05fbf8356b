#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "live/WindowOptions.h"
#include "media/WindowPicture.h"
#include "pc/Machine.h"

namespace marbloon::sdl {

// The PC in a window: the picture, the keyboard and the mouse through SDL, the bell on the
// sound card, the clock from the local time of day, read and applied in idle() with the input
// that came. Throws std::runtime_error when no window can be opened.
//
// Replaying, it shows the recording and takes from the player only Esc (which stops it),
// closing the window and the full-screen key; the replay's pace waits through watchUntil().
//
// idle() ends the program by throwing ProgramExit: status 0 when the window is closed, 128 plus
// the signal's number after SIGINT or SIGTERM.
class SdlMachine : public pc::Machine {
 public:
  // The window itself, apart from the PC in it; a program started anew on the same window (for
  // a board's new ticket) is a new machine in the old one's window.
  struct Window;

  // `dayStart`: the clock starts at these BIOS ticks and runs on in real time, as a board's
  // ticket asks; by default it is the local time of day.
  explicit SdlMachine(const live::WindowOptions& options,
                      std::optional<std::uint32_t> dayStart = std::nullopt);
  // A new machine in the window of one whose run has ended.
  SdlMachine(std::shared_ptr<Window> window, const live::WindowOptions& options,
             std::optional<std::uint32_t> dayStart);
  ~SdlMachine() override;

  void interrupt(std::uint8_t number, pc::Registers& regs) override;
  void bell() override;
  // Shows the picture (the shell has printed the error into it) and waits for a key or for
  // the window to close; `text` goes into the window's title.
  void showFatalError(const std::string& text);

  // Where F12 saves the screen as a PNG; the key never reaches the game.
  void setScreenshotFolder(const std::string& folder);

  // "Marbloon: text" in the title whenever no notice stands there; empty for the name alone.
  void setTitleText(const std::string& text);
  // Drawn over the picture in the window only (screenshots keep the game's screen); none when
  // empty. Set from the idle watch, as the title is.
  void setOverlay(std::optional<media::Overlay> overlay);
  // Called in every idle, before the wait: a look at news from other threads, which may set
  // the title. It must not change what the game sees.
  void setIdleWatch(std::function<void()> watch);
  // Ends the run at the first idle where `due` says so, before that idle's input, as a closed
  // window would, but the window stays for a machine after this one. None: the run goes on.
  void endAtIdleWhen(std::function<bool()> due);
  std::shared_ptr<Window> window() const;
  // Called when the display goes away, just before that ends the program (with one line and
  // status 1): what must still be written, such as the recording's end. None by default.
  void atLostDisplay(std::function<void()> last);

  // A steady clock in microseconds, and a wait on it that shows the picture and takes the
  // viewer's events: what a replay at its recorded pace needs. Esc or closing the window ends
  // the wait by throwing ProgramExit.
  std::uint64_t steadyMicroseconds() const;
  void watchUntil(std::uint64_t steadyMicroseconds);

 protected:
  // Takes the window's events, shows what changed, sleeps until the next clock tick or key or
  // button, then applies them.
  void onIdle() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marbloon::sdl
