// ZkMemImgKernelSimd: vector forms of the hottest rows of the software renderer. Each one
// draws a prefix of a row, bit for bit as the scalar row (ZkMemImgKernel.h) would, and
// returns how many pixels it drew; the scalar row draws the rest. Combinations without a
// vector form draw nothing here. The forms are SSE2, the x86-64 baseline, and for the two
// heaviest rows (alpha and add on 32-bit pixels) AVX2 as well, chosen at run time.
// Why they are exact:
//  - weighted moves d + floor((t - d) * w / 256) with w <= 255 are formed in 16-bit lanes as
//    (d << 8) + (t - d) * w: the true value lies in [0, 65536), so the lane's wrapped value
//    is the true one, and a logical shift by 8 is the floor;
//  - S[p][x] = floor(x * p / 255) equals (x * p * 0x8081) >> 23 for every x * p <= 65025,
//    so it is one 16-bit multiply, one high multiply and one shift;
//  - floor(x * a * p / 2^16) with x, a, p <= 255 is the high half of (x * a) * p;
//  - the packed add and subtract are already operations on 32-bit lanes.
// Blocks of four or eight pixels that are all transparent or all opaque take the short
// ways (skip, store) that the per-pixel rules give them.
#pragma once

#include <cstdint>
#include <cstring>

#include "ZkMemImgKernel.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZK_MEMIMG_SSE2 1
#endif
#if defined(ZK_MEMIMG_SSE2) && defined(__GNUC__)
#include <immintrin.h>
// AVX2 forms are compiled per function and used only where the processor has AVX2.
#define ZK_MEMIMG_AVX2 1
#define ZK_MEMIMG_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace MemImgKernel {

// The widest vector forms the draws use: 0 none (scalar rows only), 1 SSE2, 2 AVX2. Set
// from the processor at start-up; the tests lower it to hold every form to the model.
extern int g_MemImgVectorLevel;
// The level this build and processor support.
int MemImgVectorLevelSupported();

template <Family F, int M, class R, bool BG, bool BR, bool TR>
struct VectorRow {
  static int32_t Run(uint8_t*, const uint8_t*, const uint8_t*, int32_t, const Ctx&) { return 0; }
};

// Mode 0 without blend graph, bright colour or transparent flag copies every pixel whole
// (an alpha source too: its alpha is not consulted).
template <bool A>
struct VectorRow<Family::PlainBlit, 0, Reader<Px32, A, false>, false, false, false> {
  static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx&) {
    std::memcpy(d, s, size_t(n) * 4);
    return n;
  }
};

template <>
struct VectorRow<Family::PlainBlit, 0, Reader<Px565, false, false>, false, false, false> {
  static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx&) {
    std::memcpy(d, s, size_t(n) * 2);
    return n;
  }
};

#if defined(ZK_MEMIMG_SSE2)

namespace Simd {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Bits taken from `a` where `mask` is set, else from `b`.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The R5G6B5 values (low 16 bits) of eight 4-byte pixels, as eight 16-bit lanes.
inline __m128i LowWords(__m128i p0, __m128i p1) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(p0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16));
}
// Byte 2 of eight 4-byte pixels, as eight 16-bit lanes.
inline __m128i Byte2Words(__m128i p0, __m128i p1) {
  const __m128i ff = _mm_set1_epi32(0xFF);
  return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), ff), _mm_and_si128(_mm_srli_epi32(p1, 16), ff));
}

// Per-channel weights of two pixels in 16-bit lanes, from their weights in the low 16 bits
// of 32-bit lanes 0, 1 (lo) or 2, 3 (hi): B, G and R get the pixel's weight, byte 3 gets 0.
inline void SpreadWeights(__m128i w32, __m128i* lo, __m128i* hi) {
  const __m128i w16 = _mm_packs_epi32(w32, w32);       // w0 w1 w2 w3 w0 w1 w2 w3
  const __m128i pairs = _mm_unpacklo_epi16(w16, w16);  // w0 w0 w1 w1 w2 w2 w3 w3
  const __m128i noX = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  *lo = _mm_and_si128(_mm_unpacklo_epi32(pairs, pairs), noX);
  *hi = _mm_and_si128(_mm_unpackhi_epi32(pairs, pairs), noX);
}

// (d << 8) + (t - d) * w, shifted down by 8, in 16-bit lanes.
inline __m128i Move8(__m128i d, __m128i t, __m128i w) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(d, 8), _mm_mullo_epi16(_mm_sub_epi16(t, d), w)), 8);
}

// The packed saturating add of four 32-bit pixels.
inline __m128i PackedAdd32(__m128i d, __m128i t) {
  const __m128i keep = _mm_set1_epi32(0xFEFEFF);
  const __m128i f = _mm_add_epi32(_mm_and_si128(t, keep), _mm_and_si128(d, keep));
  const __m128i c = _mm_and_si128(f, _mm_set1_epi32(0x1010100));
  const __m128i low = _mm_and_si128(_mm_or_si128(t, d), _mm_set1_epi32(0x10100));
  return _mm_or_si128(_mm_or_si128(f, _mm_sub_epi32(c, _mm_srli_epi32(c, 8))), low);
}

// floor(x * p / 255) for 16-bit lanes x <= 255 and a multiplier p <= 255.
inline __m128i ScaleBy255(__m128i x, __m128i p) {
  return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(x, p), _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

#if defined(ZK_MEMIMG_AVX2)
// The AVX2 twins. Unpacks work within each 128-bit half, so the low unpack holds pixels
// 0, 1, 4, 5 and the high one 2, 3, 6, 7; byte shuffles of the same layout put each
// pixel's alpha (its byte 3) into the 16-bit lanes of its B, G and R and 0 into byte 3's.
ZK_MEMIMG_TARGET_AVX2 inline __m256i SpreadAlphaLo() {
  return _mm256_setr_epi8(3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1, 3, -1, 3, -1, 3, -1, -1, -1, 7, -1,
                          7, -1, 7, -1, -1, -1);
}
ZK_MEMIMG_TARGET_AVX2 inline __m256i SpreadAlphaHi() {
  return _mm256_setr_epi8(11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1, 11, -1, 11, -1, 11, -1, -1,
                          -1, 15, -1, 15, -1, 15, -1, -1, -1);
}
ZK_MEMIMG_TARGET_AVX2 inline __m256i Move8(__m256i d, __m256i t, __m256i w) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 8), _mm256_mullo_epi16(_mm256_sub_epi16(t, d), w)), 8);
}
ZK_MEMIMG_TARGET_AVX2 inline __m256i PackedAdd32(__m256i d, __m256i t) {
  const __m256i keep = _mm256_set1_epi32(0xFEFEFF);
  const __m256i f = _mm256_add_epi32(_mm256_and_si256(t, keep), _mm256_and_si256(d, keep));
  const __m256i c = _mm256_and_si256(f, _mm256_set1_epi32(0x1010100));
  const __m256i low = _mm256_and_si256(_mm256_or_si256(t, d), _mm256_set1_epi32(0x10100));
  return _mm256_or_si256(_mm256_or_si256(f, _mm256_sub_epi32(c, _mm256_srli_epi32(c, 8))), low);
}
ZK_MEMIMG_TARGET_AVX2 inline __m256i ScaleBy255(__m256i x, __m256i p) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(x, p), _mm256_set1_epi16(static_cast<short>(0x8081))),
                           7);
}
#endif

}  // namespace Simd

// Mode 0, 16-bit source with alpha, no transparent flag: the colour words copied.
template <>
struct VectorRow<Family::PlainBlit, 0, Reader<Px565, true, false>, false, false, false> {
  static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx&) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
      Simd::Store(d + 2 * i, Simd::LowWords(Simd::Load(s + 4 * i), Simd::Load(s + 4 * i + 16)));
    return i;
  }
};

// Mode 0 with the transparent flag, direct source without alpha: pixels equal to the key
// (the whole 32-bit pixel, or the 16-bit value) keep the destination, the others are copied
// whole. A key above 16 bits matches no 16-bit pixel.
template <class P>
struct VectorRow<Family::PlainBlit, 0, Reader<P, false, false>, false, false, true> {
  static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx& x) {
    constexpr int kBytes = P::kBytes, kStep = 16 / kBytes;
    if (kBytes == 2 && x.key > 0xFFFF) {
      std::memcpy(d, s, size_t(n) * kBytes);
      return n;
    }
    const __m128i key =
        kBytes == 4 ? _mm_set1_epi32(static_cast<int>(x.key)) : _mm_set1_epi16(static_cast<short>(x.key));
    int32_t i = 0;
    for (; i + kStep <= n; i += kStep) {
      const __m128i src = Simd::Load(s + kBytes * i);
      const __m128i hit = kBytes == 4 ? _mm_cmpeq_epi32(src, key) : _mm_cmpeq_epi16(src, key);
      const int m = _mm_movemask_epi8(hit);
      if (m == 0xFFFF) continue;
      if (m == 0) {
        Simd::Store(d + kBytes * i, src);
      } else {
        Simd::Store(d + kBytes * i, Simd::Select(hit, Simd::Load(d + kBytes * i), src));
      }
    }
    return i;
  }
};

// Mode 0 (and mode 1 at 255), 32-bit source with alpha, transparent flag set, no blend graph
// or bright colour: a = 0 skipped, a = 255 copied whole, else B, G, R moved by a / 256 with
// byte 3 kept. The move at a = 0 keeps the pixel, so only a = 255 needs a selection.
template <>
struct VectorRow<Family::PlainBlit, 0, Reader<Px32, true, false>, false, false, true> {
  static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t* g, int32_t n, const Ctx& x) {
#if defined(ZK_MEMIMG_AVX2)
    if (g_MemImgVectorLevel >= 2) return RunAvx2(d, s, g, n, x);
#endif
    return RunSse2(d, s, g, n, x);
  }
  static int32_t RunSse2(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx&) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const __m128i src = Simd::Load(s + 4 * i);
      const __m128i alpha = _mm_and_si128(src, opaque);
      const int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero));
      if (clear == 0xFFFF) continue;
      const __m128i full = _mm_cmpeq_epi32(alpha, opaque);
      if (_mm_movemask_epi8(full) == 0xFFFF) {
        Simd::Store(d + 4 * i, src);
        continue;
      }
      const __m128i dst = Simd::Load(d + 4 * i);
      __m128i wlo, whi;
      Simd::SpreadWeights(_mm_srli_epi32(src, 24), &wlo, &whi);
      const __m128i lo = Simd::Move8(_mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi8(src, zero), wlo);
      const __m128i hi = Simd::Move8(_mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi8(src, zero), whi);
      Simd::Store(d + 4 * i, Simd::Select(full, src, _mm_packus_epi16(lo, hi)));
    }
    return i;
  }
#if defined(ZK_MEMIMG_AVX2)
  ZK_MEMIMG_TARGET_AVX2 static int32_t RunAvx2(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx&) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i spreadLo = Simd::SpreadAlphaLo(), spreadHi = Simd::SpreadAlphaHi();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
      if (_mm256_testz_si256(src, opaque)) continue;  // every alpha 0
      __m256i* out = reinterpret_cast<__m256i*>(d + 4 * i);
      if (_mm256_testc_si256(src, opaque)) {  // every alpha 255
        _mm256_storeu_si256(out, src);
        continue;
      }
      const __m256i full = _mm256_cmpeq_epi32(_mm256_and_si256(src, opaque), opaque);
      const __m256i dst = _mm256_loadu_si256(out);
      const __m256i lo = Simd::Move8(_mm256_unpacklo_epi8(dst, zero), _mm256_unpacklo_epi8(src, zero),
                                     _mm256_shuffle_epi8(src, spreadLo));
      const __m256i hi = Simd::Move8(_mm256_unpackhi_epi8(dst, zero), _mm256_unpackhi_epi8(src, zero),
                                     _mm256_shuffle_epi8(src, spreadHi));
      _mm256_storeu_si256(out, _mm256_blendv_epi8(_mm256_packus_epi16(lo, hi), src, full));
    }
    return i;
  }
#endif
};

// The same onto 16-bit pixels from 4-byte R5G6B5 + alpha pixels, each field moved at its
// own width.
template <>
struct VectorRow<Family::PlainBlit, 0, Reader<Px565, true, false>, false, false, true> {
  static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx&) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m128i s0 = Simd::Load(s + 4 * i), s1 = Simd::Load(s + 4 * i + 16);
      const __m128i a = Simd::Byte2Words(s0, s1);
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(a, zero)) == 0xFFFF) continue;
      const __m128i c = Simd::LowWords(s0, s1);
      const __m128i isFull = _mm_cmpeq_epi16(a, full);
      if (_mm_movemask_epi8(isFull) == 0xFFFF) {
        Simd::Store(d + 2 * i, c);
        continue;
      }
      const __m128i dst = Simd::Load(d + 2 * i);
      const __m128i r = Simd::Move8(_mm_srli_epi16(dst, 11), _mm_srli_epi16(c, 11), a);
      const __m128i g =
          Simd::Move8(_mm_and_si128(_mm_srli_epi16(dst, 5), m6), _mm_and_si128(_mm_srli_epi16(c, 5), m6), a);
      const __m128i b = Simd::Move8(_mm_and_si128(dst, m5), _mm_and_si128(c, m5), a);
      const __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
      Simd::Store(d + 2 * i, Simd::Select(isFull, c, out));
    }
    return i;
  }
};

// Mode 2, 32-bit source with alpha, no blend graph or bright colour. With the transparent
// flag: a = 0 skipped, a = 255 adds S[p][s], others (s * a * p) >> 16; without it every
// pixel adds (s * a * p) >> 16.
template <bool TR>
struct VectorRow<Family::PlainBlit, 2, Reader<Px32, true, false>, false, false, TR> {
  static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t* g, int32_t n, const Ctx& x) {
#if defined(ZK_MEMIMG_AVX2)
    if (g_MemImgVectorLevel >= 2) return RunAvx2(d, s, g, n, x);
#endif
    return RunSse2(d, s, g, n, x);
  }
  static int32_t RunSse2(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx& x) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i p = _mm_set1_epi16(static_cast<short>(x.p));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const __m128i src = Simd::Load(s + 4 * i);
      const __m128i alpha = _mm_and_si128(src, opaque);
      const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
      if (TR && _mm_movemask_epi8(clear) == 0xFFFF) continue;
      const __m128i dst = Simd::Load(d + 4 * i);
      const __m128i full = _mm_cmpeq_epi32(alpha, opaque);
      __m128i t;
      if (TR && x.p == 255 && _mm_movemask_epi8(full) == 0xFFFF) {
        t = src;  // S[255] is the identity
      } else {
        __m128i wlo, whi;
        Simd::SpreadWeights(_mm_srli_epi32(src, 24), &wlo, &whi);
        const __m128i slo = _mm_unpacklo_epi8(src, zero), shi = _mm_unpackhi_epi8(src, zero);
        const __m128i alo = _mm_mulhi_epu16(_mm_mullo_epi16(slo, wlo), p);
        const __m128i ahi = _mm_mulhi_epu16(_mm_mullo_epi16(shi, whi), p);
        t = _mm_packus_epi16(alo, ahi);
        if (TR) {
          const __m128i opaqueTerm = _mm_packus_epi16(Simd::ScaleBy255(slo, p), Simd::ScaleBy255(shi, p));
          t = Simd::Select(full, opaqueTerm, t);
        }
      }
      const __m128i sum = Simd::PackedAdd32(dst, t);
      Simd::Store(d + 4 * i, TR ? Simd::Select(clear, dst, sum) : sum);
    }
    return i;
  }
#if defined(ZK_MEMIMG_AVX2)
  ZK_MEMIMG_TARGET_AVX2 static int32_t RunAvx2(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx& x) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i p = _mm256_set1_epi16(static_cast<short>(x.p));
    const __m256i spreadLo = Simd::SpreadAlphaLo(), spreadHi = Simd::SpreadAlphaHi();
    const bool identity = x.p == 255;
    // Eight pixels of any alpha.
    auto block = [&](int32_t i) ZK_MEMIMG_TARGET_AVX2 {
      const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
      if (TR && _mm256_testz_si256(src, opaque)) return;  // every alpha 0
      __m256i* out = reinterpret_cast<__m256i*>(d + 4 * i);
      const __m256i dst = _mm256_loadu_si256(out);
      if (TR && identity && _mm256_testc_si256(src, opaque)) {  // every alpha 255; S[255] = x
        _mm256_storeu_si256(out, Simd::PackedAdd32(dst, src));
        return;
      }
      const __m256i alpha = _mm256_and_si256(src, opaque);
      const __m256i clear = _mm256_cmpeq_epi32(alpha, zero);
      const __m256i full = _mm256_cmpeq_epi32(alpha, opaque);
      const __m256i slo = _mm256_unpacklo_epi8(src, zero), shi = _mm256_unpackhi_epi8(src, zero);
      const __m256i alo = _mm256_mulhi_epu16(_mm256_mullo_epi16(slo, _mm256_shuffle_epi8(src, spreadLo)), p);
      const __m256i ahi = _mm256_mulhi_epu16(_mm256_mullo_epi16(shi, _mm256_shuffle_epi8(src, spreadHi)), p);
      __m256i t = _mm256_packus_epi16(alo, ahi);
      if (TR) {
        const __m256i opaqueTerm =
            identity ? src : _mm256_packus_epi16(Simd::ScaleBy255(slo, p), Simd::ScaleBy255(shi, p));
        t = _mm256_blendv_epi8(t, opaqueTerm, full);
      }
      const __m256i sum = Simd::PackedAdd32(dst, t);
      _mm256_storeu_si256(out, TR ? _mm256_blendv_epi8(sum, dst, clear) : sum);
    };
    int32_t i = 0;
    if (TR && identity) {
      // Sixteen clear or sixteen opaque pixels, the bulk of a sprite, with one test each.
      for (; i + 16 <= n; i += 16) {
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 32));
        if (_mm256_testz_si256(_mm256_or_si256(s0, s1), opaque)) continue;
        if (_mm256_testc_si256(_mm256_and_si256(s0, s1), opaque)) {
          __m256i* out = reinterpret_cast<__m256i*>(d + 4 * i);
          _mm256_storeu_si256(out, Simd::PackedAdd32(_mm256_loadu_si256(out), s0));
          _mm256_storeu_si256(out + 1, Simd::PackedAdd32(_mm256_loadu_si256(out + 1), s1));
          continue;
        }
        block(i);
        block(i + 8);
      }
    }
    for (; i + 8 <= n; i += 8) block(i);
    return i;
  }
#endif
};

// Mode 2, 32-bit source without alpha, no blend graph or bright colour: S[p][s] added;
// with the transparent flag, pixels equal to the key are skipped.
template <bool TR>
struct VectorRow<Family::PlainBlit, 2, Reader<Px32, false, false>, false, false, TR> {
  static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t*, int32_t n, const Ctx& x) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i p = _mm_set1_epi16(static_cast<short>(x.p));
    const __m128i key = _mm_set1_epi32(static_cast<int>(x.key));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const __m128i src = Simd::Load(s + 4 * i);
      const __m128i hit = _mm_cmpeq_epi32(src, key);
      if (TR && _mm_movemask_epi8(hit) == 0xFFFF) continue;
      const __m128i dst = Simd::Load(d + 4 * i);
      const __m128i t = x.p == 255 ? src
                                   : _mm_packus_epi16(Simd::ScaleBy255(_mm_unpacklo_epi8(src, zero), p),
                                                      Simd::ScaleBy255(_mm_unpackhi_epi8(src, zero), p));
      const __m128i sum = Simd::PackedAdd32(dst, t);
      Simd::Store(d + 4 * i, TR ? Simd::Select(hit, dst, sum) : sum);
    }
    return i;
  }
};

#endif  // ZK_MEMIMG_SSE2

}  // namespace MemImgKernel
