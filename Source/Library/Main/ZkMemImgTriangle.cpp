// ZkMemImgTriangle: MemImgDraw_Triangle, the software triangle rasteriser: a triangle filled
// with one colour, or textured from a source image at the affine source position of every
// pixel (nearest texel), through the blend mode, parameter and bright colour of the draw
// state and, when textured, the transparent colour or alpha and the blend graph.
// Callers: the four-corner blit (and through it every mirrored rotated image), the graphics
// core's four-corner Graph draw and its filled triangle shape.
// The set-up turns the corners into 14.18 fixed point (value * 262144; positions at pixel
// centres), sorts them by y and by x, takes the u/v gradients in double and splits the
// triangle into a left and a right side, each of one or two edges. The walk then steps both
// sides a whole row at a time, evaluating them at the row's centre line; a row's span runs
// from the pixel that holds the left crossing to the one that holds the right crossing,
// both included, and the bottom corner's row is never drawn. Two quirks are part of where
// the pixels land: whole pixels are taken by division toward zero (so rows and crossings
// left of or above 0 shift), and the row is set back to the middle corner's row when the
// left side turns there, which draws that row twice.
// The fixed-point values are held in 64 bits: within the range the rasteriser takes
// (corners at -8192..8191, refused beyond) they equal the 32-bit ones, and no difference of
// them can overflow.
#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"
#include "ZkSystem.h"

namespace {

using namespace MemImgKernel;

constexpr int64_t kOne = 262144;  // 1.0 in 14.18
constexpr int32_t kLowest = -8192, kHighest = 8191;

bool InRange(int32_t v) { return v >= kLowest && v <= kHighest; }

// One edge of a side: start x and y (14.18), x step per row (14.18) and rows.
struct Slot {
  int64_t x, y, step, rows;
};

// A side: one edge (slot 1 only) or two (slot 0, then slot 1).
struct Side {
  Slot slot[2];
  int inUse;
};

Slot MakeSlot(int64_t startX, int64_t startY, int64_t endX, int64_t endY) {
  Slot s;
  s.x = startX;
  s.y = startY;
  s.rows = (endY - startY) / kOne;
  s.step = s.rows > 0 ? (endX - startX) / s.rows : 0;
  return s;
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

// What a span needs besides its pixels: the flat span loop or the texel row with the
// mapping's reference point and gradients.
struct SpanDrawer {
  bool textured;
  ShapeSpanFn flat;
  ShapeJob flatJob;
  TexelRowFn texel;
  TexelJob texelJob;
  int64_t uRef, vRef;  // U and V of the reference corner, 14.18
  int64_t xRef, yRef;  // its whole-pixel position
  int64_t dudx, dudy, dvdx, dvdy;

  void Draw(uint8_t* d, int32_t n, int64_t x, int64_t row) const {
    if (!textured) {
      flat(flatJob, d, n);
      return;
    }
    // The span's first u and v at its (clipped) first pixel.
    const int64_t u = uRef + dudx * (x - xRef) + dudy * (row - yRef);
    const int64_t v = vRef + dvdx * (x - xRef) + dvdy * (row - yRef);
    texel(texelJob, d, n, u, v);
  }
};

}  // namespace

void MemImgDraw_Triangle(MEMIMG* dest, const MEMIMG* src, const MemImgTriangleVertex vertices[3], int trans,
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
  for (int i = 0; i < 3; i++) {
    const MemImgTriangleVertex& v = vertices[i];
    if (!InRange(v.x) || !InRange(v.y)) return;
    if (textured && (!InRange(v.u) || !InRange(v.v))) return;
  }

  // Corners in 14.18: positions at the pixel centres, source positions at texel corners.
  int64_t X[3], Y[3], U[3], V[3];
  for (int i = 0; i < 3; i++) {
    X[i] = int64_t(vertices[i].x) * kOne + kOne / 2;
    Y[i] = int64_t(vertices[i].y) * kOne + kOne / 2;
    U[i] = textured ? int64_t(vertices[i].u) * kOne : 0;
    V[i] = textured ? int64_t(vertices[i].v) * kOne : 0;
  }
  int byX[3] = {0, 1, 2}, byY[3] = {0, 1, 2};
  SortBy(X, byX);
  SortBy(Y, byY);

  // The determinant and the gradients, from whole-pixel differences to the left corner.
  const int L = byX[0], XM = byX[1], R = byX[2];
  const int64_t dxR = (X[R] - X[L]) / kOne, dyR = (Y[R] - Y[L]) / kOne;
  const int64_t dxM = (X[XM] - X[L]) / kOne, dyM = (Y[XM] - Y[L]) / kOne;
  const int64_t det = dxR * dyM - dxM * dyR;
  if (det == 0) return;  // the corners lie on one line (or coincide)
  SpanDrawer drawer = {};
  drawer.textured = textured;
  if (textured) {
    const int64_t duR = (U[R] - U[L]) / kOne, dvR = (V[R] - V[L]) / kOne;
    const int64_t duM = (U[XM] - U[L]) / kOne, dvM = (V[XM] - V[L]) / kOne;
    const double d = double(det);
    drawer.dudx = Win_DoubleToInt(double(duR * dyM - duM * dyR) * 262144.0 / d);
    drawer.dudy = Win_DoubleToInt(double(duM * dxR - duR * dxM) * 262144.0 / d);
    drawer.dvdx = Win_DoubleToInt(double(dvR * dyM - dvM * dyR) * 262144.0 / d);
    drawer.dvdy = Win_DoubleToInt(double(dvM * dxR - dvR * dxM) * 262144.0 / d);
    drawer.xRef = X[L] / kOne;
    drawer.yRef = Y[L] / kOne;
    drawer.uRef = U[L];
    drawer.vRef = V[L];
  }

  // The two sides.
  const int T = byY[0], M = byY[1], B = byY[2];
  Side left = {}, right = {};
  left.inUse = right.inUse = 1;
  if (Y[T] == Y[M]) {
    // Flat top: both sides end at the bottom corner.
    const int leftTop = X[T] <= X[M] ? T : M, otherTop = leftTop == T ? M : T;
    left.slot[1] = MakeSlot(X[leftTop], Y[leftTop], X[B], Y[B]);
    right.slot[1] = MakeSlot(X[otherTop], Y[otherTop], X[B], Y[B]);
  } else if (Y[M] == Y[B]) {
    // Flat bottom: both sides start at the top corner.
    const int leftBottom = X[M] <= X[B] ? M : B, otherBottom = leftBottom == M ? B : M;
    left.slot[1] = MakeSlot(X[T], Y[T], X[leftBottom], Y[leftBottom]);
    right.slot[1] = MakeSlot(X[T], Y[T], X[otherBottom], Y[otherBottom]);
  } else {
    // The middle corner is on the left when the long edge (top to bottom) slopes further to
    // the right than the upper short edge (top to middle).
    const double s1 = double(X[M] - X[T]) / double((Y[M] - Y[T]) / kOne);
    const double s2 = double(X[B] - X[T]) / double((Y[B] - Y[T]) / kOne);
    Side& two = s2 > s1 ? left : right;
    Side& one = s2 > s1 ? right : left;
    two.inUse = 0;
    two.slot[0] = MakeSlot(X[T], Y[T], X[M], Y[M]);
    // The lower right edge starts one unit right of the middle corner.
    const int64_t lowerStartX = s2 > s1 ? X[M] : X[M] + 1;
    two.slot[1] = MakeSlot(lowerStartX, Y[M], X[B], Y[B]);
    one.slot[1] = MakeSlot(X[T], Y[T], X[B], Y[B]);
  }
  for (const Side* side : {&left, &right}) {
    for (int i = side->inUse; i < 2; i++) {
      if (side->slot[i].rows <= 0) return;
    }
  }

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
  } else {
    drawer.flat = ChooseShapeSpan(db.PixelType, st.BlendMode, p);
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

  // The walk.
  int32_t area[4];
  ClampedDrawArea(dest, area);
  const int bytes = db.Format->bytesPerPixel;
  int64_t leftX = left.slot[left.inUse].x, rightX = right.slot[right.inUse].x;
  int64_t leftStep = left.slot[left.inUse].step, rightStep = right.slot[right.inUse].step;
  int64_t leftRows = left.slot[left.inUse].rows, rightRows = right.slot[right.inUse].rows;
  int64_t row = left.slot[left.inUse].y / kOne;
  int64_t start = leftX / kOne;
  int64_t count = rightX / kOne - start;
  for (;;) {
    // Clip the left end, make the count inclusive, draw what lies inside the area.
    if (start < area[0]) {
      count -= area[0] - start;
      start = area[0];
    }
    count += 1;
    if (row >= area[1] && row < area[3] && start < area[2] && count > 0) {
      const int64_t n = count < area[2] - start ? count : area[2] - start;
      uint8_t* d = dest->Pixels + row * db.Pitch + start * bytes;
      drawer.Draw(d, static_cast<int32_t>(n), start, row);
    }
    // Step both sides a row.
    rightX += rightStep;
    leftX += leftStep;
    start = leftX / kOne;
    count = rightX / kOne - start;
    row += 1;
    leftRows -= 1;
    rightRows -= 1;
    if (leftRows == 0) {
      if (left.inUse == 1) return;
      // The left side turns at the middle corner: its row is set back to that corner's.
      left.inUse = 1;
      const Slot& s = left.slot[1];
      leftStep = s.step;
      leftX = s.x;
      start = leftX / kOne;
      row = s.y / kOne;
      leftRows = s.rows;
      count = rightX / kOne - start;
    }
    if (rightRows == 0) {
      if (right.inUse == 1) return;
      right.inUse = 1;
      const Slot& s = right.slot[1];
      rightStep = s.step;
      rightX = s.x;
      rightRows = s.rows;
      count = rightX / kOne - start;
    }
  }
}
