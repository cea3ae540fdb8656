// ZkSoundDsp: conversions, time stretch and resampler on plain arrays (see ZkSoundDsp.h).
// Every result is defined to the bit: the float sums run in the order the formulas give
// (several sums may run side by side, each in its own order), products and sums are not
// fused, and the integer arithmetic truncates toward zero.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundDsp.cpp"

#include "ZkSoundDsp.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "ZkSoundDspSimd.h"

namespace {

int DetectVectorLevel() {
#if defined(ZK_SOUNDDSP_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return 2;
#endif
#if defined(ZK_SOUNDDSP_SSE2)
  return 1;
#else
  return 0;
#endif
}

}  // namespace

int SoundDspVectorLevelSupported() {
  static const int level = DetectVectorLevel();
  return level;
}

int g_SoundDspVectorLevel = SoundDspVectorLevelSupported();
std::atomic<uint64_t> g_SoundDspVectorEntries[2];

namespace {

// --- Tables and weights -----------------------------------------------------------------------

int32_t ComputeWeight(int64_t u, const int16_t* sine) {
  int32_t sinc = 16384;
  if (u != 0) sinc = int32_t(int64_t(sine[(256 * u) & 0xFFFF]) * 16384 / (402 * u));
  const int64_t index = 65536 * u / 32896 + 16384;
  const int32_t window = 8192 + int32_t(sine[index & 0xFFFF]) * 8192 / 16384;
  return window * sinc / 16384;
}

inline int32_t Weight(int64_t u, const int16_t* sine, const int32_t* weights) {
  if (weights != nullptr && u >= -SOUND_RESAMPLE_WEIGHT_REACH && u <= SOUND_RESAMPLE_WEIGHT_REACH) {
    return weights[u + SOUND_RESAMPLE_WEIGHT_REACH];
  }
  return ComputeWeight(u, sine);
}

// --- Conversions ------------------------------------------------------------------------------

int32_t Load24(const uint8_t* p) { return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8; }

void Store24(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

// trunc(t) limited to [lo, hi]; a NaN gives `nan`.
template <typename F>
int64_t Saturate(F t, int64_t lo, int64_t hi, int64_t nan) {
  if (t != t) return nan;
  if (t <= F(lo)) return lo;
  if (t >= F(hi)) return hi;
  return int64_t(t);
}

// --- Time stretch -----------------------------------------------------------------------------

// The arithmetic of one sample type: silence, the correlation term and its sum, the fade.
template <typename T>
struct StretchOps;

template <>
struct StretchOps<float> {
  typedef float Sum;
  static constexpr float kSilence = 0.0f;
  static float Term(float a, float b) { return a * b; }
  static float Fade(float a, float b, int64_t i, int64_t p) {
    const float wb = float(p - i) * b;
    const float wa = float(i) * a;
    return (wb + wa) / float(p);
  }
};

template <>
struct StretchOps<int16_t> {
  typedef int32_t Sum;
  static constexpr int16_t kSilence = 0;
  static int32_t Term(int16_t a, int16_t b) { return int32_t(a) * int32_t(b) / 32768; }
  static int16_t Fade(int16_t a, int16_t b, int64_t i, int64_t p) {
    return int16_t((int64_t(b) * (p - i) + i * int64_t(a)) / p);
  }
};

template <>
struct StretchOps<uint8_t> {
  typedef int32_t Sum;
  static constexpr uint8_t kSilence = 128;
  static int32_t Term(uint8_t a, uint8_t b) { return (int32_t(a) - 128) * (int32_t(b) - 128) / 128; }
  static uint8_t Fade(uint8_t a, uint8_t b, int64_t i, int64_t p) {
    return uint8_t((int64_t(b) * (p - i) + i * int64_t(a)) / p);
  }
};

// One channel of the source and the destination: reads past the source's end give
// silence, writes at or past the destination's end are dropped.
template <typename T>
struct StretchChannel {
  const T* source;
  int64_t n;
  T* dest;
  int64_t w;
  int stride;
  T Get(int64_t k) const { return k < n ? source[k * stride] : StretchOps<T>::kSilence; }
  void Put(int64_t k, T v) const {
    if (k < w) dest[k * stride] = v;
  }
  void Silence(int64_t from, int64_t to) const {
    for (int64_t k = from; k < to && k < w; k++) dest[k * stride] = StretchOps<T>::kSilence;
  }
  // Output frames from..from+count-1 (those below W) from values[].
  void PutRun(int64_t from, const T* values, int64_t count, int level) const {
    if (count > w - from) count = w - from;
    T* d = dest + from * stride;
    if constexpr (std::is_same_v<T, float>) {
      if (stride == 2) return SoundDspKernel::PutEverySecond(values, d, count, level);
    }
    for (int64_t k = 0; k < count; k++) d[k * stride] = values[k];
  }
  // Output frames to..to+count-1 from input frames from..; both ranges lie inside.
  void CopyRun(int64_t to, int64_t from, int64_t count, int level) const {
    T* d = dest + to * stride;
    const T* s = source + from * stride;
    if constexpr (std::is_same_v<T, float>) {
      if (stride == 2) return SoundDspKernel::CopyEverySecond(s, d, count, level);
    }
    for (int64_t k = 0; k < count; k++) d[k * stride] = s[k * stride];
  }
};

constexpr int kLagBlock = 8;

// The lag between Pmin and Pmax at which the channel best matches itself at X: the first
// lag whose correlation over the window is strictly above every earlier one and above 0.
// Eight lags are summed side by side, each over j in increasing order. The plain form, for
// every sample type and rate.
template <typename T>
int32_t SearchPeriod(const StretchChannel<T>& ch, int64_t x, const SoundStretchParams& p) {
  typedef typename StretchOps<T>::Sum Sum;
  Sum best = 0;
  int32_t period = p.minPeriod;
  // While every lag and every window sample lies inside the source, no read needs a test.
  const bool inside = x + p.maxPeriod + p.window <= ch.n;
  const T* base = ch.source + x * ch.stride;
  const int stride = ch.stride;
  for (int32_t d = p.minPeriod; d <= p.maxPeriod; d += kLagBlock) {
    const int count = p.maxPeriod - d + 1 < kLagBlock ? p.maxPeriod - d + 1 : kLagBlock;
    Sum acc[kLagBlock] = {};
    if (inside && count == kLagBlock) {
      for (int32_t j = 0; j < p.window; j++) {
        const T a = base[int64_t(j) * stride];
        const T* lagged = base + int64_t(d + j) * stride;
        for (int k = 0; k < kLagBlock; k++) {
          const Sum term = StretchOps<T>::Term(a, lagged[int64_t(k) * stride]);
          acc[k] += term;
        }
      }
    } else {
      for (int32_t j = 0; j < p.window; j++) {
        const T a = ch.Get(x + j);
        for (int k = 0; k < count; k++) {
          const Sum term = StretchOps<T>::Term(a, ch.Get(x + d + k + j));
          acc[k] += term;
        }
      }
    }
    for (int k = 0; k < count; k++) {
      if (acc[k] > best) {
        best = acc[k];
        period = d + k;
      }
    }
  }
  return period;
}

// --- The period search of float data -----------------------------------------------------------
//
// The search reads the channel from X on into one contiguous array (silence past the source's
// end, as the plain form reads it) and sums the lags in blocks of eight with the vector forms
// of ZkSoundDspSimd.h. Most lags cannot win, and most of their sums need not be finished to
// know it: after the first J products of a lag, the rest of its sum lies within a bound
// (Cauchy-Schwarz on the remaining samples' energies, plus the rounding that the remaining
// float additions can bring), so a lag whose partial sum plus that bound stays below the
// finished sum of another lag can never be chosen and is left. The sums of the lags that
// remain are finished in the same order as ever, so every correlation that takes part in the
// choice is the plain form's to the bit, and the choice is the plain form's.
// A window without a clear period (noise) leaves that bound far too wide; there the vector
// forms first sum every lag in 16-bit integers, exactly, and a bound on how far such a sum
// lies from the float sum leaves only the few lags that can still win (ScreenBlocks).

// Samples of the array: enough for the rates up to 96 kHz (2 x Pmax of 1920 frames and the
// block padding); higher rates take the plain form.
constexpr int32_t kWindowCapacity = 4096;
constexpr int32_t kMaxLagBlocks = (kWindowCapacity / 2 + SoundDspKernel::kLagLanes) / SoundDspKernel::kLagLanes;

// The samples the search and the cross-fades of a step at X read: max(Pmax + A + 7, 2 Pmax).
int32_t WindowSpan(const SoundStretchParams& p) {
  const int32_t search = p.maxPeriod + p.window + SoundDspKernel::kLagLanes - 1;
  return search > 2 * p.maxPeriod ? search : 2 * p.maxPeriod;
}

// The prefix energies of the samples the lags read (Pmax + A + 1 <= 3/4 of the capacity + 1
// whenever 2 Pmax fits).
constexpr int32_t kEnergyCapacity = kWindowCapacity * 3 / 4 + 1;

bool WindowFits(const SoundStretchParams& p) {
  return WindowSpan(p) <= kWindowCapacity && p.maxPeriod + p.window + 1 <= kEnergyCapacity;
}

void FillWindow(const StretchChannel<float>& ch, int64_t x, int32_t span, float* win, int level) {
  const int64_t left = ch.n - x;
  const int32_t have = left < span ? int32_t(left) : span;
  const float* s = ch.source + x * ch.stride;
  if (ch.stride == 1) {
    std::memcpy(win, s, size_t(have) * sizeof(float));
  } else {
    SoundDspKernel::TakeEverySecond(s, win, have, level);
  }
  for (int32_t m = have; m < span; m++) win[m] = 0.0f;
}

// The stages at which the sums are checked against the bound: 1/8, 1/4 and 1/2 of the
// window, then the whole window.
constexpr int kStages = 4;

struct LagBlocks {
  float acc[kMaxLagBlocks][SoundDspKernel::kLagLanes];
  int32_t reached[kMaxLagBlocks];  // products summed so far; -1: left, it cannot win
};

// Sums blocks `list[0 .. count-1]` from their reached point (all the same) to j1.
void AdvanceBlocks(int level, const float* win, const SoundStretchParams& p, LagBlocks& blocks, const int* list,
                   int count, int32_t j1) {
  using SoundDspKernel::kLagGroup;
  for (int at = 0; at < count; at += kLagGroup) {
    const int nb = count - at < kLagGroup ? count - at : kLagGroup;
    int32_t lag[kLagGroup];
    float acc[kLagGroup * SoundDspKernel::kLagLanes];
    const int32_t j0 = blocks.reached[list[at]];
    for (int b = 0; b < nb; b++) {
      lag[b] = p.minPeriod + SoundDspKernel::kLagLanes * list[at + b];
      std::memcpy(acc + SoundDspKernel::kLagLanes * b, blocks.acc[list[at + b]], sizeof(blocks.acc[0]));
    }
    SoundDspKernel::AccumulateLags(level, win, lag, nb, j0, j1, acc);
    for (int b = 0; b < nb; b++) {
      std::memcpy(blocks.acc[list[at + b]], acc + SoundDspKernel::kLagLanes * b, sizeof(blocks.acc[0]));
      blocks.reached[list[at + b]] = j1;
    }
  }
}

// The choice, over the finished lags in increasing order: the first whose correlation is
// above every earlier one and above 0, that is the first holding the largest value above 0
// (values that are not numbers never count).
int32_t ChoosePeriod(const LagBlocks& blocks, const SoundStretchParams& p, int nb, int level) {
  using SoundDspKernel::kLagLanes;
  const int32_t lags = p.maxPeriod - p.minPeriod + 1;
  const int whole = int(lags / kLagLanes);
  float best = 0.0f;
  for (int b = 0; b < whole; b++) {
    if (blocks.reached[b] == p.window) best = SoundDspKernel::LargestOfEight(blocks.acc[b], best, level);
  }
  if (whole < nb && blocks.reached[whole] == p.window) {
    for (int k = 0; kLagLanes * whole + k < lags; k++) best = blocks.acc[whole][k] > best ? blocks.acc[whole][k] : best;
  }
  if (!(best > 0.0f)) return p.minPeriod;
  for (int b = 0; b < nb; b++) {
    if (blocks.reached[b] != p.window) continue;
    for (int k = 0; k < kLagLanes && kLagLanes * b + k < lags; k++) {
      if (blocks.acc[b][k] == best) return p.minPeriod + kLagLanes * b + k;
    }
  }
  return p.minPeriod;
}

// Whether a lag whose partial sum after j0 products is `sum` can still reach `floor` (>= 0)
// by the end of the window: the remaining products sum, in real numbers, to at most
// sqrt(own x lagged) in size (Cauchy-Schwarz; both energies taken with a margin that covers
// their own rounding), and the remaining `rest` float additions and products move the sum by
// at most gamma (|sum| + that size) plus a little for results below the normal range, with
// gamma = 2 (rest + 1) 2^-24. The test is made on squares, with a margin for the rounding of
// the test itself.
bool CanReach(double sum, double own, double lagged, double floor, int32_t rest) {
  const double gamma = 2.0 * double(rest + 1) * 0x1p-24;
  const double size = std::fabs(sum);
  const double room = floor - sum - (gamma + 1e-12) * size - 4.0 * double(rest) * 0x1p-149 - 1e-13 * (floor + size);
  if (room <= 0.0) return true;
  const double c = (1.0 + 2.0 * gamma + 1e-12) * (1.0 + 1e-14);
  return !(own * lagged * (c * c) < room * room);
}

constexpr int kSplitDepth = 2;
constexpr int32_t kSplitOwnCapacity = kWindowCapacity / 2 + 16 * SoundDspKernel::kLagLanes;
constexpr int32_t kSplitLagCapacity = kWindowCapacity + 16 * SoundDspKernel::kLagLanes;

// The integer correlations of the coarse screen: r[k] = the sum over j < n of o[j] x l[j + k]
// for k < count (a multiple of 8), exactly, where l[m] counts as 0 from m = lLength on and o
// holds n values (n a multiple of 16 << depth, o 32-byte aligned). Each level of `depth`
// splits by parity: with o0, o1 the values of o at even and odd j, l0, l1 those of l at even
// and odd index, A = corr(o0, l0) and B = corr(o1, l1) over n / 2 products each,
//   r(2e) = A(e) + B(e);
//   r(2e + 1) = corr(o0, l1)(e) + corr(o1, l0)(e + 1) = M(e) - A(e + 1) - B(e),
// with M = corr(o0 + o1, l1 + l0 one further on), as corr(o0, l0 one further on)(e) =
// A(e + 1) and corr(o1, l1)(e) = B(e): three correlations of n / 2 products instead of two of
// n. The values of a level's M are sums of two of the level above, so at depth D the samples
// reach 2^D times those of o and l: the caller keeps them within 16 bits and the 32-bit lanes
// within range. Every result is an integer far below 2^53, so the double sums are exact.
// A result r(k) reads l up to n + k - 1 only: the padding of each level (its values at higher
// indices, rounded up to whole blocks) is never used.
void SplitCorrelations(int level, const int16_t* o, const int16_t* l, int32_t lLength, int32_t n, int32_t count,
                       int depth, double* r) {
  using SoundDspKernel::kLagLanes;
  if (depth == 0) {
    // The blocks read l up to count + n - 2.
    alignas(32) int16_t padded[kSplitLagCapacity];
    const int32_t need = count + n;
    if (lLength < need) {
      std::memcpy(padded, l, size_t(lLength) * sizeof(int16_t));
      for (int32_t m = lLength; m < need; m++) padded[m] = 0;
      l = padded;
    }
    for (int32_t k = 0; k < count; k += kLagLanes) SoundDspKernel::CorrelateEightLags(level, o, l + k, n, r + k);
    return;
  }
  const int32_t half = n / 2;
  // A is needed up to e = count / 2 (r(count - 1) at most).
  const int32_t subCount = (count / 2 + 1 + kLagLanes - 1) / kLagLanes * kLagLanes;
  // The halves of l that the sub-correlations read, and l0 one further for the sums.
  const int32_t needHalf = subCount + half + 1;
  const int32_t haveHalf = lLength / 2 + 1 < needHalf ? lLength / 2 + 1 : needHalf;
  alignas(32) int16_t o0[kSplitOwnCapacity / 2];
  alignas(32) int16_t o1[kSplitOwnCapacity / 2];
  alignas(32) int16_t os[kSplitOwnCapacity / 2];
  alignas(32) int16_t l0[kSplitLagCapacity / 2];
  alignas(32) int16_t l1[kSplitLagCapacity / 2];
  alignas(32) int16_t ls[kSplitLagCapacity / 2];
  SoundDspKernel::SplitEvenOdd(o, 2 * half, half, o0, o1);
  SoundDspKernel::AddSamples(o0, o1, half, os);
  SoundDspKernel::SplitEvenOdd(l, lLength, haveHalf, l0, l1);
  l0[haveHalf] = 0;  // at or past lLength, or past what is read
  SoundDspKernel::AddSamples(l1, l0 + 1, haveHalf, ls);
  // count <= 8 kMaxLagBlocks.
  constexpr int32_t kHalfLags = kMaxLagBlocks * kLagLanes / 2 + 2 * kLagLanes;
  double a[kHalfLags];
  double b[kHalfLags];
  double mixed[kHalfLags];
  SplitCorrelations(level, o0, l0, haveHalf, half, subCount, depth - 1, a);
  SplitCorrelations(level, o1, l1, haveHalf, half, subCount, depth - 1, b);
  SplitCorrelations(level, os, ls, haveHalf, half, subCount, depth - 1, mixed);
  SoundDspKernel::JoinParities(a, b, mixed, count, r);
}

// The coarse screen of a window without a clear period, whose blocks' sums have reached
// J = list[0]'s products (all the same), before they are finished. Each sample is rounded to
// an integer q = w x S (|q| <= Q; Q as large as lets no 32-bit lane overflow), and the integer
// correlations R(d) of the remaining products j = J .. A-1 are summed exactly. A lag's
// finished float sum s(d), which goes on from its partial sum P(d), then lies within a bound
// of P(d) + R(d) / S^2:
//  - the rounding to integers: q / S is within e = (1 + 2^-8) / S of w (the product w x S
//    rounded to float, then to an integer, in any rounding mode), so each product moves by
//    at most e (|w_j| + |w_j+d|) + e^2;
//  - the float sum: its A - J products and additions move it by at most (A - J + 1) 2^-23 (a
//    margin over every rounding mode) of |P(d)| plus the sum of |products| (at most M times
//    the sum of |w_j|, M the largest magnitude), plus 2^-148 each for results below the normal
//    range.
// The block that may reach highest is finished first, and the floor (*floorAt) becomes the
// largest finished correlation (or 0). A block whose every lag stays below the floor even at
// that bound cannot hold the choice: its sums are never finished, and the choice, the first lag
// holding the largest sum above 0, is the same. Returns how many blocks of list[0 .. count-1]
// remain to be finished, in order, at the front of `list`; the others are finished or left.
int ScreenBlocks(int level, const float* win, const SoundStretchParams& p, LagBlocks& blocks, double* floorAt,
                 int* list, int count) {
  using SoundDspKernel::kLagLanes;
  if (count == 0) return 0;
#if defined(ZK_SOUNDDSP_SSE2)
  // The magnitudes, the rounding to integers and the group sums below run in SSE2.
  SoundDspKernel::CountForm(0);
#endif
  const int32_t a = p.window;
  const int32_t used = p.maxPeriod + a;
  const int32_t j0 = blocks.reached[list[0]];
  const float largest = SoundDspKernel::LargestMagnitude(win, used);
  // A window far below the normal range keeps the scale within the float range.
  if (!(largest >= 0x1p-100f)) return count;
  double floor = *floorAt;
  // The integer correlations R(d) over the remaining products j < restPad (own samples past
  // the window are zeros), split twice by parity (SplitCorrelations): correlations of
  // restPad / 4 products, whose 32-bit lanes each sum restPad / 16 products, each of two sums
  // of four samples: within 16 Q^2.
  const int32_t rest = a - j0;
  const int32_t restPad = (rest + (16 << kSplitDepth) - 1) & ~((16 << kSplitDepth) - 1);
  const int64_t perLane = restPad / 16 * (int64_t(1) << (2 * kSplitDepth));
  int64_t q = 32767;
  if (q * q * perLane > int64_t(INT32_MAX)) q = int64_t(std::sqrt(double(INT32_MAX) / double(perLane)));
  while (q * q * perLane > int64_t(INT32_MAX)) q--;
  const float scale = float(double(q - 1) / double(largest));
  // The lags of the listed blocks.
  int lowBlock = list[0];
  int highBlock = list[0];
  for (int i = 1; i < count; i++) {
    lowBlock = list[i] < lowBlock ? list[i] : lowBlock;
    highBlock = list[i] > highBlock ? list[i] : highBlock;
  }
  const int32_t lowLag = p.minPeriod + kLagLanes * lowBlock;
  const int32_t lagCount = kLagLanes * (highBlock - lowBlock + 1);
  alignas(32) int16_t lagged[kWindowCapacity];
  SoundDspKernel::Quantize(win, used, scale, lagged);
  alignas(32) int16_t own[kSplitOwnCapacity];
  std::memcpy(own, lagged + j0, size_t(rest) * sizeof(int16_t));
  for (int32_t m = rest; m < restPad; m++) own[m] = 0;
  double integer[kMaxLagBlocks * kLagLanes];
  SplitCorrelations(level, own, lagged + j0 + lowLag, used - j0 - lowLag, restPad, lagCount, kSplitDepth, integer);
  // Sums of |w| by groups of eight (raised to cover their float rounding), as prefix sums.
  const int32_t groups = (used + 7) / 8;
  float groupSum[kWindowCapacity / 8 + 1];
  double prefix[kWindowCapacity / 8 + 2];
  SoundDspKernel::GroupMagnitudes(win, used / 8, groupSum);
  if (used % 8 != 0) {
    float tail[8] = {};
    std::memcpy(tail, win + 8 * (used / 8), size_t(used % 8) * sizeof(float));
    SoundDspKernel::GroupMagnitudes(tail, 1, groupSum + used / 8);
  }
  prefix[0] = 0.0;
  for (int32_t g = 0; g < groups; g++) prefix[g + 1] = prefix[g] + double(groupSum[g]) * (1.0 + 0x1p-19);
  const double total = prefix[groups];
  const double err = double(1.0f + 0x1p-8f) / double(scale);
  const double ownAbs = prefix[(a + 7) / 8];
  const double inverse = 1.0 / (double(scale) * double(scale));
  const double gamma = double(rest + 1) * 0x1p-23 * 1.01;
  const double fixed = double(rest) * err * err + gamma * double(largest) * ownAbs + double(rest) * 0x1p-148 +
                       1e-12 * total * (double(largest) + err);
  // The highest each block's sums can reach.
  double reachable[kMaxLagBlocks];
  int first = -1;
  for (int i = 0; i < count; i++) {
    const int b = list[i];
    const int32_t d0 = p.minPeriod + kLagLanes * b;
    const int32_t last = d0 + kLagLanes - 1 < p.maxPeriod ? d0 + kLagLanes - 1 : p.maxPeriod;
    const int32_t hiGroup = (last + a + 7) / 8;
    const double lagAbs = prefix[hiGroup < groups ? hiGroup : groups] - prefix[d0 / 8];
    const double bound = fixed + err * (ownAbs + lagAbs);
    const double most = SoundDspKernel::HighestReach(blocks.acc[b], integer + (d0 - lowLag), last - d0 + 1, inverse,
                                                     bound, gamma, floor);
    reachable[b] = most;
    if (first < 0 || most > reachable[list[first]]) first = i;
  }
  // The block that may reach highest is finished first: its sums raise the floor.
  const int top = list[first];
  AdvanceBlocks(level, win, p, blocks, &top, 1, a);
  for (int k = 0; k < kLagLanes && p.minPeriod + kLagLanes * top + k <= p.maxPeriod; k++) {
    if (double(blocks.acc[top][k]) > floor) floor = double(blocks.acc[top][k]);
  }
  *floorAt = floor;
  int kept = 0;
  for (int i = 0; i < count; i++) {
    const int b = list[i];
    if (i == first) continue;
    if (reachable[b] < floor) {
      blocks.reached[b] = -1;
    } else {
      list[kept++] = b;
    }
  }
  return kept;
}

// Whether the best correlation `floor` stays below half the energy of the window's first A
// samples: a window without a clear period (noise, say).
bool WithoutPeriod(const float* win, int32_t a, double floor) {
  float own0[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t j = 0; j + 4 <= a; j += 4) {
    for (int k = 0; k < 4; k++) own0[k] += win[j + k] * win[j + k];
  }
  return !(floor >= 0.5 * (double(own0[0]) + double(own0[1]) + double(own0[2]) + double(own0[3])));
}

// `noisy`: whether the last window of the channel had no clear period (the vector forms then
// screen the next one at once); updated for the next.
int32_t SearchPeriodFloat(const float* win, const SoundStretchParams& p, int level, bool* noisy) {
  using SoundDspKernel::kLagLanes;
  const int32_t a = p.window;
  const int32_t lags = p.maxPeriod - p.minPeriod + 1;
  const int nb = int((lags + kLagLanes - 1) / kLagLanes);
  // The samples the lags that count read. An all-zero window correlates to +0 at every lag.
  // The bound needs finite values of at most 2^32 (products and sums then stay far from the
  // top of the float range); with others every lag is summed whole.
  const int32_t used = p.maxPeriod + a;
  bool any = false;
  bool wild = false;
  SoundDspKernel::ScanMagnitudes(win, used, &any, &wild, level);
  if (!any) return p.minPeriod;
  const bool tame = !wild;

  LagBlocks blocks;
  int list[kMaxLagBlocks];
  for (int b = 0; b < nb; b++) {
    list[b] = b;
    blocks.reached[b] = 0;
    for (int k = 0; k < kLagLanes; k++) blocks.acc[b][k] = 0.0f;
  }
  int32_t stage[kStages];
  for (int s = 0; s < kStages; s++) stage[s] = int32_t((int64_t(a) << s) >> (kStages - 1));
  if (!tame || stage[0] <= 0) {
    AdvanceBlocks(level, win, p, blocks, list, nb, a);
  } else if (level >= 1 && *noisy) {
    // Most likely no clear period again: every block is screened from the first product.
    double floor = 0.0;
    const int open = ScreenBlocks(level, win, p, blocks, &floor, list, nb);
    AdvanceBlocks(level, win, p, blocks, list, open, a);
    *noisy = WithoutPeriod(win, a, floor);
  } else {
    AdvanceBlocks(level, win, p, blocks, list, nb, stage[0]);
    // The block holding the largest partial sum, finished first: its best lag gives the
    // value every other lag must be able to exceed.
    int top = 0;
    float topValue = blocks.acc[0][0];
    for (int b = 0; b < nb; b++) {
      const float value = SoundDspKernel::LargestOfEight(blocks.acc[b], topValue, level);
      if (value > topValue) {
        topValue = value;
        top = b;
      }
    }
    AdvanceBlocks(level, win, p, blocks, &top, 1, a);
    double floor = 0.0;
    for (int k = 0; k < kLagLanes && kLagLanes * top + k < lags; k++) {
      if (double(blocks.acc[top][k]) > floor) floor = double(blocks.acc[top][k]);
    }
    // A signal that matches itself at no lag by more than half its window's energy (noise,
    // say) leaves almost every lag within reach of that value: the bound would cost more
    // than it saves, and every lag is summed whole.
    *noisy = WithoutPeriod(win, a, floor);
    if (*noisy) {
      for (int b = 0, o = 0; b < nb; b++) {
        if (b != top) list[o++] = b;
      }
      const int open = level >= 1 ? ScreenBlocks(level, win, p, blocks, &floor, list, nb - 1) : nb - 1;
      AdvanceBlocks(level, win, p, blocks, list, open, a);
      return ChoosePeriod(blocks, p, nb, level);
    }
    // Energies: prefix sums of the squares (exact in double), each within used x 2^-52 of
    // the whole energy, so a margin of 1e-9 of the whole covers any difference of two.
    double energy[kEnergyCapacity];
    energy[0] = 0.0;
    for (int32_t m = 0; m < used; m++) energy[m + 1] = energy[m] + double(win[m]) * double(win[m]);
    const double margin = energy[used] * 1e-9 + 1e-300;
    int open = nb - 1;
    for (int b = 0, o = 0; b < nb; b++) {
      if (b != top) list[o++] = b;
    }
    for (int s = 0; s + 1 < kStages && open > 0; s++) {
      const int32_t j0 = stage[s];
      const int32_t j1 = stage[s + 1];
      const double own = (energy[a] - energy[j0] > 0.0 ? energy[a] - energy[j0] : 0.0) + margin;
      int kept = 0;
      for (int i = 0; i < open; i++) {
        const int b = list[i];
        bool keep = false;
        for (int k = 0; k < kLagLanes && !keep; k++) {
          const int32_t d = p.minPeriod + kLagLanes * b + k;
          if (d > p.maxPeriod) break;
          const double e = energy[d + a] - energy[d + j0];
          keep = CanReach(double(blocks.acc[b][k]), own, (e > 0.0 ? e : 0.0) + margin, floor, a - j0);
        }
        if (keep) {
          list[kept++] = b;
        } else {
          blocks.reached[b] = -1;
        }
      }
      open = kept;
      // When the bound leaves most lags open (a signal without a clear period), checking
      // again costs more than it saves: the rest are summed whole.
      if (4 * kept > 3 * nb) {
        AdvanceBlocks(level, win, p, blocks, list, open, a);
        break;
      }
      AdvanceBlocks(level, win, p, blocks, list, open, j1);
    }
  }
  return ChoosePeriod(blocks, p, nb, level);
}

template <typename T>
void StretchPass(const StretchChannel<T>& ch, const SoundStretchParams& p, int64_t* stepLength) {
  typedef StretchOps<T> Ops;
  const int64_t n = ch.n;
  const int64_t w = ch.w;
  const bool lengthening = n < w;
  int64_t& l = *stepLength;
  // Float data within the window's capacity: each step reads its channel from X into `win`,
  // where the search runs and the cross-fade is formed; the rest read the channel in place.
  constexpr bool kFloat = std::is_same_v<T, float>;
  const bool windowed = kFloat && WindowFits(p);
  const int32_t span = WindowSpan(p);
  const int level = g_SoundDspVectorLevel;
  float win[kFloat ? kWindowCapacity : 1];
  bool noisy = false;
  int64_t x = 0;
  int64_t y = 0;
  while (y < w) {
    if (x >= n) {
      ch.Silence(y, w);
      return;
    }
    int64_t period;
    if constexpr (kFloat) {
      if (windowed) {
        FillWindow(ch, x, span, win, level);
        period = SearchPeriodFloat(win, p, level, &noisy);
      } else {
        period = SearchPeriod(ch, x, p);
      }
    } else {
      period = SearchPeriod(ch, x, p);
    }
    bool copied = false;
    const int64_t oldY = y;
    if (lengthening) {
      if constexpr (kFloat) {
        if (windowed) {
          // The period at X, then the following period fading into a repeat of it.
          SoundDspKernel::CrossFade(win, win + period, win + period, int32_t(period), level);
          ch.PutRun(y, win, 2 * period, level);
        }
      }
      if (!windowed) {
        for (int64_t i = 0; i < period; i++) {
          ch.Put(y + i, ch.Get(x + i));
          ch.Put(y + period + i, Ops::Fade(ch.Get(x + i), ch.Get(x + period + i), i, period));
        }
      }
      if (y + 2 * period < w && x + period < n) {
        copied = true;
        l = SoundDsp_StretchStepLength(p.ratio, int32_t(period), true);
        int64_t count = l - period;
        if (x + l > n) {
          count = n - period - x;
          l = n - x;
        }
        if (y + 2 * period + count > w) {
          count = w - 2 * period - y;
          l = w - period - y;
        }
        ch.CopyRun(y + 2 * period, x + period, count, level);
      }
      x += l;
      y += period + l;
      if (!copied && l > period) ch.Silence(oldY + 2 * period, y);
    } else {
      if constexpr (kFloat) {
        if (windowed) {
          // The period at X fading into the period after it.
          SoundDspKernel::CrossFade(win + period, win, win, int32_t(period), level);
          ch.PutRun(y, win, period, level);
        }
      }
      if (!windowed) {
        for (int64_t i = 0; i < period; i++) {
          ch.Put(y + i, Ops::Fade(ch.Get(x + period + i), ch.Get(x + i), i, period));
        }
      }
      if (y + period < w && x + 2 * period < n) {
        copied = true;
        l = SoundDsp_StretchStepLength(p.ratio, int32_t(period), false);
        int64_t count = l - period;
        if (x + period + l > n) {
          count = n - x - 2 * period;
          l = n - period - x;
        }
        if (y + period + count > w) {
          count = w - period - y;
          l = w - y;
        }
        ch.CopyRun(y + period, x + 2 * period, count, level);
      }
      y += l;
      x += period + l;
      if (!copied && l > period) ch.Silence(oldY + period, y);
    }
  }
}

template <typename T>
void StretchAll(const void* source, int64_t n, void* dest, int64_t w, int channels, const SoundStretchParams& p) {
  int64_t stepLength = 0;
  for (int c = 0; c < channels; c++) {
    const StretchChannel<T> ch{static_cast<const T*>(source) + c, n, static_cast<T*>(dest) + c, w, channels};
    StretchPass(ch, p, &stepLength);
  }
}

// --- Resampling ------------------------------------------------------------------------------

// The position of the destination frames in the source, i + o / count, stepped by e / count
// frames a frame (the whole frames and the remainder of e / count taken once).
struct ResamplePosition {
  int64_t e;
  int64_t count;
  int64_t whole;
  int64_t part;
  int64_t i = 0;
  int64_t o = 0;
  ResamplePosition(int64_t e_, int64_t count_) : e(e_), count(count_), whole(e_ / count_), part(e_ % count_) {}
  // The taps of the next destination frame: from the ceiling of its position minus 64 to its
  // floor plus 64, clipped to the source; the weights measured from the advanced position.
  SoundDspKernel::ResampleTaps Next() {
    int64_t t = i - 64 + (o > 0 ? 1 : 0);
    if (t < 0) t = 0;
    if (t >= e) t = e - 1;
    int64_t last = i + 64;
    if (last < 0) last = 0;
    if (last >= e) last = e - 1;
    i += whole;
    o += part;
    if (o >= count) {
      o -= count;
      i++;
    }
    const int64_t u = 128 * (i - t) + 128 * o / count;
    return SoundDspKernel::ResampleTaps{t, int32_t(last - t + 1), u};
  }
};

// One destination frame, tap by tap.
void ResampleFrame(const float* source, int channels, const SoundDspKernel::ResampleTaps& f, const int16_t* sine,
                   const int32_t* weights, float* out) {
  constexpr float kScale = 1.0f / 16384.0f;
  const int64_t t = f.first;
  const int64_t u = f.weight;
  if (channels == 1) {
    float sum = 0.0f;
    for (int64_t k = t; k < t + f.taps; k++) {
      const float term = float(Weight(u - 128 * (k - t), sine, weights)) * source[k] * kScale;
      sum += term;
    }
    out[0] = sum;
  } else {
    float left = 0.0f;
    float right = 0.0f;
    for (int64_t k = t; k < t + f.taps; k++) {
      const float weight = float(Weight(u - 128 * (k - t), sine, weights));
      const float termLeft = weight * source[2 * k] * kScale;
      const float termRight = weight * source[2 * k + 1] * kScale;
      left += termLeft;
      right += termRight;
    }
    out[0] = left;
    out[1] = right;
  }
}

// Ratio indices beyond this give step lengths of 0 (shortening) like any larger one.
constexpr int64_t kRatioLimit = int64_t(1) << 40;
// The step length of shortening by less than 1/512: larger than any sound.
constexpr int64_t kUnboundedStep = int64_t(1) << 60;

}  // namespace

void BuildSoundSineTable(int16_t* table) {
  const float kPi = 3.14159265358979323846f;
  for (int i = 0; i < SOUND_SINE_TABLE_SIZE; i++) {
    const float angle = ((float(i) * kPi) * 2.0f) * (1.0f / 65536.0f);
    const float sine = float(std::sin(double(angle)));
    table[i] = int16_t(sine * 16384.0f);
  }
}

void BuildSoundResampleWeights(const int16_t* sine, int32_t* weights) {
  for (int32_t u = -SOUND_RESAMPLE_WEIGHT_REACH; u <= SOUND_RESAMPLE_WEIGHT_REACH; u++) {
    weights[u + SOUND_RESAMPLE_WEIGHT_REACH] = ComputeWeight(u, sine);
  }
}

int SoundDsp_PcmToFloat(const void* pcm, int bits, float* out, uint64_t values) {
  const uint8_t* p = static_cast<const uint8_t*>(pcm);
  switch (bits) {
    case 8:
      for (uint64_t i = 0; i < values; i++) out[i] = float(int32_t(p[i]) - 127) * 0.0078125f;
      return 0;
    case 16:
      for (uint64_t i = 0; i < values; i++) {
        out[i] = float(int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8))) * 0.000030517578125f;
      }
      return 0;
    case 24:
      for (uint64_t i = 0; i < values; i++) out[i] = float(Load24(p + 3 * i)) * (1.0f / 8388608.0f);
      return 0;
    case 32:
      for (uint64_t i = 0; i < values; i++) {
        const uint8_t* q = p + 4 * i;
        const int32_t s = int32_t(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24);
        out[i] = float(s) * (1.0f / 2147483648.0f);
      }
      return 0;
    default:
      return -1;
  }
}

int SoundDsp_FloatToPcm(const float* in, void* pcm, int bits, uint64_t values) {
  uint8_t* p = static_cast<uint8_t*>(pcm);
  switch (bits) {
    case 8:
      for (uint64_t i = 0; i < values; i++) p[i] = uint8_t(Saturate(in[i] * 128.0f + 127.0f, 0, 255, 127));
      return 0;
    case 16:
      for (uint64_t i = 0; i < values; i++) {
        const uint16_t v = uint16_t(Saturate(in[i] * 32768.0f, -32768, 32767, 0));
        p[2 * i] = uint8_t(v);
        p[2 * i + 1] = uint8_t(v >> 8);
      }
      return 0;
    case 24:
      for (uint64_t i = 0; i < values; i++) {
        Store24(p + 3 * i, int32_t(Saturate(double(in[i]) * 8388608.0, -8388608, 8388607, 0)));
      }
      return 0;
    case 32:
      for (uint64_t i = 0; i < values; i++) {
        const uint32_t v = uint32_t(int32_t(Saturate(double(in[i]) * 2147483648.0, INT32_MIN, INT32_MAX, 0)));
        for (int b = 0; b < 4; b++) p[4 * i + b] = uint8_t(v >> (8 * b));
      }
      return 0;
    default:
      return -1;
  }
}

SoundStretchParams SoundDsp_StretchParams(uint32_t rate, int64_t sourceFrames, int64_t destFrames) {
  SoundStretchParams p{};
  p.window = int32_t(double(rate) * 0.01);
  p.minPeriod = int32_t(double(rate) * 0.005);
  p.maxPeriod = int32_t(double(rate) * 0.02);
  const double ratio = destFrames > 0 ? double(sourceFrames) / double(destFrames) * 512.0 : 0.0;
  p.ratio = ratio >= double(kRatioLimit) ? kRatioLimit : int64_t(ratio);
  return p;
}

int64_t SoundDsp_StretchStepLength(int64_t ratio, int32_t period, bool lengthening) {
  if (lengthening) {
    if (ratio >= 512) return period;  // not a lengthening: one period per step
    return (ratio * period * 512 / (512 - ratio) + 256) / 512;
  }
  if (ratio <= 512) return kUnboundedStep;
  return (int64_t(period) * 262144 / (ratio - 512) + 256) / 512;
}

int SoundDsp_TimeStretch(const void* source, int64_t sourceFrames, void* dest, int64_t destFrames, int channels,
                         SoundSampleKind kind, uint32_t rate) {
  if (sourceFrames == destFrames || sourceFrames < 0 || destFrames < 0) return -1;
  if (channels != 1 && channels != 2) return -1;
  if (kind != SSK_U8 && kind != SSK_S16 && kind != SSK_FLOAT) return -1;
  const SoundStretchParams p = SoundDsp_StretchParams(rate, sourceFrames, destFrames);
  if (p.minPeriod < 1) return -1;
  if (destFrames == 0) return 0;
  switch (kind) {
    case SSK_U8:
      StretchAll<uint8_t>(source, sourceFrames, dest, destFrames, channels, p);
      break;
    case SSK_S16:
      StretchAll<int16_t>(source, sourceFrames, dest, destFrames, channels, p);
      break;
    default:
      StretchAll<float>(source, sourceFrames, dest, destFrames, channels, p);
      break;
  }
  return 0;
}

int32_t SoundDsp_ResampleWeight(int64_t u, const int16_t* sine) { return ComputeWeight(u, sine); }

void SoundDsp_Resample(const float* source, int64_t e, float* dest, int64_t count, int channels, const int16_t* sine,
                       const int32_t* weights) {
  if (count <= 0 || channels <= 0) return;
  for (int64_t k = 0; k < count * channels; k++) dest[k] = 0.0f;
  if ((channels != 1 && channels != 2) || e <= 0) return;
  ResamplePosition at(e, count);
  const int level = g_SoundDspVectorLevel;
  // Blocks of four destination frames whose taps all read inside the source and whose weights
  // all come from the table are summed by the vector form, four frames side by side.
  constexpr int kBlock = 4;
  int64_t j = 0;
  if (level >= 1 && weights != nullptr) {
    const int32_t* table = weights + SOUND_RESAMPLE_WEIGHT_REACH;
    for (; j + kBlock <= count; j += kBlock) {
      SoundDspKernel::ResampleTaps f[kBlock];
      int32_t most = 0;
      for (int k = 0; k < kBlock; k++) {
        f[k] = at.Next();
        most = f[k].taps > most ? f[k].taps : most;
      }
      bool inside = true;
      for (int k = 0; k < kBlock; k++) {
        inside = inside && f[k].first + most <= e && f[k].weight <= SOUND_RESAMPLE_WEIGHT_REACH &&
                 f[k].weight - 128 * int64_t(most - 1) >= -SOUND_RESAMPLE_WEIGHT_REACH;
      }
      if (inside) {
#if defined(ZK_SOUNDDSP_SSE2)
        SoundDspKernel::CountForm(0);
        if (channels == 1) {
          SoundDspKernel::ResampleMono4Sse2(source, table, f, dest + j);
        } else {
          SoundDspKernel::ResampleStereo4Sse2(source, table, f, dest + 2 * j);
        }
        continue;
#endif
      }
      for (int k = 0; k < kBlock; k++) ResampleFrame(source, channels, f[k], sine, weights, dest + (j + k) * channels);
    }
  }
  for (; j < count; j++) ResampleFrame(source, channels, at.Next(), sine, weights, dest + j * channels);
}
