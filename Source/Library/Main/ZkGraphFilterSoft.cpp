// ZkGraphFilterSoft: the pixel loops of the software graph filters and blends. See
// ZkGraphFilterSoft.h.
#include "ZkGraphFilterSoft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MORVANE_GAUSS_SSE2 1
#else
#define MORVANE_GAUSS_SSE2 0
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

// Both passes share one form. With q[m] = p[m] + p[m + 1] (the sum of a pixel and its next
// neighbour, per channel, in the pass's direction) the sum of the k-th pair of taps is
// p[i - 2k] + p[i - 2k + 1] + p[i + 2k - 1] + p[i + 2k] = q[i - 2k] + q[i + 2k - 1], so
//   out[i] = (w0 x p[i] + (sum over k of fw[k] x (q[i - 2k] + q[i + 2k - 1]) >> 1)) >> 16
//          = (2 x w0 x p[i] + sum over k of fw[k] x (q[i - 2k] + q[i + 2k - 1])) >> 17,
// the same integers. A span is `count` channel bytes; minus[k] and plus[k] (k = 1 .. n - 1)
// point at the q values of i - 2k and i + 2k - 1 for the span's first byte.
using GaussSpanFn = void (*)(const uint16_t* const* minus, const uint16_t* const* plus, const uint8_t* centre,
                             int count, uint8_t* out, const void* weights);

struct GaussScalarWeights {
  int n;
  const int32_t* fw;
};

void GaussSpanScalar(const uint16_t* const* minus, const uint16_t* const* plus, const uint8_t* centre, int count,
                     uint8_t* out, const void* weights) {
  const auto& c = *static_cast<const GaussScalarWeights*>(weights);
  for (int j = 0; j < count; j++) {
    int32_t s = 0;
    for (int k = 1; k < c.n; k++) s += c.fw[k] * (minus[k][j] + plus[k][j]);
    out[j] = static_cast<uint8_t>((c.fw[0] * centre[j] + (s >> 1)) >> 16);
  }
}

// q[e] = a[e] + b[e] for `count` bytes.
void GaussPairSums(const uint8_t* a, const uint8_t* b, int count, uint16_t* q) {
  int e = 0;
#if MORVANE_GAUSS_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; e + 16 <= count; e += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + e));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + e));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + e),
                     _mm_add_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + e + 8),
                     _mm_add_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero)));
  }
#endif
  for (; e < count; e++) q[e] = static_cast<uint16_t>(a[e] + b[e]);
}

#if MORVANE_GAUSS_SSE2
// 16-bit lanes multiplied in pairs into 32-bit sums (pmaddwd). The terms are the doubled
// centre (weight w0) and the n - 1 tap pair sums; n is even, so with w0 below 32768 they
// pair up exactly. A larger w0 (a very narrow kernel) takes two centre terms of half the
// weight each, and the last tap pair sum pairs with zero. Every term is at most 1020 and
// every weight at most 32767, so the products and their sums stay far inside 32 bits.
struct GaussSseWeights {
  __m128i pair[9];
  GaussScalarWeights scalar;
};

// The tap sources: q rows through a table of pointers (the vertical ring), or one q row read
// at fixed offsets (the horizontal pass, pixels 4 bytes apart).
struct GaussTableTaps {
  const uint16_t* const* minus;
  const uint16_t* const* plus;
  const uint16_t* Minus(int k) const { return minus[k]; }
  const uint16_t* Plus(int k) const { return plus[k]; }
};
struct GaussRowTaps {
  const uint16_t* qc;
  const uint16_t* Minus(int k) const { return qc - 2 * k * 4; }
  const uint16_t* Plus(int k) const { return qc + (2 * k - 1) * 4; }
};

template <int N, bool kSplitCentre, typename Taps>
inline void GaussSpanSse2(const Taps& taps, const uint8_t* centre, int count, uint8_t* out,
                          const GaussSseWeights& wt) {
  constexpr int kTerms = kSplitCentre ? N + 2 : N;
  const __m128i zero = _mm_setzero_si128();
  int j = 0;
  // Sixteen bytes a step: v holds the low eight, u the high eight.
  for (; j + 16 <= count; j += 16) {
    __m128i v[kTerms], u[kTerms];
    const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + j));
    __m128i c = _mm_unpacklo_epi8(cb, zero), d = _mm_unpackhi_epi8(cb, zero);
    c = _mm_add_epi16(c, c);
    d = _mm_add_epi16(d, d);
    int t = 0;
    v[t] = c;
    u[t++] = d;
    if (kSplitCentre) {
      v[t] = c;
      u[t++] = d;
    }
    for (int k = 1; k < N; k++, t++) {
      v[t] = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.Minus(k) + j)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.Plus(k) + j)));
      u[t] = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.Minus(k) + j + 8)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.Plus(k) + j + 8)));
    }
    if (kSplitCentre) {
      v[t] = zero;
      u[t++] = zero;
    }
    __m128i a0 = _mm_madd_epi16(_mm_unpacklo_epi16(v[0], v[1]), wt.pair[0]);
    __m128i a1 = _mm_madd_epi16(_mm_unpackhi_epi16(v[0], v[1]), wt.pair[0]);
    __m128i a2 = _mm_madd_epi16(_mm_unpacklo_epi16(u[0], u[1]), wt.pair[0]);
    __m128i a3 = _mm_madd_epi16(_mm_unpackhi_epi16(u[0], u[1]), wt.pair[0]);
    for (int i = 1; i < kTerms / 2; i++) {
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(v[2 * i], v[2 * i + 1]), wt.pair[i]));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(v[2 * i], v[2 * i + 1]), wt.pair[i]));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(u[2 * i], u[2 * i + 1]), wt.pair[i]));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(u[2 * i], u[2 * i + 1]), wt.pair[i]));
    }
    const __m128i r0 = _mm_packs_epi32(_mm_srli_epi32(a0, 17), _mm_srli_epi32(a1, 17));
    const __m128i r1 = _mm_packs_epi32(_mm_srli_epi32(a2, 17), _mm_srli_epi32(a3, 17));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(r0, r1));
  }
  if (j < count) {
    const uint16_t* m[16];
    const uint16_t* p[16];
    for (int k = 1; k < N; k++) {
      m[k] = taps.Minus(k) + j;
      p[k] = taps.Plus(k) + j;
    }
    GaussSpanScalar(m, p, centre + j, count - j, out + j, &wt.scalar);
  }
}

template <int N, bool kSplitCentre>
void GaussTableSpanSse2(const uint16_t* const* minus, const uint16_t* const* plus, const uint8_t* centre, int count,
                        uint8_t* out, const void* weights) {
  GaussSpanSse2<N, kSplitCentre>(GaussTableTaps{minus, plus}, centre, count, out,
                                 *static_cast<const GaussSseWeights*>(weights));
}

template <int N, bool kSplitCentre>
void GaussRowSpanSse2(const uint16_t* const* minus, const uint16_t* const*, const uint8_t* centre, int count,
                      uint8_t* out, const void* weights) {
  // minus[1] is qc - 8: the row's own q values start 8 elements further on.
  GaussSpanSse2<N, kSplitCentre>(GaussRowTaps{minus[1] + 8}, centre, count, out,
                                 *static_cast<const GaussSseWeights*>(weights));
}

inline __m128i GaussWeightPair(int32_t a, int32_t b) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFFu)));
}
#endif

// The span function for the weights, with what it reads filled into `store`. The vector
// form takes weights of a real kernel (each tap weight below 32768, the centre below 65535,
// all of them adding up to at most 65536); anything else takes the direct loop.
struct GaussKernel {
  GaussSpanFn span = GaussSpanScalar;     // q rows through the pointer tables
  GaussSpanFn rowSpan = GaussSpanScalar;  // one q row, pixels 4 bytes apart (same tables)
  const void* weights = nullptr;
  GaussScalarWeights scalar{};
#if MORVANE_GAUSS_SSE2
  GaussSseWeights sse{};
#endif
};

void GaussChooseSpan(int n, const int32_t fixed[16], GaussKernel* kernel) {
  kernel->scalar = {n, fixed};
  kernel->span = GaussSpanScalar;
  kernel->rowSpan = GaussSpanScalar;
  kernel->weights = &kernel->scalar;
#if MORVANE_GAUSS_SSE2
  if (n != 4 && n != 8 && n != 16) return;
  if (fixed[0] < 0 || fixed[0] > 65534) return;
  int64_t total = fixed[0];
  for (int k = 1; k < n; k++) {
    if (fixed[k] < 0 || fixed[k] > 32767) return;
    total += 2 * int64_t{fixed[k]};
  }
  if (total > 65536) return;
  GaussSseWeights& s = kernel->sse;
  s.scalar = kernel->scalar;
  const bool split = fixed[0] > 32767;
  int32_t terms[18];
  int t = 0;
  terms[t++] = split ? fixed[0] / 2 : fixed[0];
  if (split) terms[t++] = fixed[0] - fixed[0] / 2;
  for (int k = 1; k < n; k++) terms[t++] = fixed[k];
  if (split) terms[t++] = 0;
  for (int i = 0; i < t / 2; i++) s.pair[i] = GaussWeightPair(terms[2 * i], terms[2 * i + 1]);
  kernel->weights = &s;
  if (n == 4) {
    kernel->span = split ? GaussTableSpanSse2<4, true> : GaussTableSpanSse2<4, false>;
    kernel->rowSpan = split ? GaussRowSpanSse2<4, true> : GaussRowSpanSse2<4, false>;
  } else if (n == 8) {
    kernel->span = split ? GaussTableSpanSse2<8, true> : GaussTableSpanSse2<8, false>;
    kernel->rowSpan = split ? GaussRowSpanSse2<8, true> : GaussRowSpanSse2<8, false>;
  } else {
    kernel->span = split ? GaussTableSpanSse2<16, true> : GaussTableSpanSse2<16, false>;
    kernel->rowSpan = split ? GaussRowSpanSse2<16, true> : GaussRowSpanSse2<16, false>;
  }
#endif
}

// Horizontal: each row is copied once into a buffer with its edge pixels repeated `reach`
// times on each side, and its pair sums are taken once; the taps then read both at fixed
// offsets, with no clamping.
void GaussHorizontal(const BaseImage* src, BaseImage* out, int n, const GaussKernel& kernel) {
  const int reach = 2 * (n - 1);
  const int w = out->width, h = out->height;
  const size_t paddedPixels = static_cast<size_t>(w) + 2 * static_cast<size_t>(reach);
  uint8_t* padded = static_cast<uint8_t*>(std::malloc(paddedPixels * 4));
  uint16_t* q = static_cast<uint16_t*>(std::malloc(paddedPixels * 4 * sizeof(uint16_t)));
  if (padded != nullptr && q != nullptr) {
    const uint16_t* minus[16];
    const uint16_t* plus[16];
    const uint16_t* qc = q + static_cast<size_t>(reach) * 4;
    for (int k = 1; k < n; k++) {
      minus[k] = qc - 2 * k * 4;
      plus[k] = qc + (2 * k - 1) * 4;
    }
    const int rowBytes = w * 4;
    for (int y = 0; y < h; y++) {
      const uint8_t* s = Row(src, y);
      for (int i = 0; i < reach; i++) {
        std::memcpy(padded + i * 4, s, 4);
        std::memcpy(padded + (static_cast<size_t>(reach) + w + i) * 4, s + (w - 1) * 4, 4);
      }
      std::memcpy(padded + reach * 4, s, static_cast<size_t>(rowBytes));
      GaussPairSums(padded, padded + 4, static_cast<int>(paddedPixels - 1) * 4, q);
      kernel.rowSpan(minus, plus, padded + reach * 4, rowBytes, Row(out, y), kernel.weights);
    }
  }
  std::free(padded);
  std::free(q);
}

// Vertical, over whole rows: the pair sums of two neighbouring rows (clamped to the image)
// sit in a ring of 4 (n - 1) rows, each computed once. The image is taken in strips of
// columns so that the ring stays in the cache.
void GaussVertical(const BaseImage* src, BaseImage* out, int n, const GaussKernel& kernel) {
  const int reach = 2 * (n - 1);
  const int ringRows = reach > 0 ? 2 * reach : 1;
  const int w = out->width, h = out->height;
  const int rowBytes = w * 4;
  const int strip = rowBytes < 2048 ? rowBytes : 2048;
  // Ring rows a cache line apart beyond the strip, so that the taps' rows do not all fall
  // into the same cache sets.
  const int stride = strip + 32;
  uint16_t* ring = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(ringRows) * stride * sizeof(uint16_t)));
  if (ring == nullptr) return;
  const auto slot = [&](int m) { return ring + static_cast<size_t>(((m % ringRows) + ringRows) % ringRows) * stride; };
  const auto clampRow = [&](int r) { return r < 0 ? 0 : r >= h ? h - 1 : r; };
  const uint16_t* minus[16];
  const uint16_t* plus[16];
  for (int x0 = 0; x0 < rowBytes; x0 += strip) {
    const int count = rowBytes - x0 < strip ? rowBytes - x0 : strip;
    int next = -reach;  // the next row of pair sums to compute
    for (int y = 0; y < h; y++) {
      for (; next <= y + reach - 1; next++)
        GaussPairSums(Row(src, clampRow(next)) + x0, Row(src, clampRow(next + 1)) + x0, count, slot(next));
      for (int k = 1; k < n; k++) {
        minus[k] = slot(y - 2 * k);
        plus[k] = slot(y + 2 * k - 1);
      }
      kernel.span(minus, plus, Row(src, y) + x0, count, Row(out, y) + x0, kernel.weights);
    }
  }
  std::free(ring);
}

}  // namespace

void FilterLoop_GaussPass(const BaseImage* src, BaseImage* out, int width, const int32_t fixed[16], int vertical) {
  const int n = width / 2;
  if (out->width <= 0 || out->height <= 0 || n < 1 || n > 16) return;
  // A kernel of the centre alone (the narrowest strengths) gives the image back unchanged.
  bool identity = fixed[0] == 65536;
  for (int k = 1; k < n; k++) identity = identity && fixed[k] == 0;
  if (identity) {
    for (int y = 0; y < out->height; y++) std::memmove(Row(out, y), Row(src, y), static_cast<size_t>(out->width) * 4);
    return;
  }
  GaussKernel kernel;
  GaussChooseSpan(n, fixed, &kernel);
  if (vertical == 0)
    GaussHorizontal(src, out, n, kernel);
  else
    GaussVertical(src, out, n, kernel);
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
