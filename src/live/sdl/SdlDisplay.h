#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live/WindowOptions.h"
#include "media/Picture.h"
#include "media/WindowPicture.h"
#include "pc/Machine.h"

namespace marbloon::sdl {

// The window and what shows in it. Throws std::runtime_error when it cannot be opened.
class SdlDisplay {
 public:
  explicit SdlDisplay(const live::WindowOptions& options);
  ~SdlDisplay();
  SdlDisplay(const SdlDisplay&) = delete;
  SdlDisplay& operator=(const SdlDisplay&) = delete;

  SDL_Window* window() const { return window_; }
  std::uint32_t windowId() const { return SDL_GetWindowID(window_); }

  using Pointer = media::PointerSpot;
  // Shows the picture, with the overlay and then the mouse pointer on top when given.
  void present(const pc::Framebuffer& pixels, const pc::Palette& palette,
               std::optional<Pointer> pointer, const media::Overlay* overlay = nullptr);

  // Full screen and back to the window as it was, with or without a window manager.
  void toggleFullscreen();
  void setFullscreen(bool on);
  void setTitle(const std::string& title);
  // The textures were lost (the renderer was reset): make them again at the next present.
  void forgetTextures();
  // The window must be drawn whole at the next present (it was exposed or resized).
  void invalidate() { wholeDue_ = true; }

  // The screen pixel under a window position (in window coordinates).
  std::pair<int, int> windowToScreen(int x, int y);
  // Screen pixels per unit of window coordinates, across and down.
  std::pair<double, double> screenPerWindowUnit();

  // Milliseconds between two refreshes of the display the window is on.
  std::uint32_t refreshMilliseconds() const;

 private:
  void layout();

  void makeRenderer();
  // With a renderer, scanlines are a texture of their own over the picture.
  void drawScanlines(const SDL_Rect& dest);
  // Copies a block of the composed picture into the enlarged texture.
  void enlarge(const media::Rect& block);
  // Without a graphics device: the picture straight into the window's memory, only the blocks
  // that changed, and only those sent to the display.
  void presentToSurface(const pc::Framebuffer& pixels, const pc::Palette& palette,
                        std::optional<Pointer> pointer, const media::Overlay* overlay);

  bool squareAspect_;
  bool scanlines_;
  bool fullscreen_ = false;
  bool sizedByHand_ = false;  // full screen made by sizing the window, no window manager
  SDL_Rect windowed_{};       // where the window stood before full screen
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;  // none when drawing straight into the window
  SDL_Surface* surface_ = nullptr;    // the window's memory, while it stays valid
  media::PictureScaler scaler_;
  media::WindowPicture picture_;
  std::vector<std::uint32_t> converted_;  // the picture drawn for a window of another format
  std::vector<SDL_Rect> rects_;
  bool wholeDue_ = true;
  SDL_Texture* enlarged_ = nullptr;         // the picture at whole multiples, streamed row by row
  SDL_Texture* scanlineTexture_ = nullptr;  // one pixel wide, a row for every output row
  int scanlineRows_ = 0;
  int maxTexture_ = 0;
  int outputW_ = 0;
  int outputH_ = 0;
  media::Rect dest_;
  media::Prescale prescale_;
  bool textureFresh_ = false;  // the texture holds nothing yet
};

}  // namespace marbloon::sdl
