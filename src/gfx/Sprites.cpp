#include "gfx/Sprites.h"

namespace marbloon::gfx {

Sprites BuildSprites(Screen& screen) {
  Sprites sprites;
  screen.ClearScreen();

  // The duck: yellow outline filled yellow, the eye, then the bill outlined and filled brown.
  // The second macro goes on from the point and colour the first leaves.
  screen.RunShapeMacro("C14 BM 1,7");
  screen.RunShapeMacro(
      "R8 E4 M 18, 1 F4 D4 G4 D4 R20 E4 D10 G4 L25 H4 U11 H3 L4 H7 BM10,7 p14,14 BM12,7 C9 U1 "
      "R1 D1 L1");
  screen.RunShapeMacro("C6 BM 0, 7 R7 D3 L5 H5 BM 5,8 P6,6");
  sprites.DuckImage = screen.CaptureImage(0, 0, 50, 30);
  screen.ClearScreen();

  // A hit duck is only its belly bar, on the same line as the duck's.
  screen.RunShapeMacro("BM 13, 27 C14 R25 U3 L25 D3 BM 15, 25 p14,14");
  sprites.ShotDuckImage = screen.CaptureImage(0, 0, 50, 30);
  screen.ClearScreen();

  screen.DrawCircle(3, 3, 3, 4);
  screen.RunShapeMacro("BM 4, 3 P4,4");
  sprites.BulletImage = screen.CaptureImage(0, 0, 9, 9);
  screen.ClearScreen();

  screen.RunShapeMacro("BM 6,5 C2 R12 U1 L12 R5 U4 R1 D4");
  sprites.GunImage = screen.CaptureImage(0, 0, 24, 7);
  screen.ClearScreen();
  return sprites;
}

}  // namespace marbloon::gfx
