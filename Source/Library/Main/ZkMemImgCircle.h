// ZkMemImgCircle: the first-octant midpoint circle walk (decision value 3 - 2r) shared by
// the software circle (ZkMemImgDrawFunction3.cpp), the graphics core's ring span table and
// the circles of both back ends, confined to the steps that can reach the draw area.
// The walk's state at any column is known without walking there: at step X (X >= 1, while
// X <= Y) the row offset Y is the largest y with y(y - 1) < r^2 - X^2, and the decision
// value is 2(X + 1)^2 + Y^2 + (Y - 1)^2 - 2r^2. So a walk starts where the area's rows
// begin and jumps over the columns whose rows all lie outside: a huge circle costs the rows
// it shows, not its radius, and every step it takes has the X, Y and decision of the full
// walk. All values are held in 64 bits: any int centre, and radii up to one and a half times
// the int range (a ring's outer edge).
// Each caller draws the step X = 0 itself; the walk here starts at X = 1.
// Pure; header only.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

// Steps taken by every circle walk of the process (diagnostics and tests).
inline std::atomic<uint64_t> g_CircleWalkSteps{0};

namespace circle_walk {

// The offsets k >= 0 from a centre c whose line lies in [first, last], the line of k being
// c + k - shift on the lower (or right) side and c - k on the upper (or left) side: at most
// two intervals, sorted and apart.
struct Reach {
  int64_t lo[2] = {0, 0};
  int64_t hi[2] = {-1, -1};
  int count = 0;

  // The smallest offset >= k in the reach and the end of its interval; false when none.
  bool AtOrAbove(int64_t k, int64_t* at, int64_t* end) const {
    for (int i = 0; i < count; i++) {
      if (hi[i] >= k) {
        *at = lo[i] > k ? lo[i] : k;
        *end = hi[i];
        return true;
      }
    }
    return false;
  }
  // The largest offset <= k in the reach, or -1.
  int64_t AtOrBelow(int64_t k) const {
    for (int i = count - 1; i >= 0; i--) {
      if (lo[i] <= k) return hi[i] < k ? hi[i] : k;
    }
    return -1;
  }
};

inline Reach MakeReach(int64_t c, int64_t shift, int64_t first, int64_t last) {
  int64_t lo[2] = {first - c + shift, c - last};
  int64_t hi[2] = {last - c + shift, c - first};
  if (lo[1] < lo[0]) {
    const int64_t l = lo[0], h = hi[0];
    lo[0] = lo[1], hi[0] = hi[1], lo[1] = l, hi[1] = h;
  }
  Reach reach;
  for (int i = 0; i < 2; i++) {
    const int64_t l = lo[i] < 0 ? 0 : lo[i];
    if (hi[i] < l) continue;
    if (reach.count > 0 && l <= reach.hi[reach.count - 1] + 1) {
      if (hi[i] > reach.hi[reach.count - 1]) reach.hi[reach.count - 1] = hi[i];
      continue;
    }
    reach.lo[reach.count] = l;
    reach.hi[reach.count] = hi[i];
    reach.count++;
  }
  return reach;
}

// Which steps a caller needs for the rows at the walk's Y (the rows c +- Y with the columns
// +-X): every step whose row is inside and whose column offset X is in `cols` (an outline's
// points), only the last step of each run of one Y (a filled circle draws those rows there,
// where they are widest; the outer edge of a ring), or only the first (the inner edge of a
// ring, where they are narrowest).
enum class YRows { kEvery, kLast, kFirst };

struct Window {
  Reach rows;  // offsets whose rows lie in the area
  Reach cols;  // kEvery: offsets whose columns lie in the area
  YRows yRows;
};

// The walk's squares are taken in 64 unsigned bits: a ring's outer radius reaches up to one
// and a half times the int range, and every square below stays under 2^64.

// floor(sqrt(n)) for n < (2^32 - 1)^2.
inline int64_t ISqrt(uint64_t n) {
  uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  while (s > 0 && s * s > n) s--;
  while ((s + 1) * (s + 1) <= n) s++;
  return static_cast<int64_t>(s);
}

// Y at step x (x >= 1): the largest y >= 1 with y(y - 1) < r^2 - x^2, or 0 when there is none
// (the walk has ended before x).
inline int64_t WalkY(int64_t r, int64_t x) {
  if (x >= r) return 0;
  const uint64_t m = uint64_t(r - x) * uint64_t(r + x);
  uint64_t y = static_cast<uint64_t>(std::sqrt(static_cast<double>(m)) + 0.5);
  while (y > 0 && y * (y - 1) >= m) y--;
  while ((y + 1) * y < m) y++;
  return static_cast<int64_t>(y);
}

// The decision value at step x with row offset y (x <= y <= r, so that both squares below
// are at most r^2 / 2).
inline int64_t WalkD(int64_t r, int64_t x, int64_t y) {
  return 2 * ((x + 1) * (x + 1) - (r - y) * (r + y) - y) + 1;
}

// The last column whose Y is at least `lo`, or -1.
inline int64_t LastColumnAtLeast(int64_t r, int64_t lo) {
  if (lo < 1) lo = 1;
  if (lo > r) return -1;
  return ISqrt(uint64_t(r) * uint64_t(r) - uint64_t(lo) * uint64_t(lo - 1) - 1);
}

// The first column whose Y is at most `hi` (hi >= 0).
inline int64_t FirstColumnAtMost(int64_t r, int64_t hi) {
  if (hi >= r) return 0;
  const uint64_t n = uint64_t(r) * uint64_t(r) - uint64_t(hi) * uint64_t(hi + 1);
  const int64_t s = ISqrt(n);
  return uint64_t(s) * uint64_t(s) == n ? s : s + 1;
}

// The next run of steps [*start, *end] at or after step x (row offset y) that the window
// needs; false when no later step reaches the area.
inline bool NextRun(int64_t r, const Window& w, int64_t x, int64_t y, int64_t* start, int64_t* end) {
  bool found = false;
  auto offer = [&](int64_t s, int64_t e) {
    if (s < x) s = x;
    if (e < s) return;
    if (!found || s < *start || (s == *start && e > *end)) {
      *start = s;
      *end = e;
      found = true;
    }
  };
  // The rows at the walk's X.
  int64_t s, e;
  if (w.rows.AtOrAbove(x, &s, &e)) offer(s, e);
  // The rows at the walk's Y.
  if (w.yRows == YRows::kEvery) {
    for (int i = 0; i < w.rows.count; i++) {
      const int64_t first = FirstColumnAtMost(r, w.rows.hi[i]);
      const int64_t last = LastColumnAtLeast(r, w.rows.lo[i]);
      for (int j = 0; j < w.cols.count; j++) {
        offer(first > w.cols.lo[j] ? first : w.cols.lo[j], last < w.cols.hi[j] ? last : w.cols.hi[j]);
      }
    }
  } else if (w.yRows == YRows::kLast) {
    const int64_t k = w.rows.AtOrBelow(y);
    if (k >= 1) {
      const int64_t p = LastColumnAtLeast(r, k);
      offer(p, p);
    }
  } else {
    int64_t k = w.rows.AtOrBelow(y);
    if (k == y && FirstColumnAtMost(r, y) < x) k = w.rows.AtOrBelow(y - 1);
    if (k >= 1) {
      const int64_t p = FirstColumnAtMost(r, k);
      offer(p, p);
    }
  }
  return found;
}

// Walks radius r from X = 1 on and calls step(X, Y, stepsDown) for each step the window
// needs, in the order of the full walk; stepsDown: the decision value is >= 0, so Y is about
// to decrease.
template <typename Step>
void WalkOctant(int64_t r, const Window& w, Step step) {
  if (r < 2) return;  // the walk of radius 0 or 1 ends after the step X = 0
  uint64_t steps = 0;
  int64_t x = 1, y = WalkY(r, 1);
  int64_t d = WalkD(r, 1, y);
  int64_t start = 0, end = 0;
  while (y >= x && NextRun(r, w, x, y, &start, &end)) {
    if (start > x) {
      x = start;
      y = WalkY(r, x);
      if (y < x) break;
      d = WalkD(r, x, y);
    }
    for (; x <= end && y >= x; x++) {
      step(x, y, d >= 0);
      steps++;
      if (d < 0) {
        d += 4 * x + 6;
      } else {
        d += 4 * (x - y) + 10;
        y--;
      }
    }
  }
  g_CircleWalkSteps.fetch_add(steps, std::memory_order_relaxed);
}

}  // namespace circle_walk
