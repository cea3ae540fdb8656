// A side of ZkMemImgBlitBench: the filled box drawn by the box forms of an earlier commit.
// That commit's ZkMemImgKernelVec.inl (ZK_BOX_BASELINE_FILE, extracted by tools/blit-bench)
// is compiled into namespaces of its own, beside this checkout's, and called through the same
// path as MemImgDraw_FilledBox's (clipping, choice of mode, colour preparation, the vector
// form at the level in force and the scalar loop after it), so that the two sides differ in
// the box forms only. The entry point is MemImgDraw_FilledBox_<commit> (ZK_BOX_BASELINE).
#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"

#if !defined(ZK_BOX_BASELINE) || !defined(ZK_BOX_BASELINE_FILE)
#error "ZK_BOX_BASELINE and ZK_BOX_BASELINE_FILE name the earlier commit and its vector forms"
#endif
#define ZK_BOX_JOIN2(a, b) a##b
#define ZK_BOX_JOIN(a, b) ZK_BOX_JOIN2(a, b)

namespace MemImgKernel {
namespace ZK_BOX_JOIN(BaselineSse2_, ZK_BOX_BASELINE) {
#define ZK_MEMIMG_VEC_BYTES 16
#include ZK_BOX_BASELINE_FILE
#undef ZK_MEMIMG_VEC_BYTES
}  // namespace ZK_BOX_JOIN(BaselineSse2_, ZK_BOX_BASELINE)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace ZK_BOX_JOIN(BaselineAvx2_, ZK_BOX_BASELINE) {
#define ZK_MEMIMG_VEC_BYTES 32
#include ZK_BOX_BASELINE_FILE
#undef ZK_MEMIMG_VEC_BYTES
}  // namespace ZK_BOX_JOIN(BaselineAvx2_, ZK_BOX_BASELINE)
#pragma GCC pop_options
}  // namespace MemImgKernel

namespace {

using namespace MemImgKernel;
namespace BaseSse2 = MemImgKernel::ZK_BOX_JOIN(BaselineSse2_, ZK_BOX_BASELINE);
namespace BaseAvx2 = MemImgKernel::ZK_BOX_JOIN(BaselineAvx2_, ZK_BOX_BASELINE);

// ShapeSpan<P, M>::Box with the earlier forms.
template <class P, int M>
void Box(const ShapeJob& j, uint8_t* d, int32_t n, int32_t rows, ptrdiff_t pitch) {
  const ShapeOp<P, M> op = ShapeOp<P, M>::Make(j.colour, j.x);
  const int32_t done = VectorCall<BaseAvx2::ShapeRect<P, M>, BaseSse2::ShapeRect<P, M>>(d, n, rows, pitch, op.c, j.x);
  if (done == n) return;
  for (int32_t y = 0; y < rows; y++, d += pitch) {
    for (int32_t i = done; i < n; i++) {
      uint8_t* at = d + i * P::kBytes;
      P::Store(at, op(P::Load(at)));
    }
  }
}

template <class P>
ShapeBoxFn BoxOfMode(int mode) {
  switch (mode) {
    case 0: return &Box<P, 0>;
    case 1: return &Box<P, 1>;
    case 2: return &Box<P, 2>;
    case 3: return &Box<P, 3>;
    case 4: return &Box<P, 4>;
    case 10: return &Box<P, 10>;
    case 11: return &Box<P, 11>;
    default: return nullptr;
  }
}

// ChooseShapeBox's choice with the earlier loops: the same shortcuts.
ShapeBoxFn ChooseBox(int32_t pixelType, int32_t mode, int32_t p) {
  if (ChooseShapeBox(pixelType, mode, p) == nullptr) return nullptr;
  const int m = mode == 1 && p == 255 ? 0 : mode;
  return pixelType == 0 ? BoxOfMode<Px565>(m) : BoxOfMode<Px32>(m);
}

int32_t ClampTo(int32_t v, int32_t lo, int32_t hi) { return v > hi ? hi : v < lo ? lo : v; }

}  // namespace

// MemImgDraw_FilledBox's path, with the earlier box loops.
void ZK_BOX_JOIN(MemImgDraw_FilledBox_, ZK_BOX_BASELINE)(MEMIMG* dest, const int32_t rect[4], uint32_t color) {
  if (dest == nullptr || !IsMemImgValid(dest) || dest->Base->Paletted == 1 || dest->Base->HasAlpha == 1) return;
  int32_t x1 = 0, y1 = 0, x2 = dest->Width, y2 = dest->Height;
  if (rect != nullptr) {
    x1 = rect[0] < rect[2] ? rect[0] : rect[2];
    x2 = rect[0] < rect[2] ? rect[2] : rect[0];
    y1 = rect[1] < rect[3] ? rect[1] : rect[3];
    y2 = rect[1] < rect[3] ? rect[3] : rect[1];
  }
  int32_t area[4];
  ClampedDrawArea(dest, area);
  y2 = ClampTo(y2, area[1], area[3]);
  y1 = ClampTo(y1, area[1], area[3]);
  x2 = ClampTo(x2, area[0], area[2]);
  x1 = ClampTo(x1, area[0], area[2]);
  const int32_t w = x2 - x1, h = y2 - y1;
  if (w == 0 || h == 0) return;
  const MemImgBase& db = *dest->Base;
  const MemImgDrawState& st = g_MemImgDrawState;
  const int32_t p = DrawParam();
  const ShapeBoxFn box = ChooseBox(db.PixelType, st.BlendMode, p);
  if (box == nullptr) return;
  ShapeJob job;
  job.x = MakeDrawCtx(p, st.Bright, nullptr);
  job.colour = PrepareShapeColour(db.PixelType, color, st.Bright);
  box(job, dest->Pixels + ptrdiff_t(y1) * db.Pitch + ptrdiff_t(x1) * db.Format->bytesPerPixel, w, h, db.Pitch);
}
