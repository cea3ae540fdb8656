// ZkMemImgShape: the one-colour shapes of the software renderer, except the circle
// (ZkMemImgDrawFunction3.cpp): MemImgDraw_FilledBox, MemImgDraw_Line and MemImgDraw_LineSet,
// and what every shape shares: the colour preparation and the choice of span loop by pixel
// type and blend mode.
// A shape colour is a raw pixel value of the destination (16-bit R5G6B5 or 32-bit); a
// bright colour other than white scales its channels by bright / 256 once per call (the
// image draws divide by 255, the flat triangle always scales). Paletted and alpha
// destinations are refused by every shape: their pixels are not 2 or 4 bytes of colour.
// The line is clipped to the draw area in double precision, its second end put one pixel
// outside, then walked with an integer error term; it leaves out its second end, so lines
// chained end to start colour each joint once.
#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"
#include "ZkSystem.h"

namespace MemImgKernel {

namespace {

// The mode whose loop draws after the shapes' shortcuts, or -1 when nothing is drawn.
int ShapeMode(int32_t mode, int32_t p) {
  switch (mode) {
    case 0:
    case 4:
    case 10:
    case 11:
      return mode;
    case 1:
      return p == 255 ? 0 : p == 0 ? -1 : 1;
    case 2:
    case 3:
      return p == 0 ? -1 : mode;
    default:
      return -1;  // 5 to 9, above 11, negative
  }
}

// The loops of a mode: the span loop, the box loop, the loop over a batch of spans.
enum class Loop { kSpan, kBox, kSpans };
template <class P, int M, Loop K>
constexpr auto ShapeLoop() {
  if constexpr (K == Loop::kBox) {
    return &ShapeSpan<P, M>::Box;
  } else if constexpr (K == Loop::kSpans) {
    return &ShapeSpan<P, M>::Spans;
  } else {
    return &ShapeSpan<P, M>::Run;
  }
}

template <class P, Loop K>
auto ShapeLoopOfMode(int mode) -> decltype(ShapeLoop<P, 0, K>()) {
  switch (mode) {
    case 0:
      return ShapeLoop<P, 0, K>();
    case 1:
      return ShapeLoop<P, 1, K>();
    case 2:
      return ShapeLoop<P, 2, K>();
    case 3:
      return ShapeLoop<P, 3, K>();
    case 4:
      return ShapeLoop<P, 4, K>();
    case 10:
      return ShapeLoop<P, 10, K>();
    case 11:
      return ShapeLoop<P, 11, K>();
    default:
      return nullptr;
  }
}

template <Loop K>
auto ChooseShapeLoop(int32_t pixelType, int32_t mode, int32_t p) -> decltype(ShapeLoop<Px32, 0, K>()) {
  const int m = ShapeMode(mode, p);
  if (m < 0) return nullptr;
  switch (pixelType) {
    case 0:
      return ShapeLoopOfMode<Px565, K>(m);
    case 1:
      return ShapeLoopOfMode<Px32, K>(m);
    default:
      return nullptr;
  }
}

}  // namespace

ShapeSpanFn ChooseShapeSpan(int32_t pixelType, int32_t mode, int32_t p) {
  return ChooseShapeLoop<Loop::kSpan>(pixelType, mode, p);
}

ShapeBoxFn ChooseShapeBox(int32_t pixelType, int32_t mode, int32_t p) { return ChooseShapeLoop<Loop::kBox>(pixelType, mode, p); }

ShapeSpansFn ChooseShapeSpans(int32_t pixelType, int32_t mode, int32_t p) {
  return ChooseShapeLoop<Loop::kSpans>(pixelType, mode, p);
}

uint32_t PrepareShapeColour(int32_t pixelType, uint32_t colour, uint32_t bright) {
  // Bits above the 16 of a R5G6B5 value are no colour: they would index past the tables.
  if (pixelType == 0) colour &= 0xFFFFu;
  if (IsMemImgBrightWhite(bright)) return colour;
  const uint32_t bB = bright & 0xFF, bG = (bright >> 8) & 0xFF, bR = (bright >> 16) & 0xFF;
  if (pixelType == 0) {
    return ((((colour >> 11) & 31) * bR) >> 8) << 11 | ((((colour >> 5) & 63) * bG) >> 8) << 5 |
           (((colour & 31) * bB) >> 8);
  }
  return (colour & 0xFF000000u) | ((((colour >> 16) & 255) * bR) >> 8) << 16 |
         ((((colour >> 8) & 255) * bG) >> 8) << 8 | (((colour & 255) * bB) >> 8);
}

}  // namespace MemImgKernel

namespace {

using namespace MemImgKernel;

// A destination the shapes draw on: set up, not paletted, without alpha.
bool ShapeDestinationFits(const MEMIMG* dest) {
  return dest != nullptr && IsMemImgValid(dest) && dest->Base->Paletted != 1 && dest->Base->HasAlpha != 1;
}

int32_t ClampTo(int32_t v, int32_t lo, int32_t hi) { return v > hi ? hi : v < lo ? lo : v; }

// The line after clipping: its first pixel, the walk's directions and lengths, and the area
// its pixels are tested against.
struct LineJob {
  ShapeJob shape;
  uint8_t* pixels;
  ptrdiff_t pitch;
  int32_t area[4];
  int64_t x, y;
  int64_t adx, ady;
  int32_t sx, sy;
};

using LineWalkFn = void (*)(const LineJob& j);

// The walk colours max(adx, ady) pixels from (x, y) and stops before the second end; a pixel
// of its last run that falls outside the area (where the second end was clipped) is passed
// over. INSIDE: both ends lie inside the area, and so does every pixel between them, which
// the walk then colours without testing.
template <class P, int M, bool INSIDE>
void LineWalk(const LineJob& j) {
  const ShapeOp<P, M> op = ShapeOp<P, M>::Make(j.shape.colour, j.shape.x);
  const int32_t* a = j.area;
  int64_t x = j.x, y = j.y;
  // The pixel's byte offset moves with x and y; it is used only for pixels inside the area.
  ptrdiff_t at = y * j.pitch + x * P::kBytes;
  const ptrdiff_t xStep = j.sx * P::kBytes, yStep = j.sy * j.pitch;
  auto plot = [&]() {
    if (!INSIDE && (x < a[0] || x >= a[2] || y < a[1] || y >= a[3])) return;
    uint8_t* d = j.pixels + at;
    P::Store(d, op(P::Load(d)));
  };
  // The major direction's count and steps, then the minor one's.
  const bool xMajor = j.adx >= j.ady;
  const int64_t major = xMajor ? j.adx : j.ady, minor = xMajor ? j.ady : j.adx;
  const ptrdiff_t majorStep = xMajor ? xStep : yStep, minorStep = xMajor ? yStep : xStep;
  int64_t* majorPos = xMajor ? &x : &y;
  int64_t* minorPos = xMajor ? &y : &x;
  const int32_t majorSign = xMajor ? j.sx : j.sy, minorSign = xMajor ? j.sy : j.sx;
  int64_t e = major / 2;
  for (int64_t i = 0; i < major; i++) {
    plot();
    e += minor;
    at += majorStep;
    if constexpr (!INSIDE) *majorPos += majorSign;
    if (e >= major) {
      at += minorStep;
      if constexpr (!INSIDE) *minorPos += minorSign;
      e -= major;
    }
  }
}

template <class P, bool INSIDE>
LineWalkFn WalkOfMode(int mode) {
  switch (mode) {
    case 0:
      return &LineWalk<P, 0, INSIDE>;
    case 1:
      return &LineWalk<P, 1, INSIDE>;
    case 2:
      return &LineWalk<P, 2, INSIDE>;
    case 3:
      return &LineWalk<P, 3, INSIDE>;
    case 4:
      return &LineWalk<P, 4, INSIDE>;
    case 10:
      return &LineWalk<P, 10, INSIDE>;
    case 11:
      return &LineWalk<P, 11, INSIDE>;
    default:
      return nullptr;
  }
}

template <class P>
LineWalkFn WalkOfMode(int mode, bool inside) {
  return inside ? WalkOfMode<P, true>(mode) : WalkOfMode<P, false>(mode);
}

// The line's point at column x (row y) of the unclipped line, truncated toward zero.
int32_t At(double coordinate, double slope, double intercept) {
  return Win_DoubleToInt(coordinate * slope + intercept);
}

}  // namespace

void MemImgDraw_FilledBox(MEMIMG* dest, const int32_t rect[4], uint32_t color) {
  if (!ShapeDestinationFits(dest)) return;
  int32_t x1 = 0, y1 = 0, x2 = dest->Width, y2 = dest->Height;
  if (rect != nullptr) {
    x1 = rect[0] < rect[2] ? rect[0] : rect[2];
    x2 = rect[0] < rect[2] ? rect[2] : rect[0];
    y1 = rect[1] < rect[3] ? rect[1] : rect[3];
    y2 = rect[1] < rect[3] ? rect[3] : rect[1];
  }
  int32_t area[4];
  ClampedDrawArea(dest, area);
  y2 = ClampTo(y2, area[1], area[3]);
  y1 = ClampTo(y1, area[1], area[3]);
  x2 = ClampTo(x2, area[0], area[2]);
  x1 = ClampTo(x1, area[0], area[2]);
  const int32_t w = x2 - x1, h = y2 - y1;
  if (w == 0 || h == 0) return;

  const MemImgBase& db = *dest->Base;
  const MemImgDrawState& st = g_MemImgDrawState;
  const int32_t p = DrawParam();
  const ShapeBoxFn box = ChooseShapeBox(db.PixelType, st.BlendMode, p);
  if (box == nullptr) return;
  ShapeJob job;
  job.x = MakeDrawCtx(p, st.Bright, nullptr);
  job.colour = PrepareShapeColour(db.PixelType, color, st.Bright);
  box(job, dest->Pixels + ptrdiff_t(y1) * db.Pitch + ptrdiff_t(x1) * db.Format->bytesPerPixel, w, h, db.Pitch);
}

void MemImgDraw_Line(MEMIMG* dest, int x1, int y1, int x2, int y2, uint32_t color) {
  if (!ShapeDestinationFits(dest)) return;
  int32_t area[4];
  ClampedDrawArea(dest, area);
  const int32_t left = area[0], top = area[1], right = area[2], bottom = area[3];
  // Trivial rejection.
  if ((y1 < y2 ? y1 : y2) >= bottom || (x1 < x2 ? x1 : x2) >= right || (y1 > y2 ? y1 : y2) < top ||
      (x1 > x2 ? x1 : x2) < left) {
    return;
  }
  // Slopes and intercepts of the unclipped line, in double precision.
  const double dxdy = y1 == y2 ? 0.0 : (double(x2) - double(x1)) / (double(y2) - double(y1));
  const double dydx = x1 == x2 ? 0.0 : (double(y2) - double(y1)) / (double(x2) - double(x1));
  const double x0 = double(x1) - double(y1) * dxdy;
  const double y0 = double(y1) - double(x1) * dydx;
  // The ends against the columns, then against the rows; the second end goes one pixel
  // outside the area, since it is not drawn.
  if (x1 < left) {
    x1 = left;
    y1 = At(x1, dydx, y0);
  } else if (x1 >= right) {
    x1 = right - 1;
    y1 = At(x1, dydx, y0);
  }
  if (x2 < left) {
    x2 = left - 1;
    y2 = At(x2, dydx, y0);
  } else if (x2 >= right) {
    x2 = right;
    y2 = At(x2, dydx, y0);
  }
  if (y1 < top) {
    y1 = top;
    x1 = At(y1, dxdy, x0);
  } else if (y1 >= bottom) {
    y1 = bottom - 1;
    x1 = At(y1, dxdy, x0);
  }
  if (y2 < top) {
    y2 = top - 1;
    x2 = At(y2, dxdy, x0);
  } else if (y2 >= bottom) {
    y2 = bottom;
    x2 = At(y2, dxdy, x0);
  }
  x1 = ClampTo(x1, left, right - 1);
  x2 = x2 < left ? left - 1 : x2 >= right ? right : x2;
  y1 = ClampTo(y1, top, bottom - 1);
  y2 = y2 < top ? top - 1 : y2 >= bottom ? bottom : y2;

  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  if (dx == 0 && dy == 0) return;
  const MemImgBase& db = *dest->Base;
  const MemImgDrawState& st = g_MemImgDrawState;
  const int32_t p = DrawParam();
  const int m = ShapeMode(st.BlendMode, p);
  // Both ends inside the area: so is every pixel of the walk.
  const bool inside = x2 >= left && x2 < right && y2 >= top && y2 < bottom;
  LineWalkFn walk = nullptr;
  if (m >= 0 && db.PixelType == 0) walk = WalkOfMode<Px565>(m, inside);
  if (m >= 0 && db.PixelType == 1) walk = WalkOfMode<Px32>(m, inside);
  if (walk == nullptr) return;

  LineJob job;
  job.shape.x = MakeDrawCtx(p, st.Bright, nullptr);
  job.shape.colour = PrepareShapeColour(db.PixelType, color, st.Bright);
  job.pixels = dest->Pixels;
  job.pitch = db.Pitch;
  for (int i = 0; i < 4; i++) job.area[i] = area[i];
  job.x = x1;
  job.y = y1;
  job.sx = dx >= 0 ? 1 : -1;
  job.sy = dy >= 0 ? 1 : -1;
  job.adx = dx >= 0 ? dx : -dx;
  job.ady = dy >= 0 ? dy : -dy;
  walk(job);
}

void MemImgDraw_LineSet(MEMIMG* dest, const MemImgLine* lines, int count) {
  if (lines == nullptr) return;
  for (int i = 0; i < count; i++) {
    const MemImgLine& l = lines[i];
    MemImgDraw_Line(dest, l.x1, l.y1, l.x2, l.y2, l.color);
  }
}
