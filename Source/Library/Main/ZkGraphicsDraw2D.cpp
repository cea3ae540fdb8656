// ZkGraphicsDraw2D: the 2D draw calls and their common frame (see ZkGraphicsDraw.h), the
// affected rectangles that the mask and the subtractive-blend emulation work on.
// Depends on the draw state, the Graph records, the mask entry points (ZkMask.h), the
// movie layer (frames of movie Graphs), the dispatch layer and the software steps
// (ZkGraphicsDrawSoftware.cpp).
#include <climits>
#include <cmath>
#include <cstring>

#include "Morvane.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkMask.h"
#include "ZkMemImgDraw.h"
#include "ZkMovie.h"
#include "ZkSystem.h"
#include "ZkSystemWindow.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsDraw2D.cpp"

namespace {

bool Hardware() { return g_GraphicsState.devicePresent != 0; }
bool LibraryRunning() { return g_LibraryRunState.started != 0; }
// The shape calls and the vertex list need no handle that could fail before the start, so
// they look at the graphics system themselves: without one they answer -1 as the Graph
// draws do.
bool GraphicsRunning() { return g_GraphicsState.initialised != 0; }

// A Graph draw's records: the Graph and the blend Graph (null when none is set or the
// set one is no longer valid).
struct DrawGraphs {
  GraphRecord* graph;
  GraphRecord* blend;
};

// Step 4 of the frame: -1 for a bad Graph or a blend Graph smaller than it (software).
int LookupDrawGraphs(int handle, DrawGraphs* out) {
  out->graph = LookupGraphRecord(handle, 0);
  out->blend = nullptr;
  if (out->graph == nullptr || out->graph->body == nullptr) return -1;
  if (g_GraphicsState.blendGraph >= 1) {
    out->blend = LookupGraphRecord(g_GraphicsState.blendGraph, 0);
    if (out->blend != nullptr && CheckBlendGraphFits(out->graph) < 0) return -1;
  }
  if (out->graph->body->movie >= 0) UpdateMovieFrame(out->graph->body->movie, 0);
  return 0;
}

bool TextureGraph(const GraphRecord* graph) { return graph->body->request.texture != 0; }

// Steps 6 to 12 of the frame: the 2D switch, the mask around the draw and the emulation of
// blend mode 3. `rectOf` gives the affected rectangle (already clamped where it must be).
template <typename RectOf, typename Step>
int RunDrawFrame(bool hardwareStep, RectOf rectOf, Step step) {
  const GraphicsState& g = g_GraphicsState;
  if (Hardware() && g.mode2D == 0) Batch_Begin2D();
  const bool emulate = g.blendMode == 3 && g.subtractBlendAvailable == 0 && hardwareStep;
  if (!emulate && g_MaskState.active == 0) return step();
  const ZkIntRect rect = rectOf();
  if (g_MaskState.active != 0) PrepareMaskBeforeDraw(&rect);
  int result;
  if (emulate) {
    SubBlendEmulation_Begin(&rect);
    result = step();
    SubBlendEmulation_End(&rect);
  } else {
    result = step();
  }
  if (g_MaskState.active != 0) ApplyMaskAfterDraw(&rect);
  return result;
}

ZkIntRect OrderedRect(int x1, int y1, int x2, int y2) {
  return ZkIntRect{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

// The software draws need somewhere to go; without a draw image they draw nothing.
MEMIMG* DrawImage() { return g_GraphicsState.drawImage; }

// A coordinate in whole pixels, toward zero, held to the int range.
int ClampToInt(double v) {
  if (!(v > double(INT_MIN))) return INT_MIN;
  if (!(v < double(INT_MAX))) return INT_MAX;
  return int(v);
}

// Whether every one of `n` coordinates is a number and not infinite: a draw with another has
// no place, and no device draws it.
bool AllFinite(const float* v, int n) {
  for (int i = 0; i < n; i++) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

}  // namespace

// --- Affected rectangles ------------------------------------------------------------------

ZkIntRect ClampRectToDrawArea(ZkIntRect rect) {
  const int32_t* a = g_GraphicsState.drawArea;
  return ZkIntRect{ClampInt(rect.left, a[0], a[2]), ClampInt(rect.top, a[1], a[3]), ClampInt(rect.right, a[0], a[2]),
                   ClampInt(rect.bottom, a[1], a[3])};
}

ZkIntRect AffectedRectOfCircle(int x, int y, int radius, int thickness) {
  // A ring reaches out to its outer radius, beyond the radius it is drawn at.
  int64_t reach = radius;
  if (thickness != 1) {
    const int64_t outer = RingOuterRadius(radius, thickness);
    if (outer > reach) reach = outer;
  }
  // Held in 64 bits and brought back into the int range: a huge circle reaches past it.
  auto edge = [](int64_t v) { return int(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v); };
  return ZkIntRect{edge(int64_t(x) - reach - 1), edge(int64_t(y) - reach - 1), edge(int64_t(x) + reach + 1),
                   edge(int64_t(y) + reach + 1)};
}

ZkIntRect AffectedRectOfTriangle(int x1, int y1, int x2, int y2, int x3, int y3) {
  int minX = 0xFFFFFF, minY = 0xFFFFFF, maxX = 0, maxY = 0;
  const int xs[3] = {x1, x2, x3}, ys[3] = {y1, y2, y3};
  for (int i = 0; i < 3; i++) {
    if (xs[i] < minX) minX = xs[i];
    if (xs[i] > maxX) maxX = xs[i];
    if (ys[i] < minY) minY = ys[i];
    if (ys[i] > maxY) maxY = ys[i];
  }
  return ZkIntRect{minX, minY, maxX, maxY};
}

ZkIntRect AffectedRectOfRotatedGraph(double x, double y, int width, int height, double scale, double angle) {
  const int hw = width / 2, hh = height / 2;
  const double corners[4][2] = {{double(-hw), double(-hh)},
                                {double(width - hw), double(-hh)},
                                {double(-hw), double(height - hh)},
                                {double(width - hw), double(height - hh)}};
  const double c = std::cos(angle), s = std::sin(angle);
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; i++) {
    const double px = (corners[i][0] * c - corners[i][1] * s) * scale + x;
    const double py = (corners[i][0] * s + corners[i][1] * c) * scale + y;
    if (i == 0 || px < minX) minX = px;
    if (i == 0 || px > maxX) maxX = px;
    if (i == 0 || py < minY) minY = py;
    if (i == 0 || py > maxY) maxY = py;
  }
  return ZkIntRect{ClampToInt(minX - 5), ClampToInt(minY - 5), ClampToInt(maxX + 5), ClampToInt(maxY + 5)};
}

ZkIntRect AffectedRectOfQuad(const float corners[8]) {
  int minX = 0xFFFFFFF, minY = 0xFFFFFFF, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; i++) {
    const int px = ClampToInt(corners[i * 2]), py = ClampToInt(corners[i * 2 + 1]);
    if (px < minX) minX = px;
    if (px > maxX) maxX = px;
    if (py < minY) minY = py;
    if (py > maxY) maxY = py;
  }
  return ZkIntRect{minX, minY, maxX, maxY};
}

ZkIntRect AffectedRectOfRectList(const GraphRectList* list) {
  int minX = 0xFFFFFFF, minY = 0xFFFFFFF, maxX = 0, maxY = 0;
  for (int e = 0; e < list->count; e++) {
    for (const GraphRectEntry::Corner& corner : list->entries[e].corner) {
      const int px = ClampToInt(corner.x), py = ClampToInt(corner.y);
      if (px < minX) minX = px;
      if (px > maxX) maxX = px;
      if (py < minY) minY = py;
      if (py > maxY) maxY = py;
    }
  }
  return ZkIntRect{minX - 1, minY - 1, maxX + 1, maxY + 1};
}

void TriangleOutlineLineEnds(int x1, int y1, int x2, int y2, int x3, int y3, float centre, float out[6][2]) {
  // NOTE: a rasteriser lights a pixel when a line leaves the pixel's diamond (the points
  // within half a pixel of its centre, the distances along both axes added). Through the
  // corner pixels' centres the lines light the software lines' pixels, except that a line
  // starting exactly on a centre leaves its first pixel to how the rasteriser reads that
  // boundary case, which differs with the line's direction and between runs of the same
  // program under Wine. An eighth of a step back along the line settles it without moving
  // the line: each line starts inside its first corner's diamond (lit) and stops inside its
  // second's (not lit).
  const int corners[3][2] = {{x1, y1}, {x2, y2}, {x3, y3}};
  for (int e = 0; e < 3; e++) {
    const int* a = corners[e];
    const int* b = corners[(e + 1) % 3];
    const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1];
    const double steps = std::fabs(dx) > std::fabs(dy) ? std::fabs(dx) : std::fabs(dy);
    const double backX = steps > 0 ? 0.125 * dx / steps : 0.0, backY = steps > 0 ? 0.125 * dy / steps : 0.0;
    out[2 * e][0] = float(a[0] + centre - backX);
    out[2 * e][1] = float(a[1] + centre - backY);
    out[2 * e + 1][0] = float(b[0] + centre - backX);
    out[2 * e + 1][1] = float(b[1] + centre - backY);
  }
}

// --- Shapes -------------------------------------------------------------------------------

namespace {

// The frame of a shape: the hardware step with a device, else the software step.
template <typename HardwareStep, typename SoftwareStep>
int DrawShape(const ZkIntRect& rect, HardwareStep hardwareStep, SoftwareStep softwareStep) {
  if (g_GraphicsState.drawAreaEmpty != 0) return 0;
  WaitWhileInactive();
  const bool hardware = Hardware();
  return RunDrawFrame(
      hardware, [&] { return ClampRectToDrawArea(rect); },
      [&] { return hardware ? hardwareStep() : softwareStep(); });
}

// The frame of a Graph draw: the hardware step for a texture Graph, else the software step;
// both get the Graph and blend Graph records.
template <typename RectOf, typename HardwareStep, typename SoftwareStep>
int DrawGraphFrame(int handle, RectOf rectOf, HardwareStep hardwareStep, SoftwareStep softwareStep) {
  if (g_GraphicsState.drawAreaEmpty != 0) return 0;
  WaitWhileInactive();
  DrawGraphs d;
  if (LookupDrawGraphs(handle, &d) < 0) return -1;
  const bool texture = TextureGraph(d.graph);
  return RunDrawFrame(
      texture, [&] { return ClampRectToDrawArea(rectOf(d)); },
      [&] { return texture ? hardwareStep(d) : softwareStep(d); });
}

}  // namespace

int DrawCore_FillRect(int x1, int y1, int x2, int y2, uint32_t color) {
  return DrawShape(
      ZkIntRect{x1, y1, x2, y2}, [&] { return GHw_FillRect(x1, y1, x2, y2, color); },
      [&] { return FillRectSoftware(x1, y1, x2, y2, color); });
}

int DrawCore_OutlineRect(int x1, int y1, int x2, int y2, uint32_t color) {
  return DrawShape(
      ZkIntRect{x1, y1, x2, y2}, [&] { return GHw_OutlineRect(x1, y1, x2, y2, color); },
      [&] { return OutlineRectSoftware(x1, y1, x2, y2, color); });
}

int DrawRectangle(int x1, int y1, int x2, int y2, unsigned int colour, int fill) {
  if (!GraphicsRunning()) return -1;
  return fill != 0 ? DrawCore_FillRect(x1, y1, x2, y2, colour) : DrawCore_OutlineRect(x1, y1, x2, y2, colour);
}

int DrawCircleShape(int x, int y, int radius, unsigned int colour, int fill, int thickness) {
  if (!GraphicsRunning()) return -1;
  if (radius < 0) return 0;
  return DrawShape(
      AffectedRectOfCircle(x, y, radius, thickness),
      [&] {
        return thickness == 1 ? GHw_DrawCircle(x, y, radius, colour, fill, 0, 0)
                              : GHw_DrawCircleThick(x, y, radius, colour, thickness);
      },
      [&] {
        if (thickness != 1) return DrawThickCircleSoftware(x, y, radius, colour, thickness);
        if (MEMIMG* image = DrawImage()) MemImgDraw_Circle(image, x, y, radius, colour, fill, 0, 0);
        return 0;
      });
}

int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill) {
  if (!GraphicsRunning()) return -1;
  return DrawShape(
      AffectedRectOfTriangle(x1, y1, x2, y2, x3, y3),
      [&] { return GHw_DrawTriangle(x1, y1, x2, y2, x3, y3, colour, fill); },
      [&] { return DrawTriangleSoftware(x1, y1, x2, y2, x3, y3, colour, fill); });
}

// --- Graphs -------------------------------------------------------------------------------

namespace {

// The transparency flag of the public Graph draws is 0 or 1: the back ends take it into a
// word of draw flags, where any other value would set unrelated bits.
int TransFlag(int trans) { return trans != 0 ? 1 : 0; }

int DrawGraphAtCore(int x, int y, float xf, float yf, int integerPos, int handle, int trans) {
  trans = TransFlag(trans);
  return DrawGraphFrame(
      handle, [&](const DrawGraphs& d) { return ZkIntRect{x, y, x + d.graph->width, y + d.graph->height}; },
      [&](const DrawGraphs& d) { return GHw_DrawGraphAt(x, y, xf, yf, d.graph, d.blend, trans, integerPos); },
      [&](const DrawGraphs& d) {
        MEMIMG* image = DrawImage();
        if (image != nullptr) MemImgDraw_Image(image, &d.graph->view, x, y, trans, g_GraphicsState.blendImage);
        return 0;
      });
}

// A stretched draw: the devices take the float corners (and the whole ones for their inside
// tests); software drawing takes `soft`, x1, y1, x2, y2 with the fractions still on.
int DrawGraphStretchedCore(const double soft[4], float x1f, float y1f, float x2f, float y2f, int integerPos, int handle,
                           int trans) {
  trans = TransFlag(trans);
  const int x1 = ClampToInt(soft[0]), y1 = ClampToInt(soft[1]), x2 = ClampToInt(soft[2]), y2 = ClampToInt(soft[3]);
  return DrawGraphFrame(
      handle, [&](const DrawGraphs&) { return OrderedRect(x1, y1, x2, y2); },
      [&](const DrawGraphs& d) {
        return GHw_DrawGraphStretched(x1, y1, x2, y2, x1f, y1f, x2f, y2f, d.graph, d.blend, trans, integerPos);
      },
      [&](const DrawGraphs& d) { return DrawGraphStretchedSoftware(soft, d.graph, trans); });
}

}  // namespace

int DrawGraphAt(int x, int y, int graph, int trans) {
  if (!LibraryRunning()) return -1;
  return DrawGraphAtCore(x, y, float(x), float(y), 1, graph, trans);
}

int DrawGraphAtF(float x, float y, int graph, int trans) {
  const float at[2] = {x, y};
  if (!AllFinite(at, 2)) return -1;
  return DrawGraphAtCore(ClampToInt(x), ClampToInt(y), x, y, 0, graph, trans);
}

int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans) {
  const double soft[4] = {double(x1), double(y1), double(x2), double(y2)};
  return DrawGraphStretchedCore(soft, float(x1), float(y1), float(x2), float(y2), 1, graph, trans);
}

int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans) {
  const float corners[4] = {x1, y1, x2, y2};
  if (!AllFinite(corners, 4)) return -1;
  const double soft[4] = {x1, y1, x2, y2};
  return DrawGraphStretchedCore(soft, x1, y1, x2, y2, 0, graph, trans);
}

int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int flipX, int flipY) {
  // A scale of 0 has no picture and a scale or angle that is not a finite number no place.
  if (!std::isfinite(scale) || !std::isfinite(angle) || scale == 0.0) return -1;
  trans = TransFlag(trans);
  // Any value other than 0 mirrors, as in the flipped and sub-rectangle draws; the back ends
  // are handed exactly 0 or 1.
  flipX = flipX != 0 ? 1 : 0;
  flipY = flipY != 0 ? 1 : 0;
  return DrawGraphFrame(
      graph,
      [&](const DrawGraphs& d) {
        return AffectedRectOfRotatedGraph(x, y, d.graph->width, d.graph->height, scale, angle);
      },
      [&](const DrawGraphs& d) {
        return GHw_DrawGraphRotated(x, y, float(x), float(y), scale, angle, d.graph, d.blend, trans, flipX, flipY, 1);
      },
      [&](const DrawGraphs& d) {
        return DrawGraphRotatedSoftware(float(x), float(y), scale, angle, d.graph, trans, flipX, flipY);
      });
}

int DrawCore_GraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                       int trans, int extraFlag) {
  trans = TransFlag(trans);
  const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  if (!AllFinite(corners, 8)) return -1;
  return DrawGraphFrame(
      graph, [&](const DrawGraphs&) { return AffectedRectOfQuad(corners); },
      [&](const DrawGraphs& d) {
        return GHw_DrawGraphQuad(x1, y1, x2, y2, x3, y3, x4, y4, d.graph, d.blend, trans, extraFlag);
      },
      [&](const DrawGraphs& d) {
        const double soft[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
        return DrawGraphQuadSoftware(soft, d.graph, trans);
      });
}

int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int trans) {
  // Corner 3 is the bottom-right one and corner 4 the bottom-left one.
  return DrawCore_GraphQuad(x1, y1, x2, y2, x4, y4, x3, y3, graph, trans, 0);
}

int DrawVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, int graph, int trans) {
  GraphicsState& g = g_GraphicsState;
  if (!GraphicsRunning()) return -1;
  // Software drawing has no vertex-list draw: the call draws nothing there and says so.
  if (!Hardware()) return -1;
  trans = TransFlag(trans);
  WaitWhileInactive();
  if (vertices == nullptr || count < 1) return vertices == nullptr && count != 0 ? -1 : 0;
  for (int i = 0; i < count; i++) {
    const float at[4] = {vertices[i].x, vertices[i].y, vertices[i].u, vertices[i].v};
    if (!AllFinite(at, 4)) return -1;
  }
  GraphRecord* record = nullptr;
  if (graph != -5) {
    DrawGraphs d;
    if (LookupDrawGraphs(graph, &d) < 0) return -1;
    record = d.graph;
    if (!TextureGraph(record)) return 0;
  }

  const VERTEX2D* list = vertices;
  const bool brightWhite = g.brightR == 255 && g.brightG == 255 && g.brightB == 255;
  if (!brightWhite || (g.blendMode != 0 && g.blendParam != 255)) {
    if (EnsureVertexColorBufferSize(sizeof(VERTEX2D) * size_t(count)) < 0) return -1;
    VERTEX2D* copy = static_cast<VERTEX2D*>(g.vertexColorBuffer);
    std::memcpy(copy, vertices, sizeof(VERTEX2D) * size_t(count));
    const auto& scaled = g_MemImgBlendTables.Scaled;
    const int param = Clamp255(g.blendParam);
    for (int i = 0; i < count; i++) {
      const uint32_t c = copy[i].color;
      const uint32_t b = uint32_t(scaled[g.brightB][c & 255]);
      const uint32_t gr = uint32_t(scaled[g.brightG][c >> 8 & 255]);
      const uint32_t r = uint32_t(scaled[g.brightR][c >> 16 & 255]);
      uint32_t a = c >> 24;
      if (g.blendMode != 0) a = uint32_t(scaled[param][a]);
      copy[i].color = a << 24 | r << 16 | gr << 8 | b;
    }
    list = copy;
  }
  return RunDrawFrame(
      true,
      [&] {
        const int32_t* a = g.drawArea;
        return ZkIntRect{a[0], a[1], a[2], a[3]};
      },
      [&] { return GHw_DrawVertexList2D(list, count, primitiveType, record, trans, 0, 0, 0, 0); });
}

int DrawGraphRectList(const GraphRectList* list) {
  if (!LibraryRunning()) return -1;
  if (g_GraphicsState.drawAreaEmpty != 0) return 0;
  WaitWhileInactive();
  if (list == nullptr || (list->count > 0 && list->entries == nullptr)) return -1;
  DrawGraphs d;
  if (LookupDrawGraphs(list->graph, &d) < 0) return -1;
  if (!TextureGraph(d.graph) || list->count < 1) return 0;
  return RunDrawFrame(
      true, [&] { return AffectedRectOfRectList(list); },
      [&] { return GHw_DrawGraphRectList(list, d.graph, d.blend); });
}

// --- Flipped and sub-rectangle draws ------------------------------------------------------

namespace {

// A flip is a stretched draw with the flipped axis' corners swapped. Software drawing takes
// the fraction off the position, as it does for the unmirrored draw, and mirrors the Graph
// over its own size from there; the devices take the exact corners.
int DrawFlipped(double x, double y, int integerPos, int graph, int trans, int flipX, int flipY) {
  const GraphRecord* record = LookupGraphRecord(graph, 0);
  if (record == nullptr) return -1;
  const double w = integerPos ? record->width : record->widthF, h = integerPos ? record->height : record->heightF;
  const double left = flipX != 0 ? x + w : x, right = flipX != 0 ? x : x + w;
  const double top = flipY != 0 ? y + h : y, bottom = flipY != 0 ? y : y + h;
  const double wholeX = std::trunc(x), wholeY = std::trunc(y);
  const double soft[4] = {flipX != 0 ? wholeX + record->width : wholeX, flipY != 0 ? wholeY + record->height : wholeY,
                          flipX != 0 ? wholeX : wholeX + record->width, flipY != 0 ? wholeY : wholeY + record->height};
  return DrawGraphStretchedCore(soft, float(left), float(top), float(right), float(bottom), integerPos, graph, trans);
}

}  // namespace

int DrawGraphFlipped(int x, int y, int graph, int trans, int flipX, int flipY) {
  if (flipX == 0 && flipY == 0) {
    if (LookupGraphRecord(graph, 0) == nullptr) return -1;
    return DrawGraphAt(x, y, graph, trans);
  }
  return DrawFlipped(x, y, 1, graph, trans, flipX, flipY);
}

int DrawGraphFlippedF(float x, float y, int graph, int trans, int flipX, int flipY) {
  const float at[2] = {x, y};
  if (!AllFinite(at, 2)) return -1;
  if (flipX == 0 && flipY == 0) {
    if (LookupGraphRecord(graph, 0) == nullptr) return -1;
    return DrawGraphAtF(x, y, graph, trans);
  }
  return DrawFlipped(x, y, 0, graph, trans, flipX, flipY);
}

int DrawSubRectAt(int x, int y, int srcX, int srcY, int width, int height, int graph, int trans, int flipX,
                  int flipY) {
  if (width < 1 || height < 1) return -1;
  const GraphRecord* record = LookupGraphRecord(graph, 0);
  if (record == nullptr) return -1;
  const int graphW = record->width, graphH = record->height;

  GraphicsState& g = g_GraphicsState;
  int32_t saved[4];
  float savedF[4];
  std::memcpy(saved, g.drawArea, sizeof saved);
  std::memcpy(savedF, g.drawAreaF, sizeof savedF);
  const int32_t savedEmpty = g.drawAreaEmpty;

  // The sub-rectangle's edges; a sum past the int range stays at the start.
  const int right = width > INT_MAX - x ? x : x + width;
  const int bottom = height > INT_MAX - y ? y : y + height;
  int32_t area[4] = {ClampInt(x, saved[0], saved[2]), ClampInt(y, saved[1], saved[3]),
                     ClampInt(right, saved[0], saved[2]), ClampInt(bottom, saved[1], saved[3])};
  std::memcpy(g.drawArea, area, sizeof area);
  for (int i = 0; i < 4; i++) g.drawAreaF[i] = float(area[i]);
  g.drawAreaEmpty = area[0] >= area[2] || area[1] >= area[3] ? 1 : savedEmpty;
  AssignMemImgDrawArea(g.drawArea);

  int result;
  if (flipX != 0 || flipY != 0) {
    const int drawX = flipX != 0 ? x + srcX + width - graphW : x - srcX;
    const int drawY = flipY != 0 ? y + srcY + height - graphH : y - srcY;
    result = DrawGraphFlipped(drawX, drawY, graph, trans, flipX, flipY);
  } else {
    result = DrawGraphAt(x - srcX, y - srcY, graph, trans);
  }

  if (g_MaskState.active != 0) {
    SetDrawClipRect(saved[0], saved[1], saved[2], saved[3]);
  } else {
    std::memcpy(g.drawArea, saved, sizeof saved);
    std::memcpy(g.drawAreaF, savedF, sizeof savedF);
    g.drawAreaEmpty = savedEmpty;
    AssignMemImgDrawArea(g.drawArea);
  }
  return result;
}

int DrawSubRectAtF(float x, float y, int srcX, int srcY, int width, int height, int graph, int trans, int flipX,
                   int flipY) {
  const float at[2] = {x, y};
  if (!AllFinite(at, 2) || width < 1 || height < 1) return -1;
  const int part = MakeSubRectGraph(srcX, srcY, width, height, graph);
  if (part < 0) return -1;
  const int result = DrawGraphFlippedF(x, y, part, trans, flipX, flipY);
  DeleteHandle(part);
  return result;
}

int DrawSubRectStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height, int graph,
                          int trans) {
  const float corners[4] = {x1, y1, x2, y2};
  if (!AllFinite(corners, 4) || width < 1 || height < 1) return -1;
  const int part = MakeSubRectGraph(srcX, srcY, width, height, graph);
  if (part < 0) return -1;
  const int result = DrawGraphStretchedF(x1, y1, x2, y2, part, trans);
  DeleteHandle(part);
  return result;
}

int DrawBaseImageAt(int x, int y, const BaseImage* image) {
  if (image == nullptr) return -1;
  const int graph = CreateGraphFromBaseImage(image, nullptr, 0, 0);
  if (graph < 0) return -1;
  DrawGraphAt(x, y, graph, image->format.aWidth != 0 ? 1 : 0);
  DeleteHandle(graph);
  return 0;
}

int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha) {
  GraphRecord* record = LookupGraphRecord(graph, 0);
  if (record == nullptr || record->body == nullptr) return -1;
  if (x < 0 || y < 0 || width < 1 || height < 1 || int64_t(x) + width > record->width ||
      int64_t(y) + height > record->height) {
    return -1;
  }
  red = Clamp255(red);
  green = Clamp255(green);
  blue = Clamp255(blue);
  alpha = Clamp255(alpha);
  const GraphImageBody* body = record->body;
  const bool wholeBody =
      record->posX == 0 && record->posY == 0 && record->width == body->width && record->height == body->height;
  if (wholeBody && x == 0 && y == 0 && width == record->width && height == record->height) {
    return FillGraphWhole(graph, red, green, blue, alpha, 0);
  }

  if (body->request.texture == 0) {
    const int32_t rect[4] = {x, y, x + width, y + height};
    MemImgDraw_FilledBox(&record->view, rect, MakeScreenColorCode(red, green, blue));
    return 0;
  }

  if (body->request.drawable != 0 && wholeBody) {
    DrawSettingSnapshot snapshot;
    SaveDrawSettings(&snapshot);
    SelectDrawScreen(graph);
    SetDrawClipRect(x, y, x + width, y + height);
    SetBlendModeState(14, alpha);
    DrawCore_FillRect(x, y, x + width, y + height, 0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | blue);
    RestoreDrawSettings(&snapshot);
    return 0;
  }

  BaseImage image;
  std::memset(&image, 0, sizeof image);
  if (AllocARGB8BaseImage(width, height, &image) < 0) return -1;
  ClearBaseImageToColor(&image, red, green, blue, alpha);
  // The fill is not a load: the Graph keeps the source position its pixels came from.
  const int32_t srcX = record->srcX, srcY = record->srcY;
  const float srcXF = record->srcXF, srcYF = record->srcYF;
  const ZkIntRect rect = {0, 0, width, height};
  BltImageRectToGraph(&image, nullptr, &rect, x, y, graph, 0, 0);
  if (GraphRecord* after = LookupGraphRecord(graph, 0)) {
    after->srcX = srcX;
    after->srcY = srcY;
    after->srcXF = srcXF;
    after->srcYF = srcYF;
  }
  FreeBaseImagePixels(&image);
  return 0;
}
