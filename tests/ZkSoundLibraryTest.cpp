// The library with no sound device (the test prefix has none): it starts, runs and ends; the
// sound system's start fails and says so in the log, every sound call reports failure and
// nothing waits for a device. And the library with the virtual output (ZkSoundTestSupport)
// in place of a device: the sound system and its thread run as with one, and the window's
// own deactivation and activation pause and resume what plays.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkSound.h"
#include "ZkSoundOutput.h"
#include "ZkSoundTestSupport.h"
#include "ZkSystemWindow.h"

namespace {

TEST(SoundLibrary, StartsRunsAndEndsWithoutASoundDevice) {
  DeleteFileW(L"Log.txt");
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(g_SoundSystem.initialised, 0);
  EXPECT_EQ(IsSoundOutputReady(), 0);
  for (int type : {3, 4, 5}) EXPECT_EQ(g_HandleTypeTable[type].registered, 0) << type;
  const int someSound = 0x0C000000;
  EXPECT_EQ(PlaySoundHandle(someSound, 0, 1), -1);
  EXPECT_EQ(PlaySoundHandle(someSound, 3, 1), -1);
  EXPECT_EQ(CheckSoundPlaying(someSound), -1);
  EXPECT_EQ(StopSoundHandle(someSound), -1);
  for (int frame = 0; frame < 10; frame++) ASSERT_EQ(PumpMessages(), 0) << "frame " << frame;
  EXPECT_EQ(EndLibrary(), 0);
  const std::wstring log = LogSince(0);
  // WASAPI finds no endpoint, DirectSound is the last device tried; nothing starts.
  EXPECT_EQ(CountOccurrences(log, L"WASAPI の初期化を行います"), 1);
  EXPECT_EQ(CountOccurrences(log, L"IMMDevice の取得に失敗しました"), 1);
  EXPECT_EQ(CountOccurrences(log, L"DirectSound の初期化を行います"), 1);
  EXPECT_EQ(CountOccurrences(log, L"WASAPI の初期化は正常に終了しました"), 0);
  EXPECT_EQ(CountOccurrences(log, L"DirectSound の初期化は正常に終了しました"), 0);
  EXPECT_EQ(CountOccurrences(log, L"サウンド関連の終了処理... "), 2);
  EXPECT_NE(log.find(L"Ｍｏｒｖａｎｅの初期化処理終了"), std::wstring::npos);
}

HWND MainWindow() { return static_cast<HWND>(QueryMainWindow()); }

// Another window of the program takes the activation, then the library's window takes it
// back: the window procedure sees both changes, as when a player switches to another
// program and back. Gives whether the library's window ended as `active`.
bool ActivateAndWait(HWND window, int active) {
  SetForegroundWindow(window);
  for (int i = 0; i < 200 && IsWindowActive() != active; i++) {
    MSG message;
    // The library's own pump holds a program while its window is inactive: the messages
    // are dispatched here instead.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (IsWindowActive() != active) Sleep(5);
  }
  return IsWindowActive() == active;
}

// A stream moved while the window was inactive goes on from where it was moved to when the
// window is active again, plays to its end and stops; one whose end passed while the window
// was inactive stays quiet. The sound thread runs its steps meanwhile; the test mixes the
// virtual output at the file's rate, with a stream step after every 10 ms of output too.
TEST(SoundLibrary, AStreamMovedWhileTheWindowIsInactiveGoesOnFromThereWhenItIsActiveAgain) {
  DeleteFileW(L"Log.txt");
  UseVirtualSoundOutput(MixerFormat(44100, 16, 16, false), 4096);
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(g_SoundSystem.initialised, 1);
  HWND other = CreateWindowW(L"STATIC", L"Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 0, 200, 100, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(ActivateAndWait(MainWindow(), 1));
  const std::vector<int16_t> samples = [] {
    std::vector<int16_t> v;
    for (int i = 0; i < 44100; i++) {
      v.push_back(int16_t((i * 37) % 2000 - 1000));
      v.push_back(int16_t((i * 91) % 3000 - 1500));
    }
    return v;
  }();
  const std::vector<uint8_t> image = WaveImage(PcmFormat(2, 44100, 16), samples.data(), samples.size() * 2);
  const auto mix = [](int frames) {
    std::vector<int16_t> out;
    for (int done = 0; done < frames; done += 441) {
      const std::vector<int16_t> piece = MixInt16(frames - done < 441 ? frames - done : 441);
      out.insert(out.end(), piece.begin(), piece.end());
      ProcessAllStreamSounds();
    }
    return out;
  };
  // The samples loaded as a stream of their WAVE image.
  const auto loadStream = [&image]() {
    LoadSoundParam p;
    InitLoadSoundParam(&p);
    p.createType = 2;
    return LoadSoundFromMemImage(&p, 1, -1, image.data(), image.size(), 1, -1, 0, 0);
  };
  const auto heard = [&samples](size_t from, size_t count) {
    std::vector<int16_t> v(count * 2, 0);
    for (size_t i = 0; i < count && (from + i) * 2 < samples.size(); i++) {
      v[i * 2] = samples[(from + i) * 2];
      v[i * 2 + 1] = samples[(from + i) * 2 + 1];
    }
    return v;
  };
  struct Case {
    const char* name;
    int played;      // frames played before the deactivation
    int64_t moveTo;  // frames; -1 no move
    int64_t from;    // where it goes on after the activation; -1 it stays quiet
  };
  const Case cases[] = {
      {"moved to the middle", 13230, 22050, 22050},
      {"moved to the start", 13230, 0, 0},
      {"moved to the end", 13230, 44100, -1},
      {"not moved", 13230, -1, 13230},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int h = loadStream();
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(mix(c.played), heard(0, size_t(c.played)));
    ASSERT_TRUE(ActivateAndWait(other, 0));
    EXPECT_EQ(CheckSoundPlaying(h), 1) << "paused, it still counts as playing";
    EXPECT_EQ(mix(4410), std::vector<int16_t>(4410 * 2, 0));
    if (c.moveTo >= 0) {
      ASSERT_EQ(SetSoundCurrentPosition(c.moveTo * 4, h), 0);
    }
    EXPECT_EQ(mix(4410), std::vector<int16_t>(4410 * 2, 0));
    ASSERT_TRUE(ActivateAndWait(MainWindow(), 1));
    if (c.from < 0) {
      EXPECT_EQ(CheckSoundPlaying(h), 0);
      EXPECT_EQ(mix(44100), std::vector<int16_t>(44100 * 2, 0));
    } else {
      EXPECT_EQ(CheckSoundPlaying(h), 1);
      const int rest = int(44100 - c.from);
      EXPECT_EQ(mix(rest + 22050), heard(size_t(c.from), size_t(rest + 22050)));
      EXPECT_EQ(CheckSoundPlaying(h), 0);
      EXPECT_EQ(mix(44100), std::vector<int16_t>(44100 * 2, 0));
    }
    EXPECT_EQ(StopSoundHandle(h), 0);
    DeleteHandle(h);
  }
  // The end passes between two steps and the window goes inactive before the next one.
  const int h = loadStream();
  ASSERT_GE(h, 0);
  ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
  EXPECT_EQ(mix(44000), heard(0, 44000));
  EXPECT_EQ(MixInt16(300), heard(44000, 300));
  ASSERT_TRUE(ActivateAndWait(other, 0));
  EXPECT_EQ(mix(4410), std::vector<int16_t>(4410 * 2, 0));
  ASSERT_TRUE(ActivateAndWait(MainWindow(), 1));
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  EXPECT_EQ(mix(44100), std::vector<int16_t>(44100 * 2, 0));
  DeleteHandle(h);
  DestroyWindow(other);
  EXPECT_EQ(EndLibrary(), 0);
  ReleaseVirtualSoundOutput();
  const std::wstring log = LogSince(0);
  EXPECT_EQ(CountOccurrences(log, L"WASAPI の初期化を行います"), 0) << "no device was asked for";
}

}  // namespace
