// ZkMemImgTriangle: MemImgDraw_Triangle, the software triangle rasteriser: a triangle filled
// with one colour, or textured from a source image at the affine source position of every
// pixel (nearest texel), through the blend mode, parameter and bright colour of the draw
// state and, when textured, the transparent colour or alpha and the blend graph.
// Callers: the four-corner blit (and through it every mirrored rotated image), the graphics
// core's four-corner Graph draw and its filled triangle shape.
// The corners are whole numbers on the pixel grid: corner (x, y) is the top-left corner of
// pixel (x, y), and pixel (x, y) is sampled at its centre (x + 0.5, y + 0.5), as a graphics
// device does. A pixel is drawn when its centre lies inside the triangle, or on a left or top
// edge of it (the top-left rule): a row runs from the first centre at or right of the left
// crossing to the last one before the right crossing, and the rows from the top corner's to
// the one before the bottom corner's. The crossings are found exactly, in whole numbers, so
// two triangles that share an edge (the two halves of a four-corner draw) draw each pixel
// along it once: the one that has it on its left (or top) side. Each edge's crossing is
// stepped from row to row as a whole quotient and its remainder.
// A textured pixel is drawn when the exact source position (u, v) of its centre, at texel
// corners, lies in the source, its far edges included: the position is an affine function
// of the pixel, held as whole numbers over the divisor 2 |det|, so a span's run inside the
// source is found exactly and a triangle whose corners lie in the source covers the pixels
// the flat triangle of the same corners covers. The texel is read at the position in 14.18
// fixed point (value * 262144), stepped from pixel to pixel by the rounded gradients; where
// that rounding puts it outside the source (a sample on the source's edge), the nearest
// texel inside is read, so a sample on the far edge reads the edge texel.
// Corners may lie far beyond the image, up to MemImgTriangleReach (2^41) from 0: only the
// rows of the draw area are walked, and each edge's crossing there is found from the edge's
// own corners, exactly, so a far triangle draws the same pixels in the area as it would on an
// image that held it whole. Corners and source positions within -8192..8191 keep every
// product in 64 bits; farther ones take 128 bits (`Wide`) where the products need it: an
// edge's first crossing, the determinant, and each span's exact source position, from which
// its 14.18 position is rounded at the span's first pixel rather than stepped from a far corner.
#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"

namespace {

using namespace MemImgKernel;

// NOTE: a 128-bit integer of the compiler (GCC and Clang); no standard type holds the
// products of far corners.
using Wide = __int128;

constexpr int64_t kOne = 262144;  // 1.0 in 14.18

// Corners and source positions whose products all stay in 64 bits.
bool Near(int64_t v) { return v >= -8192 && v <= 8191; }
bool WithinReach(int64_t v) { return v >= -MemImgTriangleReach && v <= MemImgTriangleReach; }

// The first whole number at or above n / d, for d > 0.
template <class T>
T CeilDiv(T n, T d) {
  return n >= 0 ? (n + d - 1) / d : -((-n) / d);
}

// The nearest whole number to n / d, for d != 0 (halves away from zero).
template <class T>
T RoundDiv(T n, T d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// Where an edge from (xa, ya) to (xb, yb), ya < yb, crosses the centre line of each row y (at
// y + 0.5): the first pixel whose centre lies at or right of the crossing,
// xa + ceil(((xb - xa) (2 (y - ya) + 1) - dy) / (2 dy)). The quotient and its remainder are
// carried from row to row: the numerator grows by 2 (xb - xa) a row, a whole part of the
// divisor and a remainder, so one division at the start gives every row's crossing.
class EdgeWalk {
 public:
  void Start(int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t y) {
    div_ = 2 * (yb - ya);
    const int64_t dx = xb - xa, rows = 2 * (y - ya) + 1;
    // The crossing lies between xa and xb, so the quotient fits 64 bits; the numerator of a
    // far edge does not.
    int64_t q;
    if (dx > -(int64_t(1) << 31) && dx < (int64_t(1) << 31) && rows < (int64_t(1) << 31)) {
      const int64_t num = dx * rows - (yb - ya);
      q = CeilDiv(num, div_);
      rem_ = q * div_ - num;  // 0 <= rem_ < div_
    } else {
      const Wide num = Wide(dx) * rows - (yb - ya);
      q = static_cast<int64_t>(CeilDiv<Wide>(num, div_));
      rem_ = static_cast<int64_t>(Wide(q) * div_ - num);
    }
    at_ = xa + q;
    const int64_t step = 2 * dx;
    stepWhole_ = step >= 0 ? step / div_ : -CeilDiv(-step, div_);
    stepRem_ = step - stepWhole_ * div_;  // 0 <= stepRem_ < div_
  }
  int64_t At() const { return at_; }
  void Next() {
    // num + step = (q + whole) div + (stepRem - rem), with stepRem - rem in (-div, div).
    at_ += stepWhole_;
    rem_ -= stepRem_;
    if (rem_ < 0) {
      at_ += 1;
      rem_ += div_;
    }
  }

 private:
  int64_t at_ = 0, rem_ = 0, div_ = 1, stepWhole_ = 0, stepRem_ = 0;
};

// The pixels i of [0, n) at which p + i * step lies in [0, hi]: one run, since the value moves
// in a straight line. *first >= *end when there is none.
template <class T>
void ClosedRun(T p, T step, T hi, int32_t n, int32_t* first, int32_t* end) {
  T lo = 0, stop = n;
  const T last = p + (n - 1) * step;
  if (p >= 0 && p <= hi && last >= 0 && last <= hi) {
    // The common case: the whole row.
  } else if (step == 0) {
    stop = 0;
  } else if (step > 0) {
    // p + i step >= 0 from ceil(-p / step); <= hi up to floor((hi - p) / step).
    if (p > hi) {
      stop = 0;
    } else {
      if (p < 0) lo = CeilDiv(-p, step);
      const T h = (hi - p) / step + 1;
      if (h < stop) stop = h;
    }
  } else {
    const T back = -step;
    if (p < 0) {
      stop = 0;
    } else {
      if (p > hi) lo = CeilDiv(p - hi, back);
      const T h = p / back + 1;
      if (h < stop) stop = h;
    }
  }
  if (lo > n) lo = n;
  *first = static_cast<int32_t>(lo);
  *end = static_cast<int32_t>(stop > lo ? stop : lo);
}

// The exchange sort of three vertex numbers by a key: the pairs (0, 1), (0, 2), (1, 2) in
// this order, swapped when the key at the second place is strictly smaller.
void SortBy(const int64_t key[3], int order[3]) {
  static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& pair : kPairs) {
    const int j = pair[0], k = pair[1];
    if (key[order[k]] < key[order[j]]) {
      const int t = order[j];
      order[j] = order[k];
      order[k] = t;
    }
  }
}

// A triangle's spans, gathered and drawn in batches: the row loop (a flat triangle's shape
// spans, a textured one's texel rows) prepares its work once a batch rather than once a row,
// and a thin triangle's rows of a few pixels each cost one call for many.
template <class Span, class Fn, class Job>
class SpanBatch {
 public:
  SpanBatch(Fn fn, const Job& job) : fn_(fn), job_(job) {}
  void Add(const Span& span) {
    spans_[count_] = span;
    if (++count_ == kSize) Flush();
  }
  void Flush() {
    if (count_ > 0) fn_(job_, spans_, count_);
    count_ = 0;
  }

 private:
  static constexpr int32_t kSize = 64;
  Fn fn_;
  const Job& job_;
  int32_t count_ = 0;
  Span spans_[kSize];
};
using FlatBatch = SpanBatch<SpanAt, ShapeSpansFn, ShapeJob>;
using TexelBatch = SpanBatch<TexelSpan, TexelRowFn, TexelJob>;

// What a span needs besides its pixels: the flat spans' loop or the texel row with the
// mapping's origin and gradients.
struct SpanDrawer {
  ShapeSpansFn flat;
  ShapeJob flatJob;
  TexelRowFn texel;
  TexelJob texelJob;
  // The 14.18 position of the centre of pixel (x, row) is uOrigin + dudx x + dudy row, and v
  // likewise. Near corners keep every term within 2^60: a step of at most 2^47 units (a
  // difference of products of differences within 2^14, over a determinant of at least 1) times
  // a column or row of the triangle or a corner's, within 2^13 of 0.
  int64_t uOrigin, vOrigin;
  int64_t dudx, dudy, dvdx, dvdy;
  // The exact source position of the centre of pixel (x, y) is u = uNum(x, y) / den texels,
  // uNum = uBase + uX (2 x + 1) + uY (2 y + 1) (den > 0), and the same for v; the pixels whose
  // exact u lies in [0, uTop] and v in [0, vTop] (uTop = width den) are drawn.
  int64_t uBase, uX, uY, uTop, vBase, vX, vY, vTop;
  int bytes;  // a destination pixel's

  int64_t U(int64_t x, int64_t row) const { return uOrigin + dudx * x + dudy * row; }
  int64_t V(int64_t x, int64_t row) const { return vOrigin + dvdx * x + dvdy * row; }

  void Draw(TexelBatch& batch, uint8_t* d, int32_t n, int64_t x, int64_t row) const {
    // The span's pixels whose exact sample lies in the source.
    const int64_t uFirst = uBase + uX * (2 * x + 1) + uY * (2 * row + 1);
    const int64_t vFirst = vBase + vX * (2 * x + 1) + vY * (2 * row + 1);
    const int64_t steps = 2 * int64_t(n - 1);
    const int64_t uLast = uFirst + uX * steps, vLast = vFirst + vX * steps;
    int32_t first = 0, end = n;
    // Mostly the whole span: both ends of it lie in the source (as unsigned, below 0 is far
    // above the top).
    if (!(uint64_t(uFirst) <= uint64_t(uTop) && uint64_t(uLast) <= uint64_t(uTop) &&
          uint64_t(vFirst) <= uint64_t(vTop) && uint64_t(vLast) <= uint64_t(vTop))) {
      int32_t ua, ue, va, ve;
      ClosedRun(uFirst, 2 * uX, uTop, n, &ua, &ue);
      ClosedRun(vFirst, 2 * vX, vTop, n, &va, &ve);
      first = ua > va ? ua : va;
      end = ue < ve ? ue : ve;
      if (first >= end) return;
    }
    x += first;
    // The run from the u and v at the centre of its first pixel.
    batch.Add({d + ptrdiff_t(first) * bytes, end - first, U(x, row), V(x, row)});
  }
};

// The spans of a textured triangle with a far corner: the exact positions of SpanDrawer in
// 128 bits, and each span's 14.18 position rounded from its exact one at its first drawn pixel
// (where it lies in the source), so no rounding is carried from a far corner. A far corner
// often magnifies the source a great deal, where the step's rounding (up to half a unit a
// pixel) would carry a texel boundary several pixels along a span: a span is drawn in runs of
// `run` pixels, each started from its exact position, so that a boundary moves by half a
// pixel at most.
struct FarSpanDrawer {
  const SpanDrawer* spans;  // the texel row, its job and the pixel size
  Wide uBase, uX, uY, uTop, vBase, vX, vY, vTop, den;
  int32_t run;

  // num / den in 14.18, to the nearest unit, for 0 <= num.
  int64_t Fixed(Wide num) const {
    const Wide q = num / den, r = num - q * den;
    return static_cast<int64_t>(q) * kOne + static_cast<int64_t>((r * kOne + den / 2) / den);
  }

  void Draw(uint8_t* d, int32_t n, int64_t x, int64_t row) const {
    const Wide uFirst = uBase + uX * (2 * x + 1) + uY * (2 * row + 1);
    const Wide vFirst = vBase + vX * (2 * x + 1) + vY * (2 * row + 1);
    int32_t ua, ue, va, ve;
    ClosedRun(uFirst, 2 * uX, uTop, n, &ua, &ue);
    ClosedRun(vFirst, 2 * vX, vTop, n, &va, &ve);
    const int32_t first = ua > va ? ua : va, end = ue < ve ? ue : ve;
    for (int32_t i = first; i < end; i += run) {
      const TexelSpan span = {d + ptrdiff_t(i) * spans->bytes, end - i < run ? end - i : run,
                              Fixed(uFirst + 2 * uX * i), Fixed(vFirst + 2 * vX * i)};
      spans->texel(spans->texelJob, &span, 1);
    }
  }
};

// A triangle's rows inside the draw area: where each begins and ends, from the crossings of
// its long edge (top corner to bottom corner) and its short edges (through the middle corner),
// stepped from row to row, the short edge restarted at the middle corner's row.
struct RowWalk {
  EdgeWalk longEdge, shortEdge;
  int64_t firstRow, endRow;
  int64_t xM, yM, xB, yB;  // the middle and bottom corners
  int64_t left, right;     // the draw area's columns
  bool middleRight;        // the middle corner lies right of the long edge
  uint8_t* pixels;         // the image's first pixel
  ptrdiff_t pitch;
  int bytes;

  // span(d, n, x, row): the row's n pixels from column x, d the first's address.
  template <class Span>
  void Walk(Span&& span) {
    // The rows above the middle corner's, then those from it, the short edge restarted there.
    const int64_t middle = yM < firstRow ? firstRow : yM > endRow ? endRow : yM;
    if (middleRight) {
      Rows<true>(firstRow, middle, span);
    } else {
      Rows<false>(firstRow, middle, span);
    }
    if (middle == endRow) return;
    if (middle == yM) shortEdge.Start(xM, yM, xB, yB, yM);
    if (middleRight) {
      Rows<true>(middle, endRow, span);
    } else {
      Rows<false>(middle, endRow, span);
    }
  }

 private:
  template <bool MiddleRight, class Span>
  void Rows(int64_t row, int64_t stop, Span& span) {
    // The loop's own copies of the edges and the image, held in registers.
    EdgeWalk l = longEdge, s = shortEdge;
    uint8_t* const at = pixels;
    const ptrdiff_t rowBytes = pitch;
    const int64_t lo = left, hi = right;
    const int size = bytes;
    for (; row < stop; row++, l.Next(), s.Next()) {
      int64_t start = MiddleRight ? l.At() : s.At();
      int64_t end = MiddleRight ? s.At() : l.At();
      if (start < lo) start = lo;
      if (end > hi) end = hi;
      if (end <= start) continue;
      span(at + row * rowBytes + start * size, static_cast<int32_t>(end - start), start, row);
    }
    longEdge = l;
    shortEdge = s;
  }
};

// A 14.18 step held to +-2^62: a step that large moves a span's position past any source in
// one pixel, so such a span has one pixel to draw, and the step is never taken inside it.
int64_t HeldStep(Wide step) {
  const Wide most = Wide(1) << 62;
  return static_cast<int64_t>(step > most ? most : step < -most ? -most : step);
}

}  // namespace

void MemImgDraw_Triangle(MEMIMG* dest, const MEMIMG* src, const MemImgTriangleVertex vertices[3], int trans,
                         const MEMIMG* blend, uint32_t color) {
  if (vertices == nullptr) return;
  const MemImgTriangleVertex64 wide[3] = {{vertices[0].x, vertices[0].y, vertices[0].u, vertices[0].v},
                                          {vertices[1].x, vertices[1].y, vertices[1].u, vertices[1].v},
                                          {vertices[2].x, vertices[2].y, vertices[2].u, vertices[2].v}};
  MemImgDraw_Triangle64(dest, src, wide, trans, blend, color);
}

void MemImgDraw_Triangle64(MEMIMG* dest, const MEMIMG* src, const MemImgTriangleVertex64 vertices[3], int trans,
                           const MEMIMG* blend, uint32_t color) {
  if (dest == nullptr || vertices == nullptr || !IsMemImgValid(dest)) return;
  if (src != nullptr && !IsMemImgValid(src)) return;
  const MemImgBase& db = *dest->Base;
  // Entry checks: the flag counts only for a source with a transparent colour; the image
  // pair must fit; a paletted or alpha destination is never drawn on.
  const bool textured = src != nullptr;
  const bool transOn = textured && trans != 0 && src->Base->TransColorOn != 0;
  if (textured && src->Base->PixelType != db.PixelType) return;
  if (db.Paletted == 1 || db.HasAlpha == 1) return;
  if (textured && blend != nullptr && !BlendGraphCovers(blend, src)) return;
  bool nearCorners = true;
  for (int i = 0; i < 3; i++) {
    const MemImgTriangleVertex64& v = vertices[i];
    if (!WithinReach(v.x) || !WithinReach(v.y)) return;
    nearCorners = nearCorners && Near(v.x) && Near(v.y) && (!textured || (Near(v.u) && Near(v.v)));
  }

  // The determinant and the gradients, from whole-pixel differences to the left corner.
  int byX[3] = {0, 1, 2}, byY[3] = {0, 1, 2};
  {
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; i++) {
      X[i] = vertices[i].x;
      Y[i] = vertices[i].y;
    }
    SortBy(X, byX);
    SortBy(Y, byY);
  }
  const int L = byX[0], XM = byX[1], R = byX[2];
  const int64_t xL = vertices[L].x, yL = vertices[L].y;
  const int64_t dxR = vertices[R].x - xL, dyR = vertices[R].y - yL;
  const int64_t dxM = vertices[XM].x - xL, dyM = vertices[XM].y - yL;
  const Wide wideDet = Wide(dxR) * dyM - Wide(dxM) * dyR;
  if (wideDet == 0) return;  // the corners lie on one line (or coincide)
  SpanDrawer drawer = {};
  FarSpanDrawer farSpans = {};
  if (textured && (src->Width <= 0 || src->Height <= 0)) return;
  if (textured && !nearCorners) {
    // The mapping of the near form below, in 128 bits, exact per span (FarSpanDrawer).
    const Wide uL = vertices[L].u, vL = vertices[L].v;
    const Wide duR = vertices[R].u - uL, dvR = vertices[R].v - vL;
    const Wide duM = vertices[XM].u - uL, dvM = vertices[XM].v - vL;
    const Wide nuX = duR * dyM - duM * dyR, nuY = duM * dxR - duR * dxM;
    const Wide nvX = dvR * dyM - dvM * dyR, nvY = dvM * dxR - dvR * dxM;
    drawer.dudx = HeldStep(RoundDiv<Wide>(nuX * kOne, wideDet));
    drawer.dvdx = HeldStep(RoundDiv<Wide>(nvX * kOne, wideDet));
    const Wide sign = wideDet > 0 ? 1 : -1;
    farSpans.spans = &drawer;
    farSpans.den = 2 * wideDet * sign;
    farSpans.uX = nuX * sign;
    farSpans.uY = nuY * sign;
    farSpans.uBase = uL * farSpans.den - farSpans.uX * 2 * xL - farSpans.uY * 2 * yL;
    farSpans.uTop = Wide(src->Width) * farSpans.den;
    farSpans.vX = nvX * sign;
    farSpans.vY = nvY * sign;
    farSpans.vBase = vL * farSpans.den - farSpans.vX * 2 * xL - farSpans.vY * 2 * yL;
    farSpans.vTop = Wide(src->Height) * farSpans.den;
    // Runs of at most as many pixels as a step has units (1 to 256): the rounding moves a
    // position by half a unit a pixel at most, so by half a step over such a run.
    farSpans.run = 256;
    for (const int64_t step : {drawer.dudx, drawer.dvdx}) {
      const int64_t units = step < 0 ? -step : step;
      if (units != 0 && units < farSpans.run) farSpans.run = static_cast<int32_t>(units);
    }
  } else if (textured) {
    const int64_t det = static_cast<int64_t>(wideDet);
    const int64_t uL = vertices[L].u, vL = vertices[L].v;
    const int64_t duR = vertices[R].u - uL, dvR = vertices[R].v - vL;
    const int64_t duM = vertices[XM].u - uL, dvM = vertices[XM].v - vL;
    // u = uL + (nuX (x - xL) + nuY (y - yL)) / det, v likewise, x and y on the pixel grid.
    const int64_t nuX = duR * dyM - duM * dyR, nuY = duM * dxR - duR * dxM;
    const int64_t nvX = dvR * dyM - dvM * dyR, nvY = dvM * dxR - dvR * dxM;
    // The 14.18 steps, rounded to the nearest unit, and the values at the centre of the left
    // corner's pixel (half a step in x and in y from the corner), carried to pixel (0, 0).
    drawer.dudx = RoundDiv(nuX * kOne, det);
    drawer.dudy = RoundDiv(nuY * kOne, det);
    drawer.dvdx = RoundDiv(nvX * kOne, det);
    drawer.dvdy = RoundDiv(nvY * kOne, det);
    const int64_t uRef = uL * kOne + RoundDiv((nuX + nuY) * (kOne / 2), det);
    const int64_t vRef = vL * kOne + RoundDiv((nvX + nvY) * (kOne / 2), det);
    drawer.uOrigin = uRef - drawer.dudx * xL - drawer.dudy * yL;
    drawer.vOrigin = vRef - drawer.dvdx * xL - drawer.dvdy * yL;
    // The exact positions, over the positive divisor den = 2 |det|: at the centre of pixel
    // (x, y), u den = uL den + nuX' (2 x + 1 - 2 xL) + nuY' (2 y + 1 - 2 yL), with the signs of
    // nuX and nuY turned when det < 0.
    const int64_t sign = det > 0 ? 1 : -1, den = 2 * det * sign;
    drawer.uX = nuX * sign;
    drawer.uY = nuY * sign;
    drawer.uBase = uL * den - drawer.uX * 2 * xL - drawer.uY * 2 * yL;
    drawer.uTop = int64_t(src->Width) * den;
    drawer.vX = nvX * sign;
    drawer.vY = nvY * sign;
    drawer.vBase = vL * den - drawer.vX * 2 * xL - drawer.vY * 2 * yL;
    drawer.vTop = int64_t(src->Height) * den;
  }

  // The corners by row: the long edge runs from the top corner to the bottom one, the short
  // edges through the middle corner, which lies right of the long edge when `cross` > 0.
  const int T = byY[0], M = byY[1], B = byY[2];
  const int64_t xT = vertices[T].x, yT = vertices[T].y, xM = vertices[M].x, yM = vertices[M].y;
  const int64_t xB = vertices[B].x, yB = vertices[B].y;
  const Wide cross = Wide(xM - xT) * (yB - yT) - Wide(xB - xT) * (yM - yT);
  if (cross == 0) return;
  const bool middleRight = cross > 0;

  // The span loops.
  const MemImgDrawState& st = g_MemImgDrawState;
  const int32_t p = DrawParam();
  if (textured) {
    const MemImgBase& sb = *src->Base;
    const bool bright = !IsMemImgBrightWhite(st.Bright);
    SourceLoopChoice choice;
    if (!ChooseSourceLoop(st.BlendMode, p, sb, blend != nullptr, bright, transOn, &choice)) return;
    drawer.texel = TexelRowFor(sb.PixelType, choice);
    if (drawer.texel == nullptr) return;
    TexelJob& job = drawer.texelJob;
    job.x = MakeDrawCtx(p, st.Bright, &sb);
    job.src = src->Pixels;
    job.sPitch = sb.Pitch;
    job.graph = blend != nullptr ? blend->Pixels : nullptr;
    job.gPitch = blend != nullptr ? blend->Base->Pitch : 0;
    job.uLimit = uint64_t(src->Width) << 18;
    job.vLimit = uint64_t(src->Height) << 18;
    job.du = drawer.dudx;
    job.dv = drawer.dvdx;
    job.held = true;
    FitTexelLanes(job);
  } else {
    drawer.flat = ChooseShapeSpans(db.PixelType, st.BlendMode, p);
    if (drawer.flat == nullptr) return;
    drawer.flatJob.x = MakeDrawCtx(p, st.Bright, nullptr);
    // The flat triangle scales its colour through the scaled-value rows even for a white
    // bright colour (where they change nothing), unlike the other shapes.
    const uint32_t c = db.PixelType == 0 ? (color & 0xFFFFu) : color;
    const Ctx& x = drawer.flatJob.x;
    if (db.PixelType == 0) {
      drawer.flatJob.colour = uint32_t(x.Sb[2][c >> 11]) << 11 | uint32_t(x.Sb[1][(c >> 5) & 63]) << 5 |
                              uint32_t(x.Sb[0][c & 31]);
    } else {
      drawer.flatJob.colour = (c & 0xFF000000u) | uint32_t(x.Sb[2][(c >> 16) & 255]) << 16 |
                              uint32_t(x.Sb[1][(c >> 8) & 255]) << 8 | uint32_t(x.Sb[0][c & 255]);
    }
  }

  // The walk, over the rows of the area only.
  int32_t area[4];
  ClampedDrawArea(dest, area);
  const int bytes = db.Format->bytesPerPixel;
  drawer.bytes = bytes;
  RowWalk rows;
  rows.firstRow = yT > area[1] ? yT : area[1];
  rows.endRow = yB < area[3] ? yB : area[3];
  if (rows.firstRow >= rows.endRow) return;
  rows.longEdge.Start(xT, yT, xB, yB, rows.firstRow);
  if (rows.firstRow < yM) {
    rows.shortEdge.Start(xT, yT, xM, yM, rows.firstRow);
  } else if (rows.firstRow > yM) {
    rows.shortEdge.Start(xM, yM, xB, yB, rows.firstRow);
  }
  rows.xM = xM;
  rows.yM = yM;
  rows.xB = xB;
  rows.yB = yB;
  rows.left = area[0];
  rows.right = area[2];
  rows.middleRight = middleRight;
  rows.pixels = dest->Pixels;
  rows.pitch = db.Pitch;
  rows.bytes = bytes;
  if (textured && !nearCorners) {
    rows.Walk([&](uint8_t* d, int32_t n, int64_t x, int64_t row) { farSpans.Draw(d, n, x, row); });
  } else if (textured) {
    TexelBatch batch(drawer.texel, drawer.texelJob);
    bool inside = true;
    for (int i = 0; i < 3; i++) {
      inside = inside && vertices[i].u >= 0 && vertices[i].u <= src->Width && vertices[i].v >= 0 &&
               vertices[i].v <= src->Height;
    }
    if (inside) {
      // Every corner's source position lies in the source, so the exact sample of every pixel
      // drawn (a centre in the triangle, or on its edge) does too: no span needs the test.
      const SpanDrawer& sd = drawer;
      rows.Walk([&batch, &sd](uint8_t* d, int32_t n, int64_t x, int64_t row) {
        batch.Add({d, n, sd.U(x, row), sd.V(x, row)});
      });
    } else {
      rows.Walk([&](uint8_t* d, int32_t n, int64_t x, int64_t row) { drawer.Draw(batch, d, n, x, row); });
    }
    batch.Flush();
  } else {
    FlatBatch batch(drawer.flat, drawer.flatJob);
    rows.Walk([&batch](uint8_t* d, int32_t n, int64_t, int64_t) { batch.Add({d, n}); });
    batch.Flush();
  }
}
