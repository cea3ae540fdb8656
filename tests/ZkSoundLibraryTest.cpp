// The library with no sound device (the test prefix has none): it starts, runs and ends; the
// sound system's start fails and says so in the log, every sound call reports failure and
// nothing waits for a device.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkSound.h"
#include "ZkSoundOutput.h"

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

}  // namespace
