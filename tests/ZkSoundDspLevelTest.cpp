// The vector level is honoured: at level 0 the time stretch and the resampler enter no vector
// form, at level 1 only SSE2 forms, and the AVX2 forms run at level 2 only. Every level gives
// the same samples (ZkSoundDspExactTest), so only the counts of the forms' calls
// (g_SoundDspVectorEntries) can show which ran; on a processor without AVX2 an AVX2 form at
// level 1 would stop the program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZkSoundDsp.h"

namespace {

struct Entries {
  uint64_t sse2, avx2;
};

Entries Counted() { return {g_SoundDspVectorEntries[0].load(), g_SoundDspVectorEntries[1].load()}; }

// Float frames at 44100 Hz: three tones (a clear period: the bound of the period search) or
// white noise (no period: the integer screen), in every channel.
std::vector<float> Signal(bool noise, int channels, int64_t frames) {
  std::vector<float> s(size_t(frames) * channels);
  uint32_t x = 2463534242u;
  for (int64_t i = 0; i < frames; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double t = double(i) / 44100.0;
    const double v = noise ? double(x) / 4294967296.0 - 0.5
                           : 0.3 * std::sin(2 * 3.14159265358979 * 220.0 * t) + 0.2 * std::sin(2 * 3.14159265358979 * 330.0 * t);
    for (int c = 0; c < channels; c++) s[size_t(i * channels + c)] = float(c == 0 ? v : 0.8 * v);
  }
  return s;
}

struct Work {
  std::string name;
  bool hasAvx2;  // whether the work has an AVX2 form
  std::function<void()> run;
};

std::vector<Work> Works() {
  std::vector<Work> works;
  const int64_t n = 9000;
  for (bool noise : {false, true})
    for (int channels : {1, 2})
      for (int64_t w : {2 * n, n / 2}) {
        const std::string name = std::string("stretch of ") + (noise ? "noise" : "tones") + ", " +
                                 std::to_string(channels) + " channel(s), " + std::to_string(n) + " -> " +
                                 std::to_string(w) + " frames";
        works.push_back({name, true, [noise, channels, n, w]() {
                           const std::vector<float> in = Signal(noise, channels, n);
                           std::vector<float> out(size_t(w) * channels);
                           ASSERT_EQ(SoundDsp_TimeStretch(in.data(), n, out.data(), w, channels, SSK_FLOAT, 44100), 0);
                         }});
      }
  for (int channels : {1, 2}) {
    works.push_back({"resampling of " + std::to_string(channels) + " channel(s)", false, [channels]() {
                       static std::vector<int16_t> sine(SOUND_SINE_TABLE_SIZE);
                       static std::vector<int32_t> weights(SOUND_RESAMPLE_WEIGHT_COUNT);
                       BuildSoundSineTable(sine.data());
                       BuildSoundResampleWeights(sine.data(), weights.data());
                       const std::vector<float> in = Signal(false, channels, 2000);
                       std::vector<float> out(size_t(2177) * channels);
                       SoundDsp_Resample(in.data(), 2000, out.data(), 2177, channels, sine.data(), weights.data());
                     }});
  }
  return works;
}

TEST(ZkSoundDspLevel, EachLevelKeepsToItsForms) {
  const int top = SoundDspVectorLevelSupported();
  for (const Work& work : Works()) {
    for (int level = 0; level <= top; level++) {
      SCOPED_TRACE(work.name + " at level " + std::to_string(level));
      g_SoundDspVectorLevel = level;
      const Entries before = Counted();
      work.run();
      const Entries after = Counted();
      if (level == 0) {
        EXPECT_EQ(after.sse2, before.sse2) << "an SSE2 form ran at level 0";
      } else {
        EXPECT_GT(after.sse2, before.sse2) << "no SSE2 form ran";
      }
      if (level < 2) {
        EXPECT_EQ(after.avx2, before.avx2) << "an AVX2 form ran below level 2";
      } else if (work.hasAvx2) {
        EXPECT_GT(after.avx2, before.avx2) << "no AVX2 form ran at level 2";
      }
    }
  }
  g_SoundDspVectorLevel = top;
}

}  // namespace
