#include "live/sdl/SdlDisplay.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "live/sdl/SdlWindowManager.h"

namespace marbloon::sdl {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + SDL_GetError());
}

// The largest whole scale at which a window of the picture fits the desktop.
int FittingScale(bool squareAspect) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  const int pictureH = squareAspect ? pc::kScreenHeight : 480;
  constexpr int kFrameAllowance = 40;  // title bar and borders the window manager adds
  int scale = std::min(usable.w / pc::kScreenWidth, (usable.h - kFrameAllowance) / pictureH);
  return std::max(1, scale);
}

// OpenGL drawn by the processor (llvmpipe and the like) costs far more than SDL's own
// software renderer writing straight into the window.
bool DrawnInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
  if (std::string_view(info.name) != "opengl") return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* name = getString(kGlRenderer);
  if (!name) return false;
  std::string_view n(reinterpret_cast<const char*>(name));
  return n.find("llvmpipe") != n.npos || n.find("softpipe") != n.npos ||
         n.find("Software") != n.npos || n.find("swrast") != n.npos;
}

// Without a graphics device OpenGL can only be drawn in software; trying it costs start-up time.
bool NoGraphicsDevice() {
#ifdef __linux__
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return false;
  return !std::filesystem::exists("/dev/nvidiactl", error);
#else
  return false;
#endif
}

}  // namespace

SdlDisplay::SdlDisplay(const live::WindowOptions& options)
    : squareAspect_(options.squareAspect), scanlines_(options.crt == live::Crt::kScanlines) {
  int scale = options.scale > 0 ? options.scale : FittingScale(options.squareAspect);
  int width = pc::kScreenWidth * scale;
  int height = (options.squareAspect ? pc::kScreenHeight : 480) * scale;
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  window_ = SDL_CreateWindow("Marbloon", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                             height, flags);
  if (!window_) Fail("cannot open a window");
  SDL_SetWindowMinimumSize(window_, pc::kScreenWidth / 4, pc::kScreenHeight / 4);
  makeRenderer();
  if (options.fullscreen) setFullscreen(true);
}

void SdlDisplay::makeRenderer() {
  // No vsync: presenting must never hold up the game, which keeps its own time.
  if (!NoGraphicsDevice()) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
  if (renderer_ && DrawnInSoftware(renderer_)) {
    SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
  }
  if (renderer_) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0)
      maxTexture_ = std::min(info.max_texture_width, info.max_texture_height);
    return;
  }
  // Straight into the window's own memory (shared with the X server where it can be), with
  // no renderer converting and sending the whole window every frame.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!SDL_GetWindowSurface(window_)) {
    SDL_DestroyWindow(window_);
    Fail("cannot draw in the window");
  }
}

SdlDisplay::~SdlDisplay() {
  forgetTextures();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
}

void SdlDisplay::forgetTextures() {
  if (enlarged_) SDL_DestroyTexture(enlarged_);
  enlarged_ = nullptr;
  if (scanlineTexture_) SDL_DestroyTexture(scanlineTexture_);
  scanlineTexture_ = nullptr;
  scanlineRows_ = 0;
  outputW_ = outputH_ = 0;
}

void SdlDisplay::drawScanlines(const SDL_Rect& dest) {
  if (dest.h != scanlineRows_) {
    if (scanlineTexture_) SDL_DestroyTexture(scanlineTexture_);
    scanlineRows_ = 0;
    scanlineTexture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, dest.h);
    if (!scanlineTexture_) return;  // the picture without them, rather than none
    // Black at a quarter over every other row: as DarkenRow does to a row drawn here.
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(dest.h), 0);
    for (std::size_t row = 1; row < rows.size(); row += 2) rows[row] = 0x40000000u;
    SDL_UpdateTexture(scanlineTexture_, nullptr, rows.data(), 4);
    SDL_SetTextureBlendMode(scanlineTexture_, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(scanlineTexture_, SDL_ScaleModeNearest);
    scanlineRows_ = dest.h;
  }
  SDL_RenderCopy(renderer_, scanlineTexture_, nullptr, &dest);
}

void SdlDisplay::layout() {
  if (!renderer_) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    if (surface == surface_ && surface->w == outputW_ && surface->h == outputH_) return;
    surface_ = surface;
    outputW_ = surface->w;
    outputH_ = surface->h;
    dest_ = media::FitPicture(outputW_, outputH_, squareAspect_);
    prescale_ = media::SharpPrescale(dest_, 0);
    scaler_.layout(dest_, prescale_);
    wholeDue_ = true;
    return;
  }
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) return;
  if (enlarged_ && w == outputW_ && h == outputH_) return;
  outputW_ = w;
  outputH_ = h;
  dest_ = media::FitPicture(w, h, squareAspect_);
  media::Prescale wanted = media::SharpPrescale(dest_, maxTexture_);
  if (enlarged_ && wanted == prescale_) return;
  if (enlarged_) SDL_DestroyTexture(enlarged_);
  enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                pc::kScreenWidth * wanted.x, pc::kScreenHeight * wanted.y);
  if (!enlarged_) {
    wanted = {};  // too large for this renderer: let it scale the picture itself
    enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  pc::kScreenWidth, pc::kScreenHeight);
    if (!enlarged_) Fail("cannot make the picture's texture");
  }
  prescale_ = wanted;
  // Whole multiples are already sharp; the last step only smooths the remaining fraction.
  bool exact = dest_.w == pc::kScreenWidth * wanted.x && dest_.h == pc::kScreenHeight * wanted.y;
  SDL_SetTextureScaleMode(enlarged_, exact ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
  textureFresh_ = true;
}

void SdlDisplay::enlarge(const media::Rect& block) {
  const int kx = prescale_.x;
  const int ky = prescale_.y;
  SDL_Rect rect{block.x * kx, block.y * ky, block.w * kx, block.h * ky};
  void* memory = nullptr;
  int pitch = 0;
  // Only the block goes to the graphics device.
  if (SDL_LockTexture(enlarged_, &rect, &memory, &pitch) != 0) return;
  auto* out = static_cast<std::uint8_t*>(memory);
  const auto lineBytes = static_cast<std::size_t>(rect.w) * 4;
  for (int row = block.y; row < block.y + block.h; ++row) {
    const std::uint32_t* in = picture_.argb() + row * pc::kScreenWidth + block.x;
    auto* line = reinterpret_cast<std::uint32_t*>(out);
    for (int x = 0; x < block.w; ++x)
      for (int k = 0; k < kx; ++k) *line++ = in[x];
    for (int k = 1; k < ky; ++k) std::memcpy(out + k * pitch, out, lineBytes);
    out += ky * pitch;
  }
  SDL_UnlockTexture(enlarged_);
}

void SdlDisplay::presentToSurface(const pc::Framebuffer& pixels, const pc::Palette& palette,
                                  std::optional<Pointer> pointer, const media::Overlay* overlay) {
  layout();
  SDL_Surface* surface = surface_;
  if (!surface || dest_.w <= 0 || dest_.h <= 0) return;
  const bool whole = wholeDue_;
  if (whole) picture_.forget();
  if (picture_.take(pixels, palette, pointer, overlay).empty()) return;

  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  const Uint32 format = surface->format->format;
  // The X server's usual true colour takes our pixels as they are; anything else is converted.
  const bool direct = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
  auto* base = static_cast<std::uint8_t*>(surface->pixels);
  auto at = [&](int x, int y) {
    return base + static_cast<std::ptrdiff_t>(dest_.y + y) * surface->pitch +
           static_cast<std::ptrdiff_t>(dest_.x + x) * surface->format->BytesPerPixel;
  };
  rects_.clear();
  if (direct) {
    for (const media::Rect& r : picture_.paint(
             scaler_, scanlines_, reinterpret_cast<std::uint32_t*>(at(0, 0)), surface->pitch / 4))
      rects_.push_back({dest_.x + r.x, dest_.y + r.y, r.w, r.h});
  } else {
    converted_.resize(static_cast<std::size_t>(dest_.w) * static_cast<std::size_t>(dest_.h));
    for (const media::Rect& r : picture_.paint(scaler_, scanlines_, converted_.data(), dest_.w)) {
      SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ARGB8888,
                        converted_.data() + static_cast<std::ptrdiff_t>(r.y) * dest_.w + r.x,
                        dest_.w * 4, format, at(r.x, r.y), surface->pitch);
      rects_.push_back({dest_.x + r.x, dest_.y + r.y, r.w, r.h});
    }
  }
  if (whole) {
    // Black bars only where the picture leaves some of the window free.
    Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    SDL_Rect bars[] = {{0, 0, outputW_, dest_.y},
                       {0, dest_.y + dest_.h, outputW_, outputH_ - dest_.y - dest_.h},
                       {0, dest_.y, dest_.x, dest_.h},
                       {dest_.x + dest_.w, dest_.y, outputW_ - dest_.x - dest_.w, dest_.h}};
    for (const SDL_Rect& bar : bars)
      if (bar.w > 0 && bar.h > 0) SDL_FillRect(surface, &bar, black);
    rects_.assign(1, SDL_Rect{0, 0, outputW_, outputH_});
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  wholeDue_ = false;
  SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
}

void SdlDisplay::present(const pc::Framebuffer& pixels, const pc::Palette& palette,
                         std::optional<Pointer> pointer, const media::Overlay* overlay) {
  if (!renderer_) {
    presentToSurface(pixels, palette, pointer, overlay);
    return;
  }
  layout();
  // Only the blocks that changed go to the texture: in play, a few ducks, the gun, the score.
  if (textureFresh_) picture_.forget();
  const std::vector<media::Rect>& blocks = picture_.take(pixels, palette, pointer, overlay);
  // Nothing new and the window still shows it: no drawing at all.
  if (blocks.empty() && !wholeDue_) return;
  for (const media::Rect& block : blocks) enlarge(block);
  textureFresh_ = false;
  SDL_Rect dest{dest_.x, dest_.y, dest_.w, dest_.h};
  // Black bars only where the picture leaves some of the window free.
  if (dest_.w < outputW_ || dest_.h < outputH_) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  SDL_RenderCopy(renderer_, enlarged_, nullptr, &dest);
  if (scanlines_) drawScanlines(dest);
  SDL_RenderPresent(renderer_);
  wholeDue_ = false;
}

void SdlDisplay::toggleFullscreen() { setFullscreen(!fullscreen_); }

void SdlDisplay::setFullscreen(bool on) {
  if (on == fullscreen_) return;
  if (on) {
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    sizedByHand_ = !WindowManagerRuns(window_);
    if (sizedByHand_) {
      // Nobody would act on SDL's request, while SDL would lay out for the whole screen.
      SDL_Rect bounds{};
      int index = std::max(SDL_GetWindowDisplayIndex(window_), 0);
      if (SDL_GetDisplayBounds(index, &bounds) != 0) return;
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, bounds.x, bounds.y);
      SDL_SetWindowSize(window_, bounds.w, bounds.h);
      SDL_RaiseWindow(window_);
    } else {
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
  } else if (sizedByHand_) {
    SDL_SetWindowBordered(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
  } else {
    SDL_SetWindowFullscreen(window_, 0);
    // Some window managers give back a window of another size.
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
  }
  fullscreen_ = on;
  wholeDue_ = true;
}

void SdlDisplay::setTitle(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

std::pair<double, double> SdlDisplay::screenPerWindowUnit() {
  layout();
  int ww = 0, wh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  if (ww <= 0 || wh <= 0 || dest_.w <= 0 || dest_.h <= 0) return {1.0, 1.0};
  double pixelsX = static_cast<double>(outputW_) / ww;
  double pixelsY = static_cast<double>(outputH_) / wh;
  return {pixelsX * pc::kScreenWidth / dest_.w, pixelsY * pc::kScreenHeight / dest_.h};
}

std::pair<int, int> SdlDisplay::windowToScreen(int x, int y) {
  layout();
  int ww = 0, wh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  if (ww <= 0 || wh <= 0) return {0, 0};
  // Window coordinates and output pixels differ on high-density displays.
  double px = (x + 0.5) * outputW_ / ww;
  double py = (y + 0.5) * outputH_ / wh;
  return OutputToScreen(dest_, px, py);
}

std::uint32_t SdlDisplay::refreshMilliseconds() const {
  SDL_DisplayMode mode{};
  int index = SDL_GetWindowDisplayIndex(window_);
  if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0 || mode.refresh_rate <= 0)
    return 16;
  return static_cast<std::uint32_t>(std::max(1, 1000 / mode.refresh_rate));
}

}  // namespace marbloon::sdl
