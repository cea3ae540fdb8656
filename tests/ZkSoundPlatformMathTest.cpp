// The arithmetic behind the platform buffers, on plain values: DirectSound's pan and volume,
// the 3D level, an XAudio2 voice's channel volumes and frequency ratio, the stereo copy of
// mono data, the pieces a voice is fed in (also where the data, the piece size or the
// request leave nothing to hand over) and the reverb tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZkSoundPlatformMath.h"

namespace {

TEST(SoundPlatformMath, DirectSoundPanAndVolumeFromLevelAndPan) {
  struct Case {
    int32_t level, pan, wantPan, wantVolume;
  };
  const Case cases[] = {
      {-1000, 5000, 5000, -1000},    // left 4500, right 9000
      {-1000, -5000, -5000, -1000},  // the mirror image
      {0, 0, 0, 0},
      {-3000, 0, 0, -3000},
      {0, 10000, 10000, 0},      // left silent
      {0, -10000, -10000, 0},    // right silent
      {-10000, 3000, 0, -10000}, // silence stays silence, centred
      {-20000, 0, 0, -10000},    // below the range: limited
      {500, 0, 0, 0},            // above it
      {-2000, 2500, 2500, -2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " pan " << c.pan);
    const DirectSoundGain g = DirectSoundGainFor(c.level, c.pan);
    EXPECT_EQ(g.pan, c.wantPan);
    EXPECT_EQ(g.volume, c.wantVolume);
  }
}

TEST(SoundPlatformMath, DirectSound3DLevel) {
  EXPECT_EQ(DirectSound3DLevel(0, 1.0f, 0.0f), 0);
  EXPECT_EQ(DirectSound3DLevel(0, 0.0f, 0.0f), -10000) << "out of range: silent";
  EXPECT_NEAR(DirectSound3DLevel(0, 0.5f, 0.0f), -602, 1) << "half the amplitude";
  EXPECT_NEAR(DirectSound3DLevel(-1000, 0.5f, 0.0f), -1602, 1);
  EXPECT_NEAR(DirectSound3DLevel(0, 1.0f, -0.5f), -602, 1) << "a source on the left lowers the level";
  EXPECT_EQ(DirectSound3DLevel(0, 1.0f, 0.5f), 0) << "on the right it does not";
}

TEST(SoundPlatformMath, VoiceChannelVolumes) {
  const int32_t flat[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const int32_t varied[8] = {-2000, 0, -4000, 0, 0, 0, 0, -10000};
  struct Case {
    const int32_t* volume;
    uint32_t channels;
    int32_t pan;
    float want0, want1, want2;
  };
  const Case cases[] = {
      {flat, 2, 0, 1.0f, 1.0f, 1.0f},
      {flat, 2, 2000, 0.1f, 1.0f, 1.0f},      // right: the left channel lowered
      {flat, 2, -2000, 1.0f, 0.1f, 1.0f},     // left: the right channel lowered
      {varied, 1, 0, 0.1f, 0.1f, 0.01f},      // mono: the second channel follows the first
      {varied, 2, 0, 0.1f, 1.0f, 0.01f},
      {varied, 6, 2000, 0.1f, 1.0f, 0.01f},   // more than two channels: no pan
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, pan " << c.pan);
    float v[8];
    VoiceChannelVolumes(c.volume, c.channels, c.pan, v);
    EXPECT_NEAR(v[0], c.want0, 1e-5);
    EXPECT_NEAR(v[1], c.want1, 1e-5);
    EXPECT_NEAR(v[2], c.want2, 1e-5);
    EXPECT_NEAR(v[7], c.volume == varied ? 1e-5f : 1.0f, 1e-6);
  }
}

TEST(SoundPlatformMath, VoiceFrequencyRatio) {
  EXPECT_EQ(VoiceFrequencyRatio(0, 44100), 1.0f);
  EXPECT_EQ(VoiceFrequencyRatio(22050, 44100), 0.5f);
  EXPECT_EQ(VoiceFrequencyRatio(88200, 44100), 2.0f);
  EXPECT_EQ(VoiceFrequencyRatio(-1, 44100), 1.0f) << "the buffer's own rate";
}

TEST(SoundPlatformMath, SpeakerCountIsTheBitsOfTheChannelMask) {
  EXPECT_EQ(SpeakerCount(0x3F), 6);
  EXPECT_EQ(SpeakerCount(0x3), 2);
  EXPECT_EQ(SpeakerCount(0x63F), 8);
  EXPECT_EQ(SpeakerCount(0), 0);
}

TEST(SoundPlatformMath, MonoDataIsMirroredIntoTheStereoCopy) {
  // 100 16-bit samples written through two regions fill 100 stereo frames.
  std::vector<uint8_t> data(200), copy(2 * 200 + 32, 0xEE);
  for (int i = 0; i < 100; i++) {
    const int16_t s = int16_t(i * 300 - 15000);
    std::memcpy(&data[i * 2], &s, 2);
  }
  ASSERT_EQ(MirrorIntoStereoCopy(data.data(), 200, copy.data(), 120, 80, 16), 0);
  ASSERT_EQ(MirrorIntoStereoCopy(data.data(), 200, copy.data(), 0, 120, 16), 0);
  for (int i = 0; i < 100; i++) {
    int16_t left, right;
    std::memcpy(&left, &copy[i * 4], 2);
    std::memcpy(&right, &copy[i * 4 + 2], 2);
    EXPECT_EQ(left, int16_t(i * 300 - 15000)) << i;
    EXPECT_EQ(right, left) << i;
  }
  EXPECT_EQ(copy[400], 0xEE) << "nothing past the copy of the data";

  std::vector<uint8_t> bytes = {0x10, 0x80, 0xF0};
  std::vector<uint8_t> copy8(6 + 32, 0);
  ASSERT_EQ(MirrorIntoStereoCopy(bytes.data(), 3, copy8.data(), 0, 3, 8), 0);
  EXPECT_EQ(copy8[0], 0x10);
  EXPECT_EQ(copy8[1], 0x10);
  EXPECT_EQ(copy8[4], 0xF0);
  EXPECT_EQ(copy8[5], 0xF0);

  EXPECT_EQ(MirrorIntoStereoCopy(data.data(), 200, copy.data(), 190, 20, 16), -1) << "past the data";
  EXPECT_EQ(MirrorIntoStereoCopy(data.data(), 200, copy.data(), 0, 4, 24), -1) << "24-bit is not mirrored";
}

struct Pieces {
  std::vector<uint32_t> offsets, sizes;
  static void Take(void* context, uint32_t offset, uint32_t bytes) {
    Pieces* p = static_cast<Pieces*>(context);
    p->offsets.push_back(offset);
    p->sizes.push_back(bytes);
  }
};

TEST(SoundPlatformMath, VoicePieces) {
  struct Case {
    const char* what;
    uint32_t length, frameBytes, limit;
    int loop;
    uint32_t required, submittedBefore;
    std::vector<uint32_t> offsets, sizes;
    uint32_t submittedAfter;
    int ended;
  };
  const Case cases[] = {
      // A piece is cut to the request only when it alone is larger, so a request may be
      // exceeded by less than one piece.
      {"pieces of at most the limit", 10000, 4, 735, 0, 4000, 0, {0, 2940}, {2940, 2940}, 1470, 0},
      {"a looping voice wraps to frame 0", 1000, 4, 735, 1, 2000, 900, {3600, 0}, {400, 2000}, 500, 0},
      {"a voice that does not loop ends", 1000, 4, 735, 0, 2000, 900, {3600}, {400}, 1000, 1},
      {"at its end it only ends", 1000, 4, 735, 0, 2000, 1000, {}, {}, 1000, 1},
      {"no data: nothing, no endless loop", 0, 4, 735, 1, 2000, 0, {}, {}, 0, 0},
      {"a piece limit of 0 (rate below 60)", 1000, 4, 0, 1, 2000, 0, {}, {}, 0, 0},
      {"a request below one frame", 1000, 4, 735, 1, 3, 0, {}, {}, 0, 0},
      {"nothing asked", 1000, 4, 735, 1, 0, 10, {}, {}, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pieces p;
    uint32_t submitted = c.submittedBefore;
    const int ended = FeedVoicePieces(c.length, c.frameBytes, c.limit, c.loop, c.required, &submitted, Pieces::Take, &p);
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(submitted, c.submittedAfter);
    EXPECT_EQ(p.offsets, c.offsets);
    EXPECT_EQ(p.sizes, c.sizes);
  }
}

TEST(SoundPlatformMath, ReverbTailRingsThreeSecondsAfterTheVoiceStopped) {
  int32_t state = 0, since = 0;
  int off = 0;
  EXPECT_EQ(StepReverbTail(&state, &since, 0, 100, &off), -1) << "idle";
  state = 1;  // played
  EXPECT_EQ(StepReverbTail(&state, &since, 1, 100, &off), 0) << "playing";
  EXPECT_EQ(StepReverbTail(&state, &since, 0, 1000, &off), 0) << "just stopped";
  EXPECT_EQ(state, 2);
  EXPECT_EQ(StepReverbTail(&state, &since, 0, 3999, &off), 0);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(StepReverbTail(&state, &since, 0, 4000, &off), -1);
  EXPECT_EQ(off, 1) << "the reverb is switched off once";
  EXPECT_EQ(state, 0);
  EXPECT_EQ(StepReverbTail(&state, &since, 0, 5000, &off), -1);
  EXPECT_EQ(off, 0);

  // Across the clock's wrap (a 31-bit count).
  state = 2;
  since = 0x7FFFFF00;
  EXPECT_EQ(StepReverbTail(&state, &since, 0, 100, &off), 0);
  EXPECT_EQ(StepReverbTail(&state, &since, 0, 2900, &off), -1);
}

}  // namespace

namespace {

// The engine's reverb parameters from the I3DL2 presets: delays in milliseconds within the
// engine's limits, levels in decibels, the high-frequency decay ratio as an EQ step.
TEST(SoundPlatformMath, ReverbPresetsConvertToTheEnginesParameters) {
  NativeReverbParams forest;
  ConvertI3dl2Reverb(kI3dl2ReverbPresets[0], &forest);
  EXPECT_EQ(forest.reflectionsDelay, 162u);
  EXPECT_EQ(forest.reverbDelay, 84) << "88 ms is beyond the engine's 84";
  EXPECT_EQ(forest.earlyDiffusion, 11);
  EXPECT_EQ(forest.lateDiffusion, 11);
  EXPECT_EQ(forest.lowEqGain, 8);
  EXPECT_EQ(forest.highEqGain, 7) << "ratio 0.54: high frequencies decay faster";
  EXPECT_FLOAT_EQ(forest.decayTime, 1.49f);
  EXPECT_FLOAT_EQ(forest.roomFilterMain, -10.0f);
  EXPECT_FLOAT_EQ(forest.roomFilterHF, -33.0f);
  EXPECT_FLOAT_EQ(forest.reflectionsGain, -25.6f);
  EXPECT_FLOAT_EQ(forest.reverbGain, -6.13f);
  EXPECT_FLOAT_EQ(forest.wetDryMix, 100.0f);
  EXPECT_FLOAT_EQ(forest.roomFilterFreq, 5000.0f);
  EXPECT_FLOAT_EQ(forest.roomSize, 100.0f);
  EXPECT_EQ(forest.disableLateField, 0);

  NativeReverbParams cave;  // index 10, ratio 1.3: a longer decay, the low EQ flat
  ConvertI3dl2Reverb(kI3dl2ReverbPresets[10], &cave);
  EXPECT_EQ(cave.lowEqGain, 8);
  EXPECT_EQ(cave.highEqGain, 8);
  EXPECT_NEAR(cave.decayTime, 2.91f * 1.3f, 1e-5);

  // Index 3: 1 ms reflections; ratio 0.1 as a float lies just above 0.1, so 4 x log10 stays
  // above -4 and the step is -3.
  NativeReverbParams padded;
  ConvertI3dl2Reverb(kI3dl2ReverbPresets[3], &padded);
  EXPECT_EQ(padded.reflectionsDelay, 1u);
  EXPECT_EQ(padded.highEqGain, 5);

  // Every preset lands inside the engine's ranges.
  for (int i = 0; i < kReverbPresetCount; ++i) {
    SCOPED_TRACE(i);
    NativeReverbParams p;
    ConvertI3dl2Reverb(kI3dl2ReverbPresets[i], &p);
    EXPECT_GE(p.reflectionsDelay, 1u);
    EXPECT_LE(p.reflectionsDelay, 300u);
    EXPECT_LE(p.reverbDelay, 85);
    EXPECT_LE(p.earlyDiffusion, 15);
    EXPECT_LE(p.lowEqGain, 12);
    EXPECT_LE(p.highEqGain, 8);
    EXPECT_GE(p.decayTime, 0.1f);
    EXPECT_LE(p.reflectionsGain, 20.0f);
    EXPECT_LE(p.reverbGain, 20.0f);
  }
}

}  // namespace
