#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace marbloon::sdl {

// Game controllers, as a mouse with two keys. The same on every screen, so that no button
// means one thing here and another there: the left stick and the D-pad move like the mouse
// (the pointer in menus, the gun in play), A is the left button, B the right one, Start is
// Enter (it ends a prompt and every wait for a key) and Back is "q".
class SdlControllers {
 public:
  SdlControllers();
  ~SdlControllers();
  SdlControllers(const SdlControllers&) = delete;
  SdlControllers& operator=(const SdlControllers&) = delete;

  // Whether any controller is plugged in; while one is, waits cannot rely on SDL's events.
  bool any() const { return !open_.empty(); }

  // Takes a controller's plugging, unplugging or button event; false for any other event.
  bool handle(const SDL_Event& event);

  // Mouse buttons held on the controllers (1 = A, 2 = B).
  std::uint16_t buttons() const { return buttons_; }
  // Keys pressed since the last call: 13 for Start, 'q' for Back.
  std::vector<char> takeKeys();
  // The buttons of play (live::PadButton) pressed since the last call.
  std::vector<int> takePadPresses();
  // Motion of the stick and the D-pad over `milliseconds`, in screen pixels.
  std::pair<double, double> motion(std::uint64_t milliseconds) const;

 private:
  void close(SDL_JoystickID id);
  void recountButtons();

  bool started_ = false;
  std::vector<SDL_GameController*> open_;
  std::uint16_t buttons_ = 0;
  std::vector<char> keys_;
  std::vector<int> padPresses_;
};

}  // namespace marbloon::sdl
