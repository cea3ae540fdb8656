// The graphics system's start and end inside the library's life cycle under Wine: the
// back-end choice in its order (Direct3D 11, Direct3D 9, software drawing) and what the log
// shows of it, the state after the start (front screen, whole draw area, six presents),
// software drawing on request, the screen mode's stored values, and a clean end.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkSystem.h"

namespace {

class GraphicsStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each run of the library creates its log afresh: a test's run starts its own Log.txt.
    logStart_ = 0;
    ChangeWindowMode(1);
  }
  void TearDown() override {
    EndLibrary();
    SetHardwareDrawingRequest(1);
  }
  std::wstring NewLog() const { return LogSince(logStart_); }
  size_t logStart_ = 0;
};

TEST_F(GraphicsStart, TheBackEndIsChosenInOrder) {
  ASSERT_EQ(InitLibrary(), 0);
  const GraphicsState& g = g_GraphicsState;
  ASSERT_EQ(g.initialised, 1);
  const std::wstring log = NewLog();
  // Direct3D 11 is always tried first.
  const size_t d3d11 = log.find(L"d3d11.dll");
  EXPECT_NE(d3d11, std::wstring::npos) << "the Direct3D 11 start is not in the log";
  if (g_GraphicsWinState.selector == kBackEndD3D11) {
    EXPECT_EQ(g.devicePresent, 1);
  } else {
    // It failed: Direct3D 9 came next, then software drawing.
    EXPECT_EQ(g_GraphicsWinState.selector, kBackEndNone);
    EXPECT_EQ(g.devicePresent, 0);
    const size_t d3d9 = log.find(L"Direct3D 9", d3d11);
    const size_t d3d9Missing = log.find(L"d3d9.dll", d3d11);
    EXPECT_TRUE(d3d9 != std::wstring::npos || d3d9Missing != std::wstring::npos)
        << "the Direct3D 9 start is not in the log after the Direct3D 11 start";
    EXPECT_EQ(IsMemImgValid(&g.screenImage), 1);
    EXPECT_EQ(g.drawImage, &g.screenImage);
  }
  EXPECT_EQ(IsHardwareDrawing(), g.devicePresent);
  EXPECT_EQ(SetHardwareDrawingRequest(0), -1);  // a start-up choice: refused now
  EXPECT_EQ(g.softwareDrawRequest, 0);

  // The start leaves the front screen selected with the whole screen as draw area.
  EXPECT_EQ(GetCurrentDrawScreen(), -4);
  EXPECT_EQ(g.drawArea[0], 0);
  EXPECT_EQ(g.drawArea[2], 640);
  EXPECT_EQ(g.drawArea[3], 480);
  EXPECT_EQ(g.colorBits, 16);
  int width = 0, height = 0;
  EXPECT_EQ(GetMainScreenSize(&width, &height), 0);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);

  // A frame of the game's loop.
  EXPECT_EQ(SelectDrawScreen(-2), 0);
  EXPECT_EQ(GetCurrentDrawScreen(), -2);
  EXPECT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  if (g.devicePresent == 0) {
    // The device's read-back is the back end's; the software screen is read here.
    EXPECT_EQ(ReadScreenPixel(0, 0), 0);
    EXPECT_EQ(ReadScreenPixel(639, 479), 0);
  }
  EXPECT_EQ(ReadScreenPixel(640, 0), -1);
  EXPECT_EQ(ReadScreenPixel(0, -1), -1);
  EXPECT_EQ(SetBlendModeState(1, 128), 0);
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(SetDrawClipRect(0, 0, 10000, 10000), 0);
  EXPECT_EQ(g.drawArea[2], 640);

  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(g.initialised, 0);
  EXPECT_EQ(g.displayInfo, nullptr);
  EXPECT_EQ(IsMemImgValid(&g.screenImage), 0);
  EXPECT_EQ(SelectDrawScreen(-2), -1);  // not started
}

TEST_F(GraphicsStart, SoftwareDrawingOnRequest) {
  ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
  EXPECT_EQ(IsHardwareDrawing(), 0);
  ASSERT_EQ(InitLibrary(), 0);
  const GraphicsState& g = g_GraphicsState;
  EXPECT_EQ(g_GraphicsWinState.selector, kBackEndNone);
  EXPECT_EQ(g.devicePresent, 0);
  EXPECT_EQ(NewLog().find(L"d3d11.dll"), std::wstring::npos);  // no device was tried

  // The software screen: 16-bit pixels, cleared to the clear colour, drawn to the window.
  ASSERT_EQ(IsMemImgValid(&g.screenImage), 1);
  EXPECT_EQ(g.screenImage.Width, 640);
  EXPECT_EQ(g.screenImage.Base->PixelType, 0);
  EXPECT_EQ(SelectDrawScreen(-2), 0);
  EXPECT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  EXPECT_EQ(ReadScreenPixel(10, 10), 0);
  EXPECT_EQ(FlipScreen(), 0);
}

TEST_F(GraphicsStart, SoftwareFullScreenChangesTheDesktopModeAndPutsItBack) {
  ChangeWindowMode(0);
  ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(g_GraphicsWinState.selector, kBackEndNone);
  EXPECT_EQ(g_GraphicsWinState.displayModeChanged, 1);
  EXPECT_GT(g_GraphicsWinState.desktopRepaintCountdown, 0);
  const std::wstring log = NewLog();
  EXPECT_NE(log.find(L"画面モードの変更処理を開始します"), std::wstring::npos);
  EXPECT_NE(log.find(L"成功しました"), std::wstring::npos);
  // Presents in full screen count the desktop repaints down.
  const int before = g_GraphicsWinState.desktopRepaintCountdown;
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_GraphicsWinState.desktopRepaintCountdown, before - 1);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(g_GraphicsWinState.displayModeChanged, 0);
}

TEST_F(GraphicsStart, ScreenModeBeforeStartOnlyStores) {
  EXPECT_EQ(SetScreenMode(800, 600, 24, 0), -1);
  EXPECT_EQ(SetScreenMode(0, 600, 16, 0), -1);
  EXPECT_EQ(SetScreenMode(800, 600, 0, 0), 0);
  int width = 0, height = 0, bits = 0;
  EXPECT_EQ(GetScreenModeState(&width, &height, &bits), 0);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(SetScreenMode(640, 480, 16, 0), 0);
}

TEST_F(GraphicsStart, AModeChangeRestartsTheGraphicsSystem) {
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  const GraphicsState& g = g_GraphicsState;
  EXPECT_EQ(SetScreenMode(640, 480, 32, 0), 0);
  EXPECT_EQ(g.colorBits, 32);
  EXPECT_EQ(g.initialised, 1);
  EXPECT_EQ(GetCurrentDrawScreen(), -2);  // the draw screen is bound again
  const std::wstring log = NewLog();
  EXPECT_NE(log.find(L"画面モード変更処理を開始します"), std::wstring::npos);
  EXPECT_NE(log.find(L"画面モード変更処理は正常に終了しました"), std::wstring::npos);
  if (g.devicePresent == 0) {
    EXPECT_EQ(g.screenImage.Base->PixelType, 1);
  }
  // The same mode again changes nothing.
  const size_t before = LogFileSize();
  EXPECT_EQ(SetScreenMode(640, 480, 32, 0), 0);
  EXPECT_EQ(LogSince(before).find(L"画面モード変更処理を開始します"), std::wstring::npos);
  ASSERT_EQ(EndLibrary(), 0);
  SetScreenMode(640, 480, 16, 0);
}

}  // namespace
