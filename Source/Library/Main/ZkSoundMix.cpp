// ZkSoundMix: the library's own mixer (see ZkSoundMix.h).
// Every buffer's samples come in as two values in the 16-bit range (mono is duplicated,
// channels past the second are skipped; 8-bit through the 8-to-16-bit table, 24- and
// 32-bit by their top 16 bits). Integer output sums int32 values, float output sums floats
// scaled by 2^-15. The loops are templates over sample bits, channel layout and gain mode,
// instantiated into two tables (direct and resampled), so the per-frame work does not
// branch on the format.
// Gains are limited to 0..65535 before a pass (a NaN gain counts as 0): a sample times the
// gain then always fits an int32, so no conversion in the loops can overflow. Integer sums
// add with wrap-around, which only matters for absurd numbers of loud buffers.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundMix.cpp"

#include "ZkSoundMix.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSound.h"

namespace {

enum class GainMode { Plain, Scaled, Float };

constexpr float kFloatScale = 1.0f / 32768.0f;  // 2^-15

template <int Bits>
inline int32_t LoadSample(const uint8_t* p, const int16_t* table) {
  if constexpr (Bits == 16) {
    return int16_t(uint16_t(p[0] | p[1] << 8));
  } else if constexpr (Bits == 24) {
    return int16_t(uint16_t(p[1] | p[2] << 8));
  } else if constexpr (Bits == 32) {
    return int16_t(uint16_t(p[2] | p[3] << 8));
  } else {
    return table[p[0]];
  }
}

// Channels: 1 mono, 2 stereo, 0 more than two (the first two are used).
template <int Bits, int Channels>
inline void LoadFrame(const uint8_t* data, uint32_t frame, uint32_t align, const int16_t* table, int32_t& a,
                      int32_t& b) {
  constexpr uint32_t kBytes = Bits / 8;
  const uint32_t stride = Channels == 1 ? kBytes : Channels == 2 ? 2 * kBytes : align;
  const uint8_t* p = data + size_t(frame) * stride;
  a = LoadSample<Bits>(p, table);
  b = Channels == 1 ? a : LoadSample<Bits>(p + kBytes, table);
}

inline int32_t WrapAdd(int32_t sum, int32_t value) { return int32_t(uint32_t(sum) + uint32_t(value)); }

// Adds one frame: the direct pass hands int32 samples (a scaled sample is multiplied in
// float), the resampling pass interpolated doubles (multiplied in double).
template <GainMode G, typename V>
inline void AddFrame(void* work, uint32_t i, V a, V b, float g1, float g2) {
  if constexpr (G == GainMode::Float) {
    float* w = static_cast<float*>(work) + 2 * size_t(i);
    w[0] += float(a) * g1;
    w[1] += float(b) * g2;
  } else {
    int32_t* w = static_cast<int32_t*>(work) + 2 * size_t(i);
    if constexpr (G == GainMode::Scaled) {
      if constexpr (std::is_same_v<V, double>) {
        a *= double(g1);
        b *= double(g2);
      } else {
        a = V(float(a) * g1);
        b = V(float(b) * g2);
      }
    }
    w[0] = WrapAdd(w[0], int32_t(a));
    w[1] = WrapAdd(w[1], int32_t(b));
  }
}

// A buffer that does not loop has reached its end: it leaves the list.
void EndBuffer(SOUNDBUFFER* b) {
  b->position = int32_t(b->length);
  b->reportedPosition = int32_t(b->length);
  b->fraction = 0.0;
  b->playing = 0;
  b->inMixerList = 0;
  RemovePlainListNode(&b->listNode);
}

struct PassArgs {
  void* work;
  uint32_t count;
  float g1;
  float g2;
  double step;
  const int16_t* table;
};

template <int Bits, int Channels, GainMode G>
void MixDirect(SOUNDBUFFER* b, const PassArgs& args) {
  const uint8_t* data = static_cast<const uint8_t*>(b->wave->data);
  const uint32_t length = b->length;
  const uint32_t align = b->format.nBlockAlign;
  uint32_t pos = uint32_t(b->position);
  if (pos >= length) {
    if (!b->loop || length == 0) return EndBuffer(b);
    pos = 0;
  }
  uint32_t i = 0;
  while (i < args.count) {
    const uint32_t left = length - pos;
    const uint32_t n = args.count - i < left ? args.count - i : left;
    for (uint32_t k = 0; k < n; k++) {
      int32_t va;
      int32_t vb;
      LoadFrame<Bits, Channels>(data, pos + k, align, args.table, va, vb);
      AddFrame<G>(args.work, i + k, va, vb, args.g1, args.g2);
    }
    i += n;
    pos += n;
    if (pos == length) {
      if (!b->loop) return EndBuffer(b);
      pos = 0;
    }
  }
  b->position = int32_t(pos);
  b->reportedPosition = int32_t(pos);
}

template <int Bits, int Channels, GainMode G>
void MixResampled(SOUNDBUFFER* b, const PassArgs& args) {
  const uint8_t* data = static_cast<const uint8_t*>(b->wave->data);
  const uint32_t length = b->length;
  const uint32_t align = b->format.nBlockAlign;
  const int loop = b->loop;
  // The read position is the integer frame and the fraction past it, both carried over from
  // the last call as they were: a sound mixed in calls of any size is the same sound.
  double fraction = b->fraction;
  if (!(fraction >= 0.0 && fraction < 1.0)) fraction = 0.0;
  uint32_t pos = uint32_t(b->position);
  if (pos >= length) {
    if (!loop || length == 0) return EndBuffer(b);
    pos = 0;
  }
  int32_t ca, cb, na, nb;
  auto loadNext = [&](uint32_t p) {
    if (p + 1 < length) {
      LoadFrame<Bits, Channels>(data, p + 1, align, args.table, na, nb);
    } else if (loop) {
      LoadFrame<Bits, Channels>(data, 0, align, args.table, na, nb);
    } else {
      na = nb = 0;
    }
  };
  LoadFrame<Bits, Channels>(data, pos, align, args.table, ca, cb);
  loadNext(pos);
  for (uint32_t i = 0; i < args.count; i++) {
    AddFrame<G>(args.work, i, double(na - ca) * fraction + double(ca), double(nb - cb) * fraction + double(cb),
                args.g1, args.g2);
    fraction += args.step;
    if (fraction < 1.0) continue;
    // Moving on k frames at once is the same as k single steps: a looping buffer wraps
    // at its length, one that does not loop ends when it would pass its last frame.
    const double whole = std::floor(fraction);
    fraction -= whole;
    const uint64_t k = uint64_t(whole);
    if (k == 1 && pos + 1 < length) {
      pos++;
      ca = na;
      cb = nb;
    } else if (uint64_t(pos) + k < length) {
      pos += uint32_t(k);
      LoadFrame<Bits, Channels>(data, pos, align, args.table, ca, cb);
    } else if (loop) {
      pos = uint32_t((uint64_t(pos) + k) % length);
      LoadFrame<Bits, Channels>(data, pos, align, args.table, ca, cb);
    } else {
      return EndBuffer(b);
    }
    loadNext(pos);
  }
  b->position = int32_t(pos);
  b->reportedPosition = int32_t(pos);
  b->fraction = fraction;
}

typedef void (*PassFn)(SOUNDBUFFER*, const PassArgs&);

// [bits: 8, 16, 24, 32][channels: 1, 2, more][gain: plain, scaled, float]
template <int Bits, int Channels>
constexpr PassFn kDirect3[3] = {MixDirect<Bits, Channels, GainMode::Plain>, MixDirect<Bits, Channels, GainMode::Scaled>,
                                MixDirect<Bits, Channels, GainMode::Float>};
template <int Bits, int Channels>
constexpr PassFn kResampled3[3] = {MixResampled<Bits, Channels, GainMode::Plain>,
                                   MixResampled<Bits, Channels, GainMode::Scaled>,
                                   MixResampled<Bits, Channels, GainMode::Float>};
#define ZK_MIX_ROW(table, bits) {table<bits, 1>, table<bits, 2>, table<bits, 0>}
const PassFn* const kDirectTable[4][3] = {ZK_MIX_ROW(kDirect3, 8), ZK_MIX_ROW(kDirect3, 16), ZK_MIX_ROW(kDirect3, 24),
                                          ZK_MIX_ROW(kDirect3, 32)};
const PassFn* const kResampledTable[4][3] = {ZK_MIX_ROW(kResampled3, 8), ZK_MIX_ROW(kResampled3, 16),
                                             ZK_MIX_ROW(kResampled3, 24), ZK_MIX_ROW(kResampled3, 32)};
#undef ZK_MIX_ROW

int BitsIndex(uint32_t bits) { return bits == 16 ? 1 : bits == 24 ? 2 : bits == 32 ? 3 : 0; }
int ChannelIndex(uint32_t channels) { return channels == 1 ? 0 : channels == 2 ? 1 : 2; }

float SafeGain(float g) {
  if (!(g >= 0.0f)) return 0.0f;
  return g > 65535.0f ? 65535.0f : g;
}

void MixBuffer(SOUNDBUFFER* b, void* work, uint32_t count, int floatMode, uint32_t outRate, const int16_t* table) {
  if (b->wave == nullptr) return EndBuffer(b);
  const float v = b->volumeFactor;
  const float f = b->panFactor;
  bool scaled = !(v == 1.0f);
  float g1 = v;
  float g2 = v;
  if (f != 0.0f) {
    scaled = true;
    if (f > 0.0f) g1 = v * (1.0f - f);
    if (f < 0.0f) g2 = v * (1.0f + f);
  }
  g1 = SafeGain(g1);
  g2 = SafeGain(g2);
  GainMode mode = scaled ? GainMode::Scaled : GainMode::Plain;
  if (floatMode) {
    mode = GainMode::Float;
    g1 *= kFloatScale;
    g2 *= kFloatScale;
  }
  const uint32_t rate = b->format.nSamplesPerSec;
  if (!b->resampling && rate != outRate) {
    b->resampling = 1;
    b->fraction = 0.0;
  }
  PassArgs args{work, count, g1, g2, 1.0, table};
  const int bits = BitsIndex(b->format.wBitsPerSample);
  const int channels = ChannelIndex(b->format.nChannels);
  if (b->resampling) {
    if (outRate != 0 && rate != 0) {
      args.step = b->frequency > 0 ? (double(b->frequency) / double(rate)) * (double(rate) / double(outRate))
                                   : double(rate) / double(outRate);
    }
    kResampledTable[bits][channels][int(mode)](b, args);
  } else {
    kDirectTable[bits][channels][int(mode)](b, args);
  }
}

inline int32_t TruncToInt(float x) {
  if (!(x > -2147483648.0f)) return INT32_MIN;
  if (!(x < 2147483648.0f)) return INT32_MAX;
  return int32_t(x);
}

// The limiter over `count` frames of the work area; its state carries over between calls.
template <bool Float>
void Limit(void* work, uint32_t count, SoundMixerState& m) {
  typedef typename std::conditional<Float, float, int32_t>::type Value;
  Value* w = static_cast<Value*>(work);
  const float lowLimit = Float ? -1.0f : -32768.0f;
  const float highLimit = Float ? 1.0f : 32767.0f;
  const int32_t release = m.releaseLength > 0 ? m.releaseLength : 1;
  auto beyond = [](float x) { return Float ? (x < -1.0f || x > 1.0f) : (x < -32768.0f || x >= 32768.0f); };
  auto scale = [&](Value x, float g) -> Value {
    if constexpr (Float) {
      return x * g;
    } else {
      return TruncToInt(float(x) * g);
    }
  };
  for (uint32_t i = 0; i < count; i++) {
    const Value a = w[2 * i];
    const Value b = w[2 * i + 1];
    float g = m.limiterActive ? (1.0f - m.limiterGain) * float(m.framesSinceClip) / float(release) + m.limiterGain
                              : 1.0f;
    const Value a2 = m.limiterActive || Float ? scale(a, g) : a;
    Value b2;
    if (beyond(float(a2))) {
      m.limiterGain = (a2 < 0 ? lowLimit : highLimit) / float(a);
      m.framesSinceClip = 0;
      m.limiterActive = 1;
      g = m.limiterGain;
      b2 = scale(b, g);
    } else {
      b2 = m.limiterActive || Float ? scale(b, g) : b;
    }
    if (beyond(float(b2))) {
      m.limiterGain = (b2 < 0 ? lowLimit : highLimit) / float(b);
      m.framesSinceClip = 0;
      m.limiterActive = 1;
      g = m.limiterGain;
    } else if (!m.limiterActive) {
      continue;
    }
    w[2 * i] = scale(a, g);
    w[2 * i + 1] = scale(b, g);
    if (++m.framesSinceClip >= release) {
      m.framesSinceClip = 0;
      m.limiterActive = 0;
    }
  }
}

enum class OutKind { Float, Int16, Int24In32, Int24, Int32, Asio, None };

// The writer of an interleaved device format for a work area of this kind: IEEE floats in a
// 32-bit container, or integers whose valid bits and container a writer knows.
OutKind InterleavedOutput(const MixerOutputFormat& f, int floatMode) {
  const int container = f.format.wBitsPerSample;
  if (floatMode) return container == 32 ? OutKind::Float : OutKind::None;
  if (f.validBits == 16 && container == 16) return OutKind::Int16;
  if (f.validBits == 24 && container == 32) return OutKind::Int24In32;
  if (f.validBits == 24 && container == 24) return OutKind::Int24;
  if (f.validBits == 32 && container == 32) return OutKind::Int32;
  return OutKind::None;
}

OutKind ChooseOutput(const MixerOutputFormat& f, int floatMode) {
  return f.asioOutput ? OutKind::Asio : InterleavedOutput(f, floatMode);
}

// Where one piece is written: value c (0 or 1) of frame i at (c == 0 ? p : q) + i x stride,
// the second value nowhere when q is null (a device of one channel), and `silence` zero
// bytes at p + i x stride + silenceAt (the device channels after the second).
struct DeviceLayout {
  uint8_t* p;
  uint8_t* q;
  size_t stride;
  size_t silenceAt;
  size_t silence;
  DeviceLayout At(size_t frame) const {
    const size_t offset = frame * stride;
    return DeviceLayout{p + offset, q != nullptr ? q + offset : nullptr, stride, silenceAt, silence};
  }
};

inline int32_t Clamp16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

template <OutKind K>
void WriteOut(const void* work, uint32_t count, const DeviceLayout& d) {
  const int values = d.q != nullptr ? 2 : 1;
  for (uint32_t i = 0; i < count; i++) {
    for (int c = 0; c < values; c++) {
      uint8_t* o = (c == 0 ? d.p : d.q) + i * d.stride;
      if constexpr (K == OutKind::Float) {
        std::memcpy(o, static_cast<const float*>(work) + 2 * i + c, 4);
      } else {
        const int32_t v = Clamp16(static_cast<const int32_t*>(work)[2 * i + c]);
        const uint32_t bits = uint32_t(v) & 0xFFFF;
        if constexpr (K == OutKind::Int16) {
          o[0] = uint8_t(bits);
          o[1] = uint8_t(bits >> 8);
        } else if constexpr (K == OutKind::Int24) {
          o[0] = 0;
          o[1] = uint8_t(bits);
          o[2] = uint8_t(bits >> 8);
        } else {
          // Valid bits of a larger container are its top bits: 24 valid bits in 32, as 32
          // valid bits, take the 16-bit value in bits 16..31.
          Store32(o, bits << 16);
        }
      }
    }
    if (d.silence != 0) std::memset(d.p + i * d.stride + d.silenceAt, 0, d.silence);
  }
}

// Stores the low `bytes` bytes of `v`, least significant first or, big-endian, last.
inline void StoreBytes(uint8_t* d, uint64_t v, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; i++) d[bigEndian ? bytes - 1 - i : i] = uint8_t(v >> (8 * i));
}

// An ASIO driver's buffer in its sample type. Integer types hold the 16-bit value at the top
// of their valid bits, right-aligned in the container: 16, 24 and 32 valid bits fill their
// container, and a 32-bit container with 16, 18, 20 or 24 valid bits holds a sign-extended
// number of that many bits. Float types take the float value, 64-bit ones as a double. Types
// whose layout is none of these (1-bit DSD streams) and a work area of the other kind get
// nothing written; the output start refuses them.
void WriteAsio(const void* work, uint32_t count, const MixerOutputFormat& f, int floatMode, const DeviceLayout& d) {
  const int bytes = f.format.wBitsPerSample / 8;
  const int values = d.q != nullptr ? 2 : 1;
  const bool bigEndian = f.bigEndian != 0;
  if (f.floatOutput) {
    if (!floatMode || (bytes != 4 && bytes != 8)) return;
    for (uint32_t i = 0; i < count; i++) {
      for (int c = 0; c < values; c++) {
        const float v = static_cast<const float*>(work)[2 * i + c];
        uint64_t pattern = 0;
        if (bytes == 4) {
          uint32_t u = 0;
          std::memcpy(&u, &v, 4);
          pattern = u;
        } else {
          const double d = v;
          std::memcpy(&pattern, &d, 8);
        }
        StoreBytes((c == 0 ? d.p : d.q) + i * d.stride, pattern, bytes, bigEndian);
      }
    }
    return;
  }
  const int shift = f.validBits - 16;
  if (floatMode || bytes < 2 || bytes > 4 || shift < 0 || shift > 16 || f.validBits > bytes * 8) return;
  for (uint32_t i = 0; i < count; i++) {
    for (int c = 0; c < values; c++) {
      const int32_t v = Clamp16(static_cast<const int32_t*>(work)[2 * i + c]);
      StoreBytes((c == 0 ? d.p : d.q) + i * d.stride, uint64_t(int64_t(v) * (int64_t(1) << shift)), bytes, bigEndian);
    }
  }
}

void WriteOutput(const void* work, uint32_t count, OutKind kind, const DeviceLayout& d) {
  switch (kind) {
    case OutKind::Asio: return WriteAsio(work, count, g_SoundSystem.outputFormat, g_SoundSystem.mixer.floatOutput, d);
    case OutKind::Float: return WriteOut<OutKind::Float>(work, count, d);
    case OutKind::Int16: return WriteOut<OutKind::Int16>(work, count, d);
    case OutKind::Int24In32: return WriteOut<OutKind::Int24In32>(work, count, d);
    case OutKind::Int24: return WriteOut<OutKind::Int24>(work, count, d);
    case OutKind::Int32: return WriteOut<OutKind::Int32>(work, count, d);
    case OutKind::None: return;
  }
}

// One piece of at most the capacity; the mixer lock is held.
void MixPiece(const DeviceLayout& d, uint32_t count) {
  SoundSystemState& s = g_SoundSystem;
  SoundMixerState& m = s.mixer;
  std::memset(m.work, 0, size_t(count) * 8);
  const uint32_t outRate = s.outputFormat.format.nSamplesPerSec;
  PlainListNode* node = s.mixListHead.next;
  while (node != nullptr && node != &s.mixListTail) {
    PlainListNode* next = node->next;  // a buffer that ends unlinks itself
    MixBuffer(static_cast<SOUNDBUFFER*>(node->data), m.work, count, m.floatOutput, outRate, s.table8to16);
    node = next;
  }
  if (m.floatOutput) {
    Limit<true>(m.work, count, m);
  } else {
    Limit<false>(m.work, count, m);
  }
  WriteOutput(m.work, count, ChooseOutput(s.outputFormat, m.floatOutput), d);
}

// The whole call, in pieces of at most the work area's capacity, under the mixer lock.
int MixInto(const DeviceLayout& d, int count) {
  SoundSystemState& s = g_SoundSystem;
  if (!s.selfMixing) return -1;
  if (s.mixer.work == nullptr || s.mixer.capacity <= 0 || count < 0) return -1;
  ZK_ENTER_LOCK(&s.mixerLock);
  for (int done = 0; done < count;) {
    const int n = count - done < s.mixer.capacity ? count - done : s.mixer.capacity;
    MixPiece(d.At(size_t(done)), uint32_t(n));
    done += n;
  }
  s.mixer.framesMixed += uint64_t(count);
  LeaveTracedLock(&s.mixerLock);
  return 0;
}

}  // namespace

int AllocMixBuffer(int floatOutput, int capacity) {
  SoundMixerState& m = g_SoundSystem.mixer;
  FreeMixBuffer();
  if (capacity < 0) capacity = 0;
  m.work = ZK_ALLOC(size_t(capacity) * 8 + 8);
  if (m.work == nullptr) {
    AppendLogTextUTF16LE(ZK_W("自前ミキシング処理用のメモリの確保に失敗しました\n"));
    return -1;
  }
  std::memset(m.work, 0, size_t(capacity) * 8 + 8);
  m.floatOutput = floatOutput;
  m.capacity = capacity;
  return 0;
}

void FreeMixBuffer() {
  SoundMixerState& m = g_SoundSystem.mixer;
  MemFree(m.work);
  m.work = nullptr;
  m.capacity = 0;
}

int CheckMixerDeviceFormat(const MixerOutputFormat* f) {
  if (f == nullptr || f->format.nChannels == 0) return -1;
  if (InterleavedOutput(*f, f->floatOutput) == OutKind::None) return -1;
  const uint32_t bytes = f->format.wBitsPerSample / 8u;
  return f->format.nBlockAlign >= uint32_t(f->format.nChannels) * bytes ? 0 : -1;
}

int MixPlayingBuffers(void* first, void* second, int stride, int count) {
  return MixInto(DeviceLayout{static_cast<uint8_t*>(first), static_cast<uint8_t*>(second),
                              size_t(stride < 0 ? 0 : stride), 0, 0},
                 count);
}

int MixPlayingBuffersInterleaved(void* frames, int count) {
  const MixerOutputFormat& f = g_SoundSystem.outputFormat;
  if (CheckMixerDeviceFormat(&f) < 0) return -1;
  const size_t bytes = f.format.wBitsPerSample / 8u;
  const size_t values = f.format.nChannels >= 2 ? 2 : 1;
  uint8_t* p = static_cast<uint8_t*>(frames);
  const size_t block = f.format.nBlockAlign;
  return MixInto(DeviceLayout{p, values == 2 ? p + bytes : nullptr, block, values * bytes, block - values * bytes},
                 count);
}
