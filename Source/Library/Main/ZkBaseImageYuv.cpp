// ZkBaseImageYuv: YUV frame conversion and plane splitting. See ZkBaseImageYuv.h.
#include "ZkBaseImageYuv.h"

#include <cstring>

#include "ZkBaseImageLoad.h"

namespace {

// The chroma terms of one U, V pair from the module's video-range tables (units of 1/16384),
// looked up once for the pixels that share the pair.
struct Chroma {
  // Kept signed and still scaled, so that Put adds luma first and shifts just once; shifting each
  // term by itself would round twice.
  int32_t b, g, r;
};

// Both values index the tables directly and must lie in 0 to 255, which holds because the callers
// pass bytes. Green is the one channel that takes a part from both U and V.
Chroma MakeChroma(int u, int v) {
  const BaseImageState& s = g_BaseImageState;
  return Chroma{s.YuvTableUB[u], s.YuvTableUG[u] + s.YuvTableVG[v], s.YuvTableVR[v]};
}

// Writes pixel B, G, R, 0xFF for luma y with the pair's terms: each sum >> 14 (rounding down)
// goes through the clamp table, whose entry 512 is 0.
void Put(uint8_t* out, int y, const Chroma& c) {
  const BaseImageState& s = g_BaseImageState;
  const int32_t l = s.YuvTableY[y];
  // The shift can give a negative number, and the 512 added keeps the index inside the table. A
  // sum of -20000 shifts to -2 and reads entry 510; a sum of 4915200 shifts to 300 and reads entry
  // 812.
  out[0] = s.ByteClampTable[((l + c.b) >> 14) + 512];
  out[1] = s.ByteClampTable[((l + c.g) >> 14) + 512];
  out[2] = s.ByteClampTable[((l + c.r) >> 14) + 512];
  out[3] = 0xFF;
}

// The pitch counts bytes, not pixels. The row is widened before the multiplication, so the offset
// is computed at pointer width.
uint8_t* RowOf(BaseImage* image, int row) { return static_cast<uint8_t*>(image->pixels) + ptrdiff_t(row) * image->pitch; }

// 4:2:0 frames: one pair per 2 x 2 block; uAt / vAt give the pair of row pair k, column j.
template <typename PairAt>
void DecodePlanar420(const uint8_t* src, int w, int h, BaseImage* image, PairAt pairAt) {
  // Halving drops an odd last row: with h = 5, k takes 0 and 1, rows 0 to 3 are written and row 4
  // keeps its old content.
  for (int k = 0; k < h / 2; k++) {
    const uint8_t* y0 = src + size_t(2 * k) * size_t(w);
    const uint8_t* y1 = y0 + w;
    uint8_t* out0 = RowOf(image, 2 * k);
    uint8_t* out1 = RowOf(image, 2 * k + 1);
    for (int j = 0; j < w / 2; j++) {
      int u, v;
      pairAt(k, j, &u, &v);
      const Chroma c = MakeChroma(u, v);
      // Each j covers two pixels, so 8 output bytes: j = 3 turns luma bytes 6 and 7 of both rows
      // into output bytes 24 to 31.
      Put(out0 + 8 * j, y0[2 * j], c);
      Put(out0 + 8 * j + 4, y0[2 * j + 1], c);
      Put(out1 + 8 * j, y1[2 * j], c);
      Put(out1 + 8 * j + 4, y1[2 * j + 1], c);
    }
  }
}

// Packed 4:2:2 frames: 4-byte groups of two pixels; the offsets of Y0, U, Y1, V in a group.
void DecodePacked422(const uint8_t* src, int w, int h, BaseImage* image, int y0, int u, int y1, int v) {
  for (int r = 0; r < h; r++) {
    // The row start is computed anew instead of running on from the last group. With w = 5 a row
    // has 10 bytes but the loop reads 8, so a running pointer would begin the next row 2 bytes
    // early.
    const uint8_t* in = src + size_t(r) * 2 * size_t(w);
    uint8_t* out = RowOf(image, r);
    for (int j = 0; j < w / 2; j++, in += 4, out += 8) {
      const Chroma c = MakeChroma(in[u], in[v]);
      Put(out, in[y0], c);
      Put(out + 4, in[y1], c);
    }
  }
}

// Takes the same group offsets as DecodePacked422. Each group of two pixels gives two luma bytes
// and one pair, so both planes have rows of w bytes, and U is stored first whatever the source
// order.
void SplitPacked422(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane, int y0, int u, int y1,
                    int v) {
  for (int r = 0; r < h; r++) {
    const uint8_t* in = src + size_t(r) * 2 * size_t(w);
    uint8_t* ys = yPlane + size_t(r) * size_t(w);
    uint8_t* uvs = uvPlane + size_t(r) * size_t(w);
    for (int j = 0; j < w / 2; j++, in += 4) {
      ys[2 * j] = in[y0];
      ys[2 * j + 1] = in[y1];
      uvs[2 * j] = in[u];
      uvs[2 * j + 1] = in[v];
    }
  }
}

// The Y bytes of the first 2 x (h / 2) rows and 2 x (w / 2) columns.
void CopyLuma420(const uint8_t* src, int w, int h, uint8_t* yPlane) {
  for (int r = 0; r < h / 2 * 2; r++) {
    std::memcpy(yPlane + size_t(r) * size_t(w), src + size_t(r) * size_t(w), size_t(w / 2 * 2));
  }
}

}  // namespace

int DecodeNV12ToXRGB8(const uint8_t* src, int w, int h, BaseImage* image) {
  if (w < 2 || h < 2) return 0;
  // Chroma follows the luma plane in rows of w bytes. In a 4 x 2 frame it begins at byte 8, and
  // the pair for j = 1 is bytes 10 and 11.
  const uint8_t* uv = src + size_t(w) * size_t(h);
  DecodePlanar420(src, w, h, image, [&](int k, int j, int* u, int* v) {
    *u = uv[size_t(k) * size_t(w) + 2 * size_t(j)];
    *v = uv[size_t(k) * size_t(w) + 2 * size_t(j) + 1];
  });
  return 0;
}

int DecodeYV12ToXRGB8(const uint8_t* src, int w, int h, BaseImage* image) {
  if (w < 2 || h < 2) return 0;
  const uint8_t* vPlane = src + size_t(w) * size_t(h);
  // V comes before U here. In an 8 x 4 frame V begins at byte 32 and U at byte 40, each with rows
  // of w / 2 bytes.
  const uint8_t* uPlane = vPlane + size_t(w) * size_t(h) / 4;
  DecodePlanar420(src, w, h, image, [&](int k, int j, int* u, int* v) {
    *u = uPlane[size_t(k) * size_t(w / 2) + size_t(j)];
    *v = vPlane[size_t(k) * size_t(w / 2) + size_t(j)];
  });
  return 0;
}

int DecodeNV11ToXRGB8(const uint8_t* src, int w, int h, BaseImage* image) {
  const uint8_t* uvPlane = src + size_t(w) * size_t(h);
  // Chroma is shared by four pixels across but not between rows, so each row has its own w / 2
  // chroma bytes. A width of 10 gives two groups, and the last 2 pixels stay unwritten.
  for (int r = 0; r < h && w >= 4; r++) {
    const uint8_t* y = src + size_t(r) * size_t(w);
    const uint8_t* uv = uvPlane + size_t(r) * size_t(w / 2);
    uint8_t* out = RowOf(image, r);
    for (int g = 0; g < w / 4; g++) {
      const Chroma c = MakeChroma(uv[2 * g], uv[2 * g + 1]);
      for (int i = 0; i < 4; i++) Put(out + 16 * g + 4 * i, y[4 * g + i], c);
    }
  }
  return 0;
}

int DecodeYUY2ToXRGB8(const uint8_t* src, int w, int h, BaseImage* image) {
  DecodePacked422(src, w, h, image, 0, 1, 2, 3);
  return 0;
}

int DecodeUYVYToXRGB8(const uint8_t* src, int w, int h, BaseImage* image) {
  // The offsets are passed in the order Y0, U, Y1, V, so 1, 0, 3, 2 describes a group stored as U,
  // Y0, V, Y1.
  DecodePacked422(src, w, h, image, 1, 0, 3, 2);
  return 0;
}

int DecodeYVYUToXRGB8(const uint8_t* src, int w, int h, BaseImage* image) {
  // Differs from YUY2 just in the chroma offsets: U is byte 3 and V is byte 1.
  DecodePacked422(src, w, h, image, 0, 3, 2, 1);
  return 0;
}

int SplitNV12ToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane) {
  // Also stops a negative w, which CopyLuma420 would turn into a huge memcpy length.
  if (w < 2 || h < 2) return 0;
  CopyLuma420(src, w, h, yPlane);
  const uint8_t* uv = src + size_t(w) * size_t(h);
  for (int k = 0; k < h / 2; k++) {
    // The pairs are already stored U first, so whole rows can be copied.
    std::memcpy(uvPlane + size_t(k) * size_t(w), uv + size_t(k) * size_t(w), size_t(w / 2 * 2));
  }
  return 0;
}

int SplitYV12ToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane) {
  if (w < 2 || h < 2) return 0;
  CopyLuma420(src, w, h, yPlane);
  const uint8_t* vPlane = src + size_t(w) * size_t(h);
  const uint8_t* uPlane = vPlane + size_t(w) * size_t(h) / 4;
  for (int k = 0; k < h / 2; k++) {
    uint8_t* out = uvPlane + size_t(k) * size_t(w);
    for (int j = 0; j < w / 2; j++) {
      // Source rows are w / 2 bytes apart and output rows w, because the two planes are merged
      // into one.
      out[2 * j] = uPlane[size_t(k) * size_t(w / 2) + size_t(j)];
      out[2 * j + 1] = vPlane[size_t(k) * size_t(w / 2) + size_t(j)];
    }
  }
  return 0;
}

int SplitNV11ToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane) {
  if (w < 4) return 0;
  const uint8_t* uv = src + size_t(w) * size_t(h);
  for (int r = 0; r < h; r++) {
    // Whole groups of four are copied while the strides keep the full width: with w = 10, 8 of 10
    // luma bytes and 4 of 5 chroma bytes per row.
    std::memcpy(yPlane + size_t(r) * size_t(w), src + size_t(r) * size_t(w), size_t(w / 4 * 4));
    std::memcpy(uvPlane + size_t(r) * size_t(w / 2), uv + size_t(r) * size_t(w / 2), size_t(w / 4 * 2));
  }
  return 0;
}

int SplitYUY2ToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane) {
  SplitPacked422(src, w, h, yPlane, uvPlane, 0, 1, 2, 3);
  return 0;
}

int SplitUYVYToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane) {
  SplitPacked422(src, w, h, yPlane, uvPlane, 1, 0, 3, 2);
  return 0;
}

int SplitYVYUToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane) {
  SplitPacked422(src, w, h, yPlane, uvPlane, 0, 3, 2, 1);
  return 0;
}
