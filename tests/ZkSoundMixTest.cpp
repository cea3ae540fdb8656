// The library's own mixer: known input frames to exact output samples in every output
// format (float, 16, 24 in 32, 24, 32 bits, and a format it does not write), interleaved
// device frames of 1, 2, 6 and 8 channels, the sample fetch of every input format, volume
// and pan, two buffers summed and limited, resampled and looping buffers (against a model of
// linear interpolation, mixed in calls of any size, never reading past the data), separate
// channel buffers and calls longer than the work area.
// Buffers are driven directly through the buffer layer in self-mixing mode (no handles).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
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
  EXPECT_DOUBLE_EQ(b->fraction, 0.5);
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

// --- Resampling across calls -----------------------------------------------------------------

// Distinct, loud-enough frames (a one-frame slip changes every following value).
std::vector<int16_t> Noise16(size_t frames, uint32_t seed) {
  std::vector<int16_t> s(frames);
  for (size_t i = 0; i < frames; i++) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = int16_t(int32_t(seed >> 16) % 24000 - 12000);
  }
  return s;
}

// A mono 16-bit sound at `rate` played at `outRate` by linear interpolation, worked out on
// its own: output frame i reads the sound at the running sum of i steps of rate / outRate
// (a double), between the frame there and the next one (frame 0 again after the last frame
// of a looping sound, silence after that of another one), truncated toward zero; a sound
// that does not loop ends when the read position would pass its last frame.
std::vector<int16_t> InterpolatedModel(const std::vector<int16_t>& s, int rate, int outRate, bool loop, int frames) {
  std::vector<int16_t> out(size_t(frames), 0);
  const double step = double(rate) / double(outRate);
  const size_t n = s.size();
  size_t pos = 0;
  double fraction = 0.0;
  for (int i = 0; i < frames; i++) {
    const double current = s[pos];
    const double next = pos + 1 < n ? s[pos + 1] : loop ? s[0] : 0;
    out[size_t(i)] = int16_t(int32_t((next - current) * fraction + current));
    for (fraction += step; fraction >= 1.0; fraction -= 1.0) {
      if (pos + 1 < n) {
        pos++;
      } else if (loop) {
        pos = 0;
      } else {
        return out;
      }
    }
  }
  return out;
}

// Left values of `frames` frames mixed in calls of `call` frames.
std::vector<int16_t> MixLeftInCalls(int frames, int call) {
  std::vector<int16_t> out;
  int unequal = 0;
  for (int done = 0; done < frames; done += call) {
    const std::vector<int16_t> piece = MixInt16(std::min(call, frames - done));
    for (size_t i = 0; i < piece.size(); i += 2) {
      unequal += piece[i] != piece[i + 1];
      out.push_back(piece[i]);
    }
  }
  EXPECT_EQ(unequal, 0) << "a mono sound is the same on both channels";
  return out;
}

// Index of the first difference, or -1.
long FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  if (a.size() != b.size()) return long(std::min(a.size(), b.size()));
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i]) return long(i);
  }
  return -1;
}

// A sound at any rate mixed in calls of any size (one frame, the 10 ms of 44100 and 48000 Hz,
// 512, 4096) is the sound mixed in one call, sample for sample; the one call follows linear
// interpolation (a 48000 Hz sound at 48000 Hz: its own samples). Half a second of sound,
// once and looping, over a second and a quarter of output.
TEST_F(SoundMix, CallsOfAnySizeMixTheSameSoundAsOneCall) {
  constexpr int kOutRate = 48000;
  constexpr int kFrames = 60000;
  Start(MixerFormat(kOutRate, 16, 16, false), kFrames);
  const int rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000};
  const int calls[] = {1, 441, 480, 512, 4096};
  for (const int rate : rates) {
    const std::vector<int16_t> samples = Noise16(size_t(rate / 2), uint32_t(rate));
    for (const bool loop : {false, true}) {
      SCOPED_TRACE(std::to_string(rate) + (loop ? " Hz looping" : " Hz once"));
      SOUNDBUFFER* whole = Mono16(samples, rate);
      ASSERT_EQ(SBuf_Play(whole, loop ? 1 : 0), 0);
      const std::vector<int16_t> reference = MixLeftInCalls(kFrames, kFrames);
      SBuf_Release(whole);
      EXPECT_EQ(FirstDifference(reference, InterpolatedModel(samples, rate, kOutRate, loop, kFrames)), -1);
      for (const int call : calls) {
        SOUNDBUFFER* b = Mono16(samples, rate);
        ASSERT_EQ(SBuf_Play(b, loop ? 1 : 0), 0);
        EXPECT_EQ(FirstDifference(MixLeftInCalls(kFrames, call), reference), -1) << "calls of " << call << " frames";
        SBuf_Release(b);
      }
    }
  }
}

// The frame after a buffer's last one is never read: the sample block below holds one frame
// more than the buffer plays (30000), so a read one frame too far shows in every case.
TEST_F(SoundMix, TheEndOfABufferNeverReadsTheFrameAfterIt) {
  struct Case {
    const char* name;
    int rate;
    int frequency;  // 0: the buffer's own rate
    int loop;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {
      // Toward silence at the end, toward frame 0 when looping.
      {"half rate, once", 22050, 0, 0, {1000, 1500, 2000, 2500, 3000, 3500, 4000, 2000, 0, 0}},
      {"half rate, looping", 22050, 0, 1, {1000, 1500, 2000, 2500, 3000, 3500, 4000, 2500, 1000, 1500}},
      // Three quarters of a frame a step: the last frame is read at fractions 0 and 0.75
      // (4000 + (1000 - 4000) x 0.75 = 1750 looping, 4000 x 0.25 = 1000 toward silence).
      {"3/4 rate, looping", 33075, 0, 1, {1000, 1750, 2500, 3250, 4000, 1750, 1500, 2250, 3000}},
      {"3/4 rate, once", 33075, 0, 0, {1000, 1750, 2500, 3250, 4000, 1000, 0, 0, 0}},
      // One and a half frames a step: from the last frame at 0.5, two frames on wrap to frame 1.
      {"3/2 rate, looping", 44100, 66150, 1, {1000, 2500, 4000, 1500, 3000, 2500, 2000}},
      {"own rate, looping", 44100, 0, 1, {1000, 2000, 3000, 4000, 1000, 2000}},
      {"own rate, once", 44100, 0, 0, {1000, 2000, 3000, 4000, 0, 0}},
  };
  Start(MixerFormat(44100, 16, 16, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SOUNDBUFFER* b = Mono16({1000, 2000, 3000, 4000, 30000}, c.rate);
    b->length = 4;
    if (c.frequency != 0) {
      ASSERT_EQ(SBuf_SetFrequency(b, c.frequency), 0);
    }
    ASSERT_EQ(SBuf_Play(b, c.loop), 0);
    const std::vector<int16_t> out = MixLeftInCalls(int(c.expected.size()), 3);
    EXPECT_EQ(out, c.expected);
    SBuf_Release(b);
  }
}

// --- Device frames ------------------------------------------------------------------------------

struct DeviceFormatCase {
  const char* name;
  int containerBits;
  int validBits;
  bool isFloat;
  std::vector<uint8_t> left;   // 0x1234 as the device holds it
  std::vector<uint8_t> right;  // -0x1234
};

std::vector<uint8_t> FloatBytes(float v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

const DeviceFormatCase kDeviceFormats[] = {
    {"float", 32, 32, true, FloatBytes(4660.0f / 32768.0f), FloatBytes(-4660.0f / 32768.0f)},
    {"16 bits", 16, 16, false, {0x34, 0x12}, {0xCC, 0xED}},
    {"24 in 32 bits", 32, 24, false, {0, 0, 0x34, 0x12}, {0, 0, 0xCC, 0xED}},
    {"24 bits", 24, 24, false, {0, 0x34, 0x12}, {0, 0xCC, 0xED}},
    {"32 bits", 32, 32, false, {0, 0, 0x34, 0x12}, {0, 0, 0xCC, 0xED}},
};

MixerOutputFormat DeviceFormat(int channels, const DeviceFormatCase& c) {
  MixerOutputFormat f = MixerFormat(44100, c.containerBits, c.validBits, c.isFloat);
  f.format.nChannels = uint16_t(channels);
  f.format.nBlockAlign = uint16_t(channels * c.containerBits / 8);
  f.format.nAvgBytesPerSec = 44100u * f.format.nBlockAlign;
  return f;
}

// A device buffer of exactly the frames asked for (with the sanitizers, a write past it is
// caught): channel 1 holds the first value, channel 2 the second when the device has one,
// every channel after those silence (zero bytes), in every format the mixer writes.
TEST_F(SoundMix, InterleavedDeviceFramesOfOneTwoSixAndEightChannels) {
  constexpr int kFrames = 37;
  for (const int channels : {1, 2, 6, 8}) {
    for (const DeviceFormatCase& c : kDeviceFormats) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + c.name);
      const MixerOutputFormat format = DeviceFormat(channels, c);
      ASSERT_EQ(CheckMixerDeviceFormat(&format), 0);
      Start(format, 16);
      SOUNDBUFFER* b = Buffer(PcmFormat(2, 44100, 16), {0x34, 0x12, 0xCC, 0xED});
      SBuf_Play(b, 1);
      const size_t block = format.format.nBlockAlign;
      const size_t bytes = size_t(c.containerBits / 8);
      std::vector<uint8_t> device(block * kFrames, 0xAB);
      ASSERT_EQ(MixPlayingBuffersInterleaved(device.data(), kFrames), 0);
      for (int frame = 0; frame < kFrames; frame++) {
        const uint8_t* f = device.data() + size_t(frame) * block;
        std::vector<uint8_t> want = c.left;
        if (channels >= 2) want.insert(want.end(), c.right.begin(), c.right.end());
        want.resize(block, 0);
        ASSERT_EQ(std::vector<uint8_t>(f, f + block), want) << "frame " << frame << ", " << bytes << "-byte samples";
      }
      TearDown();
    }
  }
}

TEST_F(SoundMix, DeviceFormatsTheMixerCannotWriteAreRefused) {
  struct Refused {
    const char* name;
    int channels;
    int containerBits;
    int validBits;
    bool isFloat;
    int blockAlign;  // 0: channels x container bytes
  };
  const Refused cases[] = {
      {"8 bits", 2, 8, 8, false, 0},
      {"16 bits in 32", 2, 32, 16, false, 0},
      {"20 bits in 32", 2, 32, 20, false, 0},
      {"20 bits in 24", 2, 24, 20, false, 0},
      {"64-bit float", 2, 64, 64, true, 0},
      {"float in 24 bits", 2, 24, 24, true, 0},
      {"no channels", 0, 16, 16, false, 4},
      {"a block shorter than its channels", 6, 16, 16, false, 4},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    MixerOutputFormat f = MixerFormat(48000, c.containerBits, c.validBits, c.isFloat);
    f.format.nChannels = uint16_t(c.channels);
    f.format.nBlockAlign = uint16_t(c.blockAlign != 0 ? c.blockAlign : c.channels * c.containerBits / 8);
    EXPECT_EQ(CheckMixerDeviceFormat(&f), -1);
    // Mixing into such a device writes nothing.
    Start(f, 16);
    SBuf_Play(Mono16({1000}, 48000), 1);
    std::vector<uint8_t> device(64, 0xAB);
    EXPECT_EQ(MixPlayingBuffersInterleaved(device.data(), 2), -1);
    EXPECT_EQ(device, std::vector<uint8_t>(64, 0xAB));
    TearDown();
  }
  EXPECT_EQ(CheckMixerDeviceFormat(nullptr), -1);
}

TEST_F(SoundMix, RefusesWithoutSelfMixing) {
  Start(MixerFormat(44100, 16, 16, false));
  g_SoundSystem.selfMixing = 0;
  int16_t out[2] = {5, 5};
  EXPECT_EQ(MixPlayingBuffers(out, out + 1, 4, 1), -1);
  EXPECT_EQ(MixPlayingBuffersInterleaved(out, 1), -1);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 5);
  g_SoundSystem.selfMixing = 1;
}

}  // namespace
