#include "live/web/WebMachine.h"

#include <emscripten/html5.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "live/BellTone.h"
#include "live/HeldKeys.h"
#include "live/LiveInput.h"
#include "live/PlayKeys.h"
#include "live/WallClock.h"
#include "live/web/WebPage.h"
#include "live/web/WebSettings.h"
#include "live/web/core/BrowserKeys.h"
#include "live/web/core/ChangedRows.h"
#include "live/web/core/Gamepads.h"
#include "pc/DayClock.h"
#include "pc/ProgramExit.h"

namespace marbloon::web {

namespace {

constexpr const char* kCanvas = "#canvas";

// The page's clock in milliseconds; the tests' clock when they set one.
std::uint64_t NowMs() { return static_cast<std::uint64_t>(emscripten_date_now()); }

constexpr int kBellRate = 48000;

// The browser tells of no gamepad's change: while one is plugged in, the page looks at it at
// least this often, as the window does at its controllers.
constexpr int kPadWaitMs = 10;

// What the page reported, waiting for idle().
struct Event {
  enum class Kind { kKey, kKeyUp, kMove, kButton, kTouch, kFocus, kVisibility };
  Kind kind = Kind::kKey;
  std::optional<pc::KeyCode> key;  // what the key types outside play
  int usage = 0;                   // the key's position, for holding it
  char letter = 0;                 // the letter it stands for in play
  bool repeat = false;
  std::optional<live::PlayAction> control;  // pressed on the page's on-screen controls
  double x = 0;                             // canvas position in CSS pixels
  double y = 0;
  double dx = 0;  // motion while the pointer is locked
  double dy = 0;
  double width = 1;  // the canvas's CSS size then
  double height = 1;
  bool locked = false;
  bool inside = false;
  std::uint16_t bit = 0;
  bool down = false;
  bool focused = false;  // the window has the focus, or the page is shown
};

// The first microsecond of the day's tick `tick`.
std::uint64_t TickStart(std::uint32_t tick) {
  return (tick * pc::kMicrosecondsPerDay + pc::kTicksPerDay - 1) / pc::kTicksPerDay;
}

}  // namespace

struct WebMachine::Impl {
  Impl(WebMachine& owner, const live::WindowOptions& options, std::optional<std::uint32_t> start)
      : machine(owner), pageMute(options.mute), startedMs(NowMs()) {
    if (start) startMicros = TickStart(*start);
    marbloon_page_init();
    // Left as it comes: a row goes to the canvas only once present() has filled it, and the
    // zeros of a vector, one call a byte before the browser has compiled the page fully, held
    // back the first picture by some 10 ms.
    rgba.reset(
        new std::uint8_t[static_cast<std::size_t>(pc::kScreenWidth) * pc::kScreenHeight * 4]);
    applySettings();
    const char* doc = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
    emscripten_set_keydown_callback(doc, this, true, &Impl::OnKeyDown);
    emscripten_set_keyup_callback(doc, this, true, &Impl::OnKeyUp);
    emscripten_set_mousedown_callback(kCanvas, this, true, &Impl::OnMouse);
    emscripten_set_mouseup_callback(doc, this, true, &Impl::OnMouse);
    emscripten_set_mousemove_callback(doc, this, true, &Impl::OnMouse);
    emscripten_set_touchstart_callback(kCanvas, this, true, &Impl::OnTouch);
    emscripten_set_touchend_callback(kCanvas, this, true, &Impl::OnTouch);
    emscripten_set_touchcancel_callback(kCanvas, this, true, &Impl::OnTouch);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, &Impl::OnFocus);
    emscripten_set_focus_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, &Impl::OnFocus);
    emscripten_set_visibilitychange_callback(this, true, &Impl::OnVisibility);
    EmscriptenVisibilityChangeEvent visibility{};
    if (emscripten_get_visibility_status(&visibility) == EMSCRIPTEN_RESULT_SUCCESS)
      pageShown = !visibility.hidden;
    focused = pageShown;
    marbloon_page_state("running", "");
  }

  ~Impl() {
    emscripten_html5_remove_all_event_listeners();
    marbloon_pointer_lock(0);
    marbloon_cursor(1);
  }

  // --- The page's events: queued, nothing else.

  void queue(const Event& event) {
    events.push_back(event);
    marbloon_wake();
  }

  // Where the canvas is on the page, in CSS pixels.
  struct Box {
    double left = 0, top = 0, width = 1, height = 1;
  };
  static Box CanvasBox() {
    Box box;
    marbloon_canvas_box(&box.left);
    box.width = std::max(box.width, 1.0);
    box.height = std::max(box.height, 1.0);
    return box;
  }

  static void Place(Event& event, double clientX, double clientY) {
    Box box = CanvasBox();
    event.width = box.width;
    event.height = box.height;
    event.x = clientX - box.left;
    event.y = clientY - box.top;
    event.inside = event.x >= 0 && event.y >= 0 && event.x < box.width && event.y < box.height;
  }

  static EM_BOOL OnKeyDown(int, const EmscriptenKeyboardEvent* e, void* user) {
    auto& self = *static_cast<Impl*>(user);
    std::string_view code = e->code;
    if (code == "AltLeft") self.leftAltHeld = true;
    if (code == "AltRight") self.rightAltHeld = true;
    live::BrowserKey key;
    key.code = code;
    key.key = e->key;
    key.shift = e->shiftKey;
    key.ctrl = e->ctrlKey && !self.rightAltHeld;  // AltGr brings a Ctrl along on Windows
    key.leftAlt = e->altKey && self.leftAltHeld;
    key.meta = e->metaKey;
    live::BrowserKeyResult result = live::TranslateBrowserKey(key);
    Event event;
    event.kind = Event::Kind::kKey;
    event.key = result.key;
    event.usage = live::UsageFromKeyName(code);
    event.letter = live::PlayLetter(code, key.key);
    event.repeat = e->repeat;
    // A key that types nothing may still be one of play.
    if (event.key || event.usage != 0 || event.letter != 0) self.queue(event);
    return !result.keepDefault;
  }

  static EM_BOOL OnKeyUp(int, const EmscriptenKeyboardEvent* e, void* user) {
    auto& self = *static_cast<Impl*>(user);
    std::string_view code = e->code;
    if (code == "AltLeft") self.leftAltHeld = false;
    if (code == "AltRight") self.rightAltHeld = false;
    Event event;
    event.kind = Event::Kind::kKeyUp;
    event.usage = live::UsageFromKeyName(code);
    self.queue(event);
    return false;
  }

  static EM_BOOL OnMouse(int type, const EmscriptenMouseEvent* e, void* user) {
    auto& self = *static_cast<Impl*>(user);
    Event event;
    Place(event, e->clientX, e->clientY);
    EmscriptenPointerlockChangeEvent lock{};
    event.locked =
        emscripten_get_pointerlock_status(&lock) == EMSCRIPTEN_RESULT_SUCCESS && lock.isActive;
    if (type == EMSCRIPTEN_EVENT_MOUSEMOVE) {
      event.kind = Event::Kind::kMove;
      event.dx = e->movementX;
      event.dy = e->movementY;
      self.queue(event);
      return false;
    }
    event.kind = Event::Kind::kButton;
    event.bit = e->button == 0 ? 1 : e->button == 2 ? 2 : 0;
    if (event.bit == 0) return false;
    event.down = type == EMSCRIPTEN_EVENT_MOUSEDOWN;
    self.queue(event);
    return event.down;  // no text selection, no focus games on the canvas
  }

  // A tap is a click where the finger lands.
  static EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* e, void* user) {
    auto& self = *static_cast<Impl*>(user);
    if (e->numTouches < 1) return true;
    const EmscriptenTouchPoint* point = &e->touches[0];
    for (int i = 0; i < e->numTouches; ++i) {
      if (e->touches[i].isChanged) {
        point = &e->touches[i];
        break;
      }
    }
    Event event;
    event.kind = Event::Kind::kTouch;
    Place(event, point->clientX, point->clientY);
    event.down = type == EMSCRIPTEN_EVENT_TOUCHSTART;
    self.queue(event);
    return true;  // no mouse events made up from the touch
  }

  static EM_BOOL OnFocus(int type, const EmscriptenFocusEvent*, void* user) {
    auto& self = *static_cast<Impl*>(user);
    self.leftAltHeld = self.rightAltHeld = false;  // their release may happen elsewhere
    Event event;
    event.kind = Event::Kind::kFocus;
    event.focused = type == EMSCRIPTEN_EVENT_FOCUS;
    self.queue(event);
    return false;
  }

  static EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void* user) {
    auto& self = *static_cast<Impl*>(user);
    Event event;
    event.kind = Event::Kind::kVisibility;
    event.focused = !e->hidden;
    self.queue(event);
    return false;
  }

  // --- Inside idle(): what the game sees changes here.

  // The settings that stand, for the keys of play, the pause and the bell.
  void applySettings() {
    const live::WindowOptions& options = settings.options();
    input.setPlayKeys(options.keys);
    pauseOnFocusLoss = options.pauseOnFocusLoss;
    // A muted page never asks the browser for sound: without the tone no audio starts.
    silent = pageMute || options.mute || options.volume == 0;
    if (!silent && options.volume != toneVolume) {
      std::vector<std::int16_t> tone = live::BellTone(kBellRate, options.volume);
      marbloon_bell_init(tone.data(), static_cast<int>(tone.size()), kBellRate);
      toneVolume = options.volume;
    }
  }

  static std::pair<int, int> ToScreen(const Event& e) {
    int x = static_cast<int>(std::floor(e.x * pc::kScreenWidth / e.width));
    int y = static_cast<int>(std::floor(e.y * pc::kScreenHeight / e.height));
    return {std::clamp(x, 0, pc::kScreenWidth - 1), std::clamp(y, 0, pc::kScreenHeight - 1)};
  }

  // The on-screen controls are keys of positions of their own, past the keyboard's, so that
  // they are held, repeated and taken back as keys are.
  static constexpr int kControlUsage = live::HeldKeys::kPositions - 8;

  void takeControls() {
    for (int next = marbloon_control_next(); next >= 0; next = marbloon_control_next()) {
      const auto index = static_cast<std::size_t>(next / 4);
      if (index >= live::kPlayActions.size()) continue;
      Event event;
      event.kind = (next & 2) != 0 ? Event::Kind::kKey : Event::Kind::kKeyUp;
      event.usage = kControlUsage + static_cast<int>(index);
      event.repeat = (next & 1) != 0;
      event.control = live::kPlayActions[index];
      events.push_back(event);
    }
  }

  // The pads as the window's controllers: play's buttons, Start and Back, A and B, the motion.
  void lookAtPads(std::uint64_t nowMs) {
    std::array<double, 3 * live::Gamepads::kMaxPads> raw{};
    const int count = marbloon_pads(raw.data(), live::Gamepads::kMaxPads);
    const std::uint64_t elapsed = nowMs - lastPadLook;
    lastPadLook = nowMs;
    if (count <= 0 && !pads.any()) return;
    std::array<live::PadState, live::Gamepads::kMaxPads> states{};
    for (std::size_t i = 0; i < states.size(); ++i)
      states[i] = {static_cast<std::uint32_t>(raw[3 * i]), raw[3 * i + 1], raw[3 * i + 2]};
    const std::uint32_t pressed = pads.look(states.data(), count);
    for (auto [index, button] : live::kPadPlayButtons)
      if (live::PadHeld(pressed, index))
        if (auto play = input.playPadPress(button, nowMs); play && play->key)
          input.type(*play->key, false);
    if (live::PadHeld(pressed, live::kPadIndexStart)) input.type(pc::KeyCode{13, 0x1C}, false);
    if (live::PadHeld(pressed, live::kPadIndexBack)) input.type(pc::KeyCode{'q', 0x10}, false);
    if (pads.buttons() != padButtons) {
      padButtons = pads.buttons();
      input.setControllerButtons(padButtons);
    }
    auto [dx, dy] = pads.motion(elapsed);
    input.moveByStick(dx, dy);
  }

  void pump() {
    takeControls();
    if (input.takeBackUnreadRepeats()) {
      std::erase_if(events, [](const Event& e) { return e.kind == Event::Kind::kKey && e.repeat; });
    }
    while (!events.empty()) {
      Event event = events.front();
      events.pop_front();
      translate(event);
    }
    lookAtPads(NowMs());
    input.applyGathered();
  }

  void translate(const Event& e) {
    const pc::MouseDriver* driver = machine.mouse();
    switch (e.kind) {
      case Event::Kind::kKey: {
        if (!input.admitKey(e.usage, e.repeat)) break;
        // Steering and firing mean nothing outside play; pause and leave are the game's keys
        // everywhere, as on the keyboard.
        if (e.control) {
          const bool anywhere =
              *e.control == live::PlayAction::kPause || *e.control == live::PlayAction::kLeave;
          if (anywhere || input.inPlay(NowMs()))
            input.type(live::PlayActionKey(*e.control), e.repeat);
          break;
        }
        // In play the player's keys become the game's.
        if (auto play = input.playPress(e.usage, e.letter, NowMs())) {
          if (play->key) input.type(*play->key, e.repeat);
        } else if (e.key) {
          input.type(*e.key, e.repeat);
        }
        break;
      }
      case Event::Kind::kKeyUp:
        input.releaseKey(e.usage);
        break;
      case Event::Kind::kMove:
        if (!e.locked) {
          hover = e.inside ? std::optional(ToScreen(e)) : std::nullopt;
        }
        if (!driver) break;
        if (e.locked) {
          // Motion in CSS pixels becomes motion in screen pixels.
          input.moveBy(e.dx * pc::kScreenWidth / e.width, e.dy * pc::kScreenHeight / e.height);
        } else if (driver->pointerShown() || wantRelative) {
          // Without the lock (refused, or not yet granted) play follows the pointer.
          auto [x, y] = ToScreen(e);
          input.moveTo(x, y);
        }
        break;
      case Event::Kind::kButton:
      case Event::Kind::kTouch: {
        if (driver && driver->pointerShown() && !e.locked && (e.down || e.inside)) {
          auto [x, y] = ToScreen(e);
          input.moveTo(x, y);
        }
        input.setButton(e.kind == Event::Kind::kTouch ? 1 : e.bit, e.down);
        break;
      }
      case Event::Kind::kFocus:
      case Event::Kind::kVisibility: {
        (e.kind == Event::Kind::kFocus ? windowFocused : pageShown) = e.focused;
        const bool was = focused;
        focused = windowFocused && pageShown;
        if (!was || focused) break;
        input.releaseButtons();  // the release may happen elsewhere
        // The game's own pause, as if the player had pressed it: a replay shows it too. A
        // page that loses the focus and is hidden as well pauses once.
        if (pauseOnFocusLoss && input.inPlay(NowMs()))
          input.type(live::PlayActionKey(live::PlayAction::kPause), false);
        break;
      }
    }
  }

  // Play locks the pointer, so it steers without limit; everything else leaves it free. Our
  // own pointer replaces the browser's, starting where the browser's stands.
  void updateMouse(std::uint64_t now) {
    live::LiveInput::PointerWatch watch = input.watchPointer(focused, now);
    wantRelative = watch.capture;
    if (wantRelative != lockAsked) {
      marbloon_pointer_lock(wantRelative ? 1 : 0);
      lockAsked = wantRelative;
      input.resetPointerCarry();
    }
    if (watch.shown != cursorShown) {
      marbloon_cursor(watch.shown ? 1 : 0);
      cursorShown = watch.shown;
    }
    if (watch.appeared && hover) input.startPointerAt(hover->first, hover->second);
    input.applyGathered();
  }

  // Only the rows that changed go to the canvas: in play a band of ducks, the gun, the status.
  // Whether the game drew since the last time.
  bool present(bool force) {
    if (!machine.takeDirty() && !force) return false;
    const pc::Framebuffer& pixels = machine.framebuffer();
    const std::vector<live::ChangedRows::Band>& bands = changed.take(pixels, machine.palette());
    if (bands.empty()) return true;
    std::array<std::uint32_t, 16> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
      std::uint32_t rgb = pc::EgaColorToRgb(machine.palette()[i]);
      // Canvas pixels are bytes R, G, B, A: little-endian 0xAABBGGRR.
      colours[i] = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
    }
    auto* out = reinterpret_cast<std::uint32_t*>(rgba.get());
    for (const live::ChangedRows::Band& band : bands) {
      std::size_t begin = static_cast<std::size_t>(band.first) * pc::kScreenWidth;
      std::size_t end = begin + static_cast<std::size_t>(band.count) * pc::kScreenWidth;
      for (std::size_t i = begin; i < end; ++i) out[i] = colours[pixels[i] & 0x0F];
      marbloon_present(rgba.get(), pc::kScreenWidth, pc::kScreenHeight, band.first, band.count);
    }
    marbloon_presented();
    return true;
  }

  void idle() {
    if (settings.takeChanges()) applySettings();
    pump();
    bool applied = input.applyDueButtons();
    const std::uint64_t nowMs = NowMs();
    updateMouse(nowMs);
    const bool drew = present(false);
    std::uint64_t now = dayMicros();
    latchClock(now);
    if (!applied) {  // else the game sees the change before sleeping
      // A game that only polls the keyboard and the mouse sees nothing new until an event:
      // ticks it does not read need not wake the page (an end that may come due keeps them).
      // One that only reads the clock sees nothing new before the tick: events need not wake it.
      int timeout = kUntilEvent;
      if (endWhen || !input.waitsOnInputAlone(drew, nowMs)) {
        auto ms = static_cast<std::uint32_t>((pc::MicrosecondsToNextTick(now) + 999) / 1000);
        timeout = static_cast<int>(std::max<std::uint32_t>(input.waitLimit(ms), 1));
      }
      if (pads.any() && (timeout == kUntilEvent || timeout > kPadWaitMs)) timeout = kPadWaitMs;
      if (events.empty()) marbloon_wait(timeout, input.waitsOnClockAlone() ? 0 : 1);
      pump();
      input.applyDueButtons();
      latchClock(dayMicros());
    }
    input.resume();
  }

  // A replay's viewer only watches: the page's input is dropped, as the machine takes the
  // recording's changes instead, and the pointer stays free.
  void watch() {
    if (settings.takeChanges()) applySettings();
    bool escape = false;
    for (const Event& e : events)
      escape =
          escape || (e.kind == Event::Kind::kKey && e.key && e.key->character == 27 && !e.repeat);
    events.clear();
    if (escape) throw pc::ProgramExit{0};
    if (lockAsked) marbloon_pointer_lock(0);
    lockAsked = false;
    if (!cursorShown) marbloon_cursor(1);
    cursorShown = true;
    present(false);
  }

  void watchUntil(std::uint64_t due) {
    for (;;) {
      watch();
      const std::uint64_t now = NowMs() * 1000;
      if (now >= due) return;
      marbloon_wait(static_cast<int>(std::max<std::uint64_t>((due - now + 999) / 1000, 1)), 1);
    }
  }

  void latchClock(std::uint64_t micros) { machine.advanceClockTo(pc::TicksAtTimeOfDay(micros)); }

  // The time of day the game sees: the browser's, or a board's start and the time since.
  std::uint64_t dayMicros() const {
    if (!startMicros) return live::LocalMicrosecondsSinceMidnight();
    return (*startMicros + (NowMs() - startedMs) * 1000) % pc::kMicrosecondsPerDay;
  }

  WebMachine& machine;
  const bool pageMute;  // the address's ?mute, over the settings
  std::uint64_t startedMs;
  std::optional<std::uint64_t> startMicros;
  std::function<bool()> endWhen;
  std::function<void()> idleWatch;
  WebSettings settings;
  bool silent = true;
  int toneVolume = -1;  // of the tone the page has; none yet
  bool pauseOnFocusLoss = true;
  std::unique_ptr<std::uint8_t[]> rgba;  // the picture as the canvas has it
  live::ChangedRows changed;
  std::deque<Event> events;

  bool leftAltHeld = false;
  bool rightAltHeld = false;

  bool windowFocused = true;
  bool pageShown = true;
  bool focused = true;  // both
  bool wantRelative = false;
  bool lockAsked = false;
  bool cursorShown = true;
  std::optional<std::pair<int, int>> hover;  // where the browser's pointer is on the screen
  live::LiveInput input{machine};
  live::Gamepads pads;
  std::uint64_t lastPadLook = NowMs();
  std::uint16_t padButtons = 0;
};

WebMachine::WebMachine(const live::WindowOptions& options, std::optional<std::uint32_t> startTick)
    : pc::Machine(startTick ? *startTick
                            : pc::TicksAtTimeOfDay(live::LocalMicrosecondsSinceMidnight())),
      impl_(std::make_unique<Impl>(*this, options, startTick)) {}

WebMachine::~WebMachine() = default;

void WebMachine::interrupt(std::uint8_t number, pc::Registers& regs) {
  impl_->input.noteInterrupt(number, regs, NowMs());
  pc::Machine::interrupt(number, regs);
}

void WebMachine::bell() {
  if (!impl_->silent) marbloon_bell();
}

void WebMachine::onIdle() {
  if (impl_->idleWatch) impl_->idleWatch();
  if (impl_->endWhen && impl_->endWhen()) throw pc::ProgramExit{0};
  // Replayed, the recording's changes replace the page's; it only shows them.
  if (replaying()) {
    impl_->watch();
  } else {
    impl_->idle();
  }
}

std::uint64_t WebMachine::steadyMicroseconds() const { return NowMs() * 1000; }

void WebMachine::watchUntil(std::uint64_t microseconds) { impl_->watchUntil(microseconds); }

void WebMachine::showFatalError(const std::string& message) {
  impl_->present(true);
  marbloon_pointer_lock(0);
  marbloon_cursor(1);
  marbloon_page_state("failed", message.c_str());
}

void WebMachine::endAtIdleWhen(std::function<bool()> due) { impl_->endWhen = std::move(due); }

void WebMachine::setIdleWatch(std::function<void()> watch) { impl_->idleWatch = std::move(watch); }

void WebMachine::showEnded() {
  marbloon_pointer_lock(0);
  marbloon_cursor(1);
  marbloon_page_state("ended", "");
}

}  // namespace marbloon::web
