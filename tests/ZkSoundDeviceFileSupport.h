// The test machines' file sound device (tools/wine-run with MORVANE_SOUND_FILE): its path,
// the size written so far, WAVE images of a sine to play into it, and the tone found in what
// it holds.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkSound.h"

// The device file as a Windows path (Wine's Z: drive is the Unix root).
inline std::wstring DeviceFilePath() {
  const char* unixPath = std::getenv("MORVANE_SOUND_FILE");
  if (!unixPath || unixPath[0] != '/') return {};
  std::wstring path = L"Z:";
  for (const char* c = unixPath; *c; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
  return path;
}

// Deletes the device files of earlier runs in the current folder (device.raw and the numbered
// files that the device starts when its file exists), so that they do not pile up.
inline void DeleteDeviceFiles() {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(L"device.raw*", &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do DeleteFileW(found.cFileName);
  while (FindNextFileW(find, &found));
  FindClose(find);
}

inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 16-bit WAVE image of a sine (mono, or stereo with both channels alike).
inline std::vector<uint8_t> SineWave(double frequency, double level, uint32_t rate, uint32_t frames, int channels) {
  std::vector<uint8_t> w;
  const uint32_t block = uint32_t(channels) * 2;
  const uint32_t dataBytes = frames * block;
  for (char c : std::string("RIFF")) w.push_back(uint8_t(c));
  Put32(w, 36 + dataBytes);
  for (char c : std::string("WAVEfmt ")) w.push_back(uint8_t(c));
  Put32(w, 16);
  Put16(w, 1);
  Put16(w, uint32_t(channels));
  Put32(w, rate);
  Put32(w, rate * block);
  Put16(w, block);
  Put16(w, 16);
  for (char c : std::string("data")) w.push_back(uint8_t(c));
  Put32(w, dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    const int16_t s = int16_t(std::lround(level * 32767 * std::sin(2 * 3.14159265358979323846 * frequency * i / rate)));
    for (int c = 0; c < channels; ++c) Put16(w, uint16_t(s));
  }
  return w;
}

struct Tone {
  double frequency = 0, peak = 0;
  size_t frames = 0;
};

// One channel of the raw device file, from the first sound at or after byte `from`
// on: its frequency and its peak over the first `seconds`.
inline Tone MeasureTone(const std::string& bytes, size_t from, const MixerOutputFormat& format, double seconds,
                        int channel) {
  Tone tone;
  const size_t frameBytes = format.format.nBlockAlign;
  const int bits = format.format.wBitsPerSample;
  std::vector<double> samples;
  const size_t offset = size_t(channel) * bits / 8;
  for (size_t at = from; frameBytes && at + frameBytes <= bytes.size(); at += frameBytes) {
    double v = 0;
    if (format.floatOutput) {
      float f;
      std::memcpy(&f, &bytes[at + offset], 4);
      v = f;
    } else if (bits == 16) {
      int16_t s;
      std::memcpy(&s, &bytes[at + offset], 2);
      v = s / 32768.0;
    } else if (bits == 32) {
      int32_t s;
      std::memcpy(&s, &bytes[at + offset], 4);
      v = s / 2147483648.0;
    }
    if (samples.empty() && std::fabs(v) < 1e-6) continue;
    samples.push_back(v);
  }
  tone.frames = samples.size();
  const size_t n = size_t(seconds * format.format.nSamplesPerSec);
  if (samples.size() < n) return tone;
  // The frequency from the median distance between rising zero crossings: a stream that
  // runs dry for a moment (the file device takes sound faster than real time) or jumps back
  // to its loop start spoils a few distances, not the median.
  std::vector<double> periods;
  double last = -1;
  for (size_t i = 1; i < n; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (last >= 0) periods.push_back(at - last);
      last = at;
    }
    tone.peak = std::fmax(tone.peak, std::fabs(samples[i]));
  }
  if (periods.empty()) return tone;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  tone.frequency = format.format.nSamplesPerSec / periods[periods.size() / 2];
  return tone;
}

// The size of the device file, whole frames only. The file device writes a buffer's worth at
// a time, so this lags what was played by at most one device buffer.
inline size_t DeviceFileFrameBytes(const std::wstring& file, const MixerOutputFormat& format) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return 0;
  const size_t block = format.format.nBlockAlign ? format.format.nBlockAlign : 1;
  return size_t(data.nFileSizeLow) / block * block;
}


// Runs the library until a playing Sound has ended (at most 10 s); one that `loops` is let
// play for 1.5 s, must still be playing then, and is stopped.
inline void PlayUntilTheEnd(int sound, bool loops) {
  const DWORD start = GetTickCount();
  const DWORD limit = loops ? 1500 : 10000;
  while (CheckSoundPlaying(sound) == 1 && GetTickCount() - start < limit) ASSERT_EQ(PumpMessages(), 0);
  if (loops) {
    EXPECT_EQ(CheckSoundPlaying(sound), 1) << "a looping sound ended";
    EXPECT_EQ(StopSoundHandle(sound), 0);
  }
  EXPECT_EQ(CheckSoundPlaying(sound), 0) << "the sound never ended";
}
