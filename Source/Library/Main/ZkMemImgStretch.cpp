// ZkMemImgStretch: MemImgDraw_Stretched, a whole software image scaled into a rectangle by
// nearest-neighbour sampling, mirrored along an axis whose corners come in reverse order.
// Callers: the graphics core's stretched Graph draw, scaled text and the software present
// with a source rectangle.
// The sampling is an error walk in 16.16 fixed point: destination column x of the
// rectangle shows source column floor(x * 65536 / ratio) (counted from the right on a
// mirrored axis), with ratio = floor(destination size * 65536 / source size). The walk
// starts from the clipped edge, so clipping does not change what a pixel shows. The sizes
// are taken in 64 bits: a rectangle of any size up to 2^46 (its corners held in 64 bits) and
// a source of any size sample without overflow, and a walk that would step past the source's last column or row (a
// source wider than 65536 pixels can make one) draws nothing.
#include <cstring>

#include "ZkMemImgBlit.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"

namespace {

using namespace MemImgKernel;

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// One axis of the draw: the ordered edges, whether mirrored, the ratio and the walk's start
// after clipping to [areaLo, areaHi).
struct Axis {
  int64_t lo, hi;      // ordered edges, hi exclusive
  bool mirrored;
  int64_t ratio;       // 16.16
  int64_t clipLo, clipHi;
  int64_t first;       // source column (row) of the first drawn pixel, from the image's edge
  int64_t err0;        // what is left of that source pixel's share at the first drawn pixel
};

// False when the axis draws nothing: no size, a ratio below one step, nothing inside the
// area, or a walk that would reach past the source.
bool SetUpAxis(int64_t a, int64_t b, int32_t sourceSize, int32_t areaLo, int32_t areaHi, Axis* axis) {
  axis->mirrored = a > b;
  axis->lo = axis->mirrored ? b : a;
  axis->hi = axis->mirrored ? a : b;
  const int64_t size = axis->hi - axis->lo;
  if (size == 0 || sourceSize <= 0) return false;
  axis->ratio = (size << 16) / sourceSize;
  if (axis->ratio == 0) return false;
  axis->clipLo = Clamp64(axis->lo, areaLo, areaHi);
  axis->clipHi = Clamp64(axis->hi, areaLo, areaHi);
  if (axis->clipHi <= axis->clipLo) return false;
  const int64_t offset = (axis->clipLo - axis->lo) << 16;
  const int64_t q = offset / axis->ratio;
  axis->err0 = axis->ratio - offset % axis->ratio;
  // The last drawn pixel's source column must lie inside the source.
  const int64_t last = ((axis->clipHi - 1 - axis->lo) << 16) / axis->ratio;
  if (last >= sourceSize) return false;
  axis->first = axis->mirrored ? sourceSize - q - 1 : q;
  return true;
}

// Whether the pixel rows of two images share no byte.
bool Apart(const MEMIMG* a, const MEMIMG* b) {
  auto span = [](const MEMIMG* m, uintptr_t* lo, uintptr_t* hi) {
    const int64_t pitch = m->Base->Pitch;
    const int64_t row = int64_t(m->Width) * m->Base->Format->bytesPerPixel;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m->Pixels);
    const int64_t last = int64_t(m->Height - 1) * pitch;
    *lo = at + uintptr_t(last < 0 ? last : 0);
    *hi = at + uintptr_t(last > 0 ? last : 0) + uintptr_t(row);
  };
  uintptr_t aLo, aHi, bLo, bHi;
  span(a, &aLo, &aHi);
  span(b, &bLo, &bHi);
  return aHi <= bLo || bHi <= aLo;
}

// Copies a row of n pixels of `bytes` bytes each, as the plain blit copies.
void CopyRow(uint8_t* d, const uint8_t* s, int32_t n, ptrdiff_t bytes) {
  RectJob j;
  j.d = d;
  j.s = s;
  j.g = nullptr;
  j.w = n;
  j.h = 1;
  j.dPitch = j.sPitch = j.gPitch = 0;
  const int32_t done = bytes == 4 ? VectorCall<Avx2::CopyRect<4>, Sse2::CopyRect<4>>(j)
                                  : VectorCall<Avx2::CopyRect<2>, Sse2::CopyRect<2>>(j);
  std::memcpy(d + done * bytes, s + done * bytes, size_t(n - done) * size_t(bytes));
}

}  // namespace

void MemImgDraw_Stretched(MEMIMG* dest, const MEMIMG* src, const int32_t rect[4], int trans, const MEMIMG* blend) {
  if (rect == nullptr) return;
  const int64_t wide[4] = {rect[0], rect[1], rect[2], rect[3]};
  MemImgDraw_Stretched(dest, src, wide, trans, blend);
}

void MemImgDraw_Stretched(MEMIMG* dest, const MEMIMG* src, const int64_t rect[4], int trans, const MEMIMG* blend) {
  if (dest == nullptr || src == nullptr || rect == nullptr || !IsMemImgValid(dest) || !IsMemImgValid(src)) return;
  const MemImgBase& sb = *src->Base;
  const MemImgBase& db = *dest->Base;
  const bool transOn = trans != 0 && sb.TransColorOn != 0;
  // An empty rectangle draws nothing whatever else the call holds.
  if (rect[0] == rect[2] || rect[1] == rect[3]) return;
  // A destination of another layout would be written at the source's pixel size.
  if (!ImageDestinationFits(dest, src)) return;
  if (blend != nullptr && !BlendGraphCovers(blend, src)) return;

  // The same size, not mirrored: the plain blit (at a place beyond the int range the source
  // lies wholly outside any image).
  if (rect[0] < rect[2] && rect[1] < rect[3] && rect[2] - rect[0] == src->Width && rect[3] - rect[1] == src->Height) {
    if (rect[0] < INT32_MIN || rect[0] > INT32_MAX || rect[1] < INT32_MIN || rect[1] > INT32_MAX) return;
    MemImgDraw_Image(dest, src, static_cast<int>(rect[0]), static_cast<int>(rect[1]), transOn ? 1 : 0, blend);
    return;
  }

  int32_t area[4];
  ClampedDrawArea(dest, area);
  Axis ax, ay;
  if (!SetUpAxis(rect[0], rect[2], src->Width, area[0], area[2], &ax)) return;
  if (!SetUpAxis(rect[1], rect[3], src->Height, area[1], area[3], &ay)) return;

  const MemImgDrawState& st = g_MemImgDrawState;
  const int32_t p = DrawParam();
  const bool bright = !IsMemImgBrightWhite(st.Bright);
  SourceLoopChoice choice;
  if (!ChooseSourceLoop(st.BlendMode, p, sb, blend != nullptr, bright, transOn, &choice)) return;
  const StretchRowFn* loops = nullptr;
  switch (sb.PixelType) {
    case 0:
      loops = StretchLoops16(choice.mode);
      break;
    case 1:
      loops = StretchLoops32(choice.mode);
      break;
    default:
      return;
  }
  const StretchRowFn row = loops[choice.index];

  // The column table, one chunk of columns at a time: each chunk's part of every row is
  // drawn before the next chunk's, the table filled once per chunk by the column error walk.
  // Every destination pixel is drawn once, from its own source pixel, so the order of the
  // chunks changes nothing.
  constexpr int64_t kChunk = 1024;
  int32_t cols[kChunk];
  StretchJob job;
  job.x = MakeDrawCtx(p, st.Bright, &sb);
  job.cols = cols;
  const ptrdiff_t sBytes = sb.Format->bytesPerPixel;
  const ptrdiff_t dBytes = db.Format->bytesPerPixel;
  const ptrdiff_t sRowStep = ay.mirrored ? -ptrdiff_t(sb.Pitch) : sb.Pitch;
  const ptrdiff_t gPitch = blend != nullptr ? blend->Base->Pitch : 0;
  const ptrdiff_t gRowStep = ay.mirrored ? -gPitch : gPitch;
  const uint8_t* sFirst = src->Pixels + ay.first * sb.Pitch + ax.first * sBytes;
  const uint8_t* gFirst = blend != nullptr ? blend->Pixels + ay.first * gPitch + ax.first : nullptr;
  const int64_t width = ax.clipHi - ax.clipLo;
  // A loop that copies every source pixel whole (mode 0 from a source without alpha, no blend
  // graph, bright colour or transparent colour) writes the same row again wherever two
  // destination rows show one source row: the second is a copy of the first, as long as no
  // destination row lies over the source's pixels.
  const bool copies = choice.mode == 0 && (choice.index & 7) == 0 && choice.index / 8 != 1;
  const bool rowsRepeat = copies && ay.ratio > 0x10000 && Apart(dest, src);
  int64_t errX = ax.err0, col = 0;
  for (int64_t x0 = 0; x0 < width; x0 += kChunk) {
    job.w = static_cast<int32_t>(width - x0 < kChunk ? width - x0 : kChunk);
    for (int32_t i = 0; i < job.w; i++) {
      if (x0 + i > 0) {
        errX -= 0x10000;
        while (errX <= 0) {
          col++;
          errX += ax.ratio;
        }
      }
      cols[i] = static_cast<int32_t>(ax.mirrored ? -col : col);
    }
    const uint8_t* s = sFirst;
    const uint8_t* g = gFirst;
    uint8_t* d = dest->Pixels + ay.clipLo * db.Pitch + (ax.clipLo + x0) * dBytes;
    int64_t errY = ay.err0;
    const uint8_t* drawn = nullptr;  // the last row drawn from s, while s stays the same
    for (int64_t y = ay.clipLo;;) {
      if (drawn != nullptr) {
        CopyRow(d, drawn, job.w, dBytes);
      } else {
        row(job, d, s, g);
        if (rowsRepeat) drawn = d;
      }
      if (++y == ay.clipHi) break;
      d += db.Pitch;
      errY -= 0x10000;
      while (errY <= 0) {
        drawn = nullptr;
        s += sRowStep;
        if (g != nullptr) g += gRowStep;
        errY += ay.ratio;
      }
    }
  }
}
