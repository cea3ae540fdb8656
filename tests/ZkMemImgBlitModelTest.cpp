// The plain blit against its reference model: for every blend mode, random draws over every
// pixel type, source kind (direct, direct with alpha, paletted), blend graph, bright colour
// and transparent flag, with parameters at and around the special values. Sources, palettes,
// blend graphs and factor tables are random (seeded), biased toward 0 and the channel
// maxima; widths run past the vector widths so vector bodies and scalar tails are both
// reached, at every vector level the processor has. The destination is a sub-view of a
// larger image filled with a sentinel, and the whole of that image must equal the model bit
// for bit: nothing outside the clipped rectangle may change.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ZkMemImgBlitModel.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgKernelSimd.h"
#include "ZkMemImgTestSupport.h"
#include "ZkMemImgTestRandom.h"

namespace {

enum Kind { kDirect, kAlpha, kPal };

struct Draw {
  int mode, depth;
  Kind kind;
  bool graph, bright, trans;
  int p;
  bool sprite;  // a wide source in long runs of clear, opaque and keyed pixels
  int width = 0;  // above 0: the source's width, drawn whole (no clipping on either axis)
};

// One random draw of the combination, checked pixel by pixel against the model.
void CheckDraw(const Draw& c, MemImgRandom& rnd) {
  SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.depth << "-bit, kind " << c.kind << ", graph "
                                  << c.graph << ", bright " << c.bright << ", trans " << c.trans << ", p " << c.p);
  const int type = c.depth == 32 ? 1 : 0;
  const int sw = c.width > 0 ? c.width : rnd.Between(c.sprite ? 48 : 1, 70), sh = rnd.Between(1, 4);
  const int dw = sw + rnd.Between(0, 8), dh = sh + rnd.Between(0, 3);

  // The destination: a view inside a sentinel-filled image.
  TestImage outer(dw + 6, dh + 4, type);
  ASSERT_TRUE(outer.ok());
  std::memset(outer.At(0, 0), 0xA5, outer.MemoryBytes());
  MEMIMG dest;
  std::memset(&dest, 0, sizeof dest);
  MakeMemImgSubView(&dest, outer.get(), 3, 2, dw, dh);
  ASSERT_EQ(IsMemImgValid(&dest), 1);
  const int dBytes = outer.bytes();
  for (int y = 0; y < dh; y++)
    for (int x = 0; x < dw; x++) {
      const uint32_t v = rnd.Pixel(c.depth);
      std::memcpy(dest.Pixels + y * outer.base()->Pitch + x * dBytes, &v, dBytes);
    }

  TestImage src(sw, sh, type, c.kind == kPal, c.kind == kAlpha);
  ASSERT_TRUE(src.ok());
  if (c.kind == kPal) {
    for (int i = 0; i < 256; i++) src.SetPalette(i, rnd.Pixel(c.depth));
  }
  // The key is one of the values the source can hold. Half the sources come in runs of
  // pixels that share their class, as sprites do: one alpha (0, 255 or any) for an alpha
  // source, the key or any value for the others; colours still vary pixel by pixel. Long
  // clear, opaque or keyed stretches reach the vector forms' block shortcuts.
  const uint32_t key = c.kind == kPal ? rnd.Below(256) : rnd.Pixel(c.depth);
  const bool runs = c.sprite || rnd.Below(2) == 0;
  int runLeft = 0, runIndex = int(rnd.Below(4));
  uint32_t runAlpha = 0;
  bool runKeyed = false;
  for (int y = 0; y < sh; y++)
    for (int x = 0; x < sw; x++) {
      if (!runs || runLeft-- <= 0) {
        if (c.sprite) {
          // Runs of fixed lengths in a fixed order of classes: clear, opaque, any, opaque.
          static const int kLengths[] = {17, 24, 9, 33, 16, 40, 5};
          static const int kAlphas[] = {0, 255, -1, 255};
          runLeft = kLengths[runIndex % 7] - 1;
          const int a = kAlphas[runIndex % 4];
          runAlpha = a >= 0 ? uint32_t(a) : 1 + rnd.Below(254);
          runKeyed = runIndex % 2 == 0;
          runIndex++;
        } else {
          runLeft = runs ? rnd.Between(0, 40) : 0;
          runAlpha = rnd.Alpha();
          runKeyed = rnd.Below(4) == 0;
        }
      }
      const uint32_t alpha = runs ? runAlpha : rnd.Alpha();
      uint32_t v;
      if (c.kind == kAlpha && c.depth == 32) {
        v = (rnd.Pixel(32) & 0xFFFFFF) | alpha << 24;
      } else if (c.kind == kAlpha) {
        v = rnd.Pixel(16) | alpha << 16 | (rnd.Bits() & 0xFF) << 24;  // byte 3 is not read
      } else if (runKeyed) {
        v = key;
      } else {
        v = c.kind == kPal ? rnd.Below(256) : rnd.Pixel(c.depth);
      }
      src.Set(x, y, v);
    }
  src.base()->TransColor = key;

  TestImage graph(sw + rnd.Between(0, 3), sh + rnd.Between(0, 2), 2);
  ASSERT_TRUE(graph.ok());
  for (int y = 0; y < graph.get()->Height; y++)
    for (int x = 0; x < graph.get()->Width; x++) graph.Set(x, y, rnd.Bits() & 0xFF);
  for (int v = 0; v < 256; v++) {
    const uint32_t r = rnd.Below(4);
    g_MemImgBlendTables.GraphFactor[v] = static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rnd.Below(256));
  }

  uint32_t bright = 0xFFFFFF | (rnd.Bits() & 0xFF000000u);
  if (c.bright) {
    do {
      bright = C32(rnd.Channel(255), rnd.Channel(255), rnd.Channel(255), rnd.Bits() & 0xFF);
    } while ((bright & 0xFFFFFF) == 0xFFFFFF);
  }
  // Position and draw area: partly outside each other now and then, so that clipped
  // offsets (and the blend graph read at them) are exercised.
  const bool whole = c.width > 0;
  const int x = whole ? rnd.Between(0, dw - sw) : rnd.Between(-3, dw - sw + 3);
  const int y = whole ? rnd.Between(0, dh - sh) : rnd.Between(-2, dh - sh + 2);
  const int32_t area[4] = {whole ? 0 : rnd.Between(0, 2), whole ? 0 : rnd.Between(0, 1),
                           dw - (whole ? 0 : rnd.Between(0, 2)), dh - (whole ? 0 : rnd.Between(0, 1))};
  SetMemImgDraw(c.mode, c.p, bright, area[0], area[1], area[2], area[3]);

  // The expected image: the outer image's bytes with the model applied to each drawn pixel.
  std::vector<uint8_t> expected(outer.At(0, 0), outer.At(0, 0) + outer.MemoryBytes());
  const BlitModelDraw d = {
      c.depth, c.mode, c.p, bright, c.graph, c.kind == kAlpha, c.kind == kPal, c.trans, src.base()->TransColor};
  const int pitch = outer.base()->Pitch;
  for (int j = 0; j < sh; j++)
    for (int i = 0; i < sw; i++) {
      const int px = x + i, py = y + j;
      if (px < area[0] || px >= area[2] || py < area[1] || py >= area[3]) continue;
      const uint32_t stored = src.Get(i, j);
      BlitModelSource s;
      s.compared = c.kind == kAlpha && c.depth == 16 ? (stored & 0xFFFF) : stored;
      s.colour = stored;
      if (c.kind == kPal) {
        std::memcpy(&s.colour, src.base()->Palette + stored * (c.depth == 32 ? 4 : 2), c.depth == 32 ? 4 : 2);
        if (c.depth == 16) s.colour &= 0xFFFF;
      } else if (c.depth == 16) {
        s.colour = stored & 0xFFFF;
      }
      s.alpha = c.depth == 32 ? stored >> 24 : (stored >> 16) & 0xFF;
      s.g = g_MemImgBlendTables.GraphFactor[graph.Get(i, j)];
      uint8_t* at = expected.data() + (py + 2) * pitch + (px + 3) * dBytes;
      uint32_t before = 0;
      std::memcpy(&before, at, dBytes);
      const uint32_t after = BlitModelPixel(d, s, before);
      std::memcpy(at, &after, dBytes);
    }

  MemImgDraw_Image(&dest, src.get(), x, y, c.trans ? 1 : 0, c.graph ? graph.get() : nullptr);
  ReleaseMemImg(&dest);

  const uint8_t* got = outer.At(0, 0);
  for (size_t i = 0; i < expected.size(); i++) {
    if (got[i] != expected[i]) {
      const int row = int(i / pitch), col = int(i % pitch) / dBytes;
      ADD_FAILURE() << "first difference at outer pixel (" << col << ", " << row << "), byte " << i % dBytes << ": got "
                    << int(got[i]) << ", model " << int(expected[i]) << "; draw at (" << x << ", " << y << "), source "
                    << sw << " x " << sh << ", bright " << std::hex << bright;
      return;
    }
  }
}

// Every combination at the processor's vector level; then, at each lower level (scalar
// rows only, SSE2), the combinations that have vector forms (no blend graph, no bright).
void CheckMode(int mode) {
  using MemImgKernel::g_MemImgVectorLevel;
  BuildMemImgBlendTables();
  MemImgRandom rnd(0x5EED0000u + uint32_t(mode));
  const int params[] = {0, 1, 4, 5, 127, 128, 254, 255, -1, -1};
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  for (int level = top; level >= 0; level--) {
    SCOPED_TRACE(testing::Message() << "vector level " << level);
    g_MemImgVectorLevel = level;
    for (int depth : {16, 32})
      for (Kind kind : {kDirect, kAlpha, kPal})
        for (int axes = 0; axes < 8; axes++) {
          if (level != top && (axes & 6) != 0) continue;
          // Combinations with vector forms (no blend graph, no bright colour) also draw
          // sprite-like sources, twice.
          const int repeats = (axes & 6) == 0 ? 3 : 1;
          for (int p : params)
            for (int r = 0; r < repeats && !testing::Test::HasFailure(); r++) {
              const Draw c = {
                  mode, depth, kind, (axes & 4) != 0, (axes & 2) != 0, (axes & 1) != 0, p < 0 ? int(rnd.Below(256)) : p,
                  r > 0};
              CheckDraw(c, rnd);
            }
        }
    if (testing::Test::HasFailure()) break;
  }
  g_MemImgVectorLevel = top;
}

// Rows of every length from 1 to 80 pixels and a few longer ones, drawn whole at every vector
// level: every length a vector body can leave as a scalar tail, at each vector width (the
// 16-pixel pairs of 32-bit sprites at the widest level end at 15 mod 16 with one vector and a
// tail of 7). The combinations with vector forms (no blend graph, no bright colour), each
// source kind, with and without the transparent flag, sprite-like sources (runs of clear,
// opaque and keyed pixels) and mixed ones.
TEST(ZkMemImgBlitModel, EveryRowLengthAtEveryLevel) {
  using MemImgKernel::g_MemImgVectorLevel;
  BuildMemImgBlendTables();
  MemImgRandom rnd(0x5EED7A11u);
  std::vector<int> widths;
  for (int w = 1; w <= 80; w++) widths.push_back(w);
  for (int w : {95, 111, 127, 255}) widths.push_back(w);
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  for (int level = top; level >= 0 && !testing::Test::HasFailure(); level--) {
    SCOPED_TRACE(testing::Message() << "vector level " << level);
    g_MemImgVectorLevel = level;
    for (int mode : {0, 1, 2, 3, 4, 10, 11})
      for (int depth : {32, 16})
        for (Kind kind : {kAlpha, kDirect, kPal})
          for (bool trans : {true, false})
            for (int w : widths) {
              if (testing::Test::HasFailure()) break;
              SCOPED_TRACE(testing::Message() << "width " << w);
              const int p = w % 3 == 0 ? 255 : int(rnd.Between(1, 254));
              CheckDraw(Draw{mode, depth, kind, false, false, trans, p, (w + mode + int(kind)) % 2 == 1, w}, rnd);
            }
  }
  g_MemImgVectorLevel = top;
}

// The scaled value S[p][x] of the add rows, for every parameter and every channel value
// (the vector forms compute it without the table), onto black, where the sum is the amount.
TEST(ZkMemImgBlitModel, AdditionOfEveryScaledValue) {
  BuildMemImgBlendTables();
  TestImage src(256, 1, 1), dst(256, 1, 1);
  for (int i = 0; i < 256; i++) src.Set(i, 0, C32(i, 255 - i, i, 0x80));
  for (int p = 1; p < 256; p++) {
    dst.Fill(0);
    SetMemImgDraw(2, p, 0xFFFFFF, 0, 0, 256, 1);
    MemImgDraw_Image(dst.get(), src.get(), 0, 0, 0, nullptr);
    for (int i = 0; i < 256; i++) {
      const uint32_t t = g_MemImgBlendTables.Scaled[p][i], u = g_MemImgBlendTables.Scaled[p][255 - i];
      ASSERT_EQ(dst.Get(i, 0), C32(t, u, t)) << "p " << p << ", x " << i;
    }
  }
}

TEST(ZkMemImgBlitModel, Mode0) { CheckMode(0); }
TEST(ZkMemImgBlitModel, Mode1) { CheckMode(1); }
TEST(ZkMemImgBlitModel, Mode2) { CheckMode(2); }
TEST(ZkMemImgBlitModel, Mode3) { CheckMode(3); }
TEST(ZkMemImgBlitModel, Mode4) { CheckMode(4); }
TEST(ZkMemImgBlitModel, Mode10) { CheckMode(10); }
TEST(ZkMemImgBlitModel, Mode11) { CheckMode(11); }

}  // namespace
