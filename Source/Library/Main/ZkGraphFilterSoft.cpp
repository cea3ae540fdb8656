// ZkGraphFilterSoft: the pixel loops of the software graph filters and blends. See
// ZkGraphFilterSoft.h.
#include "ZkGraphFilterSoft.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MORVANE_GAUSS_SSE2 1
#else
#define MORVANE_GAUSS_SSE2 0
#endif
// The AVX2 forms are compiled per function (GCC's target option) and used only where the
// processor has AVX2; without that option the AVX2 level blurs with the SSE2 forms.
#if MORVANE_GAUSS_SSE2 && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define MORVANE_GAUSS_AVX2 1
#else
#define MORVANE_GAUSS_AVX2 0
#endif

#include "ZkBaseFn.h"
#include "ZkBaseImageLoad.h"

namespace {

inline uint8_t Mul(int c, int a) { return g_BaseImageState.AlphaMultiplyTable[c][a]; }
inline uint8_t Div(int c, int a) { return g_BaseImageState.AlphaDivideTable[c][a]; }
inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int Luma(int b, int g, int r) { return 1224 * r + 2404 * g + 466 * b; }

inline const uint8_t* Row(const BaseImage* image, int y) {
  return static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch;
}
inline uint8_t* Row(BaseImage* image, int y) {
  return static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch;
}

// Colour bytes of a source pixel, unpremultiplied when `pma` is set.
inline void Straight(const uint8_t* p, int pma, int* b, int* g, int* r) {
  if (pma != 0) {
    *b = Div(p[0], p[3]);
    *g = Div(p[1], p[3]);
    *r = Div(p[2], p[3]);
  } else {
    *b = p[0];
    *g = p[1];
    *r = p[2];
  }
}

inline void Put(uint8_t* q, FilterColor8 c) {
  q[0] = c.b;
  q[1] = c.g;
  q[2] = c.r;
  q[3] = c.a;
}

// Writes B, G, R (premultiplied by the pixel's alpha `a` with `pma`) and alpha `a`.
inline void PutColour(uint8_t* q, int b, int g, int r, int a, int pma) {
  if (pma != 0) {
    b = Mul(b & 255, a);
    g = Mul(g & 255, a);
    r = Mul(r & 255, a);
  }
  q[0] = static_cast<uint8_t>(b);
  q[1] = static_cast<uint8_t>(g);
  q[2] = static_cast<uint8_t>(r);
  q[3] = static_cast<uint8_t>(a);
}

// Runs `fn(sourcePixel, outputPixel)` over out's width x height.
template <typename Fn>
void EachPixel(const BaseImage* src, BaseImage* out, Fn fn) {
  for (int y = 0; y < out->height; y++) {
    const uint8_t* s = Row(src, y);
    uint8_t* q = Row(out, y);
    for (int x = 0; x < out->width; x++, s += 4, q += 4) fn(s, q);
  }
}

// The integer HSL model of the lightness and hue filters.
struct Hsl {
  int mx, mn, sum, d, L, s, kR, kG, kB;
};

Hsl MakeHsl(int r, int g, int b) {
  Hsl h;
  h.mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  h.mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  h.sum = h.mx + h.mn;
  h.d = h.mx - h.mn;
  h.L = h.sum >> 1;
  h.s = 0;
  h.kR = h.kG = h.kB = 0;
  if (h.d != 0) {
    h.s = (h.d * 256) / (h.L <= 128 ? h.sum : 512 - h.sum);
    h.kR = ((h.mx - r) * 256) / h.d;
    h.kG = ((h.mx - g) * 256) / h.d;
    h.kB = ((h.mx - b) * 256) / h.d;
  }
  return h;
}

inline int Rebuild(int hue, int s, int L) {
  const int h = hue + (((128 - hue) * (256 - s)) >> 8);
  if (L <= 128) return (2 * L * h) >> 8;
  return h + (((255 - h) * (L - 128) * 2) >> 8);
}

}  // namespace

FilterColor8 FilterSoft_ColorFromFloats(const float rgba[4], int pma) {
  const auto byte = [](float c) { return static_cast<uint8_t>(Clamp255(static_cast<int>(c * 255.0f))); };
  FilterColor8 c{byte(rgba[2]), byte(rgba[1]), byte(rgba[0]), byte(rgba[3])};
  if (pma != 0) {
    c.b = Mul(c.b, c.a);
    c.g = Mul(c.g, c.a);
    c.r = Mul(c.r, c.a);
  }
  return c;
}

// ---------------------------------------------------------------------------------------
// Point, threshold and block filters

void FilterLoop_Mono(const BaseImage* src, BaseImage* out, float cb, float cr) {
  const int bOff = static_cast<int>(cb * 1.772f * 255.0f * 4096.0f);
  const int rOff = static_cast<int>(cr * 1.402f * 255.0f * 4096.0f);
  const int gOff = static_cast<int>((-(cb * 0.34414f) - cr * 0.71414f) * 255.0f * 4096.0f);
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    const int y = Luma(s[0], s[1], s[2]);
    q[0] = static_cast<uint8_t>(Clamp255((y + bOff) >> 12));
    q[1] = static_cast<uint8_t>(Clamp255((y + gOff) >> 12));
    q[2] = static_cast<uint8_t>(Clamp255((y + rOff) >> 12));
    q[3] = s[3];
  });
}

void FilterLoop_DownScale(const BaseImage* src, BaseImage* out, int factor) {
  const int shift = factor == 2 ? 2 : factor == 4 ? 4 : 6;
  for (int j = 0; j < out->height; j++) {
    uint8_t* q = Row(out, j);
    for (int i = 0; i < out->width; i++, q += 4) {
      int sum[4] = {0, 0, 0, 0};
      for (int dy = 0; dy < factor; dy++) {
        const uint8_t* s = Row(src, j * factor + dy) + static_cast<ptrdiff_t>(i) * factor * 4;
        for (int dx = 0; dx < factor; dx++, s += 4) {
          for (int c = 0; c < 4; c++) sum[c] += s[c];
        }
      }
      for (int c = 0; c < 4; c++) q[c] = static_cast<uint8_t>(sum[c] >> shift);
    }
  }
}

void FilterLoop_BrightClip(const BaseImage* src, BaseImage* out, int kind, int threshold, int fillFlag,
                           FilterColor8 fill, int pma) {
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    int b, g, r;
    Straight(s, pma, &b, &g, &r);
    const int y = Luma(b, g, r);
    const bool clipped = kind == 2 ? y < threshold : y > threshold;
    if (!clipped) {
      std::memcpy(q, s, 4);
    } else if (fillFlag != 0) {
      Put(q, fill);
    }
  });
}

void FilterLoop_Invert(const BaseImage* src, BaseImage* out, int pma) {
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    const int a = s[3];
    if (pma != 0) {
      for (int c = 0; c < 3; c++) q[c] = Mul(255 - Div(s[c], a), a);
    } else {
      for (int c = 0; c < 3; c++) q[c] = static_cast<uint8_t>(255 - s[c]);
    }
    q[3] = static_cast<uint8_t>(a);
  });
}

void FilterLoop_TwoColor(const BaseImage* src, BaseImage* out, int threshold, FilterColor8 low, FilterColor8 high,
                         int pma) {
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    int b, g, r;
    Straight(s, pma, &b, &g, &r);
    Put(q, Luma(b, g, r) < threshold ? low : high);
  });
}

void FilterSoft_BuildGradientTable(const BaseImage* gradient, int reverse, int pma, uint32_t table[256]) {
  const uint8_t* row = Row(gradient, 0);
  for (int k = 0; k < 256; k++) {
    int column = (k * gradient->width) >> 8;
    if (column >= gradient->width) column = gradient->width - 1;
    uint8_t p[4];
    std::memcpy(p, row + static_cast<ptrdiff_t>(column) * 4, 4);
    if (pma != 0) {
      for (int c = 0; c < 3; c++) p[c] = Mul(p[c], p[3]);
    }
    uint32_t value;
    std::memcpy(&value, p, 4);
    table[reverse != 0 ? 255 - k : k] = value;
  }
}

void FilterLoop_GradientMap(const BaseImage* src, BaseImage* out, const uint32_t table[256], int pma) {
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    int b, g, r;
    Straight(s, pma, &b, &g, &r);
    std::memcpy(q, &table[Luma(b, g, r) >> 12], 4);
  });
}

void FilterLoop_Replacement(const BaseImage* src, BaseImage* out, FilterColor8 target, FilterColor8 replacement,
                            int pma) {
  FilterColor8 put = replacement;
  if (pma != 0) {
    put.b = Mul(put.b, put.a);
    put.g = Mul(put.g, put.a);
    put.r = Mul(put.r, put.a);
  }
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    int b, g, r;
    Straight(s, pma, &b, &g, &r);
    if (b == target.b && g == target.g && r == target.r && s[3] == target.a) {
      Put(q, put);
    } else {
      std::memcpy(q, s, 4);
    }
  });
}

void FilterLoop_PremultipliedAlpha(const BaseImage* src, BaseImage* out) {
  EachPixel(src, out, [](const uint8_t* s, uint8_t* q) {
    for (int c = 0; c < 3; c++) q[c] = static_cast<uint8_t>((s[c] * s[3]) >> 8);
    q[3] = s[3];
  });
}

void FilterLoop_InterpolatedAlpha(const BaseImage* src, BaseImage* out) {
  EachPixel(src, out, [](const uint8_t* s, uint8_t* q) {
    const int a = s[3];
    for (int c = 0; c < 3; c++) {
      const int v = a == 0 ? 0 : (s[c] * 255) / a;
      q[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    q[3] = static_cast<uint8_t>(a);
  });
}

// ---------------------------------------------------------------------------------------
// Lightness, hue and level

void FilterLoop_BrightScale(const BaseImage* src, BaseImage* out, int lo, int hi, int pma) {
  const int scale = 0xff000 / (hi - lo);
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    int b, g, r;
    Straight(s, pma, &b, &g, &r);
    const Hsl h = MakeHsl(r, g, b);
    int hR = 255, hG = 0, hB = 0;
    if (h.d != 0) {
      if (h.mx == r) {
        hR = 255;
        if (h.kB > h.kG) { hB = 0; hG = h.kB - h.kG; } else { hB = h.kG - h.kB; hG = 0; }
      } else if (h.mx == g) {
        hG = 255;
        if (h.kR > h.kB) { hB = h.kR - h.kB; hR = 0; } else { hR = h.kB - h.kR; hB = 0; }
      } else {
        hB = 255;
        if (h.kG > h.kR) { hR = h.kG - h.kR; hG = 0; } else { hG = h.kR - h.kG; hR = 0; }
      }
    }
    const int L = Clamp255(((h.L - lo) * scale) >> 12);
    PutColour(q, Rebuild(hB, h.s, L), Rebuild(hG, h.s, L), Rebuild(hR, h.s, L), s[3], pma);
  });
}

FilterHsbConstants FilterSoft_HsbConstants(int mode, float hueDegrees, float saturation, float bright,
                                           float* turns, float* satFactor, float* brightFactor) {
  float f = hueDegrees / 360.0f;
  if (mode == 0) {
    f = f < -0.5f ? -0.5f : f > 0.5f ? 0.5f : f;
  } else {
    f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
  }
  float g = saturation / 100.0f;
  g = g < -1.0f ? -1.0f : g > 1.0f ? 1.0f : g;
  const float b = bright / 100.0f;
  if (turns != nullptr) *turns = f;
  if (satFactor != nullptr) *satFactor = g;
  if (brightFactor != nullptr) *brightFactor = b;
  // The software form keeps the brightness within a full darkening and a full brightening,
  // the range the parameter spans; beyond it the channels would leave 0-255.
  const float bs = b < -1.0f ? -1.0f : b > 1.0f ? 1.0f : b;
  FilterHsbConstants c;
  c.mode = mode;
  c.hue = static_cast<int>(f * 6.0f * 256.0f);
  c.saturation = static_cast<int>((g > 0.0f ? g * 5.0f : g) * 256.0f) + 256;
  c.bright = static_cast<int>(bs * 256.0f);
  return c;
}

void FilterLoop_Hsb(const BaseImage* src, BaseImage* out, const FilterHsbConstants& k, int pma) {
  const int H = k.hue, S = k.saturation, M = k.bright;
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    int ch[3];
    Straight(s, pma, &ch[0], &ch[1], &ch[2]);  // b, g, r
    for (int& c : ch) c = M > 0 ? c + (((255 - c) * M) >> 8) : (c * (M + 256)) >> 8;
    const int b = ch[0], g = ch[1], r = ch[2];
    const Hsl h = MakeHsl(r, g, b);
    int P;
    if (k.mode == 1) {
      P = H >= 1536 ? H - 1536 : H;
    } else {
      int own = 0;
      if (h.d != 0) {
        if (h.mx == r) {
          own = h.kB - h.kG;
        } else if (h.mx == g) {
          own = h.kR - h.kB + 512;
        } else {
          own = h.kG - h.kR + 1024;
        }
        if (own < 0) own += 1536;
      }
      P = own + H;
      if (P < 0) P += 1536;
      if (P >= 1536) P -= 1536;
    }
    int sat = (S * h.s) >> 8;
    if (sat > 256) sat = 256;
    const int f = P & 255;
    int hR, hG, hB;
    if (P < 256) { hR = 255; hG = f; hB = 0; }
    else if (P < 512) { hR = 255 - f; hG = 255; hB = 0; }
    else if (P < 768) { hR = 0; hG = 255; hB = f; }
    else if (P < 1024) { hR = 0; hG = 255 - f; hB = 255; }
    else if (P < 1280) { hR = f; hG = 0; hB = 255; }
    else { hR = 255; hG = 0; hB = 255 - f; }
    PutColour(q, Rebuild(hB, sat, h.L), Rebuild(hG, sat, h.L), Rebuild(hR, sat, h.L), s[3], pma);
  });
}

void FilterSoft_BuildGammaTable(float gamma, int32_t table[256]) {
  for (int i = 0; i < 256; i++) {
    const float v = BaseFn_PowF(static_cast<float>(i) / 255.0f, 1.0f / gamma) * 255.0f;
    table[i] = v > 255.0f ? 255 : static_cast<int32_t>(v);
  }
}

void FilterLoop_Level(const BaseImage* src, BaseImage* out, const int32_t table[256], int lo, int range, int outLo,
                      int outRange, int pma) {
  const auto map = [&](int c) {
    int v;
    if (range == 0) {
      v = table[255];  // an empty input range: every channel counts as above it
    } else {
      const int q = ((c - lo) * 256) / range;
      v = q < 0 ? table[0] : q > 255 ? table[255] : table[q];
    }
    return (v * outRange + outLo * 256) >> 8;
  };
  EachPixel(src, out, [&](const uint8_t* s, uint8_t* q) {
    int b, g, r;
    Straight(s, pma, &b, &g, &r);
    PutColour(q, map(b), map(g), map(r), s[3], pma);
  });
}

// ---------------------------------------------------------------------------------------
// Gaussian blur

int FilterSoft_GaussWidth(int pixelWidth) { return pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32; }

int FilterSoft_GaussWeights(int width, float strength, float* lastStrength, int* lastWidth, float weights[16]) {
  const float moved = *lastStrength - strength;
  if (!(moved > 0.0002f || moved < -0.0002f) && width == *lastWidth) return 0;
  *lastStrength = strength;
  *lastWidth = width;
  const int n = width / 2;
  const float variance = strength > 1e-10f ? strength : 1e-10f;
  float sum = 0.0f;
  for (int l = 0; l < n; l++) {
    weights[l] = BaseFn_ExpF((static_cast<float>(l * l) * -0.5f) / variance);
    sum += l == 0 ? weights[l] : 2.0f * weights[l];
  }
  for (int l = 0; l < n; l++) weights[l] /= sum;
  return 1;
}

void FilterSoft_GaussFixed(int width, const float weights[16], int32_t fixed[16]) {
  for (int l = 0; l < 16; l++) fixed[l] = l < width / 2 ? static_cast<int32_t>(weights[l] * 65536.0f) : 0;
}

namespace {

int DetectVectorLevel() {
#if MORVANE_GAUSS_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return 2;
#endif
#if MORVANE_GAUSS_SSE2
  return 1;
#else
  return 0;
#endif
}

}  // namespace

int FilterSoftVectorLevelSupported() {
  static const int level = DetectVectorLevel();
  return level;
}

int g_FilterSoftVectorLevel = FilterSoftVectorLevelSupported();
std::atomic<uint64_t> g_FilterSoftVectorEntries[2];

// Both passes share one form. With q[m] = p[m] + p[m + 1] (the sum of a pixel and its next
// neighbour, per channel, in the pass's direction) the sum of the k-th pair of taps is
// p[i - 2k] + p[i - 2k + 1] + p[i + 2k - 1] + p[i + 2k] = q[i - 2k] + q[i + 2k - 1], so
//   out[i] = (w0 x p[i] + (sum over k of fw[k] x (q[i - 2k] + q[i + 2k - 1]) >> 1)) >> 16
//          = (2 x w0 x p[i] + sum over k of fw[k] x (q[i - 2k] + q[i + 2k - 1])) >> 17,
// the same integers.
#if MORVANE_GAUSS_SSE2
namespace GaussSse2 {
#define ZK_GAUSS_VEC_BYTES 16
#include "ZkGraphFilterGaussVec.inl"
#undef ZK_GAUSS_VEC_BYTES
}  // namespace GaussSse2
#endif
#if MORVANE_GAUSS_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
namespace GaussAvx2 {
#define ZK_GAUSS_VEC_BYTES 32
#include "ZkGraphFilterGaussVec.inl"
#undef ZK_GAUSS_VEC_BYTES
}  // namespace GaussAvx2
#pragma GCC pop_options
#endif

namespace {

// A span is `count` channel bytes from `centre` (the source's bytes or the horizontal pass's
// words); minus[k] and plus[k] (k = 1 .. n - 1) point at the q values of i - 2k and
// i + 2k - 1 for the span's first byte. The results go to `bytes`, or else to `words` and,
// with `above`, added to the words of the row above into `sums`.
template <class Centre>
void GaussSpanScalar(const uint16_t* const* minus, const uint16_t* const* plus, const Centre* centre, int count,
                     uint8_t* bytes, uint16_t* words, const uint16_t* above, uint16_t* sums, int n,
                     const int32_t* fw) {
  for (int j = 0; j < count; j++) {
    int32_t s = 0;
    for (int k = 1; k < n; k++) s += fw[k] * (minus[k][j] + plus[k][j]);
    const int v = (fw[0] * centre[j] + (s >> 1)) >> 16;
    if (bytes != nullptr) {
      bytes[j] = static_cast<uint8_t>(v);
    } else {
      words[j] = static_cast<uint16_t>(v);
      if (above != nullptr) sums[j] = static_cast<uint16_t>(above[j] + v);
    }
  }
}

// The loops of one blur at the vector level in force: the vector forms, which do whole steps
// and return how many bytes they did, the scalar loops finishing each row. The vector forms
// take the weights of a real kernel (n of 4, 8 or 16, each tap weight below 32768, the centre
// below 65535, all of them adding up to at most 65536); anything else runs the scalar loops.
using GaussSumFn = int (*)(const uint8_t* a, const uint8_t* b, int count, uint16_t* q);
using GaussWordSumFn = int (*)(const uint16_t* a, const uint16_t* b, int count, uint16_t* q);
using GaussRowFn = int (*)(const uint16_t* qc, const uint8_t* centre, int count, uint8_t* out, const uint32_t* pairs);
using GaussRowWordsFn = int (*)(const uint16_t* qc, const uint8_t* centre, int count, uint16_t* out,
                                const uint16_t* above, uint16_t* sums, const uint32_t* pairs);
using GaussTableFn = int (*)(const uint16_t* const* minus, const uint16_t* const* plus, const uint8_t* centre,
                             int count, uint8_t* out, const uint32_t* pairs);
using GaussTableWordsFn = int (*)(const uint16_t* const* minus, const uint16_t* const* plus, const uint16_t* centre,
                                  int count, uint8_t* out, const uint32_t* pairs);

struct GaussKernel {
  int n = 0;
  const int32_t* fw = nullptr;
  GaussSumFn pairSums = nullptr;
  GaussWordSumFn wordSums = nullptr;
  GaussRowFn rowSpan = nullptr;
  GaussRowWordsFn rowSpanWords = nullptr;
  GaussTableFn tableSpan = nullptr;
  GaussTableWordsFn tableSpanWords = nullptr;
  // The term pairs' weights, (second << 16) | first: the centre (halved twice when above
  // 32767, a very narrow kernel) and the taps, with a zero to pair the last tap then.
  uint32_t pairs[9] = {};
};

#define MORVANE_GAUSS_TAKE_FORMS(NS)                                      \
  template <int N, bool kSplit>                                           \
  void GaussTake##NS(GaussKernel* kernel) {                               \
    kernel->pairSums = NS::PairSums;                                      \
    kernel->wordSums = NS::WordSums;                                      \
    kernel->rowSpan = NS::RowSpan<N, kSplit>;                             \
    kernel->rowSpanWords = NS::RowSpanWords<N, kSplit>;                   \
    kernel->tableSpan = NS::TableSpan<N, kSplit>;                         \
    kernel->tableSpanWords = NS::TableSpanWords<N, kSplit>;               \
  }                                                                       \
  void GaussTake##NS(int n, bool split, GaussKernel* kernel) {            \
    if (n == 4)                                                           \
      split ? GaussTake##NS<4, true>(kernel) : GaussTake##NS<4, false>(kernel);   \
    else if (n == 8)                                                      \
      split ? GaussTake##NS<8, true>(kernel) : GaussTake##NS<8, false>(kernel);   \
    else                                                                  \
      split ? GaussTake##NS<16, true>(kernel) : GaussTake##NS<16, false>(kernel); \
  }
#if MORVANE_GAUSS_SSE2
MORVANE_GAUSS_TAKE_FORMS(GaussSse2)
#endif
#if MORVANE_GAUSS_AVX2
MORVANE_GAUSS_TAKE_FORMS(GaussAvx2)
#endif
#undef MORVANE_GAUSS_TAKE_FORMS

void GaussChooseForms(int n, const int32_t fixed[16], GaussKernel* kernel) {
  kernel->n = n;
  kernel->fw = fixed;
  const int level = g_FilterSoftVectorLevel;
  if (level < 1 || (n != 4 && n != 8 && n != 16)) return;
  if (fixed[0] < 0 || fixed[0] > 65534) return;
  int64_t total = fixed[0];
  for (int k = 1; k < n; k++) {
    if (fixed[k] < 0 || fixed[k] > 32767) return;
    total += 2 * int64_t{fixed[k]};
  }
  if (total > 65536) return;
  const bool split = fixed[0] > 32767;
  int32_t terms[18];
  int t = 0;
  terms[t++] = split ? fixed[0] / 2 : fixed[0];
  if (split) terms[t++] = fixed[0] - fixed[0] / 2;
  for (int k = 1; k < n; k++) terms[t++] = fixed[k];
  if (split) terms[t++] = 0;
  for (int i = 0; i < t / 2; i++)
    kernel->pairs[i] = (static_cast<uint32_t>(terms[2 * i + 1]) << 16) | (static_cast<uint32_t>(terms[2 * i]) & 0xFFFFu);
#if MORVANE_GAUSS_AVX2
  if (level >= 2) {
    GaussTakeGaussAvx2(n, split, kernel);
    return;
  }
#endif
#if MORVANE_GAUSS_SSE2
  GaussTakeGaussSse2(n, split, kernel);
#endif
}

void GaussPairSums(const GaussKernel& kernel, const uint8_t* a, const uint8_t* b, int count, uint16_t* q) {
  int e = kernel.pairSums != nullptr ? kernel.pairSums(a, b, count, q) : 0;
  for (; e < count; e++) q[e] = static_cast<uint16_t>(a[e] + b[e]);
}

void GaussWordSums(const GaussKernel& kernel, const uint16_t* a, const uint16_t* b, int count, uint16_t* q) {
  int e = kernel.wordSums != nullptr ? kernel.wordSums(a, b, count, q) : 0;
  for (; e < count; e++) q[e] = static_cast<uint16_t>(a[e] + b[e]);
}

// The row bytes of each piece of the whole blur's horizontal pass on rows of kGaussPiecesFrom
// pixels or more (see GaussRow); narrower rows' pair sums stay in the cache without it.
constexpr int kGaussPiece = 512;
constexpr int kGaussPiecesFrom = 1024;

// The horizontal pass of one row `src` of w pixels, with its pair sums in `q` (w + 2 reach
// pixels), into `bytes`, or else into `words` (and, with `above`, the sums of those words
// with the row above's into `sums`). The pair sums beyond the row's ends are twice the end
// pixel, as with the end pixel repeated `reach` times on each side.
void GaussRow(const GaussKernel& kernel, const uint8_t* src, int w, uint16_t* q, uint8_t* bytes, uint16_t* words,
              const uint16_t* above, uint16_t* sums) {
  const int n = kernel.n, reach = 2 * (n - 1), rowBytes = w * 4;
  for (int i = 0; i < reach; i++)
    for (int c = 0; c < 4; c++) {
      q[i * 4 + c] = static_cast<uint16_t>(2 * src[c]);
      q[(reach + w - 1 + i) * 4 + c] = static_cast<uint16_t>(2 * src[rowBytes - 4 + c]);
    }
  uint16_t* qc = q + reach * 4;
  int j = 0;
  if (bytes == nullptr && kernel.rowSpanWords != nullptr && kernel.pairSums != nullptr && w >= kGaussPiecesFrom) {
    // A wide row a piece at a time: the pair sums a piece reads (up to 2 n - 1 pixels past
    // it) are made just before it, in whole runs of 64 bytes (a multiple of every vector
    // form's step), and are still in the nearest cache when it reads them.
    const int ahead = (2 * n - 1) * 4;
    int made = 0;
    for (;;) {
      const int need = (j + kGaussPiece + ahead + 63) / 64 * 64;
      if (need >= rowBytes - 4) break;
      made += kernel.pairSums(src + made, src + made + 4, need - made, qc + made);
      j += kernel.rowSpanWords(qc + j, src + j, kGaussPiece, words + j, above != nullptr ? above + j : nullptr,
                               above != nullptr ? sums + j : nullptr, kernel.pairs);
    }
    made += kernel.pairSums(src + made, src + made + 4, rowBytes - 4 - made, qc + made);
    for (int e = made; e < rowBytes - 4; e++) qc[e] = static_cast<uint16_t>(src[e] + src[e + 4]);
  } else {
    GaussPairSums(kernel, src, src + 4, rowBytes - 4, qc);
  }
  if (reach > 0)
    for (int c = 0; c < 4; c++) qc[rowBytes - 4 + c] = static_cast<uint16_t>(2 * src[rowBytes - 4 + c]);
  if (bytes != nullptr && kernel.rowSpan != nullptr) j = kernel.rowSpan(qc, src, rowBytes, bytes, kernel.pairs);
  if (bytes == nullptr && kernel.rowSpanWords != nullptr)
    j += kernel.rowSpanWords(qc + j, src + j, rowBytes - j, words + j, above != nullptr ? above + j : nullptr,
                             above != nullptr ? sums + j : nullptr, kernel.pairs);
  if (j < rowBytes) {
    const uint16_t* minus[16];
    const uint16_t* plus[16];
    for (int k = 1; k < n; k++) {
      minus[k] = qc - 2 * k * 4 + j;
      plus[k] = qc + (2 * k - 1) * 4 + j;
    }
    GaussSpanScalar(minus, plus, src + j, rowBytes - j, bytes != nullptr ? bytes + j : nullptr,
                    bytes != nullptr ? nullptr : words + j, above != nullptr ? above + j : nullptr,
                    above != nullptr ? sums + j : nullptr, n, kernel.fw);
  }
}

// The vertical pass of output row `out` from the pair sums minus[k], plus[k] and the centre
// row (bytes of the source, or words of the horizontal pass).
template <class Centre>
void GaussColumnRow(const GaussKernel& kernel, const uint16_t** minus, const uint16_t** plus, const Centre* centre,
                    int rowBytes, uint8_t* out) {
  int j = 0;
  if constexpr (sizeof(Centre) == 1) {
    if (kernel.tableSpan != nullptr) j = kernel.tableSpan(minus, plus, centre, rowBytes, out, kernel.pairs);
  } else {
    if (kernel.tableSpanWords != nullptr) j = kernel.tableSpanWords(minus, plus, centre, rowBytes, out, kernel.pairs);
  }
  if (j < rowBytes) {
    for (int k = 1; k < kernel.n; k++) {
      minus[k] += j;
      plus[k] += j;
    }
    GaussSpanScalar(minus, plus, centre + j, rowBytes - j, out + j, nullptr, nullptr, nullptr, kernel.n, kernel.fw);
  }
}

// The blur in either direction or both, src -> out, a row at a time. For both, each row's
// horizontal pass goes as 16-bit words into a ring of rows, together with the pair sums of
// that row and the one above (the vertical pass's q values) into a second ring, and each
// output row is made from them as soon as they hold the rows it reads. No image-sized
// intermediate is made, so what the passes exchange stays in the cache. Returns -1, writing
// nothing, when the rings cannot be allocated.
int GaussRun(const BaseImage* src, BaseImage* out, const GaussKernel& kernel, bool horizontal, bool vertical) {
  const int n = kernel.n, reach = 2 * (n - 1);
  const int w = out->width, h = out->height;
  const int rowBytes = w * 4;
  // Ring rows a cache line apart beyond the row, so that the rows the taps read do not all
  // fall into the same cache sets.
  const size_t stride = static_cast<size_t>(rowBytes) + 32;
  const size_t qRowWords = (static_cast<size_t>(w) + 2 * static_cast<size_t>(reach)) * 4;
  const int hRows = horizontal && vertical ? reach + 2 : 0;
  const int qRows = !vertical ? 0 : reach > 0 ? 2 * reach : 1;
  const size_t words = (horizontal ? qRowWords : 0) + static_cast<size_t>(qRows + hRows) * stride;
  uint16_t* block = static_cast<uint16_t*>(std::malloc(words * sizeof(uint16_t)));
  if (block == nullptr) return -1;
  uint16_t* qRow = block;
  uint16_t* qRing = qRow + (horizontal ? qRowWords : 0);
  uint16_t* hRing = qRing + static_cast<size_t>(qRows) * stride;
  if (!vertical) {
    for (int y = 0; y < h; y++) GaussRow(kernel, Row(src, y), w, qRow, Row(out, y), nullptr, nullptr, nullptr);
    std::free(block);
    return 0;
  }
  const auto clampRow = [h](int r) { return r < 0 ? 0 : r >= h ? h - 1 : r; };
  const auto hSlot = [&](int r) { return hRing + static_cast<size_t>(r % hRows) * stride; };
  const auto qSlot = [&](int m) { return qRing + static_cast<size_t>(((m % qRows) + qRows) % qRows) * stride; };
  const uint16_t* minus[16];
  const uint16_t* plus[16];
  int nextRow = 0;       // the next row of the horizontal pass to make
  int nextSum = -reach;  // the next row of pair sums q(m) = row m + row m + 1 (clamped)
  for (int y = 0; y < h; y++) {
    // Output row y reads the pair sums of rows y - reach .. y + reach - 1, which read the
    // rows up to y + reach; the horizontal ring holds rows y - 1 .. y + reach. Making row
    // r > 0 also makes q(r - 1); the pair sums of the rows beyond the image's edges, twice
    // its first or last row, are made here.
    if (horizontal) {
      for (const int last = y + reach < h - 1 ? y + reach : h - 1; nextRow <= last; nextRow++) {
        const bool above = nextRow > 0;
        GaussRow(kernel, Row(src, nextRow), w, qRow, nullptr, hSlot(nextRow), above ? hSlot(nextRow - 1) : nullptr,
                 above ? qSlot(nextRow - 1) : nullptr);
      }
    }
    for (; nextSum <= y + reach - 1; nextSum++) {
      if (horizontal && nextSum >= 0 && nextSum < h - 1) continue;  // made with row nextSum + 1
      const int a = clampRow(nextSum), b = clampRow(nextSum + 1);
      if (horizontal)
        GaussWordSums(kernel, hSlot(a), hSlot(b), rowBytes, qSlot(nextSum));
      else
        GaussPairSums(kernel, Row(src, a), Row(src, b), rowBytes, qSlot(nextSum));
    }
    for (int k = 1; k < n; k++) {
      minus[k] = qSlot(y - 2 * k);
      plus[k] = qSlot(y + 2 * k - 1);
    }
    if (horizontal)
      GaussColumnRow(kernel, minus, plus, hSlot(y), rowBytes, Row(out, y));
    else
      GaussColumnRow(kernel, minus, plus, Row(src, y), rowBytes, Row(out, y));
  }
  std::free(block);
  return 0;
}

int GaussImages(const BaseImage* src, BaseImage* out, int width, const int32_t fixed[16], bool horizontal,
                bool vertical) {
  const int n = width / 2;
  if (out->width <= 0 || out->height <= 0 || n < 1 || n > 16) return 0;
  // A kernel of the centre alone (the narrowest strengths) gives the image back unchanged.
  bool identity = fixed[0] == 65536;
  for (int k = 1; k < n; k++) identity = identity && fixed[k] == 0;
  if (identity) {
    for (int y = 0; y < out->height; y++) std::memmove(Row(out, y), Row(src, y), static_cast<size_t>(out->width) * 4);
    return 0;
  }
  GaussKernel kernel;
  GaussChooseForms(n, fixed, &kernel);
  return GaussRun(src, out, kernel, horizontal, vertical);
}

}  // namespace

void FilterLoop_GaussPass(const BaseImage* src, BaseImage* out, int width, const int32_t fixed[16], int vertical) {
  GaussImages(src, out, width, fixed, vertical == 0, vertical != 0);
}

int FilterLoop_Gauss(const BaseImage* src, BaseImage* out, int width, const int32_t fixed[16]) {
  return GaussImages(src, out, width, fixed, true, true);
}

// ---------------------------------------------------------------------------------------
// YUV to RGB

FilterYuvLayout FilterSoft_YuvLayout(int W, int H, int cw, int ch) {
  if (cw == W && ch == H) return kYuv444;
  if (cw == W / 2 && ch == H / 2) return kYuv420;
  if (cw == W / 2 && ch == H) return kYuv422;
  if (cw == W && ch == H / 2) return kYuv440;
  if (cw == W / 4 && ch == H) return kYuv411;
  return kYuvNone;
}

namespace {
inline int YuvClamp(int t) { return t < 0 ? 0 : t > 8355840 ? 255 : t >> 15; }
}  // namespace

FilterColor8 FilterSoft_YuvPixel(int y, int u, int v) {
  const int yy = y * 32768, uu = u - 128, vv = v - 128;
  return FilterColor8{static_cast<uint8_t>(YuvClamp(yy + 58064 * uu)),
                      static_cast<uint8_t>(YuvClamp(yy - 11272 * uu - 23396 * vv)),
                      static_cast<uint8_t>(YuvClamp(yy + 45940 * vv)), 255};
}

void FilterLoop_YuvToRgb(const BaseImage* luma, const BaseImage* chroma, BaseImage* out, FilterYuvLayout layout,
                         int rightAlpha) {
  int bx = 1, by = 1;
  switch (layout) {
    case kYuv444: break;
    case kYuv420: bx = 2; by = 2; break;
    case kYuv422: bx = 2; break;
    case kYuv440: by = 2; break;
    case kYuv411: bx = 4; break;
    default: return;
  }
  const int lumaHalf = luma->width / 2, chromaHalf = chroma->width / 2;
  int blocksX = out->width / bx, blocksY = out->height / by;
  // Never read past the images (the frame's size check already keeps within them).
  const int chromaCols = rightAlpha != 0 ? chroma->width - chromaHalf : chroma->width;
  if (blocksX > chromaCols) blocksX = chromaCols;
  if (blocksY > chroma->height) blocksY = chroma->height;
  const int lumaCols = rightAlpha != 0 ? luma->width - lumaHalf : luma->width;
  if (blocksX * bx > lumaCols) blocksX = lumaCols / bx;
  if (blocksY * by > luma->height) blocksY = luma->height / by;
  for (int j = 0; j < blocksY; j++) {
    const uint8_t* c = Row(chroma, j);
    for (int i = 0; i < blocksX; i++) {
      const int u = c[i * 4] - 128, v = c[i * 4 + 1] - 128;
      const int bTerm = 58064 * u, gTerm = -11272 * u - 23396 * v, rTerm = 45940 * v;
      const int aTerm = rightAlpha != 0 ? 45940 * (c[(i + chromaHalf) * 4 + 1] - 128) : 0;
      for (int dy = 0; dy < by; dy++) {
        const int y = j * by + dy;
        const uint8_t* l = Row(luma, y);
        uint8_t* q = Row(out, y);
        for (int dx = 0; dx < bx; dx++) {
          const int x = i * bx + dx;
          const int yy = l[x * 4] * 32768;
          uint8_t* p = q + x * 4;
          p[0] = static_cast<uint8_t>(YuvClamp(yy + bTerm));
          p[1] = static_cast<uint8_t>(YuvClamp(yy + gTerm));
          p[2] = static_cast<uint8_t>(YuvClamp(yy + rTerm));
          p[3] = rightAlpha != 0 ? static_cast<uint8_t>(YuvClamp(l[(x + lumaHalf) * 4] * 32768 + aTerm)) : 255;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Blends

int FilterSoft_BlendTarget(int type, int s, int b) {
  auto mn = [](int x, int y) { return x < y ? x : y; };
  auto mxf = [](int x, int y) { return x > y ? x : y; };
  switch (type) {
    case 0: return b;
    case 2: return (b * s) >> 8;
    case 3: return mxf(s - b, 0);
    case 4: return mn(s + b, 255);
    case 5: return 255 - (((255 - b) * (255 - s)) >> 8);
    case 6:
      return s < 128 ? (b * s) / 128 : mn((((b * 256 + (256 - b) * s) * 2) >> 8) - 255, 255);
    case 7: return b == 255 ? 255 : mn((s * 256) / (255 - b), 255);
    case 8: return mxf(255 + ((s - 255) * 256) / (b + 1), 0);
    case 9: return mn(s, b);
    case 10: return mxf(s, b);
    case 11: {
      const float f = static_cast<float>(b) / 255.0f;
      const float e = b >= 128 ? 0.5f / f : (1.0f - f) * 2.0f;
      const float p = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(s) / 255.0f),
                                                  static_cast<double>(e)));
      return Clamp255(static_cast<int>(p * 255.0f));
    }
    case 12:
      return b < 128 ? (s * b) / 128 : mn((((b * 256 + (256 - b) * s) * 2) >> 8) - 255, 255);
    case 13: return mn((((128 - b) * s + 128 * b) * 2) >> 8, 255);
    default: return s;
  }
}

void FilterLoop_BlendBasic(const BaseImage* src, const BaseImage* blend, BaseImage* out, int type, float ratio,
                           int pma) {
  if (pma != 0 && type <= 16) type += 17;
  const bool premultiplied = type >= 17;
  const int base = premultiplied ? type - 17 : type;
  const int o = static_cast<int>(ratio * 256.0f);
  for (int y = 0; y < out->height; y++) {
    const uint8_t* s = Row(src, y);
    const uint8_t* bl = Row(blend, y);
    uint8_t* q = Row(out, y);
    for (int x = 0; x < out->width; x++, s += 4, bl += 4, q += 4) {
      const int as = s[3], ab = bl[3];
      const int w = o * ab;
      const int t = (o * ab) >> 8;
      if (base == 14) {
        const int v = as * (256 - t) + 256 * t;
        if (v == 0) continue;
        const int a2 = v >> 8;
        for (int c = 0; c < 3; c++) {
          if (premultiplied) {
            q[c] = Mul((256 * t * Div(bl[c], ab) + as * (256 - t) * Div(s[c], as)) / v, a2);
          } else {
            q[c] = static_cast<uint8_t>((s[c] * as * (256 - t) + 256 * t * bl[c]) / v);
          }
        }
        q[3] = static_cast<uint8_t>(a2);
      } else if (base == 15) {
        const int u = (as * (256 - t) + 256 * t) >> 8;
        if (u == 0) continue;
        for (int c = 0; c < 3; c++) {
          if (premultiplied) {
            const int v = (Div(s[c], as) * as + Div(bl[c], ab) * t) / u;
            q[c] = Mul(v > 255 ? 255 : v, u);
          } else {
            const int v = (s[c] * as + t * bl[c]) / u;
            q[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
          }
        }
        q[3] = static_cast<uint8_t>(u);
      } else if (base == 16) {
        const int a2 = as + ((o * (((ab * as) >> 8) - as) * 255) >> 16);
        for (int c = 0; c < 3; c++) q[c] = premultiplied ? Mul(Div(s[c], as), a2) : s[c];
        q[3] = static_cast<uint8_t>(a2);
      } else {
        for (int c = 0; c < 3; c++) {
          if (premultiplied) {
            const int S = Div(s[c], as), B = Div(bl[c], ab);
            const int T = FilterSoft_BlendTarget(base, S, B);
            q[c] = Mul(Clamp255((S * 65536 + (T - S) * w) >> 16), as);
          } else {
            const int T = FilterSoft_BlendTarget(base, s[c], bl[c]);
            q[c] = static_cast<uint8_t>((s[c] * 65536 + (T - s[c]) * w) >> 16);
          }
        }
        q[3] = static_cast<uint8_t>(as);
      }
    }
  }
}

void FilterLoop_BlendChannelMix(const BaseImage* src, const BaseImage* blend, BaseImage* out, const int select[4]) {
  static const int kByte[4] = {2, 1, 0, 3};  // selector within an image: R, G, B, A
  static const int kOutByte[4] = {2, 1, 0, 3};  // output R, G, B, A
  for (int y = 0; y < out->height; y++) {
    const uint8_t* s = Row(src, y);
    const uint8_t* bl = Row(blend, y);
    uint8_t* q = Row(out, y);
    for (int x = 0; x < out->width; x++, s += 4, bl += 4, q += 4) {
      for (int c = 0; c < 4; c++) {
        const int sel = select[c];
        if (sel < 0 || sel > 7) continue;
        q[kOutByte[c]] = sel < 4 ? s[kByte[sel]] : bl[kByte[sel - 4]];
      }
    }
  }
}
