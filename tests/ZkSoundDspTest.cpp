// The sample arithmetic of soft sounds on plain arrays: the sine table the resampler reads,
// the resampler's tap weights and its exact worked values (including the one-frame shift of
// the interpolation point and the silent last frame), the conversions between integer PCM
// and float (8, 16, 24 and 32 bits, saturating), and the time stretch: its derived values,
// its step lengths, its exact worked example, and that it writes every destination frame
// and keeps a tone's frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "ZkSoundDsp.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The member initializers size both vectors before the constructor body runs, so the builders
// write into storage that already exists. The sine table must be built first, because the weights
// are computed from it.
struct Tables {
  std::vector<int16_t> sine = std::vector<int16_t>(SOUND_SINE_TABLE_SIZE);
  std::vector<int32_t> weights = std::vector<int32_t>(SOUND_RESAMPLE_WEIGHT_COUNT);
  Tables() {
    BuildSoundSineTable(sine.data());
    BuildSoundResampleWeights(sine.data(), weights.data());
  }
};

// The function-local static is built on the first call and shared by the tests that follow. It is
// handed out const, so no test can change the tables another one reads.
const Tables& SharedTables() {
  static const Tables tables;
  return tables;
}

// Takes interleaved samples and derives the frame count from the channel count. The destination
// starts at -7, a value the expected results do not contain, so a sample left unwritten fails the
// comparison. With table false the weight pointer is null, and the results are expected to be the
// same.
std::vector<float> Resample(const std::vector<float>& source, int64_t count, int channels = 1,
                            bool table = true) {
  const Tables& t = SharedTables();
  std::vector<float> dest(size_t(count * channels), -7.0f);
  SoundDsp_Resample(source.data(), int64_t(source.size()) / channels, dest.data(), count, channels, t.sine.data(),
                    table ? t.weights.data() : nullptr);
  return dest;
}

// --- Sine table and weights ----------------------------------------------------------------------

TEST(SoundDspTables, TheSineTableIsTruncatedInSinglePrecision) {
  // The 65536 entries span one turn at a scale of 16384. Entry 8192 is an eighth of a turn: 16384
  // * sin(pi/4) = 11585.2, stored as 11585. Entry 40960 gives -11585 and not -11586, so truncation
  // goes toward zero; entries 1 and 65535, at about 1.57 and -1.57, show the same.
  const std::vector<int16_t>& s = SharedTables().sine;
  struct Case {
    int index;
    int16_t value;
  };
  // Entry 16384: its float angle lies just past pi/2 and its float sine is exactly 1.
  for (const Case& c : {Case{0, 0}, Case{8192, 11585}, Case{16384, 16384}, Case{32768, 0}, Case{40960, -11585},
                        Case{49152, -16384}, Case{1, 1}, Case{65535, -1}}) {
    EXPECT_EQ(s[size_t(c.index)], c.value) << c.index;
  }
}

TEST(SoundDspTables, WeightsAtWholeAndHalfFrameDistances) {
  const Tables& t = SharedTables();
  // Distances count 128 units to a source frame, and 16384 stands for a weight of 1. The weight is
  // full at distance 0 and zero at whole frames, which is why an output position that falls on a
  // source frame returns that sample unchanged.
  EXPECT_EQ(SoundDsp_ResampleWeight(0, t.sine.data()), 16384);
  for (int64_t u : {128, 256, 384, 1280, -128, -256}) EXPECT_EQ(SoundDsp_ResampleWeight(u, t.sine.data()), 0) << u;
  // Half-frame distances: positive, negative, positive, the same on both sides.
  for (int64_t sign : {1, -1}) {
    // 64, 192 and 320 units are 0.5, 1.5 and 2.5 frames, one point in each of the first three
    // lobes, whose signs alternate.
    EXPECT_GT(SoundDsp_ResampleWeight(64 * sign, t.sine.data()), 0);
    EXPECT_LT(SoundDsp_ResampleWeight(192 * sign, t.sine.data()), 0);
    EXPECT_GT(SoundDsp_ResampleWeight(320 * sign, t.sine.data()), 0);
  }
  // The table holds the formula's weights everywhere.
  for (int32_t u = -SOUND_RESAMPLE_WEIGHT_REACH; u <= SOUND_RESAMPLE_WEIGHT_REACH; u++) {
    // Entry 0 belongs to distance -SOUND_RESAMPLE_WEIGHT_REACH, so a signed distance needs the
    // reach added before it can index the table.
    ASSERT_EQ(t.weights[size_t(u + SOUND_RESAMPLE_WEIGHT_REACH)], SoundDsp_ResampleWeight(u, t.sine.data())) << u;
  }
}

// --- Resampling ----------------------------------------------------------------------------------

TEST(SoundDspResample, TheWorkedValuesComeOutExactly) {
  // Going from 4 to 8 frames moves half a source frame per output, and output j reads position (j
  // + 1) / 2. Outputs 1, 3 and 5 fall on source frames 1, 2 and 3 and give 2, 3 and 4 exactly.
  // Output 7 falls on position 4, past the last frame, and is 0.
  const std::vector<float> expected = {1.78240966796875f, 2.0f, 2.12310791015625f, 3.0f,
                                       4.15997314453125f, 4.0f, 2.0740966796875f, 0.0f};
  for (bool table : {true, false}) {
    EXPECT_EQ(Resample({1.0f, 2.0f, 3.0f, 4.0f}, 8, 1, table), expected) << "weight table " << table;
  }
  // Stereo: the same weights on both channels.
  const std::vector<float> stereo = Resample({1.0f, -2.0f, 2.0f, -4.0f, 3.0f, -6.0f, 4.0f, -8.0f}, 8, 2);
  // The right channel is the left times -2. Scaling by a power of two adds no rounding, so exact
  // equality can be asked for instead of a tolerance.
  for (size_t j = 0; j < 8; j++) {
    EXPECT_EQ(stereo[2 * j], expected[j]) << j;
    EXPECT_EQ(stereo[2 * j + 1], -2.0f * expected[j]) << j;
  }
}

// Gives quarter steps between -1.5 and 1.5, which a float holds exactly. Neighbouring frames
// always differ, so a result taken from the frame next to the right one cannot pass.
std::vector<float> Ramp(int frames) {
  std::vector<float> v;
  for (int i = 0; i < frames; i++) v.push_back(0.25f * float((i * 7919) % 13) - 1.5f);
  return v;
}

TEST(SoundDspResample, HalvingAndDoublingLandOnSourceFrames) {
  const std::vector<float> source = Ramp(200);
  const std::vector<float> half = Resample(source, 100);
  // The step is 2, so output j reads source frame 2 * (j + 1). Output 98 reads frame 198, and
  // output 99 would need frame 200 of a source that ends at 199.
  for (int j = 0; j + 1 < 100; j++) EXPECT_EQ(half[size_t(j)], source[size_t(2 * (j + 1))]) << j;
  EXPECT_EQ(half[99], 0.0f) << "position 200 lies past the source";
  const std::vector<float> twice = Resample(source, 400);
  // Only odd outputs fall on source frames; even ones lie halfway between two and are
  // interpolated. Output 397 reads frame 199, the last, and output 399 lies past the end.
  for (int j = 1; j + 2 < 400; j += 2) EXPECT_EQ(twice[size_t(j)], source[size_t((j + 1) / 2)]) << j;
  EXPECT_EQ(twice[399], 0.0f);
  EXPECT_EQ(Resample({5.0f, 6.0f, 7.0f, 8.0f}, 2), (std::vector<float>{7.0f, 0.0f}));
}

TEST(SoundDspResample, LayoutsItDoesNotInterpolateStaySilent) {
  // Four channels, and an empty source: every destination sample 0.
  const std::vector<float> four = Resample(std::vector<float>(40, 1.0f), 5, 4);
  // The zeros must be written by the resampler itself, since the helper filled the destination
  // with -7.
  EXPECT_EQ(four, std::vector<float>(20, 0.0f));
  const Tables& t = SharedTables();
  std::vector<float> dest(6, -7.0f);
  SoundDsp_Resample(nullptr, 0, dest.data(), 6, 1, t.sine.data(), t.weights.data());
  EXPECT_EQ(dest, std::vector<float>(6, 0.0f));
}

// Frequency of a mono tone from its rising zero crossings.
double ToneFrequency(const std::vector<float>& s, double rate, size_t skip) {
  int crossings = 0;
  size_t first = 0;
  size_t last = 0;
  // Leaves out skip frames at both ends, where the resampler or the stretch has no full
  // surroundings to work from and could add false crossings.
  for (size_t i = skip + 1; i + skip < s.size(); i++) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      if (crossings == 0) first = i;
      last = i;
      crossings++;
    }
  }
  // n crossings enclose n - 1 whole periods. Fewer than two crossings enclose none, and returning
  // 0 also avoids dividing by a zero distance.
  return crossings < 2 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

std::vector<float> Tone(double hz, double rate, int frames, float level = 0.5f) {
  std::vector<float> s(static_cast<size_t>(frames));
  for (int i = 0; i < frames; i++) s[size_t(i)] = level * float(std::sin(2.0 * kPi * hz * i / rate));
  return s;
}

TEST(SoundDspResample, ResamplingToHalfTheLengthRaisesAToneAnOctave) {
  const std::vector<float> tone = Tone(440.0, 44100.0, 44100);
  // The output is still read at 44100 Hz, so half the frames play in half the time and 440 Hz
  // becomes 880 Hz; twice the frames give 220 Hz.
  EXPECT_NEAR(ToneFrequency(Resample(tone, 22050), 44100.0, 200), 880.0, 2.0);
  EXPECT_NEAR(ToneFrequency(Resample(tone, 88200), 44100.0, 200), 220.0, 1.0);
}

// --- Conversions ---------------------------------------------------------------------------------

TEST(SoundDspConvert, EightAndSixteenBitsSurviveTheRoundTrip) {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; i++) bytes[size_t(i)] = uint8_t(i);
  std::vector<float> f(256);
  ASSERT_EQ(SoundDsp_PcmToFloat(bytes.data(), 8, f.data(), 256), 0);
  // Eight-bit data is centred on 127 here and scaled by 128: byte 0 becomes -127/128 = -0.9921875
  // and byte 255 becomes exactly 1. No byte maps to -1.
  EXPECT_EQ(f[127], 0.0f);
  EXPECT_EQ(f[0], -0.9921875f);
  EXPECT_EQ(f[255], 1.0f);
  std::vector<uint8_t> back(256);
  ASSERT_EQ(SoundDsp_FloatToPcm(f.data(), back.data(), 8, 256), 0);
  EXPECT_EQ(back, bytes);

  std::vector<int16_t> shorts(65536);
  for (int i = 0; i < 65536; i++) shorts[size_t(i)] = int16_t(i - 32768);
  std::vector<float> g(65536);
  ASSERT_EQ(SoundDsp_PcmToFloat(shorts.data(), 16, g.data(), 65536), 0);
  EXPECT_EQ(g[0], -1.0f);
  std::vector<int16_t> again(65536);
  ASSERT_EQ(SoundDsp_FloatToPcm(g.data(), again.data(), 16, 65536), 0);
  EXPECT_EQ(again, shorts);
}

TEST(SoundDspConvert, FloatToIntegerTruncatesAndSaturates) {
  struct Case {
    float value;
    uint8_t u8;
    int16_t s16;
    int32_t s24;
    int32_t s32;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Full scale 1.0 is one step beyond the largest 16, 24 and 32-bit value and is clipped; NaN
  // becomes the zero level. The wide formats truncate toward zero: 0.00001 * 8388608 = 83.9 gives
  // 83, and its negative gives -83. In 8 bits the offset of 127 is added before truncation, so
  // -0.00001 gives 126.99 and ends at 126.
  const Case cases[] = {
      {1.0f, 255, 32767, 8388607, INT32_MAX},       {-1.0f, 0, -32768, -8388608, INT32_MIN},
      {0.0f, 127, 0, 0, 0},                         {0.5f, 191, 16384, 4194304, 1073741824},
      {-0.5f, 63, -16384, -4194304, -1073741824},   {3.0f, 255, 32767, 8388607, INT32_MAX},
      {-3.0f, 0, -32768, -8388608, INT32_MIN},      {inf, 255, 32767, 8388607, INT32_MAX},
      {-inf, 0, -32768, -8388608, INT32_MIN},       {nan, 127, 0, 0, 0},
      {0.00001f, 127, 0, 83, 21474},                {-0.00001f, 126, 0, -83, -21474},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t u8 = 0;
    int16_t s16 = 0;
    uint8_t s24[3] = {};
    int32_t s32 = 0;
    ASSERT_EQ(SoundDsp_FloatToPcm(&c.value, &u8, 8, 1), 0);
    ASSERT_EQ(SoundDsp_FloatToPcm(&c.value, &s16, 16, 1), 0);
    ASSERT_EQ(SoundDsp_FloatToPcm(&c.value, s24, 24, 1), 0);
    ASSERT_EQ(SoundDsp_FloatToPcm(&c.value, &s32, 32, 1), 0);
    EXPECT_EQ(u8, c.u8);
    EXPECT_EQ(s16, c.s16);
    // The three bytes are stored low byte first. Placing them in the upper 24 bits puts their sign
    // bit at bit 31, and the signed shift right by 8 then extends it: bytes 00 00 80 come out as
    // -8388608.
    EXPECT_EQ(int32_t(uint32_t(s24[0]) << 8 | uint32_t(s24[1]) << 16 | uint32_t(s24[2]) << 24) >> 8, c.s24);
    EXPECT_EQ(s32, c.s32);
  }
}

TEST(SoundDspConvert, TwentyFourAndThirtyTwoBitsConvertToo) {
  const int32_t values[] = {-8388608, -8388607, -4194304, -1, 0, 1, 12345, 4194303, 8388607};
  std::vector<uint8_t> pcm24;
  for (int32_t v : values) {
    for (int b = 0; b < 3; b++) pcm24.push_back(uint8_t(v >> (8 * b)));
  }
  std::vector<float> f(std::size(values));
  ASSERT_EQ(SoundDsp_PcmToFloat(pcm24.data(), 24, f.data(), f.size()), 0);
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[2], -0.5f);
  std::vector<uint8_t> back(pcm24.size());
  ASSERT_EQ(SoundDsp_FloatToPcm(f.data(), back.data(), 24, f.size()), 0);
  EXPECT_EQ(back, pcm24) << "24 bits fit a float exactly";

  // All but INT32_MAX are exact in a float. INT32_MAX rounds up to 2^31 and reads as 1.0, and only
  // the saturation on the way back makes it INT32_MAX again.
  const int32_t pcm32[] = {INT32_MIN, -1073741824, 0, 1073741824, 256, INT32_MAX};
  float g[6];
  ASSERT_EQ(SoundDsp_PcmToFloat(pcm32, 32, g, 6), 0);
  EXPECT_EQ(g[0], -1.0f);
  EXPECT_EQ(g[1], -0.5f);
  EXPECT_EQ(g[3], 0.5f);
  EXPECT_EQ(g[5], 1.0f) << "rounded to a float";
  int32_t again[6];
  ASSERT_EQ(SoundDsp_FloatToPcm(g, again, 32, 6), 0);
  EXPECT_EQ(std::vector<int32_t>(again, again + 6),
            (std::vector<int32_t>{INT32_MIN, -1073741824, 0, 1073741824, 256, INT32_MAX}));
  // Other widths are refused and nothing is written.
  float untouched = 9.0f;
  EXPECT_EQ(SoundDsp_PcmToFloat(pcm32, 12, &untouched, 1), -1);
  EXPECT_EQ(untouched, 9.0f);
  EXPECT_EQ(SoundDsp_FloatToPcm(g, again, 20, 1), -1);
}

// --- Time stretch --------------------------------------------------------------------------------

TEST(SoundDspStretch, DerivedValuesAndStepLengths) {
  struct Rate {
    uint32_t rate;
    int32_t window, minPeriod, maxPeriod;
  };
  // The window is rate / 100 and the periods run from rate / 200 to rate / 50, each rounded down:
  // 22050 gives 220, 110 and 441.
  for (const Rate& r : {Rate{8000, 80, 40, 160}, Rate{22050, 220, 110, 441}, Rate{44100, 441, 220, 882},
                        Rate{48000, 480, 240, 960}}) {
    const SoundStretchParams p = SoundDsp_StretchParams(r.rate, 100, 200);
    EXPECT_EQ(p.window, r.window) << r.rate;
    EXPECT_EQ(p.minPeriod, r.minPeriod) << r.rate;
    EXPECT_EQ(p.maxPeriod, r.maxPeriod) << r.rate;
  }
  struct Lengths {
    int64_t n, w, ratio, l220, l441, l882;
  };
  // The ratio is n * 512 / w, rounded down: 16000 to 24000 gives 341. The step for period p is p *
  // ratio / (512 - ratio) when lengthening and p * 512 / (ratio - 512) when shortening, rounded to
  // nearest. With ratio 341 and p = 220 that is 75020 / 171 = 438.7, so 439.
  for (const Lengths& c : {Lengths{44100, 88200, 256, 220, 441, 882}, Lengths{16000, 24000, 341, 439, 879, 1759},
                           Lengths{88200, 44100, 1024, 220, 441, 882}, Lengths{24000, 16000, 768, 440, 882, 1764}}) {
    SCOPED_TRACE(testing::Message() << c.n << " to " << c.w);
    const SoundStretchParams p = SoundDsp_StretchParams(44100, c.n, c.w);
    EXPECT_EQ(p.ratio, c.ratio);
    const bool lengthening = c.n < c.w;
    EXPECT_EQ(SoundDsp_StretchStepLength(p.ratio, 220, lengthening), c.l220);
    EXPECT_EQ(SoundDsp_StretchStepLength(p.ratio, 441, lengthening), c.l441);
    EXPECT_EQ(SoundDsp_StretchStepLength(p.ratio, 882, lengthening), c.l882);
  }
}

// Fills the destination with -12345 before the call, so the returned vector shows which samples
// were written, also after a refusal. The return code is passed on only if the caller gives a
// place for it.
std::vector<int16_t> Stretch16(const std::vector<int16_t>& source, int64_t w, uint32_t rate, int channels = 1,
                               int* result = nullptr) {
  std::vector<int16_t> dest(size_t(w * channels), int16_t(-12345));
  const int r = SoundDsp_TimeStretch(source.data(), int64_t(source.size()) / channels, dest.data(), w, channels,
                                     SSK_S16, rate);
  if (result != nullptr) *result = r;
  return dest;
}

TEST(SoundDspStretch, TheFourHundredHertzExample) {
  std::vector<int16_t> source;
  for (int i = 0; i < 4; i++) source.insert(source.end(), {0, 10000, 20000, 10000, 0});
  std::vector<int16_t> longer;
  for (int i = 0; i < 6; i++) longer.insert(longer.end(), {0, 10000, 20000, 10000, 0});
  // The source repeats every 5 frames. The ratio 20 * 512 / 30 = 341 gives a step of 5 * 341 /
  // 171, rounded to 10: each 10 input frames gain one period of 5, so 20 frames become 30 and the
  // pattern stays whole.
  EXPECT_EQ(Stretch16(source, 30, 400), longer);
  EXPECT_EQ(Stretch16(source, 12, 400),
            (std::vector<int16_t>{0, 10000, 20000, 10000, 0, 0, 10000, 20000, 10000, 2500, 0, 2500}));
  // Stereo takes two passes: both channels the same give the mono result twice.
  std::vector<int16_t> stereo;
  for (int16_t v : source) stereo.insert(stereo.end(), {v, v});
  const std::vector<int16_t> both = Stretch16(stereo, 12, 400, 2);
  for (size_t j = 0; j < 12; j++) {
    EXPECT_EQ(both[2 * j], both[2 * j + 1]) << j;
    EXPECT_EQ(both[2 * j], Stretch16(source, 12, 400)[j]) << j;
  }
}

TEST(SoundDspStretch, RefusalsAndDegenerateLengths) {
  const std::vector<int16_t> source(100, 1000);
  int result = 0;
  // Equal lengths, and a rate that gives no period of a frame: refused, nothing written.
  EXPECT_EQ(Stretch16(source, 100, 8000, 1, &result), std::vector<int16_t>(100, -12345));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Stretch16(source, 150, 199, 1, &result), std::vector<int16_t>(150, -12345));
  // The shortest period is rate / 200 in whole frames: 199 gives 0 and is refused, while 200 gives
  // 1 and is accepted.
  EXPECT_EQ(result, -1);
  // Blending equal samples leaves them equal, so a constant source must still read 1000 in the
  // very last frame.
  EXPECT_EQ(Stretch16(source, 150, 200, 1, &result).back(), 1000);
  EXPECT_EQ(result, 0);
  // Three channels are not handled.
  EXPECT_EQ(Stretch16(std::vector<int16_t>(300, 5), 150, 8000, 3, &result), std::vector<int16_t>(450, -12345));
  EXPECT_EQ(result, -1);
  // No destination: nothing to write. An empty source: silence (128 for 8-bit data).
  EXPECT_EQ(SoundDsp_TimeStretch(source.data(), 100, nullptr, 0, 1, SSK_S16, 8000), 0);
  std::vector<uint8_t> silent(50, 7);
  ASSERT_EQ(SoundDsp_TimeStretch(nullptr, 0, silent.data(), 50, 1, SSK_U8, 8000), 0);
  // Silence written for 8-bit data is 128, whereas SoundDsp_PcmToFloat takes 127 as its zero.
  EXPECT_EQ(silent, std::vector<uint8_t>(50, 128));
}

TEST(SoundDspStretch, EveryDestinationFrameIsWritten) {
  // A ramp that never repeats, lengths on both sides of 1 and far from it, shortening by
  // less than 1/512 (no bound on the step) and lengthening by more than 512 (steps that stay
  // at the start): no frame keeps the marker.
  std::vector<int16_t> source(3000);
  // Values stay within -1000 to 1000, so blending them cannot produce the marker -12345. The
  // subtraction wraps in size_t, and narrowing to int16_t brings the negative values back.
  for (size_t i = 0; i < source.size(); i++) source[i] = int16_t((i * 37) % 2001 - 1000);
  struct Case {
    int64_t n, w;
  };
  // The ratio meets its limits here: 3000 to 2999 gives 512, which leaves a divisor of 0 for the
  // shortening step, and 5 to 3000 gives 0, which makes the lengthening step 0.
  for (const Case& c : {Case{3000, 2999}, Case{3000, 3001}, Case{3000, 6000}, Case{3000, 1500}, Case{3000, 1},
                        Case{3000, 9000}, Case{5, 3000}, Case{1, 600}, Case{3000, 100}}) {
    SCOPED_TRACE(testing::Message() << c.n << " to " << c.w);
    const std::vector<int16_t> part(source.begin(), source.begin() + c.n);
    int result = -1;
    const std::vector<int16_t> out = Stretch16(part, c.w, 8000, 1, &result);
    EXPECT_EQ(result, 0);
    size_t marked = 0;
    for (int16_t v : out) marked += v == -12345;
    EXPECT_EQ(marked, 0u);
  }
  // Lengthening more than 512 times repeats the period at the start.
  std::vector<int16_t> five = {1, 2, 3, 4, 5};
  const std::vector<int16_t> long_ = Stretch16(five, 3000, 8000);
  EXPECT_EQ(long_[0], 1);
  // 2999 - 39 = 2960 is a multiple of 40, the start of the last period written, so it holds the
  // first source sample again.
  EXPECT_EQ(long_[2999 - 2999 % 40], 1) << "every step starts at input 0 with a period of 40";
}

// Checks the return code itself with EXPECT, because the ASSERT macros cannot be used in a
// function that returns a value.
std::vector<float> StretchFloat(const std::vector<float>& source, int64_t w, int channels = 1) {
  std::vector<float> dest(size_t(w * channels), -9.0f);
  EXPECT_EQ(SoundDsp_TimeStretch(source.data(), int64_t(source.size()) / channels, dest.data(), w, channels,
                                 SSK_FLOAT, 44100),
            0);
  return dest;
}

TEST(SoundDspStretch, AToneKeepsItsFrequency) {
  const std::vector<float> tone = Tone(440.0, 44100.0, 44100);
  for (int64_t w : {88200, 22050, 30000, 60000}) {
    // Unlike resampling, which would turn 440 Hz into 880 Hz at 22050 frames, the stretch must
    // keep the pitch in both directions. The first and last 1000 frames are left out of the
    // measurement.
    EXPECT_NEAR(ToneFrequency(StretchFloat(tone, w), 44100.0, 1000), 440.0, 4.0) << w;
  }
  // Stereo channels are separate passes: half the signal on the right gives half the result.
  std::vector<float> stereo;
  for (float v : tone) stereo.insert(stereo.end(), {v, 0.5f * v});
  const std::vector<float> out = StretchFloat(stereo, 66150, 2);
  // Exact equality holds only if both passes choose the same periods, so the period search must
  // not depend on the signal's level; halving itself adds no rounding.
  for (size_t j = 0; j < 66150; j++) ASSERT_EQ(out[2 * j + 1], 0.5f * out[2 * j]) << j;
}

}  // namespace
