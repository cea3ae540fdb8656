// The sound handles through the library (Windows build): the sound system's start and end
// (with the virtual output, and with no device at all), Sounds with buffer copies played,
// stopped, tested and paused, the per-play settings, the two per-frame lists, and stream
// Sounds: their sources and rings, borrowing and the deferred delete, play and stop, the
// stream seek and the stream step with a decoder that delivers nothing. The stream steps of
// the sound thread are driven by hand between mixes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "ZkLog.h"
#include "ZkLogFileSupport.h"
#include "ZkMemory.h"
#include "ZkSoundTestSupport.h"
#include "ZkSystemWindow.h"

extern const unsigned char kZka_Sounds[];
extern const size_t kZka_Sounds_size;

namespace {

typedef std::vector<uint8_t> Bytes;

std::wstring ReadLogText() { return Utf16Text(ReadFileBytes(g_LogFile.path)); }

class SoundSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    UseVirtualSoundOutput(MixerFormat(44100, 16, 16, false), 4096);
    UseFakeDecoder();
    ASSERT_EQ(InitializeSoundSystem(), 0);
  }
  void TearDown() override {
    TerminateSoundSystem();
    ReleaseVirtualSoundOutput();
    RestoreDecoder();
  }

  // A Sound of `copies` buffer copies over these mono 16-bit samples.
  int NormalSound(int copies, const std::vector<int16_t>& samples, int is3D = 0) {
    const int h = CreateSoundHandle(is3D, 0, 0);
    const D_WAVEFORMATEX f = PcmFormat(1, 44100, 16);
    EXPECT_EQ(CreateSoundHandleBuffers(&f, uint32_t(samples.size() * 2), 0, copies, h, -1, 0), 0);
    SoundRecord* r = GetSoundRecord(h);
    if (r->copyCount > 0) std::memcpy(r->copies[0].wave->data, samples.data(), samples.size() * 2);
    r->format = f;
    r->frequency = 44100;
    return h;
  }
  // A stream Sound of fake sources (memory images), 44100 Hz 16-bit stereo unless given.
  int StreamSound(const std::vector<FakeSoundSpec>& sources, int kind = STREAM_SOURCE_MEMORY, int share = -1) {
    const int h = CreateSoundHandle(0, 0, 0);
    for (const FakeSoundSpec& s : sources) {
      const Bytes file = FakeSoundFile(s);
      LoadSoundParam p;
      InitLoadSoundParam(&p);
      EXPECT_EQ(AddStreamSoundFromMemImage(&p, file.data(), file.size(), 0, h, kind, share, 0), 0);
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
  // Mixes `frames` frames, running the sound thread's stream step every 10 ms of output.
  Bytes Run(int frames) {
    Bytes out;
    for (int done = 0; done < frames; done += 441) {
      const Bytes piece = SampleBytes(MixInt16(std::min(441, frames - done)));
      out.insert(out.end(), piece.begin(), piece.end());
      ProcessAllStreamSounds();
    }
    return out;
  }
};

Bytes Ramp(uint8_t seed, uint64_t from, uint64_t to) {
  Bytes b;
  for (uint64_t i = from; i < to; i++) b.push_back(FakeSoundByte(seed, i));
  return b;
}

// --- Start and end ------------------------------------------------------------------------------

TEST_F(SoundSystem, StartsOnceAndEndsWhateverExistsAgainAndAgain) {
  SoundSystemState& s = g_SoundSystem;
  EXPECT_EQ(s.initialised, 1);
  EXPECT_EQ(s.selfMixing, 1);
  EXPECT_EQ(s.outputRate, 44100);
  EXPECT_EQ(s.mixer.releaseLength, 22050);
  EXPECT_EQ(s.loadSettings.vorbisSampleBytes, 2);
  for (int type : {3, 4, 5}) EXPECT_EQ(g_HandleTypeTable[type].registered, 1) << type;
  for (const BeepBufferRecord& beep : s.beeps) EXPECT_EQ(beep.buffer.valid, 1);
  EXPECT_EQ(s.table8to16[0], -32768);
  EXPECT_EQ(s.table8to16[128], 128);
  EXPECT_EQ(s.table8to16[255], 32767);
  EXPECT_EQ(s.sineTable[0], 0);
  EXPECT_EQ(s.sineTable[8192], 11585);
  EXPECT_EQ(s.sineTable[32768 + 8192], -11585);
  // A second start changes nothing.
  EXPECT_EQ(InitializeSoundSystem(), -1);
  EXPECT_EQ(s.initialised, 1);
  EXPECT_EQ(VirtualOutputStarts(), 1);

  const int h = NormalSound(2, {1, 2, 3});
  EXPECT_EQ(TerminateSoundSystem(), 0);
  EXPECT_EQ(s.initialised, 0);
  EXPECT_EQ(s.locksMade, 0);
  EXPECT_EQ(s.mixer.work, nullptr);
  EXPECT_EQ(GetSoundRecord(h), nullptr);
  for (int type : {3, 4, 5}) EXPECT_EQ(g_HandleTypeTable[type].registered, 0) << type;
  for (const BeepBufferRecord& beep : s.beeps) EXPECT_EQ(beep.buffer.valid, 0);
  const std::wstring log = ReadLogText();
  EXPECT_NE(log.find(L"サウンド関連の終了処理... "), std::wstring::npos);
  EXPECT_NE(log.find(L"完了\r\n"), std::wstring::npos);
  // Ending again finds nothing to free; starting again works.
  EXPECT_EQ(TerminateSoundSystem(), 0);
  EXPECT_EQ(InitializeSoundSystem(), 0);
  EXPECT_EQ(VirtualOutputEnds(), 2);
}

TEST(SoundSystemWithoutDevice, TheStartFailsCleanlyAndEveryCallReportsFailure) {
  ASSERT_EQ(InitializeSoundSystem(), -1);
  SoundSystemState& s = g_SoundSystem;
  EXPECT_EQ(s.initialised, 0);
  EXPECT_EQ(s.locksMade, 0);
  EXPECT_EQ(s.mixer.work, nullptr);
  for (int type : {3, 4, 5}) EXPECT_EQ(g_HandleTypeTable[type].registered, 0) << type;
  // Every device of the choice was tried and none started (this test has no COM either).
  const std::wstring log = ReadLogText();
  EXPECT_NE(log.find(L"WASAPI の初期化を行います"), std::wstring::npos);
  EXPECT_NE(log.find(L"DirectSound の初期化を行います"), std::wstring::npos);
  EXPECT_EQ(log.find(L"の初期化は正常に終了しました"), std::wstring::npos);
  EXPECT_EQ(PlaySoundHandle(0x0C000000, SOUND_PLAY_BACK, 1), -1);
  EXPECT_EQ(CheckSoundPlaying(0x0C000000), -1);
  EXPECT_EQ(StopSoundHandle(0x0C000000), -1);
  EXPECT_EQ(PauseAllSounds(1), -1);
  EXPECT_EQ(ProcessAllStreamSounds(), -1);
  EXPECT_EQ(ProcessPlayingBufferCycles(), -1);
  EXPECT_EQ(DeleteFinishedSounds(), -1);
  EXPECT_EQ(GetSoundLengthTime(0x0C000000), -1);
  int16_t out[2] = {};
  EXPECT_EQ(MixPlayingBuffers(out, out + 1, 4, 1), -1);
  EXPECT_EQ(TerminateSoundSystem(), 0);
}

// --- Normal Sounds --------------------------------------------------------------------------------

TEST_F(SoundSystem, EveryPlayTakesTheNextCopy) {
  const int h = NormalSound(3, std::vector<int16_t>(44100, 100));
  SoundRecord* r = GetSoundRecord(h);
  ASSERT_EQ(r->copyCount, 3);
  EXPECT_EQ(r->copies[1].wave, r->copies[0].wave);
  for (int expected : {1, 2, 0}) {
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    EXPECT_EQ(r->currentCopy, expected);
    EXPECT_EQ(r->copies[expected].playing, 1);
  }
  MixInt16(100);
  EXPECT_EQ(r->copies[1].position, 100);
  // The fourth play meets the first play's copy still playing: left alone with top-position
  // flag 0, started again from the top with 1.
  EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
  EXPECT_EQ(r->currentCopy, 1);
  EXPECT_EQ(r->copies[1].position, 100);
  r->currentCopy = 0;
  EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(r->copies[1].position, 0);
  EXPECT_EQ(r->copies[1].playing, 1);
}

TEST_F(SoundSystem, PlayStopAndTheCheck) {
  const int h = NormalSound(2, {500, 600});
  SoundRecord* r = GetSoundRecord(h);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  EXPECT_EQ(MixInt16(3), (std::vector<int16_t>{500, 500, 600, 600, 500, 500}));
  EXPECT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  // Play type 1 plays to the end once.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(MixInt16(3), (std::vector<int16_t>{500, 500, 600, 600, 0, 0}));
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  // Any other play type starts without looping.
  ASSERT_EQ(PlaySoundHandle(h, 7, 1), 0);
  EXPECT_EQ(r->copies[r->currentCopy].loop, 0);
  // A Sound whose second copy has no buffer: the stop stops the first and fails.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
  SBuf_Release(&r->copies[1]);
  r->currentCopy = 1;
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
  EXPECT_EQ(r->copies[0].playing, 1);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  EXPECT_EQ(StopSoundHandle(h), -1);
  EXPECT_EQ(r->copies[0].playing, 0);
  // Bad handles.
  EXPECT_EQ(PlaySoundHandle(-1, SOUND_PLAY_BACK, 1), -1);
  EXPECT_EQ(PlaySoundHandle(h + 1, SOUND_PLAY_BACK, 1), -1);
  EXPECT_EQ(CheckSoundPlaying(0x10000000), -1);
}

TEST_F(SoundSystem, PerPlaySettingsAndOneShotOverrides) {
  const int h = NormalSound(2, std::vector<int16_t>(100, 1000));
  SoundRecord* r = GetSoundRecord(h);
  r->pan = 20000;
  r->volume[0] = -600;
  r->speedFlag = 1;
  r->speedFactor = 0.5f;
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  SOUNDBUFFER* copy = &r->copies[r->currentCopy];
  EXPECT_EQ(copy->pan, 10000);
  EXPECT_EQ(copy->volume[0], -600);
  EXPECT_EQ(copy->frequency, 22050);
  EXPECT_EQ(copy->resampling, 1);
  r->nextPanSet = 1;
  r->nextPan = -20000;
  r->nextFrequencySet = 1;
  r->nextFrequency = 11025;
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  copy = &r->copies[r->currentCopy];
  EXPECT_EQ(copy->pan, -10000);
  EXPECT_EQ(copy->frequency, 5512);
  EXPECT_EQ(r->nextPanSet, 0);
  EXPECT_EQ(r->nextFrequencySet, 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(r->copies[r->currentCopy].pan, 10000);
}

TEST_F(SoundSystem, PauseAndResumeAnswerFromTheWasPlayingFlags) {
  const int looping = NormalSound(2, std::vector<int16_t>(100, 7));
  const int quiet = NormalSound(1, std::vector<int16_t>(100, 7));
  ASSERT_EQ(PlaySoundHandle(looping, SOUND_PLAY_LOOP, 1), 0);
  SoundRecord* r = GetSoundRecord(looping);
  ASSERT_EQ(PauseAllSounds(1), 0);
  EXPECT_EQ(r->copies[1].playing, 0);
  EXPECT_EQ(r->pausedByDeactivation[0], 1);
  EXPECT_EQ(r->wasPlayingAtDeactivation[0], 0);
  EXPECT_EQ(r->wasPlayingAtDeactivation[1], 1);
  // The check answers from the first paused copy, which was quiet.
  EXPECT_EQ(CheckSoundPlaying(looping), 0);
  EXPECT_EQ(CheckSoundPlaying(quiet), 0);
  EXPECT_EQ(MixInt16(1), (std::vector<int16_t>{0, 0}));
  ASSERT_EQ(PauseAllSounds(0), 0);
  EXPECT_EQ(r->copies[1].playing, 1);
  EXPECT_EQ(r->copies[1].loop, 1);
  EXPECT_EQ(r->pausedByDeactivation[1], 0);
  // A Sound stopped while paused stays stopped.
  PauseAllSounds(1);
  EXPECT_EQ(StopSoundHandle(looping), 0);
  PauseAllSounds(0);
  EXPECT_EQ(r->copies[1].playing, 0);
}

TEST_F(SoundSystem, PlayTypeZeroWaitsForTheEndOrTheLibraryEnd) {
  const int h = NormalSound(1, std::vector<int16_t>(44100, 1));
  std::atomic<bool> done{false};
  auto mixer = std::async(std::launch::async, [&done] {
    while (!done) {
      MixInt16(441);
      Sleep(1);
    }
  });
  auto play = std::async(std::launch::async, [h] { return PlaySoundHandle(h, SOUND_PLAY_WAIT, 1); });
  ASSERT_EQ(play.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(play.get(), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  done = true;
  mixer.wait();
  // Nothing mixes now: only the end of the library ends the wait.
  g_WindowState.endRequested = 1;
  EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_WAIT, 1), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  g_WindowState.endRequested = 0;
}

TEST_F(SoundSystem, TheTwoPerFrameLists) {
  // A self-mixed 3D Sound leaves the 3D playing list on the first cycle pass.
  const int h3d = NormalSound(1, std::vector<int16_t>(100, 1), 1);
  SoundRecord* r3d = GetSoundRecord(h3d);
  ASSERT_EQ(PlaySoundHandle(h3d, SOUND_PLAY_LOOP, 1), 0);
  EXPECT_EQ(r3d->in3DPlayingList, 1);
  EXPECT_EQ(r3d->copies[0].dirty3D, 0);
  EXPECT_EQ(ProcessPlayingBufferCycles(), 0);
  EXPECT_EQ(r3d->in3DPlayingList, 0);
  // A finished Sound in the finished-delete list is deleted, a playing one stays.
  const int playing = NormalSound(1, std::vector<int16_t>(100, 1));
  const int finished = NormalSound(1, std::vector<int16_t>(100, 1));
  for (int h : {playing, finished}) {
    SoundRecord* r = GetSoundRecord(h);
    r->deleteWhenFinished = 1;
    InsertHandleListNode(&g_SoundSystem.finishedListHead, &r->finishedNode, h, r);
  }
  ASSERT_EQ(PlaySoundHandle(playing, SOUND_PLAY_LOOP, 1), 0);
  EXPECT_EQ(DeleteFinishedSounds(), 0);
  EXPECT_NE(GetSoundRecord(playing), nullptr);
  EXPECT_EQ(GetSoundRecord(finished), nullptr);
  StopSoundHandle(playing);
  EXPECT_EQ(DeleteFinishedSounds(), 0);
  EXPECT_EQ(GetSoundRecord(playing), nullptr);
}

TEST_F(SoundSystem, LengthInMillisecondsNeedsNoSixtyFourBitProduct) {
  const int h = StreamSound({Fake(int64_t(4) * 10000000000000000ll, 1)});  // 10^16 frames
  EXPECT_EQ(GetSoundRecord(h)->totalSamples, 10000000000000000ll);
  EXPECT_EQ(GetSoundLengthTime(h), 226757369614512ll);
  const int normal = NormalSound(1, std::vector<int16_t>(44100, 1));
  GetSoundRecord(normal)->pcmSize = 88200;
  EXPECT_EQ(GetSoundLengthTime(normal), 1000);
}

// --- Stream Sounds --------------------------------------------------------------------------------

TEST_F(SoundSystem, StreamRingsFollowTheFirstSource) {
  struct Case {
    const char* name;
    D_WAVEFORMATEX format;
    int kind;
    uint32_t ring;
    int fileStream;
  };
  const Case cases[] = {
      {"memory image", PcmFormat(2, 44100, 16), STREAM_SOURCE_MEMORY, 176400, 0},
      {"decoded image", PcmFormat(2, 44100, 16), STREAM_SOURCE_DECODED, 176400, 0},
      {"file stream", PcmFormat(2, 44100, 16), STREAM_SOURCE_FILE, 13 * 176400, 1},
      {"8-bit file stream", PcmFormat(1, 44100, 8), STREAM_SOURCE_FILE, 13 * 44100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = FakeSoundFile(Fake(1000, 1, c.format));
    StreamRef ref = MemoryStreamRef(file.data(), file.size());
    const int h = CreateSoundHandle(0, 0, 0);
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    int mayClose = -1;
    ASSERT_EQ(AddSreamSound(&p, &ref, 0, h, c.kind, &mayClose, -1, 0), 0);
    SoundRecord* r = GetSoundRecord(h);
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->ringSize, c.ring);
    EXPECT_EQ(r->copies[0].length * c.format.nBlockAlign, c.ring);
    EXPECT_EQ(r->fileStream, c.fileStream);
    EXPECT_EQ(mayClose, c.kind == STREAM_SOURCE_FILE ? 0 : 1);
    EXPECT_EQ(r->frequency, 44100);
    EXPECT_EQ(r->totalSamples, 1000 / c.format.nBlockAlign);
    // A file-stream source after a memory-image one reads through the one-second ring.
    if (c.kind == STREAM_SOURCE_MEMORY) {
      ASSERT_EQ(AddSreamSound(&p, &ref, 0, h, STREAM_SOURCE_FILE, &mayClose, -1, 0), 0);
      EXPECT_EQ(r->ringSize, 176400u);
      EXPECT_EQ(r->fileStream, 0);
      EXPECT_EQ(r->totalSamples, 500);
    }
    DeleteHandle(h);
    MemStream_Release(ref.data);
  }
}

TEST_F(SoundSystem, SourcesAreRefusedWhenTheyCannotJoin) {
  const int h = StreamSound({Fake(4000, 1)});
  SoundRecord* r = GetSoundRecord(h);
  LoadSoundParam p;
  InitLoadSoundParam(&p);
  auto add = [&](const FakeSoundSpec& spec) {
    const Bytes file = FakeSoundFile(spec);
    return AddStreamSoundFromMemImage(&p, file.data(), file.size(), 0, h, STREAM_SOURCE_FILE, -1, 0);
  };
  // Another format: refused, the first source stays.
  EXPECT_EQ(add(Fake(4000, 2, PcmFormat(2, 48000, 16))), -1);
  EXPECT_EQ(r->sourceCount, 1);
  EXPECT_NE(ReadLogText().find(L"フォーマットの違う音声データは同時に使うことは出来ません"), std::wstring::npos);
  EXPECT_NE(ReadLogText().find(L"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \r\n"),
            std::wstring::npos);
  // A memory image asked for as a file stream becomes a copy; the caller's image may go.
  EXPECT_EQ(add(Fake(2000, 2)), 0);
  EXPECT_EQ(r->sources[1].kind, STREAM_SOURCE_MEMORY);
  EXPECT_EQ(r->totalSamples, 1500);
  // While the stream plays no source joins.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
  EXPECT_EQ(add(Fake(2000, 3)), -1);
  EXPECT_NE(ReadLogText().find(L"既に再生中のストリームサウンドデータにデータを追加しようとしました\r\n"),
            std::wstring::npos);
  StopSoundHandle(h);
  EXPECT_EQ(add(Fake(2000, 3)), 0);
  EXPECT_EQ(r->sourceCount, 3);
  EXPECT_EQ(add(Fake(2000, 4)), -1);
  EXPECT_EQ(r->sourceCount, 3);
  EXPECT_NE(ReadLogText().find(L"ストリーム風サウンドの制御データ領域がいっぱいです\r\n"), std::wstring::npos);
  // Data no decoder takes; a Sound that is no stream.
  const Bytes garbage(100, 0x33);
  const int other = CreateSoundHandle(0, 0, 0);
  EXPECT_EQ(AddStreamSoundFromMemImage(&p, garbage.data(), garbage.size(), 0, other, STREAM_SOURCE_MEMORY, -1, 0),
            -1);
  EXPECT_NE(ReadLogText().find(L"音声データのオープンに失敗しました"), std::wstring::npos);
  const int normal = NormalSound(1, {1, 2});
  GetSoundRecord(normal)->sourceCount = 1;
  const Bytes file = FakeSoundFile(Fake(100, 1));
  EXPECT_EQ(AddStreamSoundFromMemImage(&p, file.data(), file.size(), 0, normal, STREAM_SOURCE_MEMORY, -1, 0), -1);
  EXPECT_NE(ReadLogText().find(L"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\r\n"),
            std::wstring::npos);
  GetSoundRecord(normal)->sourceCount = 0;
}

TEST_F(SoundSystem, LoopTagsAndLengthsTheDecoderCannotTell) {
  FakeSoundSpec tagged = Fake(40000, 1);
  tagged.loopStart = 100;
  tagged.loopEnd = 9000;
  const Bytes file = FakeSoundFile(tagged);
  struct Case {
    int kind;
    int ignore;
    int64_t start;
  };
  for (const Case& c : {Case{STREAM_SOURCE_MEMORY, 0, 100}, Case{STREAM_SOURCE_MEMORY, 1, 0},
                        Case{STREAM_SOURCE_DECODED, 0, 0}}) {
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    p.ignoreFileLoopTags = c.ignore;
    const int h = CreateSoundHandle(0, 0, 0);
    ASSERT_EQ(AddStreamSoundFromMemImage(&p, file.data(), file.size(), 0, h, c.kind, -1, 0), 0);
    EXPECT_EQ(p.loopStartSample, c.start) << c.kind << " " << c.ignore;
    EXPECT_EQ(p.loopEndSample, c.start ? 9000 : 0);
  }
  FakeSoundSpec unknown = Fake(40000, 1);
  unknown.flags = FAKE_UNKNOWN_LENGTH;
  const int h = StreamSound({unknown});
  EXPECT_EQ(GetSoundRecord(h)->totalSamples, -1);
  EXPECT_EQ(GetSoundLengthTime(h), -1);
  // Without a known length the seek has no end to check against.
  EXPECT_EQ(SetStreamSoundCurrentPosition(4000000, h, 0), 0);
}

TEST_F(SoundSystem, ADecodedImageStreamPlaysThroughTheWaveReader) {
  const int h = StreamSound({Fake(20000, 9)}, STREAM_SOURCE_DECODED);
  SoundRecord* r = GetSoundRecord(h);
  EXPECT_EQ(r->sources[0].decoder.Kind, SCK_WAVE);
  EXPECT_EQ(r->sources[0].dataSize, 20046u);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  const Bytes out = Run(10000);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 20000), Ramp(9, 0, 20000));
  EXPECT_EQ(Bytes(out.begin() + 20000, out.end()), Bytes(out.size() - 20000, 0));
}

TEST_F(SoundSystem, StreamPlayStopAndTheStreamSeek) {
  const int h = StreamSound({Fake(352800, 4)});  // two seconds
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  // A stream that plays already, played again with top-position flag 0, is refused.
  EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), -1);
  Bytes out = Run(22050);
  EXPECT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  EXPECT_EQ(GetStreamSoundPlayedBytes(h), 88200);
  // Played again without rewinding, it goes on where it stopped.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 2), 0);
  const Bytes more = Run(22050);
  out.insert(out.end(), more.begin(), more.end());
  EXPECT_EQ(out, Ramp(4, 0, 176400));
  // The seek: the next prime starts at the new position.
  StopSoundHandle(h);
  ASSERT_EQ(SetStreamSoundCurrentPosition(200000, h, 0), 0);
  EXPECT_EQ(GetSoundRecord(h)->active, 0);
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 0), 0);
  EXPECT_EQ(Run(4410), Ramp(4, 200000, 200000 + 17640));
  EXPECT_EQ(GetStreamSoundPlayedBytes(h), 200000 + 17640);
  // Exactly the total is accepted, beyond it is not; half a second in milliseconds.
  EXPECT_EQ(SetStreamSoundCurrentPosition(352800, h, 0), 0);
  EXPECT_EQ(SetStreamSoundCurrentPosition(352804, h, 0), -1);
  EXPECT_EQ(SetStreamSoundPlayTime(500, h), 0);
  EXPECT_EQ(GetSoundRecord(h)->sourceBytePosition, 88200);
  // Top-position flag 1 rewinds.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(Run(441), Ramp(4, 0, 1764));
  // A stream of two sources has no seek.
  const int two = StreamSound({Fake(4000, 1), Fake(4000, 2)});
  EXPECT_EQ(SetStreamSoundCurrentPosition(0, two, 0), -1);
}

TEST_F(SoundSystem, StreamsBorrowARingAndTheLenderWaitsForItsLastBorrower) {
  const int lender = StreamSound({Fake(176400, 1)});
  const int borrower = StreamSound({Fake(176400, 2)}, STREAM_SOURCE_MEMORY, lender);
  const int second = StreamSound({Fake(176400, 3)}, STREAM_SOURCE_MEMORY, lender);
  // Another format ignores the share handle and gets a ring of its own.
  const int own = StreamSound({Fake(88200, 4, PcmFormat(1, 44100, 16))}, STREAM_SOURCE_MEMORY, lender);
  EXPECT_EQ(GetSoundRecord(own)->streamBufferOwner, -1);
  EXPECT_EQ(GetSoundRecord(own)->copies[0].valid, 1);
  SoundRecord* l = GetSoundRecord(lender);
  SoundRecord* b = GetSoundRecord(borrower);
  EXPECT_EQ(b->streamBufferOwner, lender);
  EXPECT_EQ(b->copies[0].valid, 0);
  EXPECT_EQ(b->ringSize, l->ringSize);
  EXPECT_EQ(l->streamBufferUsers, 2);
  // Playing the borrower takes the ring from the lender, which stops.
  ASSERT_EQ(PlaySoundHandle(lender, SOUND_PLAY_LOOP, 1), 0);
  ASSERT_EQ(PlaySoundHandle(borrower, SOUND_PLAY_BACK, 1), 0);
  EXPECT_EQ(l->streamBufferHolder, borrower);
  EXPECT_EQ(CheckSoundPlaying(lender), 0);
  EXPECT_EQ(CheckSoundPlaying(borrower), 1);
  EXPECT_EQ(Run(441), Ramp(2, 0, 1764));
  // The lender's delete waits; the last borrower's delete takes it along.
  EXPECT_EQ(DeleteHandle(lender), 0);
  EXPECT_EQ(GetSoundRecord(lender), l);
  EXPECT_EQ(l->deletePending, 1);
  DeleteHandle(borrower);
  EXPECT_EQ(GetSoundRecord(lender), l);
  DeleteHandle(second);
  EXPECT_EQ(GetSoundRecord(lender), nullptr);
}

void PutFile(const wchar_t* path, const void* data, size_t size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, data, DWORD(size), &written, nullptr);
  CloseHandle(file);
}

// The samples of the fixture Sounds/Ramp.wav (tools/sound-fixtures.py), as bytes.
Bytes RampWavSamples() {
  Bytes b;
  for (int i = 0; i < 4410; i++) {
    for (int v : {(i * 37) % 2000 - 1000, (i * 91) % 3000 - 1500}) {
      b.push_back(uint8_t(v & 0xFF));
      b.push_back(uint8_t((v >> 8) & 0xFF));
    }
  }
  return b;
}

TEST_F(SoundSystem, StreamSourcesFromFilesAndArchiveEntries) {
  // Sounds.zka stands for the folder Sounds; Plain\Ramp.wav is a plain file.
  PutFile(L"Sounds.zka", kZka_Sounds, kZka_Sounds_size);
  CreateDirectoryW(L"Plain", nullptr);
  const Bytes samples = RampWavSamples();
  // The plain copy is the same file the archive holds.
  void* image = nullptr;
  uint64_t imageSize = 0;
  const D_WAVEFORMATEX f = PcmFormat(2, 44100, 16);
  ASSERT_EQ(CreateTempWaveFileImage(&image, &imageSize, &f, 18, samples.data(), samples.size()), 0);
  const Bytes wav(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + imageSize);
  MemFree(image);
  PutFile(L"Plain\\Ramp.wav", wav.data(), wav.size());
  struct Case {
    const wchar_t* path;
    int kind;
  };
  for (const Case& c : {Case{L"Sounds\\Ramp.wav", STREAM_SOURCE_MEMORY}, Case{L"Sounds\\Ramp.wav", STREAM_SOURCE_FILE},
                        Case{L"Sounds\\Packed\\Ramp.wav", STREAM_SOURCE_FILE},
                        Case{L"Sounds\\Packed\\Ramp.wav", STREAM_SOURCE_DECODED},
                        Case{L"Plain\\Ramp.wav", STREAM_SOURCE_FILE}}) {
    SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)) << " kind " << c.kind);
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    const int h = CreateSoundHandle(0, 0, 0);
    ASSERT_EQ(AddStreamSoundFromFile(&p, c.path, 0, h, c.kind, -1, 0), 0);
    SoundRecord* r = GetSoundRecord(h);
    EXPECT_EQ(r->sourceOpenedBySystem[0], 1);
    EXPECT_EQ(r->totalSamples, 4410);
    EXPECT_EQ(GetSoundLengthTime(h), 100);
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_BACK, 1), 0);
    const Bytes out = Run(4410 + 441);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + samples.size()), samples);
    EXPECT_EQ(Bytes(out.begin() + samples.size(), out.end()), Bytes(out.size() - samples.size(), 0));
    // A plain file read while playing stays open until the Sound goes.
    if (c.path[0] == L'P') {
      EXPECT_FALSE(DeleteFileW(L"Plain\\Ramp.wav"));
    }
    DeleteHandle(h);
  }
  EXPECT_TRUE(DeleteFileW(L"Plain\\Ramp.wav"));
  LoadSoundParam p;
  InitLoadSoundParam(&p);
  EXPECT_EQ(AddStreamSoundFromFile(&p, L"Sounds\\Missing.wav", 0, CreateSoundHandle(0, 0, 0), 2, -1, 0), -1);
  EXPECT_NE(ReadLogText().find(L"Sound File Open Error : Sounds\\Missing.wav"), std::wstring::npos);
}

TEST_F(SoundSystem, TheStreamStepReturnsWhenTheDecoderDeliversNothing) {
  FakeSoundSpec stall = Fake(176400, 1);
  stall.flags = FAKE_STALL;
  const int h = StreamSound({stall});
  ResetFakeDecoderReads();
  auto run = std::async(std::launch::async, [this, h] {
    PlaySoundHandle(h, SOUND_PLAY_LOOP, 1);
    return Run(44100);
  });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stream step hangs";
  const Bytes out = run.get();
  EXPECT_LE(FakeDecoderReads(), 101);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  EXPECT_EQ(StopSoundHandle(h), 0);
}

}  // namespace
