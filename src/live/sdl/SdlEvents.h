#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <utility>

#include "live/LiveInput.h"
#include "live/sdl/SdlCapture.h"
#include "live/sdl/SdlControllers.h"
#include "live/sdl/SdlDisplay.h"
#include "live/sdl/SdlPresenter.h"
#include "live/sdl/SdlTitle.h"
#include "pc/Machine.h"

namespace marbloon::sdl {

// The window's events, each turned into what it means: input for the game (through the live
// input, which holds it until the idle applies it), a picture to draw again, full screen, a
// screenshot, the end of the program.
class SdlEvents {
 public:
  SdlEvents(pc::Machine& machine, live::LiveInput& input, SdlDisplay& display,
            SdlPresenter& presenter, SdlCapture& capture, SdlTitle& title,
            SdlControllers& controllers);

  // Every event that waits.
  void pump();
  void handle(const SDL_Event& event);

  // The stick and the D-pad move the mouse by the time since the last look.
  void lookAtControllers(std::uint64_t nowMs);

  // The player closed the window.
  bool quit() const { return quit_; }
  // Esc was pressed since the last look: what stops a replay.
  bool takeEscape() { return std::exchange(escape_, false); }
  bool focused() const { return focused_; }

  // Whether play pauses when the window loses the focus.
  void setPauseOnFocusLoss(bool pause) { pauseOnFocusLoss_ = pause; }

  // Where F12 saves the screen.
  void setScreenshotFolder(const std::string& folder) { screenshotFolder_ = folder; }

 private:
  void onWindow(std::uint8_t what);
  void onKey(const SDL_Keysym& key, bool repeat);
  void onText(const char* text);
  void onMotion(const SDL_MouseMotionEvent& motion);
  void onButton(const SDL_MouseButtonEvent& button);
  void onController();
  void saveScreenshot();

  pc::Machine& machine_;
  live::LiveInput& input_;
  SdlDisplay& display_;
  SdlPresenter& presenter_;
  SdlCapture& capture_;
  SdlTitle& title_;
  SdlControllers& controllers_;

  bool quit_ = false;
  bool escape_ = false;
  bool focused_ = false;
  // A key's text comes as an event of its own, after the key.
  bool dropText_ = false;
  std::uint8_t textScan_ = 0;
  bool textRepeat_ = false;
  bool fullscreenHeld_ = false;
  bool pauseOnFocusLoss_ = true;
  std::string screenshotFolder_ = ".";
  std::uint64_t lastControllerLook_ = 0;
};

}  // namespace marbloon::sdl
