// The mask screen on each back end under Wine: one table of cases (what is drawn, the reverse
// flag), each drawn into a drawable Graph through a mask whose left half lets drawing
// through (the right half when reversed), read back and compared with the mask rule. The
// mask bytes reach the device when the mask screen grows while it is bound, which every
// case does first. One program per back end (ZK_MASK_TEST_BACK_END: 2 Direct3D 11, 1
// Direct3D 9 with Direct3D 11 switched off, 0 software drawing).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Morvane.h"
#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkBaseImage.h"
#include "ZkGraphFilter.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphicsRestore.h"
#include "ZkGraphicsSetupParams.h"
#include "ZkGraphReadBack.h"
#include "ZkLogFileSupport.h"
#include "ZkMask.h"
#include "ZkMaskDevice.h"

namespace {

constexpr int kW = 64, kH = 48;
constexpr uint32_t kBack = 0x102030, kBox = 0xF0E0D0;

constexpr int kBackEnd = ZK_MASK_TEST_BACK_END;
constexpr bool kDevice = kBackEnd != 0;

class LibraryLife : public ::testing::Environment {
 public:
  void SetUp() override {
    ChangeWindowMode(1);
    if (!kDevice) {
      ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
    }
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
  }
  void TearDown() override { EndLibrary(); }
};
const ::testing::Environment* const g_life = ::testing::AddGlobalTestEnvironment(new LibraryLife);

std::vector<uint32_t> Read(int handle) { return ReadGraphPixels(handle); }

// The library runs on the back end this program is for.
bool OnTheBackEnd() {
  return kDevice ? g_GraphicsState.devicePresent != 0 && g_GraphicsWinState.selector == kBackEnd
                 : g_GraphicsState.devicePresent == 0;
}

// Whether the draws go to the mask screen: bound as render target 0 on a device, the
// software draw target otherwise.
bool MaskScreenTakesTheDraws() {
  switch (kBackEnd) {
    case 2: {
      ID3D11Texture2D* texture = nullptr;
      ID3D11RenderTargetView* view = nullptr;
      return G_D3D11_MaskScreenTarget(&texture, &view) && g_D3D11StateCache.renderTargetTexture[0] == texture;
    }
    case 1: {
      IDirect3DSurface9* surface = nullptr;
      return G_D3D_MaskScreenTarget(&surface) && g_D3D9StateCache.renderTargets[0] == surface;
    }
    default:
      return g_MaskState.screenImage != nullptr && g_GraphicsState.drawImage == g_MaskState.screenImage;
  }
}

struct MaskCase {
  const char* name;
  int reverse;
  // Draws into the current draw screen; the rectangle it covers.
  std::function<int()> draw;
  int x1, y1, x2, y2;
  // A mask-source Graph that is deleted before the draw: forgotten, the mask bytes serve
  // (devices only: software drawing has no mask-source Graph).
  bool deletedSource = false;
  // The device is made again (as after a loss) once the mask screen exists: the mask screen
  // comes back empty at the draw screen's size and in effect (devices only).
  bool rebuild = false;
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
      {"BoxAfterDeviceRebuild", 0, box, 10, 8, 50, 30, false, true},
      {"SpriteReversedAfterDeviceRebuild", 1, [] { return Sprite(20, 12, 30, 24); }, 20, 12, 50, 36, false, true},
  };
}

class MaskDevice : public ::testing::TestWithParam<MaskCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnTheBackEnd());
    if (!kDevice && (GetParam().deletedSource || GetParam().rebuild)) GTEST_SKIP() << "a device case";
    GraphSetupParams p;
    // Software drawing draws only into Graphs without alpha.
    InitGraphSetupParamsRenderTarget(&p, 32, kDevice ? 1 : 0);
    screen_ = CreateBlankGraph(&p, kW, kH, 0, 0, 0, 0, 0);
    ASSERT_GE(screen_, 0);
    ASSERT_EQ(SelectDrawScreen(screen_), 0);
    Fill();
  }
  void Fill() {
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
  EXPECT_TRUE(MaskScreenTakesTheDraws());
  m.reverse = c.reverse;
  if (c.rebuild) {
    m.buffer[0] = 255;
    ASSERT_EQ(CreateMaskScreenBuffer(1, kW + 100, kH + 100), 0);
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_TRUE(OnTheBackEnd());
    EXPECT_EQ(m.active, 1);
    EXPECT_EQ(m.width, kW);
    EXPECT_EQ(m.height, kH);
    ASSERT_NE(m.buffer, nullptr);
    EXPECT_EQ(std::count(m.buffer, m.buffer + size_t(m.pitch) * m.height, 0), m.pitch * m.height);
    EXPECT_TRUE(MaskScreenTakesTheDraws());
    // The draw screen's texture was made again empty; the program fills it again and
    // selects it again (which keeps the mask screen in effect).
    ASSERT_EQ(EnableMaskScreen(0), 0);
    Fill();
    ASSERT_EQ(EnableMaskScreen(1), 0);
    ASSERT_EQ(SelectDrawScreen(screen_), 0);
    EXPECT_TRUE(MaskScreenTakesTheDraws());
    EXPECT_EQ(m.nesting, 0);
    EXPECT_EQ(m.pendingUpdate, 0);
    EXPECT_EQ(m.screenExists, 1);
  }
  // Left half 0 (through), right half 255; then grown while bound, which brings the bytes
  // to the device and keeps the new mask screen bound where the old one was.
  ASSERT_GE(m.width, kW);
  for (int y = 0; y < m.height; y++)
    for (int x = 0; x < m.width; x++) m.buffer[y * m.pitch + x] = x < kW / 2 ? 0 : 255;
  ASSERT_EQ(CreateMaskScreenBuffer(1, m.width + 32, m.height + 16), 0);
  EXPECT_TRUE(MaskScreenTakesTheDraws());

  if (c.deletedSource) {
    GraphSetupParams p;
    InitGraphSetupParamsPlain(&p, 32, 1, 0);
    const int gone = CreateBlankGraph(&p, kW, kH, 0, 0, 0, 0, 0);
    ASSERT_GE(gone, 0);
    ReleaseGraph(gone);
    m.sourceGraph = gone;
  }
  ASSERT_EQ(c.draw(), 0);
  if (c.deletedSource) {
    EXPECT_EQ(m.sourceGraph, 0);
  }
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
  ASSERT_TRUE(OnTheBackEnd());
  GraphSetupParams p;
  InitGraphSetupParamsRenderTarget(&p, 32, kDevice ? 1 : 0);
  const int screen = CreateBlankGraph(&p, kW, kH, 0, 0, 0, 0, 0);
  ASSERT_GE(screen, 0);
  ASSERT_EQ(SelectDrawScreen(screen), 0);
  g_MaskState.enabled = 0;
  ASSERT_EQ(CreateMaskScreen(), 0);
  EXPECT_FALSE(MaskScreenTakesTheDraws());
  ASSERT_EQ(DrawRectangle(0, 0, kW, kH, MakeScreenColorCode(0xF0, 0xE0, 0xD0), 1), 0);
  EXPECT_EQ(Read(screen)[size_t(kH / 2) * kW + kW - 2] & 0xFFFFFF, kBox);
  ASSERT_EQ(EnableMaskScreen(1), 0);
  EXPECT_TRUE(MaskScreenTakesTheDraws());
  ASSERT_EQ(DiscardMaskScreen(), 0);
  EXPECT_FALSE(MaskScreenTakesTheDraws());
  // Something stays bound as target 0.
  if (kBackEnd == 2) {
    EXPECT_NE(g_D3D11StateCache.renderTargetTexture[0], nullptr);
  } else if (kBackEnd == 1) {
    EXPECT_NE(g_D3D9StateCache.renderTargets[0], nullptr);
  }
  SelectDrawScreen(-2);
  ReleaseGraph(screen);
}

// A device whose format table lacks the format drawn at the screen depth, or the mask
// image's one, refuses to make the mask screen, with the line that names what is missing.
TEST(MaskDeviceLife, MissingMaskFormatsRefuseTheMaskScreen) {
  ASSERT_TRUE(OnTheBackEnd());
  if (!kDevice) GTEST_SKIP() << "software drawing has no format table";
  int32_t* table = kBackEnd == 2 ? g_D3D11BackEnd.formats.format : g_D3D9DeviceInfo.textureFormats;
  const struct {
    int entry;
    const char16_t* line;
  } cases[] = {
      {49, u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした"},
      {50, u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const int32_t kept = table[c.entry];
    ASSERT_NE(kept, 0);
    const auto count = [&] {
      const std::u16string log = LogFileText(), line = c.line;
      size_t n = 0;
      for (size_t at = log.find(line); at != std::u16string::npos; at = log.find(line, at + 1)) n++;
      return n;
    };
    const size_t before = count();
    table[c.entry] = 0;
    g_MaskState.enabled = 1;
    EXPECT_EQ(CreateMaskScreen(), -1);
    table[c.entry] = kept;
    EXPECT_EQ(count(), before + 1);
    EXPECT_FALSE(MaskScreenTakesTheDraws());
    ASSERT_EQ(DiscardMaskScreen(), 0);
  }
}

// A growth whose device step fails (the format table lacks the format drawn at the screen
// depth for it) releases the mask objects it had set aside: right after it, before anything
// is discarded, no mask object is alive, nor after a second failed growth in a row (from the
// mask buffer the first one left); the draws that follow reach the draw screen, unmasked,
// since no mask screen is left, and once the mask screen is discarded no mask object is
// alive. Direct3D 11 counts its live textures and views; Direct3D 9 the references to the
// device, one held by each object made on it, and the device made again holds no
// references to the old one's objects. A growth afterwards works again and draws through
// the mask.
TEST(MaskDeviceLife, FailedGrowthReleasesTheMaskObjects) {
  ASSERT_TRUE(OnTheBackEnd());
  if (!kDevice) GTEST_SKIP() << "software drawing has no device objects";
  const auto live = [] {
    if (kBackEnd == 1) {
      IDirect3DDevice9* device = g_D3D9Interfaces.device;
      if (device == nullptr) return std::vector<int32_t>{-1};
      device->AddRef();
      return std::vector<int32_t>{int32_t(device->Release())};
    }
    const int32_t* n = g_D3DInterfaces.liveCounts;
    return std::vector<int32_t>{n[D3D11_OBJECT_TEXTURE2D], n[D3D11_OBJECT_SRV], n[D3D11_OBJECT_RTV]};
  };
  GraphSetupParams p;
  InitGraphSetupParamsRenderTarget(&p, 32, 1);
  int screen = CreateBlankGraph(&p, kW, kH, 0, 0, 0, 0, 0);
  ASSERT_GE(screen, 0);
  ASSERT_EQ(SelectDrawScreen(screen), 0);
  const std::vector<int32_t> before = live();
  int32_t* table = kBackEnd == 2 ? g_D3D11BackEnd.formats.format : g_D3D9DeviceInfo.textureFormats;
  const int32_t kept = table[49];
  MaskState& m = g_MaskState;
  m.enabled = 1;
  m.reverse = 0;
  ASSERT_EQ(CreateMaskScreen(), 0);
  ASSERT_TRUE(MaskScreenTakesTheDraws());
  for (int y = 0; y < m.height; y++)
    for (int x = 0; x < m.width; x++) m.buffer[y * m.pitch + x] = x < kW / 2 ? 0 : 255;
  ASSERT_NE(live(), before) << "the mask screen's objects are counted";
  table[49] = 0;
  EXPECT_EQ(CreateMaskScreenBuffer(1, kW + 32, kH + 16), -1);
  EXPECT_EQ(live(), before) << "right after the failed growth";
  EXPECT_EQ(CreateMaskScreenBuffer(1, kW + 64, kH + 32), -1);
  EXPECT_EQ(live(), before) << "after a second failed growth";
  table[49] = kept;
  EXPECT_FALSE(MaskScreenTakesTheDraws());
  ASSERT_EQ(FillGraphRect(screen, 0, 0, kW, kH, kBack >> 16 & 255, kBack >> 8 & 255, kBack & 255, 255), 0);
  ASSERT_EQ(DrawRectangle(10, 8, 50, 30, MakeScreenColorCode(0xF0, 0xE0, 0xD0), 1), 0);
  ASSERT_EQ(EnableMaskScreen(0), 0);
  std::vector<uint32_t> px = Read(screen);
  ASSERT_EQ(px.size(), size_t(kW) * kH);
  EXPECT_EQ(px[size_t(20) * kW + 40] & 0xFFFFFF, kBox) << "a draw after the failed growth reaches the screen";
  EXPECT_EQ(px[size_t(20) * kW + 12] & 0xFFFFFF, kBox);
  ASSERT_EQ(DiscardMaskScreen(), 0);
  if (kBackEnd == 2) {
    EXPECT_EQ(live(), before) << "2D textures, shader-resource views, render-target views";
  } else {
    ReleaseGraph(screen);
    screen = -1;
    SelectDrawScreen(-2);
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_TRUE(OnTheBackEnd());
    EXPECT_EQ(g_D3D9Interfaces.deviceReferencesLeft, 0u) << "objects of the device outlived it";
    screen = CreateBlankGraph(&p, kW, kH, 0, 0, 0, 0, 0);
    ASSERT_GE(screen, 0);
    ASSERT_EQ(SelectDrawScreen(screen), 0);
  }
  // Made and grown again, the mask screen holds the draws back where the mask says.
  ASSERT_EQ(FillGraphRect(screen, 0, 0, kW, kH, kBack >> 16 & 255, kBack >> 8 & 255, kBack & 255, 255), 0);
  m.enabled = 1;
  ASSERT_EQ(CreateMaskScreen(), 0);
  for (int y = 0; y < m.height; y++)
    for (int x = 0; x < m.width; x++) m.buffer[y * m.pitch + x] = x < kW / 2 ? 0 : 255;
  ASSERT_EQ(CreateMaskScreenBuffer(1, m.width + 32, m.height + 16), 0);
  EXPECT_TRUE(MaskScreenTakesTheDraws());
  ASSERT_EQ(DrawRectangle(10, 8, 50, 30, MakeScreenColorCode(0xF0, 0xE0, 0xD0), 1), 0);
  ASSERT_EQ(EnableMaskScreen(0), 0);
  px = Read(screen);
  EXPECT_EQ(px[size_t(20) * kW + 12] & 0xFFFFFF, kBox);
  EXPECT_EQ(px[size_t(20) * kW + 40] & 0xFFFFFF, kBack);
  ASSERT_EQ(DiscardMaskScreen(), 0);
  SelectDrawScreen(-2);
  ReleaseGraph(screen);
}

}  // namespace
