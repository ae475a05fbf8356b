/*
 * Turns SDL events into game input, redraws and window actions. pump() empties the queue through
 * handle(), which sorts events by type; keys, text, motion and buttons go to the live input rather
 * than straight to the machine, which is read here for its mouse driver and its screen. A key-down
 * and the text event that follows it work as a pair through dropText_, textScan_ and textRepeat_,
 * so events must be handled in the order they arrive. Stick motion comes from elapsed time
 * instead, through lookAtControllers().
 */
#include "live/sdl/SdlEvents.h"

#include <ctime>
#include <iostream>
#include <vector>

#include "live/sdl/SdlKeys.h"
#include "media/ScreenshotFile.h"
#include "media/SystemFiles.h"
#include "pc/Cp437.h"

namespace marbloon::sdl {

SdlEvents::SdlEvents(pc::Machine& machine, live::LiveInput& input, SdlDisplay& display,
                     SdlPresenter& presenter, SdlCapture& capture, SdlTitle& title,
                     SdlControllers& controllers)
    : machine_(machine),
      input_(input),
      display_(display),
      presenter_(presenter),
      capture_(capture),
      title_(title),
      controllers_(controllers) {
  // The window can be older than this object, when a new machine starts in it, so the focus is
  // read from its flags: the event that announced it may be long past.
  focused_ = (SDL_GetWindowFlags(display.window()) & SDL_WINDOW_INPUT_FOCUS) != 0;
  SDL_StartTextInput();
}

void SdlEvents::pump() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
}

void SdlEvents::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      quit_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.windowID == display_.windowId()) onWindow(event.window.event);
      break;
    case SDL_RENDER_TARGETS_RESET:
      display_.forgetTextures();
      presenter_.redraw();
      break;
    case SDL_KEYDOWN:
      // Caught ahead of onKey(), so F12 is neither admitted nor typed; holding it down saves one
      // picture.
      if (event.key.keysym.scancode == SDL_SCANCODE_F12) {
        if (!event.key.repeat) saveScreenshot();
        break;
      }
      onKey(event.key.keysym, event.key.repeat != 0);
      break;
    case SDL_KEYUP:
      dropText_ = false;  // a press's own text comes before its release
      textScan_ = 0;
      input_.releaseKey(event.key.keysym.scancode);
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
      if (controllers_.handle(event)) onController();
      break;
  }
}

void SdlEvents::onController() {
  std::vector<char> typed = controllers_.takeKeys();
  std::vector<int> pressed = controllers_.takePadPresses();
  // Pad presses are typed before the controllers' keys, whichever came first. A press that play
  // takes without giving a key types nothing.
  for (int button : pressed)
    if (auto play = input_.playPadPress(button, SDL_GetTicks64()); play && play->key)
      input_.type(*play->key, false);
  for (char key : typed)
    input_.type(
        key == 13 ? pc::KeyCode{13, 0x1C} : pc::KeyCode{static_cast<std::uint8_t>(key), 0x10},
        false);
  input_.setControllerButtons(controllers_.buttons());
}

void SdlEvents::lookAtControllers(std::uint64_t nowMs) {
  std::uint64_t elapsed = nowMs - lastControllerLook_;
  // Stored even with no controller, so one plugged in later moves by the time since the last look:
  // looks at 5000 and 5010 give 10 ms.
  lastControllerLook_ = nowMs;
  if (!controllers_.any()) return;
  auto [dx, dy] = controllers_.motion(elapsed);
  input_.moveByStick(dx, dy);
}

void SdlEvents::onWindow(std::uint8_t what) {
  switch (what) {
    case SDL_WINDOWEVENT_CLOSE:
      quit_ = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      focused_ = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      focused_ = false;
      // The release of a held button may go to another window, which would leave it pressed in the
      // game.
      input_.releaseButtons();
      // The game's own pause, as if the player had pressed it: a replay shows it too.
      if (pauseOnFocusLoss_ && input_.inPlay(SDL_GetTicks64()))
        input_.type(live::PlayActionKey(live::PlayAction::kPause), false);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESTORED:
      display_.invalidate();
      presenter_.redraw();
      break;
    default:
      break;
  }
}

void SdlEvents::onKey(const SDL_Keysym& key, bool repeat) {
  // Noted before admitKey() can refuse the key, so takeEscape() reports it either way.
  if (key.sym == SDLK_ESCAPE && !repeat) escape_ = true;
  if (!input_.admitKey(key.scancode, repeat)) {
    dropText_ = true;
    return;
  }
  if (IsFullscreenToggle(key)) {
    // Repeats of a held Alt+Enter find the flag set and don't switch back and forth.
    if (!fullscreenHeld_) display_.toggleFullscreen();
    fullscreenHeld_ = true;
    dropText_ = true;
    return;
  }
  fullscreenHeld_ = false;
  // In play the player's keys become the game's; the text they bring means nothing there.
  if (auto play = input_.playPress(key.scancode, LayoutLetter(key), SDL_GetTicks64())) {
    dropText_ = true;
    textScan_ = 0;
    // Without a key the press is still used up: nothing is typed and its text is dropped.
    if (play->key) input_.type(*play->key, repeat);
    return;
  }
  live::KeyPress press = TranslateKeyDown(key);
  dropText_ = press.dropText;
  textScan_ = press.textScan;
  // A press that yields no key here leaves the typing to onText(), which needs its scan code and
  // repeat state.
  textRepeat_ = repeat;
  if (press.key) input_.type(*press.key, repeat);
}

void SdlEvents::saveScreenshot() {
  const Result<std::string> saved = media::SaveScreenshotInFolder(
      screenshotFolder_, std::time(nullptr), machine_.framebuffer(), machine_.palette());
  std::string notice = "Screenshot saved in " + media::FullFolderPath(screenshotFolder_);
  if (!saved) {
    std::cerr << "marbloon: cannot save the screenshot: " << saved.error() << std::endl;
    notice = "Screenshot failed";
  }
  title_.notice(notice, SDL_GetTicks64());
}

void SdlEvents::onText(const char* text) {
  if (dropText_) {
    dropText_ = false;
    return;
  }
  std::string codes = pc::Utf8ToCp437(text);
  // One scan code can't stand for several characters: with textScan_ 0x1E, "a" becomes {0x61,
  // 0x1E}, while two characters both get 0.
  std::uint8_t scan = codes.size() == 1 ? textScan_ : 0;
  for (char c : codes) input_.type(pc::KeyCode{static_cast<std::uint8_t>(c), scan}, textRepeat_);
  // Cleared so that later text without a key of its own doesn't inherit this scan code.
  textScan_ = 0;
}

void SdlEvents::onMotion(const SDL_MouseMotionEvent& motion) {
  const pc::MouseDriver* driver = machine_.mouse();
  if (!driver) return;
  if (capture_.captured()) {
    // Motion in window units becomes motion in screen pixels.
    auto [perX, perY] = display_.screenPerWindowUnit();
    input_.moveBy(motion.xrel * perX, motion.yrel * perY);
  } else if (driver->pointerShown() || capture_.followsAbsolute()) {
    auto [x, y] = display_.windowToScreen(motion.x, motion.y);
    input_.moveTo(x, y);
  }
}

void SdlEvents::onButton(const SDL_MouseButtonEvent& button) {
  std::uint16_t bit = button.button == SDL_BUTTON_LEFT    ? 1
                      : button.button == SDL_BUTTON_RIGHT ? 2
                                                          : 0;
  // Buttons other than left and right are ignored, both pressed and released.
  if (bit == 0) return;
  const pc::MouseDriver* driver = machine_.mouse();
  // The pointer goes to the click before the button changes, so the press counts where the player
  // sees it. Captured, the position in the window means nothing and the pointer stays.
  if (driver && driver->pointerShown() && !capture_.captured()) {
    auto [x, y] = display_.windowToScreen(button.x, button.y);
    input_.moveTo(x, y);
  }
  input_.setButton(bit, button.state == SDL_PRESSED);
}

}  // namespace marbloon::sdl
