// The library on the outputs that mix on the platform's side, with the test machines' file
// device: DirectSound (WASAPI turned off by the output settings), DirectSound made by
// DirectMusic (a MIDI mode) and XAudio2 (asked for, with WASAPI off). The sound system
// starts with its platform buffers or voices, and Sounds played through the public calls
// arrive in the device's file with their frequency, level and pan: a stereo sine, a mono one
// panned fully right, one played at half its rate, one that loops, and a 3D one (X3DAudio
// with its reverb on XAudio2, the library's own 3D step elsewhere). Each output runs in a
// process of its own (a ctest entry per test). The file device runs faster than real time,
// so no timing is asserted.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkSound.h"
#include "ZkSoundDeviceFileSupport.h"
#include "ZkSoundOutput.h"

namespace {

// What Wine writes into the file device here: 32-bit float, two channels, at the rate the
// output runs at (DirectSound: the device's shared-mode 48000 Hz, whatever the primary
// buffer was set to; XAudio2: its mastering voice's rate, the library's output rate).
MixerOutputFormat DeviceFormat(uint32_t rate) {
  MixerOutputFormat f = {};
  f.format.wFormatTag = 3;
  f.format.nChannels = 2;
  f.format.nSamplesPerSec = rate;
  f.format.wBitsPerSample = 32;
  f.format.nBlockAlign = 8;
  f.format.nAvgBytesPerSec = rate * 8;
  f.floatOutput = 1;
  return f;
}

struct PlayedCase {
  const char* what;
  int channels;
  int pan;        // 0: left as it is
  int frequency;  // 0: the data's own rate
  bool loops;
  bool threeD;  // a 3D Sound at the listener's place (its level is the output's own)
  double wantFrequency, wantLeft, wantRight;  // peaks; below 0.01 means silent, 1 heard
};
const PlayedCase kPlayed[] = {
    {"stereo sine", 2, 0, 0, false, false, 440, 0.5, 0.5},
    {"mono sine panned right", 1, 10000, 0, false, false, 440, 0.0, 0.5},
    {"stereo sine at half its rate", 2, 0, 22050, false, false, 220, 0.5, 0.5},
    {"stereo sine looping", 2, 0, 0, true, false, 440, 0.5, 0.5},
    {"mono 3D sine", 1, 0, 0, false, true, 440, 1, 1},
};

// Starts the library with `settings`, runs `whileRunning`, plays the cases, ends it, and
// checks the log for `logLines` (each once) and the device file for each case.
void PlayCasesThroughTheFileDevice(const SoundOutputSettings& settings, uint32_t deviceRate,
                                   const std::vector<const wchar_t*>& logLines,
                                   const std::function<void()>& whileRunning) {
  const std::wstring file = DeviceFilePath();
  ASSERT_FALSE(file.empty()) << "run through tools/wine-run with MORVANE_SOUND_FILE set";
  DeleteFileW(file.c_str());
  DeleteFileW(L"Log.txt");
  ASSERT_EQ(SetSoundOutputSettings(&settings), 0);
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(IsSoundOutputReady(), 1);
  ASSERT_EQ(g_SoundSystem.selfMixing, 0) << "the platform mixes";
  const MixerOutputFormat format = DeviceFormat(deviceRate);
  whileRunning();

  const size_t count = sizeof kPlayed / sizeof kPlayed[0];
  size_t startOf[count] = {};
  for (size_t i = 0; i < count; ++i) {
    const PlayedCase& c = kPlayed[i];
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> wave = SineWave(440, 0.5, 44100, 22050, c.channels);
    g_SoundSystem.loadSettings.is3D = c.threeD ? 1 : 0;
    const int sound = LoadSoundFromMemImage(wave.data(), (long long)wave.size(), 1);
    g_SoundSystem.loadSettings.is3D = 0;
    ASSERT_NE(sound, -1);
    if (c.pan) {
      ASSERT_EQ(SetSoundPan(c.pan, sound), 0);
    }
    if (c.frequency) {
      ASSERT_EQ(SetSoundFrequency(c.frequency, sound), 0);
    }
    startOf[i] = DeviceFileFrameBytes(file, format);
    ASSERT_EQ(PlaySoundHandle(sound, c.loops ? 3 : 1, 1), 0);
    EXPECT_EQ(CheckSoundPlaying(sound), 1);
    PlayUntilTheEnd(sound, c.loops);
    EXPECT_EQ(DeleteHandle(sound), 0);
    // The platform mixes ahead of the device: what it mixed reaches the file a little later,
    // so the next Sound starts after 0.4 s more of the device's output (silence) was written.
    const size_t ended = DeviceFileFrameBytes(file, format);
    const size_t quietBytes = size_t(format.format.nAvgBytesPerSec) * 2 / 5;
    const DWORD quiet = GetTickCount();
    while (DeviceFileFrameBytes(file, format) < ended + quietBytes && GetTickCount() - quiet < 3000)
      ASSERT_EQ(PumpMessages(), 0);
  }
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(IsSoundOutputReady(), 0);
  SetSoundOutputSettings(nullptr);

  const std::wstring log = LogSince(0);
  for (const wchar_t* line : logLines) EXPECT_EQ(CountOccurrences(log, line), 1) << std::wstring(line).size();
  EXPECT_EQ(CountOccurrences(log, L"BEEP"), 0) << "the beep buffers were made";
  // No failure but those the expected lines name.
  size_t failures = 0;
  for (const wchar_t* line : logLines) failures += CountOccurrences(line, L"失敗");
  EXPECT_EQ(CountOccurrences(log, L"失敗"), failures);

  const std::string played = ReadFileBytes(file);
  for (size_t i = 0; i < count; ++i) {
    const PlayedCase& c = kPlayed[i];
    SCOPED_TRACE(c.what);
    const double wanted[2] = {c.wantLeft, c.wantRight};
    // Up to where the next Sound began: a silent channel is not measured in the next one.
    const std::string span = played.substr(0, i + 1 < count ? startOf[i + 1] : played.size());
    for (int channel = 0; channel < 2; ++channel) {
      const Tone tone = MeasureTone(span, startOf[i], format, 0.25, channel);
      std::printf("%s, channel %d: %.1f Hz, peak %.4f\n", c.what, channel, tone.frequency, tone.peak);
      if (wanted[channel] < 0.01) {
        EXPECT_LT(tone.peak, 0.01) << "channel " << channel << " should be silent";
        continue;
      }
      ASSERT_GT(tone.frames, format.format.nSamplesPerSec / 4) << "too little sound in the device file";
      EXPECT_NEAR(tone.frequency, c.wantFrequency, 3) << "channel " << channel;
      if (wanted[channel] == 1) {
        EXPECT_GT(tone.peak, 0.05) << "channel " << channel;
        continue;
      }
      EXPECT_NEAR(tone.peak, wanted[channel], 0.03) << "channel " << channel;
    }
  }
}


TEST(SoundPlatformMixing, DirectSound) {
  SoundOutputSettings settings = {};
  settings.wasapiOff = 1;
  PlayCasesThroughTheFileDevice(settings, 48000, {L"DirectSound の初期化は正常に終了しました"}, [] {
    SoundReverbParam reverb = {};
    EXPECT_EQ(ReverbPresetPF_Get(&reverb, 0), -1) << "reverb presets are XAudio2's";
  });
}

// MIDI mode 1: DirectMusic's performance makes the DirectSound that the sounds play through.
TEST(SoundPlatformMixing, DirectMusic) {
  SoundOutputSettings settings = {};
  settings.midiMode = 1;
  PlayCasesThroughTheFileDevice(settings, 48000, {L"DirectSound8 の初期化を行います"}, [] {
    EXPECT_EQ(g_SoundSystem.midiMode, 1) << "DirectMusic started";
  });
}

// Wine has XAudio2_8.dll in its system folder: version 2.8 is used.
TEST(SoundPlatformMixing, XAudio2) {
  SoundOutputSettings settings = {};
  settings.wasapiOff = 1;
  settings.xaudio2 = 1;
  PlayCasesThroughTheFileDevice(settings, 44100,
                                {L"XAudio2 の初期化を行います", L"XAudio2_8.dll を使用します", L"成功 Ver2.8",
                                 L"XAudio2 の初期化は正常に終了しました"},
                                [] {
                                  // The speakers from the mastering voice's channel mask.
                                  EXPECT_EQ(g_SoundSystem.speakerChannels, 2);
                                  // Preset 0 (FOREST) in the engine's layout: 162 ms reflections.
                                  SoundReverbParam reverb = {};
                                  EXPECT_EQ(ReverbPresetPF_Get(&reverb, 0), 0);
                                  EXPECT_EQ(reverb.reflectionsDelay, 162u);
                                  EXPECT_EQ(reverb.wetDryMix, 100.0f);
                                  EXPECT_EQ(ReverbPresetPF_Get(nullptr, 0), 0);
                                  EXPECT_EQ(ReverbPresetPF_Get(&reverb, 30), -1) << "no such preset";
                                });
}

// With XAudio2_8.dll unloadable (a DLL override of the ctest entry), version 2.7 comes from
// COM with X3DAudio1_7.dll.
TEST(SoundPlatformMixing, XAudio2Version7) {
  SoundOutputSettings settings = {};
  settings.wasapiOff = 1;
  settings.xaudio2 = 1;
  PlayCasesThroughTheFileDevice(settings, 44100,
                                {L"XAudio2 インターフェースの取得を行います", L"成功 Ver2.7",
                                 L"X3DAudio.DLL の読み込み中", L"Device Name : ",
                                 L"XAudio2 の初期化は正常に終了しました"},
                                [] {
                                  EXPECT_EQ(g_SoundSystem.speakerChannels, 2);
                                  SoundReverbParam reverb = {};
                                  EXPECT_EQ(ReverbPresetPF_Get(&reverb, 0), 0);
                                  EXPECT_EQ(reverb.reflectionsDelay, 162u);
                                });
}

// With no XAudio2 at all (every version's DLL overridden away), the choice falls through to
// DirectSound.
TEST(SoundPlatformMixing, XAudio2Absent) {
  SoundOutputSettings settings = {};
  settings.wasapiOff = 1;
  settings.xaudio2 = 1;
  PlayCasesThroughTheFileDevice(settings, 48000,
                                {L"XAudio2 の初期化を行います", L"XAudio2インターフェースの取得に失敗しました",
                                 L"DirectSound の初期化は正常に終了しました"},
                                [] {
                                  SoundReverbParam reverb = {};
                                  EXPECT_EQ(ReverbPresetPF_Get(&reverb, 0), -1) << "DirectSound runs";
                                });
}

}  // namespace
