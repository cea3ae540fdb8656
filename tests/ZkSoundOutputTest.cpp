// The library's sound output on the test machines' file device (tools/wine-run with
// MORVANE_SOUND_FILE): it starts WASAPI in shared mode and logs what it found, and a 16-bit
// WAVE sine played through the public calls arrives in the device's file with its frequency
// and level. The file device runs faster than real time, so no timing is asserted.
#include <gtest/gtest.h>
#include <windows.h>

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

size_t CountOf(const std::wstring& text, const std::wstring& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) count++;
  return count;
}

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

// The first channel of the raw device file, from the first sound on: its rising zero
// crossings per second over the first `seconds` and its peak there.
Tone MeasureTone(const std::string& bytes, const MixerOutputFormat& format, double seconds) {
  Tone tone;
  const size_t frameBytes = format.format.nBlockAlign;
  const int bits = format.format.wBitsPerSample;
  std::vector<double> left;
  for (size_t at = 0; frameBytes && at + frameBytes <= bytes.size(); at += frameBytes) {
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
  size_t rises = 0;
  for (size_t i = 1; i < n; ++i) {
    if (left[i - 1] < 0 && left[i] >= 0) ++rises;
    tone.peak = std::fmax(tone.peak, std::fabs(left[i]));
  }
  tone.frequency = rises / seconds;
  return tone;
}

TEST(SoundOutput, WasapiStartsOnTheFileDeviceAndASinePlaysIntoIt) {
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

  const double kFrequency = 440, kLevel = 0.5;
  const std::vector<uint8_t> wave = SineWave(kFrequency, kLevel, 44100, 44100);
  const int sound = LoadSoundFromMemImage(wave.data(), (long long)wave.size(), 1);
  ASSERT_NE(sound, -1);
  ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
  const DWORD start = GetTickCount();
  while (CheckSoundPlaying(sound) == 1 && GetTickCount() - start < 10000) ASSERT_EQ(PumpMessages(), 0);
  EXPECT_EQ(CheckSoundPlaying(sound), 0) << "the sound never ended";
  EXPECT_EQ(EndLibrary(), 0);  // closes the device: the file then holds all that was played
  EXPECT_EQ(IsSoundOutputReady(), 0);

  const std::wstring log = LogSince(0);
  const wchar_t* const lines[] = {L"WASAPI の初期化を行います", L"デフォルト遅延時間 : ", L"遅延時間           : ",
                                  L"サンプリングレート : ", L"動作モード         : 共有モード",
                                  L"WASAPI の初期化は正常に終了しました"};
  for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) EXPECT_EQ(CountOf(log, lines[i]), 1) << "log line " << i;
  EXPECT_EQ(CountOf(log, L"DirectSound"), 0);

  const Tone tone = MeasureTone(ReadFileBytes(file), format, 0.5);
  ASSERT_GT(tone.frames, format.format.nSamplesPerSec / 2) << "too little sound in the device file";
  EXPECT_NEAR(tone.frequency, kFrequency, 6);
  EXPECT_NEAR(tone.peak, kLevel, 0.03);
  std::printf("device file: %zu frames from the first sound on, %.1f Hz, peak %.4f\n", tone.frames, tone.frequency,
              tone.peak);
}

}  // namespace
