// The Direct3D 9 back end's drawing on a real device (Wine over Xvfb here), checked by golden
// pixels read back from the screen: the cases shared with the other back ends
// (ZkGraphicsDrawCases.h; the colour-keyed sprite waits for Graph textures on this back end),
// the circles of radius 0 and 1, rows never blended twice by a filled circle, many boxes in
// one draw call, and the span offsets the start-up probe settled on.
#include <gtest/gtest.h>
#include <windows.h>


#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkD3D9TestWindow.h"
#include "ZkGraphicsDrawCases.h"

namespace {

using draw_cases::Code;
using draw_cases::kBlack;
using draw_cases::Pixel;
using draw_cases::PixelIs;
using draw_cases::Rgb;

GraphicsState& G = g_GraphicsState;

// One device for the tests of a suite (a start costs seconds under Wine); every test begins
// with the core's draw state after the start on a black screen.
class ZkGraphicsD3D9Draw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetLogFileName(ZK_W("ZkGraphicsD3D9DrawTest.log"));
    window_ = OpenD3D9TestWindow(L"ZkGraphicsD3D9DrawTest");
    if (window_ == nullptr) return;
    UseAsD3D9MainWindow(window_);
    started_ = StartD3D9Device() == 0;
  }
  static void TearDownTestSuite() {
    G_D3D_PF_ResetTextureCaches();
    G_D3D_PF_Terminate();
    g_GraphicsWinState.selector = kBackEndNone;
    G.devicePresent = 0;
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(started_);
    UseCoreDrawStateAfterStart();
    draw_cases::ClearTo(kBlack);
  }
  static HWND window_;
  static bool started_;
};

bool ZkGraphicsD3D9Draw::started_ = false;
HWND ZkGraphicsD3D9Draw::window_ = nullptr;

class ZkGraphicsD3D9DrawCase : public ZkGraphicsD3D9Draw, public ::testing::WithParamInterface<draw_cases::DrawCase> {};

TEST_P(ZkGraphicsD3D9DrawCase, Draws) {
  const draw_cases::DeviceHooks hooks = {nullptr};
  GetParam().run(hooks);
}

INSTANTIATE_TEST_SUITE_P(Shared, ZkGraphicsD3D9DrawCase, ::testing::ValuesIn(draw_cases::Cases()),
                         draw_cases::CaseName);

TEST_F(ZkGraphicsD3D9Draw, CirclesOfRadiusZeroAndOne) {
  const Rgb white = {255, 255, 255};
  ASSERT_EQ(GHw_DrawCircle(100, 100, 0, Code(white), 1, 0, 0), 0);
  ASSERT_EQ(GHw_DrawCircle(200, 100, 0, Code(white), 0, 0, 0), 0);
  for (int cx : {100, 200}) {
    int lit = 0;
    const draw_cases::Capture around(cx - 2, 98, cx + 3, 103);
    for (int y = 98; y <= 102; y++) {
      for (int x = cx - 2; x <= cx + 2; x++) lit += around.At(x, y).r == 255;
    }
    EXPECT_EQ(lit, 1) << "radius 0 at " << cx << " is one pixel";
    EXPECT_TRUE(PixelIs(cx, 100, white));
  }
  // A circle wholly outside the draw area draws nothing and succeeds.
  ASSERT_EQ(GHw_DrawCircle(-50, -50, 10, Code(white), 1, 0, 0), 0);
  EXPECT_TRUE(PixelIs(0, 0, kBlack));
}

TEST_F(ZkGraphicsD3D9Draw, FilledCircleBlendsEachRowOnce) {
  draw_cases::ClearTo({0, 0, 0});
  draw_cases::SetBlend(2, 64);  // add a quarter: a row drawn twice would show half
  ASSERT_EQ(GHw_DrawCircle(300, 300, 30, Code({255, 255, 255}), 1, 0, 0), 0);
  draw_cases::SetBlend(0, 255);
  const draw_cases::Capture disc(270, 270, 331, 331);
  ASSERT_TRUE(disc.valid());
  for (int y = 270; y <= 330; y++) {
    for (int x = 270; x <= 330; x++) {
      const int r = disc.At(x, y).r;
      ASSERT_TRUE(r == 0 || r == 64) << x << "," << y << " is " << r;
    }
  }
  EXPECT_EQ(Pixel(300, 300).r, 64);
}

TEST_F(ZkGraphicsD3D9Draw, ManyBoxesGoOutInFewDrawCalls) {
  // Untextured boxes of 6 vertices: 3225 vertices make room for 537 boxes a draw call.
  GHw_FlushVertexBatch(0);
  const int before = G.drawCallsThisFrame;
  for (int i = 0; i < 600; i++) ASSERT_EQ(GHw_FillRect(i % 600, 400, i % 600 + 1, 410, Code({0, 0, 255})), 0);
  GHw_FlushVertexBatch(0);
  EXPECT_EQ(G.drawCallsThisFrame - before, 2);
  EXPECT_TRUE(PixelIs(0, 405, {0, 0, 255}));
  EXPECT_TRUE(PixelIs(599, 405, {0, 0, 255}));
  EXPECT_TRUE(PixelIs(600, 405, kBlack));
}

TEST_F(ZkGraphicsD3D9Draw, SpanOffsetsCoverTheProbe) {
  // Whatever the start-up probe settled on, a filled circle of radius 10 at (16, 16) leaves
  // (5, 16) dark and lights (26, 16).
  const float allowed[] = {-0.5f, -0.1f, 0.0f};
  bool start = false, end = false;
  for (float v : allowed) {
    start = start || g_D3D9DeviceInfo.spanStartOffset == v;
    end = end || g_D3D9DeviceInfo.spanEndOffset == v;
  }
  EXPECT_TRUE(start && end) << g_D3D9DeviceInfo.spanStartOffset << " " << g_D3D9DeviceInfo.spanEndOffset;
  ASSERT_EQ(GHw_DrawCircle(16, 16, 10, Code({255, 255, 255}), 1, 0, 0), 0);
  EXPECT_TRUE(PixelIs(5, 16, kBlack));
  EXPECT_TRUE(PixelIs(6, 16, {255, 255, 255}));
  EXPECT_TRUE(PixelIs(26, 16, {255, 255, 255}));
  EXPECT_TRUE(PixelIs(27, 16, kBlack));
}

}  // namespace
