// ASIO output end to end with the tests' fake driver (ZkFakeAsioDriver.dll, built beside the
// tests), which each test registers in the prefix's registry (the driver under
// HKLM\Software\ASIO, its class under HKCR\CLSID) and removes again. The sound system starts
// on it through the output settings: the driver is loaded through COM, initialised, asked for
// its sizes, channel and rate, given two output channels and the callbacks, and started; a
// Sound of known samples played through the public calls lands, buffer switch by buffer
// switch, in the driver's buffer halves in every sample type the mixer writes; a rate change
// reaches the mixer's format; the end stops, disposes of and releases the driver. Every
// failing driver call ends ASIO with the driver released and the choice moving on.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkFakeAsioDriver.h"
#include "ZkSound.h"
#include "ZkSoundOutput.h"
#include "ZkSoundTestSupport.h"

namespace {

const wchar_t kDriverKey[] = L"Software\\ASIO\\Morvane Fake ASIO";

std::wstring DriverPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + L"asio\\ZkFakeAsioDriver.dll";
}

std::wstring ClassKey() {
  wchar_t text[64] = {};
  StringFromGUID2(kFakeAsioClsid, text, 64);
  return std::wstring(L"CLSID\\") + text;
}

void SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 DWORD((value.size() + 1) * sizeof(wchar_t)));
}

void RegisterDriver() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  wchar_t text[64] = {};
  StringFromGUID2(kFakeAsioClsid, text, 64);
  SetText(key, L"CLSID", text);
  SetText(key, L"Description", L"Morvane Fake ASIO");
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (ClassKey() + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetText(key, nullptr, DriverPath());
  SetText(key, L"ThreadingModel", L"Both");
  RegCloseKey(key);
}

void UnregisterDriver() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ASIO");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
}

struct FakeDriverControl {
  FakeAsioSampleBytesFunc sampleBytes;
  FakeAsioConfigureFunc configure;
  FakeAsioReadReportFunc readReport;
  FakeAsioSwitchFunc bufferSwitch;
  FakeAsioChangeRateFunc changeRate;
};

template <typename F>
F Entry(HMODULE dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

FakeAsioConfig Config(long sampleType, int failure = kFakeAsioFailsNothing) {
  return FakeAsioConfig{sampleType, 64, 1024, 256, 32, 48000.0, failure};
}

// The bytes a driver buffer of this type holds for a 16-bit sample at full volume, worked out
// from what the type means: integers at the top of their valid bits, right-aligned in the
// container; floats as the sample / 32768; most significant byte first for the MSB types.
std::vector<uint8_t> Expected(int16_t sample, long type) {
  struct Kind {
    long type;
    int bytes, valid;
    bool isFloat, bigEndian;
  };
  static const Kind kinds[] = {
      {0, 2, 16, false, true},   {1, 3, 24, false, true},   {2, 4, 32, false, true},   {3, 4, 32, true, true},
      {4, 8, 64, true, true},    {8, 4, 16, false, true},   {9, 4, 18, false, true},   {10, 4, 20, false, true},
      {11, 4, 24, false, true},  {16, 2, 16, false, false}, {17, 3, 24, false, false}, {18, 4, 32, false, false},
      {19, 4, 32, true, false},  {20, 8, 64, true, false},  {24, 4, 16, false, false}, {25, 4, 18, false, false},
      {26, 4, 20, false, false}, {27, 4, 24, false, false},
  };
  for (const Kind& k : kinds) {
    if (k.type != type) continue;
    std::vector<uint8_t> out(size_t(k.bytes));
    if (k.isFloat && k.bytes == 4) {
      const float v = float(sample) / 32768.0f;
      std::memcpy(out.data(), &v, 4);
    } else if (k.isFloat) {
      const double v = double(sample) / 32768.0;
      std::memcpy(out.data(), &v, 8);
    } else {
      const int64_t v = int64_t(sample) << (k.valid - 16);
      for (int i = 0; i < k.bytes; i++) out[size_t(i)] = uint8_t(uint64_t(v) >> (8 * i));
    }
    if (k.bigEndian) std::reverse(out.begin(), out.end());
    return out;
  }
  return {};
}

const long kMixedTypes[] = {16, 17, 18, 19, 20, 24, 25, 26, 27, 0, 1, 2, 3, 4, 8, 9, 10, 11};

class SoundAsioOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dll_ = LoadLibraryW(DriverPath().c_str());
    if (dll_ == nullptr) return;
    fake_.sampleBytes = Entry<FakeAsioSampleBytesFunc>(dll_, "FakeAsio_SampleBytes");
    fake_.configure = Entry<FakeAsioConfigureFunc>(dll_, "FakeAsio_Configure");
    fake_.readReport = Entry<FakeAsioReadReportFunc>(dll_, "FakeAsio_ReadReport");
    fake_.bufferSwitch = Entry<FakeAsioSwitchFunc>(dll_, "FakeAsio_Switch");
    fake_.changeRate = Entry<FakeAsioChangeRateFunc>(dll_, "FakeAsio_ChangeRate");
  }
  void SetUp() override {
    ASSERT_NE(dll_, nullptr) << "the fake driver is built into asio\\ beside the test";
    ASSERT_NE(fake_.changeRate, nullptr);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    UnregisterDriver();
    RegisterDriver();
  }
  void TearDown() override {
    TerminateSoundSystem();
    SetSoundOutputSettings(nullptr);
    UnregisterDriver();
    CoUninitialize();
  }
  // Starts the sound system with ASIO chosen and the driver configured; the start's result.
  int Start(const FakeAsioConfig& config, int32_t given = 0, int32_t size = 0, int32_t rate = 0) {
    fake_.configure(&config);
    SoundOutputSettings settings = {};
    settings.asio = 1;
    settings.asioGiven = given;
    settings.asioBufferSize = size;
    settings.asioRate = rate;
    EXPECT_EQ(SetSoundOutputSettings(&settings), 0);
    logStart_ = SoundLogText().size();
    return InitializeSoundSystem();
  }
  void End() {
    TerminateSoundSystem();
    SetSoundOutputSettings(nullptr);
  }
  FakeAsioReport Report() const {
    FakeAsioReport r{};
    fake_.readReport(&r);
    return r;
  }
  std::u16string NewLog() const { return SoundLogText().substr(logStart_); }
  static size_t Count(const std::u16string& log, const std::u16string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::u16string::npos; at = log.find(text, at + text.size())) n++;
    return n;
  }

  static HMODULE dll_;
  static FakeDriverControl fake_;
  size_t logStart_ = 0;
};

HMODULE SoundAsioOutput::dll_;
FakeDriverControl SoundAsioOutput::fake_;

// The samples of the played Sound: stereo, 16-bit, 44100 Hz, spread over the whole range.
int16_t Left(int frame) { return int16_t(frame * 977 % 65536 - 32768); }
int16_t Right(int frame) { return int16_t(-Left(frame) - 1); }

std::vector<uint8_t> KnownSound(int frames) {
  std::vector<int16_t> samples;
  for (int i = 0; i < frames; i++) {
    samples.push_back(Left(i));
    samples.push_back(Right(i));
  }
  const D_WAVEFORMATEX format = PcmFormat(2, 44100, 16);
  return WaveImage(format, samples.data(), samples.size() * 2);
}

// What half `half` of channel `channel` holds against the Sound's frames from `first` on
// (frames past `last` are silence); the first frame that differs, or -1.
int FirstWrongFrame(const FakeAsioReport& r, int channel, int half, long type, int bytes, int first, int last) {
  const uint8_t* data = static_cast<const uint8_t*>(r.created[channel].buffers[half]);
  for (int i = 0; i < r.createdSize; i++) {
    const int frame = first + i;
    const int16_t sample = frame >= last ? 0 : channel == 0 ? Left(frame) : Right(frame);
    const std::vector<uint8_t> want = Expected(sample, type);
    if (std::memcmp(data + size_t(i) * size_t(bytes), want.data(), size_t(bytes)) != 0) {
      char text[16];
      std::string held, expected;
      for (int b = 0; b < bytes; b++) {
        std::snprintf(text, sizeof text, " %02x", unsigned(data[size_t(i) * size_t(bytes) + size_t(b)]));
        held += text;
        std::snprintf(text, sizeof text, " %02x", unsigned(want[size_t(b)]));
        expected += text;
      }
      std::printf("type %ld, frame %d, channel %d, sample %d: holds%s, expected%s\n", type, frame, channel, int(sample),
                  held.c_str(), expected.c_str());
      return i;
    }
  }
  return -1;
}

// Every sample type the mixer writes, the whole path: start with a requested size of 100
// frames at 44100 Hz, a Sound of 250 known frames played, four buffer switches alternating
// the halves (each fills only its own half of both channels and is followed by the driver's
// output-ready call), then the end.
TEST_F(SoundAsioOutput, KnownSamplesReachTheDriversBuffersInEachSampleType) {
  const int frames = 250;
  const std::vector<uint8_t> wave = KnownSound(frames);
  for (long type : kMixedTypes) {
    SCOPED_TRACE(type);
    ASSERT_EQ(Start(Config(type), 1, 100, 44100), 0);
    EXPECT_EQ(IsSoundOutputReady(), 1);
    EXPECT_EQ(g_SoundSystem.selfMixing, 1);
    const int bytes = fake_.sampleBytes(type);
    ASSERT_EQ(size_t(bytes), Expected(0, type).size());
    const MixerOutputFormat& f = g_SoundSystem.outputFormat;
    EXPECT_EQ(f.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.format.wBitsPerSample, bytes * 8);
    EXPECT_EQ(f.format.nBlockAlign, bytes * 2);

    FakeAsioReport r = Report();
    EXPECT_EQ(r.objects, 1);
    EXPECT_EQ(r.inits, 1);
    EXPECT_EQ(r.channelAsked, 0);
    EXPECT_EQ(r.channelAskedIsInput, 0);
    EXPECT_EQ(r.rateSet, 44100.0);
    EXPECT_EQ(r.createdChannels, 2);
    EXPECT_EQ(r.createdSize, 100);
    EXPECT_EQ(r.created[0].isInput, 0);
    EXPECT_EQ(r.created[0].channelNum, 0);
    EXPECT_EQ(r.created[1].isInput, 0);
    EXPECT_EQ(r.created[1].channelNum, 1);
    EXPECT_EQ(r.hadTimeInfoCallback, 0);
    for (long answer : r.messageAnswers) EXPECT_EQ(answer, 0);
    EXPECT_EQ(r.starts, 1);
    ASSERT_EQ(r.running, 1);

    const int sound = LoadSoundFromMemImage(wave.data(), (long long)wave.size(), 1);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
    ASSERT_EQ(fake_.bufferSwitch(0), 0);
    r = Report();
    for (int c = 0; c < 2; c++) {
      EXPECT_EQ(FirstWrongFrame(r, c, 0, type, bytes, 0, frames), -1) << "channel " << c;
      const uint8_t* other = static_cast<const uint8_t*>(r.created[c].buffers[1]);
      EXPECT_EQ(std::vector<uint8_t>(other, other + 100 * bytes), std::vector<uint8_t>(size_t(100 * bytes), 0xCD))
          << "the other half is untouched, channel " << c;
    }
    for (int s = 1; s < 4; s++) {
      ASSERT_EQ(fake_.bufferSwitch(s % 2), 0);
      r = Report();
      for (int c = 0; c < 2; c++)
        EXPECT_EQ(FirstWrongFrame(r, c, s % 2, type, bytes, 100 * s, frames), -1) << "switch " << s << ", channel " << c;
    }
    EXPECT_EQ(r.outputReadies, 4);
    EXPECT_EQ(CheckSoundPlaying(sound), 0) << "the Sound played to its end";
    EXPECT_EQ(DeleteHandle(sound), 0);

    End();
    r = Report();
    EXPECT_EQ(r.stops, 1);
    EXPECT_EQ(r.disposes, 1);
    EXPECT_EQ(r.released, 1);
    EXPECT_EQ(r.running, 0);
    EXPECT_EQ(IsSoundOutputReady(), 0);
    EXPECT_EQ(g_SoundSystem.outputFormat.asioOutput, 0);
  }
}

// The start's log, the ASIO settings (buffer size into the driver's range, the rate asked)
// and a rate change while running.
TEST_F(SoundAsioOutput, SettingsLogAndRateChange) {
  const struct {
    int32_t given, size, rate;
    long usedSize;
    double askedRate;
  } cases[] = {
      {0, 512, 96000, 256, 44100.0},  // not given: the preferred size, 44100
      {1, -1, 48000, 256, 48000.0},   // negative: the preferred size
      {1, 10, 44100, 64, 44100.0},    // below the minimum
      {1, 5000, 44100, 1024, 44100.0},  // above the maximum
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(Start(Config(18), c.given, c.size, c.rate), 0);
    const FakeAsioReport r = Report();
    EXPECT_EQ(r.createdSize, c.usedSize);
    EXPECT_EQ(r.rateSet, c.askedRate);
    EXPECT_EQ(g_SoundSystem.outputFormat.format.nSamplesPerSec, uint32_t(c.askedRate));
    End();
  }

  ASSERT_EQ(Start(Config(18), 1, 100, 44100), 0);
  const std::u16string log = NewLog();
  const char16_t* const lines[] = {
       u"ASIO の初期化を行います", u"ASIOドライバNo.0 のドライバをリストに追加しました", u"ASIOドライバをロードに成功しました",
        u"ASIOを初期化に成功しました", u"\t最小バッファサイズ   : 64", u"\t最大バッファサイズ   : 1024",
        u"\t優先バッファサイズ   : 256", u"\tバッファサイズの粒度 : 32", u"\t使用するバッファサイズ : 100",
        u"\tフォーマットタイプ : ASIOSTInt32LSB", u"ASIOのサンプルレートを 44100Hz に設定します",
        u"ASIOのサンプルレートの設定に成功しました", u"\tサンプルレート : 44100.000", u"ASIOのバッファの作成に成功しました",
        u"ASIOのサウンドの再生を開始します", u"ASIO の初期化に成功しました"};
  for (size_t i = 0; i < sizeof lines / sizeof lines[0]; i++) EXPECT_EQ(Count(log, lines[i]), 1u) << "line " << i;
  EXPECT_EQ(Count(log, u"失敗"), 0u);
  EXPECT_EQ(Count(log, u"WASAPI"), 0u);
  // 32-bit little-endian integers: 32 valid bits, 8 bytes a frame, integer, little-endian.
  const MixerOutputFormat& f = g_SoundSystem.outputFormat;
  EXPECT_EQ(f.format.wBitsPerSample, 32);
  EXPECT_EQ(f.validBits, 32);
  EXPECT_EQ(f.format.nBlockAlign, 8);
  EXPECT_EQ(f.floatOutput, 0);
  EXPECT_EQ(f.bigEndian, 0);

  ASSERT_EQ(fake_.changeRate(96000.0), 0);
  EXPECT_EQ(f.format.nSamplesPerSec, 96000u);
  EXPECT_EQ(f.format.nAvgBytesPerSec, 96000u * 8);
  ASSERT_EQ(fake_.changeRate(0.0), 0);
  EXPECT_EQ(f.format.nSamplesPerSec, 96000u) << "a rate of 0 is not taken";
  // The mixer goes on at the new rate.
  ASSERT_EQ(fake_.bufferSwitch(0), 0);
  EXPECT_EQ(Report().outputReadies, 1);
}

struct FailureCase {
  const char* what;
  FakeAsioConfig config;
  const char16_t* line;
  int disposes;
};

// A failing driver call ends ASIO with its line: the driver released (its buffers disposed
// of once they exist), ASIO's flags cleared, and the choice moves on to WASAPI. A failed
// setSampleRate is only logged.
TEST_F(SoundAsioOutput, EachFailureReleasesTheDriverAndTheChoiceMovesOn) {
  FakeAsioConfig noSizes = Config(18);
  noSizes.minimumSize = noSizes.maximumSize = noSizes.preferredSize = 0;
  FakeAsioConfig noRate = Config(18, kFakeAsioFailsSetSampleRate);
  noRate.rate = 0.0;
  const FailureCase cases[] = {
      {"init", Config(18, kFakeAsioFailsInit), u"ASIOの初期化に失敗しました\r\n", 0},
      {"getBufferSize", Config(18, kFakeAsioFailsGetBufferSize), u"ASIOの作成可能なバッファサイズの取得に失敗しました\r\n", 0},
      {"no frames", noSizes, u"ASIOの作成可能なバッファサイズの取得に失敗しました\r\n", 0},
      {"getChannelInfo", Config(18, kFakeAsioFailsGetChannelInfo), u"ASIOのチャンネル情報の取得に失敗しました\r\n", 0},
      {"unlisted type", Config(5), u"ASIOのフォーマットタイプに対応していません\r\n", 0},
      {"DSD type", Config(40), u"ASIOのフォーマットタイプに対応していません\r\n", 0},
      {"getSampleRate", Config(18, kFakeAsioFailsGetSampleRate), u"ASIOのサンプルレートの取得に失敗しました\r\n", 0},
      {"a rate of 0", noRate, u"ASIOのサンプルレートの取得に失敗しました\r\n", 0},
      {"createBuffers", Config(18, kFakeAsioFailsCreateBuffers), u"ASIOのバッファー作成に失敗しました\r\n", 0},
      {"null buffers", Config(18, kFakeAsioGivesNoBuffers), u"ASIOのバッファー作成に失敗しました\r\n", 1},
      {"start", Config(18, kFakeAsioFailsStart), u"ASIOのサウンドの再生の開始に失敗しました\r\n", 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.config, 1, 100, 44100);
    const std::u16string log = NewLog();
    EXPECT_EQ(Count(log, c.line), 1u);
    EXPECT_EQ(Count(log, u"ASIO の初期化に成功しました"), 0u);
    const size_t failedAt = log.find(c.line);
    EXPECT_NE(log.find(u"WASAPI の初期化を行います", failedAt == std::u16string::npos ? 0 : failedAt), std::u16string::npos);
    const FakeAsioReport r = Report();
    EXPECT_EQ(r.objects, 1);
    EXPECT_EQ(r.released, 1);
    EXPECT_EQ(r.disposes, c.disposes);
    EXPECT_EQ(r.running, 0);
    EXPECT_EQ(g_SoundSystem.outputFormat.asioOutput, 0);
    End();
    EXPECT_EQ(Report().stops, 0) << "nothing of ASIO is left to end";
  }

  // setSampleRate failing alone: logged, and the driver runs at its own rate.
  ASSERT_EQ(Start(Config(19, kFakeAsioFailsSetSampleRate), 1, 100, 44100), 0);
  EXPECT_EQ(Count(NewLog(), u"ASIOのサンプルレートの設定に失敗しました"), 1u);
  EXPECT_EQ(g_SoundSystem.outputFormat.format.nSamplesPerSec, 48000u);
  EXPECT_EQ(g_SoundSystem.outputFormat.floatOutput, 1);
  End();

  // No driver in the registry.
  UnregisterDriver();
  Start(Config(18), 0, 0, 0);
  EXPECT_EQ(Count(NewLog(), u"ASIOドライバがみつかりませんでした\r\n"), 1u);
  EXPECT_EQ(Report().objects, 0);
}

}  // namespace
