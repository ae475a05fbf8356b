#include "gfx/Screen.h"

// Pixels, boxes, the ellipse, shape macros and images. (Stubs: being written.)

namespace marbloon::gfx {

std::uint8_t Screen::pixel(int, int) const { return 0; }
void Screen::setPixel(int, int, int) {}
void Screen::DrawBox(float, float, float, float, int) {}
void Screen::FillBox(float, float, float, float, int) {}
void Screen::DrawCircle(float, float, float, int) {}
void Screen::RunShapeMacro(std::string_view) {}
Image Screen::CaptureImage(int, int, int, int) { return {}; }
void Screen::PlaceImage(float, float, const Image&) {}

}  // namespace marbloon::gfx
