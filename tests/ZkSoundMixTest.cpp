// The library's own mixer: known input frames to exact output samples in every output
// format (float, 16, 24 in 32, 24, 32 bits, and a format it does not write), the sample
// fetch of every input format, volume and pan, two buffers summed and limited, resampled
// and looping buffers, separate channel buffers and calls longer than the work area.
// Buffers are driven directly through the buffer layer in self-mixing mode (no handles).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ZkSoundTestSupport.h"

namespace {

class SoundMix : public ::testing::Test {
 protected:
  void Start(const MixerOutputFormat& format, int capacity = 256) {
    PrepareMixerOnly(format, capacity);
    started_ = true;
  }
  void TearDown() override {
    for (auto& b : buffers_) {
      if (b->valid) SBuf_Release(b.get());
    }
    buffers_.clear();
    if (started_) ReleaseMixerOnly();
    started_ = false;
  }
  // A buffer of these bytes in this format, gain refreshed, not playing.
  SOUNDBUFFER* Buffer(const D_WAVEFORMATEX& format, const std::vector<uint8_t>& bytes) {
    buffers_.push_back(std::make_unique<SOUNDBUFFER>());
    SOUNDBUFFER* b = buffers_.back().get();
    EXPECT_EQ(SBuf_Setup(b, uint32_t(bytes.size()), &format, nullptr, 0), 0);
    if (!b->valid) return b;
    std::memcpy(b->wave->data, bytes.data(), bytes.size());
    SBuf_RefreshGain(b);
    return b;
  }
  SOUNDBUFFER* Mono16(const std::vector<int16_t>& samples, int rate = 44100) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return Buffer(PcmFormat(1, rate, 16), bytes);
  }
  std::vector<std::unique_ptr<SOUNDBUFFER>> buffers_;
  bool started_ = false;
};

struct FetchCase {
  const char* name;
  int channels;
  int bits;
  std::vector<uint8_t> frame;
  int16_t first;
  int16_t second;
};

TEST_F(SoundMix, EveryInputFormatGivesTwoSixteenBitValues) {
  const FetchCase cases[] = {
      {"16-bit mono", 1, 16, {0x34, 0x12}, 0x1234, 0x1234},
      {"16-bit stereo", 2, 16, {0xFE, 0xFF, 0x2C, 0x01}, -2, 300},
      {"8-bit 128", 1, 8, {128}, 128, 128},
      {"8-bit 0", 1, 8, {0}, -32768, -32768},
      {"8-bit stereo 0 and 255", 2, 8, {0, 255}, -32768, 32767},
      {"24-bit 0x123456", 1, 24, {0x56, 0x34, 0x12}, 0x1234, 0x1234},
      {"24-bit negative", 1, 24, {0xBA, 0xDC, 0xFE}, int16_t(0xFEDC), int16_t(0xFEDC)},
      {"32-bit takes its top 16 bits", 1, 32, {0x78, 0x56, 0x34, 0x12}, 0x1234, 0x1234},
      {"32-bit most negative", 1, 32, {0, 0, 0, 0x80}, -32768, -32768},
      {"four channels give the first two", 4, 16, {1, 0, 2, 0, 3, 0, 4, 0}, 1, 2},
  };
  Start(MixerFormat(44100, 16, 16, false));
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    SOUNDBUFFER* b = Buffer(PcmFormat(c.channels, 44100, c.bits), c.frame);
    ASSERT_EQ(SBuf_Play(b, 0), 0);
    const std::vector<int16_t> out = MixInt16(2);
    EXPECT_EQ(out[0], c.first);
    EXPECT_EQ(out[1], c.second);
    // A buffer that does not loop plays its one frame and ends.
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(b->playing, 0);
    EXPECT_EQ(b->inMixerList, 0);
    EXPECT_EQ(b->position, 1);
  }
}

struct OutputCase {
  const char* name;
  MixerOutputFormat format;
  std::vector<uint8_t> firstFrame;  // both values of frame 0 as the device holds them
};

TEST_F(SoundMix, EveryOutputFormatWritesItsOwnSamples) {
  auto floatBytes = [](float a, float b) {
    std::vector<uint8_t> v(8);
    std::memcpy(v.data(), &a, 4);
    std::memcpy(v.data() + 4, &b, 4);
    return v;
  };
  const OutputCase cases[] = {
      {"float", MixerFormat(44100, 32, 32, true), floatBytes(4660.0f / 32768.0f, -4660.0f / 32768.0f)},
      {"16 bits", MixerFormat(44100, 16, 16, false), {0x34, 0x12, 0xCC, 0xED}},
      // 24 valid bits sit at the top of their 32-bit container.
      {"24 in 32 bits", MixerFormat(44100, 32, 24, false), {0, 0, 0x34, 0x12, 0, 0, 0xCC, 0xED}},
      {"24 bits", MixerFormat(44100, 24, 24, false), {0, 0x34, 0x12, 0, 0xCC, 0xED}},
      {"32 bits", MixerFormat(44100, 32, 32, false), {0, 0, 0x34, 0x12, 0, 0, 0xCC, 0xED}},
      {"20 valid bits are not written", MixerFormat(44100, 32, 20, false), std::vector<uint8_t>(8, 0xAB)},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.format);
    SOUNDBUFFER* b = Buffer(PcmFormat(2, 44100, 16), {0x34, 0x12, 0xCC, 0xED});
    SBuf_Play(b, 1);
    const int block = c.format.format.nBlockAlign;
    std::vector<uint8_t> device(size_t(block) * 3, 0xAB);
    ASSERT_EQ(MixPlayingBuffers(device.data(), device.data() + block / 2, block, 3), 0);
    for (int frame = 0; frame < 3; frame++) {
      EXPECT_EQ(std::vector<uint8_t>(device.begin() + frame * block, device.begin() + (frame + 1) * block),
                c.firstFrame)
          << "frame " << frame;
    }
    TearDown();
  }
}

TEST_F(SoundMix, SeparateChannelBuffersAndLongCallsMixInPieces) {
  // Capacity 16, a call of 100 frames: the ramp must come out whole and in order.
  Start(MixerFormat(44100, 16, 16, false), 16);
  std::vector<int16_t> ramp(100);
  for (int i = 0; i < 100; i++) ramp[i] = int16_t(i * 10);
  SOUNDBUFFER* b = Mono16(ramp);
  SBuf_Play(b, 0);
  std::vector<int16_t> left(100, -1);
  std::vector<int16_t> right(100, -1);
  ASSERT_EQ(MixPlayingBuffers(left.data(), right.data(), 2, 100), 0);
  EXPECT_EQ(left, ramp);
  EXPECT_EQ(right, ramp);
  EXPECT_EQ(g_SoundSystem.mixer.framesMixed, 100u);
}

struct GainCase {
  const char* name;
  int32_t volume;
  int32_t pan;
  int16_t first;
  int16_t second;
};

TEST_F(SoundMix, VolumeAndPan) {
  const GainCase cases[] = {
      {"full", 0, 0, 10000, 10000},
      {"-6 dB", -600, 0, 5011, 5011},
      {"+6 dB", 600, 0, 19952, 19952},
      {"silent", -10000, 0, 0, 0},
      {"pan right silences the first channel", 0, 10000, 0, 10000},
      {"pan left silences the second channel", 0, -10000, 10000, 0},
      {"pan 2000", 0, 2000, 1000, 10000},
      {"pan -2000 with -6 dB", -600, -2000, 5011, 501},
  };
  Start(MixerFormat(44100, 16, 16, false));
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.name);
    SOUNDBUFFER* b = Mono16({10000});
    SBuf_SetChannelVolume(b, 0, c.volume);
    SBuf_SetPan(b, c.pan);
    SBuf_Play(b, 1);
    const std::vector<int16_t> out = MixInt16(2);
    EXPECT_EQ(out[0], c.first);
    EXPECT_EQ(out[1], c.second);
    EXPECT_EQ(out[2], c.first);
    SBuf_Release(b);
  }
}

TEST_F(SoundMix, FloatOutputScalesEveryBuffer) {
  Start(MixerFormat(48000, 32, 32, true));
  SOUNDBUFFER* b = Mono16({16384}, 48000);
  SBuf_SetChannelVolume(b, 0, -600);
  SBuf_Play(b, 1);
  const std::vector<float> out = MixFloat(1);
  EXPECT_FLOAT_EQ(out[0], 16384.0f * (SoundLevelToFactor(-600) / 32768.0f));
  EXPECT_FLOAT_EQ(out[1], out[0]);
}

TEST_F(SoundMix, TwoBuffersAreSummedAndTheLimiterReleasesOverHalfASecond) {
  // At 200 Hz the release lasts 100 frames.
  Start(MixerFormat(200, 16, 16, false));
  SOUNDBUFFER* loud = Mono16({30000}, 200);
  SOUNDBUFFER* quiet = Mono16(std::vector<int16_t>(300, 10000), 200);
  SBuf_Play(loud, 0);
  SBuf_Play(quiet, 0);
  const std::vector<int16_t> out = MixInt16(150);
  // The first frame sums to 40000 and is limited to 32767.
  const float gain = 32767.0f / 40000.0f;
  EXPECT_NEAR(out[0], 32767, 1);
  EXPECT_NEAR(out[1], 32767, 1);
  // Then the gain rises linearly back to 1.
  for (int k : {1, 25, 50, 99}) {
    const float g = (1.0f - gain) * float(k) / 100.0f + gain;
    EXPECT_NEAR(out[2 * k], int(10000.0f * g), 1) << "frame " << k;
  }
  EXPECT_EQ(out[2 * 100], 10000);
  EXPECT_EQ(out[2 * 149], 10000);
  EXPECT_EQ(g_SoundSystem.mixer.limiterActive, 0);
}

TEST_F(SoundMix, UnderTheLimitTwoBuffersAddExactly) {
  Start(MixerFormat(44100, 16, 16, false));
  SBuf_Play(Mono16({1000, -2000}), 1);
  SBuf_Play(Mono16({-300, 5}), 1);
  const std::vector<int16_t> out = MixInt16(3);
  EXPECT_EQ(out, (std::vector<int16_t>{700, 700, -1995, -1995, 700, 700}));
}

TEST_F(SoundMix, AHalfRateBufferInterpolatesAndEndsTowardSilence) {
  Start(MixerFormat(44100, 16, 16, false));
  SOUNDBUFFER* b = Mono16({0, 1000, 2000, 3000}, 22050);
  SBuf_Play(b, 0);
  const std::vector<int16_t> out = MixInt16(10);
  const int16_t expected[] = {0, 500, 1000, 1500, 2000, 2500, 3000, 1500, 0, 0};
  for (int i = 0; i < 10; i++) EXPECT_EQ(out[2 * i], expected[i]) << "frame " << i;
  EXPECT_EQ(b->playing, 0);
  EXPECT_EQ(b->position, 4);
}

TEST_F(SoundMix, ALoopingHalfRateBufferWrapsToItsFirstFrame) {
  Start(MixerFormat(44100, 16, 16, false));
  SOUNDBUFFER* b = Mono16({0, 1000, 2000, 3000}, 22050);
  SBuf_Play(b, 1);
  const std::vector<int16_t> out = MixInt16(11);
  const int16_t expected[] = {0, 500, 1000, 1500, 2000, 2500, 3000, 1500, 0, 500, 1000};
  for (int i = 0; i < 11; i++) EXPECT_EQ(out[2 * i], expected[i]) << "frame " << i;
  EXPECT_EQ(b->playing, 1);
  EXPECT_EQ(b->position, 1);
  EXPECT_DOUBLE_EQ(b->fractionalPosition, 1.5);
}

TEST_F(SoundMix, AFrequencyChangeStepsThroughTheBuffer) {
  Start(MixerFormat(44100, 16, 16, false));
  SOUNDBUFFER* b = Mono16({0, 100, 200, 300, 400, 500, 600, 700});
  ASSERT_EQ(SBuf_SetFrequency(b, 88200), 0);
  EXPECT_EQ(b->resampling, 1);
  SBuf_Play(b, 0);
  const std::vector<int16_t> out = MixInt16(5);
  const int16_t expected[] = {0, 200, 400, 600, 0};
  for (int i = 0; i < 5; i++) EXPECT_EQ(out[2 * i], expected[i]) << "frame " << i;
  EXPECT_EQ(b->playing, 0);
}

TEST_F(SoundMix, OneFrameBuffersAndBuffersAtTheirEnd) {
  Start(MixerFormat(44100, 16, 16, false));
  SOUNDBUFFER* looping = Mono16({1234});
  SBuf_Play(looping, 1);
  EXPECT_EQ(MixInt16(4), (std::vector<int16_t>{1234, 1234, 1234, 1234, 1234, 1234, 1234, 1234}));
  SBuf_Stop(looping, 0);
  // A buffer already at its end when a pass begins: a looping one starts over, another one
  // ends without being mixed.
  SOUNDBUFFER* ended = Mono16({7, 8});
  ended->position = 2;
  SBuf_Play(ended, 0);
  EXPECT_EQ(MixInt16(1), (std::vector<int16_t>{0, 0}));
  EXPECT_EQ(ended->playing, 0);
  SOUNDBUFFER* again = Mono16({7, 8});
  again->position = 2;
  SBuf_Play(again, 1);
  EXPECT_EQ(MixInt16(3), (std::vector<int16_t>{7, 7, 8, 8, 7, 7}));
}

TEST_F(SoundMix, RefusesWithoutSelfMixing) {
  Start(MixerFormat(44100, 16, 16, false));
  g_SoundSystem.selfMixing = 0;
  int16_t out[2] = {5, 5};
  EXPECT_EQ(MixPlayingBuffers(out, out + 1, 4, 1), -1);
  EXPECT_EQ(out[0], 5);
  g_SoundSystem.selfMixing = 1;
}

}  // namespace
