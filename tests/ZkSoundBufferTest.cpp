// The buffer layer in self-mixing mode: the gain and pan factors, set-up refusals (formats
// that are not sound, data shorter than a frame), duplicates that share samples, cursor
// bounds, the frequency rule, the play position estimated from the device clock, and the
// 3D setters. Then the beep buffers (fill across the ring's wrap, the repeating pattern,
// servicing and the timed actions) and the capture file's header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ZkMemory.h"
#include "ZkSoundTestSupport.h"

namespace {

// Fixture for the tests below. Buffers go through Make, which keeps them in buffers_, so TearDown
// can release whatever a test leaves valid before it releases the beep buffers, the mixer and the
// virtual output.
class SoundBuffer : public ::testing::Test {
 protected:
  void SetUp() override { PrepareMixerOnly(MixerFormat(44100, 16, 16, false), 256); }
  void TearDown() override {
    for (auto& b : buffers_) {
      // Some tests release a buffer themselves, and a second SBuf_Release returns -1, so only
      // buffers still valid are released here.
      if (b->valid) SBuf_Release(b.get());
    }
    ReleaseBeepBuffers();
    ReleaseMixerOnly();
    ReleaseVirtualSoundOutput();
  }
  // With a source the format argument is ignored and null is passed on, because a duplicate takes
  // its samples and length from the source. A failed set-up is only recorded as a test failure;
  // the pointer is still returned.
  SOUNDBUFFER* Make(const D_WAVEFORMATEX& format, uint32_t bytes, SOUNDBUFFER* source = nullptr, int is3D = 0) {
    buffers_.push_back(std::make_unique<SOUNDBUFFER>());
    SOUNDBUFFER* b = buffers_.back().get();
    EXPECT_EQ(SBuf_Setup(b, bytes, source ? nullptr : &format, source, is3D), 0);
    return b;
  }
  // Held by pointer so that the addresses Make has given out stay good when the vector grows.
  std::vector<std::unique_ptr<SOUNDBUFFER>> buffers_;
};

TEST_F(SoundBuffer, LevelAndPanFactors) {
  EXPECT_EQ(SoundLevelToFactor(0), 1.0f);
  EXPECT_EQ(SoundLevelToFactor(-10000), 0.0f);
  EXPECT_EQ(SoundLevelToFactor(-20000), 0.0f);
  // The factor is 10^(level / 2000): 600 gives 10^0.3 = 1.99526, above unity, and -2000 gives 0.1.
  // At -10000 that formula would leave 0.00001, but exact silence is expected from there down.
  EXPECT_NEAR(SoundLevelToFactor(600), 1.99526, 1e-5);
  EXPECT_NEAR(SoundLevelToFactor(-2000), 0.1, 1e-7);
  EXPECT_EQ(SoundPanToFactor(0), 0.0f);
  EXPECT_EQ(SoundPanToFactor(10000), 1.0f);
  EXPECT_EQ(SoundPanToFactor(-10000), -1.0f);
  // The size of the factor is 1 - 10^(-|pan| / 2000) and its sign is the pan's: 2000 gives 1 - 0.1
  // = 0.9, and -4000 gives -(1 - 0.01) = -0.99. The two ends are exactly 1 and -1.
  EXPECT_NEAR(SoundPanToFactor(2000), 0.9, 1e-7);
  EXPECT_NEAR(SoundPanToFactor(-4000), -0.99, 1e-7);
}

TEST_F(SoundBuffer, SetUpRefusesFormatsThatAreNotSoundAndDataShorterThanAFrame) {
  struct Case {
    const char* name;
    D_WAVEFORMATEX format;
    uint32_t bytes;
  };
  D_WAVEFORMATEX noChannels = PcmFormat(2, 44100, 16);
  noChannels.nChannels = 0;
  D_WAVEFORMATEX badAlign = PcmFormat(2, 44100, 16);
  // A 16-bit stereo frame takes 4 bytes, so 2 cannot hold one.
  badAlign.nBlockAlign = 2;
  D_WAVEFORMATEX zeroAlign = PcmFormat(2, 44100, 16);
  zeroAlign.nBlockAlign = 0;
  D_WAVEFORMATEX oddBits = PcmFormat(1, 44100, 12);
  D_WAVEFORMATEX noRate = PcmFormat(1, 0, 16);
  D_WAVEFORMATEX fastRate = PcmFormat(1, 768001, 16);
  D_WAVEFORMATEX badAverage = PcmFormat(1, 44100, 16);
  // Mono 16-bit at 44100 Hz needs 88200 here; the field must agree with rate times block align.
  badAverage.nAvgBytesPerSec = 1;
  D_WAVEFORMATEX adpcm = PcmFormat(1, 44100, 16);
  adpcm.wFormatTag = 2;
  const Case cases[] = {
      {"no channels", noChannels, 400},      {"block align below the frame", badAlign, 400},
      {"block align 0", zeroAlign, 400},     {"12 bits", oddBits, 400},
      {"rate 0", noRate, 400},               {"rate above 768000", fastRate, 400},
      {"bytes per second", badAverage, 400}, {"compressed", adpcm, 400},
      {"no data", PcmFormat(2, 44100, 16), 0}, {"less than a frame", PcmFormat(2, 44100, 16), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SOUNDBUFFER b{};
    EXPECT_EQ(SBuf_Setup(&b, c.bytes, &c.format, nullptr, 0), -1);
    // A refused set-up leaves no samples attached, so this local buffer needs no release.
    EXPECT_EQ(b.valid, 0);
    EXPECT_EQ(b.wave, nullptr);
  }
  // What is sound is taken: 8, 24 and 32 bits, 32-bit float, one frame.
  for (const D_WAVEFORMATEX& f : {PcmFormat(1, 8000, 8), PcmFormat(6, 96000, 24), PcmFormat(2, 768000, 32)}) {
    // Exactly one frame of data, for example 6 channels x 3 bytes = 18 bytes, is the smallest size
    // accepted. The 768000 Hz case sits on the upper rate limit.
    SOUNDBUFFER* b = Make(f, f.nBlockAlign);
    EXPECT_EQ(b->length, 1u);
  }
  D_WAVEFORMATEX floats = PcmFormat(2, 48000, 32);
  floats.wFormatTag = SOUND_FORMAT_FLOAT;
  EXPECT_EQ(CheckSoundFormat(&floats), 0);
}

TEST_F(SoundBuffer, ADuplicateSharesTheSamplesAndOutlivesItsSource) {
  const D_WAVEFORMATEX f = PcmFormat(1, 44100, 16);
  SOUNDBUFFER* source = Make(f, 8);
  const int16_t samples[4] = {11, 22, 33, 44};
  std::memcpy(source->wave->data, samples, 8);
  SBuf_SetPan(source, -300);
  SBuf_SetChannelVolume(source, 0, -100);
  // The byte count of 0 is not used for a duplicate: 8 bytes of 16-bit mono in the source give it
  // 4 frames.
  SOUNDBUFFER* copy = Make(f, 0, source);
  EXPECT_EQ(copy->wave, source->wave);
  EXPECT_EQ(copy->wave->refCount, 2);
  EXPECT_EQ(copy->length, 4u);
  // Pan and channel volume are copied from the source when the duplicate is made.
  EXPECT_EQ(copy->pan, -300);
  EXPECT_EQ(copy->volume[0], -100);
  SBuf_Release(source);
  EXPECT_EQ(copy->wave->refCount, 1);
  // Back to centre and full volume, so that the mix below gives the stored sample values
  // unchanged.
  SBuf_SetPan(copy, 0);
  SBuf_SetChannelVolume(copy, 0, 0);
  SBuf_Play(copy, 0);
  // Each mono sample goes to both output channels. The source is already released, so this also
  // shows that the shared samples live until the last reference goes.
  EXPECT_EQ(MixInt16(4), (std::vector<int16_t>{11, 11, 22, 22, 33, 33, 44, 44}));
}

TEST_F(SoundBuffer, CursorBoundsAndTheInvalidBuffer) {
  SOUNDBUFFER* b = Make(PcmFormat(2, 44100, 16), 400);  // 100 frames
  // Offsets are in bytes: frame 99 is the last of 100, and the offset just past the data is
  // refused.
  EXPECT_EQ(SBuf_SetCursor(b, 99 * 4), 0);
  EXPECT_EQ(SBuf_SetCursor(b, 100 * 4), -1);
  // Byte 43 is rounded down to the frame that holds it, 43 / 4 = 10, so the cursor reads back as
  // 40.
  EXPECT_EQ(SBuf_SetCursor(b, 10 * 4 + 3), 0);  // inside frame 10
  uint32_t play = 0;
  uint32_t write = 0;
  ASSERT_EQ(SBuf_GetCursor(b, &play, &write), 0);
  EXPECT_EQ(play, 40u);
  EXPECT_EQ(write, 40u);
  EXPECT_EQ(SBuf_SetChannelVolume(b, 8, 0), -1);
  SBuf_Release(b);
  EXPECT_EQ(SBuf_Play(b, 0), -1);
  EXPECT_EQ(SBuf_SetCursor(b, 0), -1);
  EXPECT_EQ(SBuf_GetCursor(b, &play, nullptr), -1);
  EXPECT_EQ(SBuf_SetFrequency(b, 100), -1);
  EXPECT_EQ(SBuf_Release(b), -1);
}

TEST_F(SoundBuffer, TheOwnRateLeavesResamplingOnUntilNoFractionIsLeft) {
  SOUNDBUFFER* b = Make(PcmFormat(1, 44100, 16), 200);
  SBuf_SetFrequency(b, 22050);
  EXPECT_EQ(b->resampling, 1);
  SBuf_Play(b, 1);
  // At half the own rate one output frame advances the buffer by 0.5 frame.
  MixInt16(1);
  EXPECT_EQ(b->position, 0);
  EXPECT_DOUBLE_EQ(b->fraction, 0.5);
  SBuf_SetFrequency(b, 44100);
  // Turning resampling off now would lose the half frame, so it stays on: the next step goes from
  // 0.5 to 1.5, position 1 with the same fraction.
  EXPECT_EQ(b->resampling, 1);
  MixInt16(1);
  EXPECT_EQ(b->position, 1);
  EXPECT_DOUBLE_EQ(b->fraction, 0.5);
  // Moving the cursor clears the fraction, and with it the need to resample.
  SBuf_SetCursor(b, 0);
  EXPECT_EQ(b->resampling, 0);
  // A frequency of 0 is stored as -1 and leaves resampling off.
  SBuf_SetFrequency(b, 0);
  EXPECT_EQ(b->frequency, -1);
  EXPECT_EQ(b->resampling, 0);
}

TEST_F(SoundBuffer, ThePlayPositionFollowsTheDeviceClock) {
  UseVirtualSoundOutput(MixerFormat(44100, 16, 16, false), 256);
  SOUNDBUFFER* b = Make(PcmFormat(2, 22050, 16), 4000);  // 1000 frames
  g_SoundSystem.mixer.framesMixed = 200;  // 100 frames at the buffer's rate
  SBuf_SetCursor(b, 40 * 4);
  SBuf_Play(b, 0);
  // The stamp is the mixed frame count at the buffer's rate, less the starting position. Later the
  // device clock, converted to the same rate, minus this stamp gives the play position.
  EXPECT_EQ(b->startStamp, 100 - 40);
  uint32_t play = 0;
  SetVirtualDeviceClock(true, 300, 44100);  // 150 frames at 22050 Hz
  SBuf_GetCursor(b, &play, nullptr);
  EXPECT_EQ(play, (150u - 60u) * 4);
  // 10 device frames are 5 at 22050 Hz, before the stamp of 60; the position is held at 0 instead
  // of going negative.
  SetVirtualDeviceClock(true, 10, 44100);
  SBuf_GetCursor(b, &play, nullptr);
  EXPECT_EQ(play, 0u);
  SetVirtualDeviceClock(true, 44100 * 2, 22050);  // far beyond the end
  SBuf_GetCursor(b, &play, nullptr);
  // 88200 - 60 is past the end, so a buffer that does not loop reports its full length, one frame
  // beyond the last.
  EXPECT_EQ(play, 1000u * 4);
  b->loop = 1;
  SBuf_GetCursor(b, &play, nullptr);
  // Looping wraps instead: 88140 % 1000 = frame 140.
  EXPECT_EQ(play, ((88200u - 60u) % 1000u) * 4);
  // A buffer resumed beyond the frames mixed so far counts from its position.
  SBuf_Stop(b, 0);
  g_SoundSystem.mixer.framesMixed = 0;
  SBuf_SetCursor(b, 500 * 4);
  // With nothing mixed the stamp is 0 - 500, so it may be negative: a clock of 10 then gives 10 +
  // 500 = 510.
  SBuf_Play(b, 0);
  SetVirtualDeviceClock(true, 10, 22050);
  SBuf_GetCursor(b, &play, nullptr);
  EXPECT_EQ(play, 510u * 4);
  // Without a clock, after a cursor move, or once the frequency was set: the position the
  // mixer reported.
  SetVirtualDeviceClock(false, 0, 0);
  SBuf_GetCursor(b, &play, nullptr);
  EXPECT_EQ(play, 500u * 4);
  SetVirtualDeviceClock(true, 10, 22050);
  // Even setting the buffer's own rate ends the estimate from the clock.
  SBuf_SetFrequency(b, 22050);
  SBuf_GetCursor(b, &play, nullptr);
  EXPECT_EQ(play, 500u * 4);
}

TEST_F(SoundBuffer, ThreeDSetters) {
  const D_WAVEFORMATEX f = PcmFormat(1, 44100, 16);
  SOUNDBUFFER* plain = Make(f, 100);
  const Vec3F p{1, 2, 3};
  // The 3D setters refuse a buffer that was set up without 3D.
  EXPECT_EQ(SBuf_SetPosition3D(plain, &p), -1);
  EXPECT_EQ(SBuf_SetRadius3D(plain, 2.0f), -1);
  SOUNDBUFFER* b = Make(f, 100, nullptr, 1);
  EXPECT_EQ(b->dirty3D, 1);
  // Unity gains, no side, no pan: the 3D path gives full volume, centred.
  b->volume3D = 1.0f;
  b->side3D = 0.0f;
  SBuf_RefreshGain(b);
  EXPECT_EQ(b->volumeFactor, 1.0f);
  EXPECT_EQ(b->panFactor, 0.0f);
  // Cleared by hand, so that the next check shows whether the small move sets it again.
  b->dirty3D = 0;
  const Vec3F nudge{0.0005f, 0.0005f, 0.0005f};
  EXPECT_EQ(SBuf_SetPosition3D(b, &nudge), 0);
  // A move this small is dropped altogether: the stored position stays at the origin too.
  EXPECT_EQ(b->dirty3D, 0);
  EXPECT_EQ(b->emitterPosition.x, 0.0f);
  // Seven units ahead of the listener with the default radius of 14: half the volume.
  const Vec3F ahead{0, 0, 7};
  EXPECT_EQ(SBuf_SetRadius3D(b, 14.0f), 0);
  EXPECT_EQ(SBuf_SetPosition3D(b, &ahead), 0);
  EXPECT_EQ(b->dirty3D, 1);
  // The setters only store values and mark the buffer; the volume and side are worked out here,
  // which clears the mark.
  EXPECT_EQ(SBuf_Refresh3D(b), 0);
  EXPECT_EQ(b->dirty3D, 0);
  EXPECT_NEAR(b->volume3D, 0.5f, 1e-6);
  EXPECT_EQ(b->side3D, 0.0f);
  // Twenty units away it is silent; to the right the side factor stops at 0.8.
  const Vec3F right{20, 0, 0};
  SBuf_SetPosition3D(b, &right);
  SBuf_Refresh3D(b);
  EXPECT_EQ(b->volume3D, 0.0f);
  EXPECT_FLOAT_EQ(b->side3D, 0.8f);
}

// --- Beep buffers and capture -----------------------------------------------------------------

int16_t* Pattern(int length) {
  int16_t* p = static_cast<int16_t*>(MemAlloc(size_t(length) * 2, __FILE__, __LINE__));
  // Each value tells its own index in the pattern, so a sample in the ring shows which pattern
  // step was written there.
  for (int i = 0; i < length; i++) p[i] = int16_t(1000 + i);
  return p;
}

const int16_t* BeepSamples(int index) {
  return static_cast<const int16_t*>(g_SoundSystem.beeps[index].buffer.wave->data);
}

TEST_F(SoundBuffer, BeepFillWrapsAroundTheRingAndRepeatsThePattern) {
  ASSERT_EQ(CreateBeepBuffers(), 0);
  BeepBufferRecord& beep = g_SoundSystem.beeps[0];
  EXPECT_EQ(beep.buffer.length, 22050u);
  EXPECT_EQ(CreateBeepBuffers(), -1);  // they exist already
  beep.pattern = Pattern(100);
  beep.patternLength = 100;
  beep.writeFrame = 20000;
  ASSERT_EQ(FillBeepBuffer(0), 0);
  // One fill writes 5512 frames, a quarter of the ring rounded down: 20000 + 5512 - 22050 = 3462.
  EXPECT_EQ(beep.writeFrame, 3462u);
  EXPECT_EQ(beep.patternIndex, 5512 % 100);
  const int16_t* s = BeepSamples(0);
  EXPECT_EQ(s[20000], 1000);
  // The ring's last frame is 2049 frames into the fill, pattern index 49; frame 0 then carries on
  // with index 50.
  EXPECT_EQ(s[22049], 1000 + 2049 % 100);
  EXPECT_EQ(s[0], 1000 + 2050 % 100);
  EXPECT_EQ(s[3461], 1000 + 5511 % 100);
  // The next fill continues the pattern where it stopped.
  ASSERT_EQ(FillBeepBuffer(0), 0);
  EXPECT_EQ(s[3462], 1000 + 5512 % 100);
  // A step of 97 shares no factor with the pattern length of 100, so the samples checked fall on
  // varying pattern indices.
  for (uint32_t frame = 20000; frame < 20000 + 2 * 5512; frame += 97) {
    EXPECT_EQ(s[frame % 22050], 1000 + int((frame - 20000) % 100)) << frame;
  }
  EXPECT_EQ(FillBeepBuffer(3), -1);
}

TEST_F(SoundBuffer, BeepServicingFillsOnlyWhenTheCursorIsClose) {
  ASSERT_EQ(CreateBeepBuffers(), 0);
  BeepBufferRecord& beep = g_SoundSystem.beeps[1];
  beep.pattern = Pattern(7);
  beep.patternLength = 7;
  beep.writeFrame = 10000;
  // Not playing: no fill.
  ServiceBeepBuffers(1000);
  EXPECT_EQ(beep.writeFrame, 10000u);
  SBuf_Play(&beep.buffer, 1);
  // Cursor offsets are bytes, 2 to a frame. Here the data runs 6000 frames ahead of the cursor,
  // enough to need no fill; at 100 frames ahead, below, one fill is made.
  SBuf_SetCursor(&beep.buffer, (10000 - 6000) * 2);
  ServiceBeepBuffers(1000);
  EXPECT_EQ(beep.writeFrame, 10000u);
  SBuf_SetCursor(&beep.buffer, (10000 - 100) * 2);
  ServiceBeepBuffers(1000);
  EXPECT_EQ(beep.writeFrame, 10000u + 5512u);
  // Equal frames count as a full ring.
  SBuf_SetCursor(&beep.buffer, beep.writeFrame * 2);
  ServiceBeepBuffers(1000);
  EXPECT_EQ(beep.writeFrame, 10000u + 5512u);
}

TEST_F(SoundBuffer, BeepTimedActionsRunAfterFifteenMilliseconds) {
  ASSERT_EQ(CreateBeepBuffers(), 0);
  BeepBufferRecord& beep = g_SoundSystem.beeps[2];
  SBuf_Play(&beep.buffer, 1);
  SBuf_SetChannelVolume(&beep.buffer, 0, -5000);
  beep.volumeRestorePending = 1;
  beep.volumeRestoreTime = 1000;
  beep.stopPending = 1;
  beep.stopTime = 1005;
  // An action runs once more than 15 ms have passed: 1015 - 1000 is exactly 15 and still waits,
  // 1016 runs it. The stop set at 1005 is then only 11 ms old and stays pending.
  ServiceBeepBuffers(1015);
  EXPECT_EQ(beep.volumeRestorePending, 1);
  ServiceBeepBuffers(1016);
  EXPECT_EQ(beep.volumeRestorePending, 0);
  EXPECT_EQ(beep.buffer.volume[0], 0);
  // The restore also refreshes the gain the mixer uses, not just the stored level.
  EXPECT_EQ(beep.buffer.volumeFactor, 1.0f);
  EXPECT_EQ(beep.stopPending, 1);
  EXPECT_EQ(beep.buffer.playing, 1);
  // A clock that went backwards runs the action at once.
  ServiceBeepBuffers(10);
  EXPECT_EQ(beep.stopPending, 0);
  EXPECT_EQ(beep.buffer.playing, 0);
  EXPECT_EQ(ReleaseBeepBuffers(), 0);
  EXPECT_EQ(beep.buffer.valid, 0);
}

TEST_F(SoundBuffer, CaptureHeader) {
  uint8_t h[CAPTURE_HEADER_BYTES];
  // The header takes 46 bytes because the fmt chunk has 18 bytes. The RIFF size leaves out the
  // first 8 bytes, hence 38 plus the data at 4 bytes per frame.
  BuildCaptureHeader(h, 44100);
  const uint8_t expected[CAPTURE_HEADER_BYTES] = {
      'R', 'I', 'F', 'F', 0x36, 0xB1, 0x02, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      18,  0,   0,   0,   1,    0,    2,    0,    0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,
      4,   0,   16,  0,   0,    0,    'd',  'a',  't', 'a', 0x10, 0xB1, 0x02, 0x00};
  EXPECT_EQ(std::memcmp(h, expected, sizeof expected), 0);
  // 38 + 4 x 44100 = 176438 = 0x2B136; 4 x 44100 = 176400 = 0x2B110.
  EXPECT_EQ(h[4] | h[5] << 8 | h[6] << 16, 176438);
  EXPECT_EQ(h[42] | h[43] << 8 | h[44] << 16, 176400);
  // With no capture running there is nothing to finish, and the call reports -1.
  g_SoundSystem.capturing = 0;
  EXPECT_EQ(FinishCaptureFile(), -1);
}

}  // namespace
