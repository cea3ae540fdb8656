// The golden-pixel cases of 2D drawing: one table, run on every back end and on software
// drawing. Each case draws as the graphics core does: through its dispatch layer to the
// back end the test fixture started (Direct3D 11 or Direct3D 9) when a device is present,
// else through its software steps onto the screen image; on a cleared black 640x480 screen
// with the whole screen as draw area, and reads the screen back pixel by pixel.
// A back end that cannot run a case yet (no Graph textures) gives no hook for it, and the
// case is skipped there with its reason.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkBaseImage.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkMemImgCircle.h"
#include "ZkMemImgDraw.h"
#ifdef MORVANE_SOURCE_DIR
#include "ZkFont.h"
#include "ZkGraphFilter.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphicsRestore.h"
#endif

namespace draw_cases {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kWhite = {255, 255, 255};

// Whether the pixel read at (x, y) is `want`, each channel within `tolerance`.
inline ::testing::AssertionResult PixelMatches(int x, int y, Rgb got, Rgb want, int tolerance) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << got.r << ", " << got.g << ", "
                                       << got.b << "), expected (" << want.r << ", " << want.g << ", " << want.b
                                       << ")";
}

// The pixels of a screen rectangle [x1, x2) x [y1, y2), read back in one lock (a read per
// pixel costs a copy of the screen on some devices).
class Capture {
 public:
  Capture(int x1, int y1, int x2, int y2) : x1_(x1), y1_(y1), width_(x2 - x1) {
    const ZkIntRect rect = {x1, y1, x2, y2};
    BaseImage image = {};
    if (LockDrawScreenPixels(&rect, &image, -1, -1, -1, 1, 0) != 0) return;
    for (int y = 0; y < image.height; y++) {
      const uint8_t* row = static_cast<const uint8_t*>(image.pixels) + size_t(y) * size_t(image.pitch);
      for (int x = 0; x < image.width; x++) {
        uint32_t value = 0;
        std::memcpy(&value, row + size_t(x) * image.format.bytesPerPixel, image.format.bytesPerPixel);
        int r = 0, g = 0, b = 0, a = 0;
        SplitColorCodeForFormat(&image.format, value, &r, &g, &b, &a);
        pixels_.push_back(Rgb{r, g, b});
      }
    }
    UnlockDrawScreenPixels();
  }
  bool valid() const { return !pixels_.empty(); }
  Rgb At(int x, int y) const {
    const size_t i = size_t(y - y1_) * size_t(width_) + size_t(x - x1_);
    return i < pixels_.size() ? pixels_[i] : Rgb{-1, -1, -1};
  }
  ::testing::AssertionResult Is(int x, int y, Rgb want) const { return PixelMatches(x, y, At(x, y), want, 0); }

 private:
  int x1_, y1_, width_;
  std::vector<Rgb> pixels_;
};

inline uint32_t Code(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

// The whole 640 x 480 screen as 0xRRGGBB, row by row, read in one lock.
inline std::vector<uint32_t> WholeScreen() {
  std::vector<uint32_t> pixels;
  const Capture all(0, 0, 640, 480);
  for (int y = 0; y < 480; y++) {
    for (int x = 0; x < 640; x++) pixels.push_back(Code(all.At(x, y)));
  }
  return pixels;
}

// Without a device the graphics core draws in software.
inline bool Software() { return g_GraphicsState.devicePresent == 0; }

inline Rgb Pixel(int x, int y) {
  if (Software()) return Capture(x, y, x + 1, y + 1).At(x, y);
  const uint32_t p = uint32_t(GHw_ReadPixel(x, y));
  return Rgb{int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}

inline ::testing::AssertionResult PixelIs(int x, int y, Rgb want, int tolerance = 0) {
  return PixelMatches(x, y, Pixel(x, y), want, tolerance);
}

// The draws of the cases, each the device's step or the software step as the core picks it.
inline int FillRect(int x1, int y1, int x2, int y2, uint32_t colour) {
  return Software() ? FillRectSoftware(x1, y1, x2, y2, colour) : GHw_FillRect(x1, y1, x2, y2, colour);
}
inline int OutlineRect(int x1, int y1, int x2, int y2, uint32_t colour) {
  return Software() ? OutlineRectSoftware(x1, y1, x2, y2, colour) : GHw_OutlineRect(x1, y1, x2, y2, colour);
}
inline int DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill) {
  return Software() ? DrawTriangleSoftware(x1, y1, x2, y2, x3, y3, colour, fill)
                    : GHw_DrawTriangle(x1, y1, x2, y2, x3, y3, colour, fill);
}
inline int DrawCircle(int x, int y, int radius, uint32_t colour, int fill) {
  if (!Software()) return GHw_DrawCircle(x, y, radius, colour, fill, 0, 0);
  MemImgDraw_Circle(g_GraphicsState.drawImage, x, y, radius, colour, fill, 0, 0);
  return 0;
}
inline int DrawCircleThick(int x, int y, int radius, uint32_t colour, int thickness) {
  return Software() ? DrawThickCircleSoftware(x, y, radius, colour, thickness)
                    : GHw_DrawCircleThick(x, y, radius, colour, thickness);
}
inline int DrawSpriteAt(int x, int y, GraphRecord* graph, int trans) {
  if (!Software()) return GHw_DrawGraphAt(x, y, float(x), float(y), graph, nullptr, trans, 1);
  MemImgDraw_Image(g_GraphicsState.drawImage, &graph->view, x, y, trans, nullptr);
  return 0;
}


inline void ClearTo(Rgb c) {
  GraphicsState& g = g_GraphicsState;
  g.clearColor[0] = c.r;
  g.clearColor[1] = c.g;
  g.clearColor[2] = c.b;
  g.clearColor[3] = 255;
  ASSERT_EQ(Software() ? ClearDrawScreenRect(nullptr) : GHw_ClearDrawScreen(nullptr), 0);
}

inline void SetBlend(int mode, int param) {
  g_GraphicsState.blendMode = mode;
  g_GraphicsState.blendParam = param;
  g_GraphicsState.settingsChanged = 1;
  if (Software()) {
    AssignMemImgBlendMode(mode, param);
  } else {
    GHw_ApplyBlendMode();
  }
}

// What a case needs of the back end beyond the dispatch layer.
struct DeviceHooks {
  // Makes an 8 x 8 Graph of opaque red pixels with the colour 0xFF00FF on its diagonal
  // (x == y), that colour set as its transparent colour, hands it to `use` and releases it;
  // false when it could not be made. Null while the back end has no Graph textures.
  bool (*withKeyedSprite)(void (*use)(GraphRecord* sprite));
};

inline void FilledBoxCoversExactlyItsRectangle(const DeviceHooks&) {
  ASSERT_EQ(FillRect(10, 20, 30, 40, Code(kWhite)), 0);
  ASSERT_EQ(FillRect(70, 60, 50, 50, Code({255, 0, 0})), 0) << "corners in any order";
  const Capture box(9, 19, 31, 41);
  ASSERT_TRUE(box.valid());
  for (int x = 9; x <= 30; x++) {
    for (int y = 19; y <= 40; y++) {
      const bool inside = x >= 10 && x < 30 && y >= 20 && y < 40;
      ASSERT_TRUE(box.Is(x, y, inside ? kWhite : kBlack));
    }
  }
  EXPECT_TRUE(PixelIs(50, 50, {255, 0, 0}));
  EXPECT_TRUE(PixelIs(69, 59, {255, 0, 0}));
  EXPECT_TRUE(PixelIs(70, 59, kBlack));
  EXPECT_TRUE(PixelIs(69, 60, kBlack));

  // The draw area clips.
  ASSERT_EQ(SetDrawClipRect(100, 100, 110, 110), 0);
  ASSERT_EQ(FillRect(90, 90, 200, 200, Code(kWhite)), 0);
  ASSERT_EQ(SetDrawClipRect(0, 0, 640, 480), 0);
  EXPECT_TRUE(PixelIs(100, 100, kWhite));
  EXPECT_TRUE(PixelIs(109, 109, kWhite));
  EXPECT_TRUE(PixelIs(99, 105, kBlack));
  EXPECT_TRUE(PixelIs(110, 105, kBlack));
}

// Triangle outlines, pixel for pixel: each edge runs from its first corner up to, not
// including, its second, one pixel per step along its longer axis at the pixel nearest the
// exact line between the corners' pixels. The edges run along an axis or a diagonal or have
// an odd longer extent, so that the exact line never passes midway between two pixels; they
// run in every direction, steep and shallow. `mirror` 1 turns the triangles over left to
// right, 2 upside down, 3 both.
inline void ExpectTriangleOutlines(int mirror, Rgb colour) {
  SCOPED_TRACE(::testing::Message() << "triangles turned over " << mirror);
  static const int kTriangles[][6] = {
      {200, 100, 240, 100, 200, 140}, {300, 100, 331, 117, 306, 139}, {73, 216, 82, 277, 144, 200},
      {555, 407, 525, 468, 482, 441}, {297, 397, 327, 427, 146, 419}, {559, 99, 476, 65, 593, 50},
  };
  // round(n / d) for d > 0 and n / d never an odd multiple of 1/2.
  auto nearest = [](int n, int d) { return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)); };
  ClearTo(kBlack);
  std::vector<uint8_t> expected(640 * 480, 0);
  for (const auto& corners : kTriangles) {
    int t[6];
    for (int i = 0; i < 6; i += 2) {
      t[i] = mirror & 1 ? 639 - corners[i] : corners[i];
      t[i + 1] = mirror & 2 ? 479 - corners[i + 1] : corners[i + 1];
    }
    ASSERT_EQ(DrawTriangle(t[0], t[1], t[2], t[3], t[4], t[5], Code(colour), 0), 0);
    for (int e = 0; e < 3; e++) {
      const int x1 = t[2 * e], y1 = t[2 * e + 1], x2 = t[(2 * e + 2) % 6], y2 = t[(2 * e + 3) % 6];
      const int steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
      for (int i = 0; i < steps; i++) {
        const int x = x1 + nearest(i * (x2 - x1), steps), y = y1 + nearest(i * (y2 - y1), steps);
        expected[size_t(y) * 640 + size_t(x)] = 1;
      }
    }
  }
  const Capture screen(0, 0, 640, 480);
  ASSERT_TRUE(screen.valid());
  int wrong = 0;
  for (int y = 0; y < 480; y++) {
    for (int x = 0; x < 640; x++) {
      const Rgb want = expected[size_t(y) * 640 + size_t(x)] ? colour : kBlack;
      const Rgb got = screen.At(x, y);
      if ((got.r != want.r || got.g != want.g || got.b != want.b) && wrong++ < 5) {
        ADD_FAILURE() << screen.Is(x, y, want).message();
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels of the triangle outlines amiss";
}

inline void OutlineAndTriangles(const DeviceHooks&) {
  const Rgb red = {255, 0, 0};
  ASSERT_EQ(OutlineRect(50, 50, 60, 58, Code(red)), 0);
  const Capture outline(49, 49, 61, 59);
  ASSERT_TRUE(outline.valid());
  for (int x = 49; x <= 60; x++) {
    for (int y = 49; y <= 58; y++) {
      const bool inside = x >= 50 && x < 60 && y >= 50 && y < 58;
      const bool edge = inside && (x == 50 || x == 59 || y == 50 || y == 57);
      ASSERT_TRUE(outline.Is(x, y, edge ? red : kBlack));
    }
  }

  const Rgb green = {0, 255, 0};
  ASSERT_EQ(DrawTriangle(100, 100, 140, 100, 100, 140, Code(green), 1), 0);
  EXPECT_TRUE(PixelIs(101, 101, green));
  EXPECT_TRUE(PixelIs(110, 120, green));
  EXPECT_TRUE(PixelIs(130, 130, kBlack)) << "beyond the hypotenuse";
  EXPECT_TRUE(PixelIs(99, 110, kBlack));

  // Triangle outlines, pixel for pixel, each triangle turned over left to right and upside
  // down too.
  for (int mirror = 0; mirror < 4; mirror++) ExpectTriangleOutlines(mirror, green);
}

inline void CirclesAndRings(const DeviceHooks&) {
  const Rgb green = {0, 255, 0};
  ASSERT_EQ(DrawCircle(200, 200, 10, Code(green), 1), 0);
  EXPECT_TRUE(PixelIs(200, 200, green)) << "the centre";
  EXPECT_TRUE(PixelIs(210, 200, green)) << "the rim";
  EXPECT_TRUE(PixelIs(190, 200, green));
  EXPECT_TRUE(PixelIs(200, 190, green));
  EXPECT_TRUE(PixelIs(200, 210, green));
  EXPECT_TRUE(PixelIs(211, 200, kBlack));
  EXPECT_TRUE(PixelIs(200, 211, kBlack));
  EXPECT_TRUE(PixelIs(208, 208, kBlack)) << "outside the disc on the diagonal";

  ASSERT_EQ(DrawCircle(300, 200, 10, Code(green), 0), 0);
  EXPECT_TRUE(PixelIs(290, 200, green));
  EXPECT_TRUE(PixelIs(310, 200, green));
  EXPECT_TRUE(PixelIs(300, 190, green));
  EXPECT_TRUE(PixelIs(300, 200, kBlack)) << "an outline leaves the centre";
  EXPECT_TRUE(PixelIs(301, 201, kBlack));

  ASSERT_EQ(DrawCircle(400, 200, 1, Code(green), 1), 0);
  int lit = 0;
  const Capture plus(398, 198, 403, 203);
  for (int x = 398; x <= 402; x++) {
    for (int y = 198; y <= 202; y++) lit += plus.At(x, y).g == 255;
  }
  EXPECT_EQ(lit, 5) << "radius 1 fills a plus of five pixels";

  ASSERT_EQ(DrawCircleThick(500, 200, 20, Code(green), 5), 0);
  EXPECT_TRUE(PixelIs(500, 200, kBlack)) << "a ring is empty inside";
  EXPECT_TRUE(PixelIs(520, 200, green));
  EXPECT_TRUE(PixelIs(500, 180, green));
  EXPECT_TRUE(PixelIs(526, 200, kBlack));
  EXPECT_TRUE(PixelIs(510, 200, kBlack));
}

// --- Huge and far-off circles -------------------------------------------------------------

// A circle whose radius or centre reaches far past the screen.
struct FarCircle {
  const char* what;
  int x, y, radius;
  int fill;       // thickness 1 only
  int thickness;  // 1: a circle; more: a ring
  int clip[4];    // the draw area
};

// The midpoint circle walk of radius r (decision value 3 - 2r, X from 0, Y from r, while
// X <= Y) by its own recursion in 64 bits, calling step(X, Y, decision >= 0) from X = 0 on.
// It stops early once no later step can reach the rows [top, last]: a later step's rows are
// cy +- X' and cy +- Y' with X < X' <= Y' <= Y.
template <typename Step>
void ReferenceCircleWalk(int64_t r, int64_t cy, int64_t top, int64_t last, Step step) {
  auto anyRowIn = [&](int64_t from, int64_t to) {  // an offset k in [from, to] with a visible row
    const int64_t lo[2] = {top - cy, cy - last}, hi[2] = {last - cy, cy - top};
    for (int i = 0; i < 2; i++) {
      if (std::max(lo[i], from) <= std::min(hi[i], to)) return true;
    }
    return false;
  };
  int64_t X = 0, Y = r, d = 3 - 2 * r;
  while (X <= Y) {
    const bool down = d >= 0;
    step(X, Y, down);
    if (down) {
      d += 4 * (X - Y) + 10;
      Y--;
    } else {
      d += 4 * X + 6;
    }
    X++;
    if (!anyRowIn(X, Y)) break;
  }
}

// The lit pixels of a FarCircle on a cleared 640 x 480 screen, by the rules of the circle,
// the filled circle and the ring span table, over ReferenceCircleWalk.
inline std::vector<uint8_t> ExpectedFarCircle(const FarCircle& c) {
  const int64_t left = c.clip[0], top = c.clip[1], lastX = c.clip[2] - 1, lastY = c.clip[3] - 1;
  std::vector<uint8_t> lit(640 * 480, 0);
  auto point = [&](int64_t x, int64_t y) {
    if (x >= left && x <= lastX && y >= top && y <= lastY) lit[size_t(y) * 640 + size_t(x)] = 1;
  };
  auto span = [&](int64_t y, int64_t a, int64_t b) {
    for (int64_t x = std::max(a, left); x <= std::min(b, lastX); x++) point(x, y);
  };
  const int64_t cx = c.x, cy = c.y;
  if (c.thickness == 1 && c.fill == 0) {
    ReferenceCircleWalk(c.radius, cy, top, lastY, [&](int64_t X, int64_t Y, bool) {
      if (X == 0) {
        point(cx - Y, cy), point(cx + Y, cy), point(cx, cy + Y), point(cx, cy - Y);
        return;
      }
      point(cx - Y, cy + X), point(cx + Y, cy + X), point(cx - Y, cy - X), point(cx + Y, cy - X);
      point(cx - X, cy + Y), point(cx + X, cy + Y), point(cx - X, cy - Y), point(cx + X, cy - Y);
    });
    return lit;
  }
  if (c.thickness == 1) {
    std::vector<uint8_t> done(480, 0);  // a row is filled by its first span only
    auto row = [&](int64_t y, int64_t a, int64_t b) {
      if (y < top || y > lastY || b < left || a > lastX || done[size_t(y)]) return;
      done[size_t(y)] = 1;
      span(y, a, b);
    };
    ReferenceCircleWalk(c.radius, cy, top, lastY, [&](int64_t X, int64_t Y, bool down) {
      if (X == 0) {
        row(cy, cx - Y, cx + Y);
        if (down) row(cy + Y, cx, cx), row(cy - Y, cx, cx);
        return;
      }
      row(cy + X, cx - Y, cx + Y), row(cy - X, cx - Y, cx + Y);
      if (down) row(cy + Y, cx - X, cx + X), row(cy - Y, cx - X, cx + X);
    });
    return lit;
  }
  // A ring: outer radius r + t/2, inner r - t/2 (+1 for an even t); per row the outer
  // edge's outermost and the inner edge's innermost columns, held as 16-bit values; then one
  // span, or two around the inside.
  const int64_t t = c.thickness, outer = int64_t(c.radius) + t / 2, inner = int64_t(c.radius) - t / 2 + (t % 2 == 0);
  struct Edges {
    int64_t outerLeft = 0, outerRight = 0, innerLeft = 0, innerRight = 0;
    bool outerSet = false, innerSet = false;
  };
  std::vector<Edges> rows(480);
  auto clamp16 = [](int64_t v) { return std::max<int64_t>(-32768, std::min<int64_t>(32767, v)); };
  auto walk = [&](int64_t radius, bool isOuter) {
    auto plot = [&](int64_t y, int64_t a, int64_t b) {
      if (y < std::max<int64_t>(top, 0) || y > lastY) return;
      Edges& e = rows[size_t(y)];
      a = clamp16(a), b = clamp16(b);
      if (isOuter) {
        e.outerLeft = e.outerSet ? std::min(e.outerLeft, a) : a;
        e.outerRight = e.outerSet ? std::max(e.outerRight, b) : b;
        e.outerSet = true;
      } else {
        e.innerLeft = e.innerSet ? std::max(e.innerLeft, a) : a;
        e.innerRight = e.innerSet ? std::min(e.innerRight, b) : b;
        e.innerSet = true;
      }
    };
    ReferenceCircleWalk(radius, cy, top, lastY, [&](int64_t X, int64_t Y, bool) {
      plot(cy + Y, cx - X, cx + X), plot(cy - Y, cx - X, cx + X);
      plot(cy + X, cx - Y, cx + Y), plot(cy - X, cx - Y, cx + Y);
    });
  };
  if (outer >= 0) walk(outer, true);
  if (inner >= 0) walk(inner, false);
  for (int64_t y = top; y <= lastY; y++) {
    const Edges& e = rows[size_t(y)];
    if (!e.outerSet && !e.innerSet) continue;
    if (e.innerSet && e.innerLeft < e.innerRight) {
      span(y, e.outerLeft, e.innerLeft), span(y, e.innerRight, e.outerRight);
    } else {
      span(y, e.outerLeft, e.outerRight);
    }
  }
  return lit;
}

inline const std::vector<FarCircle>& FarCircles() {
  constexpr int kMax = 2147483647, kBillion = 1000000000;
  static const std::vector<FarCircle> circles = {
      {"a disc of radius INT_MAX over the whole screen", 320, 240, kMax, 1, 1, {0, 0, 640, 480}},
      {"its outline, wholly off the screen", 320, 240, kMax, 0, 1, {0, 0, 640, 480}},
      {"a ring of radius 10^9 about the screen, off it", 320, 240, kBillion, 0, 5, {0, 0, 640, 480}},
      {"a ring of radius INT_MAX, its outer radius past the int range", 320, 240, kMax, 0, 9, {0, 0, 640, 480}},
      {"the top of a disc of radius 10^9", 320, kBillion + 100, kBillion, 1, 1, {0, 0, 640, 480}},
      {"the top of a circle of radius 10^9", 320, kBillion + 100, kBillion, 0, 1, {0, 0, 640, 480}},
      {"the top of a ring of radius 10^9", 320, kBillion + 100, kBillion, 0, 9, {0, 0, 640, 480}},
      {"the top of a disc of radius INT_MAX - 100 centred on row INT_MAX", 300, kMax, kMax - 100, 1, 1,
       {0, 0, 640, 480}},
      {"its outline", 300, kMax, kMax - 100, 0, 1, {0, 0, 640, 480}},
      {"the right edge of a disc of radius INT_MAX", 320 - kMax, 240, kMax, 1, 1, {0, 0, 640, 480}},
      {"the right edge of a circle of radius INT_MAX", 320 - kMax, 240, kMax, 0, 1, {0, 0, 640, 480}},
      {"the right edge of a ring of radius INT_MAX", 320 - kMax, 240, kMax, 0, 6, {0, 0, 640, 480}},
      {"the left edge of a circle of radius 10^9 in a narrowed draw area", 100 + kBillion, 200, kBillion, 0, 1,
       {50, 40, 600, 300}},
      {"the left edge of a disc of radius 10^9 in a narrowed draw area", 100 + kBillion, 200, kBillion, 1, 1,
       {50, 40, 600, 300}},
      {"an arc of radius 300,000 through its diagonal", 320 - 212132, 240 + 212132, 300000, 0, 1, {0, 0, 640, 480}},
      {"a disc of radius 300,000 cut at its diagonal", 320 - 212132, 240 + 212132, 300000, 1, 1, {0, 0, 640, 480}},
      {"a ring of radius 300,000 across its diagonal", 320 - 212132, 240 + 212132, 300000, 0, 4, {0, 0, 640, 480}},
  };
  return circles;
}

// Draws a FarCircle alone on a cleared screen and compares the whole screen with its
// expected pixels; gives the number of walk steps the draw took.
inline uint64_t DrawsAsTheWalk(const FarCircle& c) {
  ClearTo(kBlack);
  EXPECT_EQ(SetDrawClipRect(c.clip[0], c.clip[1], c.clip[2], c.clip[3]), 0);
  const uint64_t before = g_CircleWalkSteps.load();
  const int drawn = c.thickness == 1 ? DrawCircle(c.x, c.y, c.radius, Code(kWhite), c.fill)
                                     : DrawCircleThick(c.x, c.y, c.radius, Code(kWhite), c.thickness);
  const uint64_t steps = g_CircleWalkSteps.load() - before;
  EXPECT_EQ(SetDrawClipRect(0, 0, 640, 480), 0);
  EXPECT_EQ(drawn, 0);
  const std::vector<uint8_t> expected = ExpectedFarCircle(c);
  const Capture screen(0, 0, 640, 480);
  EXPECT_TRUE(screen.valid());
  int wrong = 0, lit = 0;
  for (int y = 0; y < 480 && screen.valid(); y++) {
    for (int x = 0; x < 640; x++) {
      const Rgb want = expected[size_t(y) * 640 + size_t(x)] ? kWhite : kBlack;
      const Rgb got = screen.At(x, y);
      lit += want.r != 0;
      if ((got.r != want.r || got.g != want.g || got.b != want.b) && wrong++ == 0) {
        ADD_FAILURE() << screen.Is(x, y, want).message();
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << lit << " lit pixels expected";
  return steps;
}

// Circles and rings of huge radius or far-off centre, partly visible or not at all: each is
// drawn alone and the whole screen read back matches the walk's pixels exactly; and the draw
// walks only the steps that reach the draw area's rows (a few per row and column of the
// area), not every row of its radius.
inline void HugeAndFarOffCircles(const DeviceHooks&) {
  for (const FarCircle& c : FarCircles()) {
    SCOPED_TRACE(c.what);
    const uint64_t steps = DrawsAsTheWalk(c);
    EXPECT_LE(steps, uint64_t(8 * (640 + 480)));
  }
}

inline void BlendModes(const DeviceHooks&) {
  const Rgb back = {100, 100, 100};
  ClearTo(back);
  const Rgb source = {200, 60, 20};
  SetBlend(0, 17);
  ASSERT_EQ(FillRect(0, 0, 10, 10, Code(source)), 0);
  SetBlend(1, 128);
  ASSERT_EQ(FillRect(10, 0, 20, 10, Code(source)), 0);
  SetBlend(2, 255);
  ASSERT_EQ(FillRect(20, 0, 30, 10, Code(source)), 0);
  SetBlend(3, 255);
  ASSERT_EQ(FillRect(30, 0, 40, 10, Code(source)), 0);
  SetBlend(2, 128);
  ASSERT_EQ(FillRect(40, 0, 50, 10, Code(source)), 0);
  SetBlend(0, 255);

  EXPECT_TRUE(PixelIs(5, 5, source)) << "mode 0 ignores the parameter";
  auto mix = [](int s, int d, double a) { return int(std::lround(s * a + d * (1.0 - a))); };
  const double half = 128.0 / 255.0;
  EXPECT_TRUE(PixelIs(15, 5, {mix(200, 100, half), mix(60, 100, half), mix(20, 100, half)}, 2));
  EXPECT_TRUE(PixelIs(25, 5, {255, 160, 120}, 1)) << "add saturates";
  EXPECT_TRUE(PixelIs(35, 5, {0, 40, 80}, 1)) << "subtract: the target minus the source";
  EXPECT_TRUE(PixelIs(45, 5, {int(100 + 200 * half), int(100 + 60 * half), int(100 + 20 * half)}, 2));
}

inline void ColourKeyedSpriteDiscardsItsKey(const DeviceHooks& hooks) {
  if (hooks.withKeyedSprite == nullptr) GTEST_SKIP() << "this back end has no Graph textures yet";
  ClearTo({0, 0, 255});
  ASSERT_TRUE(hooks.withKeyedSprite([](GraphRecord* sprite) {
    ASSERT_EQ(DrawSpriteAt(20, 30, sprite, 1), 0);
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        ASSERT_TRUE(PixelIs(20 + x, 30 + y, x == y ? Rgb{0, 0, 255} : Rgb{255, 0, 0}));
      }
    }
    EXPECT_TRUE(PixelIs(28, 30, {0, 0, 255}));
    // Without the transparency request the key colour is drawn.
    ASSERT_EQ(DrawSpriteAt(40, 30, sprite, 0), 0);
    EXPECT_TRUE(PixelIs(40, 30, {255, 0, 255}));
  }));
}

// One primitive of a scene of many small ones.
struct SmallQuad {
  enum Kind { kBox, kOutline, kSprite } kind;
  int x, y, w, h;
  uint32_t colour;
};

// Draws a scene onto the current target: through the device when the fixture has one (or
// the core's software steps without one), or, with `reference`, in software onto that image.
inline void DrawSmallQuads(const std::vector<SmallQuad>& scene, GraphRecord* sprite, MEMIMG* referenceSprite,
                           MEMIMG* reference) {
  using RectDraw = int (*)(int x1, int y1, int x2, int y2, uint32_t colour);
  for (const SmallQuad& q : scene) {
    if (q.kind == SmallQuad::kSprite) {
      if (reference) {
        MemImgDraw_Image(reference, referenceSprite, q.x, q.y, 1, nullptr);
      } else {
        ASSERT_EQ(DrawSpriteAt(q.x, q.y, sprite, 1), 0);
      }
      continue;
    }
    const bool box = q.kind == SmallQuad::kBox;
    const RectDraw draw = reference ? (box ? FillRectSoftware : OutlineRectSoftware) : (box ? FillRect : OutlineRect);
    ASSERT_EQ(draw(q.x, q.y, q.x + q.w, q.y + q.h, q.colour), 0);
  }
}

// Thousands of small quads, several batches' worth: runs of boxes and box outlines
// (untextured) in turn with runs of the keyed sprite (textured), so that every run starts a
// batch of another vertex size; one run is longer than a batch holds; quads reach over every
// edge of the screen. Opaque colours, each quad covering what came before. The whole screen
// read back equals the same primitives drawn in software onto an image of its own (with the
// sprite's pixels as the keyed sprite's). (Filled triangles are left out: the software
// rasteriser's edge rule is not the devices'.)
inline void ManySmallQuadsMatchSoftwareDrawing(const DeviceHooks& hooks) {
  uint32_t seed = 2024u;
  auto next = [&seed](uint32_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return int(seed % n);
  };
  const bool sprites = hooks.withKeyedSprite != nullptr;
  std::vector<SmallQuad> scene;
  for (int run = 0; run < 24; run++) {
    const bool spriteRun = sprites && run % 2 == 1;
    const int length = run == 6 ? 9000 : 100 + next(500);
    for (int i = 0; i < length; i++) {
      SmallQuad q = {SmallQuad::kBox, next(650) - 8, next(490) - 8, 1 + next(6), 1 + next(6),
                     uint32_t(next(1 << 24))};
      if (spriteRun) {
        q.kind = SmallQuad::kSprite;
      } else if (next(8) == 0) {
        q.kind = SmallQuad::kOutline;
        q.w += 2;
        q.h += 2;
      }
      scene.push_back(q);
    }
  }

  ClearTo(kBlack);
  static const std::vector<SmallQuad>* drawing;
  drawing = &scene;
  if (sprites) {
    ASSERT_TRUE(hooks.withKeyedSprite([](GraphRecord* sprite) { DrawSmallQuads(*drawing, sprite, nullptr, nullptr); }));
  } else {
    ASSERT_NO_FATAL_FAILURE(DrawSmallQuads(scene, nullptr, nullptr, nullptr));
  }
  const std::vector<uint32_t> drawn = WholeScreen();
  ASSERT_EQ(drawn.size(), size_t(640 * 480));

  // The same in software, on a 32-bit image of its own with the whole image as draw area.
  GraphicsState& g = g_GraphicsState;
  MEMIMG* const drawImage = g.drawImage;
  const MemImgDrawState drawState = g_MemImgDrawState;
  // (A start without a device builds the blend tables; they hold constants.)
  ASSERT_EQ(BuildMemImgBlendTables(), 0);
  MEMIMG reference = {}, referenceSprite = {};
  ASSERT_EQ(InitScreenMemImg(&reference, 640, 480, 1), 0);
  ASSERT_EQ(SetupMemImg(&referenceSprite, 8, 8, 0xFF00FF, 1, 0, 0), 0);
  FillMemImgRect(&reference, nullptr, 0);
  FillMemImgRect(&referenceSprite, nullptr, 0xFF0000);
  for (int i = 0; i < 8; i++) {
    const int32_t dot[4] = {i, i, i + 1, i + 1};
    FillMemImgRect(&referenceSprite, dot, 0xFF00FF);
  }
  const int32_t area[4] = {0, 0, 640, 480};
  AssignMemImgDrawArea(area);
  AssignMemImgBlendMode(0, 255);
  AssignMemImgBright(0xFFFFFF);
  g.drawImage = &reference;
  DrawSmallQuads(scene, nullptr, &referenceSprite, &reference);
  g.drawImage = drawImage;
  g_MemImgDrawState = drawState;
  std::vector<uint32_t> expected;
  for (int y = 0; y < 480; y++) {
    for (int x = 0; x < 640; x++) {
      uint32_t p;
      std::memcpy(&p, reference.Pixels + y * reference.Base->Pitch + x * 4, 4);
      expected.push_back(p & 0xFFFFFF);
    }
  }
  ReleaseMemImg(&referenceSprite);
  ReleaseMemImg(&reference);

  int differ = 0, lit = 0;
  for (size_t i = 0; i < drawn.size(); i++) {
    lit += expected[i] != 0;
    if (drawn[i] == expected[i]) continue;
    if (differ++ < 5) {
      ADD_FAILURE() << "pixel (" << i % 640 << ", " << i / 640 << ") is " << std::hex << drawn[i] << ", drawn in software "
                    << expected[i];
    }
  }
  EXPECT_EQ(differ, 0) << "pixels that differ from software drawing";
  EXPECT_GT(lit, 640 * 480 / 2) << "the scene covers most of the screen";
}

// Filled triangles between boxes, added at a quarter over black: every pixel is drawn once
// or not at all (a triangle's corners drawn twice would add twice), and nothing lands beyond
// a triangle's corners.
inline void TrianglesAmongBoxesDrawEachPixelOnce(const DeviceHooks&) {
  ClearTo(kBlack);
  SetBlend(2, 64);
  struct Shape {
    bool box;
    int x, y, w, h;
  };
  const Shape shapes[] = {{true, 10, 10, 8, 8},    {false, 30, 10, 20, 13}, {false, 60, 10, 9, 30},
                          {true, 80, 10, 5, 5},    {false, 90, 40, 30, 30}, {false, 130, 10, 2, 25},
                          {true, 140, 10, 12, 3}, {false, 160, 10, 40, 7}};
  for (const Shape& s : shapes) {
    if (s.box) {
      ASSERT_EQ(FillRect(s.x, s.y, s.x + s.w, s.y + s.h, Code(kWhite)), 0);
    } else {
      ASSERT_EQ(DrawTriangle(s.x, s.y + s.h, s.x + s.w, s.y, s.x, s.y, Code(kWhite), 1), 0);
    }
  }
  SetBlend(0, 255);
  const Capture shot(0, 0, 220, 80);
  ASSERT_TRUE(shot.valid());
  int lit = 0;
  for (int y = 0; y < 80; y++) {
    for (int x = 0; x < 220; x++) {
      const Rgb p = shot.At(x, y);
      bool inside = false;
      for (const Shape& s : shapes) inside |= x >= s.x && x <= s.x + s.w && y >= s.y && y <= s.y + s.h;
      if (p.r == 0 && p.g == 0 && p.b == 0) continue;
      lit++;
      ASSERT_TRUE(inside) << "pixel (" << x << ", " << y << ") lies beyond every shape";
      ASSERT_TRUE(PixelMatches(x, y, p, {64, 64, 64}, 1)) << "drawn once";
    }
  }
  EXPECT_GT(lit, 8 * 8 + 5 * 5 + 12 * 3 + 400);
}

// Through the public calls, in a running library: a white box on a black screen lands
// exactly on [10, 30) x [20, 40), and boxes over a grey one in the blend modes 1 to 3.
inline void PublicBoxesInTheBlendModes() {
  auto pixel = [](int x, int y) { return uint32_t(ReadScreenPixel(x, y)); };
  ASSERT_EQ(DrawRectangle(10, 20, 30, 40, MakeScreenColorCode(255, 255, 255), 1), 0);
  EXPECT_EQ(pixel(10, 20), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(29, 39), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(30, 20), 0xFF000000u);
  EXPECT_EQ(pixel(10, 40), 0xFF000000u);
  EXPECT_EQ(pixel(9, 20), 0xFF000000u);

  ASSERT_EQ(DrawRectangle(100, 0, 200, 50, MakeScreenColorCode(100, 100, 100), 1), 0);
  ASSERT_EQ(SetBlendModeState(1, 128), 0);
  ASSERT_EQ(DrawRectangle(100, 0, 120, 50, MakeScreenColorCode(200, 200, 200), 1), 0);
  ASSERT_EQ(SetBlendModeState(2, 255), 0);
  ASSERT_EQ(DrawRectangle(120, 0, 140, 50, MakeScreenColorCode(200, 50, 0), 1), 0);
  ASSERT_EQ(SetBlendModeState(3, 255), 0);
  ASSERT_EQ(DrawRectangle(140, 0, 160, 50, MakeScreenColorCode(50, 100, 150), 1), 0);
  ASSERT_EQ(SetBlendModeState(0, 0), 0);
  EXPECT_TRUE(PixelIs(110, 10, {150, 150, 150}, 2));
  EXPECT_TRUE(PixelIs(130, 10, {255, 150, 100}, 2));
  EXPECT_TRUE(PixelIs(150, 10, {50, 0, 0}, 2));
  EXPECT_TRUE(PixelIs(170, 10, {100, 100, 100}, 2));
}

#ifdef MORVANE_SOURCE_DIR
// The Windows path of a file of the source tree (Wine maps the root to drive Z).
inline std::string SourcePath(const char* relative) {
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/" + relative;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Through the public calls, with a render-target Graph selected as the draw screen: the
// invert filter of a red 16 x 16 Graph into -2 lands on the back screen, with the device's
// filter shaders as the library found them and with them switched off (software drawing has
// none): each pixel of the destination rectangle turns (0, 255, 255), the pixels around it
// keep the back screen's colour, and the selected Graph keeps its pixels and its selection
// (a box drawn after the filters lands on it, not on the back screen).
inline void PublicFilterIntoTheBackScreenWithAGraphSelected() {
  const Rgb backdrop = {10, 20, 30}, graphColour = {40, 200, 90}, box = {250, 250, 0}, inverted = {0, 255, 255};
  GraphSetupParams plain, target;
  InitGraphSetupParamsPlain(&plain, 32, 0, 0);
  InitGraphSetupParamsRenderTarget(&target, 32, 0);
  const int source = CreateBlankGraph(&plain, 16, 16, 0, 0, 0, 0, 0);
  const int graph = CreateBlankGraph(&target, 64, 48, 0, 0, 0, 0, 0);
  ASSERT_GE(source, 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(FillGraphRect(source, 0, 0, 16, 16, 255, 0, 0, 255), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(backdrop.r, backdrop.g, backdrop.b), 1), 0);
  ASSERT_EQ(SelectDrawScreen(graph), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 64, 48, MakeScreenColorCode(graphColour.r, graphColour.g, graphColour.b), 1), 0);
  const int libraryShaders = g_GraphFilterGlobals.shaderAvailable;
  const int runs[2] = {libraryShaders, 0};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(runs[i] != 0 ? "with the filter shaders" : "without filter shaders");
    g_GraphFilterGlobals.shaderAvailable = runs[i];
    // The whole Graph at (100 + 40i, 50), and its rectangle (2, 3) - (10, 12) at (300 + 40i, 60).
    EXPECT_EQ(FilterGraphRectToGraph(source, -2, 0, 0, 16, 16, 100 + 40 * i, 50, 6), 0);
    EXPECT_EQ(FilterGraphRectToGraph(source, -2, 2, 3, 10, 12, 300 + 40 * i, 60, 6), 0);
    g_GraphFilterGlobals.shaderAvailable = libraryShaders;
    EXPECT_EQ(GetCurrentDrawScreen(), graph) << "the Graph stays selected";
  }
  ASSERT_EQ(DrawRectangle(60, 40, 64, 48, MakeScreenColorCode(box.r, box.g, box.b), 1), 0);
  for (int y = 0; y < 48; y++) {
    for (int x = 0; x < 64; x++) {
      const bool inBox = x >= 60 && y >= 40;
      ASSERT_TRUE(PixelIs(x, y, inBox ? box : graphColour, 1)) << "on the selected Graph";
    }
  }
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  EXPECT_TRUE(PixelIs(62, 44, backdrop)) << "the box after the filters went to the Graph";
  struct Landing {
    int x, y, w, h;
  };
  const Landing landings[] = {{100, 50, 16, 16}, {140, 50, 16, 16}, {300, 60, 8, 9}, {340, 60, 8, 9}};
  for (const Landing& l : landings) {
    for (int y = l.y - 1; y <= l.y + l.h; y++) {
      for (int x = l.x - 1; x <= l.x + l.w; x++) {
        const bool in = x >= l.x && x < l.x + l.w && y >= l.y && y < l.y + l.h;
        EXPECT_TRUE(PixelIs(x, y, in ? inverted : backdrop, 1)) << "the landing at (" << l.x << ", " << l.y << ")";
      }
    }
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
  EXPECT_EQ(DeleteHandle(source), 0);
}

// Through the public calls: a loaded 32 x 32 alpha sprite drawn rotated by 90 degrees shows
// every pixel of the unrotated draw, turned by a quarter.
inline void PublicLoadedSpriteRotatedByAQuarter() {
  auto pixel = [](int x, int y) { return uint32_t(ReadScreenPixel(x, y)); };
  const int orb = LoadGraphFile(SourcePath("Pictures/Stage/Orb.png").c_str(), 0);
  ASSERT_GE(orb, 0);
  ASSERT_EQ(DrawGraphRotated(100, 100, 1.0, 0.0, orb, 1, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotated(300, 100, 1.0, 3.14159265358979323846 / 2, orb, 1, 0, 0), 0);
  int lit = 0;
  for (int gy = 0; gy < 32; gy++) {
    for (int gx = 0; gx < 32; gx++) {
      // Both about the whole-pixel centre (16, 16): texel (gx, gy) at (84 + gx, 84 + gy)
      // unrotated, at (315 - gy, 84 + gx) turned.
      const uint32_t still = pixel(84 + gx, 84 + gy);
      const uint32_t turned = pixel(315 - gy, 84 + gx);
      ASSERT_EQ(still, turned) << gx << "," << gy;
      lit += still != 0xFF000000u;
    }
  }
  EXPECT_GT(lit, 100) << "the sprite was drawn";
  EXPECT_EQ(pixel(83, 100), 0xFF000000u);
  EXPECT_EQ(pixel(283, 100), 0xFF000000u);
}

struct TextBox {
  int left, top, right, bottom;
};

// Lit (not black) pixels of the screen inside and outside a box, and the lit ones that are
// not white.
struct LitCount {
  int inside = 0, outside = 0, notWhite = 0;
};

inline LitCount CountLit(const TextBox& box) {
  LitCount count;
  const std::vector<uint32_t> screen = WholeScreen();
  for (int y = 0; y < 480; y++) {
    for (int x = 0; x < 640; x++) {
      const uint32_t p = screen[size_t(y) * 640 + size_t(x)];
      if (p == 0) continue;
      const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      (in ? count.inside : count.outside)++;
      if (p != 0xFFFFFFu) count.notWhite++;
    }
  }
  return count;
}

// Through the public calls: the game's texts in white with the default font (glyphs from its
// cache texture): "%.1f" at (0, 0), and "かち！" at (260, 200) three times the size. Lit
// pixels lie inside the text's measured box only, and every one is white.
inline void PublicTextDrawnWithAFont() {
  ASSERT_EQ(EnsureDefaultFont(), 0);
  FontRecord* font = LookupFontRecord(FONT_DEFAULT_HANDLE);
  ASSERT_NE(font, nullptr);
  const int32_t clip[4] = {0, 0, 640, 480};
  const unsigned int white = MakeScreenColorCode(255, 255, 255);

  int32_t size[2] = {0, 0};
  LayoutAndDrawText(0, 0, 0, 0, 1.0, 1.0, ZK_W("59.9"), 0xFFFFFF, nullptr, clip, font, 0, -1, 0, size);
  int top = -(font->topCut / 2);
  ASSERT_EQ(DrawFormatText(0, 0, white, "%.1f", 59.94), 0);
  LitCount lit = CountLit({0, top, size[0] + 1, top + font->fontHeight});
  EXPECT_GT(lit.inside, 30);
  EXPECT_EQ(lit.outside, 0);
  EXPECT_EQ(lit.notWhite, 0);

  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  LayoutAndDrawText(0, 0, 0, 0, 1.0, 1.0, ZK_W("かち！"), 0xFFFFFF, nullptr, clip, font, 0, -1, 0, size);
  ASSERT_GT(size[0], 24);
  const char win[] = "\x82\xa9\x82\xbf\x81\x49";  // かち！ in Shift-JIS, as the game writes it
  ASSERT_EQ(DrawFormatTextScaled(260, 200, 3.0, 3.0, white, win), 0);
  // A glyph with its one-pixel border stretched three times reaches three pixels beyond
  // the text on every side.
  top = 200 - (font->topCut / 2) * 3;
  lit = CountLit({257, top - 3, 260 + size[0] * 3 + 3, top + font->fontHeight * 3 + 3});
  EXPECT_GT(lit.inside, 300);
  EXPECT_EQ(lit.outside, 0);
  EXPECT_EQ(lit.notWhite, 0);
}

// The 32 x 32 block of screen pixels under a sprite drawn at (x, y).
inline std::vector<uint32_t> SpriteBlock(int x, int y) {
  std::vector<uint32_t> block;
  const Capture shot(x - 16, y - 16, x + 16, y + 16);
  for (int dy = -16; dy < 16; dy++) {
    for (int dx = -16; dx < 16; dx++) block.push_back(Code(shot.At(x + dx, y + dy)));
  }
  return block;
}

// Draws a loaded sprite and text, runs `change` (which may re-make the device), draws them
// again on a cleared screen: the same pixels, so the Graph and the font's cache texture
// outlived the change. With `kept` the Graph carries the flag that keeps it through a
// restart of the graphics system; a Graph loaded after the change draws the same too.
inline void GraphsAndTextOutlive(void (*change)(), bool kept) {
  const std::string file = SourcePath("Pictures/Stage/Orb.png");
  const int orb = LoadGraphFile(file.c_str(), 0);
  ASSERT_GE(orb, 0);
  if (kept) LookupGraphRecord(orb, 0)->keep = 1;
  const unsigned int white = MakeScreenColorCode(255, 255, 255);
  auto draw = [&](int graph) {
    ASSERT_EQ(DrawGraphRotated(100, 100, 1.0, 0.0, graph, 1, 0, 0), 0);
    ASSERT_EQ(DrawFormatText(200, 100, white, "%d", 123), 0);
  };
  ASSERT_NO_FATAL_FAILURE(draw(orb));
  const std::vector<uint32_t> sprite = SpriteBlock(100, 100);
  const std::vector<uint32_t> text = SpriteBlock(216, 116);
  int lit = 0;
  for (uint32_t p : sprite) lit += p != 0;
  ASSERT_GT(lit, 100) << "the sprite was drawn";
  lit = 0;
  for (uint32_t p : text) lit += p != 0;
  ASSERT_GT(lit, 20) << "the text was drawn";

  ASSERT_NO_FATAL_FAILURE(change());
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_NO_FATAL_FAILURE(draw(orb));
  EXPECT_TRUE(SpriteBlock(100, 100) == sprite) << "the sprite after the change";
  EXPECT_TRUE(SpriteBlock(216, 116) == text) << "the text after the change";
  EXPECT_EQ(DeleteHandle(orb), 0);

  const int later = LoadGraphFile(file.c_str(), 0);
  ASSERT_GE(later, 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_NO_FATAL_FAILURE(draw(later));
  EXPECT_TRUE(SpriteBlock(100, 100) == sprite) << "a sprite loaded after the change";
  EXPECT_EQ(DeleteHandle(later), 0);
}

// Through the public calls: to full screen and back to a window. The change restarts the
// graphics system, which keeps only the Graphs flagged to be kept.
inline void PublicWindowModeChangeKeepsGraphsAndText() {
  GraphsAndTextOutlive(
      [] {
        ASSERT_EQ(ChangeWindowMode(0), 0);
        ASSERT_EQ(ChangeWindowMode(1), 0);
      },
      true);
}

// What the library does when it finds its device lost: the device made again at the current
// mode, every Graph refilled and the fonts made again (the Direct3D 11 rebuild leaves the
// refill to its caller, which is done here as the Direct3D 9 rebuild does it itself).
inline void PublicDeviceLossAndRestoreKeepsGraphsAndText() {
  GraphsAndTextOutlive(
      [] {
        ASSERT_EQ(RebuildGraphicsDevice(), 0);
        ASSERT_NE(GHw_IsDeviceValid(), 0);
        if (g_GraphicsWinState.selector == kBackEndD3D11) {
          ASSERT_EQ(RunGraphRestore(), 0);
        }
      },
      false);
}

// The cases run through the public calls in a running library (window mode, 640 x 480 at
// 32 bits, a cleared black screen).
struct PublicCase {
  const char* name;
  void (*run)();
};

inline const std::vector<PublicCase>& PublicCases() {
  static const std::vector<PublicCase> cases = {
      {"BoxesInTheBlendModes", PublicBoxesInTheBlendModes},
      {"FilterIntoTheBackScreenWithAGraphSelected", PublicFilterIntoTheBackScreenWithAGraphSelected},
      {"LoadedSpriteRotatedByAQuarter", PublicLoadedSpriteRotatedByAQuarter},
      {"TextDrawnWithAFont", PublicTextDrawnWithAFont},
      {"WindowModeChangeKeepsGraphsAndText", PublicWindowModeChangeKeepsGraphsAndText},
      {"DeviceLossAndRestoreKeepsGraphsAndText", PublicDeviceLossAndRestoreKeepsGraphsAndText},
  };
  return cases;
}

inline std::string PublicCaseName(const ::testing::TestParamInfo<PublicCase>& info) { return info.param.name; }
#endif

struct DrawCase {
  const char* name;
  void (*run)(const DeviceHooks& hooks);
};

inline const std::vector<DrawCase>& Cases() {
  static const std::vector<DrawCase> cases = {
      {"FilledBoxCoversExactlyItsRectangle", FilledBoxCoversExactlyItsRectangle},
      {"OutlineAndTriangles", OutlineAndTriangles},
      {"CirclesAndRings", CirclesAndRings},
      {"HugeAndFarOffCircles", HugeAndFarOffCircles},
      {"BlendModes", BlendModes},
      {"ColourKeyedSpriteDiscardsItsKey", ColourKeyedSpriteDiscardsItsKey},
      {"ManySmallQuadsMatchSoftwareDrawing", ManySmallQuadsMatchSoftwareDrawing},
      {"TrianglesAmongBoxesDrawEachPixelOnce", TrianglesAmongBoxesDrawEachPixelOnce},
  };
  return cases;
}

inline std::string CaseName(const ::testing::TestParamInfo<DrawCase>& info) { return info.param.name; }

}  // namespace draw_cases
