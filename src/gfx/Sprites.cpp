#include "gfx/Sprites.h"

namespace marbloon::gfx {

Sprites BuildSprites(Screen&) { return {}; }  // stub: being written

}  // namespace marbloon::gfx
