// ZkMemImgBlit: the walk of the plain blit over its clipped rectangle and the tables of its
// pixel loops, one table of 24 loops per pixel layout and blend mode. MemImgDraw_Image (the
// frame, ZkMemImgBlit.cpp) checks and clips a call, picks a table and a loop, and runs it.
// The loops are instances of the templates of ZkMemImgKernel.h, made in
// ZkMemImgBlitLoops16.cpp and ZkMemImgBlitLoops32.cpp.
// Pure; internal to the software renderer and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZkMemImgKernel.h"
#include "ZkMemImgKernelSimd.h"

namespace MemImgKernel {

// One plain blit after clipping: the first destination, source and blend-graph pixels, the
// size drawn and the pitches. `g` is null without a blend graph.
struct RectJob {
  uint8_t* d;
  const uint8_t* s;
  const uint8_t* g;
  int32_t w, h;
  ptrdiff_t dPitch, sPitch, gPitch;
  Ctx x;
};

using RectLoop = void (*)(const RectJob&);

// The plain blit's walk: rows from the top, pixels from the left; the blend graph advances
// with the source. The vector form (ZkMemImgKernelSimd.h) draws whole vectors from the start
// of every row, the scalar row the rest of each.
template <Family F, int M, class R, bool BG, bool BR, bool TR>
void PlainRectWalk(const RectJob& j) {
  using P = typename R::Px;
  const int32_t done = VectorPlainRect<F, M, R, BG, BR, TR>(j);
  if (done == j.w) return;
  for (int32_t y = 0; y < j.h; y++) {
    ScalarRow<F, M, R, BG, BR, TR>::Run(j.d + y * j.dPitch + done * P::kBytes, j.s + y * j.sPitch + done * R::kStep,
                                        j.g != nullptr ? j.g + y * j.gPitch + done : nullptr, j.w - done, j.x);
  }
}

// A mode's table holds the loops of every combination, at
//   source kind (0 direct, 1 direct with alpha, 2 paletted) * 8 + blend graph * 4
//   + bright colour * 2 + transparent flag.
constexpr int kPlainLoopsPerMode = 24;
constexpr int PlainLoopIndex(int kind, bool graph, bool bright, bool trans) {
  return kind * 8 + (graph ? 4 : 0) + (bright ? 2 : 0) + (trans ? 1 : 0);
}

// The table of mode 0, 1, 2, 3, 4, 10 or 11 for 16-bit (565) or 32-bit pixels; null for
// any other mode.
const RectLoop* PlainBlitLoops16(int mode);
const RectLoop* PlainBlitLoops32(int mode);

}  // namespace MemImgKernel
