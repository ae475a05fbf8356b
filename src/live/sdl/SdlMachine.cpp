#include "live/sdl/SdlMachine.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <deque>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "live/HeldKeys.h"
#include "live/PointerFeed.h"
#include "live/WallClock.h"
#include "live/sdl/SdlBell.h"
#include "live/sdl/SdlControllers.h"
#include "live/sdl/SdlDisplay.h"
#include "live/sdl/SdlKeys.h"
#include "media/ScreenshotFile.h"
#include "pc/Cp437.h"
#include "pc/DayClock.h"
#include "pc/ProgramExit.h"

namespace marbloon::sdl {

namespace {

// A signal handler can only leave a note where the machine will find it; this is that note.
volatile std::sig_atomic_t gSignal = 0;
extern "C" void NoteSignal(int number) { gSignal = number; }

// The handlers for SIGINT and SIGTERM while the window is open.
class SignalGuard {
 public:
  SignalGuard() {
    gSignal = 0;
    struct sigaction action {};
    action.sa_handler = &NoteSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~SignalGuard() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

class SdlSession {
 public:
  SdlSession() {
    // Our own handlers give SIGINT and SIGTERM their exit statuses.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Video (and its events); the controllers start their own subsystem, and the waits leave
    // SDL's once one is plugged in, since SDL would then poll every millisecond.
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
      throw std::runtime_error(std::string("cannot start SDL: ") + SDL_GetError());
  }
  ~SdlSession() { SDL_Quit(); }
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
};

bool IsModifier(SDL_Scancode code) {
  return code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI;
}

// Longest sleep while button changes wait for the game to read the mouse.
constexpr std::uint32_t kButtonWaitMs = 10;
// How long the title tells of a screenshot; the game's screen itself shows nothing.
constexpr std::uint64_t kScreenshotNoticeMs = 2000;
// Longest sleep outside play while a controller is plugged in: its stick is read, not waited
// for (SDL would poll every millisecond instead).
constexpr std::uint32_t kControllerWaitMs = 10;
// A replay keeps the recorded pace: one tick of the BIOS clock.
constexpr double kMicrosecondsPerTick = 86'400e6 / pc::kTicksPerDay;

std::uint64_t MonotonicMicroseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

struct SdlMachine::Impl {
  Impl(SdlMachine& owner, const live::WindowOptions& options)
      : machine(owner), display(options), bell(options.mute) {
    focused = (SDL_GetWindowFlags(display.window()) & SDL_WINDOW_INPUT_FOCUS) != 0;
    SDL_StartTextInput();
  }
  ~Impl() {
    if (relative && SDL_SetRelativeMouseMode(SDL_FALSE) == 0) SDL_WarpMouseGlobal(takenX, takenY);
    // A normal end lets a last bell (the two before a mouse failure) be heard.
    if (!closing) bell.drain(1500);
  }

  void pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle(event);
  }

  void handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        quit = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.windowID == display.windowId()) onWindow(event.window.event);
        break;
      case SDL_RENDER_TARGETS_RESET:
        display.forgetTextures();
        needPresent = true;
        break;
      case SDL_KEYDOWN:
        if (event.key.keysym.scancode == SDL_SCANCODE_F12) {
          if (!event.key.repeat) saveScreenshot();
          break;
        }
        onKey(event.key.keysym, event.key.repeat != 0);
        break;
      case SDL_KEYUP:
        dropText = false;  // a press's own text comes before its release
        textScan = 0;
        heldKeys.release(event.key.keysym.scancode);
        break;
      case SDL_TEXTINPUT:
        onText(event.text.text);
        break;
      case SDL_MOUSEMOTION:
        onMotion(event.motion);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        onButton(event.button);
        break;
      default:
        if (controllers.handle(event)) onController();
        break;
    }
  }

  void onController() {
    std::vector<char> typed = controllers.takeKeys();
    if (machine.replaying()) return;
    for (char key : typed)
      keys.push_back(pc::KeyTyped{key == 13 ? pc::KeyCode{13, 0x1C}
                                            : pc::KeyCode{static_cast<std::uint8_t>(key), 0x10}});
    queueButtons();
  }

  // The stick and the D-pad move the mouse by the time since the last look.
  void moveByController(std::uint64_t now) {
    std::uint64_t elapsed = now - lastControllerLook;
    lastControllerLook = now;
    if (!controllers.any() || !machine.mouse() || machine.replaying()) return;
    auto [dx, dy] = controllers.motion(elapsed);
    controllerX += dx;
    controllerY += dy;
    int x = static_cast<int>(controllerX);
    int y = static_cast<int>(controllerY);
    controllerX -= x;
    controllerY -= y;
    if (x == 0 && y == 0) return;
    addMotion(x, y);
    feed.noteInputApplied();
  }

  void onWindow(std::uint8_t what) {
    switch (what) {
      case SDL_WINDOWEVENT_CLOSE:
        quit = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        focused = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        focused = false;
        if (mouseButtons != 0) {  // the release may happen elsewhere
          mouseButtons = 0;
          queueButtons();
        }
        break;
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED:
        display.invalidate();
        needPresent = true;
        break;
      default:
        break;
    }
  }

  void onKey(const SDL_Keysym& key, bool repeat) {
    if (machine.replaying()) {
      // The player only watches: Esc stops, everything else is the recording's.
      if (key.sym == SDLK_ESCAPE) quit = true;
      if (!IsFullscreenToggle(key)) return;
    }
    if (!heldKeys.admit(key.scancode, repeat)) {
      dropText = true;
      return;
    }
    if (IsFullscreenToggle(key)) {
      if (!fullscreenHeld) display.toggleFullscreen();
      fullscreenHeld = true;
      dropText = true;
      return;
    }
    fullscreenHeld = false;
    live::KeyPress press = TranslateKeyDown(key);
    dropText = press.dropText;
    textScan = press.textScan;
    textRepeat = repeat;
    if (press.key) keys.push_back(pc::KeyTyped{*press.key, repeat});
  }

  void saveScreenshot() {
    std::string notice = "Screenshot saved";
    try {
      media::SaveScreenshotInFolder(screenshotFolder, std::time(nullptr), machine.framebuffer(),
                                    machine.palette());
    } catch (const std::exception& e) {
      std::cerr << "marbloon: cannot save the screenshot: " << e.what() << std::endl;
      notice = "Screenshot failed";
    }
    display.setTitle("Marbloon: " + notice);
    titleBackAt = SDL_GetTicks64() + kScreenshotNoticeMs;
  }

  void restoreTitle(std::uint64_t now) {
    if (titleBackAt == 0 || now < titleBackAt) return;
    display.setTitle("Marbloon");
    titleBackAt = 0;
  }

  void onText(const char* text) {
    if (machine.replaying()) return;
    if (dropText) {
      dropText = false;
      return;
    }
    std::string codes = pc::Utf8ToCp437(text);
    std::uint8_t scan = codes.size() == 1 ? textScan : 0;
    for (char c : codes)
      keys.push_back(pc::KeyTyped{pc::KeyCode{static_cast<std::uint8_t>(c), scan}, textRepeat});
    textScan = 0;
  }

  void onMotion(const SDL_MouseMotionEvent& motion) {
    const pc::MouseDriver* driver = machine.mouse();
    if (!driver || machine.replaying()) return;
    if (relative) {
      // Motion in window units becomes motion in screen pixels; fractions carry over.
      auto [perX, perY] = display.screenPerWindowUnit();
      motionX += motion.xrel * perX;
      motionY += motion.yrel * perY;
      int dx = static_cast<int>(motionX);
      int dy = static_cast<int>(motionY);
      motionX -= dx;
      motionY -= dy;
      if (dx == 0 && dy == 0) return;
      addMotion(dx, dy);
    } else if (driver->pointerShown() || (wantRelative && !relativeWorks)) {
      auto [x, y] = display.windowToScreen(motion.x, motion.y);
      if (!moveTo(x, y)) return;
    } else {
      return;
    }
    feed.noteInputApplied();
  }

  void onButton(const SDL_MouseButtonEvent& button) {
    std::uint16_t bit = button.button == SDL_BUTTON_LEFT    ? 1
                        : button.button == SDL_BUTTON_RIGHT ? 2
                                                            : 0;
    if (bit == 0 || machine.replaying()) return;
    const pc::MouseDriver* driver = machine.mouse();
    if (driver && driver->pointerShown() && !relative) {
      auto [x, y] = display.windowToScreen(button.x, button.y);
      if (moveTo(x, y)) feed.noteInputApplied();
    }
    mouseButtons = button.state == SDL_PRESSED ? (mouseButtons | bit) : (mouseButtons & ~bit);
    queueButtons();
  }

  // The mouse's buttons and the controllers' together.
  void queueButtons() {
    if (machine.replaying()) return;
    feed.queueButtons(mouseButtons | controllers.buttons());
  }

  // Motion waits for the end of the idle, gathered into one change.
  void addMotion(int dx, int dy) {
    motionDx += dx;
    motionDy += dy;
  }
  // Where the pointer goes once the gathered motion is applied.
  std::pair<int, int> pointerAhead() {
    const pc::MouseDriver* driver = machine.mouse();
    if (!driver) return {0, 0};
    return {std::clamp(driver->pointerX() + motionDx, 0, pc::MouseDriver::kMaxX),
            std::clamp(driver->pointerY() + motionDy, 0, pc::MouseDriver::kMaxY)};
  }
  // False when the pointer is there already.
  bool moveTo(int x, int y) {
    auto [aheadX, aheadY] = pointerAhead();
    if (x == aheadX && y == aheadY) return false;
    addMotion(x - aheadX, y - aheadY);
    return true;
  }

  // The one place where what the window gathered reaches the game: the motion, then the keys,
  // then one button change when it is due, last the clock as it reads now.
  void applyInput() {
    if (motionDx != 0 || motionDy != 0) {
      machine.apply(pc::MouseMoved{motionDx, motionDy});
      motionDx = motionDy = 0;
    }
    checkKeyReading();
    for (const pc::KeyTyped& key : keys) machine.apply(key);
    keys.clear();
    if (auto bits = feed.takeDueButtons()) machine.apply(pc::MouseButtons{*bits});
    machine.advanceClockTo(pc::TicksAtTimeOfDay(live::LocalMicrosecondsSinceMidnight()));
  }

  // Repeats of a held key stop when the game changes screens or goes a tick without reading
  // the keyboard; the ones it has not read are taken back.
  void checkKeyReading() {
    if (!heldKeys.takeBackDue(machine.biosTicks(), machine.keyboard().reads())) return;
    std::erase_if(keys, [](const pc::KeyTyped& key) { return key.repeat; });
    if (machine.keyboard().hasRepeats()) machine.apply(pc::RepeatsTakenBack{});
  }

  // Play captures the mouse, so it steers without limit; everything else leaves it free. The
  // game resets the driver at every pass of play and never while paused, so a recent reset
  // tells play from a pause, a menu or a prompt.
  void updateMouse(std::uint64_t now) {
    const pc::MouseDriver* driver = machine.mouse();
    bool shown = driver && driver->pointerShown();
    wantRelative =
        !machine.replaying() && feed.playWantsPointer(driver != nullptr, shown, focused, now);
    if (wantRelative != relative && (relativeWorks || !wantRelative)) {
      // The pointer goes back where the player had it, not where capture held it.
      if (wantRelative) SDL_GetGlobalMouseState(&takenX, &takenY);
      if (SDL_SetRelativeMouseMode(wantRelative ? SDL_TRUE : SDL_FALSE) == 0) {
        relative = wantRelative;
        if (!relative && focused) SDL_WarpMouseGlobal(takenX, takenY);
      } else if (wantRelative) {
        relativeWorks = false;  // follow the absolute position instead
      }
      motionX = motionY = 0;
    }
    bool wantCursor = !shown;  // our own pointer replaces the system's
    if (wantCursor != cursorShown) {
      SDL_ShowCursor(wantCursor ? SDL_ENABLE : SDL_DISABLE);
      cursorShown = wantCursor;
    }
    if (shown && !pointerWasShown && SDL_GetMouseFocus() == display.window() &&
        !machine.replaying()) {
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      auto [sx, sy] = display.windowToScreen(x, y);
      moveTo(sx, sy);
      feed.noteInputApplied();
    }
    pointerWasShown = shown;
  }

  std::optional<SdlDisplay::Pointer> pointerToDraw() {
    const pc::MouseDriver* driver = machine.mouse();
    if (!driver || !driver->pointerShown() ||
        (SDL_GetMouseFocus() != display.window() && !machine.replaying()))
      return std::nullopt;
    auto [x, y] = pointerAhead();
    return SdlDisplay::Pointer{x, y};
  }

  void presentIfDue(std::uint64_t now, bool withPointer) {
    if (machine.takeDirty()) needPresent = true;
    auto pointer = withPointer ? pointerToDraw() : std::nullopt;
    if (pointer != drawnPointer) needPresent = true;
    if (!needPresent || now < nextPresent) return;
    display.present(machine.framebuffer(), machine.palette(), pointer);
    drawnPointer = pointer;
    needPresent = false;
    nextPresent = now + display.refreshMilliseconds();
  }

  void checkEnd() {
    if (gSignal != 0) {
      closing = true;
      throw pc::ProgramExit{128 + static_cast<int>(gSignal)};
    }
    if (quit) {
      closing = true;
      throw pc::ProgramExit{0};
    }
  }

  // Sleeps until the clock ticks, a key or a button change comes, or a button change has
  // waited a while for the game to read the mouse; motion alone only moves the pointer drawn.
  // Then applies what came, all at once.
  void idle() {
    pump();
    checkEnd();
    bool waitedForRead = false;
    for (;;) {
      std::uint64_t now = SDL_GetTicks64();
      updateMouse(now);
      restoreTitle(now);
      moveByController(now);
      presentIfDue(now, true);
      bell.settle();
      if (!keys.empty() || feed.buttonsDue() || waitedForRead) break;
      std::uint64_t micros = live::LocalMicrosecondsSinceMidnight();
      if (pc::TicksAtTimeOfDay(micros) != machine.biosTicks()) break;

      std::uint64_t untilTick = pc::MicrosecondsToNextTick(micros);
      auto timeout = static_cast<std::uint32_t>((untilTick + 999) / 1000);
      if (needPresent)
        timeout = std::min<std::uint32_t>(timeout, static_cast<std::uint32_t>(nextPresent - now));
      if (feed.buttonsPending()) {
        timeout = std::min(timeout, kButtonWaitMs);
        waitedForRead = true;
      }
      waitForEvent(timeout);
    }
    applyInput();
  }

  // A replay keeps its own pace: the clock moves on when the recording's time has come.
  void replayIdle(const pc::ChangeSource& source) {
    if (replayStart == 0) replayStart = MonotonicMicroseconds();
    const std::uint32_t ticks = source.ticksAt(machine.idleCount());
    const auto due = replayStart + static_cast<std::uint64_t>(
                                       static_cast<double>(machine.elapsedTicks() + ticks) *
                                       kMicrosecondsPerTick);
    pump();
    checkEnd();
    for (;;) {
      std::uint64_t now = SDL_GetTicks64();
      updateMouse(now);
      restoreTitle(now);
      presentIfDue(now, true);
      bell.settle();
      std::uint64_t micros = MonotonicMicroseconds();
      if (ticks == 0 || micros >= due) break;
      auto timeout = static_cast<std::uint32_t>((due - micros + 999) / 1000);
      if (needPresent)
        timeout = std::min<std::uint32_t>(timeout, static_cast<std::uint32_t>(nextPresent - now));
      waitForEvent(timeout);
    }
  }

  void waitForEvent(std::uint32_t timeoutMs) {
    SDL_Event event;
    if (controllers.any() && !relative) {
      SDL_Delay(std::clamp<std::uint32_t>(timeoutMs, 1, kControllerWaitMs));
      pump();
    } else if (relative) {
      // Play reads its input once a pass: a moving mouse must not wake the game at every step.
      SDL_Delay(std::max<std::uint32_t>(timeoutMs, 1));
      pump();
    } else if (SDL_WaitEventTimeout(&event,
                                    static_cast<int>(std::max<std::uint32_t>(timeoutMs, 1)))) {
      handle(event);
      pump();
    }
    checkEnd();
  }

  void showFatalError(const std::string& text) {
    display.setTitle("Marbloon: " + text);
    SDL_SetRelativeMouseMode(SDL_FALSE);
    relative = false;
    SDL_ShowCursor(SDL_ENABLE);
    cursorShown = true;
    // Keys typed before the error must not dismiss it unseen.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    needPresent = true;
    nextPresent = 0;
    for (;;) {
      presentIfDue(SDL_GetTicks64(), false);
      SDL_Event event;
      if (!SDL_WaitEventTimeout(&event, 100)) {
        if (gSignal != 0) break;
        continue;
      }
      if (event.type == SDL_QUIT) break;
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) break;
      if (event.type == SDL_KEYDOWN && !event.key.repeat && !IsModifier(event.key.keysym.scancode))
        break;
      if (event.type == SDL_WINDOWEVENT || event.type == SDL_RENDER_TARGETS_RESET) handle(event);
      if (gSignal != 0) break;
    }
    closing = true;
  }

  SdlMachine& machine;
  SignalGuard signals;
  SdlSession session;
  SdlDisplay display;
  SdlBell bell;

  bool quit = false;
  bool closing = false;
  bool focused = false;
  bool needPresent = true;
  std::uint64_t nextPresent = 0;
  std::optional<SdlDisplay::Pointer> drawnPointer;

  bool dropText = false;
  std::uint8_t textScan = 0;
  bool textRepeat = false;
  live::HeldKeys heldKeys;
  bool fullscreenHeld = false;
  std::string screenshotFolder = ".";
  std::uint64_t titleBackAt = 0;  // 0: the title is the game's name

  bool relative = false;
  bool wantRelative = false;
  bool relativeWorks = true;
  bool cursorShown = true;
  bool pointerWasShown = false;
  int takenX = 0;  // where the pointer stood when play captured it
  int takenY = 0;
  double motionX = 0;
  double motionY = 0;
  int motionDx = 0;
  int motionDy = 0;
  std::vector<pc::KeyTyped> keys;
  std::uint16_t mouseButtons = 0;  // the mouse's own
  live::PointerFeed feed;
  SdlControllers controllers;
  std::uint64_t lastControllerLook = 0;
  double controllerX = 0;
  double controllerY = 0;
  std::uint64_t replayStart = 0;
};

SdlMachine::SdlMachine(const live::WindowOptions& options)
    : pc::Machine(pc::TicksAtTimeOfDay(live::LocalMicrosecondsSinceMidnight())),
      impl_(std::make_unique<Impl>(*this, options)) {}

SdlMachine::~SdlMachine() = default;

void SdlMachine::interrupt(std::uint8_t number, pc::Registers& regs) {
  if (number == pc::kMouseInterrupt && mouse())
    impl_->feed.noteDriverCall(regs.ax, SDL_GetTicks64());
  // The game shows or hides the pointer only as it changes screens.
  if (number == pc::kMouseInterrupt && (regs.ax == 1 || regs.ax == 2)) {
    impl_->heldKeys.screenChanged();  // taken back at the next idle, where changes are made
  }
  pc::Machine::interrupt(number, regs);
}

void SdlMachine::bell() { impl_->bell.ring(); }

void SdlMachine::onIdle() {
  if (const pc::ChangeSource* source = replaySource()) {
    impl_->replayIdle(*source);
  } else {
    impl_->idle();
  }
}

void SdlMachine::showFatalError(const std::string& text) { impl_->showFatalError(text); }

void SdlMachine::setScreenshotFolder(const std::string& folder) {
  impl_->screenshotFolder = folder;
}

}  // namespace marbloon::sdl
