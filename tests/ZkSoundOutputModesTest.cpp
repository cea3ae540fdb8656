// The sound system's start and end on the file device with the output settings changed:
// WASAPI in exclusive mode (16-bit at 44100 Hz, or shared mode after it), a requested
// period below the device's minimum, WASAPI skipped so that DirectSound starts (its silent
// buffer, its device report), and settings refused while the output runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>

#include "ZkLog.h"
#include "ZkLogFileSupport.h"
#include "ZkSound.h"
#include "ZkSoundDeviceFileSupport.h"
#include "ZkSoundOutput.h"

namespace {

std::wstring ReadLogText() { return Utf16Text(ReadFileBytes(g_LogFile.path)); }

class SoundOutputModes : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteDeviceFiles();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    logStart_ = ReadLogText().size();
  }
  void TearDown() override {
    TerminateSoundSystem();
    SetSoundOutputSettings(nullptr);
    CoUninitialize();
  }
  std::wstring NewLog() const { return ReadLogText().substr(logStart_); }
  // The WASAPI clock moves: the render thread feeds the device.
  static void ExpectDeviceClockMoves() {
    uint64_t position = 0, frequency = 0;
    for (int i = 0; i < 100 && position == 0; ++i) {
      Sleep(10);
      ASSERT_EQ(QueryDeviceClock(&position, &frequency), 0);
    }
    EXPECT_GT(frequency, 0u);
    EXPECT_GT(position, 0u);
  }
  size_t logStart_ = 0;
};

// Exclusive mode asks for 16-bit stereo at 44100 Hz first. Where the device refuses exclusive
// use (Wine's file device here answers "device in use" to every format), WASAPI starts again
// in shared mode, and says so.
TEST_F(SoundOutputModes, ExclusiveModeStartsWith16BitAt44100OrFallsBackToSharedMode) {
  SoundOutputSettings settings = {};
  settings.wasapiExclusive = 1;
  ASSERT_EQ(SetSoundOutputSettings(&settings), 0);
  ASSERT_EQ(InitializeSoundSystem(), 0);
  EXPECT_EQ(IsSoundOutputReady(), 1);
  EXPECT_EQ(g_SoundSystem.selfMixing, 1);
  ExpectDeviceClockMoves();
  EXPECT_EQ(SetSoundOutputSettings(nullptr), -1) << "settings change while the output runs";
  const std::wstring log = NewLog();
  EXPECT_EQ(CountOccurrences(log, L"WASAPI の初期化は正常に終了しました"), 1);
  if (CountOccurrences(log, L"動作モード         : 排他モード") == 1) {
    const MixerOutputFormat& f = g_SoundSystem.outputFormat;
    EXPECT_EQ(f.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.format.wBitsPerSample, 16);
    EXPECT_EQ(f.validBits, 16);
    EXPECT_EQ(f.floatOutput, 0);
    EXPECT_EQ(f.format.nBlockAlign, 4);
  } else {
    EXPECT_EQ(CountOccurrences(log, L"サンプリングレート : 44100 Hz"), 1) << "the first format asked";
    EXPECT_EQ(CountOccurrences(log, L"排他モードでの初期化に失敗したので共有モードでの初期化を試行します"), 1);
    EXPECT_EQ(CountOccurrences(log, L"WASAPI の初期化を行います"), 2);
    EXPECT_EQ(CountOccurrences(log, L"動作モード         : 共有モード"), 1);
  }
  EXPECT_EQ(TerminateSoundSystem(), 0);
  EXPECT_EQ(IsSoundOutputReady(), 0);
  EXPECT_EQ(QueryDeviceClock(nullptr, nullptr), -1);
}

TEST_F(SoundOutputModes, ARequestedPeriodBelowTheMinimumIsRaisedToIt) {
  SoundOutputSettings settings = {};
  settings.wasapiGiven = 1;
  settings.wasapiPeriod = 1;
  ASSERT_EQ(SetSoundOutputSettings(&settings), 0);
  ASSERT_EQ(InitializeSoundSystem(), 0);
  const std::wstring log = NewLog();
  const size_t minimum = log.find(L"最小遅延時間       : ");
  const size_t used = log.find(L"遅延時間           : ");
  ASSERT_NE(minimum, std::wstring::npos);
  ASSERT_NE(used, std::wstring::npos);
  const auto valueAfter = [&log](size_t at, const std::wstring& label) {
    const size_t from = at + label.size();
    return log.substr(from, log.find(L" ms", from) - from);
  };
  const std::wstring minimumValue = valueAfter(minimum, L"最小遅延時間       : ");
  const std::wstring usedValue = valueAfter(used, L"遅延時間           : ");
  EXPECT_FALSE(minimumValue.empty());
  EXPECT_EQ(minimumValue, usedValue);
  ExpectDeviceClockMoves();
}

// The output layer alone (the sound system on DirectSound is ZkSoundDirectSoundTest's).
TEST_F(SoundOutputModes, WithoutWasapiDirectSoundStartsAndReportsTheDevice) {
  SoundOutputSettings settings = {};
  settings.wasapiOff = 1;
  ASSERT_EQ(SetSoundOutputSettings(&settings), 0);
  ASSERT_EQ(StartSoundOutput(), 0);
  EXPECT_EQ(StartSoundOutput(), -1) << "a second start while started";
  EXPECT_EQ(IsSoundOutputReady(), 1);
  EXPECT_EQ(g_SoundSystem.selfMixing, 0);
  EXPECT_EQ(QueryDeviceClock(nullptr, nullptr), -1) << "no WASAPI clock";
  EXPECT_EQ(FinishSoundOutputStart(), 0);
  EXPECT_EQ(StopSoundThreads(), 0);
  EXPECT_EQ(EndSoundOutput(), 0);
  EXPECT_EQ(IsSoundOutputReady(), 0);
  EXPECT_EQ(EndSoundOutput(), 0) << "ending twice";
  const std::wstring log = NewLog();
  EXPECT_EQ(CountOccurrences(log, L"WASAPI"), 0);
  for (const wchar_t* line : {L"DirectSound の初期化を行います", L"DirectSound デバイスを列挙します", L"Module Name : ",
                              L"利用可能サンプリング精度", L"DirectSound の初期化は正常に終了しました",
                              L"DirectSound の終了処理は正常に終了しました"})
    EXPECT_NE(log.find(line), std::wstring::npos) << std::wstring(line).size();
  EXPECT_EQ(CountOccurrences(log, L"無音バッファ"), 0) << "the silent buffer was made";
}

}  // namespace

namespace {

// MIDI mode 2 starts DirectMusic, whose performance makes the DirectSound that sounds play
// through (the platform mixes). Where the platform has no DirectMusic loader (the ctest entry
// ZkSoundNoDirectMusicTest overrides it away), the mode falls back to 0 and WASAPI starts.
TEST_F(SoundOutputModes, MidiModeStartsDirectMusicOrFallsThrough) {
  SoundOutputSettings settings = {};
  settings.midiMode = 2;
  ASSERT_EQ(SetSoundOutputSettings(&settings), 0);
  ASSERT_EQ(InitializeSoundSystem(), 0);
  EXPECT_EQ(IsSoundOutputReady(), 1);
  const std::wstring log = NewLog();
  EXPECT_EQ(CountOccurrences(log, L"DirectSound8 の初期化を行います"), 1);
  if (g_SoundSystem.midiMode == 2) {
    EXPECT_EQ(g_SoundSystem.selfMixing, 0) << "DirectMusic's DirectSound mixes";
    EXPECT_EQ(CountOccurrences(log, L"WASAPI の初期化を行います"), 0) << "no other device is started";
    EXPECT_NE(log.find(L"Output port"), std::wstring::npos) << "the ports are listed";
  } else {
    EXPECT_EQ(g_SoundSystem.midiMode, 0);
    EXPECT_EQ(CountOccurrences(log, L"DirectMusicLoader8 オブジェクトの作成に失敗しました"), 1);
    EXPECT_EQ(CountOccurrences(log, L"WASAPI の初期化は正常に終了しました"), 1);
  }
  EXPECT_EQ(TerminateSoundSystem(), 0);
  EXPECT_EQ(IsSoundOutputReady(), 0);
  EXPECT_EQ(TerminateSoundSystem(), 0) << "ending twice";
}

}  // namespace

namespace {

// Run only by the ctest entry ZkSoundDirectMusicFailsTest, which overrides DirectMusic's own
// DLL away: the loader and the performance exist, the DirectMusic object cannot be made, so
// the start ends the sound system itself and fails; ending again afterwards is harmless.
TEST_F(SoundOutputModes, DirectMusicFailureEndsTheSoundSystem) {
  SoundOutputSettings settings = {};
  settings.midiMode = 1;
  ASSERT_EQ(SetSoundOutputSettings(&settings), 0);
  EXPECT_EQ(InitializeSoundSystem(), -1);
  EXPECT_EQ(IsSoundOutputReady(), 0);
  const std::wstring log = NewLog();
  EXPECT_EQ(CountOccurrences(log, L"DirectMusic オブジェクトの取得に失敗しました"), 1);
  EXPECT_EQ(CountOccurrences(log, L"WASAPI の初期化を行います"), 0) << "no other device is tried";
  EXPECT_EQ(TerminateSoundSystem(), 0);
  EXPECT_EQ(TerminateSoundSystem(), 0);
  // The output can start again afterwards.
  ASSERT_EQ(SetSoundOutputSettings(nullptr), 0);
  EXPECT_EQ(InitializeSoundSystem(), 0);
  EXPECT_EQ(IsSoundOutputReady(), 1);
}

}  // namespace
