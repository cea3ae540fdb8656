// The vector forms of the software renderer's loops against its scalar loops, bit for bit:
//  - the lane arithmetic they are built from, exhaustively over its channel ranges, against
//    the scalar helpers of ZkMemImgKernel.h;
//  - every loop of every table (the plain blit, the stretched rows, the texel rows; each
//    blend mode, pixel type, source kind, blend graph, bright colour and transparent flag)
//    and every shape span, at every vector level the processor has, against the same loop at
//    level 0 (scalar only), on sweeps in which each channel meets every destination value
//    with every source value; the alphas, blend-graph bytes and factor tables cover every
//    value, and the alphas come in runs of clear, opaque and mixed pixels so that the block
//    shortcuts are taken; rows are not a multiple of the vector width, so scalar tails draw;
//  - for the forms without blend graph or bright colour, the whole cube of destination,
//    source and alpha values, and of destination, source and blend parameter.
// The run of a texel row inside its source, which the texel rows draw from, is checked
// against the per-pixel test it replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ZkMemImgDrawLoops.h"
#include "ZkMemImgKernelSimd.h"
#include "ZkMemImgTestSupport.h"

namespace {

using namespace MemImgKernel;

// The level picked at start is the widest the processor runs: AVX2 where it (and the system)
// has it, SSE2 otherwise; the tests below run every level up to it.
TEST(ZkMemImgVector, LevelFollowsTheProcessor) {
  __builtin_cpu_init();
  const int expected = __builtin_cpu_supports("avx2") ? 2 : 1;
  EXPECT_EQ(MemImgVectorLevelSupported(), expected);
  EXPECT_EQ(g_MemImgVectorLevel, expected);
  std::printf("vector level %d\n", MemImgVectorLevelSupported());
}

// -------------------------------------------------------------------------------------
// Lane arithmetic
// -------------------------------------------------------------------------------------

// Eight 16-bit lanes through an SSE2 helper (the AVX2 copy is the same text).
template <class F>
void Lanes(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* out, F f) {
  using namespace MemImgKernel::Sse2;
  Store(reinterpret_cast<uint8_t*>(out), f(LoadFrom(a), LoadFrom(b), LoadFrom(c)));
}

// Runs f over the lane values produced by gen(i) for i in [0, count), eight at a time, and
// compares with the scalar model; stops at the first difference.
template <class Gen, class Vector, class Scalar>
void CheckLanes(const char* what, uint64_t count, Gen gen, Vector vec, Scalar scalar) {
  alignas(16) uint16_t a[8], b[8], c[8], out[8];
  for (uint64_t i = 0; i < count; i += 8) {
    for (int l = 0; l < 8; l++) {
      uint32_t x = 0, y = 0, z = 0;
      gen(i + l < count ? i + l : count - 1, &x, &y, &z);
      a[l] = uint16_t(x);
      b[l] = uint16_t(y);
      c[l] = uint16_t(z);
    }
    Lanes(a, b, c, out, vec);
    for (int l = 0; l < 8; l++) {
      const uint32_t want = scalar(a[l], b[l], c[l]) & 0xFFFF;
      if (out[l] != want) {
        FAIL() << what << "(" << a[l] << ", " << b[l] << ", " << c[l] << "): " << out[l] << ", scalar " << want;
      }
    }
  }
}

TEST(ZkMemImgVector, LaneArithmeticIsExact) {
  using namespace MemImgKernel::Sse2;
  BuildMemImgBlendTables();
  const MemImgBlendTables& t = g_MemImgBlendTables;
  // S[m][x] for every channel value and multiplier.
  CheckLanes(
      "ScaleBy255", 65536, [](uint64_t i, uint32_t* x, uint32_t* m, uint32_t*) { *x = i & 255, *m = uint32_t(i >> 8); },
      [](Vec x, Vec m, Vec) { return ScaleBy255(x, m); },
      [&](uint32_t x, uint32_t m, uint32_t) { return uint32_t(t.Scaled[m][x]); });
  // Weighted moves by 8-bit weights: every destination, target and weight.
  CheckLanes(
      "Move8", 1 << 24,
      [](uint64_t i, uint32_t* d, uint32_t* v, uint32_t* w) { *d = i & 255, *v = (i >> 8) & 255, *w = uint32_t(i >> 16); },
      [](Vec d, Vec v, Vec w) { return Move8(d, v, w); },
      [](uint32_t d, uint32_t v, uint32_t w) { return WMove<8>(d, v, w); });
  // The signed high product behind the 16-, 21- and 24-bit moves: every difference of 8-bit
  // channels (and of mode 11's fine green, down to -2016) with every 16-bit weight.
  CheckLanes(
      "MulhiSigned", (uint64_t(511) << 16) + (uint64_t(4033) << 12),
      [](uint64_t i, uint32_t* x, uint32_t* w, uint32_t*) {
        // Every 8-bit difference with every weight, then fine green's range with every 16th.
        if (i < uint64_t(511) << 16) {
          *x = uint32_t(int32_t(i >> 16) - 255) & 0xFFFF;
          *w = i & 0xFFFF;
        } else {
          const uint64_t j = i - (uint64_t(511) << 16);
          *x = uint32_t(int32_t(j >> 12) - 2016) & 0xFFFF;
          *w = uint32_t(j * 16 + (j >> 12)) & 0xFFFF;
        }
      },
      [](Vec x, Vec w, Vec) { return MulhiSigned(x, w); },
      [](uint32_t x, uint32_t w, uint32_t) {
        const int64_t sx = int16_t(x);
        const int64_t prod = sx * int64_t(w);
        return uint32_t(prod >= 0 ? prod >> 16 : -((-prod + 65535) >> 16));
      });
  // Moves by 16-bit weights: every destination and target, weights at every 16-bit value of
  // a stride and every product of two 8-bit values that the kernels form.
  CheckLanes(
      "Move16", uint64_t(1) << 25,
      [](uint64_t i, uint32_t* d, uint32_t* v, uint32_t* w) {
        *d = i & 255, *v = (i >> 8) & 255;
        const uint32_t k = uint32_t(i >> 16);
        *w = k < 256 ? k * 255 : (k & 255) * ((k >> 1) & 255);
      },
      [](Vec d, Vec v, Vec w) { return Move16(d, v, w); },
      [](uint32_t d, uint32_t v, uint32_t w) { return WMove<16>(d, v, w); });
  // 24-bit weights p * g * a as the kernels split them (high and low 16 bits).
  std::mt19937 gen(24);
  for (int round = 0; round < 64; round++) {
    const uint32_t w = round < 4 ? (round == 0 ? 0u : round == 1 ? 255u * 255 * 255 : round == 2 ? 65536u : 65535u)
                                 : (gen() % 256) * (gen() % 256) * (gen() % 256);
    CheckLanes(
        "Move24", 65536, [](uint64_t i, uint32_t* d, uint32_t* v, uint32_t*) { *d = i & 255, *v = uint32_t(i >> 8); },
        [w](Vec d, Vec v, Vec) { return Move24(d, v, Set16(w >> 16), Set16(w & 0xFFFF)); },
        [w](uint32_t d, uint32_t v, uint32_t) { return WMove<24>(d, v, w); });
    if (testing::Test::HasFailure()) return;
  }
  // D[p] moves: every pair of 8-bit channels (565 channels are a part) and every p.
  CheckLanes(
      "TableMove", 1 << 24,
      [](uint64_t i, uint32_t* d, uint32_t* v, uint32_t* p) { *d = i & 255, *v = (i >> 8) & 255, *p = uint32_t(i >> 16); },
      [](Vec d, Vec v, Vec p) { return TableMove(d, v, p); },
      [&](uint32_t d, uint32_t v, uint32_t p) { return TabMove(&t.Diff[p][255], d, v); });
  // (t * d * f) >> (W + 8) of mode 4 at 565 widths: every channel pair and factor.
  CheckLanes(
      "ProductShift<5>", 1 << 18,
      [](uint64_t i, uint32_t* v, uint32_t* d, uint32_t* f) { *v = i & 31, *d = (i >> 5) & 31, *f = uint32_t(i >> 10); },
      [](Vec v, Vec d, Vec f) { return ProductShift<5>(Mullo16(v, d), f); },
      [](uint32_t v, uint32_t d, uint32_t f) { return (v * f * d) >> 13; });
  CheckLanes(
      "ProductShift<6>", 1 << 20,
      [](uint64_t i, uint32_t* v, uint32_t* d, uint32_t* f) { *v = i & 63, *d = (i >> 6) & 63, *f = uint32_t(i >> 12); },
      [](Vec v, Vec d, Vec f) { return ProductShift<6>(Mullo16(v, d), f); },
      [](uint32_t v, uint32_t d, uint32_t f) { return (v * f * d) >> 14; });
  // The 565 packed add and subtract: every destination with a spread of amounts (every low
  // field value, the guard bits set and clear), and every amount with a spread of
  // destinations.
  auto spread = [](uint32_t k) { return (k * 0x9E37u) & 0xFFFF; };
  for (int add = 0; add < 2; add++) {
    CheckLanes(
        add ? "PackedAdd565" : "PackedSub565", uint64_t(1) << 25,
        [&](uint64_t i, uint32_t* d, uint32_t* v, uint32_t*) {
          const uint32_t lo = i & 0xFFFF, hi = uint32_t(i >> 16);
          if (hi < 256) {
            *d = lo, *v = spread(hi);
          } else {
            *d = spread(hi), *v = lo;
          }
        },
        [add](Vec d, Vec v, Vec) { return add ? PackedAdd565(d, v) : PackedSub565(d, v); },
        [add](uint32_t d, uint32_t v, uint32_t) { return add ? PackedAdd565(d, v) : PackedSub565(d, v); });
  }
}

// -------------------------------------------------------------------------------------
// Loops against level 0
// -------------------------------------------------------------------------------------

enum Kind { kDirect, kAlpha, kPal };

// Source and destination bytes of a sweep, as rows of `width` pixels.
struct Sweep {
  int depth = 32;
  Kind kind = kDirect;
  int width = 0, rows = 0;
  std::vector<uint8_t> dst, src, graph;
  std::vector<uint8_t> palette = std::vector<uint8_t>(1024);
  uint32_t key = 0;
  int dBytes() const { return depth / 8; }
  int sBytes() const { return kind == kPal ? 1 : kind == kAlpha ? 4 : depth / 8; }
};

// The alpha of pixel k: blocks of 64 pixels, all clear, all opaque, every value in turn, or
// a mix of the three kinds pixel by pixel.
uint32_t SweepAlpha(uint32_t k, uint32_t shift) {
  const uint32_t sweep = (k * 151 + shift) & 255;
  switch ((k >> 6) & 3) {
    case 0:
      return 0;
    case 1:
      return 255;
    case 2:
      return sweep;
    default:
      return k % 3 == 0 ? 0 : k % 3 == 1 ? 255 : sweep;
  }
}

// Pixel k's destination and source channels, so that each (destination, source) pair of
// channel values comes up as k runs: at 32 bits the B, G and R bytes of pixel k carry pairs
// 3k, 3k + 1 and 3k + 2 of the 65536 (21846 pixels hold them all; all channels go through
// the same lane arithmetic); at 16 bits, pixel k carries B pair k, G pair k and R pair
// 31 k of 32 x 32, 64 x 64 and 32 x 32 (4096 pixels, here taken four times). `shift` turns
// the alphas and blend-graph bytes. With `cube` every pixel of a pass of pairs has one alpha,
// `shift` at 16 bits (each pass 16 of them, from 16 * shift on) and at 32 bits three passes
// a sweep, 3 * shift to 3 * shift + 2.
constexpr uint32_t kPairPixels32 = 21846, kPairPixels16 = 16384;

void MakeSweep(Sweep* s, int depth, Kind kind, uint32_t shift, int width = 61, bool cube = false) {
  s->depth = depth;
  s->kind = kind;
  s->width = width;
  const uint32_t pairs = depth == 32 ? kPairPixels32 * (cube ? 3 : 1) : kPairPixels16;
  auto alpha = [&](uint32_t k) {
    if (!cube) return SweepAlpha(k, shift);
    return depth == 32 ? (3 * shift + k / kPairPixels32) & 255 : (k / 4096 + 4 * shift) & 255;
  };
  // A tail of keyed runs for the transparent flag: 8 to 40 pixels of the key, then others.
  constexpr uint32_t kKeyed = 2048;
  const uint32_t total = pairs + kKeyed;
  s->rows = int((total + width - 1) / width);
  const size_t n = size_t(s->rows) * width;
  s->dst.assign(n * s->dBytes(), 0);
  s->src.assign(n * s->sBytes(), 0);
  s->graph.assign(n, 0);
  for (int i = 0; i < 256; i++) {
    // Palette channels run through every value (565: every field value 8 or 4 times).
    const uint32_t c32 = C32((255 - i) & 255, (i * 7) & 255, i, (i * 13) & 255);
    const uint32_t c16 = C16((i * 5) & 31, (i * 3) & 63, i & 31);
    if (depth == 32) {
      std::memcpy(&s->palette[4 * i], &c32, 4);
    } else {
      std::memcpy(&s->palette[2 * i], &c16, 2);
    }
  }
  s->key = kind == kPal ? 77 : depth == 32 ? C32(12, 200, 34, 255) : C16(3, 40, 17);
  for (uint32_t k = 0; k < n; k++) {
    uint32_t d, v, index;
    if (depth == 32) {
      const uint32_t q = 3 * (k % kPairPixels32);
      auto dc = [&](uint32_t c) { return (q + c) & 255; };
      auto sc = [&](uint32_t c) { return ((q + c) >> 8) & 255; };
      d = C32(dc(2), dc(1), dc(0), k * 29 >> 3);
      v = C32(sc(2), sc(1), sc(0), alpha(k));
      index = sc(0);  // paletted: the index takes the B source values of the pairs
    } else {
      const uint32_t q = k & 4095, r = (31 * k) & 1023;
      d = C16(r & 31, q & 63, q & 31);
      v = C16(r >> 5, q >> 6, (q >> 5) & 31);
      index = (q >> 6) | (q & 3) << 6;
    }
    const bool keyedTail = k >= pairs;
    const bool keyed = keyedTail && ((k - pairs) / 8) % 3 == 1;
    std::memcpy(&s->dst[k * s->dBytes()], &d, s->dBytes());
    uint8_t* at = &s->src[k * s->sBytes()];
    if (kind == kPal) {
      at[0] = uint8_t(keyed ? s->key : keyedTail && (k & 1) ? (k * 7) & 255 : index);
    } else if (kind == kAlpha && depth == 16) {
      const uint32_t word = (v & 0xFFFF) | alpha(k) << 16 | ((k * 53) & 255) << 24;
      std::memcpy(at, &word, 4);
    } else {
      const uint32_t word = keyed ? s->key : v;
      std::memcpy(at, &word, s->sBytes());
    }
    s->graph[k] = uint8_t(k * 97 + (k >> 8) + shift);
  }
}

// The per-call values: every table row from the tables, the factor table given.
Ctx SweepCtx(const Sweep& s, uint32_t p, uint32_t bright, const uint8_t* factors) {
  const MemImgBlendTables& t = g_MemImgBlendTables;
  Ctx x;
  x.Sp = t.Scaled[p];
  x.Dp = &t.Diff[p][255];
  for (int c = 0; c < 3; c++) x.Sb[c] = t.Scaled[(bright >> (8 * c)) & 255];
  x.G = factors;
  x.p = p;
  x.key = s.key;
  x.palette = s.palette.data();
  return x;
}

// Draws with `draw` onto a copy of the sweep's destination at the given level.
std::vector<uint8_t> DrawAt(int level, const Sweep& s, const std::function<void(uint8_t*)>& draw) {
  std::vector<uint8_t> out = s.dst;
  g_MemImgVectorLevel = level;
  draw(out.data());
  g_MemImgVectorLevel = MemImgVectorLevelSupported();
  return out;
}

// Compares the draw at every vector level with level 0; reports the first differing pixel.
::testing::AssertionResult SameAtEveryLevel(const Sweep& s, const std::function<void(uint8_t*)>& draw) {
  const std::vector<uint8_t> scalar = DrawAt(0, s, draw);
  for (int level = 1; level <= MemImgVectorLevelSupported(); level++) {
    const std::vector<uint8_t> vec = DrawAt(level, s, draw);
    for (size_t i = 0; i < vec.size(); i++) {
      if (vec[i] != scalar[i]) {
        const size_t px = i / s.dBytes();
        uint32_t a = 0, b = 0, was = 0;
        std::memcpy(&a, &vec[px * s.dBytes()], s.dBytes());
        std::memcpy(&b, &scalar[px * s.dBytes()], s.dBytes());
        std::memcpy(&was, &s.dst[px * s.dBytes()], s.dBytes());
        char values[64];
        std::snprintf(values, sizeof values, "%08x, scalar %08x, before %08x", a, b, was);
        return ::testing::AssertionFailure() << "level " << level << ", pixel " << px << " (row " << px / s.width
                                             << ", column " << px % s.width << "): " << values;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

const RectLoop* PlainLoops(int depth, int mode) { return depth == 32 ? PlainBlitLoops32(mode) : PlainBlitLoops16(mode); }
const StretchRowFn* StretchLoops(int depth, int mode) {
  return depth == 32 ? StretchLoops32(mode) : StretchLoops16(mode);
}
const TexelRowFn* TexelLoops(int depth, int mode) { return depth == 32 ? TexelLoops32(mode) : TexelLoops16(mode); }

constexpr int kModes[] = {0, 1, 2, 3, 4, 10, 11};

enum Driver { kPlain, kStretch, kTexel };

// One loop of a table over the sweep with the combination's index.
void DrawSweep(Driver driver, const Sweep& s, int mode, int index, const Ctx& x, uint8_t* dst) {
  const bool graph = (index & 4) != 0;
  const ptrdiff_t dPitch = ptrdiff_t(s.width) * s.dBytes(), sPitch = ptrdiff_t(s.width) * s.sBytes();
  if (driver == kPlain) {
    RectJob j;
    j.d = dst;
    j.s = s.src.data();
    j.g = graph ? s.graph.data() : nullptr;
    j.w = s.width;
    j.h = s.rows;
    j.dPitch = dPitch;
    j.sPitch = sPitch;
    j.gPitch = s.width;
    j.x = x;
    PlainLoops(s.depth, mode)[index](j);
  } else if (driver == kStretch) {
    // Every column once, in order: the same pixels as the plain blit, drawn by the rows of
    // the image draws.
    std::vector<int32_t> cols(s.width);
    for (int i = 0; i < s.width; i++) cols[i] = i;
    StretchJob j;
    j.x = x;
    j.cols = cols.data();
    j.w = s.width;
    for (int r = 0; r < s.rows; r++) {
      StretchLoops(s.depth, mode)[index](j, dst + r * dPitch, s.src.data() + r * sPitch,
                                         graph ? s.graph.data() + r * s.width : nullptr);
    }
  } else {
    TexelJob j;
    j.x = x;
    j.src = s.src.data();
    j.sPitch = sPitch;
    j.graph = graph ? s.graph.data() : nullptr;
    j.gPitch = s.width;
    j.uLimit = uint64_t(s.width) << 18;
    j.vLimit = uint64_t(s.rows) << 18;
    j.du = 1 << 18;
    j.dv = 0;
    FitTexelLanes(j);
    // Every row in one batch; the quarter-pixel offset keeps every position inside its texel.
    std::vector<TexelSpan> spans;
    for (int r = 0; r < s.rows; r++) spans.push_back({dst + r * dPitch, s.width, 1 << 16, (int64_t(r) << 18) + (1 << 16)});
    TexelLoops(s.depth, mode)[index](j, spans.data(), int32_t(spans.size()));
  }
}

const char* DriverName(Driver d) { return d == kPlain ? "plain" : d == kStretch ? "stretched" : "texel"; }

// Every combination of every table on the sweeps, at parameters around the special values.
void CheckDriver(Driver driver) {
  BuildMemImgBlendTables();
  uint8_t identity[256], randomFactors[256];
  std::mt19937 gen(uint32_t(driver) + 1);
  for (int i = 0; i < 256; i++) {
    identity[i] = uint8_t(i);
    const uint32_t r = gen() % 4;
    randomFactors[i] = uint8_t(r == 0 ? 0 : r == 1 ? 255 : gen() % 256);
  }
  const uint32_t params[] = {1, 128, 254, 255, 0, 127, 3};
  for (int depth : {32, 16})
    for (Kind kind : {kDirect, kAlpha, kPal}) {
      Sweep s;
      MakeSweep(&s, depth, kind, 0);
      for (int mode : kModes)
        for (int axes = 0; axes < 8; axes++) {
          const int index = PlainLoopIndex(kind, (axes & 4) != 0, (axes & 2) != 0, (axes & 1) != 0);
          // Three parameters a combination, different ones in turn.
          for (int r = 0; r < 3; r++) {
            const uint32_t p = params[(axes + mode + r * 3) % 7];
            const uint32_t bright = (axes & 2) != 0 ? C32(gen() % 256, gen() % 256, gen() % 255) : 0xFFFFFF;
            const Ctx x = SweepCtx(s, p, bright, r == 0 ? identity : randomFactors);
            ASSERT_TRUE(SameAtEveryLevel(s, [&](uint8_t* dst) { DrawSweep(driver, s, mode, index, x, dst); }))
                << DriverName(driver) << ", " << depth << "-bit, kind " << kind << ", mode " << mode << ", index "
                << index << ", p " << p << ", bright 0x" << std::hex << bright;
          }
        }
    }
}

TEST(ZkMemImgVector, PlainRowsMatchScalar) { CheckDriver(kPlain); }
TEST(ZkMemImgVector, StretchedRowsMatchScalar) { CheckDriver(kStretch); }
TEST(ZkMemImgVector, TexelRowsMatchScalar) { CheckDriver(kTexel); }

// The forms without blend graph or bright colour over whole cubes: every destination,
// source and alpha value (the alpha forms, under the transparent flag) at two parameters, and
// every destination, source and parameter (the opaque forms of the modes that read it).
TEST(ZkMemImgVector, AlphaAndParameterCubesMatchScalar) {
  BuildMemImgBlendTables();
  uint8_t identity[256];
  for (int i = 0; i < 256; i++) identity[i] = uint8_t(i);
  for (int depth : {32, 16}) {
    const uint32_t passes = depth == 32 ? 86 : 64;
    for (uint32_t shift = 0; shift < passes; shift++) {
      Sweep s;
      MakeSweep(&s, depth, kAlpha, shift, 64, true);
      for (int mode : kModes) {
        const Ctx x = SweepCtx(s, shift % 2 ? 128 : 77, 0xFFFFFF, identity);
        ASSERT_TRUE(SameAtEveryLevel(s, [&](uint8_t* dst) {
          DrawSweep(kPlain, s, mode, PlainLoopIndex(kAlpha, false, false, true), x, dst);
        })) << depth
            << "-bit alpha, mode " << mode << ", pass " << shift;
      }
    }
    Sweep s;
    MakeSweep(&s, depth, kDirect, 0, 64);
    for (uint32_t p = 0; p < 256; p++)
      for (int mode : {1, 2, 3, 10, 11}) {
        const Ctx x = SweepCtx(s, p, 0xFFFFFF, identity);
        ASSERT_TRUE(SameAtEveryLevel(s, [&](uint8_t* dst) { DrawSweep(kPlain, s, mode, 0, x, dst); }))
            << depth << "-bit, mode " << mode << ", p " << p;
      }
  }
}

// Shape spans: every destination channel value against every colour channel value, in every
// mode at parameters around the special values.
TEST(ZkMemImgVector, ShapeSpansMatchScalar) {
  BuildMemImgBlendTables();
  uint8_t identity[256];
  for (int i = 0; i < 256; i++) identity[i] = uint8_t(i);
  for (int depth : {32, 16}) {
    Sweep s;
    MakeSweep(&s, depth, kDirect, 0, 256 + 13);
    for (int mode : kModes)
      for (uint32_t p : {1u, 127u, 128u, 254u, 255u}) {
        const ShapeSpanFn span = ChooseShapeSpan(depth == 32 ? 1 : 0, mode, int32_t(p));
        if (span == nullptr) continue;
        ShapeJob job;
        job.x = SweepCtx(s, p, 0xFFFFFF, identity);
        // Row r takes colour r: its channels meet every destination value along the row.
        ASSERT_TRUE(SameAtEveryLevel(s, [&](uint8_t* dst) {
          for (int r = 0; r < s.rows; r++) {
            job.colour = depth == 32 ? C32(r & 255, (r * 3) & 255, 255 - (r & 255), r * 7 & 255)
                                     : C16(r & 31, (r * 3) & 63, (r >> 5) & 31);
            span(job, dst + ptrdiff_t(r) * s.width * s.dBytes(), s.width);
          }
        })) << depth << "-bit, mode "
            << mode << ", p " << p;
      }
  }
}

// The same sweep drawn as spans of 1 to 17 pixels side by side, so that every destination
// value meets every colour value in the spans narrower than a vector (drawn in 8-, 4- and
// 2-byte parts of one) and in those of one or two vectors with a part of one over.
TEST(ZkMemImgVector, NarrowShapeSpansMatchScalar) {
  BuildMemImgBlendTables();
  uint8_t identity[256];
  for (int i = 0; i < 256; i++) identity[i] = uint8_t(i);
  for (int depth : {32, 16}) {
    Sweep s;
    MakeSweep(&s, depth, kDirect, 0, 256 + 13);
    for (int mode : kModes)
      for (uint32_t p : {1u, 128u, 255u}) {
        const ShapeSpanFn span = ChooseShapeSpan(depth == 32 ? 1 : 0, mode, int32_t(p));
        if (span == nullptr) continue;
        ShapeJob job;
        job.x = SweepCtx(s, p, 0xFFFFFF, identity);
        ASSERT_TRUE(SameAtEveryLevel(s, [&](uint8_t* dst) {
          for (int r = 0; r < s.rows; r++) {
            job.colour = depth == 32 ? C32(r & 255, (r * 3) & 255, 255 - (r & 255), r * 7 & 255)
                                     : C16(r & 31, (r * 3) & 63, (r >> 5) & 31);
            uint8_t* row = dst + ptrdiff_t(r) * s.width * s.dBytes();
            for (int x = 0, w = 1 + r % 17; x < s.width; x += w, w = w % 17 + 1)
              span(job, row + ptrdiff_t(x) * s.dBytes(), std::min(w, s.width - x));
          }
        })) << depth << "-bit, mode "
            << mode << ", p " << p;
      }
  }
}

// The stretched rows over tables that repeat, skip and mirror columns, with the source
// pointer inside the row: gathers in any order.
TEST(ZkMemImgVector, StretchedRowsGatherAnyColumns) {
  BuildMemImgBlendTables();
  uint8_t factors[256];
  for (int i = 0; i < 256; i++) factors[i] = uint8_t(255 - i);
  std::mt19937 gen(5);
  for (int depth : {32, 16})
    for (Kind kind : {kDirect, kAlpha, kPal}) {
      Sweep s;
      MakeSweep(&s, depth, kind, 3, 97);
      for (int pattern = 0; pattern < 3; pattern++) {
        // Twice the size, half the size (both from the row's middle on), mirrored at random.
        const int32_t middle = 48;
        std::vector<int32_t> cols(97 - 1);
        for (size_t i = 0; i < cols.size(); i++) {
          cols[i] = pattern == 0   ? int32_t(i / 2)
                    : pattern == 1 ? int32_t(i % 48)
                                   : -int32_t(gen() % 49);
        }
        for (int mode : kModes)
          for (int axes = 0; axes < 8; axes++) {
            const int index = PlainLoopIndex(kind, (axes & 4) != 0, (axes & 2) != 0, (axes & 1) != 0);
            const Ctx x = SweepCtx(s, 200, (axes & 2) ? C32(100, 30, 250) : 0xFFFFFF, factors);
            StretchJob j;
            j.x = x;
            j.cols = cols.data();
            j.w = int32_t(cols.size());
            ASSERT_TRUE(SameAtEveryLevel(s, [&](uint8_t* dst) {
              for (int r = 0; r < s.rows; r++) {
                const size_t at = size_t(r) * 97 + middle;
                StretchLoops(depth, mode)[index](j, dst + size_t(r) * 97 * s.dBytes(), &s.src[at * s.sBytes()],
                                                 &s.graph[at]);
              }
            })) << depth
                << "-bit, kind " << kind << ", pattern " << pattern << ", mode " << mode << ", index " << index;
          }
      }
    }
}

// The texel rows at any slope, from starts inside and outside the source, with the source a
// view inside a larger image (so a position outside it would read pixels that are there).
TEST(ZkMemImgVector, TexelRowsWalkAnyDirection) {
  BuildMemImgBlendTables();
  uint8_t factors[256];
  for (int i = 0; i < 256; i++) factors[i] = uint8_t(i ^ 0x5A);
  std::mt19937 gen(17);
  for (int depth : {32, 16})
    for (Kind kind : {kDirect, kAlpha, kPal}) {
      Sweep s;
      MakeSweep(&s, depth, kind, 9, 97);
      // The source: 61 x 40 pixels at (20, 30) of the sweep's rows.
      const int w = 61, h = 40;
      const ptrdiff_t sPitch = ptrdiff_t(s.width) * s.sBytes();
      for (int mode : kModes)
        for (int axes = 0; axes < 8; axes++) {
          const int index = PlainLoopIndex(kind, (axes & 4) != 0, (axes & 2) != 0, (axes & 1) != 0);
          TexelJob j;
          j.x = SweepCtx(s, 100 + axes, (axes & 2) ? C32(200, 90, 17) : 0xFFFFFF, factors);
          j.src = s.src.data() + 30 * sPitch + 20 * s.sBytes();
          j.sPitch = sPitch;
          j.graph = s.graph.data() + 30 * s.width + 20;
          j.gPitch = s.width;
          j.uLimit = uint64_t(w) << 18;
          j.vLimit = uint64_t(h) << 18;
          struct Walk {
            int64_t u, v, du, dv;
          };
          std::vector<Walk> walks;
          for (int r = 0; r < 40; r++) {
            const double angle = double(gen() % 6284) / 1000.0, scale = 0.3 + double(gen() % 300) / 100.0;
            walks.push_back({int64_t(gen() % (90 << 18)) - (15 << 18), int64_t(gen() % (70 << 18)) - (15 << 18),
                             int64_t(std::cos(angle) * 262144.0 / scale), int64_t(std::sin(angle) * 262144.0 / scale)});
          }
          ASSERT_TRUE(SameAtEveryLevel(s, [&](uint8_t* dst) {
            for (size_t r = 0; r < walks.size(); r++) {
              j.du = walks[r].du;
              j.dv = walks[r].dv;
              FitTexelLanes(j);
              const TexelSpan span = {dst + r * 97 * s.dBytes(), 97, walks[r].u, walks[r].v};
              TexelLoops(depth, mode)[index](j, &span, 1);
            }
          })) << depth
              << "-bit, kind " << kind << ", mode " << mode << ", index " << index;
        }
    }
}

// The texel rows at slopes and starts that leave the source on either side: the run drawn
// is the run of positions inside, pixel for pixel as a test of every position would find.
TEST(ZkMemImgVector, InsideRunMatchesPerPixelTest) {
  std::mt19937 gen(11);
  for (int round = 0; round < 200000; round++) {
    const int32_t n = int32_t(gen() % 300);
    const uint64_t limit = round % 97 == 0 ? 0 : uint64_t(gen() % 70) << (gen() % 2 ? 18 : 0);
    const int64_t step = round % 13 == 0 ? 0 : int64_t(gen() % 600000) - 300000;
    const int64_t p = int64_t(gen() % 40000000) - 20000000;
    int32_t first, end;
    InsideRun(p, step, limit, n, &first, &end);
    int32_t want = -1, wantEnd = -1;
    for (int32_t i = 0; i < n; i++) {
      if (static_cast<uint64_t>(p + i * step) < limit) {
        if (want < 0) want = i;
        wantEnd = i + 1;
      } else if (want >= 0 && wantEnd == i) {
        // A second run would break the straight-line argument.
        for (int32_t k = i; k < n; k++) ASSERT_GE(static_cast<uint64_t>(p + k * step), limit);
      }
    }
    if (want < 0) {
      ASSERT_GE(first, end) << p << " " << step << " " << limit << " " << n;
    } else {
      ASSERT_EQ(first, want) << p << " " << step << " " << limit << " " << n;
      ASSERT_EQ(end, wantEnd) << p << " " << step << " " << limit << " " << n;
    }
  }
}

}  // namespace
