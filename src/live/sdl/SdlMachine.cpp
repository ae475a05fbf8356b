#include "live/sdl/SdlMachine.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "live/LiveInput.h"
#include "live/WallClock.h"
#include "live/sdl/SdlBell.h"
#include "live/sdl/SdlCapture.h"
#include "live/sdl/SdlControllers.h"
#include "live/sdl/SdlDisplay.h"
#include "live/sdl/SdlEvents.h"
#include "live/sdl/SdlFatalError.h"
#include "live/sdl/SdlPresenter.h"
#include "live/sdl/SdlSession.h"
#include "live/sdl/SdlTitle.h"
#include "live/sdl/SdlWindowManager.h"
#include "pc/DayClock.h"
#include "pc/ProgramExit.h"

namespace marbloon::sdl {

namespace {

// Longest sleep outside play while a controller is plugged in: its stick is read, not waited
// for (SDL would poll every millisecond instead).
constexpr std::uint32_t kControllerWaitMs = 10;
std::uint64_t SteadyMicroseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// The window itself, which outlives a machine in it: what SDL opened and what the player sees.
struct SdlMachine::Window {
  explicit Window(const live::WindowOptions& options)
      : display(options),
        bell(options.mute ? 0 : options.volume),
        presenter(display),
        title(display) {}
  ~Window() {
    capture.giveBack();
    // A normal end lets a last bell (the two before a mouse failure) be heard.
    if (!closing) bell.drain(1500);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  SignalGuard signals;
  SdlSession session;
  SdlDisplay display;
  SdlBell bell;
  SdlPresenter presenter;
  SdlTitle title;
  SdlCapture capture;
  SdlControllers controllers;
  bool closing = false;
};

// The machine's parts in the window, each with its own job, and the idle that runs them.
struct SdlMachine::Impl {
  Impl(SdlMachine& owner, std::shared_ptr<Window> shared, const live::WindowOptions& options,
       std::optional<std::uint32_t> dayStart)
      : window(std::move(shared)),
        machine(owner),
        signals(window->signals),
        display(window->display),
        bell(window->bell),
        input(owner),
        presenter(window->presenter),
        title(window->title),
        capture(window->capture),
        controllers(window->controllers),
        events(owner, input, display, presenter, capture, title, controllers),
        closing(window->closing) {
    input.setPlayKeys(options.keys);
    events.setPauseOnFocusLoss(options.pauseOnFocusLoss);
    if (dayStart) {
      // The first microsecond of that tick, from now on the steady clock.
      dayStartMicros = (std::uint64_t{*dayStart} * pc::kMicrosecondsPerDay + pc::kTicksPerDay - 1) /
                       pc::kTicksPerDay;
      steadyAtStart = SteadyMicroseconds();
    }
  }

  // The time of day the machine's clock follows.
  std::uint64_t dayMicros() const {
    if (!dayStartMicros) return live::LocalMicrosecondsSinceMidnight();
    return (*dayStartMicros + SteadyMicroseconds() - steadyAtStart) % pc::kMicrosecondsPerDay;
  }
  // Play captures the mouse, so it steers without limit; everything else leaves it free. Our
  // own pointer replaces the system's, starting where the system's stands. A viewer's pointer is
  // never taken.
  void updateMouse(std::uint64_t now, bool playing) {
    live::LiveInput::PointerWatch watch = input.watchPointer(events.focused(), now);
    if (capture.want(playing && watch.capture, events.focused())) input.resetPointerCarry();
    capture.showCursor(!watch.shown);
    if (watch.appeared && SDL_GetMouseFocus() == display.window()) {
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      auto [sx, sy] = display.windowToScreen(x, y);
      input.startPointerAt(sx, sy);
    }
  }

  // The player's pointer while it is in the window; a replay's always.
  std::optional<SdlDisplay::Pointer> pointerToDraw(bool playing) {
    const pc::MouseDriver* driver = machine.mouse();
    if (!driver || !driver->pointerShown() || (playing && SDL_GetMouseFocus() != display.window()))
      return std::nullopt;
    auto [x, y] = input.pointerAhead();
    return SdlDisplay::Pointer{x, y};
  }

  // The one place where what the window gathered reaches the game: the motion, then the keys,
  // then one button change when it is due, last the clock as it reads now.
  void applyInput() {
    input.applyGathered();
    input.applyDueButtons();
    events.takeEscape();
    machine.advanceClockTo(pc::TicksAtTimeOfDay(dayMicros()));
  }

  void checkEnd() {
    if (signals.noted() != 0) {
      closing = true;
      throw pc::ProgramExit{128 + signals.noted()};
    }
    if (events.quit()) {
      closing = true;
      throw pc::ProgramExit{0};
    }
  }

  // Sleeps until the clock ticks, a key or a button change comes, or a button change has
  // waited a while for the game to read the mouse; motion alone only moves the pointer drawn.
  // Then applies what came, all at once.
  void idle() {
    events.pump();
    checkEnd();
    if (endWhen && endWhen()) throw pc::ProgramExit{0};
    if (idleWatch) idleWatch();
    bool waitedForRead = false;
    for (;;) {
      std::uint64_t now = SDL_GetTicks64();
      updateMouse(now, true);
      title.settle(now);
      events.lookAtControllers(now);
      presenter.presentIfDue(machine, pointerToDraw(true), now);
      bell.settle();
      if (input.waiting() || waitedForRead) break;
      std::uint64_t micros = dayMicros();
      if (pc::TicksAtTimeOfDay(micros) != machine.biosTicks()) break;

      std::uint64_t untilTick = pc::MicrosecondsToNextTick(micros);
      auto timeout = static_cast<std::uint32_t>((untilTick + 999) / 1000);
      timeout = presenter.waitLimit(now, timeout);
      if (input.buttonsPending()) {
        timeout = input.waitLimit(timeout);
        waitedForRead = true;
      }
      waitForEvent(timeout);
    }
    applyInput();
  }

  // A replay's viewer only watches: what the window gathered goes to the machine, which takes
  // the recording's changes instead; Esc or closing the window stops it.
  void watch() {
    events.pump();
    if (events.takeEscape()) {
      closing = true;
      throw pc::ProgramExit{0};
    }
    checkEnd();
    input.applyGathered();
    input.applyDueButtons();
    std::uint64_t now = SDL_GetTicks64();
    updateMouse(now, false);
    title.settle(now);
    presenter.presentIfDue(machine, pointerToDraw(false), now);
    bell.settle();
  }

  // Watches until `due` on the steady clock: the time a paced replay waits for.
  void watchUntil(std::uint64_t due) {
    for (;;) {
      watch();
      std::uint64_t micros = SteadyMicroseconds();
      if (micros >= due) return;
      auto timeout = static_cast<std::uint32_t>((due - micros + 999) / 1000);
      waitForEvent(presenter.waitLimit(SDL_GetTicks64(), timeout));
    }
  }

  void waitForEvent(std::uint32_t timeoutMs) {
    SDL_Event event;
    if (controllers.any() && !capture.captured()) {
      SDL_Delay(std::clamp<std::uint32_t>(timeoutMs, 1, kControllerWaitMs));
      events.pump();
    } else if (capture.captured()) {
      // Play reads its input once a pass: a moving mouse must not wake the game at every step.
      SDL_Delay(std::max<std::uint32_t>(timeoutMs, 1));
      events.pump();
    } else if (WaitForEvent(display.window(), event,
                            static_cast<int>(std::max<std::uint32_t>(timeoutMs, 1)))) {
      events.handle(event);
      events.pump();
    }
    checkEnd();
  }

  void showFatalError(const std::string& text) {
    WaitOverFatalError({machine, events, presenter, capture, title, signals, display.window()},
                       text);
    closing = true;
  }

  std::shared_ptr<Window> window;
  SdlMachine& machine;
  SignalGuard& signals;
  SdlDisplay& display;
  SdlBell& bell;
  live::LiveInput input;
  SdlPresenter& presenter;
  SdlTitle& title;
  SdlCapture& capture;
  SdlControllers& controllers;
  SdlEvents events;
  bool& closing;
  std::optional<std::uint64_t> dayStartMicros;
  std::uint64_t steadyAtStart = 0;
  std::function<void()> idleWatch;
  std::function<bool()> endWhen;
  std::function<void()> lastWords;  // at a lost display
};

SdlMachine::SdlMachine(const live::WindowOptions& options, std::optional<std::uint32_t> dayStart)
    : pc::Machine(dayStart.value_or(pc::TicksAtTimeOfDay(live::LocalMicrosecondsSinceMidnight()))),
      impl_(std::make_unique<Impl>(*this, std::make_shared<Window>(options), options, dayStart)) {}

SdlMachine::SdlMachine(std::shared_ptr<Window> window, const live::WindowOptions& options,
                       std::optional<std::uint32_t> dayStart)
    : pc::Machine(dayStart.value_or(pc::TicksAtTimeOfDay(live::LocalMicrosecondsSinceMidnight()))),
      impl_(std::make_unique<Impl>(*this, std::move(window), options, dayStart)) {}

SdlMachine::~SdlMachine() {
  if (impl_->lastWords) BeforeEndOnLostDisplay(impl_->display.window(), nullptr);
}

void SdlMachine::interrupt(std::uint8_t number, pc::Registers& regs) {
  impl_->input.noteInterrupt(number, regs, SDL_GetTicks64());
  pc::Machine::interrupt(number, regs);
}

void SdlMachine::bell() { impl_->bell.ring(); }

void SdlMachine::onIdle() {
  // Replayed, the recording's changes replace what the window gathers; it only shows them.
  if (replaying()) {
    impl_->watch();
  } else {
    impl_->idle();
  }
}

std::uint64_t SdlMachine::steadyMicroseconds() const { return SteadyMicroseconds(); }

void SdlMachine::watchUntil(std::uint64_t steadyMicroseconds) {
  impl_->watchUntil(steadyMicroseconds);
}

void SdlMachine::showFatalError(const std::string& text) { impl_->showFatalError(text); }

void SdlMachine::setTitleText(const std::string& text) { impl_->title.setText(text); }

void SdlMachine::setOverlay(std::optional<media::Overlay> overlay) {
  impl_->presenter.setOverlay(std::move(overlay));
}

void SdlMachine::setIdleWatch(std::function<void()> watch) { impl_->idleWatch = std::move(watch); }

void SdlMachine::endAtIdleWhen(std::function<bool()> due) { impl_->endWhen = std::move(due); }

std::shared_ptr<SdlMachine::Window> SdlMachine::window() const { return impl_->window; }

void SdlMachine::atLostDisplay(std::function<void()> last) {
  impl_->lastWords = std::move(last);
  BeforeEndOnLostDisplay(impl_->display.window(), impl_->lastWords ? &impl_->lastWords : nullptr);
}

void SdlMachine::setScreenshotFolder(const std::string& folder) {
  impl_->events.setScreenshotFolder(folder);
}

}  // namespace marbloon::sdl
