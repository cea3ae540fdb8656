// ZkGraphicsQuadGrid: where the vertices of the 8 x 8 grid lie on which the Direct3D 11 and 9
// back ends draw a four-corner Graph that is no parallelogram, and the quads that cover a
// parallelogram with the same points around its rim. Both back ends place every four-corner
// draw by these rules, so that quads that share corners meet without cracks or overlaps
// whether each is drawn as a grid or as a parallelogram.
// Pure: no state, header only.
#pragma once

#include <cstdint>

constexpr int32_t kQuadGridSide = 8;  // vertices per row and per column

// The fractions 0, 1/7, ..., 1 of the grid's rows and columns, each its own division.
constexpr float kQuadGridFraction[kQuadGridSide] = {0.0f / 7, 1.0f / 7, 2.0f / 7, 3.0f / 7,
                                                    4.0f / 7, 5.0f / 7, 6.0f / 7, 7.0f / 7};

// The eight points 0, 1/7, ..., 1 of the way along the edge from (ax, ay) to (bx, by). They
// are worked out from the lesser end (by x, then y) with that end's own fractions, and the
// ends are the corners themselves, so an edge gives the same bits whichever way a quad walks
// it: two quads that share two corners put the same seven segments between them.
inline void QuadGridEdge(float ax, float ay, float bx, float by, float ex[kQuadGridSide], float ey[kQuadGridSide]) {
  constexpr int32_t last = kQuadGridSide - 1;
  const bool turned = bx < ax || (bx == ax && by < ay);
  const float fx = turned ? bx : ax, fy = turned ? by : ay, tx = turned ? ax : bx, ty = turned ? ay : by;
  for (int32_t m = 1; m < last; m++) {
    const int32_t i = turned ? last - m : m;
    ex[i] = fx + kQuadGridFraction[m] * (tx - fx);
    ey[i] = fy + kQuadGridFraction[m] * (ty - fy);
  }
  ex[0] = ax;
  ey[0] = ay;
  ex[last] = bx;
  ey[last] = by;
}

// The value at step k (0..7) of the grid's way from a to b: b itself at the last step, so
// that the far edge's texture coordinates are the tile's own.
inline float QuadGridStep(int32_t k, float a, float b) {
  return k == kQuadGridSide - 1 ? b : a + kQuadGridFraction[k] * (b - a);
}

// The 28 grid positions on the rim (row k, column j at [k * 8 + j]; rows 0 and 7, columns 0
// and 7) of the quad with the corners (x[0], y[0]) top-left, [1] top-right, [2] bottom-left
// and [3] bottom-right of the texture: the edges' own points. The inner positions are left
// as they are.
inline void QuadGridRim(const float x[4], const float y[4], float gx[64], float gy[64]) {
  constexpr int32_t n = kQuadGridSide;
  float topX[n], topY[n], bottomX[n], bottomY[n], leftX[n], leftY[n], rightX[n], rightY[n];
  QuadGridEdge(x[0], y[0], x[1], y[1], topX, topY);
  QuadGridEdge(x[2], y[2], x[3], y[3], bottomX, bottomY);
  QuadGridEdge(x[0], y[0], x[2], y[2], leftX, leftY);
  QuadGridEdge(x[1], y[1], x[3], y[3], rightX, rightY);
  for (int32_t j = 0; j < n; j++) {
    gx[j] = topX[j];
    gy[j] = topY[j];
    gx[(n - 1) * n + j] = bottomX[j];
    gy[(n - 1) * n + j] = bottomY[j];
  }
  for (int32_t k = 1; k < n - 1; k++) {
    gx[k * n] = leftX[k];
    gy[k * n] = leftY[k];
    gx[k * n + n - 1] = rightX[k];
    gy[k * n + n - 1] = rightY[k];
  }
}

// The 64 grid positions of the quad (as QuadGridRim). Row k runs from k / 7 of the left edge
// to k / 7 of the right edge and column j sits at j / 7 of that row, each by its own
// fraction; the outer rows and columns are the edges' own points.
inline void QuadGridPositions(const float x[4], const float y[4], float gx[64], float gy[64]) {
  constexpr int32_t n = kQuadGridSide;
  QuadGridRim(x, y, gx, gy);
  for (int32_t k = 1; k < n - 1; k++) {
    const float lx = gx[k * n], ly = gy[k * n], rx = gx[k * n + n - 1], ry = gy[k * n + n - 1];
    for (int32_t j = 1; j < n - 1; j++) {
      gx[k * n + j] = lx + kQuadGridFraction[j] * (rx - lx);
      gy[k * n + j] = ly + kQuadGridFraction[j] * (ry - ly);
    }
  }
}

// A parallelogram is drawn as these 13 quads of rim positions (grid indices; each quad drawn
// as the triangles (0, 1, 2) and (3, 2, 1)) instead of one quad across its diagonal: an edge
// it shares with a neighbour drawn as a grid (or as these quads) is then cut at the same
// points and drawn from the same seven segments on both sides. Drawn whole, the one line
// and the neighbour's seven segments part by rounding steps, and pixels centred between
// them are left out or drawn twice. The quads: fans from the left edge's points of rows 1
// and 6 over the top and bottom edges, and five bands from the left edge to the right one
// between them (26 triangles, each wound as the quad's corners top-left, top-right,
// bottom-left). The texture is one affine map over a parallelogram, so any cover shows the
// same texels.
constexpr int32_t kQuadRimQuadCount = 13;
constexpr uint8_t kQuadRimQuads[kQuadRimQuadCount][4] = {
    {0, 1, 8, 2},     {2, 3, 8, 4},     {4, 5, 8, 6},     {6, 7, 8, 15},     {8, 15, 16, 23},
    {16, 23, 24, 31}, {24, 31, 32, 39}, {32, 39, 40, 47}, {40, 47, 48, 55},  {56, 48, 57, 58},
    {58, 48, 59, 60}, {60, 48, 61, 62}, {62, 48, 63, 55}};

// The corners of the 13 rim quads of the parallelogram (corners as QuadGridRim) in the order
// of kQuadRimQuads, with the texture running from (u0, v0) at the top-left corner to (u1, v1)
// at the bottom-right one as over the grid; `Corner` has the float fields x, y, u, v, bu, bv
// (the blend position, 0 here).
template <class Corner>
void QuadRimCorners(const float x[4], const float y[4], float u0, float v0, float u1, float v1,
                    Corner out[kQuadRimQuadCount][4]) {
  float gx[64], gy[64];
  QuadGridRim(x, y, gx, gy);
  for (int32_t q = 0; q < kQuadRimQuadCount; q++) {
    for (int32_t k = 0; k < 4; k++) {
      const int32_t i = kQuadRimQuads[q][k];
      Corner& c = out[q][k];
      c.x = gx[i];
      c.y = gy[i];
      c.u = QuadGridStep(i % kQuadGridSide, u0, u1);
      c.v = QuadGridStep(i / kQuadGridSide, v0, v1);
      c.bu = 0.0f;
      c.bv = 0.0f;
    }
  }
}

// True when each edge of the quad (corners top-left, top-right, bottom-left, bottom-right) is
// exactly level or upright. The grid's points on such an edge keep its y (or x) bit for bit,
// so the edge drawn whole covers the pixels its seven segments cover: one quad of two
// triangles meets every neighbour.
inline bool QuadEdgesLevelOrUpright(const float x[4], const float y[4]) {
  auto straight = [&](int32_t a, int32_t b) { return x[a] == x[b] || y[a] == y[b]; };
  return straight(0, 1) && straight(1, 3) && straight(3, 2) && straight(2, 0);
}
