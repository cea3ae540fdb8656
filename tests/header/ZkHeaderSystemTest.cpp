// The public header's system, foundation, clock, clipboard and input sections, called as a
// program would call them: this file includes Morvane.h and no other header of the
// library. The library started here stays running for the other sections' files and ends
// when the test program ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>

#include "Morvane.h"

namespace {

class EndsTheLibrary : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_EQ(EndLibrary(), 0); }
};
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EndsTheLibrary);

}  // namespace

TEST(PublicHeaderSystem, SettingsBeforeTheStartThenTheRunningLibrary) {
  ASSERT_EQ(EndLibrary(), 0);
  // Settings made before the start.
  EXPECT_EQ(SetLibraryStartupSwitches(0, 0, 0, 0), 0);
  EXPECT_EQ(SetMainWindowTitleW(L"Morvane header test"), 0);
  EXPECT_EQ(SetMainWindowClassNameW(L"ZkPublicHeaderTest"), 0);
  EXPECT_EQ(SetLogFileName(L"HeaderTest.txt"), 0);
  EXPECT_EQ(SetLogFolder(nullptr), 0);
  EXPECT_EQ(SetLogDatedFileName(0), 0);
  EXPECT_EQ(SetLogNoTimeStamp(0), 0);
  EXPECT_EQ(SetLogDisabled(0), 0);
  EXPECT_EQ(ChangeASyncLoadMode(0), 0);
  EXPECT_EQ(GetASyncLoadMode(), 0);
  EXPECT_EQ(SetRunInBackground(1), 0);
  EXPECT_EQ(ChangeWindowMode(1), 0);

  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(InitLibrary(), 0) << "running already";
  EXPECT_EQ(GetLastErrorCode(), 0);
  EXPECT_EQ(SetLogFileName(L"Other.txt"), -1) << "the log is open";
  EXPECT_EQ(SetLibraryStartupSwitches(1, 0, 0, 0), -1) << "after the start";

  // The window.
  EXPECT_NE(QueryMainWindow(), nullptr);
  EXPECT_EQ(QueryWindowModeFlag(), 1);
  EXPECT_GE(IsWindowActive(), 0);
  EXPECT_EQ(QueryRunInBackground(), 1);
  int width = 0;
  int height = 0;
  int dpiX = 0;
  ASSERT_EQ(QueryDisplayInfo(&width, &height, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dpiX, nullptr), 0);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_GT(dpiX, 0);
  EXPECT_EQ(SetWindowSizeRate(1.0, 1.0), 0);
  double rateX = 0;
  double rateY = 0;
  EXPECT_EQ(QueryWindowSizeRate(&rateX, &rateY), 1.0);
  EXPECT_EQ(rateY, 1.0);
  EXPECT_EQ(PlaceWindowAt(16, 16), 0);
  EXPECT_EQ(PumpMessages(), 0);

  // Clocks and random numbers.
  EXPECT_GE(QueryNowMilliCount(), 0);
  const int64_t micro = QueryNowMicroCount();
  EXPECT_GT(micro, 0);
  EXPECT_GT(QueryNowPerfCount(), 0);
  const uint64_t second = MilliSecToPerfCount(1000);
  EXPECT_GT(second, 0u);
  EXPECT_NEAR(double(PerfCountToMicroSec(second)), 1e6, 1.0);
  EXPECT_NEAR(double(PerfCountToNanoSec(second)), 1e9, 1000.0);
  for (int i = 0; i < 100; i++) {
    const int value = DrawRandomInt(10);
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 10);
  }

  // Clipboard and input.
  ASSERT_EQ(WriteClipboardText(L"header test"), 0);
  wchar_t text[32] = {};
  ASSERT_EQ(ReadClipboardText(text, 32), 0);
  EXPECT_STREQ(text, L"header test");
  EXPECT_EQ(TestKeyDown(1), 0) << "Escape is not held";
  int cursorX = -99999;
  int cursorY = -99999;
  ReadCursorInDrawScreen(&cursorX, &cursorY);
  EXPECT_NE(cursorX, -99999);
  EXPECT_EQ(HaltPadMotor(1, -1), 0);

  // Handles: a bad one is refused everywhere (real ones are deleted in the other sections).
  EXPECT_EQ(DeleteHandle(-1), -1);
  EXPECT_EQ(IsHandleLoading(-1), -1);
  EXPECT_EQ(WaitHandleLoading(0x04040000), -1);
}
