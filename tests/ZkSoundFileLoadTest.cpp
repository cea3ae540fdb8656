// Loading sound files into handles (Windows build): a plain WAVE file, archive entries
// (stored and packed) and a memory image load into Sounds, play through the virtual output
// and give the file's samples, into 16-bit and into float output; the loop text beside a
// file (also inside an archive) makes a looping stream; the public calls; logged failures;
// and loads queued on the load workers.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkASyncLoad.h"
#include "ZkSoundTestSupport.h"
#include "ZkThread.h"

extern const unsigned char kZka_Sounds[];
extern const size_t kZka_Sounds_size;

namespace {

typedef std::vector<uint8_t> Bytes;

void PutFile(const wchar_t* path, const void* data, size_t size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << testing::PrintToString(std::wstring(path)) << ", error " << GetLastError();
  DWORD written = 0;
  WriteFile(file, data, DWORD(size), &written, nullptr);
  CloseHandle(file);
}
void PutText(const wchar_t* path, const std::string& text) { PutFile(path, text.data(), text.size()); }

// The samples of the fixture Sounds/Ramp.wav (tools/sound-fixtures.py): stereo 16-bit.
std::vector<int16_t> RampSamples() {
  std::vector<int16_t> s;
  for (int i = 0; i < 4410; i++) {
    s.push_back(int16_t((i * 37) % 2000 - 1000));
    s.push_back(int16_t((i * 91) % 3000 - 1500));
  }
  return s;
}

Bytes RampFile() {
  const std::vector<int16_t> s = RampSamples();
  return WaveImage(PcmFormat(2, 44100, 16), s.data(), s.size() * 2);
}

class SoundFiles : public ::testing::Test {
 protected:
  // The archive layer keeps an archive it has opened open, so the archive is written once.
  static void SetUpTestSuite() { PutFile(L"Sounds.zka", kZka_Sounds, kZka_Sounds_size); }
  void SetUp() override {
    CreateDirectoryW(L"Plain", nullptr);
    const Bytes ramp = RampFile();
    PutFile(L"Plain\\Ramp.wav", ramp.data(), ramp.size());
    Start(MixerFormat(44100, 16, 16, false));
  }
  void TearDown() override { Stop(); }
  void Start(const MixerOutputFormat& format) {
    UseVirtualSoundOutput(format, 4096);
    ASSERT_EQ(InitializeSoundSystem(), 0);
  }
  void Stop() {
    TerminateSoundSystem();
    ReleaseVirtualSoundOutput();
  }
  static LoadSoundParam Params(int createType = 0) {
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    p.createType = createType;
    return p;
  }
  // Mixes `frames` frames of 16-bit stereo, running the stream step every 10 ms of output.
  std::vector<int16_t> Run(int frames) {
    std::vector<int16_t> out;
    for (int done = 0; done < frames; done += 441) {
      const std::vector<int16_t> piece = MixInt16(std::min(441, frames - done));
      out.insert(out.end(), piece.begin(), piece.end());
      ProcessAllStreamSounds();
    }
    return out;
  }
};

// The samples followed by `silence` frames of silence, stereo.
std::vector<int16_t> ThenSilence(std::vector<int16_t> samples, int silence) {
  samples.resize(samples.size() + size_t(2 * silence), 0);
  return samples;
}

TEST_F(SoundFiles, FilesArchiveEntriesAndImagesPlayTheFileSamples) {
  const std::vector<int16_t> samples = RampSamples();
  const Bytes image = RampFile();
  struct Source {
    const char* name;
    int (*load)(const Bytes& image);
  };
  const Source sources[] = {
      {"plain file",
       [](const Bytes&) {
         LoadSoundParam p = Params();
         return LoadSoundFileToHandle(&p, L"Plain\\Ramp.wav", 1, -1, 0, 0);
       }},
      {"stored archive entry",
       [](const Bytes&) {
         LoadSoundParam p = Params();
         return LoadSoundFileToHandle(&p, L"Sounds\\Ramp.wav", 1, -1, 0, 0);
       }},
      {"packed archive entry",
       [](const Bytes&) {
         LoadSoundParam p = Params();
         return LoadSoundFileToHandle(&p, L"Sounds\\Packed\\Ramp.wav", 2, -1, 0, 0);
       }},
      {"memory image",
       [](const Bytes& image) {
         LoadSoundParam p = Params();
         return LoadSoundFromMemImage(&p, 1, -1, image.data(), image.size(), 1, -1, 0, 0);
       }},
      {"public file call", [](const Bytes&) { return LoadSoundFileToHandle("Sounds\\Packed\\Ramp.wav", 1); }},
      {"public image call",
       [](const Bytes& image) { return LoadSoundFromMemImage(image.data(), (long long)image.size(), 1); }},
  };
  for (bool floatOutput : {false, true}) {
    Stop();
    Start(MixerFormat(44100, floatOutput ? 32 : 16, floatOutput ? 32 : 16, floatOutput));
    for (const Source& s : sources) {
      SCOPED_TRACE(testing::Message() << s.name << (floatOutput ? ", float output" : ", 16-bit output"));
      const int h = s.load(image);
      ASSERT_GE(h, 0);
      SoundRecord* r = GetSoundRecord(h);
      EXPECT_EQ(r->kind, 0);
      EXPECT_EQ(GetSoundLengthTime(h), 100);
      ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
      const std::vector<int16_t> want = ThenSilence(samples, 100);
      if (floatOutput) {
        const std::vector<float> out = MixFloat(4510);
        std::vector<float> expected;
        for (int16_t v : want) expected.push_back(float(v) / 32768.0f);
        EXPECT_EQ(out, expected);
      } else {
        EXPECT_EQ(MixInt16(4510), want);
      }
      DeleteHandle(h);
    }
  }
  // Streamed while playing: a copy of the entry, and the entry itself.
  Stop();
  Start(MixerFormat(44100, 16, 16, false));
  for (int createType : {2, 3}) {
    SCOPED_TRACE(createType);
    LoadSoundParam p = Params(createType);
    const int h = LoadSoundFileToHandle(&p, L"Sounds\\Packed\\Ramp.wav", 1, -1, 0, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(GetSoundRecord(h)->kind, 1);
    EXPECT_EQ(GetSoundRecord(h)->sources[0].kind, createType);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(Run(4410 + 441), ThenSilence(samples, 441));
    DeleteHandle(h);
  }
}

// Frames [from, to) of the ramp, stereo.
std::vector<int16_t> Frames(int from, int to) {
  const std::vector<int16_t> s = RampSamples();
  return std::vector<int16_t>(s.begin() + 2 * from, s.begin() + 2 * to);
}

TEST_F(SoundFiles, TheLoopTextBesideAFileMakesALoopingStream) {
  LoadSoundParam p = Params();
  const int h = LoadSoundFileToHandle(&p, L"Sounds\\Looped.wav", 1, -1, 0, 0);
  ASSERT_GE(h, 0);
  SoundRecord* r = GetSoundRecord(h);
  EXPECT_EQ(r->kind, 1);
  EXPECT_EQ(p.createType, 2);
  EXPECT_EQ(p.loopStartSample, 441);
  EXPECT_EQ(p.loopEndSample, 2646);
  EXPECT_EQ(r->sources[0].loopPoint, 441);
  EXPECT_EQ(r->sources[0].loopJumpSample, 2646);
  ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
  std::vector<int16_t> want = Frames(0, 2646);
  for (int k = 0; k < 3; k++) {
    const std::vector<int16_t> loop = Frames(441, 2646);
    want.insert(want.end(), loop.begin(), loop.end());
  }
  EXPECT_EQ(Run(2646 + 3 * 2205), want);
  // A loop range in the parameters wins over the text.
  LoadSoundParam given = Params();
  given.loopStartSample = 100;
  given.loopEndSample = 200;
  const int g = LoadSoundFileToHandle(&given, L"Sounds\\Looped.wav", 1, -1, 0, 0);
  ASSERT_GE(g, 0);
  EXPECT_EQ(GetSoundRecord(g)->kind, 1);
  EXPECT_EQ(GetSoundRecord(g)->sources[0].loopJumpSample, 200);
}

// A loop that runs to the sound's last frame, on a sound shorter than what a stream decodes
// ahead when it is loaded: the loop is in place before that first decoding, so the sound goes
// back to the loop start at its end instead of ending (the loop text makes a stream of every
// create type; the end 4410, the frame count, leaves the loop's end at the end of the data).
TEST_F(SoundFiles, ALoopToTheLastFrameOfAShortSoundGoesOnLooping) {
  const Bytes ramp = RampFile();
  PutFile(L"Plain\\Tail.wav", ramp.data(), ramp.size());
  PutText(L"Plain\\Tail_loop.txt", "LOOPSTART=2000\r\nLOOPEND=4410\r\n");
  std::vector<int16_t> want = Frames(0, 4410);
  for (int k = 0; k < 3; k++) {
    const std::vector<int16_t> loop = Frames(2000, 4410);
    want.insert(want.end(), loop.begin(), loop.end());
  }
  for (int createType : {0, 2, 3}) {
    SCOPED_TRACE(createType);
    LoadSoundParam p = Params(createType);
    const int h = LoadSoundFileToHandle(&p, L"Plain\\Tail.wav", 1, -1, 0, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(GetSoundRecord(h)->kind, 1);
    EXPECT_EQ(GetSoundRecord(h)->sources[0].loopPoint, 2000);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(Run(4410 + 3 * 2410), want);
    DeleteHandle(h);
  }
}

TEST_F(SoundFiles, TheLoopTextIsLookedForBesideTheFileItself) {
  // A '.' in a folder name is no extension: snd.dir\bgm has snd.dir\bgm_loop.txt, never
  // the snd_loop.txt of the folder above.
  CreateDirectoryW(L"snd.dir", nullptr);
  DeleteFileW(L"snd.dir\\bgm_loop.txt");  // left by an earlier run
  const Bytes ramp = RampFile();
  PutFile(L"snd.dir\\bgm", ramp.data(), ramp.size());
  PutText(L"snd_loop.txt", "LOOPSTART=1\r\nLOOPEND=2\r\n");
  LoadSoundParam p = Params();
  const int plain = LoadSoundFileToHandle(&p, L"snd.dir\\bgm", 1, -1, 0, 0);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(GetSoundRecord(plain)->kind, 0);
  // UTF-16LE beside it.
  const std::u16string text = u"\xFEFFLOOPSTART=10\r\nLOOPEND=20\r\n";
  PutFile(L"snd.dir\\bgm_loop.txt", text.data(), text.size() * 2);
  p = Params();
  const int looped = LoadSoundFileToHandle(&p, L"snd.dir\\bgm", 1, -1, 0, 0);
  ASSERT_GE(looped, 0);
  EXPECT_EQ(GetSoundRecord(looped)->kind, 1);
  EXPECT_EQ(GetSoundRecord(looped)->sources[0].loopPoint, 10);
  EXPECT_EQ(GetSoundRecord(looped)->sources[0].loopJumpSample, 20);
  // Read straight: from a file, from an archive entry, and a file that is not there.
  int64_t start = 0;
  int64_t end = 0;
  EXPECT_EQ(ReadLoopTextFile(L"snd.dir\\bgm_loop.txt", &start, &end), 0);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(ReadLoopTextFile(L"Sounds\\Looped_loop.txt", &start, &end), 0);
  EXPECT_EQ(end, 2646);
  const std::u16string before = SoundLogText();
  start = end = -7;
  EXPECT_EQ(ReadLoopTextFile(L"Sounds\\Missing_loop.txt", &start, &end), -1);
  EXPECT_EQ(start, -7);
  EXPECT_EQ(SoundLogText(), before) << "a missing loop text is no error";
}

TEST_F(SoundFiles, FailuresAreLogged) {
  LoadSoundParam p = Params();
  EXPECT_EQ(LoadSoundFileToHandle(&p, L"Sounds\\Missing.wav", 1, -1, 0, 0), -1);
  EXPECT_TRUE(SoundLogHas(u"File Open Error : "));
  EXPECT_TRUE(SoundLogHas(u"Missing.wav"));
  EXPECT_TRUE(SoundLogHas(u"Sound File Load Error : "));
  PutText(L"Plain\\Noise.wav", std::string(300, 'x'));
  EXPECT_EQ(LoadSoundFileToHandle(&p, L"Plain\\Noise.wav", 1, -1, 0, 0), -1);
  EXPECT_TRUE(SoundLogHas(u"Sound File Setup Error : "));
  p.pitchFlag = 1;
  p.pitchRate = 2.0f;
  EXPECT_EQ(LoadSoundFileToHandle(&p, L"Plain\\Noise.wav", 1, -1, 0, 0), -1);
  EXPECT_TRUE(SoundLogHas(u"Sound File Load Error 2 : "));
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_SOUND].count, 0) << "failed loads leave no handle";
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_SOFTSOUND].count, 0);
  // The file loader cuts the buffer count to 10.
  p = Params();
  const int h = LoadSoundFileToHandle(&p, L"Plain\\Ramp.wav", 11, -1, 0, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(GetSoundRecord(h)->copyCount, 10);
  // The pitch route through a file: one octave up keeps the length.
  p.pitchFlag = 1;
  p.pitchRate = 2.0f;
  const int up = LoadSoundFileToHandle(&p, L"Sounds\\Ramp.wav", 1, -1, 0, 0);
  ASSERT_GE(up, 0);
  EXPECT_EQ(GetSoundRecord(up)->pcmSize, 4410u * 4);
}

// Polls until `done`, serving the workers' main-thread calls meanwhile; false after ~20 s.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 20000; i++) {
    if (done()) return true;
    ServeMainThreadRequests();
    SleepMs(1);
  }
  return done();
}

TEST_F(SoundFiles, QueuedLoadsRunOnTheLoadWorkers) {
  ASSERT_EQ(SetupASyncLoad(QueryCurrentThreadId()), 0);
  ASSERT_EQ(StartASyncLoadWorkers(4), 0);
  const Bytes image = RampFile();
  LoadSoundParam p = Params();
  const int file = LoadSoundFileToHandle(&p, L"Sounds\\Packed\\Ramp.wav", 1, -1, 1, 0);
  const int memory = LoadSoundFromMemImage(&p, 1, -1, image.data(), image.size(), 1, -1, 1, 0);
  const int missing = LoadSoundFileToHandle(&p, L"Sounds\\Missing.wav", 1, -1, 1, 0);
  const int soft = LoadSoftSoundToHandle(&p, L"Sounds\\Ramp.wav", nullptr, 0, 1);
  const int blank = CreateSoftSoundHandle(0, 1, 16, 8000, 10, 0, -1, 1);
  for (int h : {file, memory, missing, soft, blank}) ASSERT_GE(h, 0);
  EXPECT_TRUE(WaitFor([&] {
    return GetLoadedSoundRecord(file) != nullptr && GetLoadedSoundRecord(memory) != nullptr &&
           GetSoundRecord(missing) == nullptr && GetSoftSoundSampleCount(soft) >= 0 &&
           GetSoftSoundSampleCount(blank) >= 0;
  }));
  EXPECT_EQ(GetSoftSoundSampleCount(soft), 4410);
  EXPECT_EQ(GetSoftSoundSampleCount(blank), 10);
  for (int h : {file, memory}) {
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(MixInt16(4410), RampSamples());
  }
  StopASyncLoadWorkers();
  ShutdownASyncLoad();
}

}  // namespace
