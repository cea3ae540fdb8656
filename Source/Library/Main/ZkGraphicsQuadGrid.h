// ZkGraphicsQuadGrid: where the vertices of the 8 x 8 grid lie on which the Direct3D 11 and 9
// back ends draw a four-corner Graph that is no parallelogram. Both back ends place their
// grids by this one rule, so that quads that share corners meet without cracks or overlaps.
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

// The 64 grid positions (row k, column j at [k * 8 + j]) of the quad with the corners
// (x[0], y[0]) top-left, [1] top-right, [2] bottom-left and [3] bottom-right of the texture.
// Row k runs from k / 7 of the left edge to k / 7 of the right edge and column j sits at j / 7
// of that row, each by its own fraction; the outer rows and columns are the edges' own points.
inline void QuadGridPositions(const float x[4], const float y[4], float gx[64], float gy[64]) {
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
    const float lx = leftX[k], ly = leftY[k], rx = rightX[k], ry = rightY[k];
    gx[k * n] = lx;
    gy[k * n] = ly;
    for (int32_t j = 1; j < n - 1; j++) {
      gx[k * n + j] = lx + kQuadGridFraction[j] * (rx - lx);
      gy[k * n + j] = ly + kQuadGridFraction[j] * (ry - ly);
    }
    gx[k * n + n - 1] = rx;
    gy[k * n + n - 1] = ry;
  }
}
