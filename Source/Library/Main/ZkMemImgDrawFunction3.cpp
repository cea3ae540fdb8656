// ZkMemImgDrawFunction3: MemImgDraw_Circle, a circle outline or a filled circle of one colour
// (the graphics core's circles of line thickness 1; thicker ones are spans of lines).
// Both forms walk the first octant with the integer midpoint decision variable
// (ZkMemImgCircle.h), only over the steps whose rows reach the draw area. The outline
// plots single points and does not look at what it plotted before: where the walk reaches
// the diagonal (and at radius 0) a point is plotted, and blended, more than once. The
// filled form draws horizontal spans and keeps a guard byte per row, so that every row is
// coloured at most once in any blend mode; the guard bytes are the one allocation of the
// software draws.
// The adjust flags move the right half one column left and the lower half one row up,
// making the circle 2r instead of 2r + 1 pixels wide and high.
// Colour preparation and span loops: ZkMemImgShape.cpp. Positions are held in 64 bits, so
// no radius or centre overflows them.
#include "ZkMemImgCircle.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"
#include "ZkMemory.h"

namespace {

using namespace MemImgKernel;

// The shared values of one circle: the span loop and its job, the destination and the area
// (inclusive last column and row).
struct CirclePen {
  ShapeSpanFn span;
  ShapeJob job;
  uint8_t* pixels;
  ptrdiff_t pitch;
  int32_t bytes;
  int64_t left, top, lastX, lastY;
  uint8_t* guard;  // filled form: one byte per row, 1 once the row is drawn

  void Point(int64_t x, int64_t y) const {
    if (x < left || x > lastX || y < top || y > lastY) return;
    span(job, pixels + y * pitch + x * bytes, 1);
  }
  void Span(int64_t y, int64_t xl, int64_t xr) const {
    if (y < top || y > lastY || xr < left || xl > lastX || guard[y] != 0) return;
    if (xl < left) xl = left;
    if (xr > lastX) xr = lastX;
    if (xr < xl) return;
    guard[y] = 1;
    span(job, pixels + y * pitch + xl * bytes, static_cast<int32_t>(xr - xl + 1));
  }
};

void Outline(const CirclePen& pen, int64_t cx, int64_t cy, int64_t r, int64_t ax, int64_t ay) {
  if (ay == 0) {
    pen.Point(cx - r, cy);
    pen.Point(cx + r - ax, cy);
  }
  if (ax == 0) {
    pen.Point(cx, cy + r - ay);
    pen.Point(cx, cy - r);
  }
  const circle_walk::Window window = {circle_walk::MakeReach(cy, ay, pen.top, pen.lastY),
                                      circle_walk::MakeReach(cx, ax, pen.left, pen.lastX), circle_walk::YRows::kEvery};
  circle_walk::WalkOctant(r, window, [&](int64_t X, int64_t Y, bool) {
    pen.Point(cx - Y, cy + X - ay);
    pen.Point(cx + Y - ax, cy + X - ay);
    pen.Point(cx - Y, cy - X);
    pen.Point(cx + Y - ax, cy - X);
    pen.Point(cx - X, cy + Y - ay);
    pen.Point(cx + X - ax, cy + Y - ay);
    pen.Point(cx - X, cy - Y);
    pen.Point(cx + X - ax, cy - Y);
  });
}

void Filled(const CirclePen& pen, int64_t cx, int64_t cy, int64_t r, int64_t ax, int64_t ay) {
  if (ay == 0) pen.Span(cy, cx - r, cx + r - ax);
  if (3 - 2 * r >= 0) {
    pen.Span(cy + r - ay, cx, cx - ax);
    pen.Span(cy - r, cx, cx - ax);
  }
  // The rows at the walk's Y are drawn at the last step before Y decreases, where they are
  // widest.
  const circle_walk::Window window = {circle_walk::MakeReach(cy, ay, pen.top, pen.lastY), {},
                                      circle_walk::YRows::kLast};
  circle_walk::WalkOctant(r, window, [&](int64_t X, int64_t Y, bool stepsDown) {
    pen.Span(cy + X - ay, cx - Y, cx + Y - ax);
    pen.Span(cy - X, cx - Y, cx + Y - ax);
    if (stepsDown) {
      pen.Span(cy + Y - ay, cx - X, cx + X - ax);
      pen.Span(cy - Y, cx - X, cx + X - ax);
    }
  });
}

}  // namespace

void MemImgDraw_Circle(MEMIMG* dest, int x, int y, int radius, uint32_t color, int fill, int adjustX, int adjustY) {
  if (dest == nullptr || !IsMemImgValid(dest)) return;
  // Paletted and alpha destinations have no 2- or 4-byte colour pixels to draw on.
  const MemImgBase& db = *dest->Base;
  if (db.Paletted == 1 || db.HasAlpha == 1) return;
  if (radius < 0) return;
  int32_t area[4];
  ClampedDrawArea(dest, area);
  if (area[0] == area[2] || area[1] == area[3]) return;

  const MemImgDrawState& st = g_MemImgDrawState;
  const int32_t p = DrawParam();
  CirclePen pen;
  pen.pixels = dest->Pixels;
  pen.pitch = db.Pitch;
  pen.bytes = db.Format->bytesPerPixel;
  pen.left = area[0];
  pen.top = area[1];
  pen.lastX = area[2] - 1;
  pen.lastY = area[3] - 1;
  pen.guard = nullptr;
  pen.job.x = MakeDrawCtx(p, st.Bright, nullptr);
  pen.job.colour = PrepareShapeColour(db.PixelType, color, st.Bright);
  const int64_t ax = adjustX != 0 ? 1 : 0, ay = adjustY != 0 ? 1 : 0;

  if (fill == 0) {
    pen.span = ChooseShapeSpan(db.PixelType, st.BlendMode, p);
    if (pen.span == nullptr) return;
    Outline(pen, x, y, radius, ax, ay);
    return;
  }
  pen.guard = static_cast<uint8_t*>(MemCalloc(size_t(area[3]), "Source/Library/Main/ZkMemImgDrawFunction3", 1337));
  if (pen.guard == nullptr) return;
  pen.span = ChooseShapeSpan(db.PixelType, st.BlendMode, p);
  if (pen.span != nullptr) Filled(pen, x, y, radius, ax, ay);
  MemFree(pen.guard);
}
