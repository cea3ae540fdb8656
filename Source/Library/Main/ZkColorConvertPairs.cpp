// ZkColorConvertPairs: the dedicated loops for pairs of named layouts (ARGB8, XRGB8, ABGR8,
// XBGR8, RGB24, the 16-bit layouts, the software images' R5G6B5A8 and XRGB8-style
// palettes). Every loop is the one template below, instantiated for each (source,
// destination, key to alpha) and collected into a table at compile time. It computes the
// general rule with the formats' constants folded in, except for the few pairs whose
// results differ by design (PairQuirks); the tests compare every entry with the general
// rule. The pairs that read 32-bit pixels of 8-bit channels and keep or narrow them run
// most of each row four or eight pixels at a time (VectorRow), the same fields computed in
// SSE2 lanes.
#include <emmintrin.h>

#include <array>
#include <initializer_list>
#include <utility>

#include "ZkColorConvertInternal.h"

namespace {

constexpr int LowestBit(uint32_t m) {
  if (m == 0) return 0;
  int s = 0;
  while (!(m & (1u << s))) s++;
  return s;
}

constexpr int RunWidth(uint32_t m) {
  if (m == 0) return 0;
  int s = LowestBit(m), w = 0;
  while (s + w < 32 && ((m >> (s + w)) & 1u)) w++;
  return w;
}

// Compile-time description of a named layout: channels R, G, B, A.
template <int L>
struct Layout {
  static constexpr PixelLayoutDesc kDesc = kPixelLayouts[L];
  static constexpr bool kPalette = kDesc.bitDepth == 8;
  static constexpr int kBytes = kDesc.bitDepth / 8;
  static constexpr uint32_t kMask[4] = {kDesc.r, kDesc.g, kDesc.b, kDesc.a};
  static constexpr int kShift[4] = {LowestBit(kDesc.r), LowestBit(kDesc.g), LowestBit(kDesc.b), LowestBit(kDesc.a)};
  static constexpr int kWidth[4] = {RunWidth(kDesc.r), RunWidth(kDesc.g), RunWidth(kDesc.b), RunWidth(kDesc.a)};
  static constexpr uint32_t kMax[4] = {kMask[0] >> kShift[0], kMask[1] >> kShift[1], kMask[2] >> kShift[2],
                                       kMask[3] >> kShift[3]};
  static constexpr uint32_t kAllMasks = kDesc.r | kDesc.g | kDesc.b | kDesc.a;
  // What a 16- or 32-bit write ORs in; 24-bit writes add nothing.
  static constexpr uint32_t kUnused = kDesc.bitDepth == 32   ? ~kAllMasks
                                      : kDesc.bitDepth == 16 ? (0xFFFFu & ~kAllMasks)
                                                             : 0u;
};

// The pairs whose results differ from the general rule.
enum : unsigned {
  kQuirkRaw = 1,           // the 32-bit value is kept as it is
  kQuirkNoUnused = 2,      // unused bits are written as 0
  kQuirkShiftWiden = 4,    // colour channels widen by a plain shift (low bits 0)
  kQuirkG6Replicate = 8,   // 5-bit green to 6 bits as (g << 1) | (g & 1)
  kQuirkReducedKey = 16,   // the key test compares 5-5-5 colours
  kQuirkExactKey = 32,     // the key test compares the palette entry's bytes with the key
};

constexpr bool Is(int layout, std::initializer_list<int> set) {
  for (int l : set) {
    if (l == layout) return true;
  }
  return false;
}

constexpr unsigned PairQuirks(int s, int d, bool key) {
  if (!key) {
    if (s == kLayoutARGB8 && d == kLayoutXRGB8) return kQuirkRaw;
    if (d == kLayoutX1R5G5B5 &&
        Is(s, {kLayoutXRGB8, kLayoutXBGR8, kLayoutRGB24, kLayoutPalette8, kLayoutPalette8Alpha, kLayoutR5G6B5})) {
      return kQuirkNoUnused;
    }
    if (s == kLayoutR5G6B5 && d == kLayoutXRGB8) return kQuirkShiftWiden | kQuirkNoUnused;
    if (s == kLayoutR5G6B5 && Is(d, {kLayoutABGR8, kLayoutRGB24})) return kQuirkShiftWiden;
    if (Is(s, {kLayoutX1R5G5B5, kLayoutR5G5B5X1}) && Is(d, {kLayoutARGB8, kLayoutABGR8})) return kQuirkShiftWiden;
    if (s == kLayoutA1R5G5B5 && d == kLayoutABGR8) return kQuirkShiftWiden;
    if (s == kLayoutX1R5G5B5 && d == kLayoutR5G6B5) return kQuirkG6Replicate;
    if (s == kLayoutR5G5B5X1 && d == kLayoutR5G6B5) return kQuirkShiftWiden;
    return 0;
  }
  if (Is(s, {kLayoutR5G6B5, kLayoutX1R5G5B5}) && Is(d, {kLayoutARGB8, kLayoutABGR8})) return kQuirkShiftWiden;
  if (s == kLayoutR5G6B5 && Is(d, {kLayoutA1R5G5B5, kLayoutR5G5B5A1})) return kQuirkReducedKey;
  if (s == kLayoutPalette8 && Is(d, {kLayoutARGB8, kLayoutABGR8, kLayoutA1R5G5B5})) return kQuirkExactKey;
  return 0;
}

// Which entries exist: destinations are mask layouts (palette destinations have routes of
// their own); equal layouts take the same-layout copy; a key needs a source without alpha
// and a destination with it, and equal colour layouts take the same-layout alpha key.
constexpr bool PairExists(int s, int d, bool key) {
  const PixelLayoutDesc& S = kPixelLayouts[s];
  const PixelLayoutDesc& D = kPixelLayouts[d];
  if (D.bitDepth == 8 || s == d) return false;
  if (!key) return true;
  const bool sameColours = S.bitDepth == D.bitDepth && S.r == D.r && S.g == D.g && S.b == D.b;
  return S.a == 0 && D.a != 0 && !sameColours;
}

template <int SW, int DW>
inline uint32_t ShiftChannel(uint32_t v) {
  if constexpr (SW < DW) {
    return v << (DW - SW);
  } else if constexpr (SW > DW) {
    return v >> (SW - DW);
  } else {
    return v;
  }
}

// The vector form: a source of 32-bit pixels with 8-bit channels (ARGB8, XRGB8, ABGR8,
// XBGR8) into a 16- or 32-bit layout whose channels are at most 8 bits wide, without the key
// and without the quirks that keep or widen values. The general rule narrows a channel of
// 8 bits to t bits by dropping its low 8 - t bits, so each destination field is the source
// pixel shifted by a constant and masked with the field's mask: the channel's top t bits
// land at the field's position. Alpha is the same unless the source has none (the field's
// maximum) or the destination has none (0). Without a change of width (R and G of 8 bits
// on both sides) the general rule copies every channel, so then every destination channel
// must be 8 bits wide too.
template <int SL, int DL, bool Key>
constexpr bool VectorPair() {
  using S = Layout<SL>;
  using D = Layout<DL>;
  constexpr unsigned q = PairQuirks(SL, DL, Key);
  if (Key || S::kPalette || S::kBytes != 4 || (D::kBytes != 2 && D::kBytes != 4)) return false;
  if ((q & (kQuirkRaw | kQuirkShiftWiden | kQuirkG6Replicate)) != 0) return false;
  if (S::kWidth[0] != 8 || S::kWidth[1] != 8 || S::kWidth[2] != 8 || (S::kWidth[3] != 8 && S::kWidth[3] != 0)) {
    return false;
  }
  for (int i = 0; i < 4; i++) {
    if (D::kWidth[i] > 8) return false;
  }
  const bool widthConv = S::kWidth[0] != D::kWidth[0] || S::kWidth[1] != D::kWidth[1];
  if (!widthConv) {
    return D::kWidth[2] == 8 && (D::kWidth[3] == 8 || D::kWidth[3] == 0);
  }
  return true;
}

// Destination channel i of four source pixels: the source channel's top bits moved to the
// field and masked.
template <int SL, int DL, int I>
inline __m128i VectorField(__m128i p) {
  using S = Layout<SL>;
  using D = Layout<DL>;
  constexpr int n = S::kShift[I] + 8 - D::kWidth[I] - D::kShift[I];
  const __m128i mask = _mm_set1_epi32(int(D::kMask[I]));
  if constexpr (n > 0) {
    return _mm_and_si128(_mm_srli_epi32(p, n), mask);
  } else if constexpr (n < 0) {
    return _mm_and_si128(_mm_slli_epi32(p, -n), mask);
  } else {
    return _mm_and_si128(p, mask);
  }
}

// Four destination pixels, one per 32-bit lane, from four source pixels.
template <int SL, int DL>
inline __m128i VectorPixels(__m128i p) {
  using S = Layout<SL>;
  using D = Layout<DL>;
  constexpr unsigned q = PairQuirks(SL, DL, false);
  constexpr uint32_t constant = ((q & kQuirkNoUnused) == 0 ? D::kUnused : 0u) |
                                (S::kWidth[3] == 0 ? D::kMax[3] << D::kShift[3] : 0u);
  __m128i v = _mm_or_si128(VectorField<SL, DL, 0>(p), VectorField<SL, DL, 1>(p));
  v = _mm_or_si128(v, VectorField<SL, DL, 2>(p));
  if constexpr (S::kWidth[3] != 0 && D::kWidth[3] != 0) v = _mm_or_si128(v, VectorField<SL, DL, 3>(p));
  if constexpr (constant != 0) v = _mm_or_si128(v, _mm_set1_epi32(int(constant)));
  return v;
}

// Converts the longest prefix of the row the vectors cover; returns its length in pixels.
template <int SL, int DL>
int32_t VectorRow(const uint8_t* s, uint8_t* d, int32_t w) {
  int32_t x = 0;
  if constexpr (Layout<DL>::kBytes == 4) {
    for (; x + 4 <= w; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), VectorPixels<SL, DL>(p));
    }
  } else {
    for (; x + 8 <= w; x += 8) {
      const __m128i lo = VectorPixels<SL, DL>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x)));
      const __m128i hi = VectorPixels<SL, DL>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x + 16)));
      // Each lane holds a 16-bit value: sign-extended, the saturating pack keeps its bits.
      const __m128i packed = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16),
                                             _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), packed);
    }
  }
  return x;
}

template <int SL, int DL, bool Key>
void PairKernelImpl(const PairArgs& a) {
  using S = Layout<SL>;
  using D = Layout<DL>;
  constexpr unsigned q = PairQuirks(SL, DL, Key);
  constexpr bool widthConv = S::kWidth[0] != D::kWidth[0] || S::kWidth[1] != D::kWidth[1];

  uint32_t key[3] = {0, 0, 0};
  if constexpr (Key) {
    if constexpr ((q & (kQuirkExactKey | kQuirkReducedKey)) != 0) {
      key[0] = (a.transColor >> 16) & 0xFF;
      key[1] = (a.transColor >> 8) & 0xFF;
      key[2] = a.transColor & 0xFF;
    } else {
      ColorConvert_KeyChannels(a.srcFormat, a.transColor, key);
    }
  }
  const PaletteEntry* palette = a.srcFormat->palette;

  const uint8_t* srcRow = a.src;
  uint8_t* dstRow = a.dest;
  for (int y = 0; y < a.h; y++, srcRow += a.srcPitch, dstRow += a.destPitch) {
    const uint8_t* s = srcRow;
    uint8_t* d = dstRow;
    int x = 0;
    if constexpr (VectorPair<SL, DL, Key>()) {
      x = VectorRow<SL, DL>(s, d, a.w);
      s += ptrdiff_t(x) * S::kBytes;
      d += ptrdiff_t(x) * D::kBytes;
    }
    for (; x < a.w; x++, s += S::kBytes, d += D::kBytes) {
      uint32_t p;
      if constexpr (S::kPalette) {
        p = PaletteEntryValue(palette[s[0]]);
      } else {
        p = ColorConvert_LoadLE(s, S::kBytes);
      }
      if constexpr ((q & kQuirkRaw) != 0) {
        ColorConvert_StoreLE(d, D::kBytes, p);
        continue;
      }
      uint32_t r = (p & S::kMask[0]) >> S::kShift[0];
      uint32_t g = (p & S::kMask[1]) >> S::kShift[1];
      uint32_t b = (p & S::kMask[2]) >> S::kShift[2];

      uint32_t alpha;
      if constexpr (Key) {
        bool match;
        if constexpr ((q & kQuirkReducedKey) != 0) {
          match = r == (key[0] >> 3) && (g >> 1) == (key[1] >> 3) && b == (key[2] >> 3);
        } else {
          match = r == key[0] && g == key[1] && b == key[2];
        }
        alpha = match ? 0 : D::kMax[3];
      } else if constexpr (S::kWidth[3] == 0) {
        alpha = D::kMax[3];
      } else if constexpr (D::kWidth[3] == 0) {
        alpha = 0;
      } else {
        alpha = (p & S::kMask[3]) >> S::kShift[3];
        if constexpr (widthConv) alpha = ColorConvert_ScaleChannel(alpha, S::kWidth[3], D::kWidth[3], S::kMax[3]);
      }

      if constexpr (widthConv) {
        if constexpr ((q & kQuirkShiftWiden) != 0) {
          r = ShiftChannel<S::kWidth[0], D::kWidth[0]>(r);
          g = ShiftChannel<S::kWidth[1], D::kWidth[1]>(g);
          b = ShiftChannel<S::kWidth[2], D::kWidth[2]>(b);
        } else {
          r = ColorConvert_ScaleChannel(r, S::kWidth[0], D::kWidth[0], S::kMax[0]);
          if constexpr ((q & kQuirkG6Replicate) != 0) {
            g = (g << 1) | (g & 1);
          } else {
            g = ColorConvert_ScaleChannel(g, S::kWidth[1], D::kWidth[1], S::kMax[1]);
          }
          b = ColorConvert_ScaleChannel(b, S::kWidth[2], D::kWidth[2], S::kMax[2]);
        }
      }
      uint32_t packed = alpha << D::kShift[3] | b << D::kShift[2] | g << D::kShift[1] | r << D::kShift[0];
      if constexpr ((q & kQuirkNoUnused) == 0) packed |= D::kUnused;
      ColorConvert_StoreLE(d, D::kBytes, packed);
    }
  }
}

constexpr int kLayouts = kPixelLayoutCount;

template <int S, int D, int K>
constexpr PairKernel PairEntry() {
  if constexpr (PairExists(S, D, K != 0)) {
    return &PairKernelImpl<S, D, K != 0>;
  } else {
    return nullptr;
  }
}

template <size_t... I>
constexpr std::array<PairKernel, sizeof...(I)> MakePairTable(std::index_sequence<I...>) {
  return {{PairEntry<int(I / (kLayouts * 2)), int((I / 2) % kLayouts), int(I % 2)>()...}};
}

constexpr std::array<PairKernel, kLayouts * kLayouts * 2> kPairTable =
    MakePairTable(std::make_index_sequence<kLayouts * kLayouts * 2>{});

}  // namespace

PairKernel ColorConvert_FindPairKernel(int srcLayout, int destLayout, bool keyToAlpha) {
  if (srcLayout < 0 || destLayout < 0) return nullptr;
  return kPairTable[size_t((srcLayout * kLayouts + destLayout) * 2 + (keyToAlpha ? 1 : 0))];
}

int ColorConvert_Pair(const ConvertCall& c) {
  const PairKernel kernel = ColorConvert_FindPairKernel(ColorConvert_LayoutOf(c.srcFormat),
                                                        ColorConvert_LayoutOf(c.destFormat), c.keyToAlpha);
  PairArgs a;
  a.dest = c.dest + ptrdiff_t(c.y) * c.destPitch + ptrdiff_t(c.x) * c.destFormat->bytesPerPixel;
  a.destPitch = c.destPitch;
  a.src = c.src + ptrdiff_t(c.top) * c.srcPitch + ptrdiff_t(c.left) * c.srcFormat->bytesPerPixel;
  a.srcPitch = c.srcPitch;
  a.w = c.w;
  a.h = c.h;
  a.srcFormat = c.srcFormat;
  a.transColor = c.transColor;
  kernel(a);
  return 0;
}
