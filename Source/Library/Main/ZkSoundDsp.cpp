// ZkSoundDsp: conversions, time stretch and resampler on plain arrays (see ZkSoundDsp.h).
// Every result is defined to the bit: the float sums run in the order the formulas give
// (several sums may run side by side, each in its own order), products and sums are not
// fused, and the integer arithmetic truncates toward zero.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundDsp.cpp"

#include "ZkSoundDsp.h"

#include <cmath>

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
};

constexpr int kLagBlock = 8;

// The lag between Pmin and Pmax at which the channel best matches itself at X: the first
// lag whose correlation over the window is strictly above every earlier one and above 0.
// Eight lags are summed side by side, each over j in increasing order.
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

template <typename T>
void StretchPass(const StretchChannel<T>& ch, const SoundStretchParams& p, int64_t* stepLength) {
  typedef StretchOps<T> Ops;
  const int64_t n = ch.n;
  const int64_t w = ch.w;
  const bool lengthening = n < w;
  int64_t& l = *stepLength;
  int64_t x = 0;
  int64_t y = 0;
  while (y < w) {
    if (x >= n) {
      ch.Silence(y, w);
      return;
    }
    const int64_t period = SearchPeriod(ch, x, p);
    bool copied = false;
    const int64_t oldY = y;
    if (lengthening) {
      for (int64_t i = 0; i < period; i++) {
        ch.Put(y + i, ch.Get(x + i));
        ch.Put(y + period + i, Ops::Fade(ch.Get(x + i), ch.Get(x + period + i), i, period));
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
        for (int64_t k = 0; k < count; k++) ch.Put(y + 2 * period + k, ch.Get(x + period + k));
      }
      x += l;
      y += period + l;
      if (!copied && l > period) ch.Silence(oldY + 2 * period, y);
    } else {
      for (int64_t i = 0; i < period; i++) {
        ch.Put(y + i, Ops::Fade(ch.Get(x + period + i), ch.Get(x + i), i, period));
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
        for (int64_t k = 0; k < count; k++) ch.Put(y + period + k, ch.Get(x + 2 * period + k));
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
  constexpr float kScale = 1.0f / 16384.0f;
  int64_t i = 0;
  int64_t o = 0;
  for (int64_t j = 0; j < count; j++) {
    int64_t t = i - 64 + (o > 0 ? 1 : 0);
    if (t < 0) t = 0;
    if (t >= e) t = e - 1;
    int64_t last = i + 64;
    if (last < 0) last = 0;
    if (last >= e) last = e - 1;
    o += e;
    if (o >= count) {
      i += o / count;
      o %= count;
    }
    const int64_t u = 128 * (i - t) + 128 * o / count;
    if (channels == 1) {
      float sum = 0.0f;
      for (int64_t k = t; k <= last; k++) {
        const float term = float(Weight(u - 128 * (k - t), sine, weights)) * source[k] * kScale;
        sum += term;
      }
      dest[j] = sum;
    } else {
      float left = 0.0f;
      float right = 0.0f;
      for (int64_t k = t; k <= last; k++) {
        const float weight = float(Weight(u - 128 * (k - t), sine, weights));
        const float termLeft = weight * source[2 * k] * kScale;
        const float termRight = weight * source[2 * k + 1] * kScale;
        left += termLeft;
        right += termRight;
      }
      dest[2 * j] = left;
      dest[2 * j + 1] = right;
    }
  }
}
