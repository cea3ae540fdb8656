// The mask screen on the device under Wine: one table of cases (what is drawn, the reverse
// flag), each drawn into a drawable Graph through a mask whose left half lets drawing
// through (the right half when reversed), read back and compared with the mask rule. The
// mask bytes reach the device when the mask screen grows while it is bound, which every
// case does first. A back end without a device half of the mask screen skips.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkBaseImage.h"
#include "ZkGraphFilter.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphicsSetupParams.h"
#include "ZkGraphReadBack.h"
#include "ZkMask.h"
#include "ZkMaskDevice.h"

namespace {

constexpr int kW = 64, kH = 48;
constexpr uint32_t kBack = 0x102030, kBox = 0xF0E0D0;

class LibraryLife : public ::testing::Environment {
 public:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
  }
  void TearDown() override { EndLibrary(); }
};
const ::testing::Environment* const g_life = ::testing::AddGlobalTestEnvironment(new LibraryLife);

std::vector<uint32_t> Read(int handle) { return ReadGraphPixels(handle); }

struct MaskCase {
  const char* name;
  int reverse;
  // Draws into the current draw screen; the rectangle it covers.
  std::function<int()> draw;
  int x1, y1, x2, y2;
  // A mask-source Graph that is deleted before the draw: forgotten, the mask bytes serve.
  bool deletedSource = false;
};

// A sprite: a Graph of kBox drawn at (x, y).
int Sprite(int x, int y, int w, int h) {
  GraphSetupParams p;
  InitGraphSetupParamsPlain(&p, 32, 0, 0);
  const int sprite = CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
  if (sprite < 0) return -1;
  FillGraphRect(sprite, 0, 0, w, h, kBox >> 16 & 255, kBox >> 8 & 255, kBox & 255, 255);
  const int result = DrawGraphAt(x, y, sprite, 0);
  ReleaseGraph(sprite);
  return result;
}

std::vector<MaskCase> Cases() {
  const auto box = [] { return DrawRectangle(10, 8, 50, 30, MakeScreenColorCode(0xF0, 0xE0, 0xD0), 1); };
  return {
      {"Box", 0, box, 10, 8, 50, 30},
      {"BoxReversed", 1, box, 10, 8, 50, 30},
      {"Sprite", 0, [] { return Sprite(20, 12, 30, 24); }, 20, 12, 50, 36},
      {"SpriteReversed", 1, [] { return Sprite(20, 12, 30, 24); }, 20, 12, 50, 36},
      {"BoxWithDeletedMaskGraph", 0, box, 10, 8, 50, 30, true},
  };
}

class MaskDevice : public ::testing::TestWithParam<MaskCase> {
 protected:
  void SetUp() override {
    if (g_GraphicsWinState.selector != 2) GTEST_SKIP() << "no device half of the mask screen on this back end";
    GraphSetupParams p;
    InitGraphSetupParamsRenderTarget(&p, 32, 1);
    screen_ = CreateBlankGraph(&p, kW, kH, 0, 0, 0, 0, 0);
    ASSERT_GE(screen_, 0);
    ASSERT_EQ(SelectDrawScreen(screen_), 0);
    ASSERT_EQ(FillGraphRect(screen_, 0, 0, kW, kH, kBack >> 16 & 255, kBack >> 8 & 255, kBack & 255, 255), 0);
  }
  void TearDown() override {
    DiscardMaskScreen();
    SelectDrawScreen(-2);
    if (screen_ >= 0) ReleaseGraph(screen_);
  }
  int screen_ = -1;
};

TEST_P(MaskDevice, DrawsOnlyWhereTheMaskLetsThrough) {
  const MaskCase& c = GetParam();
  MaskState& m = g_MaskState;
  m.enabled = 1;
  ASSERT_EQ(CreateMaskScreen(), 0);
  ASSERT_EQ(m.active, 1);
  m.reverse = c.reverse;
  // Left half 0 (through), right half 255; then grown while bound, which brings the bytes
  // to the device and keeps the new mask screen bound where the old one was.
  ASSERT_GE(m.width, kW);
  for (int y = 0; y < m.height; y++)
    for (int x = 0; x < m.width; x++) m.buffer[y * m.pitch + x] = x < kW / 2 ? 0 : 255;
  ASSERT_EQ(CreateMaskScreenBuffer(1, m.width + 32, m.height + 16), 0);
  ID3D11Texture2D* maskScreen = nullptr;
  ID3D11RenderTargetView* maskView = nullptr;
  ASSERT_TRUE(G_D3D11_MaskScreenTarget(&maskScreen, &maskView));
  EXPECT_EQ(g_D3D11StateCache.renderTargetTexture[0], maskScreen);

  if (c.deletedSource) {
    GraphSetupParams p;
    InitGraphSetupParamsPlain(&p, 32, 1, 0);
    const int gone = CreateBlankGraph(&p, kW, kH, 0, 0, 0, 0, 0);
    ASSERT_GE(gone, 0);
    ReleaseGraph(gone);
    m.sourceGraph = gone;
  }
  ASSERT_EQ(c.draw(), 0);
  EXPECT_EQ(m.sourceGraph, 0);
  ASSERT_EQ(EnableMaskScreen(0), 0);
  const std::vector<uint32_t> px = Read(screen_);
  ASSERT_EQ(px.size(), size_t(kW) * kH);
  int wrong = 0;
  std::string first;
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      const bool inside = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
      const bool through = c.reverse == 0 ? x < kW / 2 : x >= kW / 2;
      const uint32_t want = inside && through ? kBox : kBack, got = px[size_t(y) * kW + x] & 0xFFFFFF;
      if (got != want && wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
    }
  }
  EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first;
}

INSTANTIATE_TEST_SUITE_P(Draws, MaskDevice, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// Switched off, the draws reach the draw screen directly; discarded, nothing of the mask
// screen stays bound.
TEST(MaskDeviceLife, OffAndDiscardedDrawsReachTheScreen) {
  if (g_GraphicsWinState.selector != 2) GTEST_SKIP() << "no device half of the mask screen on this back end";
  GraphSetupParams p;
  InitGraphSetupParamsRenderTarget(&p, 32, 1);
  const int screen = CreateBlankGraph(&p, kW, kH, 0, 0, 0, 0, 0);
  ASSERT_GE(screen, 0);
  ASSERT_EQ(SelectDrawScreen(screen), 0);
  g_MaskState.enabled = 0;
  ASSERT_EQ(CreateMaskScreen(), 0);
  ID3D11Texture2D* maskScreen = nullptr;
  ID3D11RenderTargetView* maskView = nullptr;
  EXPECT_FALSE(G_D3D11_MaskScreenTarget(&maskScreen, &maskView));
  ASSERT_EQ(DrawRectangle(0, 0, kW, kH, MakeScreenColorCode(0xF0, 0xE0, 0xD0), 1), 0);
  EXPECT_EQ(Read(screen)[size_t(kH / 2) * kW + kW - 2] & 0xFFFFFF, kBox);
  ASSERT_EQ(DiscardMaskScreen(), 0);
  EXPECT_NE(g_D3D11StateCache.renderTargetTexture[0], nullptr);
  SelectDrawScreen(-2);
  ReleaseGraph(screen);
}

}  // namespace
