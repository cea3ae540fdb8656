// ZkGraphicsDrawSoftware: the software steps of the 2D draw calls: each turns one draw into
// a call of the software renderer (ZkMemImgDraw.h) on the current draw image, with the
// arguments arranged as the renderer wants them; and the circle span table that the thick
// circles of the software path and of both back ends are drawn from.
// Depends on the graphics state (draw image, draw area, blend image and parameter, scratch
// buffer 1) and the software renderer.
#include <climits>
#include <cmath>
#include <cstring>

#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkMemImgCircle.h"
#include "ZkMemImgDraw.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsDrawSoftware.cpp"

namespace {

MEMIMG* DrawImage() { return g_GraphicsState.drawImage; }

int16_t ToInt16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The midpoint circle walk of radius `r` about (x, y) over the rows of the area (top ..
// last): calls `plot`(row, left x, right x) for the two boundary points of each row it
// reaches. Of the steps along one row at the walk's Y, the outer edge needs only the last
// (widest) one and the inner edge only the first (narrowest) one (ZkMemImgCircle.h).
template <typename Plot>
void WalkCircle(int64_t x, int64_t y, int64_t r, int64_t top, int64_t last, circle_walk::YRows yRows, Plot plot) {
  // The step X = 0.
  plot(y + r, x, x);
  plot(y - r, x, x);
  plot(y, x - r, x + r);
  const circle_walk::Window window = {circle_walk::MakeReach(y, 0, top, last), {}, yRows};
  circle_walk::WalkOctant(r, window, [&](int64_t X, int64_t Y, bool) {
    plot(y + Y, x - X, x + X);
    plot(y - Y, x - X, x + X);
    plot(y + X, x - Y, x + Y);
    plot(y - X, x - Y, x + Y);
  });
}

}  // namespace

int64_t RingOuterRadius(int radius, int thickness) { return int64_t(radius) + thickness / 2; }

int64_t RingInnerRadius(int radius, int thickness) {
  return int64_t(radius) - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
}

void BuildCircleSpanTable(int x, int y, int radius, int thickness, CircleSpan* table) {
  const int32_t* area = g_GraphicsState.drawArea;
  const int64_t top = area[1] > 0 ? area[1] : 0, last = int64_t(area[3]) - 1;
  const int64_t outer = RingOuterRadius(radius, thickness);
  const int64_t inner = RingInnerRadius(radius, thickness);
  auto inRange = [&](int64_t row) { return row >= top && row <= last; };

  if (outer >= 0) {
    WalkCircle(x, y, outer, top, last, circle_walk::YRows::kLast, [&](int64_t row, int64_t left, int64_t right) {
      if (!inRange(row)) return;
      CircleSpan& s = table[row];
      const int16_t l = ToInt16(left), r = ToInt16(right);
      if ((s.flags & CIRCLE_SPAN_OUTER_LEFT) == 0 || l < s.outerLeft) s.outerLeft = l;
      if ((s.flags & CIRCLE_SPAN_OUTER_RIGHT) == 0 || r > s.outerRight) s.outerRight = r;
      s.flags |= CIRCLE_SPAN_OUTER_LEFT | CIRCLE_SPAN_OUTER_RIGHT;
    });
  }
  if (inner >= 0) {
    WalkCircle(x, y, inner, top, last, circle_walk::YRows::kFirst, [&](int64_t row, int64_t left, int64_t right) {
      if (!inRange(row)) return;
      CircleSpan& s = table[row];
      const int16_t l = ToInt16(left), r = ToInt16(right);
      if ((s.flags & CIRCLE_SPAN_INNER_LEFT) == 0 || l > s.innerLeft) s.innerLeft = l;
      if ((s.flags & CIRCLE_SPAN_INNER_RIGHT) == 0 || r < s.innerRight) s.innerRight = r;
      s.flags |= CIRCLE_SPAN_INNER_LEFT | CIRCLE_SPAN_INNER_RIGHT;
    });
  }
}

int FillRectSoftware(int x1, int y1, int x2, int y2, uint32_t color) {
  MEMIMG* image = DrawImage();
  if (image == nullptr) return 0;
  const int32_t rect[4] = {x1, y1, x2, y2};
  MemImgDraw_FilledBox(image, rect, color);
  return 0;
}

int OutlineRectSoftware(int x1, int y1, int x2, int y2, uint32_t color) {
  MEMIMG* image = DrawImage();
  if (image == nullptr) return 0;
  const int32_t p = g_GraphicsState.blendParam;
  const MemImgLine lines[4] = {{x1, y1, x2 - 1, y1, color, p},
                               {x2 - 1, y1, x2 - 1, y2 - 1, color, p},
                               {x2 - 1, y2 - 1, x1, y2 - 1, color, p},
                               {x1, y2 - 1, x1, y1, color, p}};
  MemImgDraw_LineSet(image, lines, 4);
  return 0;
}

int DrawTriangleSoftware(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  MEMIMG* image = DrawImage();
  if (image == nullptr) return 0;
  if (fill == 1) {
    const MemImgTriangleVertex v[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x3, y3, 0, 0}};
    MemImgDraw_Triangle(image, nullptr, v, 0, g_GraphicsState.blendImage, color);
    return 0;
  }
  const int32_t p = g_GraphicsState.blendParam;
  const MemImgLine lines[3] = {{x1, y1, x2, y2, color, p}, {x2, y2, x3, y3, color, p}, {x3, y3, x1, y1, color, p}};
  MemImgDraw_LineSet(image, lines, 3);
  return 0;
}

int DrawThickCircleSoftware(int x, int y, int radius, uint32_t color, int thickness) {
  GraphicsState& g = g_GraphicsState;
  const int top = g.drawArea[1] > 0 ? g.drawArea[1] : 0;
  const int bottom = g.drawArea[3];
  if (bottom <= 0) return 0;
  const size_t bytes = sizeof(CircleSpan) * size_t(bottom);
  if (EnsureTempBufferSize(1, bytes) < 0) return -1;
  CircleSpan* table = static_cast<CircleSpan*>(g.tempBuffer[1]);
  std::memset(table, 0, bytes);
  BuildCircleSpanTable(x, y, radius, thickness, table);
  MEMIMG* image = DrawImage();
  if (image == nullptr) return 0;
  for (int row = top; row < bottom; row++) {
    const CircleSpan& s = table[row];
    if (s.flags == 0) continue;
    if ((s.flags & (CIRCLE_SPAN_INNER_LEFT | CIRCLE_SPAN_INNER_RIGHT)) != 0 && s.innerLeft < s.innerRight) {
      MemImgDraw_Line(image, s.outerLeft, row, s.innerLeft + 1, row, color);
      MemImgDraw_Line(image, s.innerRight, row, s.outerRight + 1, row, color);
    } else {
      MemImgDraw_Line(image, s.outerLeft, row, s.outerRight + 1, row, color);
    }
  }
  return 0;
}

bool SoftwareCoord(double v, int64_t* out) {
  if (!(v >= -kSoftwareReach && v <= kSoftwareReach)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

int DrawGraphStretchedSoftware(const double corners[4], GraphRecord* graph, int trans) {
  int64_t rect[4];
  for (int i = 0; i < 4; i++) {
    if (!SoftwareCoord(corners[i], &rect[i])) return -1;
  }
  MEMIMG* image = DrawImage();
  if (image == nullptr || graph == nullptr) return 0;
  MemImgDraw_Stretched(image, &graph->view, rect, trans, g_GraphicsState.blendImage);
  return 0;
}

int DrawGraphRotatedSoftware(float x, float y, double scale, double angle, GraphRecord* graph, int trans, int flipX,
                             int flipY) {
  MEMIMG* image = DrawImage();
  if (image == nullptr || graph == nullptr) return 0;
  // A mirrored turn goes through the four-corner draw: its corners, within half the Graph's
  // width plus height times the scale of the centre, must lie within reach.
  // The position in whole pixels (float(INT_MAX) lies past the int range: held to it).
  auto whole = [](float v) { return v >= 2147483648.0f ? INT_MAX : v <= -2147483648.0f ? INT_MIN : int(v); };
  const int cx = whole(x), cy = whole(y);
  const double reach = std::fabs(scale) * (double(graph->width) + graph->height) / 2;
  if ((flipX != 0 || flipY != 0) &&
      !(std::fabs(double(cx)) + reach <= kSoftwareReach && std::fabs(double(cy)) + reach <= kSoftwareReach)) {
    return -1;
  }
  MemImgDraw_Rotated(image, &graph->view, cx, cy, float(angle), float(scale), float(scale), trans, flipX, flipY,
                     g_GraphicsState.blendImage);
  return 0;
}

int DrawGraphQuadSoftware(const double corners[8], GraphRecord* graph, int trans) {
  int64_t c[8];
  for (int i = 0; i < 8; i++) {
    if (!SoftwareCoord(corners[i], &c[i])) return -1;
  }
  MEMIMG* image = DrawImage();
  if (image == nullptr || graph == nullptr) return 0;
  const int w = graph->width, h = graph->height;
  const MemImgTriangleVertex64 topLeft = {c[0], c[1], 0, 0};
  const MemImgTriangleVertex64 topRight = {c[2], c[3], w, 0};
  const MemImgTriangleVertex64 bottomLeft = {c[4], c[5], 0, h};
  const MemImgTriangleVertex64 bottomRight = {c[6], c[7], w, h};
  const MemImgTriangleVertex64 first[3] = {topLeft, topRight, bottomLeft};
  const MemImgTriangleVertex64 second[3] = {topRight, bottomLeft, bottomRight};
  MemImgDraw_Triangle64(image, &graph->view, first, trans, g_GraphicsState.blendImage, 0);
  MemImgDraw_Triangle64(image, &graph->view, second, trans, g_GraphicsState.blendImage, 0);
  return 0;
}
