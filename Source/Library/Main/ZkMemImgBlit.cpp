// ZkMemImgBlit: MemImgDraw_Image, the plain blit: one software image drawn unscaled onto
// another of the same pixel type, clipped to the draw area, with the blend mode, parameter
// and bright colour of MemImgDrawState, the source's transparent colour and an optional
// 8-bit blend graph aligned with the source. This file is the frame: it checks the call,
// clips it, takes the per-call values and the parameter shortcuts, and runs one loop of the
// tables in ZkMemImgBlit.h. The pixel arithmetic is in ZkMemImgKernel.h. Also here: the
// per-call set-up that every draw from a source image shares (ZkMemImgDrawLoops.h).
#include "ZkMemImgBlit.h"

#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"

namespace {

using namespace MemImgKernel;

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// SSE2 is the x86-64 baseline; AVX2 where the processor has it and the system saves its
// registers (the compiler's check covers both).
int DetectVectorLevel() {
#if defined(ZK_MEMIMG_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return 2;
#endif
  return 1;
}

}  // namespace

namespace MemImgKernel {

int MemImgVectorLevelSupported() {
  static const int level = DetectVectorLevel();
  return level;
}

int g_MemImgVectorLevel = MemImgVectorLevelSupported();

Ctx MakeDrawCtx(int32_t p, uint32_t bright, const MemImgBase* src) {
  const MemImgBlendTables& tables = g_MemImgBlendTables;
  Ctx x;
  x.Sp = tables.Scaled[p];
  x.Dp = &tables.Diff[p][255];
  for (int c = 0; c < 3; c++) x.Sb[c] = tables.Scaled[(bright >> (8 * c)) & 0xFF];
  x.G = tables.GraphFactor;
  x.p = static_cast<uint32_t>(p);
  x.key = src != nullptr ? src->TransColor : 0;
  x.palette = src != nullptr ? src->Palette : nullptr;
  return x;
}

void ClampedDrawArea(const MEMIMG* dest, int32_t area[4]) {
  const MemImgDrawState& st = g_MemImgDrawState;
  area[0] = static_cast<int32_t>(Clamp64(st.DrawArea[0], 0, dest->Width));
  area[1] = static_cast<int32_t>(Clamp64(st.DrawArea[1], 0, dest->Height));
  area[2] = static_cast<int32_t>(Clamp64(st.DrawArea[2], area[0], dest->Width));
  area[3] = static_cast<int32_t>(Clamp64(st.DrawArea[3], area[1], dest->Height));
}

bool BlendGraphCovers(const MEMIMG* blend, const MEMIMG* src) {
  if (!IsMemImgValid(blend)) return false;
  const MemImgBase& b = *blend->Base;
  return b.PixelType == 2 && b.Format->bytesPerPixel == 1 && blend->Width >= src->Width && blend->Height >= src->Height;
}

bool ImageDestinationFits(const MEMIMG* dest, const MEMIMG* src) {
  const MemImgBase& db = *dest->Base;
  return src->Base->PixelType == db.PixelType && db.Paletted != 1 && db.HasAlpha != 1;
}

int32_t DrawParam() { return static_cast<int32_t>(Clamp64(g_MemImgDrawState.BlendParam, 0, 255)); }

bool ChooseSourceLoop(int32_t mode, int32_t p, const MemImgBase& src, bool graph, bool bright, bool trans,
                      SourceLoopChoice* out) {
  const bool paletted = src.Paletted == 1;
  // Parameter shortcuts: mode 1 at 255 draws as mode 0 and at 0 draws nothing; modes 2 and 3
  // draw nothing at 0, except mode 3 from a paletted source, which subtracts nothing.
  if ((mode == 1 || mode == 2) && p == 0) return false;
  if (mode == 3 && p == 0 && !paletted) return false;
  switch (mode) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 10:
    case 11:
      out->mode = mode;
      break;
    case 1:
      out->mode = p == 255 ? 0 : 1;
      break;
    default:
      return false;  // 5 to 9, above 11, negative
  }
  const int kind = paletted ? 2 : src.HasAlpha == 1 ? 1 : 0;
  out->index = PlainLoopIndex(kind, graph, bright, trans);
  return true;
}

}  // namespace MemImgKernel

void MemImgDraw_Image(MEMIMG* dest, const MEMIMG* src, int x, int y, int trans, const MEMIMG* blend) {
  if (dest == nullptr || src == nullptr || !IsMemImgValid(dest) || !IsMemImgValid(src)) return;
  const MemImgBase& sb = *src->Base;
  const MemImgBase& db = *dest->Base;
  // A source whose transparent colour is off ignores the caller's flag.
  const bool transOn = trans != 0 && sb.TransColorOn != 0;
  if (!ImageDestinationFits(dest, src)) return;
  if (blend != nullptr && !BlendGraphCovers(blend, src)) return;

  // The draw area, clamped to the destination once per call, then the source rectangle
  // clamped into it (in 64 bits: x + width may pass the int32 range). A rectangle outside
  // the area ends with no width or no height.
  int32_t area[4];
  ClampedDrawArea(dest, area);
  const int64_t left = Clamp64(x, area[0], area[2]);
  const int64_t top = Clamp64(y, area[1], area[3]);
  const int64_t right = Clamp64(int64_t(x) + src->Width, area[0], area[2]);
  const int64_t bottom = Clamp64(int64_t(y) + src->Height, area[1], area[3]);
  const int32_t w = static_cast<int32_t>(right - left);
  const int32_t h = static_cast<int32_t>(bottom - top);
  if (w <= 0 || h <= 0) return;
  // Source columns and rows cut off at the left and the top.
  const int64_t ox = left - x;
  const int64_t oy = top - y;

  const MemImgDrawState& st = g_MemImgDrawState;
  const int32_t p = DrawParam();
  const bool bright = !IsMemImgBrightWhite(st.Bright);
  SourceLoopChoice choice;
  if (!ChooseSourceLoop(st.BlendMode, p, sb, blend != nullptr, bright, transOn, &choice)) return;
  const RectLoop* loops = nullptr;
  switch (sb.PixelType) {
    case 0:
      loops = PlainBlitLoops16(choice.mode);
      break;
    case 1:
      loops = PlainBlitLoops32(choice.mode);
      break;
    default:
      return;
  }

  RectJob job;
  job.x = MakeDrawCtx(p, st.Bright, &sb);
  const int64_t dBytes = db.Format->bytesPerPixel;
  const int64_t sBytes = sb.Format->bytesPerPixel;
  job.d = dest->Pixels + left * dBytes + top * db.Pitch;
  job.s = src->Pixels + ox * sBytes + oy * sb.Pitch;
  job.g = blend != nullptr ? blend->Pixels + ox + oy * blend->Base->Pitch : nullptr;
  job.w = w;
  job.h = h;
  job.dPitch = db.Pitch;
  job.sPitch = sb.Pitch;
  job.gPitch = blend != nullptr ? blend->Base->Pitch : 0;
  loops[choice.index](job);
}
