// ZkMemImgBlit: MemImgDraw_Image, the plain blit: one software image drawn unscaled onto
// another of the same pixel type, clipped to the draw area, with the blend mode, parameter
// and bright colour of MemImgDrawState, the source's transparent colour and an optional
// 8-bit blend graph aligned with the source. This file is the frame: it checks the call,
// clips it, takes the per-call values and the parameter shortcuts, and runs one loop of the
// tables in ZkMemImgBlit.h. The pixel arithmetic is in ZkMemImgKernel.h.
#include "ZkMemImgBlit.h"

#include "ZkMemImgDraw.h"

namespace {

using namespace MemImgKernel;

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int DetectVectorLevel() {
#if defined(ZK_MEMIMG_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return 2;
#endif
#if defined(ZK_MEMIMG_SSE2)
  return 1;
#else
  return 0;
#endif
}

// The blend graph must be an 8-bit image covering the whole source: it is read at the
// source's own positions.
bool BlendGraphCovers(const MEMIMG* blend, const MEMIMG* src) {
  if (!IsMemImgValid(blend)) return false;
  const MemImgBase& b = *blend->Base;
  return b.PixelType == 2 && b.Format->bytesPerPixel == 1 && blend->Width >= src->Width && blend->Height >= src->Height;
}

}  // namespace

namespace MemImgKernel {

int MemImgVectorLevelSupported() {
  static const int level = DetectVectorLevel();
  return level;
}

int g_MemImgVectorLevel = MemImgVectorLevelSupported();

}  // namespace MemImgKernel

void MemImgDraw_Image(MEMIMG* dest, const MEMIMG* src, int x, int y, int trans, const MEMIMG* blend) {
  if (dest == nullptr || src == nullptr || !IsMemImgValid(dest) || !IsMemImgValid(src)) return;
  const MemImgBase& sb = *src->Base;
  const MemImgBase& db = *dest->Base;
  // A source whose transparent colour is off ignores the caller's flag.
  const bool transOn = trans != 0 && sb.TransColorOn != 0;
  if (sb.PixelType != db.PixelType || db.Paletted == 1 || db.HasAlpha == 1) return;
  if (blend != nullptr && !BlendGraphCovers(blend, src)) return;

  // The draw area, clamped to the destination once per call, then the source rectangle
  // clamped into it (in 64 bits: x + width may pass the int32 range). A rectangle outside
  // the area ends with no width or no height.
  const MemImgDrawState& st = g_MemImgDrawState;
  const int64_t areaL = Clamp64(st.DrawArea[0], 0, dest->Width);
  const int64_t areaT = Clamp64(st.DrawArea[1], 0, dest->Height);
  const int64_t areaR = Clamp64(st.DrawArea[2], areaL, dest->Width);
  const int64_t areaB = Clamp64(st.DrawArea[3], areaT, dest->Height);
  const int64_t left = Clamp64(x, areaL, areaR);
  const int64_t top = Clamp64(y, areaT, areaB);
  const int64_t right = Clamp64(int64_t(x) + src->Width, areaL, areaR);
  const int64_t bottom = Clamp64(int64_t(y) + src->Height, areaT, areaB);
  const int32_t w = static_cast<int32_t>(right - left);
  const int32_t h = static_cast<int32_t>(bottom - top);
  if (w <= 0 || h <= 0) return;
  // Source columns and rows cut off at the left and the top.
  const int64_t ox = left - x;
  const int64_t oy = top - y;

  const RectLoop* loops = nullptr;
  const uint32_t mode = static_cast<uint32_t>(st.BlendMode);
  if (mode > 11) return;
  const int32_t p = static_cast<int32_t>(Clamp64(st.BlendParam, 0, 255));
  const bool paletted = sb.Paletted == 1;
  // Parameter shortcuts: mode 1 at 255 draws as mode 0 and at 0 draws nothing; modes 2 and 3
  // draw nothing at 0, except mode 3 from a paletted source, which subtracts nothing.
  int drawMode = static_cast<int>(mode);
  if (mode == 1 && p == 255) drawMode = 0;
  if ((mode == 1 || mode == 2) && p == 0) return;
  if (mode == 3 && p == 0 && !paletted) return;
  switch (sb.PixelType) {
    case 0:
      loops = PlainBlitLoops16(drawMode);
      break;
    case 1:
      loops = PlainBlitLoops32(drawMode);
      break;
    default:
      return;
  }
  if (loops == nullptr) return;  // modes 5 to 9

  const MemImgBlendTables& tables = g_MemImgBlendTables;
  const bool bright = !IsMemImgBrightWhite(st.Bright);
  RectJob job;
  job.x.Sp = tables.Scaled[p];
  job.x.Dp = &tables.Diff[p][255];
  for (int c = 0; c < 3; c++) job.x.Sb[c] = tables.Scaled[(st.Bright >> (8 * c)) & 0xFF];
  job.x.G = tables.GraphFactor;
  job.x.p = static_cast<uint32_t>(p);
  job.x.key = sb.TransColor;
  job.x.palette = sb.Palette;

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

  const int kind = paletted ? 2 : sb.HasAlpha == 1 ? 1 : 0;
  loops[PlainLoopIndex(kind, blend != nullptr, bright, transOn)](job);
}
