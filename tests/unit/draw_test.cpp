/*
 * Draws through Screen into the virtual machine's framebuffer and compares the pixels with point
 * sets, per-pixel formulas or captured images. Cases that draw several times call Reset() between
 * figures, which clears the pixels but leaves the pen, so position and colour carry over until
 * PenAt() or a macro sets them. Boxes, circles and images come first, then shape macros, the text
 * commands that move the pen, draw lines, set colours and fill areas. Clipping is mostly checked
 * against a formula, or against a copy drawn where it fits and shifted back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gfx/Screen.h"
#include "pc/RuntimeError.h"
#include "pc/VirtualMachine.h"

namespace marbloon::gfx {
namespace {

using Point = std::pair<int, int>;
using Points = std::set<Point>;

constexpr int kW = pc::kScreenWidth;
constexpr int kH = pc::kScreenHeight;

// Lit() sees just non-zero pixels, so a figure drawn in colour 0 would look like nothing drawn.
// Tests that care about the colour itself also read pixel() or use Mismatches().
class DrawTest : public ::testing::Test {
 protected:
  // Every pixel that is not colour 0.
  Points Lit() const {
    Points lit;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (screen.pixel(x, y) != 0) lit.insert({x, y});
    return lit;
  }
  void Reset() { vm.framebuffer().fill(0); }
  // Puts the pen at (x, y) in colour c without drawing.
  // A sign after M makes the move relative, so a point left of or above the screen is
  // reached from the origin.
  static std::string MoveTo(int x, int y) { return "BM0,0 BM" + Signed(x) + "," + Signed(y); }
  // std::to_string supplies the minus itself, and zero becomes "+0", so the result carries a sign
  // in every case and a macro reads it as a relative distance.
  static std::string Signed(int v) { return (v < 0 ? "" : "+") + std::to_string(v); }
  // Puts the pen at (x, y) in colour c without drawing.
  void PenAt(int x, int y, int c = 7) {
    screen.RunShapeMacro(MoveTo(x, y) + " C" + std::to_string(c));
  }
  // Pixels that differ from `expected(x, y)`; names the first.
  template <typename Expected>
  int Mismatches(Expected expected, std::string* first) const {
    // The && keeps wrong++ from running on pixels that match, so it counts mismatches and is 0
    // just for the first. With no mismatch, *first keeps whatever it held before.
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (screen.pixel(x, y) != expected(x, y) && wrong++ == 0)
          *first = std::to_string(x) + "," + std::to_string(y);
    return wrong;
  }

  // Members are built in the order they are declared: clock takes vm, and screen takes both, so
  // this order must stay.
  pc::VirtualMachine vm;
  Clock clock{vm};
  Screen screen{vm, clock};
};

class ShapeMacroTest : public DrawTest {};

// Moves the points without clipping, so callers filter the result with OnScreen() when part of it
// may leave the screen.
Points Shift(const Points& points, int dx, int dy) {
  Points out;
  for (auto [x, y] : points) out.insert({x + dx, y + dy});
  return out;
}

bool OnScreen(int x, int y) { return x >= 0 && x < kW && y >= 0 && y < kH; }

// --- pixels and boxes -------------------------------------------------------------------

TEST_F(DrawTest, PixelWritesOutsideTheScreenAreDropped) {
  for (Point p : {Point{-1, 0}, Point{kW, 0}, Point{0, -1}, Point{0, kH}, Point{-5000, 99999}})
    screen.setPixel(p.first, p.second, 12);
  EXPECT_TRUE(Lit().empty());
  EXPECT_EQ(screen.pixel(-1, 0), 0);
  EXPECT_EQ(screen.pixel(kW, kH), 0);

  screen.setPixel(kW - 1, kH - 1, 12);
  screen.setPixel(0, 0, 17);  // wraps to a colour the display has
  EXPECT_EQ(screen.pixel(kW - 1, kH - 1), 12);
  EXPECT_EQ(screen.pixel(0, 0), 1);
}

TEST_F(DrawTest, BoxCornersMayComeInAnyOrder) {
  Points outline, area;
  for (int y = 20; y <= 24; ++y)
    for (int x = 10; x <= 13; ++x) {
      area.insert({x, y});
      if (x == 10 || x == 13 || y == 20 || y == 24) outline.insert({x, y});
    }
  // The same two opposite corners, given in the four ways a caller can name them. Each must give
  // the same 4 by 5 rectangle with both edges included.
  struct Corners {
    float x1, y1, x2, y2;
  } orders[] = {{10, 20, 13, 24}, {13, 24, 10, 20}, {13, 20, 10, 24}, {10, 24, 13, 20}};
  for (const Corners& c : orders) {
    Reset();
    screen.DrawBox(c.x1, c.y1, c.x2, c.y2, 5);
    EXPECT_EQ(Lit(), outline) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    EXPECT_EQ(screen.penColor(), 5);
    Reset();
    screen.FillBox(c.x1, c.y1, c.x2, c.y2, 9);
    EXPECT_EQ(Lit(), area) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    EXPECT_EQ(screen.penColor(), 9);
  }
}

TEST_F(DrawTest, BoxesAreClippedAtEveryEdge) {
  struct Box {
    int left, top, right, bottom;
  } boxes[] = {
      {-7, 100, 5, 110},         // left edge
      {630, 100, 700, 110},      // right edge
      {100, -3, 110, 4},         // top edge
      {100, 345, 110, 360},      // bottom edge
      {-10, -10, 650, 360},      // around the whole screen
      {-20, -20, -1, 400},       // wholly left
      {0, 0, 639, 349},          // exactly the screen
      {-900000, 10, 900000, 12}  // far wider than the screen
  };
  for (const Box& b : boxes) {
    const auto inBox = [&](int x, int y) {
      return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
    };
    // An edge that lies off the screen must vanish, not slide to the border. The box from -7 to 5
    // shows no vertical line in column 0, just its top and bottom rows and its right edge at
    // column 5.
    const auto onEdge = [&](int x, int y) {
      return inBox(x, y) && (x == b.left || x == b.right || y == b.top || y == b.bottom);
    };
    const auto f = [](int v) { return static_cast<float>(v); };
    std::string first;
    Reset();
    screen.DrawBox(f(b.left), f(b.top), f(b.right), f(b.bottom), 3);
    // The whole screen is compared, not just the box, so a clipped row that wrapped round to the
    // opposite side would show up too.
    EXPECT_EQ(Mismatches([&](int x, int y) { return onEdge(x, y) ? 3 : 0; }, &first), 0)
        << "outline " << b.left << "," << b.top << " " << b.right << "," << b.bottom
        << ", first at " << first;
    Reset();
    screen.FillBox(f(b.left), f(b.top), f(b.right), f(b.bottom), 3);
    EXPECT_EQ(Mismatches([&](int x, int y) { return inBox(x, y) ? 3 : 0; }, &first), 0)
        << "area " << b.left << "," << b.top << " " << b.right << "," << b.bottom << ", first at "
        << first;
  }
}

TEST_F(DrawTest, FloatCornersGoToTheNearestPixelTiesToEven) {
  // Ties go to the even neighbour: 0.5 becomes 0, 1.5 becomes 2 and 2.5 becomes 2, while 3.49 is
  // simply nearest to 3.
  screen.FillBox(0.5f, 1.5f, 2.5f, 3.49f, 6);  // x 0..2, y 2..3
  Points expected;
  for (int y = 2; y <= 3; ++y)
    for (int x = 0; x <= 2; ++x) expected.insert({x, y});
  EXPECT_EQ(Lit(), expected);

  Reset();
  // Here -0.5 and 0.4 both become 0, and 3.5 and 4.5 both become 4, which leaves a single pixel.
  screen.FillBox(-0.5f, 3.5f, 0.4f, 4.5f, 6);  // x 0..0, y 4..4
  EXPECT_EQ(Lit(), (Points{{0, 4}}));
}

TEST_F(DrawTest, WildCoordinatesNeitherCrashNorHang) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  screen.DrawBox(nan, inf, -inf, 1e30f, 2);
  screen.DrawCircle(nan, nan, nan, 2);
  screen.DrawCircle(320, 175, inf, 2);
  screen.DrawCircle(-1e30f, 1e30f, 1e30f, 2);
  screen.PlaceImage(nan, -inf, Image{1, 1, {3}});
  // The calls above need only return, as what they draw is left open. This fill covers the screen
  // and hides their pixels, and it also shows that infinite corners are clipped to the full
  // screen.
  screen.FillBox(-inf, -inf, inf, inf, 4);
  std::string first;
  EXPECT_EQ(Mismatches([](int, int) { return 4; }, &first), 0) << first;
}

// --- the ellipse ------------------------------------------------------------------------

TEST_F(DrawTest, EllipseOfRadiusThreeHasItsFourteenPoints) {
  // One quadrant, mirrored by both signs. The set merges the doubles: (3,0) and (0,2) give two
  // points each, the other three give four each.
  Points expected;
  for (Point p : {Point{3, 0}, Point{0, 2}, Point{3, 1}, Point{1, 2}, Point{2, 1}})
    for (int sx : {-1, 1})
      for (int sy : {-1, 1}) expected.insert({100 + sx * p.first, 50 + sy * p.second});
  screen.DrawCircle(100, 50, 3, 4);
  EXPECT_EQ(Lit(), expected);
  EXPECT_EQ(screen.penColor(), 4);
  EXPECT_EQ(screen.pixel(103, 51), 4);
}

TEST_F(DrawTest, EllipseIsSquashedVerticallyAndSymmetric) {
  screen.DrawCircle(320, 175, 100, 11);
  const Points lit = Lit();
  int minX = kW, maxX = -1, minY = kH, maxY = -1;
  for (auto [x, y] : lit) {
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
    // Mirroring about the centre (320,175) sends x to 640 - x and y to 350 - y.
    EXPECT_TRUE(lit.count({640 - x, y}) && lit.count({x, 350 - y})) << x << "," << y;
  }
  EXPECT_EQ(minX, 220);
  EXPECT_EQ(maxX, 420);
  EXPECT_EQ(minY, 175 - 73);  // 100 * 187 / 256 to the nearest
  EXPECT_EQ(maxY, 175 + 73);
}

TEST_F(DrawTest, EllipseIsClippedAndAHugeOneDrawsOnlyWhatShows) {
  screen.DrawCircle(100, 50, 3, 4);
  const Points whole = Lit();
  Reset();
  screen.DrawCircle(1, 1, 3, 4);  // most of it off the top-left corner
  Points expected;
  // The whole figure was centred on (100,50), so moving it by (-99,-49) puts its centre on (1,1),
  // where the clipped one was drawn.
  for (auto [x, y] : Shift(whole, -99, -49))
    if (OnScreen(x, y)) expected.insert({x, y});
  EXPECT_EQ(Lit(), expected);

  Reset();
  screen.DrawCircle(320, 175, 1e9f, 4);  // the whole screen inside the outline
  screen.DrawCircle(5e8f, 5e8f, 1e3f, 4);
  EXPECT_TRUE(Lit().empty());

  // A radius of a million whose top arc crosses the screen at row 100.
  screen.DrawCircle(320, 100 + 730469, 1e6f, 4);
  // The vertical radius is 1000000 * 187 / 256 = 730468.75, to the nearest 730469. With the centre
  // that far below row 100, the top of the outline lands on row 100 and the rest of it lies at or
  // below that row.
  const Points arc = Lit();
  EXPECT_EQ(screen.pixel(320, 100), 4);
  for (auto [x, y] : arc) EXPECT_GE(y, 100) << x;
  EXPECT_FALSE(arc.empty());
}

// --- images -----------------------------------------------------------------------------

TEST_F(DrawTest, CaptureTakesBothCornersInAnyOrderAndOffScreenReadsZero) {
  screen.setPixel(0, 0, 1);
  screen.setPixel(2, 0, 2);
  screen.setPixel(1, 1, 3);
  // Pixels are stored row by row: 1,0,2 for row 0, then 0,3,0 for row 1.
  const Image a = screen.CaptureImage(0, 0, 2, 1);
  EXPECT_EQ(a, (Image{3, 2, {1, 0, 2, 0, 3, 0}}));
  EXPECT_EQ(screen.CaptureImage(2, 1, 0, 0), a);
  EXPECT_EQ(screen.CaptureImage(2, 0, 0, 1), a);

  // Covers columns -2 to 1 and rows -1 to 0. The one lit pixel, (0,0), is in the second row and
  // third column, so it has index 4 + 2 = 6.
  const Image edge = screen.CaptureImage(-2, -1, 1, 0);
  EXPECT_EQ(edge, (Image{4, 2, {0, 0, 0, 0, 0, 0, 1, 0}}));
  // Columns 0 to the largest int make 2^31 columns, one more than an int can count, so the capture
  // must throw.
  EXPECT_THROW(screen.CaptureImage(0, 0, std::numeric_limits<int>::max(), 0), pc::RuntimeError);
}

TEST_F(DrawTest, PlaceImageReplacesItsWholeRectangleAndClips) {
  // The pattern has zeros, which must overwrite the background like other colours, and it has no
  // 9, since index 9 is a multiple of three. Every pixel of the image therefore differs from the
  // background of 9, and one left unwritten is noticed.
  Image image{5, 4, {}};
  for (int i = 0; i < 20; ++i)
    image.pixels.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i % 16));
  // The image is 5 by 4, so at -3 two columns remain and at 637 three. At column -5 it ends just
  // left of the screen, and at column 640 it starts just past the right edge.
  const Point places[] = {{10, 10}, {-3, 100},  {637, 100}, {100, -2},    {100, 347},
                          {-3, -2}, {637, 347}, {-5, 50},   {-100, -100}, {640, 0}};
  for (Point at : places) {
    screen.FillBox(0, 0, kW - 1, kH - 1, 9);
    screen.PlaceImage(static_cast<float>(at.first), static_cast<float>(at.second), image);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int ix = x - at.first, iy = y - at.second;
        const bool inside = ix >= 0 && ix < 5 && iy >= 0 && iy < 4;
        wrong += screen.pixel(x, y) != (inside ? image.at(ix, iy) : 9);
      }
    EXPECT_EQ(wrong, 0) << "placed at " << at.first << "," << at.second;
  }
}

TEST_F(DrawTest, CaptureThenPlaceCopiesARectangle) {
  screen.RunShapeMacro("BM30,30 C12 R10 D5 G3 P2,12");
  const Image part = screen.CaptureImage(28, 28, 45, 40);
  screen.PlaceImage(300, 200, part);
  // Corners 28,28 and 45,40 span 18 by 13 pixels, so the copy placed at 300,200 ends at 317,212.
  EXPECT_EQ(screen.CaptureImage(300, 200, 317, 212), part);
}

TEST_F(DrawTest, PlaceImageRejectsAnImageShortOfPixels) {
  // A 4 by 4 image needs 16 pixels and gets 15. The 0 by 7 image below needs none, so its empty
  // list is enough and it draws nothing.
  EXPECT_THROW(screen.PlaceImage(0, 0, Image{4, 4, std::vector<std::uint8_t>(15, 3)}),
               pc::RuntimeError);
  screen.PlaceImage(0, 0, Image{0, 7, {}});
  EXPECT_TRUE(Lit().empty());
}

TEST_F(DrawTest, EveryDrawingOperationMarksTheScreenDirty) {
  const Image dot{1, 1, {5}};
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"setPixel", [&] { screen.setPixel(1, 1, 3); }},
      {"DrawBox", [&] { screen.DrawBox(1, 1, 5, 5, 3); }},
      {"FillBox", [&] { screen.FillBox(1, 1, 5, 5, 3); }},
      {"DrawCircle", [&] { screen.DrawCircle(20, 20, 5, 3); }},
      {"macro line", [&] { screen.RunShapeMacro("BM50,50 R5"); }},
      {"macro fill", [&] { screen.RunShapeMacro("BM300,300 P6,15"); }},
      {"PlaceImage", [&] { screen.PlaceImage(7, 7, dot); }},
  };
  for (const auto& [name, operation] : operations) {
    // Clears the mark left by earlier drawing. Without this the check after the operation could
    // pass on an old mark.
    vm.takeDirty();
    operation();
    EXPECT_TRUE(vm.takeDirty()) << name;
  }
}

// --- shape macros: lines and moves -----------------------------------------------------

TEST_F(ShapeMacroTest, MovesLightTheirLinesAndMoveThePen) {
  // A line lights both its ends, so R0 still lights one pixel. The pen goes to the unclipped end:
  // H7 from (2,9) lights three pixels but leaves the pen at (-5,2). A sign on the first number
  // makes the second relative as well, so "M -2 , 1" from (10,10) ends at (8,11). B moves without
  // drawing, N returns the pen to its start, and a negative count reverses the direction.
  struct Case {
    int startX, startY;
    const char* macro;
    Points lit;
    Point end;
  } cases[] = {
      {13, 3, "M 18, 1", {{13, 3}, {14, 2}, {15, 2}, {16, 2}, {17, 1}, {18, 1}}, {18, 1}},
      {2, 9, "H7", {{2, 9}, {1, 8}, {0, 7}}, {-5, 2}},
      {2, 10, "H5", {{2, 10}, {1, 9}, {0, 8}}, {-3, 5}},
      {5, 5, "R3", {{5, 5}, {6, 5}, {7, 5}, {8, 5}}, {8, 5}},
      {5, 5, "L2", {{5, 5}, {4, 5}, {3, 5}}, {3, 5}},
      {5, 5, "U2", {{5, 5}, {5, 4}, {5, 3}}, {5, 3}},
      {5, 5, "D", {{5, 5}, {5, 6}}, {5, 6}},
      {5, 5, "E2", {{5, 5}, {6, 4}, {7, 3}}, {7, 3}},
      {5, 5, "F2", {{5, 5}, {6, 6}, {7, 7}}, {7, 7}},
      {5, 5, "G2", {{5, 5}, {4, 6}, {3, 7}}, {3, 7}},
      {5, 5, "R0", {{5, 5}}, {5, 5}},
      {5, 5, "U-2", {{5, 5}, {5, 6}, {5, 7}}, {5, 7}},
      {10, 10, "M 12,10", {{10, 10}, {11, 10}, {12, 10}}, {12, 10}},
      {10, 10, "M+2,-1", {{10, 10}, {11, 9}, {12, 9}}, {12, 9}},
      {10, 10, "M -2 , 1", {{10, 10}, {9, 11}, {8, 11}}, {8, 11}},
      {10, 10, "M+0,2", {{10, 10}, {10, 11}, {10, 12}}, {10, 12}},
      {5, 5, "BR3", {}, {8, 5}},
      {5, 5, "NR2", {{5, 5}, {6, 5}, {7, 5}}, {5, 5}},
      {5, 5, "BNR2", {}, {5, 5}},
      {5, 5, "B C3 R2", {{5, 5}, {6, 5}, {7, 5}}, {7, 5}},  // B waits for a move, C ends it
      {-3, -3, "F5", {{0, 0}, {1, 1}, {2, 2}}, {2, 2}},
      {638, 348, "F5", {{638, 348}, {639, 349}}, {643, 353}},
  };
  for (const Case& c : cases) {
    Reset();
    PenAt(c.startX, c.startY);
    screen.RunShapeMacro(c.macro);
    EXPECT_EQ(Lit(), c.lit) << c.macro << " from " << c.startX << "," << c.startY;
    EXPECT_EQ(Point(screen.penX(), screen.penY()), c.end) << c.macro;
  }
}

TEST_F(ShapeMacroTest, SpellingDoesNotMatter) {
  // Case, blanks and tabs make no difference, and a missing count means 1, so "h" equals "H1".
  const std::pair<const char*, const char*> pairs[] = {
      {"bm 10 , 10\tc 4 r 3 e\t2 h", "BM10,10C4R3E2H1"},
      {"BM 20,20 C2 R9 D9 L9 U9 bm 22 ,22 p 5 , 2", "BM20,20C2R9D9L9U9BM22,22P5,2"},
      {"BM5,5 C9 u", "BM5,5C9U1"},
      {"bm+4,+4 nf 3 m-1,0", "BM4,4NF3M-1,0"},
  };
  for (const auto& [loose, tight] : pairs) {
    Reset();
    PenAt(0, 0);
    screen.RunShapeMacro(loose);
    const Image a = screen.CaptureImage(0, 0, 40, 40);
    const Point pa{screen.penX(), screen.penY()};
    const int ca = screen.penColor();
    Reset();
    // Both spellings must start from the same pen. In the last pair one makes a relative move of
    // +4,+4 and the other goes to 4,4, which agree only from the origin.
    PenAt(0, 0);
    screen.RunShapeMacro(tight);
    EXPECT_EQ(screen.CaptureImage(0, 0, 40, 40), a) << loose;
    EXPECT_EQ(Point(screen.penX(), screen.penY()), pa) << loose;
    EXPECT_EQ(screen.penColor(), ca) << loose;
    // Two blank captures would also compare equal, so this makes sure that something was drawn.
    EXPECT_FALSE(Lit().empty()) << tight;
  }
}

TEST_F(ShapeMacroTest, PenStateCarriesFromOneMacroToTheNext) {
  screen.RunShapeMacro("C14 BM 1,7");
  // Relies on the position and colour 14 left by the macro before. The B there applied to its own
  // move alone, so this line is drawn.
  screen.RunShapeMacro("R2");
  EXPECT_EQ(Lit(), (Points{{1, 7}, {2, 7}, {3, 7}}));
  EXPECT_EQ(screen.pixel(2, 7), 14);
}

// Lines whose ends lie off the screen light the same pixels as the same line drawn where it
// fits on the screen, moved back.
TEST_F(ShapeMacroTest, ClippedLinesMatchTheirUnclippedCopies) {
  struct Case {
    int x1, y1, x2, y2;
    int shiftX, shiftY;  // moves the whole line onto the screen
  } cases[] = {
      {-30, 5, 40, 30, 100, 100},       {40, 30, -30, 5, 100, 100}, {50, -20, 10, 40, 0, 100},
      {630, 340, 660, 300, -100, -100}, {-7, -40, 3, 60, 50, 50},   {600, 100, 700, 149, -200, 0},
      {3, 360, 20, 340, 0, -100},
  };
  for (const Case& c : cases) {
    const std::string line =
        MoveTo(c.x1, c.y1) + " M" + Signed(c.x2 - c.x1) + "," + Signed(c.y2 - c.y1);
    const std::string moved = MoveTo(c.x1 + c.shiftX, c.y1 + c.shiftY) + " M" +
                              Signed(c.x2 - c.x1) + "," + Signed(c.y2 - c.y1);
    Reset();
    screen.RunShapeMacro("C5 " + moved);
    const Points whole = Lit();
    // A line lights one pixel per step along its longer axis, plus the start: for the first case,
    // max(70, 25) + 1 = 71. A smaller count would mean that the shifted copy was clipped too and
    // could not serve as the reference.
    ASSERT_EQ(whole.size(),
              static_cast<std::size_t>(std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1)) + 1))
        << moved;
    Points expected;
    for (auto [x, y] : Shift(whole, -c.shiftX, -c.shiftY))
      if (OnScreen(x, y)) expected.insert({x, y});
    Reset();
    screen.RunShapeMacro("C5 " + line);
    EXPECT_EQ(Lit(), expected) << line;
  }
}

TEST_F(ShapeMacroTest, LinesAMillionPixelsLongAreClipped) {
  // MoveTo() ends on a relative move from the origin, while the unsigned M after it is absolute,
  // so the line runs between the two far corners and crosses the screen at x = y.
  screen.RunShapeMacro("C3 " + MoveTo(-1000000, -1000000) + " M1000000,1000000");
  Points diagonal;
  for (int i = 0; i < kH; ++i) diagonal.insert({i, i});
  EXPECT_EQ(Lit(), diagonal);

  // Half a pixel down per pixel across: one pixel per column, never far from the true line.
  Reset();
  // No C is needed, as Reset() left the pen in colour 3.
  screen.RunShapeMacro(MoveTo(-1000000, -500000) + " M1000000,500000");
  std::vector<int> rowOf(kW, -1);
  for (auto [x, y] : Lit()) {
    EXPECT_EQ(rowOf[static_cast<std::size_t>(x)], -1) << "two pixels in column " << x;
    rowOf[static_cast<std::size_t>(x)] = y;
  }
  for (int x = 0; x < kW; ++x) {
    const int y = rowOf[static_cast<std::size_t>(x)];
    // The true line is y = x / 2, so this allows half a pixel: column 100 must be on row 50, and
    // column 101 may be on 50 or 51. A column without a pixel still holds -1 and fails here as
    // well.
    EXPECT_LE(std::abs(2 * y - x), 1) << x;
    if (x > 0) {
      EXPECT_LE(y - rowOf[static_cast<std::size_t>(x - 1)], 1) << x;
    }
  }
}

TEST_F(ShapeMacroTest, NumbersSaturateInsteadOfOverflowing) {
  PenAt(0, 0);
  screen.RunShapeMacro("BR99999999999999999999");
  EXPECT_EQ(screen.penX(), 1'000'000);
  // Each count of 999999 is within the limit, but the sum is not, so the pen position has to be
  // limited as well as the numbers.
  screen.RunShapeMacro("BR999999 BR999999 BU99999999999999 BM+99999999,+0");
  EXPECT_EQ(screen.penX(), 1'000'000);
  EXPECT_EQ(screen.penY(), -1'000'000);
  screen.RunShapeMacro("C99999999999999");
  // Which colour comes out is left open. It must just be one of the sixteen.
  EXPECT_LT(screen.penColor(), 16);
  EXPECT_TRUE(Lit().empty());
}

TEST_F(ShapeMacroTest, MalformedCommandsAreSkippedWithoutHarm) {
  const char* junk[] = {"M",    "M,",   "M5",           "M5,", "M ,5", "P",    "P,", "C",
                        "C-",   "-+,,", "BM",           "N",   "B",    "X$;",  "A2", "S400",
                        "TA45", "U+",   "\x01\xff\x80", "R-",  "M+,",  "\t \t"};
  for (const char* text : junk) {
    Reset();
    PenAt(100, 100, 3);
    screen.RunShapeMacro(text);
    // A malformed command may still draw something, but only in the pen's colour.
    for (auto [x, y] : Lit()) EXPECT_EQ(screen.pixel(x, y), 3) << text;
  }
  // The valid command after junk still runs.
  Reset();
  PenAt(100, 100, 3);
  // The M lacks its second number, so it must leave the pen at (100,100). Had it moved, the line
  // from R2 would start elsewhere.
  screen.RunShapeMacro("M5, Q R2");
  EXPECT_EQ(Lit(), (Points{{100, 100}, {101, 100}, {102, 100}}));
}

TEST_F(ShapeMacroTest, RandomTextStaysInsideTheFramebuffer) {
  const std::string alphabet = "UDLRFGHEMBNCPudlrmbncp0123456789999+-,,  \t;XA";
  std::mt19937 random(1234);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  // Nothing is reset between rounds, so the pen's position and colour and the picture build up,
  // and later macros can start far off the screen. The seed is fixed, so a failure comes back on
  // the next run with the same library.
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    screen.RunShapeMacro(text);
    ASSERT_LE(std::abs(screen.penX()), 1'000'000) << text;
    ASSERT_LE(std::abs(screen.penY()), 1'000'000) << text;
    ASSERT_LT(screen.penColor(), 16) << text;
  }
  for (std::uint8_t c : vm.framebuffer()) ASSERT_LT(c, 16);
}

// --- shape macros: fill -----------------------------------------------------------------

TEST_F(ShapeMacroTest, FillStopsOnlyAtItsBorderColourAndTheEdges) {
  screen.DrawBox(10, 10, 20, 20, 4);
  // A wall of the fill colour splits the box: the fill must go through it, not stop there.
  screen.RunShapeMacro("C5 BM15,11 D8");
  screen.setPixel(17, 12, 2);  // other colours inside are painted over
  // The wall stands in column 15 from row 11 to 19 and touches the box at both ends. Starting from
  // (12,12), the fill can reach the right half only by passing through it.
  screen.RunShapeMacro("BM12,12 P5,4");
  EXPECT_EQ(screen.penColor(), 5);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool border = ((x == 10 || x == 20) && y >= 10 && y <= 20) ||
                          ((y == 10 || y == 20) && x >= 10 && x <= 20);
      const bool inside = x > 10 && x < 20 && y > 10 && y < 20;
      ASSERT_EQ(screen.pixel(x, y), border ? 4 : inside ? 5 : 0) << x << "," << y;
    }

  // From outside, the fill runs to every edge of the screen and round the box.
  screen.RunShapeMacro("BM0,0 P6,4");
  // Three far corners show that the fill spread all round, while the inside keeps its 5 because
  // the border of colour 4 shuts it out.
  EXPECT_EQ(screen.pixel(639, 349), 6);
  EXPECT_EQ(screen.pixel(639, 0), 6);
  EXPECT_EQ(screen.pixel(0, 349), 6);
  EXPECT_EQ(screen.pixel(15, 15), 5);
  EXPECT_EQ(screen.pixel(10, 10), 4);
}

TEST_F(ShapeMacroTest, FillDoesNotLeakThroughADiagonal) {
  // The line from (0,20) to (20,0) closes off the corner together with the screen edges. Its
  // pixels touch only at their corners, so a fill that stepped diagonally would slip from x + y =
  // 19 to 21. Spreading sideways and up or down, it stops at 20.
  screen.RunShapeMacro("C4 BM0,20 E20 BM0,0 P6,4");
  for (int y = 0; y <= 25; ++y)
    for (int x = 0; x <= 25; ++x)
      EXPECT_EQ(screen.pixel(x, y), x + y < 20 ? 6 : x + y == 20 ? 4 : 0) << x << "," << y;
}

TEST_F(ShapeMacroTest, FillFromTheBorderOrOffTheScreenPaintsNothing) {
  // The first start lies on the right edge of the box, which has the border colour. The others lie
  // one pixel beyond the left, right, bottom and top edges of the screen.
  const std::string cases[] = {"BM10,5 P6,4", MoveTo(-1, 5) + " P6,0", "BM640,5 P6,0",
                               "BM5,350 P6,0", MoveTo(5, -1) + " P6,0"};
  for (const std::string& macro : cases) {
    Reset();
    screen.DrawBox(0, 0, 10, 10, 4);
    const Points before = Lit();
    screen.RunShapeMacro(macro);
    EXPECT_EQ(Lit(), before) << macro;
    for (auto [x, y] : before) EXPECT_EQ(screen.pixel(x, y), 4) << macro;
    // The pen takes the fill colour even when nothing is painted.
    EXPECT_EQ(screen.penColor(), 6) << macro;
  }
}

TEST_F(ShapeMacroTest, FillWithoutABorderColourStopsAtTheFillColour) {
  screen.DrawBox(10, 10, 20, 20, 4);
  // With one number, 4 is both fill and border, so the box itself holds the fill. A leak would
  // turn (9,9) from 0 to 4.
  screen.RunShapeMacro("BM15,15 P4");
  EXPECT_EQ(screen.pixel(15, 15), 4);
  EXPECT_EQ(screen.pixel(9, 9), 0);
}

}  // namespace
}  // namespace marbloon::gfx
