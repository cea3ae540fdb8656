// The library's sound output on the test machines' file device (tools/wine-run with
// MORVANE_SOUND_FILE): it starts WASAPI in shared mode and logs what it found, and a 16-bit
// WAVE sine, an Ogg Vorbis and two Opus files played through the public calls arrive in the
// device's file with their frequency and level. The file device runs faster than real time,
// so no timing is asserted.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkSound.h"
#include "ZkSoundDeviceFileSupport.h"
#include "ZkSoundOutput.h"

namespace {

// A fixture file's bytes (tests/fixtures/SoundDecoders, written by tools/sound-fixtures.py).
std::string FixtureBytes(const char* name) {
  std::wstring path = L"Z:";
  for (const char* c = MORVANE_SOURCE_DIR "/tests/fixtures/SoundDecoders/"; *c; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
  for (const char* c = name; *c; ++c) path += wchar_t(*c);
  return ReadFileBytes(path);
}

// Each file is played through the public calls, one after the other, and found in the
// device's file after the point where it started: the first channel's tone is 440 Hz at half
// of full scale in all of them (the codecs' within their loss).
struct HeardCase {
  const char* name;  // a fixture file, or null for a WAVE image made here
  double level, levelTolerance;
  bool loops;  // the file's loop comments make it play on until stopped
};
const HeardCase kHeard[] = {
    {nullptr, 0.5, 0.03, false},
    {"Vorbis.ogg", 0.5, 0.06, true},
    {"Opus.opus", 0.5, 0.06, false},
    {"OpusMono.opus", 0.5, 0.06, false},
};

TEST(SoundOutput, WasapiStartsOnTheFileDeviceAndSoundsPlayIntoIt) {
  const std::wstring file = DeviceFilePath();
  ASSERT_FALSE(file.empty()) << "run through tools/wine-run with MORVANE_SOUND_FILE set";
  DeleteFileW(file.c_str());
  DeleteFileW(L"Log.txt");
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(IsSoundOutputReady(), 1);
  ASSERT_EQ(g_SoundSystem.selfMixing, 1);
  const MixerOutputFormat format = g_SoundSystem.outputFormat;
  EXPECT_EQ(format.format.nChannels, 2);
  uint64_t position = 0, frequency = 0;
  EXPECT_EQ(QueryDeviceClock(&position, &frequency), 0);
  EXPECT_GT(frequency, 0u);

  const double kFrequency = 440;
  size_t startOf[sizeof kHeard / sizeof kHeard[0]] = {};
  for (size_t i = 0; i < sizeof kHeard / sizeof kHeard[0]; ++i) {
    const HeardCase& c = kHeard[i];
    SCOPED_TRACE(c.name ? c.name : "16-bit WAVE");
    const std::string bytes =
        c.name ? FixtureBytes(c.name) : [] {
          const std::vector<uint8_t> w = SineWave(440, 0.5, 44100, 44100, 2);
          return std::string(w.begin(), w.end());
        }();
    ASSERT_FALSE(bytes.empty());
    const int sound = LoadSoundFromMemImage(bytes.data(), (long long)bytes.size(), 1);
    ASSERT_NE(sound, -1);
    startOf[i] = DeviceFileFrameBytes(file, format);
    ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
    PlayUntilTheEnd(sound, c.loops);
    for (int frame = 0; frame < 5; ++frame) ASSERT_EQ(PumpMessages(), 0);  // a little silence after it
    EXPECT_EQ(DeleteHandle(sound), 0);
  }
  EXPECT_EQ(EndLibrary(), 0);  // closes the device: the file then holds all that was played
  EXPECT_EQ(IsSoundOutputReady(), 0);

  const std::wstring log = LogSince(0);
  const wchar_t* const lines[] = {L"WASAPI の初期化を行います", L"デフォルト遅延時間 : ", L"遅延時間           : ",
                                  L"サンプリングレート : ", L"動作モード         : 共有モード",
                                  L"WASAPI の初期化は正常に終了しました"};
  for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) EXPECT_EQ(CountOccurrences(log, lines[i]), 1) << "log line " << i;
  EXPECT_EQ(CountOccurrences(log, L"DirectSound"), 0);

  const std::string played = ReadFileBytes(file);
  for (size_t i = 0; i < sizeof kHeard / sizeof kHeard[0]; ++i) {
    const HeardCase& c = kHeard[i];
    SCOPED_TRACE(c.name ? c.name : "16-bit WAVE");
    const Tone tone = MeasureTone(played, startOf[i], format, 0.25, 0);
    ASSERT_GT(tone.frames, format.format.nSamplesPerSec / 4) << "too little sound in the device file";
    EXPECT_NEAR(tone.frequency, kFrequency, 3);
    EXPECT_NEAR(tone.peak, c.level, c.levelTolerance);
    std::printf("%s: %.1f Hz, peak %.4f\n", c.name ? c.name : "16-bit WAVE", tone.frequency, tone.peak);
  }
}

}  // namespace
