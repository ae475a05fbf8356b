/*
 * Merges all open game controllers into one mouse-like input. handle() takes SDL's controller
 * events: it opens and closes devices, queues typed keys and play buttons, and recounts the held
 * buttons. takeKeys() and takePadPresses() empty their queues, so each press is handed out once,
 * while buttons() and motion() give the present state and can be read repeatedly. Stick and D-pad
 * movement is polled through motion(), which needs the time since the caller's last look.
 */
#include "live/sdl/SdlControllers.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "live/PlayKeys.h"

namespace marbloon::sdl {

namespace {

constexpr int kDeadZone = 8000;           // of 32767: a stick at rest never quite centres
constexpr double kStickPixelsPerS = 480;  // at full tilt
constexpr double kDpadPixelsPerS = 240;

// A stick axis as a speed: nothing in the dead zone, then growing with the square, so that
// small tilts aim finely.
double StickSpeed(Sint16 value) {
  int magnitude = std::abs(static_cast<int>(value));
  if (magnitude <= kDeadZone) return 0;
  // 20384 gives t = 12384 / 24767, about 0.5, and so 0.25 * 480 = 120 pixels a second; -32768
  // comes out just above 1 and is held there by min().
  double t = static_cast<double>(magnitude - kDeadZone) / (32767 - kDeadZone);
  return std::copysign(std::min(t, 1.0) * std::min(t, 1.0) * kStickPixelsPerS, value);
}

// The buttons that play may give a job; the others keep theirs on every screen.
std::optional<int> PadButtonOf(std::uint8_t button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_X:
      return live::kPadX;
    case SDL_CONTROLLER_BUTTON_Y:
      return live::kPadY;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return live::kPadLeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return live::kPadRightShoulder;
    default:
      return std::nullopt;
  }
}

}  // namespace

SdlControllers::SdlControllers() { started_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0; }

SdlControllers::~SdlControllers() {
  // The controllers are closed while their subsystem is still up; quitting it is matched to a
  // successful start.
  for (SDL_GameController* c : open_) SDL_GameControllerClose(c);
  if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool SdlControllers::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      // `which` is a device index in this event but an instance id in the removal event, so
      // close() has to search by id.
      if (SDL_GameController* c = SDL_GameControllerOpen(event.cdevice.which)) {
        if (std::find(open_.begin(), open_.end(), c) == open_.end()) {
          open_.push_back(c);
        } else {
          SDL_GameControllerClose(c);  // the same one again: keep one reference
        }
      }
      return true;
    case SDL_CONTROLLERDEVICEREMOVED:
      close(event.cdevice.which);
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_START) keys_.push_back(13);
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_BACK) keys_.push_back('q');
        if (std::optional<int> pad = PadButtonOf(event.cbutton.button)) padPresses_.push_back(*pad);
      }
      recountButtons();
      return true;
    case SDL_CONTROLLERAXISMOTION:
      return true;  // the sticks are read as they stand
    default:
      return false;
  }
}

void SdlControllers::close(SDL_JoystickID id) {
  auto it = std::find_if(open_.begin(), open_.end(), [id](SDL_GameController* c) {
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id;
  });
  if (it == open_.end()) return;
  SDL_GameControllerClose(*it);
  open_.erase(it);
  recountButtons();  // a button held while unplugged is let go
}

// Starts from zero over every open controller, so letting go of A on one keeps bit 1 while another
// still holds it.
void SdlControllers::recountButtons() {
  buttons_ = 0;
  for (SDL_GameController* c : open_) {
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_A)) buttons_ |= 1;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_B)) buttons_ |= 2;
  }
}

std::vector<char> SdlControllers::takeKeys() {
  std::vector<char> keys;
  keys.swap(keys_);
  return keys;
}

std::vector<int> SdlControllers::takePadPresses() {
  std::vector<int> presses;
  presses.swap(padPresses_);
  return presses;
}

std::pair<double, double> SdlControllers::motion(std::uint64_t milliseconds) const {
  double vx = 0, vy = 0;
  // Controllers add up, and so do stick and D-pad: full right on both gives 480 + 240 = 720 pixels
  // a second.
  for (SDL_GameController* c : open_) {
    vx += StickSpeed(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    vy += StickSpeed(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    auto held = [c](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    if (held(SDL_CONTROLLER_BUTTON_DPAD_LEFT)) vx -= kDpadPixelsPerS;
    if (held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) vx += kDpadPixelsPerS;
    if (held(SDL_CONTROLLER_BUTTON_DPAD_UP)) vy -= kDpadPixelsPerS;
    if (held(SDL_CONTROLLER_BUTTON_DPAD_DOWN)) vy += kDpadPixelsPerS;
  }
  // Counts at most 100 ms, so after a stall a fully tilted stick moves 48 pixels instead of
  // leaping across the screen.
  double seconds = static_cast<double>(std::min<std::uint64_t>(milliseconds, 100)) / 1000;
  return {vx * seconds, vy * seconds};
}

}  // namespace marbloon::sdl
