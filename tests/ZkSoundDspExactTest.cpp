// The time stretch and the resampler keep their output to the bit, at every vector level:
//  - checksums of what they wrote, over a table of signals, lengths, rates, sample types and
//    channel counts, recorded from the plain scalar forms of both (before any faster form
//    existed): a faster form that changes a single sample fails here;
//  - a plain transcription of both operations, value by value (this file's own, sharing no
//    code with the library but the weight formula, which ZkSoundDspTest holds to the table),
//    against the library over random lengths, rates, ratios and signals, with values that
//    are not numbers, infinite, huge or below the normal range among them.
// The signals are built with +, - and * only (no library maths), so that they are the same
// bits under every compiler and C runtime.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ZkSoundDsp.h"

namespace {

// 64-bit FNV-1a over bytes.
uint64_t Fnv(const void* data, size_t bytes) {
  uint64_t h = 14695981039346656037ull;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; i++) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

struct Noise {
  uint32_t x;
  // Uniform in [-1, 1).
  double Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return double(x) / 2147483648.0 - 1.0;
  }
};

// A sine by the two-term recurrence y(n) = c y(n-1) - y(n-2), c = 2 cos(w).
struct Tone {
  double c, y1, y2;
  Tone(double c_, double level) : c(c_), y1(0.0), y2(-level * 0.05) {}
  double Next() {
    const double y = c * y1 - y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

enum Signal {
  kTones,     // two tones and a little noise: a clear period
  kNoise,     // white noise: no period
  kPattern,   // one exact 150-frame pattern over and over: equal correlations at many lags
  kBurst,     // silence with a noise burst in the middle third
  kLoud,      // tones far beyond full scale (float only)
  kTiny,      // tones near the bottom of the float range: products below the normal range
  kChirp,     // a tone whose period moves
};

// Interleaved values in [-1, 1] (beyond for kLoud), the right channel unlike the left.
std::vector<double> Make(Signal s, int64_t frames, int channels) {
  std::vector<double> v(size_t(frames * channels));
  Noise noise{2463534242u};
  Noise noise2{88172645u};
  Tone a(1.9980, 0.4), b(1.9607, 0.25), r(1.9911, 0.5);
  double chirpC = 1.9995;
  Tone chirp(chirpC, 0.6);
  for (int64_t i = 0; i < frames; i++) {
    double left = 0.0;
    double right = 0.0;
    switch (s) {
      case kTones:
      case kLoud:
      case kTiny: {
        left = a.Next() + b.Next() + 0.02 * noise.Next();
        right = 0.7 * left + r.Next() * 0.3 + 0.01 * noise2.Next();
        const double scale = s == kLoud ? 3000.0 : s == kTiny ? 1e-19 : 1.0;
        left *= scale;
        right *= scale;
        break;
      }
      case kNoise:
        left = 0.9 * noise.Next();
        right = 0.9 * noise2.Next();
        break;
      case kPattern: {
        const int64_t k = i % 150;
        left = double((k * 37) % 29 - 14) / 16.0;
        right = double((k * 11) % 23 - 11) / 16.0;
        break;
      }
      case kBurst:
        if (i >= frames / 3 && i < 2 * frames / 3) {
          left = 0.8 * noise.Next();
          right = 0.5 * noise2.Next() + 0.3 * a.Next();
        }
        break;
      case kChirp:
        left = chirp.Next();
        right = -0.5 * left + 0.1 * noise2.Next();
        chirp.c = chirpC - double(i) * 2e-8;
        break;
    }
    v[size_t(i * channels)] = left;
    if (channels == 2) v[size_t(i * channels + 1)] = right;
  }
  return v;
}

// The values as the sample type's bytes: floats as they are, 16-bit and 8-bit PCM scaled
// to full scale and clamped.
std::vector<uint8_t> AsSamples(const std::vector<double>& v, SoundSampleKind kind) {
  std::vector<uint8_t> out;
  for (double x : v) {
    if (kind == SSK_FLOAT) {
      const float f = float(x);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&f);
      out.insert(out.end(), p, p + 4);
    } else if (kind == SSK_S16) {
      double t = x * 32767.0;
      t = t > 32767.0 ? 32767.0 : t < -32768.0 ? -32768.0 : t;
      const int16_t s = int16_t(t);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&s);
      out.insert(out.end(), p, p + 2);
    } else {
      double t = 128.0 + x * 127.0;
      t = t > 255.0 ? 255.0 : t < 0.0 ? 0.0 : t;
      out.push_back(uint8_t(t));
    }
  }
  return out;
}

int Bytes(SoundSampleKind kind) { return kind == SSK_FLOAT ? 4 : kind == SSK_S16 ? 2 : 1; }

// Every test runs at every vector level this build and processor have (0: scalar forms,
// 1: SSE2, 2: AVX2), and puts the widest back at the end.
class SoundDspExactLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() > SoundDspVectorLevelSupported()) GTEST_SKIP() << "level " << GetParam() << " not supported here";
    g_SoundDspVectorLevel = GetParam();
  }
  void TearDown() override { g_SoundDspVectorLevel = SoundDspVectorLevelSupported(); }
};

INSTANTIATE_TEST_SUITE_P(Levels, SoundDspExactLevel, ::testing::Values(0, 1, 2));

struct StretchCase {
  Signal signal;
  SoundSampleKind kind;
  int channels;
  uint32_t rate;
  int64_t n;
  int64_t w;
};

// The destination of one stretch, every byte of it.
std::vector<uint8_t> RunStretch(const StretchCase& c) {
  const std::vector<uint8_t> source = AsSamples(Make(c.signal, c.n, c.channels), c.kind);
  const size_t frame = size_t(Bytes(c.kind) * c.channels);
  // The destination starts with a marker, so that an unwritten frame shows.
  std::vector<uint8_t> dest(size_t(c.w) * frame + 1, 0x5A);
  EXPECT_EQ(SoundDsp_TimeStretch(source.data(), c.n, dest.data(), c.w, c.channels, c.kind, c.rate), 0);
  return dest;
}

// Every signal at every ratio that matters: doubling and halving (pitch and speed 2 and 0.5),
// the usual 1.25 and 0.8, ratios by which the step length changes a lot or nothing (3, 1/3,
// 1.5, 0.9), the edges of the ratio index (511/512 and 512 exactly), and rates from the
// lowest accepted to 96 kHz.
std::vector<StretchCase> StretchCases() {
  std::vector<StretchCase> cases;
  struct Ratio {
    int64_t num, den;
  };
  const Ratio ratios[] = {{2, 1}, {1, 2}, {5, 4}, {4, 5}, {3, 1}, {1, 3}, {3, 2}, {9, 10}, {1001, 1000}, {999, 1000}};
  const Signal signals[] = {kTones, kNoise, kPattern, kBurst, kLoud, kTiny, kChirp};
  int k = 0;
  for (Signal s : signals) {
    for (const Ratio& r : ratios) {
      const int channels = 1 + (k % 2);
      const uint32_t rates[] = {8000, 22050, 44100, 11025};
      const uint32_t rate = rates[k % 4];
      const int64_t n = rate == 44100 ? 9000 : 4000 + 97 * (k % 7);
      cases.push_back({s, SSK_FLOAT, channels, rate, n, n * r.num / r.den});
      k++;
    }
  }
  // Integer samples: every signal that fits them at the main ratios.
  for (SoundSampleKind kind : {SSK_S16, SSK_U8}) {
    for (Signal s : {kTones, kNoise, kPattern, kBurst, kChirp}) {
      for (const Ratio& r : {Ratio{2, 1}, Ratio{1, 2}, Ratio{5, 4}, Ratio{4, 5}, Ratio{999, 1000}}) {
        const int channels = 1 + (k % 2);
        const uint32_t rate = k % 3 == 0 ? 22050 : 8000;
        const int64_t n = 5000 + 31 * (k % 5);
        cases.push_back({s, kind, channels, rate, n, n * r.num / r.den});
        k++;
      }
    }
  }
  // Rates at the ends: the lowest with a period of a frame, and 48 and 96 kHz.
  cases.push_back({kTones, SSK_FLOAT, 1, 200, 300, 600});
  cases.push_back({kNoise, SSK_FLOAT, 2, 200, 300, 170});
  cases.push_back({kTones, SSK_FLOAT, 2, 48000, 7000, 14000});
  cases.push_back({kTones, SSK_FLOAT, 1, 96000, 9000, 4500});
  cases.push_back({kPattern, SSK_S16, 2, 96000, 9000, 11000});
  // Sources shorter than the search reaches.
  cases.push_back({kTones, SSK_FLOAT, 2, 44100, 700, 1400});
  cases.push_back({kNoise, SSK_FLOAT, 1, 44100, 1500, 1000});
  return cases;
}

TEST_P(SoundDspExactLevel, TheStretchWritesWhatItAlwaysWrote) {
  const std::vector<StretchCase> cases = StretchCases();
  std::vector<uint64_t> sums;
  for (const StretchCase& c : cases) {
    const std::vector<uint8_t> out = RunStretch(c);
    sums.push_back(Fnv(out.data(), out.size()));
  }
  // One checksum per case, in the order of StretchCases().
  const uint64_t expected[] = {
      0xb4b86a8ca32782feull, 0xb10ff0c362b127c5ull, 0x52e2c80a8c40757aull, 0xd57f74c74c65ffc7ull,
      0xdf832f95b870d8ccull, 0x5ca1c096127fda55ull, 0x9abb335c71286381ull, 0x787f142798b2e3c9ull,
      0xe54b0ea336d6950full, 0x4e78db8afd3fddc5ull, 0x0a48c8cf3117ace4ull, 0x85028cb73f7d5aacull,
      0x0ce3d1faed080999ull, 0x855cc3802a15cbd8ull, 0x1e52667b96ee0fd6ull, 0x31b53d9cc76979d1ull,
      0x83bbbf2fa52b7a02ull, 0xcb962c72861dacf8ull, 0x5e1191fdb4f96c33ull, 0x14d95c94f5ef9419ull,
      0x0c8a6b5ded3cfc86ull, 0x4ccce9ba87b1a405ull, 0xb3d7efcda725d506ull, 0xc9458eb94a134f08ull,
      0xb3f99fce098ff7b5ull, 0x3e86f0066b630713ull, 0x0737c5cba2e396adull, 0x3a1a0f89caf1c7c9ull,
      0xa66298690b089ba8ull, 0x6303d82799e7e98dull, 0x64285beaccee5684ull, 0xc5a13ca29e839ca8ull,
      0x418abc0b25d25630ull, 0xb6aaf4813edfd415ull, 0x0064cf0de4075136ull, 0x7a394138a961f5a0ull,
      0xddeb6b3437fb712bull, 0xbecb7baaa073dd83ull, 0x3bdb1ff570024facull, 0xa53e99ca06dc64d8ull,
      0x3ff7a2a4c931b277ull, 0x4f4f9f60625c9558ull, 0xe1b0079e96c5c503ull, 0xca5d31f410008e17ull,
      0x41a4a2ca6acbd97eull, 0xc0dfdcca7d338cc0ull, 0x4e7ea818f25da87bull, 0x45f8594cdde4868bull,
      0x696e91fd9559d129ull, 0xfd46813b2a421cb7ull, 0x87b04c70836d197dull, 0x8dc1257ed18a294full,
      0x5de5a798774c5a60ull, 0x60a14399e8e3d039ull, 0x07b6fc810b23ea9full, 0x917be98e754305dcull,
      0xc86051ec524553c0ull, 0xb5053dfd3c8de732ull, 0x693e683097196c6eull, 0x67adea284ce08f28ull,
      0xda2bce6940d035bcull, 0x71f4123da2e96608ull, 0x6f85ecd3b9f4bbc7ull, 0x77ecc24d712874eeull,
      0x7b204dbbaf291b85ull, 0x44ada59af98ad849ull, 0x96b51d9b04ab55ebull, 0x84d77565e65dce72ull,
      0x9820262350cef8b0ull, 0x110cb7f2a90366adull, 0xda6fc9db1389a671ull, 0x706b540561b10f04ull,
      0x82893f057ebbfc8dull, 0x1fdfd237eb303769ull, 0x72d4d82116fb10e4ull, 0x0eb3f656d6b88adbull,
      0xc59f9e3ae6a131fdull, 0x747b4be4866ea020ull, 0x555e754f4c604137ull, 0x159ae25287175744ull,
      0xcfd50bea0894c883ull, 0x3b8add70ec10e3e0ull, 0x24af08f08485ce2full, 0x63fae88033e63650ull,
      0xb43b81f67e4e4f6cull, 0x589f860f1a14003dull, 0x32b432e98cd6e73eull, 0xc1e318aeb49142dbull,
      0xbb77200687cfbf1full, 0x3cd0a54ab2aa6fffull, 0x74a67df101768d4eull, 0x0e175ad34890abe1ull,
      0x252a14912313787bull, 0x1a8cbb2d6562270bull, 0xa578959534de5821ull, 0xc2324aa4d020baefull,
      0xd3ddcdf3006fc351ull, 0xaa54d897eeaf1459ull, 0x45150148a99dd3ebull, 0xbf4a063a215c9aa9ull,
      0x86826a0ea6254179ull, 0x01893b169456fda1ull, 0x4fca82edb939d79bull, 0xc88cbebf4bc12302ull,
      0xfbbf38be2cc2e85full, 0xe87c0a633e7a35e5ull, 0x5ac14490a0c46594ull, 0x2b730a3c96d863eeull,
      0xc8422e6a52e959c0ull, 0xa086252bcea8940full, 0x2b08de1aa2b78325ull, 0x8436c54d4924f9e9ull,
      0x8aa79a42439a3efaull, 0xea76c1dcf7fe823eull, 0x2314be14a7f06dcbull, 0x3f78ccafaa832db5ull,
      0xb459ed5237eb4175ull, 0x7181b55f9d849065ull, 0xb0df1fcf5c8cb1f6ull, 0x65cdc90095ba3ecfull,
      0xab2036a8174f40b4ull, 0x8984b5db0d7e33f5ull, 0x24e29ffab5bec56cull, 0xa0fb0feeebc46ff9ull,
      0xdda0cb3e8ff54fc6ull, 0xc121305da2c2dffbull, 0x90bd44deb6fbb529ull,
  };
  if (sizeof(expected) / sizeof(expected[0]) != cases.size()) ADD_FAILURE() << "the table has changed";
  for (size_t i = 0; i < cases.size() && i < sizeof(expected) / sizeof(expected[0]); i++) {
    const StretchCase& c = cases[i];
    EXPECT_EQ(sums[i], expected[i]) << "case " << i << ": signal " << c.signal << ", kind " << c.kind << ", "
                                    << c.channels << " channels, " << c.rate << " Hz, " << c.n << " to " << c.w;
  }
  if (::testing::Test::HasFailure()) {
    for (uint64_t s : sums) std::printf("    0x%016llxull,\n", (unsigned long long)s);
  }
}

struct ResampleCase {
  Signal signal;
  int channels;
  int64_t e;
  int64_t count;
  bool table;  // with the table of weights, or every weight computed
};

std::vector<ResampleCase> ResampleCases() {
  std::vector<ResampleCase> cases;
  struct Lengths {
    int64_t e, count;
  };
  // Halving and doubling (pitch 2 and 0.5), 48 <-> 44.1 kHz, a third and three times, near 1,
  // a ratio beyond the weight table's reach, and sources shorter than the 129 taps.
  const Lengths lengths[] = {{8000, 4000},  {4000, 8000}, {4800, 4410}, {4410, 4800}, {6000, 2000}, {2000, 6000},
                             {5000, 4999},  {4999, 5000}, {9000, 900},  {5, 8},       {100, 37},   {37, 100},
                             {130, 129},    {1, 7},       {7, 1}};
  int k = 0;
  for (Signal s : {kTones, kNoise, kPattern, kBurst, kLoud, kTiny}) {
    for (const Lengths& l : lengths) {
      cases.push_back({s, 1 + (k % 2), l.e, l.count, k % 5 != 4});
      k++;
    }
  }
  return cases;
}

TEST_P(SoundDspExactLevel, TheResamplerWritesWhatItAlwaysWrote) {
  std::vector<int16_t> sine(SOUND_SINE_TABLE_SIZE);
  std::vector<int32_t> weights(SOUND_RESAMPLE_WEIGHT_COUNT);
  BuildSoundSineTable(sine.data());
  BuildSoundResampleWeights(sine.data(), weights.data());
  const std::vector<ResampleCase> cases = ResampleCases();
  std::vector<uint64_t> sums;
  for (const ResampleCase& c : cases) {
    const std::vector<double> v = Make(c.signal, c.e, c.channels);
    std::vector<float> source(v.begin(), v.end());
    std::vector<float> dest(size_t(c.count * c.channels) + 1, -3.0f);
    SoundDsp_Resample(source.data(), c.e, dest.data(), c.count, c.channels, sine.data(),
                      c.table ? weights.data() : nullptr);
    sums.push_back(Fnv(dest.data(), dest.size() * sizeof(float)));
  }
  const uint64_t expected[] = {
      0x306bf05cf172f5cdull, 0x21efbbb10a9630c5ull, 0xc11d9f37dbddf3e0ull, 0x9aeadbc3ebe17986ull,
      0x9fbdceed5e1d32a6ull, 0x3837fcca7f6973e1ull, 0x19d838f3b74c3cceull, 0x57556ace2d458bebull,
      0xb5facde9e8ac13e1ull, 0x2f82bd392d5d7a57ull, 0xd6757242754637fdull, 0x5e8f6e830a1dc175ull,
      0xc2d6105d4edc71d0ull, 0x6c47b018932809adull, 0xa9a1b83228d370c5ull, 0x7ca49a5c21529a53ull,
      0xb0c411834ac3eddeull, 0xa4d9ae783c0e69e7ull, 0x10a34ac4cc9e9f37ull, 0x34421745aaa959eaull,
      0x99a219a0bdbd961cull, 0xc42e6c73267d4fc8ull, 0x380d2e157e383047ull, 0x5e5068cb890bc4a2ull,
      0x44c6720bf0d195b4ull, 0xa32c1cad0c986e80ull, 0xa69d5efefc73a485ull, 0xdf7429ccd9d9fedbull,
      0x0ec2b5f167aef009ull, 0x554170da1dc99b95ull, 0x6becc881c9783645ull, 0x8e56bbbe574071b7ull,
      0x134df2ce984b0759ull, 0xb4bd45469dd2b890ull, 0xa25cf4339bb78208ull, 0x6cbe3c5ea97b025eull,
      0xd124fc143f5294ccull, 0x0602ff1c90018180ull, 0x5e8aefa73e3fd468ull, 0xdbc7c1250f904468ull,
      0xed049b28510a9128ull, 0xd69f683d0eae67b3ull, 0x9cc02270ff46bce5ull, 0x80ebc90f9dbafc88ull,
      0xa9a1b83228d370c5ull, 0x4aa76bdf20e9cd23ull, 0x66a851b16471d74dull, 0xc5c37402bc045e55ull,
      0x14881f0e348a7e8eull, 0x8690aa6b66c45506ull, 0xea4cb4884d2233f4ull, 0x281d17a556d64014ull,
      0xe1f0e108235da30bull, 0xf9e52412c6a559b0ull, 0x60969e60922b1747ull, 0xefcf61d5dbe8c3eaull,
      0x4b24bfb4332b6cbbull, 0x4022188d237be157ull, 0x0d5c50784e450625ull, 0x554170da1dc99b95ull,
      0xf7c54f2240fad358ull, 0x5c5a66b5c2805d24ull, 0x718c7074bcb52a9aull, 0xa97fd3edfc3eadfeull,
      0x3f6801dd5b5d1744ull, 0x2e043234036ba90aull, 0xeb8d4500dba036ffull, 0x5f365fdb58653990ull,
      0x35062709ea1c8912ull, 0xcdc8cb592da231f6ull, 0x21a6da1fdc90c511ull, 0x9650b775ec7e388dull,
      0x9c7f1084838c8dc6ull, 0x2a2622b6396e6ef7ull, 0xa9a1b83228d370c5ull, 0xad2e4402d9832457ull,
      0x8471ab3fb77a0995ull, 0xd3acc3aac27352beull, 0x0903002725a22cabull, 0x629bb4d9531400fcull,
      0x54c58dace78c7015ull, 0x32d01a78de0e3b6dull, 0x592b7a8642109cfbull, 0x2d1df27298fe2215ull,
      0x3410c3f0ee7af8b9ull, 0x9f1f5d3c761b7da5ull, 0x976ce95ef063692cull, 0xcbf7cdd45b219749ull,
      0x4ebef0674f8c71c3ull, 0x554170da1dc99b95ull,
  };
  if (sizeof(expected) / sizeof(expected[0]) != cases.size()) ADD_FAILURE() << "the table has changed";
  for (size_t i = 0; i < cases.size() && i < sizeof(expected) / sizeof(expected[0]); i++) {
    const ResampleCase& c = cases[i];
    EXPECT_EQ(sums[i], expected[i]) << "case " << i << ": signal " << c.signal << ", " << c.channels << " channels, "
                                    << c.e << " to " << c.count << (c.table ? "" : ", weights computed");
  }
  if (::testing::Test::HasFailure()) {
    for (uint64_t s : sums) std::printf("    0x%016llxull,\n", (unsigned long long)s);
  }
}

// --- A plain transcription, for random cases ----------------------------------------------------

// The float time stretch value by value: the period search over every lag, the steps and the
// cross-fades as they are described, one channel after the other.
std::vector<float> PlainStretch(const std::vector<float>& source, int64_t n, int64_t w, int channels, uint32_t rate) {
  const int32_t window = int32_t(double(rate) * 0.01);
  const int32_t minPeriod = int32_t(double(rate) * 0.005);
  const int32_t maxPeriod = int32_t(double(rate) * 0.02);
  const int64_t c = int64_t(double(n) / double(w) * 512.0);
  std::vector<float> out(size_t(w * channels), std::numeric_limits<float>::quiet_NaN());
  int64_t l = 0;
  for (int ch = 0; ch < channels; ch++) {
    auto x = [&](int64_t k) { return k < n ? source[size_t(k * channels + ch)] : 0.0f; };
    auto put = [&](int64_t k, float v) {
      if (k < w) out[size_t(k * channels + ch)] = v;
    };
    auto fade = [](float a, float b, int64_t i, int64_t p) {
      const float wb = float(p - i) * b;
      const float wa = float(i) * a;
      return (wb + wa) / float(p);
    };
    int64_t px = 0;
    int64_t py = 0;
    while (py < w) {
      if (px >= n) {
        for (int64_t k = py; k < w; k++) put(k, 0.0f);
        break;
      }
      float best = 0.0f;
      int64_t p = minPeriod;
      for (int64_t d = minPeriod; d <= maxPeriod; d++) {
        float sum = 0.0f;
        for (int64_t j = 0; j < window; j++) {
          const float term = x(px + j) * x(px + d + j);
          sum += term;
        }
        if (sum > best) {
          best = sum;
          p = d;
        }
      }
      const int64_t oldY = py;
      bool copied = false;
      if (n < w) {
        for (int64_t i = 0; i < p; i++) {
          put(py + i, x(px + i));
          put(py + p + i, fade(x(px + i), x(px + p + i), i, p));
        }
        if (py + 2 * p < w && px + p < n) {
          copied = true;
          l = (c * p * 512 / (512 - c) + 256) / 512;
          int64_t count = l - p;
          if (px + l > n) {
            count = n - p - px;
            l = n - px;
          }
          if (py + 2 * p + count > w) {
            count = w - 2 * p - py;
            l = w - p - py;
          }
          for (int64_t k = 0; k < count; k++) put(py + 2 * p + k, x(px + p + k));
        }
        px += l;
        py += p + l;
        if (!copied && l > p) {
          for (int64_t k = oldY + 2 * p; k < py; k++) put(k, 0.0f);
        }
      } else {
        for (int64_t i = 0; i < p; i++) put(py + i, fade(x(px + p + i), x(px + i), i, p));
        if (py + p < w && px + 2 * p < n) {
          copied = true;
          l = c == 512 ? (int64_t(1) << 60) : (p * 262144 / (c - 512) + 256) / 512;
          int64_t count = l - p;
          if (px + p + l > n) {
            count = n - px - 2 * p;
            l = n - p - px;
          }
          if (py + p + count > w) {
            count = w - p - py;
            l = w - py;
          }
          for (int64_t k = 0; k < count; k++) put(py + p + k, x(px + 2 * p + k));
        }
        py += l;
        px += p + l;
        if (!copied && l > p) {
          for (int64_t k = oldY + p; k < py; k++) put(k, 0.0f);
        }
      }
    }
  }
  return out;
}

// The float resampler value by value, every weight from the formula.
std::vector<float> PlainResample(const std::vector<float>& source, int64_t e, int64_t count, int channels,
                                 const int16_t* sine) {
  std::vector<float> out(size_t(count * channels), 0.0f);
  int64_t i = 0;
  int64_t o = 0;
  for (int64_t j = 0; j < count; j++) {
    int64_t t = i - 64 + (o > 0 ? 1 : 0);
    t = t < 0 ? 0 : t >= e ? e - 1 : t;
    int64_t last = i + 64;
    last = last < 0 ? 0 : last >= e ? e - 1 : last;
    o += e;
    if (o >= count) {
      i += o / count;
      o %= count;
    }
    const int64_t u = 128 * (i - t) + 128 * o / count;
    for (int c = 0; c < channels; c++) {
      float sum = 0.0f;
      for (int64_t k = t; k <= last; k++) {
        const float term = float(SoundDsp_ResampleWeight(u - 128 * (k - t), sine)) * source[size_t(k * channels + c)] *
                           (1.0f / 16384.0f);
        sum += term;
      }
      out[size_t(j * channels + c)] = sum;
    }
  }
  return out;
}

// Equal to the bit, except that values that are not numbers need only both be such (which
// of two such operands an operation passes on is the compiler's choice).
::testing::AssertionResult SameSamples(const std::vector<float>& want, const std::vector<float>& got) {
  if (want.size() != got.size()) return ::testing::AssertionFailure() << "sizes " << want.size() << ", " << got.size();
  for (size_t k = 0; k < want.size(); k++) {
    if (std::isnan(want[k]) && std::isnan(got[k])) continue;
    if (std::memcmp(&want[k], &got[k], 4) != 0) {
      return ::testing::AssertionFailure() << "value " << k << ": " << want[k] << " against " << got[k];
    }
  }
  return ::testing::AssertionSuccess();
}

// A random signal of one of the kinds above, possibly with special values in it.
std::vector<float> RandomSignal(Noise& r, int64_t frames, int channels) {
  const Signal kinds[] = {kTones, kNoise, kPattern, kBurst, kLoud, kTiny, kChirp};
  const uint32_t pick = uint32_t(r.Next() * 1e6 + 1e6);
  const std::vector<double> v = Make(kinds[pick % 7], frames, channels);
  std::vector<float> s(v.begin(), v.end());
  // Some signals get a run of silence, and a few values that are not numbers, infinite,
  // beyond 2^32 or below the normal range.
  const uint32_t extra = (pick / 7) % 6;
  if (!s.empty() && extra >= 1) {
    const size_t at = size_t((r.Next() + 1.0) * 0.5 * double(s.size() - 1));
    const float specials[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              6e9f, 1e-41f};
    if (extra == 1) {
      for (size_t k = at; k < s.size() && k < at + 2000; k++) s[k] = 0.0f;
    } else {
      s[at] = specials[extra - 1];
    }
  }
  return s;
}

TEST_P(SoundDspExactLevel, TheStretchMatchesAPlainTranscription) {
  // The same cases at every level; the transcription's results, slow to make, are kept.
  static std::vector<std::vector<float>> plain;
  Noise r{12345u};
  const uint32_t rates[] = {200, 4000, 8000, 11025, 22050, 44100, 48000, 96000, 192000};
  for (int round = 0; round < 30; round++) {
    const uint32_t rate = rates[uint32_t((r.Next() + 1.0) * 4.5) % 9];
    const int channels = r.Next() < 0.0 ? 1 : 2;
    // Lengths of a tenth of a second or so (a few steps at the highest rates).
    const int64_t most = rate >= 96000 ? 5000 : rate >= 44100 ? 5000 : 4000;
    const int64_t n = int64_t((r.Next() + 1.0) * 0.5 * double(most));
    const double ratio = round % 4 == 0 ? 2.0 : round % 4 == 1 ? 0.5 : 0.3 + (r.Next() + 1.0) * 1.35;
    int64_t w = int64_t(double(n) * ratio);
    if (w == n) w++;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << rate << " Hz, " << channels << " channels, " << n
                                    << " to " << w);
    const std::vector<float> source = RandomSignal(r, n, channels);
    std::vector<float> got(size_t(w * channels), -5.0f);
    ASSERT_EQ(SoundDsp_TimeStretch(source.data(), n, got.data(), w, channels, SSK_FLOAT, rate), 0);
    if (plain.size() <= size_t(round)) plain.push_back(PlainStretch(source, n, w, channels, rate));
    ASSERT_TRUE(SameSamples(plain[size_t(round)], got));
  }
}

TEST_P(SoundDspExactLevel, TheResamplerMatchesAPlainTranscription) {
  std::vector<int16_t> sine(SOUND_SINE_TABLE_SIZE);
  std::vector<int32_t> weights(SOUND_RESAMPLE_WEIGHT_COUNT);
  BuildSoundSineTable(sine.data());
  BuildSoundResampleWeights(sine.data(), weights.data());
  Noise r{999u + 31u * uint32_t(GetParam())};  // other cases at every level (the transcription is quick)
  for (int round = 0; round < 60; round++) {
    const int channels = r.Next() < 0.0 ? 1 : 2;
    const int64_t e = 1 + int64_t((r.Next() + 1.0) * 0.5 * 3000.0);
    // Ratios around 1, 2 and 0.5, and anywhere from a tenth to ten times.
    const double ratios[] = {1.0, 0.5, 2.0, 48000.0 / 44100.0, 44100.0 / 48000.0};
    double ratio = round % 2 == 0 ? ratios[size_t(round / 2) % 5] : 0.1 + (r.Next() + 1.0) * 5.0;
    int64_t count = int64_t(double(e) * ratio);
    if (count < 1) count = 1;
    if (count == e) count++;
    const bool table = round % 7 != 3;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << channels << " channels, " << e << " to " << count
                                    << (table ? "" : ", weights computed"));
    const std::vector<float> source = RandomSignal(r, e, channels);
    std::vector<float> got(size_t(count * channels), -5.0f);
    SoundDsp_Resample(source.data(), e, got.data(), count, channels, sine.data(), table ? weights.data() : nullptr);
    ASSERT_TRUE(SameSamples(PlainResample(source, e, count, channels, sine.data()), got));
  }
}

// Windows without a clear period go through a coarse integer screen before their sums are
// finished; these signals sit where that screen is easiest to get wrong: values on a coarse
// grid (sums exact, so equal best correlations at several lags are common and the first must
// win), noise of 2^-70 and 2^-73 (products below the normal range, rounded to multiples of
// 2^-149: sums far from the real ones, and equal again), a spike of 100 now and then in noise
// of 0.3 (the noise rounds to few integer steps, and the spike times one sample decides each
// correlation, so the best are close), noise just under 2^32, at several rates.
TEST_P(SoundDspExactLevel, NoiseWithEqualAndCloseBestLagsMatchesAPlainTranscription) {
  struct Case {
    int kind;  // 0 grid of 1/2, 1 grid of 1/8, 2 noise of 2^-70, 3 of 2^-73, 4 spikes, 5 near 2^32
    uint32_t rate;
    int channels;
    int64_t n, w;
  };
  const Case cases[] = {
      {0, 44100, 2, 4000, 8000}, {0, 8000, 1, 3000, 1500},  {1, 44100, 1, 5000, 2500}, {1, 22050, 2, 3000, 3900},
      {2, 44100, 2, 4000, 8000}, {3, 8000, 1, 3000, 1500},  {3, 44100, 1, 4000, 2000}, {4, 44100, 2, 9000, 4500},
      {4, 44100, 1, 9000, 18000}, {4, 96000, 1, 9000, 12000}, {5, 44100, 1, 4000, 8000}, {2, 96000, 2, 5000, 2500},
  };
  Noise r{77u};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.rate << " Hz, " << c.channels << " channels, "
                                    << c.n << " to " << c.w);
    std::vector<float> source(size_t(c.n * c.channels));
    int64_t spike = 300;
    for (size_t k = 0; k < source.size(); k++) {
      const double u = r.Next();
      switch (c.kind) {
        case 0:
          source[k] = u < -0.33 ? -0.5f : u < 0.33 ? 0.0f : 0.5f;
          break;
        case 1:
          source[k] = float(int(u * 8.0)) / 8.0f;
          break;
        case 2:
          source[k] = float(u * 0x1p-70);
          break;
        case 3:
          source[k] = float(u * 0x1p-73);
          break;
        case 4:
          // Spikes 1400 to 2000 frames apart: never two within one window's reach.
          source[k] = float(0.3 * u);
          if (int64_t(k) / c.channels == spike) {
            source[k] = u < 0.0 ? -100.0f : 100.0f;
            if (int64_t(k) % c.channels == c.channels - 1) spike += 1700 + int64_t(u * 300.0);
          }
          break;
        default:
          source[k] = float(u * 4.2e9);
          break;
      }
    }
    std::vector<float> got(size_t(c.w * c.channels), -5.0f);
    ASSERT_EQ(SoundDsp_TimeStretch(source.data(), c.n, got.data(), c.w, c.channels, SSK_FLOAT, c.rate), 0);
    ASSERT_TRUE(SameSamples(PlainStretch(source, c.n, c.w, c.channels, c.rate), got));
  }
}

}  // namespace
