// ZkMemImgRotate: MemImgDraw_Rotated, a whole software image turned about a centre point and
// scaled along its own axes (the software half of the rotated Graph draw), and
// MemImgDraw_FourCorner, an image mapped onto four free corner points as two textured
// triangles (MemImgDraw_Triangle), which takes every mirrored (turned) rotated image.
// The rotated scan: the corners of the turned image give a box (2 pixels of margin before,
// 4 after) clipped to the draw area; every pixel of the box is mapped back into the source
// by the inverse turn and scale in 14.18 fixed point (value * 262144), stepped by additions
// along a row and from row to row, and takes the source pixel whose square holds it; a point
// on the squares' boundary goes to the square whose left or top edge it is on the screen.
// The set-up follows a fixed order of float operations (the sine and cosine, the half
// extents, the corners, the steps), so that a draw places its pixels the same on every
// run; every float-to-int conversion goes through Win_DoubleToInt. Positions, steps and
// corners are then held in 64 bits: a far centre or a large scale cannot overflow them.
// Source rows are addressed from the source's pitch, so sources and blend graphs of any
// height are drawn.
#include <cmath>

#include "ZkBaseFn.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"
#include "ZkSystem.h"

namespace {

using namespace MemImgKernel;

constexpr int64_t kOne = 262144;  // 1.0 in 14.18

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t FloatToInt(float v) { return Win_DoubleToInt(double(v)); }

// The same for the corners' offsets from the centre, which a large scale takes beyond the int
// range: truncated toward zero and held to +-2^62 (infinity included; NaN gives -2^62).
int64_t FloatToInt64(float v) {
  constexpr float kMost = 4611686018427387904.0f;  // 2^62
  if (!(v > -kMost)) return -(int64_t(1) << 62);
  if (!(v < kMost)) return int64_t(1) << 62;
  return static_cast<int64_t>(v);
}

// The source position of destination pixel (x, y), before the centre pixel's offset.
int64_t MapU(int64_t x, int64_t y, int64_t cx, int64_t cy, int32_t c, int32_t s, float scale) {
  const int64_t sum = (x - cx) * c - (y - cy) * s;
  return FloatToInt(float(sum) / scale);
}
int64_t MapV(int64_t x, int64_t y, int64_t cx, int64_t cy, int32_t c, int32_t s, float scale) {
  const int64_t sum = (y - cy) * c + (x - cx) * s;
  return FloatToInt(float(sum) / scale);
}

// Whether the four-corner blit hands its corners to the rasteriser (FourCornerBoxMeetsArea),
// for corners held in 64 bits.
bool BoxMeetsArea(const int64_t corners[4][2], const int32_t area[4]) {
  int64_t minX = corners[0][0], maxX = corners[0][0], minY = corners[0][1], maxY = corners[0][1];
  for (int i = 1; i < 4; i++) {
    minX = corners[i][0] < minX ? corners[i][0] : minX;
    maxX = corners[i][0] > maxX ? corners[i][0] : maxX;
    minY = corners[i][1] < minY ? corners[i][1] : minY;
    maxY = corners[i][1] > maxY ? corners[i][1] : maxY;
  }
  return Clamp64(minX - 2, area[0], area[2]) != Clamp64(maxX + 4, area[0], area[2]) &&
         Clamp64(minY - 2, area[1], area[3]) != Clamp64(maxY + 4, area[1], area[3]);
}

}  // namespace

void MemImgDraw_Rotated(MEMIMG* dest, const MEMIMG* src, int centreX, int centreY, float angle, float scaleX,
                        float scaleY, int trans, int flipX, int flipY, const MEMIMG* blend) {
  if (dest == nullptr || src == nullptr || !IsMemImgValid(dest) || !IsMemImgValid(src)) return;
  const MemImgBase& sb = *src->Base;
  const MemImgBase& db = *dest->Base;
  const bool transOn = trans != 0 && sb.TransColorOn != 0;
  if (!ImageDestinationFits(dest, src)) return;
  // A zero scale has no inverse, and no step follows from a non-finite angle or scale.
  if (!std::isfinite(angle) || !std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX == 0.0f ||
      scaleY == 0.0f) {
    return;
  }
  if (blend != nullptr && !BlendGraphCovers(blend, src)) return;

  // The mapping turns by -angle (c', s'); the corners and the row step by +angle (c, s).
  float sine = 0.0f, cosine = 0.0f;
  BaseFn_SinCosF(-angle, &sine, &cosine);
  const int32_t cInv = FloatToInt(cosine * 262144.0f), sInv = FloatToInt(sine * 262144.0f);
  BaseFn_SinCosF(angle, &sine, &cosine);
  const int32_t c = FloatToInt(cosine * 262144.0f), s = FloatToInt(sine * 262144.0f);

  // The corners from the exact half extents.
  const float hw = float(src->Width) * scaleX * 0.5f;
  const float hh = float(src->Height) * scaleY * 0.5f;
  const float cf = float(c), sf = float(s);
  const float cw = cf * hw, sh = sf * hh, ch = cf * hh, swd = sf * hw;
  const int64_t A = FloatToInt64(cw - sh), B = FloatToInt64(ch + swd), C = FloatToInt64(sh + cw),
                D = FloatToInt64(ch - swd);
  const int64_t X = int64_t(centreX) * kOne, Y = int64_t(centreY) * kOne;
  const int64_t tl[2] = {X - A, Y - B}, bl[2] = {X - C, Y + D}, br[2] = {X + A, Y + B}, tr[2] = {X + C, Y - D};

  if (flipX != 0 || flipY != 0) {
    // The corners swapped so that the image comes out mirrored; in the four-corner order
    // (where the source's top-left, top-right, bottom-left and bottom-right go).
    const int64_t* order[4];
    if (flipX != 0 && flipY != 0) {
      order[0] = br, order[1] = bl, order[2] = tr, order[3] = tl;
    } else if (flipX != 0) {
      order[0] = tr, order[1] = tl, order[2] = br, order[3] = bl;
    } else {
      order[0] = bl, order[1] = br, order[2] = tl, order[3] = tr;
    }
    // In whole pixels, rounded toward zero.
    int64_t corners[4][2];
    for (int i = 0; i < 4; i++) {
      corners[i][0] = order[i][0] / kOne;
      corners[i][1] = order[i][1] / kOne;
    }
    MemImgDraw_FourCorner(dest, src, corners, transOn ? 1 : 0, blend);
    return;
  }

  // The scan box, clipped to the draw area.
  int64_t minX = tl[0], maxX = tl[0], minY = tl[1], maxY = tl[1];
  for (const int64_t* p : {bl, br, tr}) {
    minX = p[0] < minX ? p[0] : minX;
    maxX = p[0] > maxX ? p[0] : maxX;
    minY = p[1] < minY ? p[1] : minY;
    maxY = p[1] > maxY ? p[1] : maxY;
  }
  int32_t area[4];
  ClampedDrawArea(dest, area);
  const int64_t left = Clamp64(minX / kOne - 2, area[0], area[2]);
  const int64_t top = Clamp64(minY / kOne - 2, area[1], area[3]);
  const int64_t right = Clamp64(maxX / kOne + 4, area[0], area[2]);
  const int64_t bottom = Clamp64(maxY / kOne + 4, area[1], area[3]);
  if (left >= right || top >= bottom) return;

  const MemImgDrawState& st = g_MemImgDrawState;
  const int32_t p = DrawParam();
  const bool bright = !IsMemImgBrightWhite(st.Bright);
  SourceLoopChoice choice;
  if (!ChooseSourceLoop(st.BlendMode, p, sb, blend != nullptr, bright, transOn, &choice)) return;
  const TexelRowFn row = TexelRowFor(sb.PixelType, choice);
  if (row == nullptr) return;

  // The source position of the box's first pixel and of the first pixel below the box; the
  // source's centre is its pixel (width / 2, height / 2), rounded down.
  const int64_t uCentre = int64_t(src->Width >> 1) * kOne, vCentre = int64_t(src->Height >> 1) * kOne;
  const int64_t uTop = MapU(left, top, centreX, centreY, cInv, sInv, scaleX) + uCentre;
  const int64_t vTop = MapV(left, top, centreX, centreY, cInv, sInv, scaleY) + vCentre;
  const int64_t uBottom = MapU(left, bottom, centreX, centreY, cInv, sInv, scaleX) + uCentre;
  const int64_t vBottom = MapV(left, bottom, centreX, centreY, cInv, sInv, scaleY) + vCentre;
  const int64_t rows = bottom - top;
  const int64_t duRow = (uBottom - uTop) / rows, dvRow = (vBottom - vTop) / rows;

  TexelJob job;
  job.x = MakeDrawCtx(p, st.Bright, &sb);
  job.src = src->Pixels;
  job.sPitch = sb.Pitch;
  job.graph = blend != nullptr ? blend->Pixels : nullptr;
  job.gPitch = blend != nullptr ? blend->Base->Pitch : 0;
  job.uLimit = uint64_t(src->Width) << 18;
  job.vLimit = uint64_t(src->Height) << 18;
  job.du = FloatToInt(cf / scaleX);
  job.dv = FloatToInt(float(sInv) / scaleY);
  FitTexelLanes(job);

  // A sample that falls exactly on a texel boundary (or on the source's edge, as every sample
  // along an edge of a Graph turned by a quarter does) goes to the texel whose left or top
  // edge the boundary is on the screen, as in every other draw: to the larger position where
  // it grows to the right (or, unchanged along a row, downward), else to the smaller one,
  // which taking the position one unit lower does.
  const int64_t uLower = job.du > 0 || (job.du == 0 && duRow > 0) ? 0 : 1;
  const int64_t vLower = job.dv > 0 || (job.dv == 0 && dvRow > 0) ? 0 : 1;
  const int32_t width = static_cast<int32_t>(right - left);
  uint8_t* d = dest->Pixels + top * db.Pitch + left * db.Format->bytesPerPixel;
  // The rows, handed over in batches.
  constexpr int64_t kBatch = 64;
  TexelSpan spans[kBatch];
  for (int64_t r = 0; r < rows; r += kBatch) {
    const int64_t count = rows - r < kBatch ? rows - r : kBatch;
    for (int64_t i = 0; i < count; i++, d += db.Pitch) {
      spans[i] = {d, width, uTop - uLower + (r + i) * duRow, vTop - vLower + (r + i) * dvRow};
    }
    row(job, spans, static_cast<int32_t>(count));
  }
}

namespace MemImgKernel {

void InsideRun(int64_t p, int64_t step, uint64_t limit, int32_t n, int32_t* first, int32_t* end) {
  // Positions stay far inside the 64-bit range: 14.18 values of 32-bit coordinates and steps.
  int64_t lo = 0, hi = n;
  const int64_t last = static_cast<int64_t>(limit) - 1;
  if (limit == 0) {
    hi = 0;
  } else if (step == 0) {
    if (p < 0 || p > last) hi = 0;
  } else if (step > 0) {
    // p + i step <= last for i <= (last - p) / step; p + i step >= 0 from ceil(-p / step).
    if (p > last) {
      hi = 0;
    } else {
      const int64_t h = (last - p) / step + 1;
      hi = h < hi ? h : hi;
      if (p < 0) lo = (-p + step - 1) / step;
    }
  } else {
    const int64_t back = -step;
    if (p < 0) {
      hi = 0;
    } else {
      const int64_t h = p / back + 1;
      hi = h < hi ? h : hi;
      if (p > last) lo = (p - last + back - 1) / back;
    }
  }
  *first = static_cast<int32_t>(lo < n ? lo : n);
  *end = static_cast<int32_t>(hi > *first ? hi : *first);
}

bool FourCornerBoxMeetsArea(const int32_t corners[4][2], const int32_t area[4]) {
  int64_t wide[4][2];
  for (int i = 0; i < 4; i++) wide[i][0] = corners[i][0], wide[i][1] = corners[i][1];
  return BoxMeetsArea(wide, area);
}

}  // namespace MemImgKernel

void MemImgDraw_FourCorner(MEMIMG* dest, const MEMIMG* src, const int64_t corners[4][2], int trans,
                           const MEMIMG* blend) {
  if (dest == nullptr || src == nullptr || corners == nullptr || !IsMemImgValid(dest) || !IsMemImgValid(src)) return;
  // The rasteriser is left out when the corners' box misses the draw area.
  int32_t area[4];
  ClampedDrawArea(dest, area);
  if (!BoxMeetsArea(corners, area)) return;
  // The right corners carry u = width and the bottom ones v = height, one past the last
  // texel; the two triangles share the diagonal from the top-right to the bottom-left corner.
  const int32_t w = src->Width, h = src->Height;
  const MemImgTriangleVertex64 v[4] = {{corners[0][0], corners[0][1], 0, 0},
                                       {corners[1][0], corners[1][1], w, 0},
                                       {corners[2][0], corners[2][1], 0, h},
                                       {corners[3][0], corners[3][1], w, h}};
  MemImgDraw_Triangle64(dest, src, &v[0], trans, blend, 0);
  MemImgDraw_Triangle64(dest, src, &v[1], trans, blend, 0);
}
