// ZkSoundDspSimd: the inner loops of the time stretch's period search and of the resampler in
// scalar, SSE2 (the x86-64 baseline) and AVX2 forms, chosen at run time (ZkSoundDsp.cpp).
// Included by ZkSoundDsp.cpp only.
// Why the forms agree to the bit: every float sum of these loops is a chain that must run in
// one fixed order (a correlation over j increasing, a resampled frame over its taps
// increasing), so no form reorders a chain; the vector forms run several chains side by
// side, one per lane (eight lags of the period search, or several destination frames and
// channels of the resampler), each lane doing exactly the scalar operations of its chain: a
// product rounded to float, then the sum rounded to float. Nothing is fused (no FMA form is
// built, and the project compiles without contraction). A lane that has fewer terms than its
// neighbours adds +0.0, which leaves every sum as it is (a sum that starts at +0.0 never
// becomes -0.0).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ZkSoundDsp.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZK_SOUNDDSP_SSE2 1
#endif
#if defined(ZK_SOUNDDSP_SSE2) && defined(__GNUC__)
#include <immintrin.h>
// AVX2 forms are compiled per function and used only where the processor has AVX2.
#define ZK_SOUNDDSP_AVX2 1
#define ZK_SOUNDDSP_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace SoundDspKernel {

// Counts a call of an SSE2 form (0) or an AVX2 form (1) in g_SoundDspVectorEntries.
inline void CountForm(int set) {
  std::atomic<uint64_t>& count = g_SoundDspVectorEntries[set];
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Lags per block of the period search: the lanes of one AVX2 vector, two SSE2 vectors.
constexpr int kLagLanes = 8;
// Blocks summed side by side at most (independent chains hide the adds' latency).
constexpr int kLagGroup = 8;

// For each of `nb` blocks b (nb <= kLagGroup) and lane k < 8, over j = j0 .. j1-1 in order:
// acc[8b + k] = acc[8b + k] + win[j] * win[lag[b] + k + j].
template <int NB>
void AccumulateLagsScalar(const float* win, const int32_t* lag, int32_t j0, int32_t j1, float* acc) {
  for (int b = 0; b < NB; b++) {
    const float* lagged = win + lag[b];
    float* sum = acc + kLagLanes * b;
    for (int32_t j = j0; j < j1; j++) {
      const float a = win[j];
      for (int k = 0; k < kLagLanes; k++) {
        const float term = a * lagged[j + k];
        sum[k] += term;
      }
    }
  }
}

// The vector forms keep every chain in a register of its own (named, not an array, so that
// no sum goes through memory between two steps).
#if defined(ZK_SOUNDDSP_SSE2)
template <int NB>
void AccumulateLagsSse2(const float* win, const int32_t* lag, int32_t j0, int32_t j1, float* acc) {
  const float* p0 = win + lag[0];
  const float* p1 = win + lag[NB > 1 ? 1 : 0];
  const float* p2 = win + lag[NB > 2 ? 2 : 0];
  const float* p3 = win + lag[NB > 3 ? 3 : 0];
  __m128 s0 = _mm_loadu_ps(acc), t0 = _mm_loadu_ps(acc + 4);
  __m128 s1 = s0, t1 = t0, s2 = s0, t2 = t0, s3 = s0, t3 = t0;
  if constexpr (NB > 1) s1 = _mm_loadu_ps(acc + 8), t1 = _mm_loadu_ps(acc + 12);
  if constexpr (NB > 2) s2 = _mm_loadu_ps(acc + 16), t2 = _mm_loadu_ps(acc + 20);
  if constexpr (NB > 3) s3 = _mm_loadu_ps(acc + 24), t3 = _mm_loadu_ps(acc + 28);
  for (int32_t j = j0; j < j1; j++) {
    const __m128 a = _mm_set1_ps(win[j]);
    s0 = _mm_add_ps(s0, _mm_mul_ps(a, _mm_loadu_ps(p0 + j)));
    t0 = _mm_add_ps(t0, _mm_mul_ps(a, _mm_loadu_ps(p0 + j + 4)));
    if constexpr (NB > 1) {
      s1 = _mm_add_ps(s1, _mm_mul_ps(a, _mm_loadu_ps(p1 + j)));
      t1 = _mm_add_ps(t1, _mm_mul_ps(a, _mm_loadu_ps(p1 + j + 4)));
    }
    if constexpr (NB > 2) {
      s2 = _mm_add_ps(s2, _mm_mul_ps(a, _mm_loadu_ps(p2 + j)));
      t2 = _mm_add_ps(t2, _mm_mul_ps(a, _mm_loadu_ps(p2 + j + 4)));
    }
    if constexpr (NB > 3) {
      s3 = _mm_add_ps(s3, _mm_mul_ps(a, _mm_loadu_ps(p3 + j)));
      t3 = _mm_add_ps(t3, _mm_mul_ps(a, _mm_loadu_ps(p3 + j + 4)));
    }
  }
  _mm_storeu_ps(acc, s0);
  _mm_storeu_ps(acc + 4, t0);
  if constexpr (NB > 1) _mm_storeu_ps(acc + 8, s1), _mm_storeu_ps(acc + 12, t1);
  if constexpr (NB > 2) _mm_storeu_ps(acc + 16, s2), _mm_storeu_ps(acc + 20, t2);
  if constexpr (NB > 3) _mm_storeu_ps(acc + 24, s3), _mm_storeu_ps(acc + 28, t3);
}
#endif

#if defined(ZK_SOUNDDSP_AVX2)
template <int NB>
ZK_SOUNDDSP_TARGET_AVX2 void AccumulateLagsAvx2(const float* win, const int32_t* lag, int32_t j0, int32_t j1,
                                                float* acc) {
  const float* p0 = win + lag[0];
  const float* p1 = win + lag[NB > 1 ? 1 : 0];
  const float* p2 = win + lag[NB > 2 ? 2 : 0];
  const float* p3 = win + lag[NB > 3 ? 3 : 0];
  const float* p4 = win + lag[NB > 4 ? 4 : 0];
  const float* p5 = win + lag[NB > 5 ? 5 : 0];
  const float* p6 = win + lag[NB > 6 ? 6 : 0];
  const float* p7 = win + lag[NB > 7 ? 7 : 0];
  __m256 s0 = _mm256_loadu_ps(acc);
  __m256 s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
  if constexpr (NB > 1) s1 = _mm256_loadu_ps(acc + 8);
  if constexpr (NB > 2) s2 = _mm256_loadu_ps(acc + 16);
  if constexpr (NB > 3) s3 = _mm256_loadu_ps(acc + 24);
  if constexpr (NB > 4) s4 = _mm256_loadu_ps(acc + 32);
  if constexpr (NB > 5) s5 = _mm256_loadu_ps(acc + 40);
  if constexpr (NB > 6) s6 = _mm256_loadu_ps(acc + 48);
  if constexpr (NB > 7) s7 = _mm256_loadu_ps(acc + 56);
  for (int32_t j = j0; j < j1; j++) {
    const __m256 a = _mm256_broadcast_ss(win + j);
    s0 = _mm256_add_ps(s0, _mm256_mul_ps(a, _mm256_loadu_ps(p0 + j)));
    if constexpr (NB > 1) s1 = _mm256_add_ps(s1, _mm256_mul_ps(a, _mm256_loadu_ps(p1 + j)));
    if constexpr (NB > 2) s2 = _mm256_add_ps(s2, _mm256_mul_ps(a, _mm256_loadu_ps(p2 + j)));
    if constexpr (NB > 3) s3 = _mm256_add_ps(s3, _mm256_mul_ps(a, _mm256_loadu_ps(p3 + j)));
    if constexpr (NB > 4) s4 = _mm256_add_ps(s4, _mm256_mul_ps(a, _mm256_loadu_ps(p4 + j)));
    if constexpr (NB > 5) s5 = _mm256_add_ps(s5, _mm256_mul_ps(a, _mm256_loadu_ps(p5 + j)));
    if constexpr (NB > 6) s6 = _mm256_add_ps(s6, _mm256_mul_ps(a, _mm256_loadu_ps(p6 + j)));
    if constexpr (NB > 7) s7 = _mm256_add_ps(s7, _mm256_mul_ps(a, _mm256_loadu_ps(p7 + j)));
  }
  _mm256_storeu_ps(acc, s0);
  if constexpr (NB > 1) _mm256_storeu_ps(acc + 8, s1);
  if constexpr (NB > 2) _mm256_storeu_ps(acc + 16, s2);
  if constexpr (NB > 3) _mm256_storeu_ps(acc + 24, s3);
  if constexpr (NB > 4) _mm256_storeu_ps(acc + 32, s4);
  if constexpr (NB > 5) _mm256_storeu_ps(acc + 40, s5);
  if constexpr (NB > 6) _mm256_storeu_ps(acc + 48, s6);
  if constexpr (NB > 7) _mm256_storeu_ps(acc + 56, s7);
}
#endif

// The form of `level` (0 scalar, 1 SSE2, 2 AVX2) for any nb from 1 to kLagGroup (SSE2 and
// scalar take four blocks at a time).
inline void AccumulateLags(int level, const float* win, const int32_t* lag, int nb, int32_t j0, int32_t j1,
                           float* acc) {
  typedef void (*Fn)(const float*, const int32_t*, int32_t, int32_t, float*);
#if defined(ZK_SOUNDDSP_AVX2)
  static const Fn avx2[kLagGroup] = {AccumulateLagsAvx2<1>, AccumulateLagsAvx2<2>, AccumulateLagsAvx2<3>,
                                     AccumulateLagsAvx2<4>, AccumulateLagsAvx2<5>, AccumulateLagsAvx2<6>,
                                     AccumulateLagsAvx2<7>, AccumulateLagsAvx2<8>};
  if (level >= 2) {
    CountForm(1);
    return avx2[nb - 1](win, lag, j0, j1, acc);
  }
#endif
  static const Fn scalar[4] = {AccumulateLagsScalar<1>, AccumulateLagsScalar<2>, AccumulateLagsScalar<3>,
                               AccumulateLagsScalar<4>};
#if defined(ZK_SOUNDDSP_SSE2)
  static const Fn sse2[4] = {AccumulateLagsSse2<1>, AccumulateLagsSse2<2>, AccumulateLagsSse2<3>,
                             AccumulateLagsSse2<4>};
  if (level >= 1) CountForm(0);
#endif
  for (int at = 0; at < nb; at += 4) {
    const int n = nb - at < 4 ? nb - at : 4;
#if defined(ZK_SOUNDDSP_SSE2)
    if (level >= 1) {
      sse2[n - 1](win, lag + at, j0, j1, acc + kLagLanes * at);
      continue;
    }
#endif
    scalar[n - 1](win, lag + at, j0, j1, acc + kLagLanes * at);
  }
}


// --- Window helpers of the time stretch --------------------------------------------------------

// Every second float of `src` (one channel of stereo data: src[2m] for m < n) into
// dst[0 .. n-1], bits unchanged. Reads nothing past src[2n - 2].
inline void TakeEverySecond(const float* src, float* dst, int32_t n, int level) {
  int32_t m = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  if (level >= 1) {
    CountForm(0);
    // Four values take src[2m .. 2m + 7]; src[2m + 8] must still be one of them.
    for (; m + 4 < n; m += 4) {
      const __m128 lo = _mm_loadu_ps(src + 2 * m);
      const __m128 hi = _mm_loadu_ps(src + 2 * m + 4);
      _mm_storeu_ps(dst + m, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    }
  }
#endif
  for (; m < n; m++) dst[m] = src[2 * m];
}

// The bit patterns of win[0 .. n-1] without their signs: whether any is non-zero (a value
// other than +-0), and whether any lies above 2^32 (or is infinite or not a number).
inline void ScanMagnitudes(const float* win, int32_t n, bool* anyNonZero, bool* anyAbove2p32, int level) {
  uint32_t any = 0;
  uint32_t wild = 0;
  int32_t m = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  if (level >= 1) {
    CountForm(0);
    const __m128i mask = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i limit = _mm_set1_epi32(0x4F800000);
    __m128i orBits = _mm_setzero_si128();
    __m128i orWild = _mm_setzero_si128();
    for (; m + 4 <= n; m += 4) {
      const __m128i bits = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(win + m)), mask);
      orBits = _mm_or_si128(orBits, bits);
      orWild = _mm_or_si128(orWild, _mm_cmpgt_epi32(bits, limit));
    }
    any = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi32(orBits, _mm_setzero_si128())) != 0xFFFF);
    wild = uint32_t(_mm_movemask_epi8(orWild) != 0);
  }
#endif
  for (; m < n; m++) {
    uint32_t bits;
    std::memcpy(&bits, win + m, 4);
    bits &= 0x7FFFFFFFu;
    any |= bits;
    wild |= bits > 0x4F800000u ? 1u : 0u;
  }
  *anyNonZero = any != 0;
  *anyAbove2p32 = wild != 0;
}

// The cross-fade of a period P, value by value in single precision:
// out[i] = ((float)(P - i) x b[i] + (float)i x a[i]) / (float)P for i < P. `out` may be `b`.
inline void CrossFade(const float* a, const float* b, float* out, int32_t period, int level) {
  int32_t i = 0;
  const float fp = float(period);
#if defined(ZK_SOUNDDSP_SSE2)
  if (level >= 1) {
    CountForm(0);
    const __m128 vp = _mm_set1_ps(fp);
    __m128i vi = _mm_setr_epi32(0, 1, 2, 3);
    __m128i vq = _mm_sub_epi32(_mm_set1_epi32(period), vi);
    const __m128i four = _mm_set1_epi32(4);
    for (; i + 4 <= period; i += 4) {
      const __m128 wb = _mm_mul_ps(_mm_cvtepi32_ps(vq), _mm_loadu_ps(b + i));
      const __m128 wa = _mm_mul_ps(_mm_cvtepi32_ps(vi), _mm_loadu_ps(a + i));
      _mm_storeu_ps(out + i, _mm_div_ps(_mm_add_ps(wb, wa), vp));
      vi = _mm_add_epi32(vi, four);
      vq = _mm_sub_epi32(vq, four);
    }
  }
#endif
  for (; i < period; i++) {
    const float wb = float(period - i) * b[i];
    const float wa = float(i) * a[i];
    out[i] = (wb + wa) / fp;
  }
}

// The largest of m and v[0 .. 7], passing over values that are not numbers (as a strict
// "above" test does). m is a number.
inline float LargestOfEight(const float* v, float m, int level) {
#if defined(ZK_SOUNDDSP_SSE2)
  if (level >= 1) {
    CountForm(0);
    // maxps gives its second operand whenever the first is not above it.
    __m128 top = _mm_max_ps(_mm_loadu_ps(v), _mm_set1_ps(m));
    top = _mm_max_ps(_mm_loadu_ps(v + 4), top);
    top = _mm_max_ps(_mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)), top);
    top = _mm_max_ps(_mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)), top);
    return _mm_cvtss_f32(top);
  }
#endif
  for (int k = 0; k < 8; k++) m = v[k] > m ? v[k] : m;
  return m;
}

// --- The coarse screen of the period search -----------------------------------------------------
// Integer forms of the correlations, which only rule lags out (ZkSoundDsp.cpp bounds their
// distance from the float sums); integer sums are exact in any order.

// The largest of |win[0 .. n-1]| (finite values).
inline float LargestMagnitude(const float* win, int32_t n) {
  float m = 0.0f;
  int32_t k = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 top = _mm_setzero_ps();
  for (; k + 4 <= n; k += 4) top = _mm_max_ps(top, _mm_and_ps(_mm_loadu_ps(win + k), mask));
  top = _mm_max_ps(_mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)), top);
  top = _mm_max_ps(_mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)), top);
  m = _mm_cvtss_f32(top);
#endif
  for (; k < n; k++) m = std::fabs(win[k]) > m ? std::fabs(win[k]) : m;
  return m;
}

// q[m] = fl(win[m] x scale) converted to an integer in the current rounding (|q[m]| must stay
// within 16 bits), for m < n.
inline void Quantize(const float* win, int32_t n, float scale, int16_t* q) {
  int32_t m = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  const __m128 s = _mm_set1_ps(scale);
  for (; m + 8 <= n; m += 8) {
    const __m128i lo = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(win + m), s));
    const __m128i hi = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(win + m + 4), s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + m), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; m < n; m++) q[m] = int16_t(std::nearbyint(win[m] * scale));
}

// out[g] = the sum of |win[8g .. 8g + 7]| for g < groups, as a float sum of eight
// non-negative values (in some order: within 8 x 2^-23 of the real sum).
inline void GroupMagnitudes(const float* win, int32_t groups, float* out) {
  int32_t g = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (; g + 4 <= groups; g += 4) {
    // Four groups: their halves summed, then a transpose and the sums of the four lanes.
    __m128 v[4];
    for (int k = 0; k < 4; k++) {
      const float* at = win + 8 * (g + k);
      v[k] = _mm_add_ps(_mm_and_ps(_mm_loadu_ps(at), mask), _mm_and_ps(_mm_loadu_ps(at + 4), mask));
    }
    _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
    _mm_storeu_ps(out + g, _mm_add_ps(_mm_add_ps(v[0], v[1]), _mm_add_ps(v[2], v[3])));
  }
#endif
  for (; g < groups; g++) {
    float sum = 0.0f;
    for (int k = 0; k < 8; k++) sum += std::fabs(win[8 * g + k]);
    out[g] = sum;
  }
}

// even[k] = src[2k] and odd[k] = src[2k + 1] for k < n, where src[m] counts as 0 from
// m = length on (nothing there is read).
inline void SplitEvenOdd(const int16_t* src, int32_t length, int32_t n, int16_t* even, int16_t* odd) {
  int32_t k = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  for (; k + 8 <= n && 2 * k + 16 <= length; k += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * k));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * k + 8));
    // Each 32-bit lane holds an even value (low half) and an odd one (high half), both
    // sign-extended to 32 bits and packed back without saturating.
    const __m128i evenLo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    const __m128i evenHi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + k), _mm_packs_epi32(evenLo, evenHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + k), _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16)));
  }
#endif
  for (; k < n; k++) {
    even[k] = 2 * k < length ? src[2 * k] : int16_t(0);
    odd[k] = 2 * k + 1 < length ? src[2 * k + 1] : int16_t(0);
  }
}

// r[2e] = a[e] + b[e] and r[2e + 1] = m[e] - a[e + 1] - b[e] for the indices below `count`
// (reads a up to count / 2), in double, each sum from the left.
inline void JoinParities(const double* a, const double* b, const double* m, int32_t count, double* r) {
  int32_t e = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  for (; 2 * e + 4 <= count; e += 2) {
    const __m128d va = _mm_loadu_pd(a + e);
    const __m128d vb = _mm_loadu_pd(b + e);
    const __m128d even = _mm_add_pd(va, vb);
    const __m128d odd = _mm_sub_pd(_mm_sub_pd(_mm_loadu_pd(m + e), _mm_loadu_pd(a + e + 1)), vb);
    _mm_storeu_pd(r + 2 * e, _mm_unpacklo_pd(even, odd));
    _mm_storeu_pd(r + 2 * e + 2, _mm_unpackhi_pd(even, odd));
  }
#endif
  for (; 2 * e < count; e++) {
    r[2 * e] = a[e] + b[e];
    if (2 * e + 1 < count) r[2 * e + 1] = m[e] - a[e + 1] - b[e];
  }
}

// out[k] = a[k] + b[k] for k < n (the sums within 16 bits).
inline void AddSamples(const int16_t* a, const int16_t* b, int32_t n, int16_t* out) {
  int32_t k = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  for (; k + 8 <= n; k += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_add_epi16(x, y));
  }
#endif
  for (; k < n; k++) out[k] = int16_t(a[k] + b[k]);
}

// The largest over k < lanes (1 to 8) of the highest that a lag with the partial sum
// partial[k] and the integer correlation r[k] can reach (ZkSoundDsp.cpp, ScreenBlocks):
// near = partial + r x inverse, then near + bound + gamma |partial| + 1e-9 (|near| + bound +
// floor), each operation in double as written (the values are finite).
inline double HighestReach(const float* partial, const double* r, int lanes, double inverse, double bound,
                           double gamma, double floor) {
  int k = 0;
  double most = -HUGE_VAL;
#if defined(ZK_SOUNDDSP_SSE2)
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d vInverse = _mm_set1_pd(inverse);
  const __m128d vBound = _mm_set1_pd(bound);
  const __m128d vGamma = _mm_set1_pd(gamma);
  const __m128d vSmall = _mm_set1_pd(1e-9);
  const __m128d vFloor = _mm_set1_pd(floor);
  __m128d top = _mm_set1_pd(-HUGE_VAL);
  for (; k + 2 <= lanes; k += 2) {
    const __m128d p = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(partial + k))));
    const __m128d near = _mm_add_pd(p, _mm_mul_pd(_mm_loadu_pd(r + k), vInverse));
    const __m128d spread = _mm_add_pd(_mm_add_pd(_mm_andnot_pd(sign, near), vBound), vFloor);
    const __m128d high = _mm_add_pd(_mm_add_pd(_mm_add_pd(near, vBound), _mm_mul_pd(vGamma, _mm_andnot_pd(sign, p))),
                                    _mm_mul_pd(vSmall, spread));
    top = _mm_max_pd(high, top);
  }
  const double pair[2] = {_mm_cvtsd_f64(top), _mm_cvtsd_f64(_mm_unpackhi_pd(top, top))};
  most = pair[0] > pair[1] ? pair[0] : pair[1];
#endif
  for (; k < lanes; k++) {
    const double p = double(partial[k]);
    const double near = p + r[k] * inverse;
    const double high = near + bound + gamma * std::fabs(p) + 1e-9 * (std::fabs(near) + bound + floor);
    most = high > most ? high : most;
  }
  return most;
}

// For k < 8: out[k] = the sum over j < n of own[j] x lagged[j + k], n a multiple of 8, own
// 16-byte aligned. Each of the four 32-bit lanes of a sum must stay within its range (the
// caller bounds the values); the lanes are added in double, exactly.
inline void CorrelateEightLagsInt16(const int16_t* own, const int16_t* lagged, int32_t n, double* out) {
#if defined(ZK_SOUNDDSP_SSE2)
  __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
  for (int32_t j = 0; j < n; j += 8) {
    const __m128i o = _mm_load_si128(reinterpret_cast<const __m128i*>(own + j));
    const int16_t* l = lagged + j;
    s0 = _mm_add_epi32(s0, _mm_madd_epi16(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l))));
    s1 = _mm_add_epi32(s1, _mm_madd_epi16(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 1))));
    s2 = _mm_add_epi32(s2, _mm_madd_epi16(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 2))));
    s3 = _mm_add_epi32(s3, _mm_madd_epi16(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 3))));
    s4 = _mm_add_epi32(s4, _mm_madd_epi16(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 4))));
    s5 = _mm_add_epi32(s5, _mm_madd_epi16(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 5))));
    s6 = _mm_add_epi32(s6, _mm_madd_epi16(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 6))));
    s7 = _mm_add_epi32(s7, _mm_madd_epi16(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 7))));
  }
  // Lanes 0 + 2 and 1 + 3 of two sums at a time, then the two halves.
  const __m128i sums[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  for (int k = 0; k < 8; k += 2) {
    const __m128d x = _mm_add_pd(_mm_cvtepi32_pd(sums[k]), _mm_cvtepi32_pd(_mm_shuffle_epi32(sums[k], 0x0E)));
    const __m128d y =
        _mm_add_pd(_mm_cvtepi32_pd(sums[k + 1]), _mm_cvtepi32_pd(_mm_shuffle_epi32(sums[k + 1], 0x0E)));
    _mm_storeu_pd(out + k, _mm_add_pd(_mm_unpacklo_pd(x, y), _mm_unpackhi_pd(x, y)));
  }
#else
  for (int k = 0; k < 8; k++) {
    int64_t sum = 0;
    for (int32_t j = 0; j < n; j++) sum += int32_t(own[j]) * int32_t(lagged[j + k]);
    out[k] = double(sum);
  }
#endif
}

// The SSE2 form at levels 1 and 2: on a processor that splits 256-bit integer products in
// two (as some with AVX2 do) a form of 256-bit vectors runs no faster and its longer padding
// and reduction cost more; n a multiple of 16, own 32-byte aligned.
inline void CorrelateEightLags(int level, const int16_t* own, const int16_t* lagged, int32_t n, double* out) {
#if defined(ZK_SOUNDDSP_SSE2)
  CountForm(0);
#endif
  CorrelateEightLagsInt16(own, lagged, n, out);
}

// dst[2k] = src[k] for k < n (one channel of stereo data); the values between are left as
// they are (read and written back, bits unchanged). Touches nothing past dst[2n - 2].
inline void PutEverySecond(const float* src, float* dst, int64_t n, int level) {
  int64_t k = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  if (level >= 1) {
    CountForm(0);
    for (; k + 4 < n; k += 4) {
      const __m128 lo = _mm_loadu_ps(dst + 2 * k);
      const __m128 hi = _mm_loadu_ps(dst + 2 * k + 4);
      const __m128 others = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 v = _mm_loadu_ps(src + k);
      _mm_storeu_ps(dst + 2 * k, _mm_unpacklo_ps(v, others));
      _mm_storeu_ps(dst + 2 * k + 4, _mm_unpackhi_ps(v, others));
    }
  }
#endif
  for (; k < n; k++) dst[2 * k] = src[k];
}

// dst[2k] = src[2k] for k < n, both one channel of stereo data; dst's values between are left
// as they are. Touches nothing past src[2n - 2] and dst[2n - 2].
inline void CopyEverySecond(const float* src, float* dst, int64_t n, int level) {
  int64_t k = 0;
#if defined(ZK_SOUNDDSP_SSE2)
  if (level >= 1) {
    CountForm(0);
    for (; k + 4 < n; k += 4) {
      const __m128 v =
          _mm_shuffle_ps(_mm_loadu_ps(src + 2 * k), _mm_loadu_ps(src + 2 * k + 4), _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 lo = _mm_loadu_ps(dst + 2 * k);
      const __m128 hi = _mm_loadu_ps(dst + 2 * k + 4);
      const __m128 others = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      _mm_storeu_ps(dst + 2 * k, _mm_unpacklo_ps(v, others));
      _mm_storeu_ps(dst + 2 * k + 4, _mm_unpackhi_ps(v, others));
    }
  }
#endif
  for (; k < n; k++) dst[2 * k] = src[2 * k];
}

// --- Resampler ---------------------------------------------------------------------------------

// The taps of one destination frame: source frames t .. t + taps - 1, and the index in the
// weight table of tap t's weight (tap t + m: index - 128 m).
struct ResampleTaps {
  int64_t first;
  int32_t taps;
  int64_t weight;
};

// The fewest and the most taps of four frames.
inline void TapCounts(const ResampleTaps* f, int32_t* fewest, int32_t* most) {
  *fewest = f[0].taps;
  *most = f[0].taps;
  for (int k = 1; k < 4; k++) {
    *fewest = f[k].taps < *fewest ? f[k].taps : *fewest;
    *most = f[k].taps > *most ? f[k].taps : *most;
  }
}

#if defined(ZK_SOUNDDSP_SSE2)
// Four mono destination frames, each the sum over its taps in increasing order of
// (float)w x x(k) x (1/16384). Every tap read lies inside the source and the table; a frame
// with fewer taps than the most of the four adds +0.0 for the rest.
inline void ResampleMono4Sse2(const float* source, const int32_t* table, const ResampleTaps* f, float* out) {
  const float* x0 = source + f[0].first;
  const float* x1 = source + f[1].first;
  const float* x2 = source + f[2].first;
  const float* x3 = source + f[3].first;
  const int32_t* w0 = table + f[0].weight;
  const int32_t* w1 = table + f[1].weight;
  const int32_t* w2 = table + f[2].weight;
  const int32_t* w3 = table + f[3].weight;
  int32_t fewest;
  int32_t most;
  TapCounts(f, &fewest, &most);
  const __m128 scale = _mm_set1_ps(1.0f / 16384.0f);
  __m128 sum = _mm_setzero_ps();
  int32_t m = 0;
  for (; m < fewest; m++) {
    const __m128 x = _mm_setr_ps(x0[m], x1[m], x2[m], x3[m]);
    const __m128 w = _mm_cvtepi32_ps(_mm_setr_epi32(w0[-128 * m], w1[-128 * m], w2[-128 * m], w3[-128 * m]));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(w, x), scale));
  }
  const __m128i taps = _mm_setr_epi32(f[0].taps, f[1].taps, f[2].taps, f[3].taps);
  for (; m < most; m++) {
    const __m128 live = _mm_castsi128_ps(_mm_cmpgt_epi32(taps, _mm_set1_epi32(m)));
    const __m128 x = _mm_setr_ps(x0[m], x1[m], x2[m], x3[m]);
    const __m128 w = _mm_cvtepi32_ps(_mm_setr_epi32(w0[-128 * m], w1[-128 * m], w2[-128 * m], w3[-128 * m]));
    sum = _mm_add_ps(sum, _mm_and_ps(_mm_mul_ps(_mm_mul_ps(w, x), scale), live));
  }
  _mm_storeu_ps(out, sum);
}

// Four stereo destination frames (out: eight values), the same weight on both channels.
inline void ResampleStereo4Sse2(const float* source, const int32_t* table, const ResampleTaps* f, float* out) {
  const float* x0 = source + 2 * f[0].first;
  const float* x1 = source + 2 * f[1].first;
  const float* x2 = source + 2 * f[2].first;
  const float* x3 = source + 2 * f[3].first;
  const int32_t* w0 = table + f[0].weight;
  const int32_t* w1 = table + f[1].weight;
  const int32_t* w2 = table + f[2].weight;
  const int32_t* w3 = table + f[3].weight;
  int32_t fewest;
  int32_t most;
  TapCounts(f, &fewest, &most);
  const __m128 scale = _mm_set1_ps(1.0f / 16384.0f);
  __m128 lo = _mm_setzero_ps();
  __m128 hi = _mm_setzero_ps();
  const __m128i tapsLo = _mm_setr_epi32(f[0].taps, f[0].taps, f[1].taps, f[1].taps);
  const __m128i tapsHi = _mm_setr_epi32(f[2].taps, f[2].taps, f[3].taps, f[3].taps);
  for (int32_t m = 0; m < most; m++) {
    // Frames 0 and 1 (left, right, left, right), frames 2 and 3.
    const __m128 xLo = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x0 + 2 * m)),
                                    reinterpret_cast<const __m64*>(x1 + 2 * m));
    const __m128 xHi = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x2 + 2 * m)),
                                    reinterpret_cast<const __m64*>(x3 + 2 * m));
    const __m128i w01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(w0[-128 * m]), _mm_cvtsi32_si128(w1[-128 * m]));
    const __m128i w23 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(w2[-128 * m]), _mm_cvtsi32_si128(w3[-128 * m]));
    const __m128 wLo = _mm_cvtepi32_ps(_mm_unpacklo_epi32(w01, w01));
    const __m128 wHi = _mm_cvtepi32_ps(_mm_unpacklo_epi32(w23, w23));
    __m128 tLo = _mm_mul_ps(_mm_mul_ps(wLo, xLo), scale);
    __m128 tHi = _mm_mul_ps(_mm_mul_ps(wHi, xHi), scale);
    if (m >= fewest) {
      tLo = _mm_and_ps(tLo, _mm_castsi128_ps(_mm_cmpgt_epi32(tapsLo, _mm_set1_epi32(m))));
      tHi = _mm_and_ps(tHi, _mm_castsi128_ps(_mm_cmpgt_epi32(tapsHi, _mm_set1_epi32(m))));
    }
    lo = _mm_add_ps(lo, tLo);
    hi = _mm_add_ps(hi, tHi);
  }
  _mm_storeu_ps(out, lo);
  _mm_storeu_ps(out + 4, hi);
}
#endif

}  // namespace SoundDspKernel
