// ZkMemImgDrawLoops: the pixel loops of the transformed image draws and of the one-colour
// shapes, and what their frames share. The loops are instances of the templates here over
// the kernels of ZkMemImgKernel.h; each frame (ZkMemImgStretch.cpp, ZkMemImgRotate.cpp,
// ZkMemImgTriangle.cpp, ZkMemImgShape.cpp, ZkMemImgDrawFunction3.cpp) checks and clips its
// call, takes the per-call values once and walks its geometry, calling one loop per row or
// span.
//  - Stretched rows: nearest-neighbour sampling through a table of source columns that the
//    frame fills once per call by a 16.16 error walk.
//  - Texel rows: the rotated blit's scan and the textured triangle's spans, both stepping a
//    14.18 source position (u, v) per destination pixel and reading the texel under it.
//  - Shape spans: one colour over a run of pixels.
// Each loop lets its vector form (ZkMemImgKernelSimd.h) draw first and draws the rest itself.
// Every image loop table holds 24 loops a mode, indexed like the plain blit's (see
// PlainLoopIndex); the shape tables one span loop a mode.
// Pure; internal to the software renderer and its tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "ZkMemImgBlit.h"
#include "ZkMemImgKernel.h"
#include "ZkMemImgKernelSimd.h"

namespace MemImgKernel {

// -------------------------------------------------------------------------------------
// What the frames share
// -------------------------------------------------------------------------------------

// The per-call values of a draw: the table rows of the blend parameter and of the bright
// colour's bytes, the blend-graph factors, and the source's transparent colour and palette
// (null `src` for the shapes).
Ctx MakeDrawCtx(int32_t p, uint32_t bright, const MemImgBase* src);

// The draw area clamped into the destination once per call: left, top, right, bottom, with
// right and bottom exclusive and never before left and top.
void ClampedDrawArea(const MEMIMG* dest, int32_t area[4]);

// The blend graph must be an 8-bit image at least the source's size: the image draws read it
// at the source's own positions and do not test it per pixel.
bool BlendGraphCovers(const MEMIMG* blend, const MEMIMG* src);

// A destination an image can be drawn onto: set up, of the source's pixel type, neither
// paletted nor with alpha.
bool ImageDestinationFits(const MEMIMG* dest, const MEMIMG* src);

// The loop a draw from a source image (the plain blit or an image draw) takes after the
// parameter shortcuts: the mode whose table holds it (mode 1 at 255 draws as mode 0) and its
// index in that table. False when the call draws nothing: a mode outside 0-4, 10, 11; mode 1
// or 2 at 0; mode 3 at 0 from a direct source (a paletted one subtracts nothing). A source
// pixel type other than 0 and 1 is the caller's to refuse. `p` is 0..255.
struct SourceLoopChoice {
  int mode;
  int index;
};
bool ChooseSourceLoop(int32_t mode, int32_t p, const MemImgBase& src, bool graph, bool bright, bool trans,
                      SourceLoopChoice* out);

// The blend parameter of the draw state, held to 0..255.
int32_t DrawParam();

// Whether the four-corner blit hands its corners (where the source's top-left, top-right,
// bottom-left and bottom-right go) to the rasteriser: their box, widened by 2 pixels before
// and 4 after and clamped into `area`, keeps a width and a height.
bool FourCornerBoxMeetsArea(const int32_t corners[4][2], const int32_t area[4]);

// -------------------------------------------------------------------------------------
// Stretched rows
// -------------------------------------------------------------------------------------

struct StretchJob {
  Ctx x;
  const int32_t* cols;  // each destination pixel's source column, counted from the first
                        // drawn one (negative when mirrored)
  int32_t w;            // destination pixels in the row (its part of the column table)
};

using StretchRowFn = void (*)(const StretchJob& j, uint8_t* d, const uint8_t* s, const uint8_t* g);

// One destination row: pixel i shows the source pixel (and blend-graph byte) cols[i] columns
// from s (and g). The frame fills the column table once for all rows by the 16.16 error walk.
template <int M, class R, bool BG, bool BR, bool TR>
struct StretchRow {
  using P = typename R::Px;
  static void Run(const StretchJob& j, uint8_t* d, const uint8_t* s, const uint8_t* g) {
    const Ctx& x = j.x;
    for (int32_t i = VectorColumnRow<M, R, BG, BR, TR>(d, s, g, j.cols, j.w, x); i < j.w; i++) {
      const uint8_t* sp = s + ptrdiff_t(j.cols[i]) * R::kStep;
      const Form form = Classify<Family::ImageDraw, M, R, BG, BR, TR>(sp, x);
      if (form != Form::Skip) DrawPixel<M, R, BG, BR>(d + i * P::kBytes, sp, form, BG ? g[j.cols[i]] : 0, x);
    }
  }
};

// -------------------------------------------------------------------------------------
// Texel rows (rotated scan, textured triangle spans)
// -------------------------------------------------------------------------------------

struct TexelJob {
  Ctx x;
  const uint8_t* src;  // first pixel of the source view
  ptrdiff_t sPitch;
  const uint8_t* graph;  // first byte of the blend graph, or null
  ptrdiff_t gPitch;
  uint64_t uLimit;  // source width << 18: a position is inside when u, as unsigned, is below
  uint64_t vLimit;  // source height << 18
  int64_t du, dv;   // the position's step from one destination pixel to the next, 14.18
  // False: the row leaves out the pixels whose position falls outside the source (the rotated
  // scan). True: the caller has chosen the pixels (the textured triangle, whose exact samples
  // lie in the source), and a position that its rounding puts outside reads the nearest texel
  // inside, so that a sample on the source's far edge reads the edge texel.
  bool held = false;
  // Whether the vector rows may hold positions and texel offsets in 32-bit lanes; set by
  // FitTexelLanes once the fields above are.
  bool lanes32 = false;
};

// Sets j.lanes32 for a 32-bit source: the source's size in 14.18 stays within 2^31, eight
// steps within 2^30, the pitch is a whole number of pixels and the last texel's offset (in
// pixels) stays below 2^31. The rows' positions lie inside the source, so they fit too.
inline void FitTexelLanes(TexelJob& j) {
  const int64_t width = int64_t(j.uLimit >> 18), height = int64_t(j.vLimit >> 18);
  const int64_t pitch = j.sPitch / 4, reach = int64_t(1) << 27;
  j.lanes32 = j.uLimit <= (uint64_t(1) << 31) && j.vLimit <= (uint64_t(1) << 31) && j.du > -reach &&
              j.du < reach && j.dv > -reach && j.dv < reach && j.sPitch % 4 == 0 && pitch > 0 &&
              (height - 1) * pitch + width < (int64_t(1) << 31);
}

// One row of a batch of texel rows: n destination pixels from d, the first at source position
// (u, v), 14.18.
struct TexelSpan {
  uint8_t* d;
  int32_t n;
  int64_t u, v;
};

// Draws `count` rows, one after the other: a caller with many short rows (a thin triangle's)
// makes one call for many of them.
using TexelRowFn = void (*)(const TexelJob& j, const TexelSpan* spans, int32_t count);

// The pixels i of [0, n) whose position p + i * step lies in [0, limit): one run, since the
// position moves in a straight line. *first >= *end when there is none.
void InsideRun(int64_t p, int64_t step, uint64_t limit, int32_t n, int32_t* first, int32_t* end);

// Each row: n destination pixels from d, the first at source position (u, v). Without `held`,
// a pixel whose position falls outside the source is left as it is; with it, every pixel is
// drawn, from the texel nearest its position. Each pixel reads its own texel, makes its own
// skip test and reads the blend graph at the texel's position.
template <int M, class R, bool BG, bool BR, bool TR>
struct TexelRow {
  using P = typename R::Px;
  static void Run(const TexelJob& j, const TexelSpan* spans, int32_t count) {
    for (int32_t i = 0; i < count; i++) Row(j, spans[i].d, spans[i].n, spans[i].u, spans[i].v);
  }

 private:
  // Rows narrower than the narrowest vector form test each pixel on its own.
  static constexpr int32_t kVectorPixels = Sse2::InsideTexelRow<M, R, BG, BR, TR>::kPixels;

  static inline __attribute__((always_inline)) void Row(const TexelJob& j, uint8_t* d, int32_t n, int64_t u,
                                                        int64_t v) {
    if (n < kVectorPixels) {
      // A short row: each pixel's own test.
      for (; n > 0; n--, d += P::kBytes, u += j.du, v += j.dv) {
        if (!Outside(j, u, v)) {
          DrawTexel(j, d, static_cast<ptrdiff_t>(u >> 18), static_cast<ptrdiff_t>(v >> 18));
        } else if (j.held) {
          HeldPixel(j, d, u, v);
        }
      }
      return;
    }
    if (j.held) {
      // The positions move in a straight line, so those outside the source are at the two
      // ends of the row: they are drawn one by one, held into the source, and the row between
      // them lies inside.
      for (; n > 0 && Outside(j, u, v); n--, d += P::kBytes, u += j.du, v += j.dv) HeldPixel(j, d, u, v);
      for (; n > 0; n--) {
        const int64_t lu = u + (n - 1) * j.du, lv = v + (n - 1) * j.dv;
        if (!Outside(j, lu, lv)) break;
        HeldPixel(j, d + (n - 1) * P::kBytes, lu, lv);
      }
    } else {
      // Only the pixels inside the source in both directions are visited.
      int32_t uFirst, uEnd, vFirst, vEnd;
      InsideRun(u, j.du, j.uLimit, n, &uFirst, &uEnd);
      InsideRun(v, j.dv, j.vLimit, n, &vFirst, &vEnd);
      const int32_t first = uFirst > vFirst ? uFirst : vFirst, end = uEnd < vEnd ? uEnd : vEnd;
      if (first >= end) return;
      u += first * j.du;
      v += first * j.dv;
      d += first * P::kBytes;
      n = end - first;
    }
    if (n <= 0) return;
    const int32_t done = VectorInsideTexelRow<M, R, BG, BR, TR>(j, d, n, u, v);
    u += done * j.du;
    v += done * j.dv;
    d += done * P::kBytes;
    for (n -= done; n > 0; n--, d += P::kBytes, u += j.du, v += j.dv) {
      DrawTexel(j, d, static_cast<ptrdiff_t>(u >> 18), static_cast<ptrdiff_t>(v >> 18));
    }
  }

  static bool Outside(const TexelJob& j, int64_t u, int64_t v) {
    return static_cast<uint64_t>(u) >= j.uLimit || static_cast<uint64_t>(v) >= j.vLimit;
  }
  static void HeldPixel(const TexelJob& j, uint8_t* d, int64_t u, int64_t v) {
    const int64_t lastCol = static_cast<int64_t>(j.uLimit >> 18) - 1, lastRow = static_cast<int64_t>(j.vLimit >> 18) - 1;
    const int64_t col = u < 0 ? 0 : (u >> 18) > lastCol ? lastCol : u >> 18;
    const int64_t row = v < 0 ? 0 : (v >> 18) > lastRow ? lastRow : v >> 18;
    DrawTexel(j, d, static_cast<ptrdiff_t>(col), static_cast<ptrdiff_t>(row));
  }
  static void DrawTexel(const TexelJob& j, uint8_t* d, ptrdiff_t col, ptrdiff_t row) {
    const uint8_t* s = j.src + row * j.sPitch + col * R::kStep;
    const Form form = Classify<Family::ImageDraw, M, R, BG, BR, TR>(s, j.x);
    if (form == Form::Skip) return;
    DrawPixel<M, R, BG, BR>(d, s, form, BG ? j.graph[row * j.gPitch + col] : 0, j.x);
  }
};

// The 24 loops of a mode (PlainLoopIndex order) of a row template over the image kernels.
template <template <int, class, bool, bool, bool> class Loop, class P, int M, class Fn>
struct ImageLoopTable {
  template <int I>
  static constexpr Fn At() {
    constexpr int kind = I / 8;
    using R = Reader<P, kind == 1, kind == 2>;
    return &Loop<M, R, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>::Run;
  }
  template <int... I>
  static constexpr std::array<Fn, kPlainLoopsPerMode> Make(std::integer_sequence<int, I...>) {
    return {At<I>()...};
  }
  static constexpr std::array<Fn, kPlainLoopsPerMode> kTable =
      Make(std::make_integer_sequence<int, kPlainLoopsPerMode>{});
};

// The table of mode 0, 1, 2, 3, 4, 10 or 11; null for another mode.
template <template <int, class, bool, bool, bool> class Loop, class P, class Fn>
const Fn* ImageLoopsOfMode(int mode) {
  switch (mode) {
    case 0:
      return ImageLoopTable<Loop, P, 0, Fn>::kTable.data();
    case 1:
      return ImageLoopTable<Loop, P, 1, Fn>::kTable.data();
    case 2:
      return ImageLoopTable<Loop, P, 2, Fn>::kTable.data();
    case 3:
      return ImageLoopTable<Loop, P, 3, Fn>::kTable.data();
    case 4:
      return ImageLoopTable<Loop, P, 4, Fn>::kTable.data();
    case 10:
      return ImageLoopTable<Loop, P, 10, Fn>::kTable.data();
    case 11:
      return ImageLoopTable<Loop, P, 11, Fn>::kTable.data();
    default:
      return nullptr;
  }
}

// Made in ZkMemImgImageLoops16.cpp and ZkMemImgImageLoops32.cpp.
const StretchRowFn* StretchLoops16(int mode);
const StretchRowFn* StretchLoops32(int mode);
const TexelRowFn* TexelLoops16(int mode);
const TexelRowFn* TexelLoops32(int mode);

// The texel row loop for a source of the pixel type (0: 565, 1: 32-bit) and the chosen mode
// and loop; null for another pixel type or mode.
inline TexelRowFn TexelRowFor(int pixelType, const SourceLoopChoice& choice) {
  const TexelRowFn* loops =
      pixelType == 0 ? TexelLoops16(choice.mode) : pixelType == 1 ? TexelLoops32(choice.mode) : nullptr;
  return loops != nullptr ? loops[choice.index] : nullptr;
}

// -------------------------------------------------------------------------------------
// Shape spans
// -------------------------------------------------------------------------------------

// A shape's prepared colour (raw pixel value of the destination) and per-call values.
struct ShapeJob {
  uint32_t colour;
  Ctx x;
};

using ShapeSpanFn = void (*)(const ShapeJob& j, uint8_t* d, int32_t n);
// `rows` spans of n pixels, `pitch` bytes apart (a filled box).
using ShapeBoxFn = void (*)(const ShapeJob& j, uint8_t* d, int32_t n, int32_t rows, ptrdiff_t pitch);

// A batch of spans, each of one row (a triangle's rows).
using ShapeSpansFn = void (*)(const ShapeJob& j, const SpanAt* spans, int32_t count);

// Pixels changed once each by the mode's operation: n from d, or a box of them, or a batch
// of spans.
template <class P, int M>
struct ShapeSpan {
  static void Run(const ShapeJob& j, uint8_t* d, int32_t n) { Box(j, d, n, 1, 0); }
  static void Spans(const ShapeJob& j, const SpanAt* spans, int32_t count) {
    const ShapeOp<P, M> op = ShapeOp<P, M>::Make(j.colour, j.x);
    if (VectorShapeSpans<P, M>(spans, count, op.c, j.x)) return;
    for (int32_t k = 0; k < count; k++) {
      uint8_t* const d = spans[k].d;
      for (int32_t i = 0; i < spans[k].n; i++) {
        uint8_t* at = d + i * P::kBytes;
        P::Store(at, op(P::Load(at)));
      }
    }
  }
  static void Box(const ShapeJob& j, uint8_t* d, int32_t n, int32_t rows, ptrdiff_t pitch) {
    const ShapeOp<P, M> op = ShapeOp<P, M>::Make(j.colour, j.x);
    const int32_t done = VectorShapeRect<P, M>(d, n, rows, pitch, op.c, j.x);
    if (done == n) return;
    for (int32_t y = 0; y < rows; y++, d += pitch) {
      for (int32_t i = done; i < n; i++) {
        uint8_t* at = d + i * P::kBytes;
        P::Store(at, op(P::Load(at)));
      }
    }
  }
};

// The span loop (or box loop) of a destination pixel type (0 16-bit, 1 32-bit) and a mode
// after the shortcuts of the shapes: mode 1 at 255 draws as mode 0; null when nothing is
// drawn (a mode outside 0-4, 10, 11; modes 1, 2 and 3 at 0; another pixel type).
ShapeSpanFn ChooseShapeSpan(int32_t pixelType, int32_t mode, int32_t p);
ShapeBoxFn ChooseShapeBox(int32_t pixelType, int32_t mode, int32_t p);
ShapeSpansFn ChooseShapeSpans(int32_t pixelType, int32_t mode, int32_t p);

// The shapes' colour preparation: without a white bright colour every channel becomes
// channel * bright byte >> 8; byte 3 of a 32-bit colour stays. A 16-bit colour is taken as
// its low 16 bits.
uint32_t PrepareShapeColour(int32_t pixelType, uint32_t colour, uint32_t bright);

}  // namespace MemImgKernel
