#pragma once

#include "gfx/Image.h"
#include "gfx/Screen.h"

namespace marbloon::gfx {

// The four images, drawn once with shape macros on the cleared screen and captured.
struct Sprites {
  Image DuckImage;
  Image ShotDuckImage;
  Image BulletImage;
  Image GunImage;
};

// Leaves the screen cleared.
Sprites BuildSprites(Screen& screen);

}  // namespace marbloon::gfx
