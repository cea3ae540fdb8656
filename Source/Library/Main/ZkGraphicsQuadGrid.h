// ZkGraphicsQuadGrid: where the vertices of the 8 x 8 grid lie on which the Direct3D 11 and 9
// back ends draw a four-corner Graph that is no parallelogram. Both back ends place their
// grids by this one rule, so that quads that share corners meet without cracks or overlaps.
// Pure: no state, header only.
#pragma once

#include <cstdint>

constexpr int32_t kQuadGridSide = 8;  // vertices per row and per column

// The point m / 7 (m = 0..7) of the way along the edge from (ax, ay) to (bx, by). The point
// is worked out from the lesser end (by x, then y) with that end's own fraction, and the ends
// are the corners themselves, so an edge gives the same bits whichever way a quad walks it:
// two quads that share two corners put the same seven segments between them.
inline void QuadGridEdgePoint(float ax, float ay, float bx, float by, int32_t m, float* x, float* y) {
  if (bx < ax || (bx == ax && by < ay)) {
    const float sx = ax, sy = ay;
    ax = bx;
    ay = by;
    bx = sx;
    by = sy;
    m = kQuadGridSide - 1 - m;
  }
  if (m <= 0) {
    *x = ax;
    *y = ay;
  } else if (m >= kQuadGridSide - 1) {
    *x = bx;
    *y = by;
  } else {
    const float t = float(m) / float(kQuadGridSide - 1);
    *x = ax + t * (bx - ax);
    *y = ay + t * (by - ay);
  }
}

// The 64 grid positions (row k, column j at [k * 8 + j]) of the quad with the corners
// (x[0], y[0]) top-left, [1] top-right, [2] bottom-left and [3] bottom-right of the texture.
// Row k runs from k / 7 of the left edge to k / 7 of the right edge and column j sits at j / 7
// of that row, each by its own fraction; the outer rows and columns are the edges' own points.
inline void QuadGridPositions(const float x[4], const float y[4], float gx[64], float gy[64]) {
  constexpr int32_t n = kQuadGridSide;
  for (int32_t k = 0; k < n; k++) {
    float lx, ly, rx, ry;
    QuadGridEdgePoint(x[0], y[0], x[2], y[2], k, &lx, &ly);
    QuadGridEdgePoint(x[1], y[1], x[3], y[3], k, &rx, &ry);
    for (int32_t j = 0; j < n; j++) {
      float& ox = gx[k * n + j];
      float& oy = gy[k * n + j];
      if (k == 0) {
        QuadGridEdgePoint(x[0], y[0], x[1], y[1], j, &ox, &oy);
      } else if (k == n - 1) {
        QuadGridEdgePoint(x[2], y[2], x[3], y[3], j, &ox, &oy);
      } else if (j == 0) {
        ox = lx;
        oy = ly;
      } else if (j == n - 1) {
        ox = rx;
        oy = ry;
      } else {
        const float t = float(j) / float(n - 1);
        ox = lx + t * (rx - lx);
        oy = ly + t * (ry - ly);
      }
    }
  }
}
