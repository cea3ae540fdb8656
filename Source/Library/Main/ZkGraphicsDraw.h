// ZkGraphicsDraw: the library's 2D draw calls. Every call runs one frame around a single
// device-dependent step: an empty draw area returns 0, an inactive window is waited for, the
// Graph handle is checked, the back end is switched into 2D mode, the mask is prepared and
// applied around the draw, and blend mode 3 is emulated where the device cannot subtract.
// The step goes to the back end through the dispatch layer (ZkGraphicsHw.h) for texture
// Graphs and with hardware drawing, else to the software renderer on the current draw image
// (the software adapters below).
// Depends on the draw state (ZkGraphics.h), the Graph records (ZkGraphicsGraph.h), the mask
// (ZkMask.h) and the software renderer (ZkMemImgDraw.h). Main thread only; no lock.
#pragma once

#include "ZkGraphics.h"

struct BaseImage;
struct GraphRecord;

// Public calls declared in Morvane.h: DrawRectangle, DrawCircleShape, DrawTriangleShape,
// DrawGraphRotated, MakeScreenColorCode.

int DrawCore_FillRect(int x1, int y1, int x2, int y2, uint32_t color);
int DrawCore_OutlineRect(int x1, int y1, int x2, int y2, uint32_t color);
int DrawGraphAt(int x, int y, int graph, int trans);
int DrawGraphAtF(float x, float y, int graph, int trans);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans);
// The Graph's top-left corner goes to (x1, y1), top-right to (x2, y2), bottom-right to
// (x3, y3), bottom-left to (x4, y4).
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int trans);
// Corners in the order top-left, top-right, bottom-left, bottom-right.
int DrawCore_GraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                       int trans, int extraFlag);
// A caller's list of VERTEX2D; `graph` -5 draws untextured. Hardware only (0 otherwise).
int DrawVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, int graph, int trans);
// Rectangles cut from the list's Graph (the font code's glyph batches). Hardware only.
int DrawGraphRectList(const GraphRectList* list);
int DrawSubRectStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height, int graph,
                          int trans);
int DrawSubRectAt(int x, int y, int srcX, int srcY, int width, int height, int graph, int trans, int flipX, int flipY);
int DrawSubRectAtF(float x, float y, int srcX, int srcY, int width, int height, int graph, int trans, int flipX,
                   int flipY);
int DrawGraphFlipped(int x, int y, int graph, int trans, int flipX, int flipY);
int DrawGraphFlippedF(float x, float y, int graph, int trans, int flipX, int flipY);
int DrawBaseImageAt(int x, int y, const BaseImage* image);
// Fills a rectangle of a Graph; -1 for a bad Graph or a rectangle that leaves it.
int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha);

// ---------------------------------------------------------------------------------------
// Rings and affected rectangles (shared with the back ends and the tests)
// ---------------------------------------------------------------------------------------

// One scanline of the circle span table: outer left and right x, inner left and right x,
// and the flag bits below. The x values are signed (a ring may reach past the left edge)
// and held within the 16-bit range.
struct CircleSpan {
  int16_t outerLeft;
  int16_t outerRight;
  int16_t innerLeft;
  int16_t innerRight;
  uint16_t flags;
};
static_assert(sizeof(CircleSpan) == 10, "five 16-bit values per scanline");
constexpr uint16_t CIRCLE_SPAN_OUTER_LEFT = 1;
constexpr uint16_t CIRCLE_SPAN_OUTER_RIGHT = 2;
constexpr uint16_t CIRCLE_SPAN_INNER_LEFT = 4;
constexpr uint16_t CIRCLE_SPAN_INNER_RIGHT = 8;

// The radii of a ring of thickness t drawn at radius r: r + t/2 outside, r - t/2 inside (+1
// for an even t), so that the ring is t pixels wide. In 64 bits: a radius near the int range
// does not overflow.
int64_t RingOuterRadius(int radius, int thickness);
int64_t RingInnerRadius(int radius, int thickness);
// Fills `table` (one entry per scanline 0 .. draw area bottom - 1, zeroed by the caller) for
// the ring at (x, y); only scanlines inside the draw area's vertical range are written.
void BuildCircleSpanTable(int x, int y, int radius, int thickness, CircleSpan* table);

// The line list of a triangle outline for a device's rasteriser: three lines (x1, y1)-(x2,
// y2), (x2, y2)-(x3, y3), (x3, y3)-(x1, y1), six ends, each on the centre of its corner
// pixel (`centre`: where a pixel's centre lies, 0.5 on Direct3D 11, 0 on Direct3D 9) and then
// moved back an eighth of a step along its line. Each line lights the pixels from its first
// corner up to, not including, its second, as the software lines do.
void TriangleOutlineLineEnds(int x1, int y1, int x2, int y2, int x3, int y3, float centre, float out[6][2]);

// Affected rectangles: the screen area a call may change, before the clamp into the draw
// area (ClampRectToDrawArea).
ZkIntRect AffectedRectOfCircle(int x, int y, int radius, int thickness);
ZkIntRect AffectedRectOfTriangle(int x1, int y1, int x2, int y2, int x3, int y3);
ZkIntRect AffectedRectOfRotatedGraph(double x, double y, int width, int height, double scale, double angle);
ZkIntRect AffectedRectOfQuad(const float corners[8]);
ZkIntRect AffectedRectOfRectList(const GraphRectList* list);
// Each edge limited to the draw area's [left, right] or [top, bottom].
ZkIntRect ClampRectToDrawArea(ZkIntRect rect);

// ---------------------------------------------------------------------------------------
// The software steps: one software-renderer call per draw on the current draw image
// (ZkGraphicsDrawSoftware.cpp). All return 0; the thick circle -1 when its table cannot be
// grown, the Graph draws -1 for a corner beyond kSoftwareReach.
// ---------------------------------------------------------------------------------------

// How far from 0 software drawing takes a coordinate or a corner: 2^40 pixels. The renderer
// takes corners up to twice as far (MemImgTriangleReach), which holds what the float
// arithmetic of a turned draw adds to its corners.
constexpr double kSoftwareReach = 1099511627776.0;
// A caller's coordinate as software drawing takes it: the fraction taken off, toward zero.
// False (and *out unchanged) when it lies beyond kSoftwareReach or is not a number.
bool SoftwareCoord(double v, int64_t* out);

int FillRectSoftware(int x1, int y1, int x2, int y2, uint32_t color);
int OutlineRectSoftware(int x1, int y1, int x2, int y2, uint32_t color);
int DrawTriangleSoftware(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
int DrawThickCircleSoftware(int x, int y, int radius, uint32_t color, int thickness);
// The rectangle x1, y1, x2, y2 as the caller gave it (software takes the fractions off).
int DrawGraphStretchedSoftware(const double corners[4], GraphRecord* graph, int trans);
// -1 for a mirrored turn whose corners may lie beyond kSoftwareReach.
int DrawGraphRotatedSoftware(float x, float y, double scale, double angle, GraphRecord* graph, int trans, int flipX,
                             int flipY);
// Corners (x, y pairs) top-left, top-right, bottom-left, bottom-right, as the caller gave them.
int DrawGraphQuadSoftware(const double corners[8], GraphRecord* graph, int trans);
