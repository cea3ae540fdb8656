// ZkMoviePlatformCalc: the platform movie players' arithmetic (see ZkMoviePlatformCalc.h).
#include "ZkMoviePlatformCalc.h"

#include <cstring>

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageYuv.h"

namespace {

// Turns raw decoder samples into XRGB8 frames or into a Y plane and an interleaved UV plane, and
// converts between play times and frame numbers. MovieRender_SetupFormat must succeed before its
// format goes to MovieRender_CopyFrame or MovieRender_SplitPlanes, which measure each sample
// against it. In the same way MovieIyuv_FindLayout yields the layout that MovieIyuv_CopyPlanes
// needs, and MovieIyuv_PlanesToXRGB8 reads planes of the form that copy writes. The functions keep
// no state between calls, but even-sized IYUV conversion reads the shared tables of
// g_BaseImageState. Most frame-time formulas go through MulDiv and round down.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

typedef unsigned __int128 U128;

// The product is formed in 128 bits because a * b may not fit in 64. The quotient is capped at
// INT64_MAX, so callers can cast it to int64_t without it turning negative.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t divisor) {
  if (divisor == 0) return 0;
  const U128 q = U128(a) * b / divisor;
  return q > U128(INT64_MAX) ? uint64_t(INT64_MAX) : uint64_t(q);
}

// The mask works only when `a` is a power of two: 45 aligned to 8 is (45 + 7) & ~7 = 48. An
// alignment of 1 occurs for the chroma planes when the luma alignment is 2.
int32_t AlignUp(int32_t x, int32_t a) { return a <= 1 ? x : (x + a - 1) & ~(a - 1); }

uint8_t Clamp255(float v) {
  const int i = int(v);  // toward zero
  return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
}

}  // namespace

// --- The renderer's formats -------------------------------------------------------------------

int MovieRender_KindOfFourCC(uint32_t fourcc) {
  // The order must match MovieRenderKind from MRK_YV12 on, because the result is computed from the
  // index: NV11 at index 5 gives 2 + 5 = 7.
  static const uint32_t codes[] = {FourCC('Y', 'V', '1', '2'), FourCC('N', 'V', '1', '2'), FourCC('Y', 'U', 'Y', '2'),
                                   FourCC('U', 'Y', 'V', 'Y'), FourCC('Y', 'V', 'Y', 'U'), FourCC('N', 'V', '1', '1')};
  for (int i = 0; i < 6; i++) {
    if (codes[i] == fourcc) return MRK_YV12 + i;
  }
  return -1;
}

int MovieRender_SetupFormat(int kind, int32_t biWidth, int32_t biHeight, MovieRenderFormat* out) {
  // SampleBytes stays 0 on every refusal, including the later ones that have already stored the
  // kind and size; MovieRender_CopyFrame rejects such a format by that 0.
  std::memset(out, 0, sizeof *out);
  if (kind < 0 || kind >= kMovieRenderKindCount) return -1;
  if (biWidth <= 0 || biWidth > kMovieRenderMaxSide) return -1;
  // The range test must come before the negation below, since negating INT32_MIN would overflow.
  if (biHeight == 0 || biHeight < -kMovieRenderMaxSide || biHeight > kMovieRenderMaxSide) return -1;
  const int32_t w = biWidth;
  const int32_t h = biHeight < 0 ? -biHeight : biHeight;
  const uint64_t pixels = uint64_t(w) * uint64_t(h);
  out->Kind = kind;
  out->Width = w;
  out->Height = h;
  out->BottomUp = biHeight > 0 ? 1 : 0;
  switch (kind) {
    case MRK_RGB24:
      // RGB24 rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16.
      out->FramePitch = (w * 3 + 3) & ~3;
      out->SampleBytes = uint64_t(out->FramePitch) * uint64_t(h);
      break;
    case MRK_RGB32:
      out->FramePitch = w * 4;
      out->SampleBytes = pixels * 4;
      break;
    case MRK_YV12:
    case MRK_NV12:
      if ((w & 1) != 0 || (h & 1) != 0) return -1;
      out->UVWidth = w >> 1;
      out->UVHeight = h >> 1;
      out->SampleBytes = pixels + pixels / 2;
      break;
    case MRK_YUY2:
    case MRK_UYVY:
    case MRK_YVYU:
      if ((w & 1) != 0) return -1;
      out->UVWidth = w >> 1;
      out->UVHeight = h;
      out->SampleBytes = pixels * 2;
      break;
    default:  // NV11
      // Each U, V pair covers four pixels of one row, so chroma adds w / 4 * 2 bytes per row, half
      // the luma: 8 x 2 takes 16 + 8 = 24 bytes.
      if ((w & 3) != 0) return -1;
      out->UVWidth = w >> 2;
      out->UVHeight = h;
      out->SampleBytes = pixels + pixels / 2;
      break;
  }
  if (kind >= MRK_YV12) {
    // YUV frames are converted to top-down XRGB8.
    out->BottomUp = 0;
    out->FramePitch = w * 4;
    out->YWidth = w;
    out->YHeight = h;
    out->YPitch = w;
    // A pair takes two bytes, so a YUY2 frame 640 wide has 320 pairs and a UV pitch of 640.
    out->UVPitch = out->UVWidth * 2;
    out->PlaneBytes = uint64_t(out->YPitch) * uint64_t(out->YHeight) + uint64_t(out->UVPitch) * uint64_t(out->UVHeight);
  }
  out->FrameBytes = uint64_t(out->FramePitch) * uint64_t(h);
  return 0;
}

int MovieRender_CopyFrame(const MovieRenderFormat* f, const uint8_t* sample, uint64_t bytes, uint8_t* frameBuffer,
                          BaseImage* convert) {
  // The length test comes before any read of the sample; a longer sample is accepted and its tail
  // ignored.
  if (sample == nullptr || frameBuffer == nullptr || bytes < f->SampleBytes || f->SampleBytes == 0) return -1;
  const uint8_t* src = sample;
  int32_t srcPitch = f->FramePitch;
  if (f->Kind >= MRK_YV12) {
    if (convert == nullptr || convert->pixels == nullptr || convert->width != f->Width ||
        convert->height != f->Height || convert->pitch < f->Width * 4) {
      return -1;
    }
    switch (f->Kind) {
      case MRK_YV12: DecodeYV12ToXRGB8(sample, f->Width, f->Height, convert); break;
      case MRK_NV12: DecodeNV12ToXRGB8(sample, f->Width, f->Height, convert); break;
      case MRK_YUY2: DecodeYUY2ToXRGB8(sample, f->Width, f->Height, convert); break;
      case MRK_UYVY: DecodeUYVYToXRGB8(sample, f->Width, f->Height, convert); break;
      case MRK_YVYU: DecodeYVYUToXRGB8(sample, f->Width, f->Height, convert); break;
      default: DecodeNV11ToXRGB8(sample, f->Width, f->Height, convert); break;
    }
    src = static_cast<const uint8_t*>(convert->pixels);
    // The convert image may have wider rows than the frame buffer, so its own pitch steps the
    // source and decides below between one block copy and a copy row by row.
    srcPitch = convert->pitch;
  }
  // Source row 0 lands in the last buffer row. Only RGB formats get here, as the setup clears
  // BottomUp for YUV.
  if (f->BottomUp != 0) {
    for (int32_t y = 0; y < f->Height; y++) {
      std::memcpy(frameBuffer + size_t(f->Height - 1 - y) * size_t(f->FramePitch), src + size_t(y) * size_t(srcPitch),
                  size_t(f->FramePitch));
    }
  } else if (srcPitch == f->FramePitch) {
    std::memcpy(frameBuffer, src, size_t(f->FrameBytes));
  } else {
    for (int32_t y = 0; y < f->Height; y++) {
      std::memcpy(frameBuffer + size_t(y) * size_t(f->FramePitch), src + size_t(y) * size_t(srcPitch),
                  size_t(f->FramePitch));
    }
  }
  return 0;
}

int MovieRender_SplitPlanes(const MovieRenderFormat* f, const uint8_t* sample, uint64_t bytes, uint8_t* planes) {
  if (f->Kind < MRK_YV12 || sample == nullptr || planes == nullptr || bytes < f->SampleBytes) return -1;
  uint8_t* y = planes;
  // The UV plane follows the Y plane without a gap, so `planes` must hold PlaneBytes.
  uint8_t* uv = planes + size_t(f->YPitch) * size_t(f->YHeight);
  switch (f->Kind) {
    case MRK_YV12: SplitYV12ToYUVPlanes(sample, f->Width, f->Height, y, uv); break;
    case MRK_NV12: SplitNV12ToYUVPlanes(sample, f->Width, f->Height, y, uv); break;
    case MRK_YUY2: SplitYUY2ToYUVPlanes(sample, f->Width, f->Height, y, uv); break;
    case MRK_UYVY: SplitUYVYToYUVPlanes(sample, f->Width, f->Height, y, uv); break;
    case MRK_YVYU: SplitYVYUToYUVPlanes(sample, f->Width, f->Height, y, uv); break;
    default: SplitNV11ToYUVPlanes(sample, f->Width, f->Height, y, uv); break;
  }
  return 0;
}

// --- IYUV frames ------------------------------------------------------------------------------

int MovieIyuv_FindLayout(int32_t w, int32_t h, uint64_t length, IyuvLayout* out) {
  std::memset(out, 0, sizeof *out);
  if (w <= 0 || h <= 0 || w > kMovieRenderMaxSide || h > kMovieRenderMaxSide) return -1;
  // Largest first matters: a smaller alignment never needs more bytes, so starting at 2 would hide
  // the padding. For 1920 x 1080, alignment 16 needs 3133440 bytes (1088 rows); a sample of
  // 3110400 fails that and matches 8.
  static const int32_t aligns[] = {16, 8, 4, 2};
  for (int32_t a : aligns) {
    const int32_t yPitch = AlignUp(w, a), yRows = AlignUp(h, a);
    const int32_t cPitch = AlignUp(w / 2, a / 2), cRows = AlignUp(h / 2, a / 2);
    const uint64_t yBytes = uint64_t(yPitch) * uint64_t(yRows);
    const uint64_t cBytes = uint64_t(cPitch) * uint64_t(cRows);
    if (length >= yBytes + 2 * cBytes) {
      out->Align = a;
      out->YPitch = yPitch;
      out->YRows = yRows;
      out->UVPitch = cPitch;
      out->UVRows = cRows;
      out->UOffset = yBytes;
      out->VOffset = yBytes + cBytes;
      return 0;
    }
  }
  return -1;
}

void MovieIyuv_CopyPlanes(const uint8_t* sample, int32_t w, int32_t h, const IyuvLayout* layout, uint8_t* yPlane,
                          int32_t yPitch, uint8_t* uvPlane, int32_t uvPitch) {
  // With equal pitches the row padding is copied along; otherwise just `w` bytes per row are,
  // leaving the padding of the destination untouched.
  if (layout->YPitch == yPitch) {
    std::memcpy(yPlane, sample, size_t(yPitch) * size_t(h));
  } else {
    for (int32_t y = 0; y < h; y++) {
      std::memcpy(yPlane + size_t(y) * size_t(yPitch), sample + size_t(y) * size_t(layout->YPitch), size_t(w));
    }
  }
  // The offsets count padded rows, not `h`: at 1920 x 1080 with alignment 16, U starts at 2088960
  // instead of 2073600.
  const uint8_t* u = sample + layout->UOffset;
  const uint8_t* v = sample + layout->VOffset;
  for (int32_t y = 0; y < h / 2; y++) {
    uint8_t* d = uvPlane + size_t(y) * size_t(uvPitch);
    const uint8_t* us = u + size_t(y) * size_t(layout->UVPitch);
    const uint8_t* vs = v + size_t(y) * size_t(layout->UVPitch);
    for (int32_t x = 0; x < w / 2; x++) {
      d[2 * x] = us[x];
      d[2 * x + 1] = vs[x];
    }
  }
}

void MovieIyuv_PlanesToXRGB8(const uint8_t* yPlane, int32_t yPitch, const uint8_t* uvPlane, int32_t uvPitch,
                             int32_t w, int32_t h, uint8_t* pixels, int32_t pitch) {
  if ((w & 1) == 0 && (h & 1) == 0) {
    const BaseImageState& t = g_BaseImageState;
    for (int32_t y = 0; y < h; y++) {
      const uint8_t* ys = yPlane + size_t(y) * size_t(yPitch);
      const uint8_t* uv = uvPlane + size_t(y / 2) * size_t(uvPitch);
      uint8_t* d = pixels + size_t(y) * size_t(pitch);
      for (int32_t x = 0; x < w; x++) {
        const int U = uv[(x / 2) * 2], V = uv[(x / 2) * 2 + 1];
        const int32_t yy = t.YuvTableY[ys[x]];
        // The table sums carry 14 fraction bits, which the shift drops; the offset of 512 keeps
        // sums below zero inside the clamp table.
        d[4 * x + 2] = t.ByteClampTable[((yy + t.YuvTableVR[V]) >> 14) + 512];
        d[4 * x + 1] = t.ByteClampTable[((yy + t.YuvTableUG[U] + t.YuvTableVG[V]) >> 14) + 512];
        d[4 * x + 0] = t.ByteClampTable[((yy + t.YuvTableUB[U]) >> 14) + 512];
        d[4 * x + 3] = 255;
      }
    }
    return;
  }
  // Odd sizes: the last column or row takes the chroma pair of the one before it.
  const int32_t cw = w / 2, ch = h / 2;
  for (int32_t y = 0; y < h; y++) {
    // For h = 5 there are two chroma rows, so y = 4 uses row 1 instead of reading past the plane.
    // A height of 1 has none, marked by -1.
    const int32_t cy = ch == 0 ? -1 : (y / 2 < ch ? y / 2 : ch - 1);
    uint8_t* d = pixels + size_t(y) * size_t(pitch);
    for (int32_t x = 0; x < w; x++) {
      const int32_t cx = cw == 0 ? -1 : (x / 2 < cw ? x / 2 : cw - 1);
      // 128 is neutral chroma: a frame one pixel wide or high comes out gray.
      const int U = cx < 0 || cy < 0 ? 128 : uvPlane[size_t(cy) * size_t(uvPitch) + size_t(cx) * 2];
      const int V = cx < 0 || cy < 0 ? 128 : uvPlane[size_t(cy) * size_t(uvPitch) + size_t(cx) * 2 + 1];
      const float yy = float(yPlane[size_t(y) * size_t(yPitch) + size_t(x)] - 16) * 1.164f;
      d[4 * x + 2] = Clamp255(yy + 1.596f * float(V - 128));
      d[4 * x + 1] = Clamp255(yy - 0.391f * float(U - 128) - 0.813f * float(V - 128));
      d[4 * x + 0] = Clamp255(yy + 2.018f * float(U - 128));
      d[4 * x + 3] = 255;
    }
  }
}

// --- Frame times ------------------------------------------------------------------------------

uint64_t MovieMF_FrameTime100ns(uint32_t num, uint32_t den) {
  // A numerator of 0 gives 166666, about a sixtieth of a second, not 0. A rate of 30000/1001 gives
  // 333666.
  if (num == 0) return 166666;
  return uint64_t(den) * 10000000ULL / num;
}

uint64_t MovieMF_FrameCount(uint64_t duration100ns, uint32_t num, uint32_t den) {
  if (num == 0 || den == 0) return 0;
  // A partial last frame is not counted.
  return MulDiv(duration100ns, num, uint64_t(den) * 10000000ULL);
}

int64_t MovieMF_SampleFrame(int64_t time100ns, uint64_t frameTime100ns, uint32_t num, uint32_t den) {
  if (num == 0 || den == 0) return 0;
  // The quarter frame absorbs time stamps rounded down. At 30/1, frame 1 stamped 333333 would
  // compute as 0.999999 and fall to frame 0; adding 83333 makes it 1.249998, frame 1.
  const int64_t t = time100ns + int64_t(frameTime100ns / 4);
  if (t <= 0) return 0;
  return int64_t(MulDiv(uint64_t(t), uint64_t(num) * 4096 / den, 40960000000ULL));
}

int64_t MovieMF_DueFrame(int64_t playTimeUs, uint32_t num, uint32_t den) {
  if (num == 0 || den == 0 || playTimeUs <= 0) return 0;
  // Scaling the rate by 65536 keeps its fraction through the integer division; the divisor is
  // 65536 times a million microseconds. No tolerance is added here: at 30/1, 33333 gives frame 0
  // and 33334 gives frame 1.
  return int64_t(MulDiv(uint64_t(playTimeUs), uint64_t(num) * 65536 / den, 65536000000ULL));
}

int64_t MovieMF_FrameStart100ns(int64_t frame, uint32_t num, uint32_t den) {
  if (num == 0 || frame <= 0) return 0;
  // Multiplying before dividing keeps rounding from piling up over the frames: at 30/1, frame 3
  // starts at 1000000, not 3 * 333333.
  return int64_t(MulDiv(uint64_t(frame), uint64_t(den) * 10000000ULL, num));
}

int64_t MovieMF_FrameStartUs(int64_t frame, uint32_t num, uint32_t den) {
  if (num == 0 || frame <= 0) return 0;
  return int64_t(MulDiv(uint64_t(frame), uint64_t(den) * 1000000ULL, num));
}
