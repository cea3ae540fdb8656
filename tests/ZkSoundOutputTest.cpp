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
#include "ZkSoundOutput.h"

namespace {

// The device file as a Windows path (Wine's Z: drive is the Unix root).
std::wstring DeviceFilePath() {
  const char* unixPath = std::getenv("MORVANE_SOUND_FILE");
  if (!unixPath || unixPath[0] != '/') return {};
  std::wstring path = L"Z:";
  for (const char* c = unixPath; *c; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
  return path;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A stereo 16-bit WAVE image of a sine (both channels alike).
std::vector<uint8_t> SineWave(double frequency, double level, uint32_t rate, uint32_t frames) {
  std::vector<uint8_t> w;
  const uint32_t dataBytes = frames * 4;
  for (char c : std::string("RIFF")) w.push_back(uint8_t(c));
  Put32(w, 36 + dataBytes);
  for (char c : std::string("WAVEfmt ")) w.push_back(uint8_t(c));
  Put32(w, 16);
  Put16(w, 1);
  Put16(w, 2);
  Put32(w, rate);
  Put32(w, rate * 4);
  Put16(w, 4);
  Put16(w, 16);
  for (char c : std::string("data")) w.push_back(uint8_t(c));
  Put32(w, dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    const int16_t s = int16_t(std::lround(level * 32767 * std::sin(2 * 3.14159265358979323846 * frequency * i / rate)));
    Put16(w, uint16_t(s));
    Put16(w, uint16_t(s));
  }
  return w;
}

struct Tone {
  double frequency = 0, peak = 0;
  size_t frames = 0;
};

// The first channel of the raw device file, from the first sound at or after byte `from`
// on: its frequency and its peak over the first `seconds`.
Tone MeasureTone(const std::string& bytes, size_t from, const MixerOutputFormat& format, double seconds) {
  Tone tone;
  const size_t frameBytes = format.format.nBlockAlign;
  const int bits = format.format.wBitsPerSample;
  std::vector<double> left;
  for (size_t at = from; frameBytes && at + frameBytes <= bytes.size(); at += frameBytes) {
    double v = 0;
    if (format.floatOutput) {
      float f;
      std::memcpy(&f, &bytes[at], 4);
      v = f;
    } else if (bits == 16) {
      int16_t s;
      std::memcpy(&s, &bytes[at], 2);
      v = s / 32768.0;
    } else if (bits == 32) {
      int32_t s;
      std::memcpy(&s, &bytes[at], 4);
      v = s / 2147483648.0;
    }
    if (left.empty() && std::fabs(v) < 1e-6) continue;
    left.push_back(v);
  }
  tone.frames = left.size();
  const size_t n = size_t(seconds * format.format.nSamplesPerSec);
  if (left.size() < n) return tone;
  // The frequency from the median distance between rising zero crossings: a stream that
  // runs dry for a moment (the file device takes sound faster than real time) or jumps back
  // to its loop start spoils a few distances, not the median.
  std::vector<double> periods;
  double last = -1;
  for (size_t i = 1; i < n; ++i) {
    if (left[i - 1] < 0 && left[i] >= 0) {
      const double at = double(i - 1) + left[i - 1] / (left[i - 1] - left[i]);
      if (last >= 0) periods.push_back(at - last);
      last = at;
    }
    tone.peak = std::fmax(tone.peak, std::fabs(left[i]));
  }
  if (periods.empty()) return tone;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  tone.frequency = format.format.nSamplesPerSec / periods[periods.size() / 2];
  return tone;
}

// A fixture file's bytes (tests/fixtures/SoundDecoders, written by tools/sound-fixtures.py).
std::string FixtureBytes(const char* name) {
  std::wstring path = L"Z:";
  for (const char* c = MORVANE_SOURCE_DIR "/tests/fixtures/SoundDecoders/"; *c; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
  for (const char* c = name; *c; ++c) path += wchar_t(*c);
  return ReadFileBytes(path);
}

// The size of the device file, whole frames only. The file device writes a buffer's worth at
// a time, so this lags what was played by at most one device buffer.
size_t DeviceFileFrameBytes(const std::wstring& file, const MixerOutputFormat& format) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return 0;
  const size_t block = format.format.nBlockAlign ? format.format.nBlockAlign : 1;
  return size_t(data.nFileSizeLow) / block * block;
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
          const std::vector<uint8_t> w = SineWave(440, 0.5, 44100, 44100);
          return std::string(w.begin(), w.end());
        }();
    ASSERT_FALSE(bytes.empty());
    const int sound = LoadSoundFromMemImage(bytes.data(), (long long)bytes.size(), 1);
    ASSERT_NE(sound, -1);
    startOf[i] = DeviceFileFrameBytes(file, format);
    ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
    const DWORD start = GetTickCount();
    const DWORD limit = c.loops ? 1500 : 10000;
    while (CheckSoundPlaying(sound) == 1 && GetTickCount() - start < limit) ASSERT_EQ(PumpMessages(), 0);
    if (c.loops) {
      EXPECT_EQ(CheckSoundPlaying(sound), 1) << "a looping sound ended";
      EXPECT_EQ(StopSoundHandle(sound), 0);
    }
    EXPECT_EQ(CheckSoundPlaying(sound), 0) << "the sound never ended";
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
    const Tone tone = MeasureTone(played, startOf[i], format, 0.25);
    ASSERT_GT(tone.frames, format.format.nSamplesPerSec / 4) << "too little sound in the device file";
    EXPECT_NEAR(tone.frequency, kFrequency, 3);
    EXPECT_NEAR(tone.peak, c.level, c.levelTolerance);
    std::printf("%s: %.1f Hz, peak %.4f\n", c.name ? c.name : "16-bit WAVE", tone.frequency, tone.peak);
  }
}

}  // namespace
