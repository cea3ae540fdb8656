// Sound and SoftSound handles through the sound system with the virtual output (both
// builds): playback settings and the conversion of a normal Sound into a stream, loop
// points, loading sound file images from memory (whole, streamed, and the stream fallbacks),
// SoftSounds with their conversions, time stretch and resampling, soft-sound players and
// their refill, the music stop, and the pitch and speed change at load. The sound thread's
// steps are driven by hand between mixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ZkMemory.h"
#include "ZkOggTestSupport.h"
#include "ZkSoundConvert.h"
#include "ZkSoundFixtureFiles.h"
#include "ZkSoundTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;
constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Ramp16(int frames, int channels = 1) {
  std::vector<int16_t> s;
  for (int i = 0; i < frames; i++) {
    for (int c = 0; c < channels; c++) s.push_back(int16_t((i * (37 + 54 * c)) % 2000 - 1000 + c));
  }
  return s;
}

std::vector<int16_t> Tone16(double hz, int rate, int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames));
  for (int i = 0; i < frames; i++) s[size_t(i)] = int16_t(12000.0 * std::sin(2.0 * kPi * hz * i / rate));
  return s;
}

// Frequency of mono 16-bit samples from their rising zero crossings.
double Frequency(const int16_t* s, size_t n, double rate) {
  int crossings = 0;
  size_t first = 0;
  size_t last = 0;
  for (size_t i = 1; i < n; i++) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  return crossings < 2 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

// Mono output of a mix (the left channel).
std::vector<int16_t> Left(const std::vector<int16_t>& stereo) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

void EnterSoundLock() { EnterTracedLock(SoundTypeLock(), __FILE__, __LINE__); }

class SoundHandles : public ::testing::Test {
 protected:
  void SetUp() override { Start(MixerFormat(44100, 16, 16, false)); }
  void TearDown() override { Stop(); }
  void Start(const MixerOutputFormat& format) {
    UseVirtualSoundOutput(format, 4096);
    UseFakeDecoder();
    ASSERT_EQ(InitializeSoundSystem(), 0);
  }
  void Stop() {
    TerminateSoundSystem();
    ReleaseVirtualSoundOutput();
    RestoreDecoder();
  }

  // A Sound loaded from a WAVE image of these samples (copies for overlapping plays).
  int Load(const D_WAVEFORMATEX& f, const void* pcm, size_t bytes, int copies = 1, LoadSoundParam* given = nullptr) {
    const Bytes image = WaveImage(f, pcm, bytes);
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    if (given != nullptr) p = *given;
    return LoadSoundFromMemImage(&p, 1, -1, image.data(), image.size(), copies, -1, 0, 0);
  }
  int LoadMono(const std::vector<int16_t>& s, int copies = 1, int rate = 44100) {
    return Load(PcmFormat(1, rate, 16), s.data(), s.size() * 2, copies);
  }
  // A stream Sound of fake sources (memory images).
  int FakeStream(const std::vector<FakeSoundSpec>& sources, int share = -1) {
    const int h = CreateSoundHandle(0, 0, 0);
    for (const FakeSoundSpec& s : sources) {
      const Bytes file = FakeSoundFile(s);
      LoadSoundParam p;
      InitLoadSoundParam(&p);
      EXPECT_EQ(AddStreamSoundFromMemImage(&p, file.data(), file.size(), 0, h, STREAM_SOURCE_MEMORY, share, 0), 0);
    }
    return h;
  }
  static FakeSoundSpec Fake(int64_t bytes, uint8_t seed, D_WAVEFORMATEX format = PcmFormat(2, 44100, 16)) {
    FakeSoundSpec s;
    s.format = format;
    s.bytes = bytes;
    s.seed = seed;
    return s;
  }
  // Mixes `frames` frames of 16-bit stereo, running the sound steps every 10 ms of output.
  std::vector<int16_t> Run(int frames) {
    std::vector<int16_t> out;
    for (int done = 0; done < frames; done += 441) {
      const std::vector<int16_t> piece = MixInt16(std::min(441, frames - done));
      out.insert(out.end(), piece.begin(), piece.end());
      ProcessAllStreamSounds();
      ProcessAllSoftSoundPlayers();
    }
    return out;
  }
  int SoftSoundCount() const { return g_HandleTypeTable[HANDLETYPE_SOFTSOUND].count; }
  // After a move to `place` that a playing Opus stream of `frames` frames took: what it plays to
  // its end is `ref` from there once opusfile's preroll has settled (4800 frames, then within 128
  // steps), and it has then ended, back at its start.
  void ExpectPlaysOnToItsEndFrom(int h, const std::vector<int16_t>& ref, int64_t frames, int64_t place);
};

// --- Playback settings ---------------------------------------------------------------------------

TEST_F(SoundHandles, VolumeLevelsReadBackAndStayInRange) {
  const int h = LoadMono(Ramp16(1000), 2);
  SoundRecord* r = GetSoundRecord(h);
  ASSERT_EQ(r->copyCount, 2);
  struct Case {
    int volume;
    int32_t level;
    int readBack;
  };
  for (const Case& c : {Case{7000, -3000, 7000}, Case{12000, 2000, 12000}, Case{-5, -10000, 0}, Case{10000, 0, 10000},
                        Case{30000, 10000, 20000}, Case{INT32_MIN, -10000, 0}, Case{INT32_MAX, 10000, 20000}}) {
    SCOPED_TRACE(c.volume);
    ASSERT_EQ(SetSoundVolume(c.volume, h), 0);
    for (int ch = 0; ch < 8; ch++) {
      EXPECT_EQ(r->volume[ch], c.level);
      EXPECT_EQ(r->copies[1].volume[ch], c.level);
      EXPECT_EQ(GetSoundChannelVolume(ch, h), c.readBack);
    }
    EXPECT_TRUE(std::isfinite(r->copies[0].volumeFactor));
  }
  EXPECT_EQ(GetSoundChannelVolume(8, h), -1);
  EXPECT_EQ(GetSoundChannelVolume(-1, h), -1);
  EXPECT_EQ(SetSoundVolume(5000, h + 1), -1);
}

TEST_F(SoundHandles, PanFrequencyAndTheSpeedFactor) {
  const int h = LoadMono(Ramp16(1000, 1), 2, 22050);
  SoundRecord* r = GetSoundRecord(h);
  EXPECT_EQ(GetSoundFrequency(h), 22050) << "a buffer at its own rate reads its format's rate";
  for (const auto& c : {std::pair<int, int>{20000, 10000}, {-20000, -10000}, {-1, -1}, {2500, 2500}}) {
    ASSERT_EQ(SetSoundPan(c.first, h), 0);
    EXPECT_EQ(r->pan, c.second);
    EXPECT_EQ(r->copies[1].pan, c.second);
    EXPECT_EQ(GetSoundPan(h), c.second);
  }
  ASSERT_EQ(SetSoundFrequency(-1, h), 0);
  EXPECT_EQ(r->frequency, 0);
  EXPECT_EQ(GetSoundFrequency(h), 22050);
  r->speedFlag = 1;
  r->speedFactor = 1.5f;
  ASSERT_EQ(SetSoundFrequency(22050, h), 0);
  EXPECT_EQ(r->frequency, 22050);
  EXPECT_EQ(r->copies[0].frequency, 33075);
  EXPECT_EQ(r->copies[1].frequency, 33075);
  EXPECT_EQ(GetSoundFrequency(h), 33075);
  // A huge factor saturates instead of overflowing the conversion.
  r->speedFactor = 1e30f;
  ASSERT_EQ(SetSoundFrequency(22050, h), 0);
  EXPECT_EQ(r->copies[0].frequency, INT32_MAX);
}

TEST_F(SoundHandles, PositionsOfANormalSoundFollowTheCopyUsedLast) {
  const int h = LoadMono(Ramp16(44100), 2);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  MixInt16(300);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  MixInt16(100);
  EXPECT_EQ(GetSoundRecord(h)->currentCopy, 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 200) << "the second play's copy, 100 frames in";
  ASSERT_EQ(SetSoundCurrentPosition(2000, h), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 2000);
  ASSERT_EQ(SetSoundPlayTime(500, h), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 44100);
  SBuf_Stop(&GetSoundRecord(h)->copies[1], 0);
  const std::vector<int16_t> samples = Ramp16(44100);
  EXPECT_EQ(Left(MixInt16(3)), (std::vector<int16_t>{samples[22050], samples[22051], samples[22052]}));
  EXPECT_EQ(SetSoundCurrentPosition(88200, h), -1) << "past the end";
  EXPECT_EQ(SetSoundPlayTime(-1, h), -1);
  EXPECT_EQ(GetSoundTotalSamples(h, 0), 44100);
}

TEST_F(SoundHandles, StreamSettingsGoToTheRingThatPlays) {
  const int lender = FakeStream({Fake(176400, 1)});
  const int borrower = FakeStream({Fake(176400, 2)}, lender);
  SoundRecord* l = GetSoundRecord(lender);
  ASSERT_EQ(SetSoundVolume(6000, borrower), 0);
  ASSERT_EQ(SetSoundPan(-3000, borrower), 0);
  ASSERT_EQ(SetSoundFrequency(22050, borrower), 0);
  EXPECT_EQ(l->copies[0].pan, 0) << "the borrower has no ring of its own yet";
  ASSERT_EQ(PlaySoundHandle(lender, SOUND_PLAY_LOOP, 1), 0);
  ASSERT_EQ(PlaySoundHandle(borrower, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(CheckSoundPlaying(lender), 0);
  EXPECT_EQ(l->copies[0].pan, -3000);
  EXPECT_EQ(l->copies[0].volume[3], -4000);
  EXPECT_EQ(l->copies[0].frequency, 22050);
  EXPECT_EQ(GetSoundPan(borrower), -3000);
  EXPECT_EQ(GetSoundPan(lender), -1) << "the ring is held by the borrower";
  // A stream of two sources has no seek.
  const int two = FakeStream({Fake(4000, 1), Fake(4000, 2)});
  EXPECT_EQ(SetSoundCurrentPosition(0, two), -1);
  EXPECT_EQ(SetSoundPlayTime(0, two), -1);
}

TEST_F(SoundHandles, StreamPlayPreparation) {
  const int h = FakeStream({Fake(44100 * 4, 3)});  // one second
  SoundRecord* r = GetSoundRecord(h);
  // Primed, nothing played: top-position 1 neither resets nor primes again.
  ASSERT_EQ(PrimeStreamSound(h, 0), 0);
  ResetFakeDecoderReads();
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(FakeDecoderReads(), 0);
  Run(4410);
  EnterSoundLock();
  EXPECT_EQ(SelectStreamPlayBuffer(h, r, SOUND_PLAY_BACK, 0, nullptr), 1) << "playing, top-position 0";
  LeaveTracedLock(SoundTypeLock());
  // Play to the tail, stop during it before its end is heard: type 0 (no change in bit 1)
  // resumes the tail; type 3 writes the ring again from where the stream stands, through its end
  // into loop play.
  Run(35280);
  ASSERT_EQ(r->ended, 1);
  ASSERT_EQ(r->tail, 1);
  StopSoundHandle(h);
  EnterSoundLock();
  EXPECT_EQ(SelectStreamPlayBuffer(h, r, SOUND_PLAY_WAIT, 0, nullptr), 0);
  EXPECT_EQ(r->ended, 1);
  const uint64_t stood = r->playedPosition;
  EXPECT_EQ(stood, 39690u * 4);
  EXPECT_EQ(SelectStreamPlayBuffer(h, r, SOUND_PLAY_LOOP, 0, nullptr), 0);
  EXPECT_EQ(r->playedPosition, stood);
  EXPECT_EQ(r->active, 1) << "primed again";
  EXPECT_EQ(r->tail, 0);
  EXPECT_EQ(r->wrapPending, 1) << "its end's jump to its start is in the ring";
  LeaveTracedLock(SoundTypeLock());
  // Looped through its end, stopped, and played where it stands without looping: from the
  // beginning. Played so again (looping) before its end comes round, it goes on where it stands.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 0), 0);
  Run(4410 + 2205);
  ASSERT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 2205 * 4);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 0);
  Run(2205);
  ASSERT_EQ(StopSoundHandle(h), 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 0), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 2205 * 4);
}

// A short stream whose decoder refuses every place but the one it stands at, written through its
// end by its prime: moved while it does not play, its play from there is refused (-1) and it stays
// where it stood, its ring as the prime wrote it; played then from the top in the other kind of
// play (looping), that ring is written again and the decoder refuses the start: that play is
// refused too, and nothing is heard (the ring of one pass through the sound is not played as a
// loop).
TEST_F(SoundHandles, AShortStreamWhoseDecoderRefusesItsStartDoesNotPlayItsRingInTheOtherKind) {
  FakeSoundSpec spec = Fake(11025 * 4, 5);
  spec.flags = FAKE_REFUSE_SEEK;
  const int h = FakeStream({spec});
  ASSERT_EQ(PrimeStreamSound(h, 0), 0);
  ASSERT_EQ(SetSoundCurrentPosition(4000 * 4, h), 0);
  EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 0), -1);
  EXPECT_EQ(GetSoundCurrentPosition(h), 0);
  EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), -1);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  EXPECT_EQ(Run(4410), std::vector<int16_t>(4410 * 2, 0));
}

TEST_F(SoundHandles, ANormalSoundBecomesAStreamUnderTheSameHandle) {
  const std::vector<int16_t> samples = Ramp16(20000);
  const int h = LoadMono(samples, 2);
  SoundRecord* r = GetSoundRecord(h);
  ASSERT_EQ(r->kind, 0);
  ASSERT_EQ(SetSoundVolume(8000, h), 0);
  r->copies[0].volume[1] = -500;
  r->copies[1].volume[1] = -500;
  ASSERT_EQ(SetSoundPan(3000, h), 0);
  ASSERT_EQ(SetSoundFrequency(30000, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  ASSERT_EQ(SetSoundFrequency(44100, h), 0);
  MixInt16(1000);
  StopSoundHandle(h);
  r->speedFlag = 1;
  r->speedFactor = 2.0f;
  r->nextPanSet = 1;
  ASSERT_EQ(ConvertSoundToStream(h), 0);
  r = GetSoundRecord(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 1);
  EXPECT_EQ(GetSoundCurrentPosition(h), 2000);
  EXPECT_EQ(GetSoundPan(h), 3000);
  EXPECT_EQ(GetSoundFrequency(h), 44100);
  for (int ch = 0; ch < 8; ch++) EXPECT_EQ(GetSoundChannelVolume(ch, h), 8000) << ch;
  EXPECT_EQ(r->speedFlag, 0);
  EXPECT_EQ(r->nextPanSet, 0);
  EXPECT_EQ(ConvertSoundToStream(h), 0) << "a stream already";
  // It plays on from the carried position.
  SetSoundVolume(10000, h);
  SetSoundPan(0, h);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
  EXPECT_EQ(Left(Run(3000)), std::vector<int16_t>(samples.begin() + 1000, samples.begin() + 4000));
}

TEST_F(SoundHandles, TheConversionCarriesOverOnlyWhatItCouldRead) {
  // No buffer copies: every getter fails, and nothing of theirs reaches the stream.
  const std::vector<int16_t> samples = Ramp16(5000);
  const int h = LoadMono(samples, 0);
  ASSERT_EQ(GetSoundRecord(h)->copyCount, 0);
  EXPECT_EQ(GetSoundChannelVolume(0, h), -1);
  EXPECT_EQ(GetSoundCurrentPosition(h), -1);
  EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), -1) << "a Sound without copies cannot play";
  ASSERT_EQ(ConvertSoundToStream(h), 0);
  EXPECT_EQ(GetSoundChannelVolume(0, h), 10000);
  EXPECT_EQ(GetSoundPan(h), 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(Left(Run(5000)), samples);
  // A Sound without PCM has nothing to convert and stays as it is.
  const int empty = CreateSoundHandle(0, 0, 0);
  EXPECT_EQ(ConvertSoundToStream(empty), -1);
  EXPECT_NE(GetSoundRecord(empty), nullptr);
}

// --- Loop points ---------------------------------------------------------------------------------

TEST_F(SoundHandles, LoopPositionsBoundsAndRemoval) {
  const int h = LoadMono(Ramp16(1000));
  EXPECT_EQ(SetSoundLoopPointSample(1000, h, 0), -1);
  EXPECT_EQ(GetSoundRecord(h)->kind, 0) << "a refused position converts nothing";
  // A range whose end lies past the Sound's end is refused before its start is taken: a Sound
  // loaded whole that plays goes on playing as it was.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
  EXPECT_EQ(SetSoundLoopRangeSamples(10, 1001, h, 0), -1);
  EXPECT_EQ(SetSoundLoopRangeTime(1, 23, h, 0), -1) << "23 ms is frame 1014";
  EXPECT_EQ(GetSoundRecord(h)->kind, 0);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  EXPECT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(SetSoundLoopPointSample(-5, h, 0), -1);
  EXPECT_EQ(SetSoundLoopPointSample(999, h, 0), 0);
  SoundRecord* r = GetSoundRecord(h);
  EXPECT_EQ(r->kind, 1);
  EXPECT_EQ(r->sources[0].loopPoint, 999);
  EXPECT_EQ(r->sources[0].repeatCount, -1);
  EXPECT_EQ(SetSoundLoopJumpSample(1000, h, 0), -1);
  EXPECT_EQ(SetSoundLoopJumpSample(500, h, 0), 0);
  EXPECT_EQ(r->sources[0].loopJumpSample, 500);
  EXPECT_EQ(SetSoundLoopRangeSamples(-1, -1, h, 0), -1) << "start not below end";
  EXPECT_EQ(SetSoundLoopRangeSamples(600, 500, h, 0), -1);
  EXPECT_EQ(SetSoundLoopRangeSamples(600, 1001, h, 0), -1);
  EXPECT_EQ(r->sources[0].loopPoint, 999) << "the refused range leaves the loop as it was";
  EXPECT_EQ(r->sources[0].loopJumpSample, 500);
  EXPECT_EQ(SetSoundLoopRangeSamples(600, 999, h, 0), 0);
  EXPECT_EQ(r->sources[0].loopPoint, 600);
  EXPECT_EQ(r->sources[0].loopJumpSample, 999);
  // A range to the Sound's end loops from its end: no jump.
  EXPECT_EQ(SetSoundLoopRangeSamples(700, 1000, h, 0), 0);
  EXPECT_EQ(r->sources[0].loopPoint, 700);
  EXPECT_EQ(r->sources[0].loopJumpSample, -1);
  EXPECT_EQ(SetSoundLoopPointSample(-1, h, 0), 0);
  EXPECT_EQ(r->sources[0].loopPoint, 0);
  EXPECT_EQ(r->sources[0].repeatCount, 0);
  EXPECT_EQ(SetSoundLoopJumpSample(-1, h, 0), 0);
  EXPECT_EQ(r->sources[0].loopJumpSample, -1);
  // Milliseconds at the Sound's rate; -1 removes, other negative times are refused.
  EXPECT_EQ(SetSoundLoopRangeTime(5, 20, h, 0), 0);
  EXPECT_EQ(r->sources[0].loopPoint, 220);
  EXPECT_EQ(r->sources[0].loopJumpSample, 882);
  EXPECT_EQ(SetSoundLoopJumpTime(-1, h, 0), 0);
  EXPECT_EQ(r->sources[0].loopJumpSample, -1);
  EXPECT_EQ(SetSoundLoopPointTime(-2, h, 0), -1);
  // Removing needs no length: a stream that cannot tell its length still takes -1.
  FakeSoundSpec unknown = Fake(40000, 1);
  unknown.flags = FAKE_UNKNOWN_LENGTH;
  const int u = FakeStream({unknown});
  EXPECT_EQ(SetSoundLoopPointSample(-1, u, 0), 0);
  EXPECT_EQ(SetSoundLoopJumpSample(-1, u, 0), 0);
  EXPECT_EQ(SetSoundLoopPointSample(5, u, 0), -1);
  // Inside a load job a normal Sound is not converted.
  const int other = LoadMono(Ramp16(1000));
  EXPECT_EQ(SetSoundLoopPointSample(10, other, 1), -1);
  EXPECT_EQ(GetSoundRecord(other)->kind, 0);
}

TEST_F(SoundHandles, ALoopRangePlaysBetweenItsPoints) {
  const std::vector<int16_t> samples = Ramp16(2000);
  const int h = LoadMono(samples);
  ASSERT_EQ(SetSoundLoopRangeSamples(500, 1500, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  std::vector<int16_t> want(samples.begin(), samples.begin() + 1500);
  for (int k = 0; k < 3; k++) want.insert(want.end(), samples.begin() + 500, samples.begin() + 1500);
  EXPECT_EQ(Left(Run(4500)), want);
}

TEST_F(SoundHandles, AJumpBehindTheDecodedDataIsDecodedAgain) {
  // Three seconds; after half a second the ring holds data well past 0.6 s. The loop range
  // 0.1 s .. 0.6 s set then must take effect at 0.6 s, not after the stale data.
  std::vector<int16_t> samples(44100 * 3);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = int16_t(i % 30000);
  const int h = LoadMono(samples);
  ASSERT_EQ(ConvertSoundToStream(h), 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  std::vector<int16_t> out = Left(Run(22050));
  ASSERT_GT(GetSoundRecord(h)->sourceBytePosition, 26460 * 2);
  ASSERT_EQ(SetSoundLoopRangeSamples(4410, 26460, h), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  const std::vector<int16_t> more = Left(Run(44100));
  out.insert(out.end(), more.begin(), more.end());
  std::vector<int16_t> want(samples.begin(), samples.begin() + 26460);
  while (want.size() < out.size()) want.insert(want.end(), samples.begin() + 4410, samples.begin() + 26460);
  want.resize(out.size());
  EXPECT_EQ(out, want);
}

// A WAVE file's smpl loop plays its end frame before it goes back to its start; a loop that
// ends at the file's last frame goes on over the whole tail. The files are sox's, with the
// chunk appended; what each must sound like comes from the chunk's layout
// (tools/sound-fixtures.py).
TEST_F(SoundHandles, ASmplLoopPlaysItsEndFrameToo) {
  for (const std::string name : {"SmplLoop", "SmplLoopEnd"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadSoundFixture(name + ".wav");
    const Bytes played = ReadSoundFixture(name + "Played.raw");
    ASSERT_EQ(played.size(), 24000u);
    std::vector<int16_t> want(played.size() / 2);
    std::memcpy(want.data(), played.data(), played.size());
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    const int h = LoadSoundFromMemImage(&p, 1, -1, file.data(), file.size(), 1, -1, 0, 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    const std::vector<int16_t> got = Left(Run(int(want.size())));
    ASSERT_EQ(got.size(), want.size());
    const auto differ = std::mismatch(got.begin(), got.end(), want.begin());
    const long first = differ.first == got.end() ? -1 : long(differ.first - got.begin());
    EXPECT_EQ(first, -1) << "the first frame that differs holds " << (first < 0 ? 0 : got[size_t(first)])
                         << ", not " << (first < 0 ? 0 : want[size_t(first)]);
    DeleteHandle(h);
  }
}

TEST_F(SoundHandles, SoundsOfTwoSourcesTakeNoLoopPositions) {
  const int h = FakeStream({Fake(4000, 1), Fake(4000, 2)});
  EXPECT_EQ(SetSoundLoopPointSample(10, h, 0), -1);
  EXPECT_TRUE(SoundLogHas(
      u"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません"));
  EXPECT_EQ(SetSoundLoopJumpSample(10, h, 0), -1);
  EXPECT_TRUE(SoundLogHas(
      u"二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません"));
}

// Expects `got` (16-bit stereo output) to hold `want` within tolerance, sample for sample, and
// names the first frame that does not.
void ExpectHeard(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    if (std::abs(int(got[i]) - int(want[i])) > tolerance) {
      ADD_FAILURE() << "frame " << i / 2 << " channel " << i % 2 << " holds " << got[i] << ", not " << want[i]
                    << " (of " << got.size() / 2 << " frames)";
      return;
    }
  }
}

// Stereo samples as the mixer gives them back: a mono reference in both channels.
std::vector<int16_t> AsStereo(const Bytes& raw, int channels) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 2 <= raw.size(); i += 2) {
    const int16_t v = int16_t(raw[i] | raw[i + 1] << 8);
    out.push_back(v);
    if (channels == 1) out.push_back(v);
  }
  return out;
}

// Frames [from, from + count) of a stereo run, with frames past its end silent.
std::vector<int16_t> FramesOf(const std::vector<int16_t>& stereo, size_t from, size_t count) {
  std::vector<int16_t> out(count * 2, 0);
  for (size_t i = 0; i < count && (from + i) * 2 < stereo.size(); i++) {
    out[i * 2] = stereo[(from + i) * 2];
    out[i * 2 + 1] = stereo[(from + i) * 2 + 1];
  }
  return out;
}

void SoundHandles::ExpectPlaysOnToItsEndFrom(int h, const std::vector<int16_t>& ref, int64_t frames,
                                             int64_t place) {
  const size_t rest = size_t(frames - place);
  const std::vector<int16_t> got = Run(int(rest) + 4800);
  ExpectHeard(FramesOf(got, 4800, rest - 4800), FramesOf(ref, size_t(place) + 4800, rest - 4800), 128);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 0);
}

// A sound file image loaded whole (create type 0) or as a stream of the image (2), its own
// loop left out unless asked for.
int LoadImage(const Bytes& file, int createType, bool fileLoop = false) {
  LoadSoundParam p;
  InitLoadSoundParam(&p);
  p.createType = createType;
  p.ignoreFileLoopTags = fileLoop ? 0 : 1;
  return LoadSoundFromMemImage(&p, 1, -1, file.data(), file.size(), 1, -1, 0, 0);
}

// A sound played from its start, its reference as heard (16-bit stereo at the file's rate).
struct HeardSound {
  std::string name;
  Bytes file;
  std::vector<int16_t> heard;
  int rate;
  int tolerance;  // Vorbis: libvorbis built apart from oggdec's; Opus: the library dithers
  int64_t frames() const { return int64_t(heard.size() / 2); }
};

HeardSound Fixture(const std::string& file, const std::string& raw, int channels, int rate, int tolerance) {
  return HeardSound{file, ReadSoundFixture(file), AsStereo(ReadSoundFixture(raw), channels), rate, tolerance};
}

HeardSound WaveRamp(const std::string& name, int frames) {
  const std::vector<int16_t> samples = Ramp16(frames, 2);
  return HeardSound{name, WaveImage(PcmFormat(2, 44100, 16), samples.data(), samples.size() * 2), samples, 44100, 0};
}

// Plays with play type 0 on a thread of its own while the sound steps run here; whether the
// play returned 0 within two seconds of output (else the Sound is stopped, which ends the
// wait).
bool WaitingPlayReturns(int h, const std::function<void()>& step) {
  std::atomic<int> result{-2};
  std::thread play([&] { result = PlaySoundHandle(h, SOUND_PLAY_WAIT, 0); });
  for (int i = 0; i < 200 && result == -2; i++) {
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool returned = result != -2;
  if (!returned) StopSoundHandle(h);
  play.join();
  return returned && result == 0;
}

// A loop range whose start is -1 takes the loop away and makes its end where the Sound ends:
// played once it ends there (stopped and back at its start), looping play goes on from its
// start; in samples and in milliseconds, loaded whole (made a stream, stopped where it stood,
// then played on from there) and streamed (played on), also after a loop whose jumps the ring
// held already. An end at the Sound's length leaves no loop and no other end. A stream given an
// end behind the place it plays goes on at once as at that end: at the loop's start, or with a
// start of -1 from its start in looping play, else it ends. A start below -1, or an end past the
// length, is refused and changes nothing. A second of 16-bit stereo ramp; the range is set while
// it plays, 4410 frames in unless said.
TEST_F(SoundHandles, ALoopRangeFromMinusOneEndsTheSoundAtItsEnd) {
  const HeardSound s = WaveRamp("a second of WAVE", 44100);
  const int64_t frames = s.frames();
  const struct {
    const char* name;
    int createType;
    int type;           // the play's type
    bool loopBefore;    // a loop 100 .. 4000 set before the play
    bool time;          // the range in milliseconds
    int64_t start;      // the range, in frames (whole milliseconds)
    int64_t end;
    int64_t setAt;      // the frame the Sound stands at when the range is set
  } cases[] = {
      {"loaded whole, once", 0, SOUND_PLAY_BACK, false, false, -1, 30870, 4410},
      {"loaded whole, once, in milliseconds", 0, SOUND_PLAY_BACK, false, true, -1, 30870, 4410},
      {"loaded whole, looping", 0, SOUND_PLAY_LOOP, false, false, -1, 30870, 4410},
      {"streamed, once", 2, SOUND_PLAY_BACK, false, false, -1, 30870, 4410},
      {"streamed, once, in milliseconds", 2, SOUND_PLAY_BACK, false, true, -1, 30870, 4410},
      {"streamed, looping", 2, SOUND_PLAY_LOOP, false, false, -1, 30870, 4410},
      {"streamed after a loop, once", 2, SOUND_PLAY_BACK, true, false, -1, 30870, 3900},
      {"loaded whole after a loop, once", 0, SOUND_PLAY_BACK, true, false, -1, 30870, 3900},
      {"streamed after a loop, an end at the length", 2, SOUND_PLAY_BACK, true, false, -1, 44100, 3900},
      {"loaded whole, an end at the length", 0, SOUND_PLAY_BACK, false, false, -1, 44100, 4410},
      {"streamed, looping, an end behind", 2, SOUND_PLAY_LOOP, false, false, -1, 20000, 30000},
      {"streamed, once, an end behind", 2, SOUND_PLAY_BACK, false, false, -1, 20000, 30000},
      {"streamed, once, a loop behind", 2, SOUND_PLAY_BACK, false, false, 100, 4000, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int h = LoadImage(s.file, c.createType);
    ASSERT_GE(h, 0);
    if (c.loopBefore) {
      ASSERT_EQ(SetSoundLoopRangeSamples(100, 4000, h), 0);
    }
    // Played up to where the range is set (into the first pass of the loop before: the ring
    // holds its jump back to 100 ahead of the cursor).
    ASSERT_EQ(PlaySoundHandle(h, c.type, 1), 0);
    ExpectHeard(Run(int(c.setAt)), FramesOf(s.heard, 0, size_t(c.setAt)), 0);
    const bool wasWhole = GetSoundRecord(h)->kind == 0;
    // Refused, changing nothing.
    EXPECT_EQ(SetSoundLoopRangeSamples(-2, c.end, h), -1);
    EXPECT_EQ(SetSoundLoopRangeSamples(-1, frames + 1, h), -1);
    EXPECT_EQ(SetSoundLoopRangeTime(-2, c.end * 1000 / 44100, h), -1);
    EXPECT_EQ(SetSoundLoopRangeSamples(-1, -1, h), -1);
    EXPECT_EQ(GetSoundRecord(h)->kind, wasWhole ? 0 : 1);
    EXPECT_EQ(CheckSoundPlaying(h), 1);
    if (c.time) {
      ASSERT_EQ(SetSoundLoopRangeTime(c.start, c.end * 1000 / 44100, h), 0);
    } else {
      ASSERT_EQ(SetSoundLoopRangeSamples(c.start, c.end, h), 0);
    }
    // Only a loop end inside the Sound makes a Sound loaded whole a stream, which stops it.
    const bool converted = wasWhole && c.end < frames;
    EXPECT_EQ(GetSoundRecord(h)->kind, converted || !wasWhole ? 1 : 0);
    const bool loops = c.type == SOUND_PLAY_LOOP;
    int64_t at = c.setAt;
    bool ended = false;
    // At the end: the loop's start, else the Sound's start in looping play, else it ends.
    const auto atEnd = [&] {
      if (c.start >= 0 || loops) {
        at = c.start >= 0 ? c.start : 0;
      } else {
        ended = true;
      }
    };
    const bool behind = at >= c.end;
    if (behind) atEnd();
    EXPECT_EQ(CheckSoundPlaying(h), converted || ended ? 0 : 1);
    // (A jump written where the cursor stands is taken into the position at its first frame.)
    if (!behind || ended) {
      EXPECT_EQ(GetSoundCurrentPosition(h), ended ? 0 : at * 4);
    }
    if (converted) {
      ASSERT_EQ(PlaySoundHandle(h, c.type, 0), 0);
    }
    const int64_t heard = 2 * frames;
    std::vector<int16_t> want;
    for (int64_t i = 0; i < heard; i++) {
      if (!ended && at >= c.end) atEnd();
      const std::vector<int16_t> frame = ended ? std::vector<int16_t>(2, 0) : FramesOf(s.heard, size_t(at), 1);
      want.insert(want.end(), frame.begin(), frame.end());
      if (!ended) at++;
    }
    ExpectHeard(Run(int(heard)), want, 0);
    EXPECT_EQ(CheckSoundPlaying(h), ended ? 0 : 1);
    // Played to its end, a stream is back at its start and a Sound loaded whole stands at its end.
    if (!ended) {
      if (at >= c.end) atEnd();
      EXPECT_EQ(GetSoundCurrentPosition(h), at * 4);
    } else {
      EXPECT_EQ(GetSoundCurrentPosition(h), GetSoundRecord(h)->kind == 0 ? frames * 4 : 0);
    }
    DeleteHandle(h);
  }
}

// A stream Sound whose decoder refuses a position does not move there, and nothing of it
// plays twice. The play that would start from there fails and leaves the Sound where it
// would have been heard from (its start after the load, where it stopped after part of it
// played), and the next play goes on from there to the end; a move refused while it plays
// leaves it playing on as it was, every frame to its end; a loop point the decoder refuses
// ends the sound at its loop end. The file is opusenc's 2 s stereo sine with a damaged
// granule position, which opusfile refuses to seek into from 1.08 s on, also from where its
// reader stands ahead of what is heard (tools/sound-fixtures.py); the samples are opusdec's.
// Opus output is dithered (a few steps); after a seek that is taken the decoder starts again
// and settles within tens of milliseconds (one frame off is hundreds of steps).
TEST_F(SoundHandles, AStreamDoesNotMoveToAPositionItsDecoderRefuses) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  const Bytes file = ReadSoundFixture("OpusBadGranule.opus");
  // opusdec goes on past the file's length with 648 frames of the encoder's padding (the
  // damaged page throws its trimming of the end): the sound is the 96000 frames before them.
  const std::vector<int16_t> decoded = AsStereo(ReadSoundFixture("OpusBadGranule.raw"), 2);
  ASSERT_EQ(decoded.size(), 96648u * 2);
  const size_t frames = 96000;
  const std::vector<int16_t> ref(decoded.begin(), decoded.begin() + frames * 2);
  const int h = LoadImage(file, 2);
  ASSERT_GE(h, 0);
  ASSERT_EQ(GetSoundRecord(h)->kind, 1);
  EXPECT_EQ(GetSoundTotalSamples(h, 0), int64_t(frames));
  // Primed at the load: the decoder stands three quarters of a second in.
  EXPECT_EQ(GetSoundRecord(h)->sources[0].decoder.Position, 36000 * 4);

  // Moved while it does not play, right after the load and after part of it has played.
  for (const size_t heard : {size_t(0), size_t(24000)}) {
    SCOPED_TRACE(heard);
    if (heard > 0) {
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      ExpectHeard(Run(int(heard)), FramesOf(ref, 0, heard), 24);
      ASSERT_EQ(StopSoundHandle(h), 0);
    }
    ASSERT_EQ(SetSoundCurrentPosition(60000 * 4, h), 0);
    EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), -1);
    EXPECT_EQ(CheckSoundPlaying(h), 0);
    EXPECT_EQ(GetSoundCurrentPosition(h), int64_t(heard) * 4);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
    ExpectHeard(Run(int(frames - heard) + 4800), FramesOf(ref, heard, frames - heard + 4800), 24);
    EXPECT_EQ(CheckSoundPlaying(h), 0);
    EXPECT_EQ(GetSoundCurrentPosition(h), 0);
  }

  // Moved while it plays: refused, and it plays on as it was to its end.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  ExpectHeard(Run(24000), FramesOf(ref, 0, 24000), 24);
  EXPECT_EQ(SetSoundCurrentPosition(60000 * 4, h), -1);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  std::vector<int16_t> got = Run(36000);
  EXPECT_EQ(GetSoundCurrentPosition(h), 60000 * 4);
  const std::vector<int16_t> rest = Run(int(frames) - 60000 + 4800);
  got.insert(got.end(), rest.begin(), rest.end());
  ExpectHeard(got, FramesOf(ref, 24000, frames - 24000 + 4800), 24);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 0);

  // A position it takes: it plays from there to its end.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  Run(4800);
  ASSERT_EQ(SetSoundCurrentPosition(12000 * 4, h), 0);
  got = Run(int(frames) - 12000 + 4800);
  ExpectHeard(FramesOf(got, 4800, frames - 12000), FramesOf(ref, 12000 + 4800, frames - 12000), 128);
  EXPECT_EQ(CheckSoundPlaying(h), 0);

  // A loop from 1.25 s back to 1.125 s: the decoder refuses the loop point, so the sound ends
  // at the loop's end and falls silent.
  ASSERT_EQ(SetSoundLoopRangeSamples(54000, 60000, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  got = Run(60000 + 24000);
  std::vector<int16_t> want = FramesOf(ref, 0, 60000);
  want.resize(84000 * 2, 0);
  ExpectHeard(got, want, 24);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  DeleteHandle(h);
}

// A damaged page whose granule position still rises but belies its packets (OpusGranuleBack:
// the second audio page of a 3 s sine claims 76000 for 96000, tools/sound-fixtures.py) leads
// opusfile's seek 20000 frames late from 1 s on: a seek there is refused, and the stream plays
// on as it was, every frame to its end, as the file loaded whole and as opusdec decodes it.
// Places before the damage, and well after it, are taken and played from there. Loaded whole
// and streamed, the file tells the same length.
TEST_F(SoundHandles, ASeekThatADamagedPageWouldLeadAstrayIsRefused) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  const HeardSound s = Fixture("OpusGranuleBack.opus", "OpusGranuleBack.raw", 2, 48000, 24);
  const int64_t frames = 144000;
  ASSERT_EQ(s.frames(), frames);
  const int whole = LoadImage(s.file, 0);
  const int h = LoadImage(s.file, 2);
  ASSERT_GE(whole, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(GetSoundTotalSamples(whole, 0), frames);
  EXPECT_EQ(GetSoundTotalSamples(h, 0), frames);
  const SoundRecord* w = GetSoundRecord(whole);
  const int16_t* pcm = static_cast<const int16_t*>(w->pcmData);
  const std::vector<int16_t> loaded(pcm, pcm + w->pcmSize / 2);
  ExpectHeard(loaded, s.heard, s.tolerance);

  // Refused while it plays, at places the damage leads astray: it plays on to its end.
  for (const int64_t place : {int64_t(48000), int64_t(60000), int64_t(80000), int64_t(95000)}) {
    SCOPED_TRACE(place);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    ExpectHeard(Run(24000), FramesOf(loaded, 0, 24000), s.tolerance);
    EXPECT_EQ(SetSoundCurrentPosition(place * 4, h), -1);
    EXPECT_EQ(CheckSoundPlaying(h), 1);
    std::vector<int16_t> got = Run(36000);
    EXPECT_EQ(GetSoundCurrentPosition(h), 60000 * 4);
    const std::vector<int16_t> rest = Run(int(frames - 60000) + 4800);
    got.insert(got.end(), rest.begin(), rest.end());
    ExpectHeard(got, FramesOf(loaded, 24000, size_t(frames) - 24000 + 4800), s.tolerance);
    EXPECT_EQ(CheckSoundPlaying(h), 0);
    EXPECT_EQ(GetSoundCurrentPosition(h), 0);
  }
  // Taken: before the damage, and well after it (opusfile's own preroll settles).
  for (const int64_t place : {int64_t(12000), int64_t(110000)}) {
    SCOPED_TRACE(place);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    Run(4800);
    ASSERT_EQ(SetSoundCurrentPosition(place * 4, h), 0);
    ExpectPlaysOnToItsEndFrom(h, loaded, frames, place);
  }
  DeleteHandle(h);
  DeleteHandle(whole);
}

// Only the pages opusfile reads, and their positions as it takes them, decide where its seek
// is refused. OpusGranuleBack with its second audio page's position put right (96000), then
// (a) with a copy of that page after it whose position says 20000 and whose checksum is not
// made again: libogg passes its bytes over, and opusdec decodes the file as the undamaged
// one; (b) with every audio page's position moved on by 480000 (checksums made again): a link
// that starts late, whose first audio page opusfile takes for its start. Moves while playing
// to places all through the sound are taken and play what opusdec decodes from there (after
// opusfile's preroll settles); both tell 144000 frames streamed and loaded whole.
TEST_F(SoundHandles, SeeksThatOpusfilePlacesRightAreTaken) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  const Bytes damaged = ReadSoundFixture("OpusGranuleBack.opus");
  const std::vector<int16_t> ref = AsStereo(ReadSoundFixture("OpusGranuleBack.raw"), 2);
  const int64_t frames = 144000;
  ASSERT_EQ(int64_t(ref.size() / 2), frames);
  const std::vector<OggPage> pages = OggPages(damaged);
  ASSERT_EQ(pages.size(), 6u);
  const auto setGranule = [](Bytes& file, const OggPage& page, int64_t granule) {
    for (int k = 0; k < 8; k++) file[page.at + 6 + k] = uint8_t(uint64_t(granule) >> (8 * k));
  };
  const auto granuleOf = [](const Bytes& file, const OggPage& page) {
    uint64_t g = 0;
    for (int k = 0; k < 8; k++) g |= uint64_t(file[page.at + 6 + k]) << (8 * k);
    return int64_t(g);
  };
  Bytes good = damaged;
  setGranule(good, pages[3], 96000);
  FixOggCrc(good, pages[3]);
  const size_t after = pages[3].at + pages[3].header + pages[3].body;
  Bytes stray(good.begin(), good.begin() + ptrdiff_t(after));
  stray.insert(stray.end(), good.begin() + ptrdiff_t(pages[3].at), good.begin() + ptrdiff_t(after));
  setGranule(stray, OggPage{after, 0, 0}, 20000);
  stray.insert(stray.end(), good.begin() + ptrdiff_t(after), good.end());
  Bytes late = good;
  for (size_t i = 2; i < pages.size(); i++) {
    setGranule(late, pages[i], granuleOf(good, pages[i]) + 480000);
    FixOggCrc(late, pages[i]);
  }
  for (const auto& c : {std::pair<const char*, const Bytes*>{"a page of damaged bytes", &stray},
                        {"a link that starts late", &late}}) {
    SCOPED_TRACE(c.first);
    const int whole = LoadImage(*c.second, 0);
    const int h = LoadImage(*c.second, 2);
    ASSERT_GE(whole, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(GetSoundTotalSamples(whole, 0), frames);
    EXPECT_EQ(GetSoundTotalSamples(h, 0), frames);
    for (const int64_t place : {int64_t(4800), int64_t(12000), int64_t(48000), int64_t(60000), int64_t(80000),
                                int64_t(95000), int64_t(110000), int64_t(139000)}) {
      SCOPED_TRACE(place);
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      ExpectHeard(Run(4800), FramesOf(ref, 0, 4800), 24);
      EXPECT_EQ(SetSoundCurrentPosition(place * 4, h), 0);
      ExpectPlaysOnToItsEndFrom(h, ref, frames, place);
    }
    DeleteHandle(h);
    DeleteHandle(whole);
  }
}

// Where a move lands in a damaged Opus file does not hang on where the stream's decoder
// stands. A decoder that has read past a page whose granule position belies its packets takes
// itself to be where that position says: opusfile's seek from there refused places before the
// page (OpusBadGranule, whose third page claims 0 for 96000) or played other frames than those
// asked for (OpusGranuleBack, whose third page claims 28000..76000 for 48000..96000). After a
// second of play the decoder stands about 1.25 s in, past that page; places before it are
// taken and play what opusdec decodes from there, as they do before the decoder reaches it.
TEST_F(SoundHandles, AMoveInADamagedOpusFileLandsAlikeWhereverItsDecoderStands) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  struct Case {
    const char* name;
    size_t frames;  // the sound's length (opusdec goes on past OpusBadGranule's with padding)
    std::vector<int64_t> places;
  };
  const Case cases[] = {{"OpusBadGranule", 96000, {4800, 12000, 30000, 40000}},
                        {"OpusGranuleBack", 144000, {4800, 12000, 30000, 40000, 110000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = ReadSoundFixture(std::string(c.name) + ".opus");
    const std::vector<int16_t> ref = AsStereo(ReadSoundFixture(std::string(c.name) + ".raw"), 2);
    ASSERT_GE(ref.size(), c.frames * 2);
    const int h = LoadImage(file, 2);
    ASSERT_GE(h, 0);
    ASSERT_EQ(GetSoundTotalSamples(h, 0), int64_t(c.frames));
    for (const int64_t place : c.places) {
      SCOPED_TRACE(place);
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      ExpectHeard(Run(48000), FramesOf(ref, 0, 48000), 24);
      EXPECT_GT(GetSoundRecord(h)->sources[0].decoder.Position, 60000 * 4);
      EXPECT_EQ(SetSoundCurrentPosition(place * 4, h), 0);
      ExpectPlaysOnToItsEndFrom(h, ref, int64_t(c.frames), place);
    }
    DeleteHandle(h);
  }
}

// A damaged Opus file in which opusfile, once it has read to the end, refuses every place, the
// start too: OpusOneSecond with its first audio page cut short (its lacing claims 2180 bytes
// more than there are before the last page) and 2000 bytes after its end. opusdec decodes it to
// the last page's 648 frames, and so do both loads. The stream plays again from its start
// after it has played to its end, and after a stop, as the file loaded whole does.
TEST_F(SoundHandles, AnOpusStreamWhoseDecoderRefusesEveryPlacePlaysAgainFromItsStart) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  const Bytes good = ReadSoundFixture("OpusOneSecond.opus");
  const std::vector<OggPage> pages = OggPages(good);
  ASSERT_EQ(pages.size(), 4u);
  Bytes cut(good.begin(), good.begin() + ptrdiff_t(pages[2].at + 9000));
  cut.insert(cut.end(), good.begin() + ptrdiff_t(pages[3].at), good.end());
  cut.resize(cut.size() + 2000, 0);
  const int whole = LoadImage(cut, 0);
  const int h = LoadImage(cut, 2);
  ASSERT_GE(whole, 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(GetSoundTotalSamples(whole, 0), 648);
  ASSERT_EQ(GetSoundTotalSamples(h, 0), 648);
  const SoundRecord* w = GetSoundRecord(whole);
  const int16_t* pcm = static_cast<const int16_t*>(w->pcmData);
  const std::vector<int16_t> loaded(pcm, pcm + w->pcmSize / 2);
  for (int pass = 0; pass < 3; pass++) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    if (pass == 1) {
      ExpectHeard(Run(300), FramesOf(loaded, 0, 300), 24);
      ASSERT_EQ(StopSoundHandle(h), 0);
      continue;
    }
    ExpectHeard(Run(648 + 4800), FramesOf(loaded, 0, 648 + 4800), 24);
    EXPECT_EQ(CheckSoundPlaying(h), 0);
    EXPECT_EQ(GetSoundCurrentPosition(h), 0);
  }
  DeleteHandle(h);
  DeleteHandle(whole);
}

// A damaged Opus file tells the same length streamed as loaded whole: a page missing from the
// sequence, or a packet that does not parse, ends its sound before the length its last page
// tells, and the stream counts its frames as the whole load decodes them. OpusOneSecond.opus
// with its last page's sequence number changed, and with the second audio page's first
// packet made a code 3 packet of no frames (the page checksums made right again).
TEST_F(SoundHandles, ADamagedOpusFileTellsItsLengthStreamedAsLoadedWhole) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  const Bytes good = ReadSoundFixture("OpusOneSecond.opus");
  const std::vector<OggPage> pages = OggPages(good);
  ASSERT_GE(pages.size(), 4u);
  Bytes gap = good;
  gap[pages.back().at + 18] += 7;
  FixOggCrc(gap, pages.back());
  Bytes badPacket = good;
  const OggPage& audio = pages[pages.size() - 1];
  const size_t packet = audio.at + audio.header;
  badPacket[packet] |= 3;
  badPacket[packet + 1] = 0;
  FixOggCrc(badPacket, audio);
  for (const auto& c :
       {std::pair<const char*, const Bytes*>{"a page missing", &gap}, {"a packet of no frames", &badPacket}}) {
    SCOPED_TRACE(c.first);
    const int whole = LoadImage(*c.second, 0);
    const int stream = LoadImage(*c.second, 2);
    ASSERT_GE(whole, 0);
    ASSERT_GE(stream, 0);
    EXPECT_LT(GetSoundTotalSamples(whole, 0), 48000);
    EXPECT_EQ(GetSoundTotalSamples(stream, 0), GetSoundTotalSamples(whole, 0));
    DeleteHandle(whole);
    DeleteHandle(stream);
  }
}

// A stream moved to exactly its end (by its byte position or by its time), before it plays or
// while it plays, has nothing left to play and ends as a sound that has played to its end
// does: it stops at once (a play that waits returns), silent, rewound to its start, and the
// next play plays it whole. Played looping from its end, it starts again at its loop start:
// the start of the sound, or the loop of its file (Vorbis.ogg: LOOPSTART=4410 and
// LOOPLENGTH=8820), which a move to the end also brings back in plain play. The quarter
// second of WAVE and Vorbis.ogg are shorter than what a stream decodes ahead when it is
// primed: their decoders stand at the end before the move; the others are moved there.
TEST_F(SoundHandles, AStreamMovedToItsEndEndsAsASoundPlayedToItsEnd) {
  const struct {
    HeardSound sound;
    int64_t loopStart;  // the file's loop, -1 when none
    int64_t loopEnd;
  } cases[] = {
      {WaveRamp("one second of WAVE", 44100), -1, -1},
      {WaveRamp("a quarter second of WAVE", 11025), -1, -1},
      {Fixture("VorbisOneSecond.ogg", "VorbisOneSecond.raw", 2, 44100, 1), -1, -1},
      {Fixture("OpusOneSecond.opus", "OpusOneSecond.raw", 2, 48000, 24), -1, -1},
      {Fixture("Vorbis.ogg", "Vorbis.raw", 2, 44100, 1), 4410, 13230},
  };
  enum Move { kByPosition, kByTimeThenWaitingPlay, kWhilePlaying, kThenLoopPlay };
  for (const auto& c : cases) {
    const HeardSound& s = c.sound;
    Stop();
    Start(MixerFormat(s.rate, 16, 16, false));
    const int64_t frames = s.frames();
    ASSERT_EQ(frames * 1000 % s.rate, 0) << s.name;
    const bool fileLoop = c.loopStart >= 0;
    for (const Move move : {kByPosition, kByTimeThenWaitingPlay, kWhilePlaying, kThenLoopPlay}) {
      SCOPED_TRACE(s.name + ", move " + std::to_string(int(move)));
      const int h = LoadImage(s.file, 2, fileLoop);
      ASSERT_GE(h, 0);
      ASSERT_EQ(GetSoundRecord(h)->kind, 1);
      ASSERT_EQ(GetSoundTotalSamples(h, 0), frames);
      bool waitReturned = true;
      switch (move) {
        case kByPosition:
          ASSERT_EQ(SetSoundCurrentPosition(frames * 4, h), 0);
          ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
          break;
        case kByTimeThenWaitingPlay:
          ASSERT_EQ(SetSoundPlayTime(frames * 1000 / s.rate, h), 0);
          // A looping sound never ends: that play does not wait.
          if (fileLoop) {
            ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
          } else {
            waitReturned = WaitingPlayReturns(h, [this] { Run(441); });
          }
          break;
        case kWhilePlaying:
          ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
          ExpectHeard(Run(4410), FramesOf(s.heard, 0, 4410), s.tolerance);
          ASSERT_EQ(SetSoundCurrentPosition(frames * 4, h), 0);
          break;
        case kThenLoopPlay:
          ASSERT_EQ(SetSoundCurrentPosition(frames * 4, h), 0);
          ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 0), 0);
          break;
      }
      EXPECT_TRUE(waitReturned);
      if (fileLoop || move == kThenLoopPlay) {
        // From the loop start over and over, the position following.
        const int64_t start = fileLoop ? c.loopStart : 0;
        const int64_t length = (fileLoop ? c.loopEnd : frames) - start;
        EXPECT_EQ(CheckSoundPlaying(h), 1);
        std::vector<int16_t> want;
        std::vector<int16_t> got;
        for (const int64_t heard : {length / 2 + 7, length + length / 2 + 7}) {
          const std::vector<int16_t> more = Run(int(heard - int64_t(got.size() / 2)));
          got.insert(got.end(), more.begin(), more.end());
          EXPECT_EQ(GetSoundCurrentPosition(h), (start + heard % length) * 4) << "after " << heard << " frames";
        }
        for (int64_t i = 0; i < int64_t(got.size() / 2); i++) {
          const std::vector<int16_t> frame = FramesOf(s.heard, size_t(start + i % length), 1);
          want.insert(want.end(), frame.begin(), frame.end());
        }
        ExpectHeard(got, want, s.tolerance);
      } else {
        EXPECT_EQ(CheckSoundPlaying(h), 0);
        EXPECT_EQ(Run(11025), std::vector<int16_t>(11025 * 2, 0));
        EXPECT_EQ(GetSoundCurrentPosition(h), 0);
        // Rewound: the next play plays it whole.
        StopSoundHandle(h);
        EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
        ExpectHeard(Run(int(frames) + 4410), FramesOf(s.heard, 0, size_t(frames) + 4410), s.tolerance);
        EXPECT_EQ(CheckSoundPlaying(h), 0);
      }
      DeleteHandle(h);
    }
  }
}

// A waiting play (play type 0) on a thread of its own whose Sound the main thread deletes
// while it mixes: the play returns 0 once the Sound is gone, and nothing of the Sound is read
// after the delete has freed it (AddressSanitizer natively; each test of the wait and the
// delete hold the Sound type lock). WAVE and Opus, loaded whole and streamed, deleted at
// several points of the play (the wait tests the Sound without pause between its pumps
// natively, every millisecond under Windows).
TEST_F(SoundHandles, AWaitingPlayEndsWhenItsSoundIsDeletedOnAnotherThread) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  // A second of WAVE, half a second of Opus: each plays on past the last delete.
  const std::vector<HeardSound> sounds = {WaveRamp("a WAVE ramp", 44100), Fixture("Opus.opus", "Opus.raw", 2, 48000, 0)};
  for (const HeardSound& sound : sounds) {
    const std::string& name = sound.name;
    const Bytes& file = sound.file;
    for (const int createType : {0, 2}) {
      for (int round = 0; round < 16; round++) {
        SCOPED_TRACE(name + ", create type " + std::to_string(createType) + ", round " +
                     std::to_string(round));
        const int h = LoadImage(file, createType);
        ASSERT_GE(h, 0);
        ASSERT_EQ(GetSoundRecord(h)->kind, createType == 0 ? 0 : 1);
        std::atomic<int> result{-2};
        std::thread play([&] { result = PlaySoundHandle(h, SOUND_PLAY_WAIT, 1); });
        while (result == -2 && CheckSoundPlaying(h) != 1) std::this_thread::yield();
        EXPECT_EQ(result, -2) << "the play ended before the delete";
        const std::vector<int16_t> heard = Run(360 * round + 1);
        if (round > 0) {
          EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](int16_t v) { return v != 0; }));
        }
        EXPECT_EQ(DeleteHandle(h), 0);
        play.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(CheckSoundPlaying(h), -1);
      }
    }
  }
}

// A waiting play (play type 0) on a thread of its own while this thread tests the Sound every
// half millisecond until it plays, then stops it, moves it, or mixes it to its end: every play
// starts and returns 0 once the Sound has stopped, and what was mixed is the Sound's own
// samples from its start (a ramp, loaded whole and streamed). Many rounds, so that a hang of
// the play in a few of them shows.
TEST_F(SoundHandles, AWaitingPlayOnAnotherThreadReturnsWhileThisThreadTestsStopsMovesAndMixes) {
  Stop();
  Start(MixerFormat(44100, 16, 16, false));
  constexpr int kFrames = 2205;  // 50 ms
  const HeardSound sound = WaveRamp("a WAVE ramp of 50 ms", kFrames);
  enum Then { kMixToEnd, kStop, kMixThenStop, kMoveThenMix, kThens };
  const char* const names[] = {"mixed to its end", "stopped", "mixed, then stopped", "moved, then mixed"};
  const auto halfMs = [] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  int hung = 0;
  for (int round = 0; round < 240 && hung == 0; round++) {
    const int createType = (round / kThens) % 2 == 0 ? 0 : 2;
    const Then then = Then(round % kThens);
    SCOPED_TRACE(std::string(names[then]) + ", create type " + std::to_string(createType) + ", round " +
                 std::to_string(round));
    const int h = LoadImage(sound.file, createType);
    ASSERT_GE(h, 0);
    std::atomic<int> result{-2};
    std::thread play([&] { result = PlaySoundHandle(h, SOUND_PLAY_WAIT, 1); });
    // Tested every half millisecond until it plays (five seconds at most).
    bool started = false;
    for (int i = 0; i < 10000 && !started && result == -2; i++) {
      started = CheckSoundPlaying(h) == 1;
      if (!started) halfMs();
    }
    EXPECT_TRUE(started) << "the play did not start";
    std::vector<int16_t> heard;
    switch (then) {
      case kMixToEnd:
        heard = Run(kFrames + 441);
        break;
      case kStop:
        EXPECT_EQ(StopSoundHandle(h), 0);
        break;
      case kMixThenStop:
        heard = Run(882);
        EXPECT_EQ(StopSoundHandle(h), 0);
        break;
      case kMoveThenMix:
        EXPECT_EQ(SetSoundCurrentPosition(int64_t(kFrames - 441) * 4, h), 0);
        heard = Run(882 + 441);
        break;
      default:
        break;
    }
    // The play returns once the Sound has stopped: within five seconds, tested and mixed on.
    for (int i = 0; i < 5000 && result == -2; i++) {
      CheckSoundPlaying(h);
      Run(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result == -2) {
      hung++;
      ADD_FAILURE() << "the waiting play did not return";
      StopSoundHandle(h);
      DeleteHandle(h);
      for (int i = 0; i < 5000 && result == -2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (result == -2) {
        std::fprintf(stderr, "the waiting play hangs even after its Sound was deleted\n");
        std::fflush(stderr);
        std::_Exit(3);
      }
    }
    play.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CheckSoundPlaying(h), 0);
    // What was heard: the ramp from its start (the move: from its start up to the mix after the
    // move, which goes on from 441 frames before the end).
    if (then == kMixToEnd) {
      ASSERT_EQ(heard.size(), size_t(kFrames + 441) * 2);
      ExpectHeard(FramesOf(heard, 0, kFrames), sound.heard, 0);
      ExpectHeard(FramesOf(heard, kFrames, 441), std::vector<int16_t>(441 * 2, 0), 0);
    } else if (then == kMixThenStop) {
      ExpectHeard(heard, FramesOf(sound.heard, 0, 882), 0);
    } else if (then == kMoveThenMix) {
      ASSERT_EQ(heard.size(), size_t(882 + 441) * 2);
      ExpectHeard(FramesOf(heard, 0, 441), FramesOf(sound.heard, kFrames - 441, 441), 0);
      ExpectHeard(FramesOf(heard, 441, 882), std::vector<int16_t>(882 * 2, 0), 0);
    }
    EXPECT_EQ(DeleteHandle(h), 0);
  }
}

// Played again where it stands (top flag 0 after a stop, 2 while it plays), a Sound starts at
// the beginning of the frame it stood in, streamed as loaded whole: where the output resamples
// it, the two sound alike frame for frame afterwards. (A stream that kept its ring went on
// from the resampler's place within the frame, one frame later by its position.) On both
// sides of the resampling: 44100 Hz into 48000 Hz output and into 44100 Hz, where there is no
// place within a frame.
TEST_F(SoundHandles, ASoundPlayedAgainWhereItStandsStartsAtItsFrameStreamedAsWhole) {
  const HeardSound sound = WaveRamp("a WAVE ramp", 44100);
  for (const int outputRate : {48000, 44100}) {
    Stop();
    Start(MixerFormat(outputRate, 16, 16, false));
    for (const int top : {0, 2}) {
      SCOPED_TRACE("output at " + std::to_string(outputRate) + " Hz, top flag " + std::to_string(top));
      std::vector<int16_t> heard[2];
      int64_t position[2] = {0, 0};
      for (const int createType : {0, 2}) {
        const int h = LoadImage(sound.file, createType);
        ASSERT_GE(h, 0);
        std::vector<int16_t>& out = heard[createType == 0 ? 0 : 1];
        ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
        out = Run(2393);
        if (top == 0) {
          ASSERT_EQ(StopSoundHandle(h), 0);
        }
        ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, top), 0);
        const std::vector<int16_t> more = Run(4410);
        out.insert(out.end(), more.begin(), more.end());
        position[createType == 0 ? 0 : 1] = GetSoundCurrentPosition(h);
        DeleteHandle(h);
      }
      ASSERT_EQ(heard[0].size(), size_t(2393 + 4410) * 2);
      EXPECT_TRUE(std::any_of(heard[0].begin(), heard[0].end(), [](int16_t v) { return v != 0; }));
      EXPECT_EQ(position[1], position[0]);
      size_t differ = 0;
      while (differ < heard[0].size() && heard[0][differ] == heard[1][differ]) differ++;
      EXPECT_EQ(differ, heard[0].size()) << "first difference at output frame " << differ / 2;
    }
  }
}

// A Sound played again from the top in the other kind of play (looping after a play that
// does not loop, or the other way round) while it plays sounds streamed as loaded whole: also
// a sound shorter than what a stream writes ahead at its start, whose ring already holds its
// end as the first play wrote it, with the stream step before the second play or not, or the
// first play made twice, and at the fastest rate the stream's refill follows (16 times the
// sound's own).
TEST_F(SoundHandles, ASoundPlayedFromTheTopInTheOtherKindOfPlaySoundsStreamedAsWhole) {
  const HeardSound sounds[] = {WaveRamp("a WAVE ramp of 384 frames", 384), WaveRamp("a WAVE ramp of 1 s", 44100)};
  for (const HeardSound& sound : sounds) {
    for (const int speed : {1, 16}) {
      for (const bool loopFirst : {false, true}) {
        for (const int before : {0, 100}) {
          for (const int step : {0, 1, 2}) {
            SCOPED_TRACE(sound.name + ", " + std::to_string(speed) + " times its rate, " +
                         (loopFirst ? "looping then not" : "not looping then looping") + ", " +
                         std::to_string(before) + " frames before the second play, " +
                         (step == 0   ? "no step"
                          : step == 1 ? "a stream step"
                                      : "the first play made twice") +
                         " before it");
            std::vector<int16_t> heard[2];
            int64_t position[2] = {0, 0};
            int playing[2] = {0, 0};
            const int frames = int(sound.frames() * 3 / speed) + 4410;
            for (const int createType : {0, 2}) {
              const int side = createType == 0 ? 0 : 1;
              const int h = LoadImage(sound.file, createType);
              ASSERT_GE(h, 0);
              ASSERT_EQ(SetSoundFrequency(sound.rate * speed, h), 0);
              ASSERT_EQ(PlaySoundHandle(h, loopFirst ? SOUND_PLAY_LOOP : SOUND_PLAY_BACK, 1), 0);
              std::vector<int16_t> out = MixInt16(before);
              if (step == 1) ProcessAllStreamSounds();
              if (step == 2) {
                ASSERT_EQ(PlaySoundHandle(h, loopFirst ? SOUND_PLAY_LOOP : SOUND_PLAY_BACK, 1), 0);
              }
              ASSERT_EQ(PlaySoundHandle(h, loopFirst ? SOUND_PLAY_BACK : SOUND_PLAY_LOOP, 1), 0);
              const std::vector<int16_t> rest = Run(frames);
              out.insert(out.end(), rest.begin(), rest.end());
              heard[side] = out;
              playing[side] = CheckSoundPlaying(h);
              position[side] = GetSoundCurrentPosition(h);
              DeleteHandle(h);
            }
            ASSERT_EQ(heard[0].size(), size_t(before + frames) * 2);
            EXPECT_NE(heard[0], std::vector<int16_t>(heard[0].size(), 0)) << "the whole load is heard";
            size_t differ = 0;
            while (differ < heard[0].size() && heard[0][differ] == heard[1][differ]) differ++;
            EXPECT_EQ(differ, heard[0].size()) << "first difference at output frame " << differ / 2;
            // Not looping, the second play has ended on both sides; looping, both stand at the
            // same frame.
            EXPECT_EQ(playing[1], playing[0]);
            EXPECT_EQ(playing[0], loopFirst ? 0 : 1);
            if (!loopFirst) {
              EXPECT_EQ(position[1], position[0]);
            }
          }
        }
      }
    }
  }
}

// A stream shorter than its ring, played from the top and stopped before a frame of it is mixed
// (its ring written through its end by that first play), then played from the top in the other
// kind of play: looping after playing once, it loops; playing once after looping, it plays once
// and ends. Three lengths are heard, the sound's own samples, streamed as loaded whole; so also
// without the stop (the second play stops the first).
TEST_F(SoundHandles, AStreamWrittenThroughItsEndBeforeItPlayedPlaysFromTheTopInTheOtherKind) {
  const HeardSound sounds[] = {WaveRamp("a WAVE ramp of 384 frames", 384), WaveRamp("a WAVE ramp of 4410 frames", 4410)};
  for (const HeardSound& sound : sounds) {
    for (const bool loopFirst : {false, true}) {
      for (const bool stop : {true, false}) {
        for (const int createType : {0, 2}) {
          SCOPED_TRACE(sound.name + (loopFirst ? ", looping then once" : ", once then looping") +
                       (stop ? ", stopped between" : "") + (createType == 0 ? ", loaded whole" : ", streamed"));
          const int h = LoadImage(sound.file, createType);
          ASSERT_GE(h, 0);
          if (createType == 2) {
            ASSERT_GT(int64_t(GetSoundRecord(h)->ringSize), sound.frames() * 4);
          }
          ASSERT_EQ(PlaySoundHandle(h, loopFirst ? SOUND_PLAY_LOOP : SOUND_PLAY_BACK, 1), 0);
          if (stop) {
            ASSERT_EQ(StopSoundHandle(h), 0);
          }
          ASSERT_EQ(PlaySoundHandle(h, loopFirst ? SOUND_PLAY_BACK : SOUND_PLAY_LOOP, 1), 0);
          const size_t frames = size_t(sound.frames());
          std::vector<int16_t> want;
          for (size_t i = 0; i < 3 * frames; i++) {
            const bool heard = !loopFirst || i < frames;
            want.push_back(heard ? sound.heard[(i % frames) * 2] : int16_t(0));
            want.push_back(heard ? sound.heard[(i % frames) * 2 + 1] : int16_t(0));
          }
          ExpectHeard(Run(int(3 * frames)), want, 0);
          EXPECT_EQ(CheckSoundPlaying(h), loopFirst ? 0 : 1);
          if (!loopFirst) {
            EXPECT_EQ(GetSoundCurrentPosition(h), 0);
          }
          DeleteHandle(h);
        }
      }
    }
  }
}

// A stream shorter than what it writes ahead at its load (its ring holds its end from the load
// on) that has not played to its end goes on from where it stands when it is played with top
// flag 0 in the other kind of play: moved while it does not play (never played), or stopped part
// of the way through a play of the other kind. The files: 0.6 s of 8-bit stereo WAVE at 8000 Hz
// moved to byte 7800 (frame 3900); Vorbis.ogg (0.5 s) moved to 300 ms (frame 13230); 20000
// frames of 32-bit float stereo WAVE given the loop 5000..15000 and moved to frame 14000 (every
// sample a whole number of 16-bit steps); half a second of 16-bit WAVE played for a tenth of a
// second once, or looping, and stopped. What is heard is the sound's own samples from there
// (the WAVE files' samples as written here, oggdec's decode of the Vorbis file), the loop's
// start after its end, and played once it ends at its end, back at its start; so also loaded
// whole. A stream that has looped through its end starts from its beginning instead (Morvane.h),
// where a Sound loaded whole goes on.
TEST_F(SoundHandles, AShortStreamNotPlayedToItsEndGoesOnWhereItStandsInTheOtherKindOfPlay) {
  std::vector<uint8_t> eight(4800 * 2);
  for (size_t i = 0; i < eight.size(); i++) eight[i] = uint8_t((i * 37 + i / 2 * 11) % 251 + 2);
  std::vector<int16_t> eightHeard;
  for (const uint8_t v : eight) eightHeard.push_back(int16_t(v * 257 - 32768));
  const HeardSound eightBit{"0.6 s of 8-bit stereo WAVE at 8000 Hz", WaveImage(PcmFormat(2, 8000, 8), eight.data(),
                                                                                eight.size()),
                            eightHeard, 8000, 0};
  std::vector<float> floats(20000 * 2);
  std::vector<int16_t> floatHeard(floats.size());
  for (size_t i = 0; i < floats.size(); i++) {
    floatHeard[i] = int16_t(int((i * 7919) % 60001) - 30000);
    floats[i] = float(floatHeard[i]) / 32768.0f;
  }
  D_WAVEFORMATEX floatFormat = PcmFormat(2, 44100, 32);
  floatFormat.wFormatTag = SOUND_FORMAT_FLOAT;
  const HeardSound floatWave{"20000 frames of float WAVE", WaveImage(floatFormat, floats.data(), floats.size() * 4),
                             floatHeard, 44100, 0};
  const HeardSound vorbis = Fixture("Vorbis.ogg", "Vorbis.raw", 2, 44100, 1);
  const HeardSound ramp = WaveRamp("half a second of WAVE", 22050);
  enum Before { kMovedByPosition, kMovedByTime, kPlayedOnce, kLooped };
  const struct {
    const HeardSound* sound;
    Before before;
    int64_t to;  // the move's bytes or milliseconds; the frames played before the stop
    int64_t loopStart;  // -1: no loop range
    int64_t loopEnd;
    int64_t from;  // the frame the second play starts at
  } cases[] = {
      {&eightBit, kMovedByPosition, 7800, -1, -1, 3900},
      {&vorbis, kMovedByTime, 300, -1, -1, 13230},
      {&floatWave, kMovedByPosition, 14000 * 4, 5000, 15000, 14000},
      {&ramp, kPlayedOnce, 4410, -1, -1, 4410},
      {&ramp, kLooped, 4410, -1, -1, 4410},
      // Looped through its end: the stream starts from its beginning, loaded whole it goes on.
      {&ramp, kLooped, 22050 + 4410, -1, -1, 4410},
  };
  for (const auto& c : cases) {
    const HeardSound& s = *c.sound;
    Stop();
    Start(MixerFormat(s.rate, 16, 16, false));
    const int64_t frames = s.frames();
    for (const int createType : {0, 2}) {
      SCOPED_TRACE(s.name + ", case " + std::to_string(&c - cases) + (createType == 0 ? ", loaded whole" : ", streamed"));
      const int h = LoadImage(s.file, createType);
      ASSERT_GE(h, 0);
      const int block = GetSoundRecord(h)->format.nBlockAlign;
      if (createType == 2) {
        // Shorter than the three quarters of a second written ahead at the prime.
        ASSERT_LT(frames * 4, s.rate * 3);
      }
      if (c.loopStart >= 0) {
        ASSERT_EQ(SetSoundLoopRangeSamples(c.loopStart, c.loopEnd, h), 0);
      }
      int secondType = SOUND_PLAY_LOOP;
      switch (c.before) {
        case kMovedByPosition:
          ASSERT_EQ(SetSoundCurrentPosition(c.to, h), 0);
          break;
        case kMovedByTime:
          ASSERT_EQ(SetSoundPlayTime(c.to, h), 0);
          break;
        case kPlayedOnce:
        case kLooped:
          ASSERT_EQ(PlaySoundHandle(h, c.before == kLooped ? SOUND_PLAY_LOOP : SOUND_PLAY_BACK, 1), 0);
          Run(int(c.to));
          ASSERT_EQ(StopSoundHandle(h), 0);
          if (c.before == kLooped) secondType = SOUND_PLAY_BACK;
          break;
      }
      EXPECT_EQ(GetSoundCurrentPosition(h), c.from * block);
      ASSERT_EQ(PlaySoundHandle(h, secondType, 0), 0);
      const bool startsOver = createType == 2 && c.before == kLooped && c.to > frames;
      const bool loops = secondType == SOUND_PLAY_LOOP || c.loopStart >= 0;
      const int64_t loopStart = c.loopStart >= 0 ? c.loopStart : 0;
      const int64_t loopEnd = c.loopStart >= 0 ? c.loopEnd : frames;
      const int64_t heard = 2 * frames + 1000;
      std::vector<int16_t> want;
      int64_t at = startsOver ? 0 : c.from;
      for (int64_t i = 0; i < heard; i++) {
        if (loops && at >= loopEnd) at = loopStart;
        const std::vector<int16_t> frame = FramesOf(s.heard, size_t(at), 1);
        want.insert(want.end(), frame.begin(), frame.end());
        at++;
      }
      if (loops && at >= loopEnd) at = loopStart;
      ExpectHeard(Run(int(heard)), want, s.tolerance);
      EXPECT_EQ(CheckSoundPlaying(h), loops ? 1 : 0);
      // Played to its end, a stream is back at its start and a Sound loaded whole stands at its end.
      EXPECT_EQ(GetSoundCurrentPosition(h), loops ? at * block : createType == 0 ? frames * block : 0);
      DeleteHandle(h);
    }
  }
}

// A stream paused by a deactivation (PauseAllSounds, what the window's deactivation does)
// goes on at the activation as a play would: from where it was paused, or from where it was
// moved while paused (its start, its middle; moved to its end it ends at once), then ends
// and stays silent. One whose end passed between two stream steps, paused before the next
// step, has ended, also when the sound thread's steps run during the pause and when they do
// not: the activation starts nothing, and a move after its end does not start it either. A
// loaded sound that was not playing stays quiet. The sound thread's steps run during the
// pause as they would. The files are a second long; Opus starts its decoder again at a move.
TEST_F(SoundHandles, AStreamPausedByADeactivationGoesOnFromWhereItWasMoved) {
  const struct {
    HeardSound sound;
    int afterMove;  // the tolerance after a move
    int settle;     // frames after a move into the sound that are not compared
  } files[] = {
      {WaveRamp("WAVE", 44100), 0, 0},
      {Fixture("VorbisOneSecond.ogg", "VorbisOneSecond.raw", 2, 44100, 1), 1, 0},
      {Fixture("OpusOneSecond.opus", "OpusOneSecond.raw", 2, 48000, 24), 128, 4800},
  };
  enum When { kWhilePlaying, kAfterTheEndBeforeTheStep };
  struct Case {
    const char* name;
    When when;
    int64_t moveTo;      // -1: no move; -2: to the end (in frames otherwise)
    bool stepsInPause;   // the sound thread's steps run while paused
  };
  const Case cases[] = {
      {"paused, no move", kWhilePlaying, -1, true},
      {"paused, moved to the start", kWhilePlaying, 0, true},
      {"paused, moved to the middle", kWhilePlaying, 22050, true},
      {"paused, moved to the end", kWhilePlaying, -2, true},
      {"paused, moved to the middle, no step in the pause", kWhilePlaying, 22050, false},
      {"the end passed, paused", kAfterTheEndBeforeTheStep, -1, true},
      {"the end passed, paused, no step in the pause", kAfterTheEndBeforeTheStep, -1, false},
      {"the end passed, paused, moved to the middle", kAfterTheEndBeforeTheStep, 22050, true},
  };
  for (const auto& f : files) {
    const HeardSound& s = f.sound;
    Stop();
    Start(MixerFormat(s.rate, 16, 16, false));
    const int64_t frames = s.frames();
    const int64_t pausedAt = frames * 3 / 10;
    for (const Case& c : cases) {
      SCOPED_TRACE(s.name + ", " + c.name);
      const int h = LoadImage(s.file, 2);
      ASSERT_GE(h, 0);
      ASSERT_EQ(GetSoundRecord(h)->kind, 1);
      const int quiet = LoadImage(s.file, 2);
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      int64_t heardTo = 0;
      if (c.when == kWhilePlaying) {
        ExpectHeard(Run(int(pausedAt)), FramesOf(s.heard, 0, size_t(pausedAt)), s.tolerance);
        heardTo = pausedAt;
      } else {
        // The end passes within the last mix before the step that would see it.
        ExpectHeard(Run(int(frames - 100)), FramesOf(s.heard, 0, size_t(frames - 100)), s.tolerance);
        ExpectHeard(MixInt16(300), FramesOf(s.heard, size_t(frames - 100), 300), s.tolerance);
        ASSERT_EQ(CheckSoundPlaying(h), 1);
        heardTo = frames;
      }
      ASSERT_EQ(PauseAllSounds(1), 0);
      EXPECT_EQ(CheckSoundPlaying(quiet), 0);
      const std::vector<int16_t> silence(882 * 2, 0);
      if (c.stepsInPause) {
        EXPECT_EQ(Run(882), silence);
      }
      int64_t from = c.when == kWhilePlaying ? heardTo : -1;  // -1: nothing more plays
      if (c.moveTo != -1) {
        const int64_t to = c.moveTo == -2 ? frames : c.moveTo;
        ASSERT_EQ(SetSoundCurrentPosition(to * 4, h), 0);
        if (c.when == kWhilePlaying) from = to == frames ? -1 : to;
        if (c.stepsInPause) {
          EXPECT_EQ(Run(882), silence);
        }
      }
      ASSERT_EQ(PauseAllSounds(0), 0);
      EXPECT_EQ(CheckSoundPlaying(quiet), 0);
      if (from < 0) {
        EXPECT_EQ(CheckSoundPlaying(h), 0);
        EXPECT_EQ(Run(int(frames)), std::vector<int16_t>(size_t(frames) * 2, 0));
      } else {
        EXPECT_EQ(CheckSoundPlaying(h), 1);
        const int64_t half = (frames - from) / 2;
        const size_t settle = c.moveTo > 0 ? size_t(f.settle) : 0;
        ExpectHeard(FramesOf(Run(int(half)), settle, size_t(half) - settle),
                    FramesOf(s.heard, size_t(from) + settle, size_t(half) - settle),
                    c.moveTo >= 0 ? f.afterMove : s.tolerance);
        EXPECT_EQ(GetSoundCurrentPosition(h), (from + half) * 4);
        const int64_t rest = frames - from - half + frames / 2;
        ExpectHeard(Run(int(rest)), FramesOf(s.heard, size_t(from + half), size_t(rest)),
                    c.moveTo >= 0 ? f.afterMove : s.tolerance);
        // Ended: quiet, rewound, and it stays so.
        EXPECT_EQ(CheckSoundPlaying(h), 0);
        EXPECT_EQ(GetSoundCurrentPosition(h), 0);
        EXPECT_EQ(Run(int(frames)), std::vector<int16_t>(size_t(frames) * 2, 0));
      }
      EXPECT_EQ(CheckSoundPlaying(h), 0);
      DeleteHandle(h);
      DeleteHandle(quiet);
    }
  }
}

// A sound of a few frames a second (1, 7 and 8 Hz) sounds streamed as loaded whole: every
// stream amount is at least a frame, so the ring holds the frame under the cursor and the one
// after it (which the mixer's interpolation reads too) before either is heard. The ring's
// bytes that the stream has not written yet are marked, so that a ring heard before it is
// written shows whatever the allocator gave. The Vorbis files claim 1 Hz and 7 Hz in their
// identification headers (tools/sound-fixtures.py); loaded whole they give oggdec's samples.
// The stream ends within a stream step of the whole Sound, not a frame (up to a second) later.
TEST_F(SoundHandles, ASoundOfAFewFramesASecondSoundsStreamedAsLoadedWhole) {
  const auto wave = [](const std::string& name, int rate, int frames) {
    std::vector<int16_t> samples;
    for (int i = 0; i < frames * 2; i++) samples.push_back(int16_t((i * 7919) % 20000 - 10000));
    return HeardSound{name, WaveImage(PcmFormat(2, rate, 16), samples.data(), samples.size() * 2), samples, rate, 0};
  };
  const HeardSound cases[] = {
      wave("WAVE, 1 Hz", 1, 6),
      wave("WAVE, 7 Hz", 7, 21),
      wave("WAVE, 8 Hz", 8, 24),
      Fixture("VorbisRate1.ogg", "VorbisRate1.raw", 2, 1, 1),
      Fixture("VorbisRate7.ogg", "VorbisRate7.raw", 2, 7, 1),
  };
  for (const HeardSound& s : cases) {
    SCOPED_TRACE(s.name);
    std::vector<int16_t> heard[2];
    int ended[2] = {-1, -1};
    for (const int createType : {0, 2}) {
      const int h = LoadImage(s.file, createType);
      ASSERT_GE(h, 0);
      SoundRecord* r = GetSoundRecord(h);
      ASSERT_EQ(r->kind, createType == 0 ? 0 : 1);
      ASSERT_EQ(GetSoundFrequency(h), s.rate);
      ASSERT_EQ(GetSoundTotalSamples(h, 0), s.frames());
      if (createType == 0) {
        const int16_t* pcm = static_cast<const int16_t*>(r->pcmData);
        ExpectHeard(std::vector<int16_t>(pcm, pcm + r->pcmSize / 2), s.heard, s.tolerance);
      } else {
        ASSERT_GE(r->writeOffset, 0);
        uint8_t* ring = static_cast<uint8_t*>(r->copies[0].wave->data);
        std::memset(ring + r->writeOffset, 0x11, r->ringSize - uint32_t(r->writeOffset));
      }
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      // Mixed 10 ms at a time with the stream step after each: the output frame after which the
      // Sound tests as ended.
      const int total = int((s.frames() + 2) * 44100 / s.rate + 22050);
      std::vector<int16_t>& out = heard[createType == 0 ? 0 : 1];
      for (int done = 0; done < total; done += 441) {
        const std::vector<int16_t> piece = Run(std::min(441, total - done));
        out.insert(out.end(), piece.begin(), piece.end());
        if (ended[createType == 0 ? 0 : 1] < 0 && CheckSoundPlaying(h) == 0) {
          ended[createType == 0 ? 0 : 1] = int(out.size() / 2);
        }
      }
      EXPECT_EQ(CheckSoundPlaying(h), 0);
      DeleteHandle(h);
    }
    EXPECT_NE(heard[0], std::vector<int16_t>(heard[0].size(), 0)) << "the whole load is heard";
    ExpectHeard(heard[1], heard[0], 0);
    // A stream ends at the first stream step after its last frame was heard: the step after
    // the one at which the whole Sound has ended, at the latest.
    EXPECT_GE(ended[0], 0);
    EXPECT_GE(ended[1], ended[0]);
    EXPECT_LE(ended[1], ended[0] + 441);
  }
}

// A Sound played while a deactivation holds it paused (PauseAllSounds, what the window's
// deactivation does; a play from another thread does not wait for the activation) plays
// from then on, loaded whole as streamed: it tests as playing while it plays and as ended
// once it has ended, also when it played at the pause, and the activation does not start it
// again.
TEST_F(SoundHandles, ASoundPlayedDuringAPauseTestsAsItPlays) {
  const HeardSound sound = WaveRamp("a WAVE ramp", 4410);
  for (const bool playingAtPause : {false, true}) {
    for (const int createType : {0, 2}) {
      SCOPED_TRACE(std::string(playingAtPause ? "playing" : "not playing") + " at the pause, create type " +
                   std::to_string(createType));
      const int h = LoadImage(sound.file, createType);
      ASSERT_GE(h, 0);
      if (playingAtPause) {
        ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
        Run(441);
      }
      ASSERT_EQ(PauseAllSounds(1), 0);
      EXPECT_EQ(CheckSoundPlaying(h), playingAtPause ? 1 : 0);
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      EXPECT_EQ(CheckSoundPlaying(h), 1);
      const std::vector<int16_t> heard = Run(2205);
      EXPECT_EQ(heard, FramesOf(sound.heard, 0, 2205));
      EXPECT_EQ(CheckSoundPlaying(h), 1);
      Run(4410);
      EXPECT_EQ(CheckSoundPlaying(h), 0);
      ASSERT_EQ(PauseAllSounds(0), 0);
      EXPECT_EQ(CheckSoundPlaying(h), 0);
      EXPECT_EQ(Run(441), std::vector<int16_t>(441 * 2, 0));
      DeleteHandle(h);
    }
  }
  // Paused while it played, played with top flag 0: it plays already, and is left alone
  // (a stream answers -1 for that play, a Sound loaded whole 0): silent until the
  // activation, then on from where it was paused.
  for (const int createType : {0, 2}) {
    SCOPED_TRACE("top flag 0, create type " + std::to_string(createType));
    const int h = LoadImage(sound.file, createType);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    Run(441);
    ASSERT_EQ(PauseAllSounds(1), 0);
    EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), createType == 0 ? 0 : -1);
    EXPECT_EQ(CheckSoundPlaying(h), 1);
    EXPECT_EQ(Run(441), std::vector<int16_t>(441 * 2, 0));
    ASSERT_EQ(PauseAllSounds(0), 0);
    EXPECT_EQ(Run(441), FramesOf(sound.heard, 441, 441));
    DeleteHandle(h);
  }
}

// A sound of a few frames loops as its loop says, streamed as loaded whole: the frames up to
// the loop's end, then the loop over and over. The decoder goes back to a loop start only a
// few bytes behind it, in a sound too short to hold a place far enough from both to make it
// start again there. Every loop of sounds of 1 to 9 frames (a frame is 4 bytes), a loop point
// alone (the loop goes on to the end), and loops of sounds of 16 and 17 frames; the output is
// at the sound's rate, so the frames are heard as they are.
TEST_F(SoundHandles, ASoundOfAFewFramesLoopsAsItsLoopSays) {
  struct Case {
    int frames;
    int64_t start;
    int64_t end;  // -1: a loop point alone
  };
  std::vector<Case> cases;
  for (int n = 1; n <= 9; n++) {
    for (int64_t start = 0; start < n; start++) {
      cases.push_back({n, start, -1});
      for (int64_t end = start + 1; end < n; end++) cases.push_back({n, start, end});
    }
  }
  for (const int n : {16, 17}) {
    for (const Case c : {Case{n, 0, n - 1}, Case{n, 1, 2}, Case{n, n - 9, n - 7}, Case{n, n - 2, -1}}) {
      cases.push_back(c);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, loop " + std::to_string(c.start) + " to " +
                 std::to_string(c.end));
    std::vector<int16_t> samples(size_t(c.frames) * 2);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = int16_t(1000 + int(i) * 37);
    const Bytes file = WaveImage(PcmFormat(2, 44100, 16), samples.data(), samples.size() * 2);
    const int64_t end = c.end < 0 ? c.frames : c.end;
    const int heardFrames = 3 * 441 + 17;
    std::vector<int16_t> want;
    for (int64_t frame = 0; int(want.size()) < heardFrames * 2; frame = frame + 1 == end ? c.start : frame + 1) {
      want.push_back(samples[size_t(frame) * 2]);
      want.push_back(samples[size_t(frame) * 2 + 1]);
    }
    for (const int createType : {0, 2}) {
      SCOPED_TRACE(createType == 0 ? "loaded whole" : "streamed");
      const int h = LoadImage(file, createType);
      ASSERT_GE(h, 0);
      if (c.end < 0) {
        ASSERT_EQ(SetSoundLoopPointSample(c.start, h, 0), 0);
      } else {
        ASSERT_EQ(SetSoundLoopRangeSamples(c.start, c.end, h), 0);
      }
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      ExpectHeard(Run(heardFrames), want, 0);
      EXPECT_EQ(CheckSoundPlaying(h), 1);
      DeleteHandle(h);
    }
  }
  // Vorbis, whose decoder refuses a place past the end: oggenc's 6 frames at 1 Hz, whose
  // frames the mixer spreads over a second each, streamed as the samples loaded whole.
  const HeardSound vorbis = Fixture("VorbisRate1.ogg", "VorbisRate1.raw", 2, 1, 1);
  for (const Case c : {Case{6, 1, 3}, Case{6, 0, 1}, Case{6, 4, 5}, Case{6, 2, -1}, Case{6, 5, -1}}) {
    SCOPED_TRACE("VorbisRate1.ogg, loop " + std::to_string(c.start) + " to " + std::to_string(c.end));
    std::vector<int16_t> heard[2];
    for (const int createType : {0, 2}) {
      const int h = LoadImage(vorbis.file, createType);
      ASSERT_GE(h, 0);
      ASSERT_EQ(GetSoundTotalSamples(h, 0), 6);
      if (c.end < 0) {
        ASSERT_EQ(SetSoundLoopPointSample(c.start, h, 0), 0);
      } else {
        ASSERT_EQ(SetSoundLoopRangeSamples(c.start, c.end, h), 0);
      }
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      heard[createType == 0 ? 0 : 1] = Run(10 * 44100);
      EXPECT_EQ(CheckSoundPlaying(h), 1);
      DeleteHandle(h);
    }
    EXPECT_NE(heard[0], std::vector<int16_t>(heard[0].size(), 0)) << "the whole load is heard";
    ExpectHeard(heard[1], heard[0], 0);
  }
}

// A loop of any length from one frame, and a move to any place of a looping sound, sound as
// the whole load says: the frames up to the loop's end, then the loop over and over. Loops
// of 1, 2, 100, 300, 440, 441, 442 (around the 441 frames between two stream steps) and 1000
// frames, the half second 14700 .. 29400, and one frame at the file's end (a loop point
// alone); played from the start, moved while playing to just before the loop's end (300
// frames and 1 frame), to the loop's end, to the loop's start and to the file's end, and
// moved while stopped to just before the loop's end and then played. The frames are those of
// the file loaded whole; the position follows. Opus starts its decoder again at every move
// and loop jump (opusfile's seek): its frames after one may differ by what the decoder takes
// to settle, well below a frame of the wrong place.
TEST_F(SoundHandles, LoopsOfAnyLengthAndMovesNearTheirEndSoundAsTheWholeLoad) {
  const auto noise = [](const std::string& name, int frames) {
    std::vector<int16_t> samples(size_t(frames) * 2);
    uint32_t x = 77;
    for (int16_t& v : samples) {
      x = x * 1103515245u + 12345u;
      v = int16_t(int((x >> 8) % 16001) - 8000);
    }
    return HeardSound{name, WaveImage(PcmFormat(2, 44100, 16), samples.data(), samples.size() * 2), samples, 44100, 0};
  };
  const struct {
    HeardSound sound;
    int tolerance;  // of a frame heard after a move or a loop jump
  } files[] = {
      {noise("noise WAVE", 44100), 0},
      {Fixture("VorbisOneSecond.ogg", "VorbisOneSecond.raw", 2, 44100, 1), 0},
      {Fixture("OpusOneSecond.opus", "OpusOneSecond.raw", 2, 48000, 24), 4096},
  };
  struct Loop {
    int64_t start;
    int64_t end;  // -1: the file's end (a loop point alone)
  };
  std::vector<Loop> loops;
  for (const int64_t length : {1, 2, 100, 300, 440, 441, 442, 1000}) loops.push_back({14700, 14700 + length});
  loops.push_back({14700, 29400});
  loops.push_back({-1, -1});  // one frame at the file's end
  enum Move { kNone, kBeforeTheEnd, kFrameBeforeTheEnd, kToTheEnd, kToTheStart, kToTheFileEnd, kStoppedBeforeTheEnd };
  for (const auto& f : files) {
    const HeardSound& s = f.sound;
    Stop();
    Start(MixerFormat(s.rate, 16, 16, false));
    const int whole = LoadImage(s.file, 0);
    ASSERT_GE(whole, 0);
    const SoundRecord* w = GetSoundRecord(whole);
    const int16_t* pcm = static_cast<const int16_t*>(w->pcmData);
    const int64_t frames = int64_t(w->pcmSize / 4);
    ASSERT_EQ(frames, s.frames());
    // The frame heard at a place of the sound.
    const auto frame = [&](int64_t at) { return std::vector<int16_t>{pcm[at * 2], pcm[at * 2 + 1]}; };
    for (const Loop& loop : loops) {
      const int64_t start = loop.start < 0 ? frames - 1 : loop.start;
      const int64_t end = loop.end < 0 ? frames : loop.end;
      for (const Move move : {kNone, kBeforeTheEnd, kFrameBeforeTheEnd, kToTheEnd, kToTheStart, kToTheFileEnd,
                              kStoppedBeforeTheEnd}) {
        SCOPED_TRACE(s.name + ", loop " + std::to_string(start) + " .. " + std::to_string(end) + ", move " +
                     std::to_string(int(move)));
        const int h = LoadImage(s.file, 2);
        ASSERT_GE(h, 0);
        if (loop.end < 0) {
          ASSERT_EQ(SetSoundLoopPointSample(start, h, 0), 0);
        } else {
          ASSERT_EQ(SetSoundLoopRangeSamples(start, end, h), 0);
        }
        int64_t from = 0;  // where the frames compared begin
        bool moved = move != kNone;
        switch (move) {
          case kNone:
            break;
          case kBeforeTheEnd:
            from = std::max(start, end - 300);
            break;
          case kFrameBeforeTheEnd:
          case kStoppedBeforeTheEnd:
            from = end - 1;
            break;
          case kToTheEnd:
            from = end;
            break;
          case kToTheStart:
            from = start;
            break;
          case kToTheFileEnd:
            from = frames;
            break;
        }
        if (move == kStoppedBeforeTheEnd) {
          ASSERT_EQ(SetSoundCurrentPosition(from * 4, h), 0);
          ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
        } else {
          ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
          if (moved) {
            Run(4410);
            ASSERT_EQ(SetSoundCurrentPosition(from * 4, h), 0);
          }
        }
        // From a place past the loop's end the sound goes on at the loop's start.
        std::vector<int16_t> want;
        int64_t at = from;
        const int heard = 22050;
        for (int i = 0; i < heard; i++) {
          if (at >= end) at = start;
          const std::vector<int16_t> one = frame(at);
          want.insert(want.end(), one.begin(), one.end());
          at++;
        }
        if (at >= end) at = start;
        const std::vector<int16_t> got = Run(heard);
        ExpectHeard(got, want, moved || from + heard > end ? f.tolerance : s.tolerance);
        EXPECT_EQ(GetSoundCurrentPosition(h), at * 4);
        EXPECT_EQ(CheckSoundPlaying(h), 1);
        DeleteHandle(h);
      }
    }
    DeleteHandle(whole);
  }
}

// A byte position inside a frame stands for that frame, streamed as loaded whole (a program
// that turns milliseconds into bytes, ms x bytes a second / 1000, gives such positions). Full-
// scale 16-bit stereo noise moved to each of the four bytes of one frame: in a loop of
// 14,700 .. 29,400 in loop play, moved 400 frames before the loop's end, and without a loop;
// moved while it plays and while it is stopped (played on from there). The position reads back
// as the frame's first byte at once, and what is heard is the noise's own samples from that
// frame on (the loop's start after its end), the position following them.
TEST_F(SoundHandles, APositionInsideAFrameStandsForThatFrameStreamedAsWhole) {
  const int frames = 44100;
  std::vector<int16_t> noise(size_t(frames) * 2);
  uint32_t x = 2024;
  for (int16_t& v : noise) {
    x = x * 1103515245u + 12345u;
    v = int16_t(int(x >> 16) - 32768);
  }
  const Bytes file = WaveImage(PcmFormat(2, 44100, 16), noise.data(), noise.size() * 2);
  const struct {
    const char* name;
    bool loop;
    int64_t to;
    bool whilePlaying;
  } cases[] = {
      {"a loop, moved while it plays", true, 29000, true},
      {"a loop, moved while stopped", true, 29000, false},
      {"no loop, moved while it plays", false, 1000, true},
      {"no loop, moved while stopped", false, 1000, false},
  };
  const int64_t loopStart = 14700;
  const int64_t loopEnd = 29400;
  const int heard = 30000;
  for (const auto& c : cases) {
    for (const int createType : {0, 2}) {
      for (int64_t inside = 0; inside < 4; inside++) {
        SCOPED_TRACE(std::string(c.name) + (createType == 0 ? ", loaded whole" : ", streamed") + ", byte " +
                     std::to_string(inside) + " of the frame");
        const int h = LoadImage(file, createType);
        ASSERT_GE(h, 0);
        if (c.loop) {
          ASSERT_EQ(SetSoundLoopRangeSamples(loopStart, loopEnd, h), 0);
        }
        const int type = c.loop ? SOUND_PLAY_LOOP : SOUND_PLAY_BACK;
        if (c.whilePlaying) {
          ASSERT_EQ(PlaySoundHandle(h, type, 1), 0);
          Run(4410);
        }
        ASSERT_EQ(SetSoundCurrentPosition(c.to * 4 + inside, h), 0);
        EXPECT_EQ(GetSoundCurrentPosition(h), c.to * 4);
        if (!c.whilePlaying) {
          ASSERT_EQ(PlaySoundHandle(h, type, 0), 0);
        }
        std::vector<int16_t> want;
        int64_t at = c.to;
        for (int i = 0; i < heard; i++) {
          if (c.loop && at >= loopEnd) at = loopStart;
          want.push_back(noise[size_t(at) * 2]);
          want.push_back(noise[size_t(at) * 2 + 1]);
          at++;
        }
        if (c.loop && at >= loopEnd) at = loopStart;
        ExpectHeard(Run(heard), want, 0);
        EXPECT_EQ(GetSoundCurrentPosition(h), at * 4);
        EXPECT_EQ(CheckSoundPlaying(h), 1);
        DeleteHandle(h);
      }
    }
  }
}

// A loop jump at or before its loop point is met once, from before it, and is not met again at
// the loop point it lands on: the Sound plays on to its end and goes on at its loop point there,
// loaded whole (made a stream of its own samples by the first loop setter) as streamed. So is a
// jump at the very start alone in loop play: the Sound jumps to its start, the same place, and
// loops whole; played once it ends at once with nothing heard. Moved back to its start, or played
// again from the top, the Sound meets its jump once more. A ring is never heard before it is
// written: what is heard is the sound's own samples, the ring being filled with a pattern no
// sample holds before each play.
TEST_F(SoundHandles, ALoopJumpAtOrBeforeItsLoopPointIsMetOnce) {
  const int frames = 3000;
  std::vector<int16_t> samples(size_t(frames) * 2);
  for (int i = 0; i < frames; i++) {
    samples[size_t(i) * 2] = int16_t(i * 7 - 10000);
    samples[size_t(i) * 2 + 1] = int16_t(5000 - i * 3);
  }
  const Bytes file = WaveImage(PcmFormat(2, 44100, 16), samples.data(), samples.size() * 2);
  const struct {
    int64_t point;  // -1: none
    int64_t jump;
    bool pointFirst;
    int type;
  } cases[] = {
      {100, 0, true, SOUND_PLAY_BACK},    {100, 50, true, SOUND_PLAY_BACK},  {100, 100, true, SOUND_PLAY_BACK},
      {100, 0, false, SOUND_PLAY_BACK},   {100, 50, false, SOUND_PLAY_LOOP}, {100, 100, true, SOUND_PLAY_LOOP},
      {2999, 2999, true, SOUND_PLAY_BACK}, {-1, 0, true, SOUND_PLAY_LOOP},    {-1, 0, true, SOUND_PLAY_BACK},
      {-1, 1, true, SOUND_PLAY_LOOP},
  };
  const int heard = 10000;
  for (const auto& c : cases) {
    for (const int createType : {0, 2}) {
      SCOPED_TRACE("loop point " + std::to_string(c.point) + ", jump " + std::to_string(c.jump) +
                   (c.pointFirst ? ", point set first" : ", jump set first") + ", play type " +
                   std::to_string(c.type) + (createType == 0 ? ", loaded whole" : ", streamed"));
      const int h = LoadImage(file, createType);
      ASSERT_GE(h, 0);
      if (c.pointFirst && c.point >= 0) {
        ASSERT_EQ(SetSoundLoopPointSample(c.point, h, 0), 0);
      }
      ASSERT_EQ(SetSoundLoopJumpSample(c.jump, h, 0), 0);
      if (!c.pointFirst && c.point >= 0) {
        ASSERT_EQ(SetSoundLoopPointSample(c.point, h, 0), 0);
      }
      SoundRecord* r = GetSoundRecord(h);
      ASSERT_EQ(r->kind, 1);
      ASSERT_TRUE(r->copies[0].valid);
      uint8_t* ring = static_cast<uint8_t*>(r->copies[0].wave->data);
      std::memset(ring, 0x11, r->ringSize);
      ASSERT_EQ(PlaySoundHandle(h, c.type, 1), 0);
      // Where the jump goes: the loop point, or the start again (the end of a Sound without a
      // loop point: in loop play it starts again, played once it ends).
      const int64_t landing = c.point >= 0 ? c.point : 0;
      const bool endsAtJump = c.point < 0 && c.type != SOUND_PLAY_LOOP;
      std::vector<int16_t> want;
      int64_t at = 0;
      bool jumped = false;
      bool ended = false;
      for (int i = 0; i < heard; i++) {
        if (!ended && !jumped && at >= c.jump) {
          jumped = true;
          if (endsAtJump) {
            ended = true;
          } else {
            at = landing;
          }
        }
        if (!ended && at >= frames) at = landing;
        if (ended) {
          want.push_back(0);
          want.push_back(0);
          continue;
        }
        // A jump past its landing cuts the stretch from the landing on again.
        if (c.jump > landing && at >= c.jump) at = landing;
        want.push_back(samples[size_t(at) * 2]);
        want.push_back(samples[size_t(at) * 2 + 1]);
        at++;
        if (c.jump > landing && at >= c.jump) at = landing;
      }
      if (!ended && at >= frames) at = landing;
      ExpectHeard(Run(heard), want, 0);
      EXPECT_EQ(CheckSoundPlaying(h), ended ? 0 : 1);
      EXPECT_EQ(GetSoundCurrentPosition(h), ended ? 0 : at * 4);
      // Moved back to its start (played on from there when it has ended), and played again from
      // the top: the jump lies ahead again and is met once more, from before it. (A move writes
      // the ring again; a play from the top keeps a ring that stands at the start.)
      for (const bool fromTheTop : {false, true}) {
        SCOPED_TRACE(fromTheTop ? "played again from the top" : "moved to its start");
        if (fromTheTop) {
          ASSERT_EQ(PlaySoundHandle(h, c.type, 1), 0);
        } else {
          std::memset(ring, 0x11, r->ringSize);
          ASSERT_EQ(SetSoundCurrentPosition(0, h), 0);
          if (CheckSoundPlaying(h) == 0) {
            ASSERT_EQ(PlaySoundHandle(h, c.type, 0), 0);
          }
        }
        ExpectHeard(Run(heard), want, 0);
        EXPECT_EQ(CheckSoundPlaying(h), ended ? 0 : 1);
        EXPECT_EQ(GetSoundCurrentPosition(h), ended ? 0 : at * 4);
      }
      DeleteHandle(h);
    }
  }
}

// An 8-bit stream sounds as its own silent samples (0x80) after its last frame, until the stream
// step that ends it: what a Sound loaded whole of 0x80 samples sounds. Before that, every frame
// as the same sound loaded whole.
TEST_F(SoundHandles, AnEightBitStreamEndsInItsOwnSilence) {
  std::vector<uint8_t> silent(2000, 0x80);
  const int quiet = Load(PcmFormat(1, 44100, 8), silent.data(), silent.size());
  ASSERT_GE(quiet, 0);
  ASSERT_EQ(PlaySoundHandle(quiet, SOUND_PLAY_BACK, 1), 0);
  const std::vector<int16_t> level = MixInt16(1000);
  DeleteHandle(quiet);
  ASSERT_EQ(level.size(), 2000u);
  std::vector<uint8_t> ramp(1000);
  for (size_t i = 0; i < ramp.size(); i++) ramp[i] = uint8_t(i * 7);
  const Bytes file = WaveImage(PcmFormat(1, 44100, 8), ramp.data(), ramp.size());
  std::vector<int16_t> out[2];
  for (const int createType : {0, 2}) {
    const int h = LoadImage(file, createType);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    // 1,323 frames: the stream's end comes to light at the step after frame 1,323.
    out[createType == 0 ? 0 : 1] = Run(1323);
    DeleteHandle(h);
  }
  ASSERT_EQ(out[0].size(), 1323u * 2);
  ASSERT_EQ(out[1].size(), out[0].size());
  EXPECT_EQ(std::vector<int16_t>(out[1].begin(), out[1].begin() + 2000),
            std::vector<int16_t>(out[0].begin(), out[0].begin() + 2000));
  EXPECT_NE(std::vector<int16_t>(out[0].begin(), out[0].begin() + 2000), std::vector<int16_t>(2000, 0));
  for (size_t i = 2000; i < out[1].size(); i++) {
    ASSERT_EQ(out[1][i], level[i % 2]) << "output frame " << i / 2;
  }
}

// A sound moved to one of its last frames plays those frames and ends, streamed as loaded
// whole, also when a stream's decoder stands at its end already (the sound has played to its
// end): a move back by a single frame must reach it. On both sides of the 16 bytes within
// which a move to about where the decoder stands does not start it again: the last frame (4
// bytes of stereo, 2 of mono) and the fourth from the end (16 and 8 bytes); and the end
// itself, where a stream stops at once and a whole Sound refuses the move. Chained files
// play up to their first link of another format (tools/sound-fixtures.py; ChainMono.ogg and
// OpusChainMono.opus end there). An Opus stream starts its decoder again at the move, with
// only the last milliseconds to settle on: it stays within a few hundred steps of opusdec
// there (as opusfile itself does), below the level of each frame compared.
TEST_F(SoundHandles, AMoveToTheLastFramesPlaysThem) {
  const struct {
    HeardSound sound;
    int afterSeek;  // the tolerance of a stream moved there
  } cases[] = {
      {WaveRamp("WAVE", 4410), 0},
      {Fixture("ChainSame.ogg", "ChainSame.raw", 2, 44100, 1), 1},
      {Fixture("ChainThree.ogg", "ChainThree.raw", 2, 44100, 1), 1},
      {Fixture("ChainMono.ogg", "ChainMono.raw", 2, 44100, 1), 1},
      {Fixture("OpusChain.opus", "OpusChain.raw", 2, 48000, 24), 1024},
      {Fixture("OpusChainMono.opus", "OpusChainMono.raw", 1, 48000, 24), 512},
  };
  for (const auto& c : cases) {
    const HeardSound& s = c.sound;
    Stop();
    Start(MixerFormat(s.rate, 16, 16, false));
    const int64_t frames = s.frames();
    for (int64_t i = (frames - 4) * 2; i < frames * 2; i += 2) {
      ASSERT_GT(std::max(std::abs(int(s.heard[size_t(i)])), std::abs(int(s.heard[size_t(i) + 1]))), c.afterSeek)
          << s.name << " frame " << i / 2;
    }
    for (const int createType : {2, 0}) {
      SCOPED_TRACE(s.name + (createType == 0 ? ", whole" : ", streamed"));
      const int h = LoadImage(s.file, createType);
      ASSERT_GE(h, 0);
      ASSERT_EQ(GetSoundRecord(h)->kind, createType == 0 ? 0 : 1);
      ASSERT_EQ(GetSoundTotalSamples(h, 0), frames);
      const int64_t block = GetSoundRecord(h)->format.nBlockAlign;
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      ExpectHeard(Run(int(frames) + 441), FramesOf(s.heard, 0, size_t(frames) + 441), s.tolerance);
      ASSERT_EQ(CheckSoundPlaying(h), 0);
      for (const int64_t last : {4, 1, 0}) {
        SCOPED_TRACE(last);
        if (createType == 0 && last == 0) {
          EXPECT_EQ(SetSoundCurrentPosition(frames * block, h), -1);
          continue;
        }
        ASSERT_EQ(SetSoundCurrentPosition((frames - last) * block, h), 0);
        ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
        ExpectHeard(Run(441), FramesOf(s.heard, size_t(frames - last), 441),
                    createType == 0 ? s.tolerance : c.afterSeek);
        EXPECT_EQ(CheckSoundPlaying(h), 0);
      }
      DeleteHandle(h);
    }
  }
}

// An Opus stream moved while it plays (to a byte position, to a time) and one that jumps back
// to its loop start sounds from the first frame after the move as opusdec's decode of the file
// from its start, within the dither that the whole load is allowed too: noise near half of
// full scale and a 440/660 Hz tone (tools/sound-fixtures.py), where a decoder started again at
// the place is off by thousands of steps for tens of milliseconds. Places near the start
// (closer to it than the decoder decodes before a place), inside pages and in the last tenth
// of a second; the frames compared run on for 0.2 s, or to the end.
TEST_F(SoundHandles, AnOpusStreamAfterAMoveSoundsAsDecodedFromItsStart) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  for (const char* name : {"OpusNoise", "OpusTone"}) {
    const HeardSound s = Fixture(std::string(name) + ".opus", std::string(name) + ".raw", 2, 48000, 24);
    const int64_t frames = s.frames();
    ASSERT_EQ(frames, 48000);
    const auto expectFrom = [&](int64_t place, int64_t count) {
      ExpectHeard(Run(int(count)), FramesOf(s.heard, size_t(place), size_t(count)), s.tolerance);
    };
    enum How { kPosition, kTime };
    const struct {
      How how;
      int64_t place;  // frames; a time move goes to place / 48 ms
    } moves[] = {{kPosition, 960},   {kPosition, 5000},  {kPosition, 12345}, {kPosition, 24001},
                 {kPosition, 30000}, {kPosition, 43210}, {kPosition, 47000}, {kTime, 12000},
                 {kTime, 33600}};
    for (const auto& m : moves) {
      SCOPED_TRACE(std::string(name) + (m.how == kTime ? ", time move to frame " : ", moved to frame ") +
                   std::to_string(m.place));
      const int h = LoadImage(s.file, 2);
      ASSERT_GE(h, 0);
      ASSERT_EQ(GetSoundRecord(h)->kind, 1);
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      expectFrom(0, 4410);
      if (m.how == kTime) {
        ASSERT_EQ(SetSoundPlayTime(m.place / 48, h), 0);
      } else {
        ASSERT_EQ(SetSoundCurrentPosition(m.place * 4, h), 0);
      }
      expectFrom(m.place, std::min<int64_t>(9600, frames - m.place));
      DeleteHandle(h);
    }
    // A loop of 0.1 s played through twice: each jump back to its start sounds as the start does.
    SCOPED_TRACE(std::string(name) + ", loop jumps");
    const int h = LoadImage(s.file, 2);
    ASSERT_GE(h, 0);
    ASSERT_EQ(SetSoundLoopRangeSamples(20000, 24800, h), 0);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
    expectFrom(0, 24800);
    expectFrom(20000, 4800);
    expectFrom(20000, 4800);
    DeleteHandle(h);
  }
}

// Files whose pages claim a granule position of 2^63 - 1 (the first, a middle or the last
// audio page of an Ogg Vorbis or Opus file, tools/sound-fixtures.py): the readers' sums of
// such positions stay within 64 bits (the sanitizer build reports any that does not), and each
// file is taken or refused alike loaded whole and streamed; one taken tells the same length
// both ways and plays the same frames from its start to its end. On Windows a file that this
// library's readers refuse goes on to the system's decoders; the comparison through the Sound
// calls is made for the files the readers take, and those they refuse are refused by the
// readers alone.
TEST_F(SoundHandles, GranulePositionsAtTheLimitLoadAlikeWholeAndStreamed) {
  for (const char* file : {"OpusGranuleMaxFirst.opus", "OpusGranuleMaxLast.opus", "VorbisGranuleMaxFirst.ogg",
                           "VorbisGranuleMaxMiddle.ogg", "VorbisGranuleMaxLast.ogg"}) {
    SCOPED_TRACE(file);
    const Bytes image = ReadSoundFixture(file);
    ASSERT_FALSE(image.empty());
    bool readersTake = false;
    {
      StreamRef ref = MemoryStreamRef(image.data(), image.size());
      SoundConvertState state{};
      const int32_t readersOnly = SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3 | SCF_NO_MF;
      readersTake = OpenSoundConvert(&state, &ref, readersOnly, 2, 0) == 0;
      if (readersTake) CloseSoundConvert(&state);
      ref.funcs.Close(ref.data);
    }
    if (!readersTake) continue;
    const int whole = LoadImage(image, 0);
    const int stream = LoadImage(image, 2);
    ASSERT_EQ(whole >= 0, stream >= 0);
    if (whole < 0) continue;
    const int64_t frames = GetSoundTotalSamples(whole, 0);
    ASSERT_GT(frames, 0);
    ASSERT_EQ(GetSoundTotalSamples(stream, 0), frames);
    const D_WAVEFORMATEX format = GetSoundRecord(whole)->format;
    Stop();
    Start(MixerFormat(int(format.nSamplesPerSec), 16, 16, false));
    std::vector<int16_t> heard[2];
    for (const int createType : {0, 2}) {
      const int h = LoadImage(image, createType);
      ASSERT_GE(h, 0);
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      heard[createType / 2] = Run(int(frames) + 4410);
      EXPECT_EQ(CheckSoundPlaying(h), 0);
      DeleteHandle(h);
    }
    EXPECT_NE(heard[0], std::vector<int16_t>(heard[0].size(), 0)) << "the whole load is heard";
    ExpectHeard(heard[1], heard[0], 0);
  }
}

// An Opus chain of a mono link and a stereo one (tools/sound-fixtures.py) plays the mono link
// alone, loaded whole or streamed: both tell that link's total and length, name the link that
// ends the sound in the log, play opusdec's decode of that link then silence, and take a loop
// point up to that link's last frame and not at its end.
// A Vorbis file a middle page of which tells a granule position of 2^63 - 1, above those of the
// pages after it (tools/sound-fixtures.py): vorbisfile's seek follows the positions and lands
// elsewhere than asked (a move 4 frames before the end ended the stream at once). A stream
// moved there, while it plays or before it is played, goes on from the place asked, as the
// same file loaded whole and moved alike does, frame for frame to its end.
// The same for pages whose positions rise but are not what their packets reach: a middle page
// telling a position 576 frames low, and that page lost.
TEST_F(SoundHandles, AMoveInAVorbisFileWhosePagesTellPositionsOutOfOrderLandsWhereAsked) {
  for (const char* file : {"VorbisGranuleMaxMiddle.ogg", "VorbisGranuleLowMiddle.ogg", "VorbisPageLost.ogg"}) {
    SCOPED_TRACE(file);
    const Bytes image = ReadSoundFixture(file);
    ASSERT_FALSE(image.empty());
    int64_t frames = 0;
    int rate = 0;
    {
      const int whole = LoadImage(image, 0);
      ASSERT_GE(whole, 0);
      frames = GetSoundTotalSamples(whole, 0);
      rate = int(GetSoundRecord(whole)->format.nSamplesPerSec);
      DeleteHandle(whole);
    }
    ASSERT_GT(frames, 1000);
    Stop();
    Start(MixerFormat(rate, 16, 16, false));
    for (const int64_t place : {frames / 4, frames / 2, frames * 3 / 4, frames - 500, frames - 4}) {
      for (const bool playing : {true, false}) {
        SCOPED_TRACE("frame " + std::to_string(place) + (playing ? ", moved while it plays" : ", moved before the play"));
        std::vector<int16_t> heard[2];
        int64_t after[2] = {-2, -2};
        for (const int createType : {0, 2}) {
          const int h = LoadImage(image, createType);
          ASSERT_GE(h, 0);
          const int64_t align = GetSoundRecord(h)->format.nBlockAlign;
          if (playing) {
            ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
            ASSERT_EQ(SetSoundCurrentPosition(place * align, h), 0);
          } else {
            ASSERT_EQ(SetSoundCurrentPosition(place * align, h), 0);
            ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
          }
          heard[createType / 2] = Run(int(frames - place) + 4410);
          EXPECT_EQ(CheckSoundPlaying(h), 0);
          after[createType / 2] = GetSoundCurrentPosition(h);
          DeleteHandle(h);
        }
        EXPECT_NE(heard[0], std::vector<int16_t>(heard[0].size(), 0)) << "the whole load is heard";
        ExpectHeard(heard[1], heard[0], 0);
        // Played to its end: the whole Sound stands at its end, the stream at its start.
        EXPECT_EQ(after[1], 0);
      }
    }
    Stop();
    Start(MixerFormat(44100, 16, 16, false));
  }
}

// A Vorbis file whose middle audio page tells a position 576 frames below what its packets
// reach, given the loop 11025 .. 33075 and played looping, moved while it plays to a place
// past that page: it goes on from the place asked to the loop's end, then from the loop's
// start, as oggdec decodes the file from its start (one step allowed: the Windows build's
// libvorbis is built apart). Streamed, vorbisfile's seek placed the page's packets by its
// position and played from 576 frames further on. Loaded whole, the loop makes the Sound a
// stream of its samples.
TEST_F(SoundHandles, AMoveWhileALoopPlaysInAVorbisFileWhosePageTellsALowPositionGoesOnWhereAsked) {
  const Bytes image = ReadSoundFixture("VorbisGranuleLowMiddle.ogg");
  const Bytes raw = ReadSoundFixture("VorbisGranuleLowMiddle.raw");
  ASSERT_GE(raw.size(), size_t(33075 * 4));
  const auto reference = [&](int64_t from, int64_t count) {
    std::vector<int16_t> out(size_t(count) * 2);
    std::memcpy(out.data(), raw.data() + from * 4, out.size() * 2);
    return out;
  };
  for (const int createType : {0, 2}) {
    for (const int64_t place : {int64_t(29000), int64_t(32975)}) {
      SCOPED_TRACE("create type " + std::to_string(createType) + ", moved to frame " + std::to_string(place));
      const int h = LoadImage(image, createType);
      ASSERT_GE(h, 0);
      ASSERT_EQ(SetSoundLoopRangeSamples(11025, 33075, h, 0), 0);
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
      Run(2393);
      ASSERT_EQ(SetSoundCurrentPosition(place * 4, h), 0);
      const std::vector<int16_t> heard = Run(int(33075 - place) + 22050 + 500);
      // To the loop's end, the whole loop, and 500 frames of it again.
      std::vector<int16_t> want = reference(place, 33075 - place);
      for (const int64_t count : {int64_t(22050), int64_t(500)}) {
        const std::vector<int16_t> more = reference(11025, count);
        want.insert(want.end(), more.begin(), more.end());
      }
      ExpectHeard(heard, want, 1);
      DeleteHandle(h);
    }
  }
}

// A loop set by call on a Sound loaded whole makes it a stream, stopped where it stood, before
// the loop is set; a Sound that streams already plays on. A file of 16000 frames at 8000 Hz,
// moved 4 frames before its end while it plays: loaded whole, a loop jump at frame 625 leaves it
// stopped there; streamed, it has nothing left to play (its end now lies behind the place) and
// ends at once, stopped and back at its start. Stopped first, the stream stands where the whole
// Sound does. A file of 2000
// frames at 10 Hz (200 s) streams loaded whole too, and plays on after a loop range as the same
// file streamed does, from where it stood.
TEST_F(SoundHandles, ALoopSetWhileASoundPlaysStopsOnlyASoundLoadedWhole) {
  const std::vector<int16_t> samples = Ramp16(16000);
  const Bytes image = WaveImage(PcmFormat(1, 8000, 16), samples.data(), samples.size() * 2);
  struct Case {
    int createType;
    bool stopFirst;
    int64_t position;  // bytes
  };
  for (const Case& c : {Case{0, false, 15996 * 2}, Case{2, false, 0}, Case{2, true, 15996 * 2}}) {
    SCOPED_TRACE("create type " + std::to_string(c.createType) + (c.stopFirst ? ", stopped first" : ""));
    const int h = LoadImage(image, c.createType);
    ASSERT_GE(h, 0);
    ASSERT_EQ(GetSoundRecord(h)->kind, c.createType == 0 ? 0 : 1);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    ASSERT_EQ(SetSoundCurrentPosition(15996 * 2, h), 0);
    if (c.stopFirst) {
      ASSERT_EQ(StopSoundHandle(h), 0);
    }
    ASSERT_EQ(SetSoundLoopJumpSample(625, h, 0), 0);
    EXPECT_EQ(GetSoundRecord(h)->kind, 1);
    EXPECT_EQ(CheckSoundPlaying(h), 0);
    EXPECT_EQ(GetSoundCurrentPosition(h), c.position);
    // Nothing more is heard.
    EXPECT_EQ(Run(4410), std::vector<int16_t>(2 * 4410, 0));
    EXPECT_EQ(GetSoundCurrentPosition(h), c.position);
    DeleteHandle(h);
  }
  const std::vector<int16_t> slow = Ramp16(2000);
  const Bytes longImage = WaveImage(PcmFormat(1, 10, 16), slow.data(), slow.size() * 2);
  for (const int createType : {0, 2}) {
    SCOPED_TRACE("create type " + std::to_string(createType));
    const int h = LoadImage(longImage, createType);
    ASSERT_GE(h, 0);
    EXPECT_EQ(GetSoundRecord(h)->kind, 1) << "over 180 s: a stream";
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    ASSERT_EQ(SetSoundCurrentPosition(500 * 2, h), 0);
    ASSERT_EQ(SetSoundLoopRangeSamples(100, 1500, h), 0);
    EXPECT_EQ(CheckSoundPlaying(h), 1);
    EXPECT_EQ(GetSoundCurrentPosition(h), 500 * 2);
    DeleteHandle(h);
  }
}

TEST_F(SoundHandles, AnOpusChainCountsOnlyTheLinksThatPlay) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  const HeardSound s = Fixture("OpusChainMono.opus", "OpusChainMono.raw", 1, 48000, 24);
  ASSERT_EQ(s.frames(), 24000);
  for (const int createType : {0, 2}) {
    SCOPED_TRACE(createType == 0 ? "whole" : "streamed");
    const size_t logBefore = SoundLogText().size();
    const int h = LoadImage(s.file, createType);
    ASSERT_GE(h, 0);
    // The link's number is left out: the native log keeps the format text as it stands.
    const std::u16string log = SoundLogText();
    const size_t named = log.find(u"Opus ファイルの ", logBefore);
    EXPECT_NE(named, std::u16string::npos);
    EXPECT_NE(log.find(u" 番目のリンクは形式が違うため、音声はその前で終わります", named), std::u16string::npos);
    EXPECT_EQ(GetSoundTotalSamples(h, 0), 24000);
    EXPECT_EQ(GetSoundLengthTime(h), 500);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    ExpectHeard(Run(24000 + 4800), FramesOf(s.heard, 0, 24000 + 4800), s.tolerance);
    EXPECT_EQ(CheckSoundPlaying(h), 0);
    EXPECT_EQ(SetSoundLoopPointSample(24000, h, 0), -1);
    EXPECT_EQ(SetSoundLoopPointSample(23999, h, 0), 0);
    DeleteHandle(h);
  }
}

// A WAVE file of 64 channels, the most any output takes, loads and the mixer plays its first
// two; one of 65 or 1024 channels is refused, whole or streamed, before anything is set up
// for it.
TEST_F(SoundHandles, WaveFilesOfMoreThan64ChannelsAreRefused) {
  Stop();
  Start(MixerFormat(48000, 16, 16, false));
  for (int channels : {64, 65, 1024}) {
    SCOPED_TRACE(channels);
    const int frames = 43;
    std::vector<int16_t> pcm(size_t(frames) * channels);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = int16_t((i * 7919) % 20000 - 10000);
    // The image by hand: the library's own image writer checks the format too.
    Bytes image;
    auto put = [&image](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; i++) image.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t data = uint32_t(pcm.size() * 2);
    image.insert(image.end(), {'R', 'I', 'F', 'F'});
    put(4 + 8 + 16 + 8 + data, 4);
    image.insert(image.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(uint32_t(channels), 2);
    put(48000, 4);
    put(48000u * uint32_t(channels) * 2, 4);
    put(uint32_t(channels) * 2, 2);
    put(16, 2);
    image.insert(image.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    image.insert(image.end(), bytes, bytes + data);
    for (int32_t createType : {0, 2}) {
      SCOPED_TRACE(createType);
      LoadSoundParam p;
      InitLoadSoundParam(&p);
      p.createType = createType;
      const int h = LoadSoundFromMemImage(&p, 1, -1, image.data(), image.size(), 1, -1, 0, 0);
      if (channels > 64) {
        EXPECT_EQ(h, -1);
        continue;
      }
      ASSERT_GE(h, 0);
      ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
      const std::vector<int16_t> got = Run(frames);
      std::vector<int16_t> want;
      for (int f = 0; f < frames; f++) {
        want.push_back(pcm[size_t(f) * channels]);
        want.push_back(pcm[size_t(f) * channels + 1]);
      }
      EXPECT_EQ(got, want);
      DeleteHandle(h);
    }
  }
}

// --- Loading from memory images ------------------------------------------------------------------

TEST_F(SoundHandles, AWaveImageLoadsWholeAndPlaysItsSamples) {
  const std::vector<int16_t> samples = Ramp16(4410, 2);
  const int h = Load(PcmFormat(2, 44100, 16), samples.data(), samples.size() * 2, 3);
  ASSERT_GE(h, 0);
  SoundRecord* r = GetSoundRecord(h);
  EXPECT_EQ(r->kind, 0);
  EXPECT_EQ(r->copyCount, 3);
  EXPECT_EQ(r->pcmSize, samples.size() * 2);
  EXPECT_EQ(*r->pcmRefCount, 1);
  EXPECT_EQ(r->frequency, 44100);
  EXPECT_EQ(GetSoundLengthTime(h), 100);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  std::vector<int16_t> want = samples;
  want.resize(want.size() + 200, 0);
  EXPECT_EQ(MixInt16(4510), want);
  // 8-bit data: the mixer's 8-to-16-bit table.
  const std::vector<uint8_t> bytes = {0, 128, 255, 127};
  const int eight = Load(PcmFormat(1, 44100, 8), bytes.data(), bytes.size());
  ASSERT_EQ(PlaySoundHandle(eight, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(Left(MixInt16(4)), (std::vector<int16_t>{-32768, 128, 32767, -129}));
}

TEST_F(SoundHandles, AWaveImagePlaysTheSameIntoFloatOutput) {
  Stop();
  Start(MixerFormat(48000, 32, 32, true));
  const std::vector<int16_t> samples = Ramp16(4800, 2);
  const int h = Load(PcmFormat(2, 48000, 16), samples.data(), samples.size() * 2);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  const std::vector<float> out = MixFloat(4800);
  for (size_t i = 0; i < samples.size(); i++) ASSERT_EQ(out[i], float(samples[i]) / 32768.0f) << i;
}

TEST_F(SoundHandles, LoadsThatBecomeStreams) {
  // Loop tags in the file, a sound above 180 s, an explicit stream create type.
  FakeSoundSpec tagged = Fake(40000, 1);
  tagged.loopStart = 100;
  tagged.loopEnd = 5000;
  const D_WAVEFORMATEX slow = PcmFormat(1, 8000, 8);
  struct Case {
    const char* name;
    FakeSoundSpec spec;
    int ignoreTags;
    int createType;
    int kind;
    int64_t loopEnd;
  };
  const Case cases[] = {
      {"loop tags", tagged, 0, 0, 1, 5000},
      {"loop tags ignored", tagged, 1, 0, 0, -1},
      {"180 s", Fake(8000 * 181 - 1, 2, slow), 0, 0, 0, -1},
      {"181 s", Fake(8000 * 181, 2, slow), 0, 0, 1, -1},
      {"stream type", Fake(40000, 3), 0, 2, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = FakeSoundFile(c.spec);
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    p.ignoreFileLoopTags = c.ignoreTags;
    p.createType = c.createType;
    const int h = LoadSoundFromMemImage(&p, 1, -1, file.data(), file.size(), 1, -1, 0, 0);
    ASSERT_GE(h, 0);
    SoundRecord* r = GetSoundRecord(h);
    EXPECT_EQ(r->kind, c.kind);
    if (c.kind == 1) {
      EXPECT_EQ(p.createType, 2);
      EXPECT_EQ(r->sources[0].kind, STREAM_SOURCE_MEMORY);
      // Primed, with the loop already in place.
      EXPECT_EQ(r->active, 1);
      EXPECT_EQ(r->sources[0].loopJumpSample, c.loopEnd);
    }
    DeleteHandle(h);
  }
}

// A 5.1 Ogg Vorbis or Opus file (tools/sound-fixtures.py: front left 300 Hz, front right
// 500 Hz, centre 700 Hz) plays its front pair: the left output carries the front left's
// tone, the right the front right's, not the centre's.
TEST_F(SoundHandles, AFiveOneFilePlaysItsFrontPair) {
  for (const char* name : {"FiveOne.ogg", "FiveOne.opus"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadSoundFixture(name);
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    const int h = LoadSoundFromMemImage(&p, 1, -1, file.data(), file.size(), 1, -1, 0, 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    const std::vector<int16_t> out = Run(4410);
    std::vector<int16_t> right;
    for (size_t i = 1; i < out.size(); i += 2) right.push_back(out[i]);
    const std::vector<int16_t> left = Left(out);
    // Past the first few milliseconds, where the encoders' start settles.
    EXPECT_NEAR(Frequency(left.data() + 441, left.size() - 441, 44100), 300, 10);
    EXPECT_NEAR(Frequency(right.data() + 441, right.size() - 441, 44100), 500, 10);
    DeleteHandle(h);
  }
}

// Chained Ogg Vorbis files (tools/sound-fixtures.py: oggenc's files of the links joined) load
// through the public call and play, sample for sample, what oggdec decodes of the links that
// play, then silence; the Sound's length counts those links, and the link where the sound
// ends is named in the log. ChainRate's first link carries
// LOOPSTART=1000: its loop runs to the end of that link and plays over and over.
TEST_F(SoundHandles, ChainedVorbisFilesPlayTheLinksOfTheFirstLinksFormat) {
  for (const std::string name : {"ChainSame", "ChainRate", "ChainMono", "ChainThree", "ChainThreeRate"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadSoundFixture(name + ".ogg");
    const Bytes raw = ReadSoundFixture(name + ".raw");
    ASSERT_FALSE(raw.empty());
    std::vector<int16_t> reference(raw.size() / 2);
    std::memcpy(reference.data(), raw.data(), raw.size());
    const int frames = int(reference.size() / 2);
    const int loopStart = name == "ChainRate" ? 1000 : -1;
    // Twice the length: the reference, then silence or the loop again.
    std::vector<int16_t> want = reference;
    while (want.size() < reference.size() * 2) {
      if (loopStart >= 0) {
        want.insert(want.end(), reference.begin() + loopStart * 2, reference.end());
      } else {
        want.push_back(0);
      }
    }
    want.resize(reference.size() * 2);

    LoadSoundParam p;
    InitLoadSoundParam(&p);
    const size_t logBefore = SoundLogText().size();
    const int h = LoadSoundFromMemImage(&p, 1, -1, file.data(), file.size(), 1, -1, 0, 0);
    ASSERT_GE(h, 0);
    // A link of another format is named in the log by this load.
    const bool linksBeyond = name == "ChainRate" || name == "ChainMono" || name == "ChainThreeRate";
    EXPECT_EQ(SoundLogText().find(u"番目のリンクは形式が違うため、音声はその前で終わります", logBefore) !=
                  std::u16string::npos,
              linksBeyond);
    EXPECT_EQ(GetSoundTotalSamples(h, 0), frames);
    EXPECT_EQ(GetSoundLengthTime(h), int64_t(frames) * 1000 / 44100);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    const std::vector<int16_t> got = Run(frames * 2);
    ASSERT_EQ(got.size(), want.size());
    // The library's libvorbis is built apart from oggdec's: one step is allowed.
    size_t first = got.size();
    for (size_t i = 0; i < got.size() && first == got.size(); i++) {
      if (std::abs(int(got[i]) - int(want[i])) > 1) first = i;
    }
    EXPECT_EQ(first, got.size()) << "frame " << first / 2 << " holds " << (first < got.size() ? got[first] : 0)
                                 << ", not " << (first < want.size() ? want[first] : 0);
    DeleteHandle(h);
  }
}

// Damaged Vorbis files with nothing to play (tools/sound-fixtures.py; oggdec decodes nothing
// from the first two and only zeros from the third) are refused by the public load with a
// line in the log that says why, and leave no handle behind. The DirectShow and Media
// Foundation decoders are left out: under Wine their GStreamer parsers take their time over
// Ogg files that every reader before them refused.
TEST_F(SoundHandles, VorbisFilesWithNothingToPlayAreNotLoaded) {
  const struct {
    const char* file;
    std::u16string line;
  } cases[] = {
      {"VorbisNoAudioPage.ogg", u"Ogg Vorbis ファイルの総サンプル数が 0 のため読み込めません"},
      {"VorbisNoAudioPackets.ogg", u"Ogg Vorbis ファイルに再生できるサンプルが無いため読み込めません"},
      {"VorbisChannels147.ogg", u"Ogg Vorbis ファイルのデータがヘッダのチャンネル数"},
  };
  const int before = g_HandleTypeTable[HANDLETYPE_SOUND].count;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = ReadSoundFixture(c.file);
    ASSERT_FALSE(file.empty());
    for (int createType : {0, 2}) {
      LoadSoundParam p;
      InitLoadSoundParam(&p);
      p.createType = createType;
      p.decoderFlags = SCF_NO_DSHOW_MP3 | SCF_NO_MF;
      const int h = LoadSoundFromMemImage(&p, 1, -1, file.data(), file.size(), 1, -1, 0, 0);
      EXPECT_EQ(h, -1) << "create type " << createType << ": a Sound of " << GetSoundTotalSamples(h, 0) << " samples";
      if (h >= 0) DeleteHandle(h);
    }
    EXPECT_TRUE(SoundLogHas(c.line));
  }
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_SOUND].count, before);
}

TEST_F(SoundHandles, LoadRefusals) {
  const std::vector<int16_t> samples = Ramp16(100);
  const Bytes image = WaveImage(PcmFormat(1, 44100, 16), samples.data(), samples.size() * 2);
  LoadSoundParam p;
  InitLoadSoundParam(&p);
  const int before = g_HandleTypeTable[HANDLETYPE_SOUND].count;
  EXPECT_EQ(LoadSoundFromMemImage(&p, 1, -1, image.data(), image.size(), 11, -1, 0, 0), -1);
  const Bytes garbage(200, 0x41);
  EXPECT_EQ(LoadSoundFromMemImage(&p, 1, -1, garbage.data(), garbage.size(), 1, -1, 0, 0), -1);
  EXPECT_TRUE(SoundLogHas(u"音声ファイルのＰＣＭへの変換に失敗しました"));
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_SOUND].count, before) << "failed loads leave no handle";
  p.pitchFlag = 1;
  EXPECT_EQ(LoadSoundFromMemImage(&p, 1, -1, garbage.data(), garbage.size(), 1, -1, 0, 0), -1);
  EXPECT_TRUE(SoundLogHas(u"LoadSoundMemByMemImageBase Error 1"));
  // An existing handle is filled, the result is 0.
  InitLoadSoundParam(&p);
  const int h = CreateSoundHandle(0, 0, 0);
  EXPECT_EQ(LoadSoundFromMemImage(&p, 0, h, image.data(), image.size(), 1, -1, 0, 0), 0);
  EXPECT_EQ(GetSoundRecord(h)->pcmSize, 200u);
}

// --- SoftSounds ----------------------------------------------------------------------------------

TEST_F(SoundHandles, SoftSoundFormatsAndPlayerSizes) {
  struct Case {
    int player, channels, bits, rate, isFloat;
    int64_t count;
    int result;
    uint16_t tag, align, bitsOut;
    int32_t length, lead;
  };
  const Case cases[] = {
      {0, 2, 16, 44100, 0, 100, 0, 1, 4, 16, 0, 0},      {0, 1, 24, 48000, 0, 10, 0, 1, 3, 24, 0, 0},
      {0, 2, 8, 44100, 1, 10, 0, 3, 8, 32, 0, 0},        {1, 2, 16, 44100, 0, 0, 0, 1, 4, 16, 176400, 8268},
      {1, 1, 16, 22050, 0, 0, 0, 1, 2, 16, 44100, 2068}, {0, 1, 12, 44100, 0, 10, 0, 0, 0, 0, 0, 0},
      {0, 0, 16, 44100, 0, 10, 0, 0, 0, 0, 0, 0},        {0, 1, 16, 0, 0, 10, 0, 0, 0, 0, 0, 0},
      {0, 1, 16, 44100, 0, -1, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.player << " " << c.channels << "x" << c.bits << " " << c.rate);
    const int h = CreateHandle(HANDLETYPE_SOFTSOUND, 0, -1);
    const int result = AddSoftSoundData(h, c.player, c.channels, c.bits, c.rate, c.isFloat, c.count);
    const bool ok = c.tag != 0;
    EXPECT_EQ(result, ok ? 0 : -1);
    SoftSoundRecord* r = GetSoftSoundRecord(h);
    if (ok) {
      EXPECT_EQ(r->format.wFormatTag, c.tag);
      EXPECT_EQ(r->format.nBlockAlign, c.align);
      EXPECT_EQ(r->format.wBitsPerSample, c.bitsOut);
      EXPECT_EQ(r->format.nAvgBytesPerSec, uint32_t(c.align) * uint32_t(c.rate));
      EXPECT_EQ(r->player, c.player);
      if (c.player) {
        EXPECT_EQ(r->bufferBytes, c.length);
        EXPECT_EQ(r->leadBytes[1], c.lead);
        EXPECT_EQ(r->endPosition, -1);
      } else {
        EXPECT_EQ(r->sampleCount, c.count);
      }
      EXPECT_EQ(AddSoftSoundData(h, 0, 1, 16, 44100, 0, 10), -1) << "set up once";
    }
    DeleteHandle(h);
  }
}

TEST_F(SoundHandles, SoftSoundsFromImagesAndLikeOthers) {
  const std::vector<int16_t> samples = Ramp16(300, 2);
  const Bytes image = WaveImage(PcmFormat(2, 22050, 16), samples.data(), samples.size() * 2);
  LoadSoundParam p;
  InitLoadSoundParam(&p);
  const int soft = LoadSoftSoundToHandle(&p, nullptr, image.data(), image.size(), 0);
  ASSERT_GE(soft, 0);
  EXPECT_EQ(GetSoftSoundSampleCount(soft), 300);
  SoftSoundRecord* r = GetSoftSoundRecord(soft);
  EXPECT_EQ(r->format.nSamplesPerSec, 22050u);
  EXPECT_EQ(std::memcmp(r->data, samples.data(), samples.size() * 2), 0);
  const Bytes garbage(100, 0x11);
  EXPECT_EQ(LoadSoftSoundToHandle(&p, nullptr, garbage.data(), garbage.size(), 0), -1);
  EXPECT_TRUE(SoundLogHas(u"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました"));

  const int like = CreateBlankSoftSoundLike(soft, 50);
  ASSERT_GE(like, 0);
  EXPECT_EQ(std::memcmp(&GetSoftSoundRecord(like)->format, &r->format, sizeof r->format), 0);
  EXPECT_EQ(GetSoftSoundSampleCount(like), 50);
  const int player = CreateSoftSoundHandle(1, 1, 16, 44100, 0, 0, -1, 0);
  ASSERT_GE(player, 0);
  EXPECT_EQ(CreateBlankSoftSoundLike(player, 10), -1) << "a player gives no format";
  EXPECT_EQ(GetSoftSoundSampleCount(player), -1);
  EXPECT_EQ(ReleaseSoftSound(player), -1);
  EXPECT_NE(GetSoftSoundRecord(player), nullptr);
  EXPECT_EQ(ReleaseSoftSound(like), 0);
  EXPECT_EQ(GetSoftSoundRecord(like), nullptr);
}

TEST_F(SoundHandles, APlayerPlaysWhatItIsGivenThenSilence) {
  const int h = CreateSoftSoundHandle(1, 1, 16, 44100, 0, 0, -1, 0);
  SoftSoundRecord* r = GetSoftSoundRecord(h);
  const std::vector<int16_t> first = Ramp16(3000);
  ASSERT_EQ(AddSoftSoundPlayerData(h, first.data(), int64_t(first.size() * 2) + 1), 0);
  EXPECT_EQ(r->queuedFrames, 3000) << "whole frames only";
  ASSERT_EQ(StartSoftSoundPlayer(h), 0);
  EXPECT_EQ(r->queuedFrames, 0) << "the first refill takes it all";
  EXPECT_EQ(r->endPosition, -1);
  // The queue ran dry in that refill: the next one writes silence and marks the end.
  std::vector<int16_t> out = Left(Run(1323));
  EXPECT_EQ(r->endPosition, 6000);
  EXPECT_EQ(r->endPassed, 0);
  const std::vector<int16_t> rest = Left(Run(4410));
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(r->endPassed, 1);
  std::vector<int16_t> want = first;
  want.resize(out.size(), 0);
  EXPECT_EQ(out, want);
  // New data after the end plays again from where the writing stands.
  const std::vector<int16_t> second = Ramp16(2000);
  ASSERT_EQ(AddSoftSoundPlayerData(h, second.data(), int64_t(second.size() * 2)), 0);
  const std::vector<int16_t> later = Left(Run(20000));
  EXPECT_EQ(r->endPassed, 1) << "passed the new end too";
  size_t at = 0;
  while (at < later.size() && later[at] == 0) at++;
  ASSERT_LT(at + second.size(), later.size());
  EXPECT_EQ(std::vector<int16_t>(later.begin() + long(at), later.begin() + long(at + second.size())), second);
  // Not a player, or no data: refused.
  EXPECT_EQ(AddSoftSoundPlayerData(CreateBlankSoftSound(1, 16, 44100, 10, 0), second.data(), 2), -1);
  EXPECT_EQ(AddSoftSoundPlayerData(h, nullptr, 2), -1);
}

TEST_F(SoundHandles, AnEightBitPlayerWritesSilenceAs127) {
  const int h = CreateSoftSoundHandle(1, 1, 8, 8000, 0, 0, -1, 0);
  SoftSoundRecord* r = GetSoftSoundRecord(h);
  const uint8_t* data = static_cast<const uint8_t*>(r->buffer.wave->data);
  EXPECT_EQ(data[0], 127);
  EXPECT_EQ(data[7999], 127);
  std::vector<uint8_t> some(200, 1);
  ASSERT_EQ(AddSoftSoundPlayerData(h, some.data(), 200), 0);
  ASSERT_EQ(StartSoftSoundPlayer(h), 0);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[199], 1);
  // The next refill writes silence after the data: mark the bytes it will cover.
  std::memset(const_cast<uint8_t*>(data) + 200, 0x55, 600);
  Run(441);
  EXPECT_EQ(r->endPosition, 200);
  EXPECT_EQ(data[200], 127);
  EXPECT_EQ(data[799], 127);
}

TEST_F(SoundHandles, PlayersPauseWithTheWindow) {
  const int playing = CreateSoftSoundHandle(1, 1, 16, 44100, 0, 0, -1, 0);
  const int quiet = CreateSoftSoundHandle(1, 1, 16, 44100, 0, 0, -1, 0);
  ASSERT_EQ(StartSoftSoundPlayer(playing), 0);
  SoftSoundRecord* p = GetSoftSoundRecord(playing);
  SoftSoundRecord* q = GetSoftSoundRecord(quiet);
  ASSERT_EQ(PauseSoftSoundPlayers(1), 0);
  EXPECT_EQ(p->buffer.playing, 0);
  EXPECT_EQ(p->pausedByDeactivation, 1);
  EXPECT_EQ(p->wasPlayingAtDeactivation, 1);
  EXPECT_EQ(q->pausedByDeactivation, 1);
  EXPECT_EQ(q->wasPlayingAtDeactivation, 0);
  ASSERT_EQ(PauseSoftSoundPlayers(0), 0);
  EXPECT_EQ(p->buffer.playing, 1);
  EXPECT_EQ(p->buffer.loop, 1);
  EXPECT_EQ(p->pausedByDeactivation, 0);
  EXPECT_EQ(q->pausedByDeactivation, 0);
  EXPECT_EQ(q->buffer.playing, 0);
}

TEST_F(SoundHandles, TheCurrentMusicAndMusicHandles) {
  const int music = CreateHandle(HANDLETYPE_MUSIC, 0, -1);
  ASSERT_GE(music, 0);
  EXPECT_EQ(StopCurrentMusic(), 0) << "no current music";
  EXPECT_EQ(ProcessMusicHandles(), 0);
  // A Sound as the current music answers for every Music handle; stopping it deletes it.
  const int h = LoadMono(Ramp16(44100));
  g_SoundSystem.currentMusic = h;
  g_SoundSystem.currentMusicKind = 1;
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
  EXPECT_EQ(CheckMusicPlaying(music), 1);
  EXPECT_EQ(StopMusicHandle(music), 0);
  EXPECT_EQ(GetSoundRecord(h), nullptr);
  EXPECT_EQ(g_SoundSystem.currentMusic, 0);
  EXPECT_NE(GetHandleObjectOfType(music, HANDLETYPE_MUSIC), nullptr) << "the Music handle stays";
  const int next = LoadMono(Ramp16(100));
  g_SoundSystem.currentMusic = next;
  EXPECT_EQ(StopCurrentMusic(), 0);
  EXPECT_EQ(GetSoundRecord(next), nullptr);
  EXPECT_EQ(CheckMusicPlaying(music + 1), -1);
  EXPECT_EQ(StopMusicHandle(h), -1) << "not a Music handle";
}

// --- Sample processing on SoftSounds ---------------------------------------------------------------

TEST_F(SoundHandles, ConversionsBetweenSoftSounds) {
  const int pcm8 = CreateBlankSoftSound(2, 8, 8000, 3, 0);
  const int f32 = CreateBlankSoftSound(2, 32, 8000, 3, 1);
  std::memcpy(GetSoftSoundRecord(pcm8)->data, "\x00\x7f\xff\x80\x40\x01", 6);
  ASSERT_EQ(ConvertSoftSoundPcmToFloat(pcm8, f32), 0);
  const float* f = static_cast<const float*>(GetSoftSoundRecord(f32)->data);
  EXPECT_EQ(f[0], -0.9921875f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_EQ(f[2], 1.0f);
  const int back = CreateBlankSoftSoundLike(pcm8, 3);
  ASSERT_EQ(ConvertSoftSoundFloatToPcm(f32, back), 0);
  EXPECT_EQ(std::memcmp(GetSoftSoundRecord(back)->data, "\x00\x7f\xff\x80\x40\x01", 6), 0);
  // 24-bit data converts too.
  const int pcm24 = CreateBlankSoftSound(2, 24, 8000, 3, 0);
  std::memcpy(GetSoftSoundRecord(pcm24)->data, "\x00\x00\x80\x00\x00\x40\xff\xff\x7f\x00\x00\x00\x01\x00\x00\x00\x00\xc0", 18);
  ASSERT_EQ(ConvertSoftSoundPcmToFloat(pcm24, f32), 0);
  EXPECT_EQ(std::vector<float>(f, f + 6), (std::vector<float>{-1.0f, 0.5f, 8388607.0f / 8388608.0f, 0.0f,
                                                              1.0f / 8388608.0f, -0.5f}));
  // Refusals leave the destination as it was.
  const int shorter = CreateBlankSoftSound(2, 8, 8000, 2, 0);
  const int mono = CreateBlankSoftSound(1, 8, 8000, 3, 0);
  const int player = CreateSoftSoundHandle(1, 2, 8, 8000, 0, 0, -1, 0);
  for (int dest : {shorter, mono, player, pcm8}) EXPECT_EQ(ConvertSoftSoundPcmToFloat(pcm8, dest), -1) << dest;
  EXPECT_EQ(ConvertSoftSoundFloatToPcm(pcm8, back), -1) << "the source must hold floats";
  EXPECT_EQ(CopySoftSoundSamples(pcm8, f32), -1);
  EXPECT_EQ(CopySoftSoundSamples(pcm8, back), 0);
}

TEST_F(SoundHandles, StretchAndResampleThroughHandles) {
  const int a = CreateBlankSoftSound(1, 32, 8000, 4, 1);
  const int b = CreateBlankSoftSound(1, 32, 8000, 8, 1);
  const float in[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  std::memcpy(GetSoftSoundRecord(a)->data, in, sizeof in);
  ASSERT_EQ(ResampleSoftSound(a, b), 0);
  const float* out = static_cast<const float*>(GetSoftSoundRecord(b)->data);
  EXPECT_EQ(out[0], 1.78240966796875f);
  EXPECT_EQ(out[7], 0.0f);
  EXPECT_EQ(ResampleSoftSound(a, a), -1) << "equal lengths";
  EXPECT_EQ(ResampleSoftSound(a, CreateBlankSoftSound(1, 32, 16000, 8, 1)), -1) << "another rate";
  EXPECT_EQ(TimeStretchSoftSound(a, CreateBlankSoftSound(2, 32, 8000, 8, 1)), -1) << "another layout";
  // 16-bit data goes through float and saturates on the way back.
  const int s16 = CreateBlankSoftSound(1, 16, 8000, 4, 0);
  const int d16 = CreateBlankSoftSound(1, 16, 8000, 8, 0);
  const int16_t loud[4] = {32767, -32768, 32767, -32768};
  std::memcpy(GetSoftSoundRecord(s16)->data, loud, sizeof loud);
  const int softBefore = SoftSoundCount();
  ASSERT_EQ(ResampleSoftSound(s16, d16), 0);
  EXPECT_EQ(SoftSoundCount(), softBefore) << "its working SoftSounds are gone";
  const int16_t* d = static_cast<const int16_t*>(GetSoftSoundRecord(d16)->data);
  EXPECT_EQ(d[1], -32768);
  EXPECT_EQ(d[7], 0);
  for (int i = 0; i < 8; i++) EXPECT_TRUE(d[i] >= -32768 && d[i] <= 32767);
  // Four float channels resample to silence; 24-bit data is not stretched.
  const int q4 = CreateBlankSoftSound(4, 32, 8000, 4, 1);
  const int q8 = CreateBlankSoftSound(4, 32, 8000, 8, 1);
  for (int i = 0; i < 16; i++) static_cast<float*>(GetSoftSoundRecord(q4)->data)[i] = 1.0f;
  ASSERT_EQ(ResampleSoftSound(q4, q8), 0);
  for (int i = 0; i < 32; i++) EXPECT_EQ(static_cast<const float*>(GetSoftSoundRecord(q8)->data)[i], 0.0f);
  const int s24 = CreateBlankSoftSound(1, 24, 8000, 4, 0);
  const int d24 = CreateBlankSoftSound(1, 24, 8000, 8, 0);
  std::memset(GetSoftSoundRecord(d24)->data, 0x5A, 24);
  EXPECT_EQ(TimeStretchSoftSound(s24, d24), 0);
  EXPECT_EQ(static_cast<const uint8_t*>(GetSoftSoundRecord(d24)->data)[0], 0x5A) << "nothing written";
}

// The decoded PCM of a normal Sound as 16-bit samples.
std::vector<int16_t> PcmOf(int soundHandle) {
  const SoundRecord* r = GetSoundRecord(soundHandle);
  if (r == nullptr || r->kind != 0 || r->pcmData == nullptr) return {};
  const int16_t* p = static_cast<const int16_t*>(r->pcmData);
  return std::vector<int16_t>(p, p + r->pcmSize / 2);
}

TEST_F(SoundHandles, PitchAndSpeedAtLoad) {
  const int rate = 22050;
  const std::vector<int16_t> tone = Tone16(441.0, rate, rate);
  struct Case {
    const char* name;
    int pitch;
    float pitchRate;
    int speed;
    float speedRate;
    size_t frames;
    double hz;
  };
  const Case cases[] = {
      {"pitch 2", 1, 2.0f, 0, 1.0f, 22050, 882.0},      {"pitch 0.5", 1, 0.5f, 0, 1.0f, 22050, 220.5},
      {"pitch 4", 1, 4.0f, 0, 1.0f, 22050, 1764.0},     {"speed 2", 0, 1.0f, 1, 2.0f, 44100, 441.0},
      {"speed 0.5", 0, 1.0f, 1, 0.5f, 11025, 441.0},    {"both", 1, 2.0f, 1, 2.0f, 44100, 882.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    p.pitchFlag = c.pitch;
    p.pitchRate = c.pitchRate;
    p.speedFlag = c.speed;
    p.speedRate = c.speedRate;
    const int softBefore = SoftSoundCount();
    const int h = Load(PcmFormat(1, rate, 16), tone.data(), tone.size() * 2, 1, &p);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoftSoundCount(), softBefore) << "no working SoftSound is left";
    const std::vector<int16_t> pcm = PcmOf(h);
    ASSERT_EQ(pcm.size(), c.frames);
    EXPECT_EQ(GetSoundRecord(h)->format.wBitsPerSample, 16) << "the float image reads back as 16-bit PCM";
    // The stretched ends hold fades; the middle holds the tone.
    EXPECT_NEAR(Frequency(pcm.data() + c.frames / 8, c.frames * 3 / 4, rate), c.hz, c.hz * 0.02);
    DeleteHandle(h);
  }
  // Rate 1.0 passes the samples through float unchanged.
  LoadSoundParam same;
  InitLoadSoundParam(&same);
  same.pitchFlag = 1;
  same.speedFlag = 1;
  const int h = Load(PcmFormat(1, rate, 16), tone.data(), tone.size() * 2, 1, &same);
  EXPECT_EQ(PcmOf(h), tone);
}

TEST_F(SoundHandles, PitchAndSpeedResultCodes) {
  const std::vector<int16_t> tone = Tone16(441.0, 8000, 800);
  const Bytes image = WaveImage(PcmFormat(1, 8000, 16), tone.data(), tone.size() * 2);
  LoadSoundParam settings;
  InitLoadSoundParam(&settings);
  const int source = LoadSoftSoundToHandle(&settings, nullptr, image.data(), image.size(), 0);
  ASSERT_GE(source, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int pitch;
    float pitchRate;
    int speed;
    float speedRate;
    int result;
    size_t frames;  // of the loaded Sound when it loads
    bool silent;
  };
  const Case cases[] = {
      {"pitch 0", 1, 0.0f, 0, 1.0f, 0, 800, true},        {"pitch -1", 1, -1.0f, 0, 1.0f, -3, 0, false},
      {"pitch NaN", 1, nan, 0, 1.0f, -3, 0, false},       {"pitch +inf", 1, inf, 0, 1.0f, -3, 0, false},
      {"pitch 1e9", 1, 1e9f, 0, 1.0f, -3, 0, false},      {"speed -1", 0, 1.0f, 1, -1.0f, -4, 0, false},
      {"speed NaN", 0, 1.0f, 1, nan, -4, 0, false},       {"speed 0", 0, 1.0f, 1, 0.0f, -7, 0, false},
      {"speed 1e30", 0, 1.0f, 1, 1e30f, -4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    p.pitchFlag = c.pitch;
    p.pitchRate = c.pitchRate;
    p.speedFlag = c.speed;
    p.speedRate = c.speedRate;
    const int softBefore = SoftSoundCount();
    const int h = CreateSoundHandle(0, 0, 0);
    EXPECT_EQ(LoadSoundWithPitchAndSpeed(h, &p, source, 1, 0), c.result);
    EXPECT_EQ(SoftSoundCount(), softBefore);
    if (c.result == 0) {
      const std::vector<int16_t> pcm = PcmOf(h);
      EXPECT_EQ(pcm.size(), c.frames);
      if (c.silent) {
        EXPECT_EQ(pcm, std::vector<int16_t>(c.frames, 0));
      }
    }
    DeleteHandle(h);
  }
  // Sources the processing is not built for: more than two channels, a player, no SoftSound.
  const int wide = CreateBlankSoftSound(3, 16, 8000, 100, 0);
  const int player = CreateSoftSoundHandle(1, 1, 16, 8000, 0, 0, -1, 0);
  LoadSoundParam p;
  InitLoadSoundParam(&p);
  p.pitchFlag = 1;
  p.pitchRate = 2.0f;
  for (int bad : {wide, player, -1}) EXPECT_EQ(LoadSoundWithPitchAndSpeed(CreateSoundHandle(0, 0, 0), &p, bad, 1, 0), -1);
  // 24-bit sources go through float like the others.
  std::vector<uint8_t> pcm24;
  for (int16_t v : tone) pcm24.insert(pcm24.end(), {0, uint8_t(v), uint8_t(v >> 8)});
  const Bytes image24 = WaveImage(PcmFormat(1, 8000, 24), pcm24.data(), pcm24.size());
  const int source24 = LoadSoftSoundToHandle(&settings, nullptr, image24.data(), image24.size(), 0);
  ASSERT_GE(source24, 0);
  p.pitchRate = 1.0f;
  const int h = CreateSoundHandle(0, 0, 0);
  ASSERT_EQ(LoadSoundWithPitchAndSpeed(h, &p, source24, 1, 0), 0);
  EXPECT_EQ(PcmOf(h), tone);
}

}  // namespace
