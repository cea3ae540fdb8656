// The graphics core drawing in software: no device, a 640 x 480 32-bit screen image as the
// draw image. First the golden-pixel cases that the back ends run (ZkGraphicsDrawCases.h),
// here through the core's software steps; then the software steps' own rules (box and
// triangle outlines as line sets, thick circles as spans of lines, the rotated draw's whole
// position) and the core's Graph draws reaching the stretched, rotated and four-corner
// blits.
#include <gtest/gtest.h>

#include <random>

#include "Morvane.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"
#include "ZkMemImgTestSupport.h"

namespace {

using draw_cases::kBlack;
using draw_cases::PixelIs;
using draw_cases::Rgb;

// A 32-bit Graph of w x h pixels made by `pixel`(x, y); -1 when it cannot be made.
template <typename Pixel>
int MakeGraph(int w, int h, Pixel pixel) {
  GraphSetupParams p;
  InitGraphSetupParamsPlain(&p, 32, 0, 0);
  const int handle = CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
  if (handle < 0) return -1;
  MEMIMG& view = reinterpret_cast<GraphRecord*>(GetHandleObject(handle))->view;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint32_t v = pixel(x, y);
      std::memcpy(view.Pixels + y * view.Base->Pitch + x * 4, &v, 4);
    }
  return handle;
}

class ZkGraphicsSoftware : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetUpFakeSoftwareScreen(), 0);
    ASSERT_EQ(SetDrawClipRect(0, 0, 640, 480), 0);
    draw_cases::ClearTo(kBlack);
  }
  void TearDown() override { TearDownFakeSoftwareScreen(); }
  static uint32_t Screen(int x, int y) {
    uint32_t v;
    std::memcpy(&v, g_GraphicsState.screenImage.Pixels + y * g_GraphicsState.screenImage.Base->Pitch + x * 4, 4);
    return v & 0xFFFFFF;
  }
  static int Lit(int x1, int y1, int x2, int y2) {
    int n = 0;
    for (int y = y1; y < y2; y++)
      for (int x = x1; x < x2; x++) n += Screen(x, y) != 0 ? 1 : 0;
    return n;
  }
};

// The keyed sprite of the cases as a software Graph: opaque red with magenta on its
// diagonal, magenta its transparent colour.
bool WithKeyedSprite(void (*use)(GraphRecord* sprite)) {
  const int handle = MakeGraph(8, 8, [](int x, int y) { return x == y ? 0x00FF00FFu : 0x00FF0000u; });
  if (handle < 0) return false;
  GraphRecord* record = reinterpret_cast<GraphRecord*>(GetHandleObject(handle));
  record->view.Base->TransColor = 0x00FF00FF;
  use(record);
  DeleteHandle(handle);
  return true;
}

class ZkGraphicsSoftwareDrawCase : public ZkGraphicsSoftware,
                                   public ::testing::WithParamInterface<draw_cases::DrawCase> {};

TEST_P(ZkGraphicsSoftwareDrawCase, Draws) {
  const draw_cases::DeviceHooks hooks = {WithKeyedSprite};
  GetParam().run(hooks);
}

INSTANTIATE_TEST_SUITE_P(Shared, ZkGraphicsSoftwareDrawCase, ::testing::ValuesIn(draw_cases::Cases()),
                         draw_cases::CaseName);

TEST_F(ZkGraphicsSoftware, OutlinesAreLineSets) {
  ASSERT_EQ(OutlineRectSoftware(10, 10, 20, 20, 0xFFFFFF), 0);
  for (int y = 5; y < 25; y++)
    for (int x = 5; x < 25; x++) {
      const bool edge = x >= 10 && x <= 19 && y >= 10 && y <= 19 && (x == 10 || x == 19 || y == 10 || y == 19);
      ASSERT_EQ(Screen(x, y) != 0, edge) << x << "," << y;
    }
  // A fill other than 1 draws the three edges, each corner once.
  ASSERT_EQ(SetBlendModeState(2, 255), 0);
  ASSERT_EQ(DrawTriangleSoftware(100, 100, 140, 100, 100, 140, 0x000001, 2), 0);
  ASSERT_EQ(SetBlendModeState(0, 0), 0);
  EXPECT_EQ(Screen(100, 100), 1u);
  EXPECT_EQ(Screen(140, 100), 1u);
  EXPECT_EQ(Screen(120, 100), 1u);
  EXPECT_EQ(Screen(100, 120), 1u);
  EXPECT_EQ(Screen(110, 110), 0u) << "the inside stays empty";
  EXPECT_EQ(Lit(99, 99, 142, 142), 40 + 40 + 40);
}

// A thick circle of radius 10 and thickness 4 at (x, y): outer radius 12, inner 9; on row y
// the lines (x - 12, y) to (x - 8, y) and (x + 9, y) to (x + 13, y).
TEST_F(ZkGraphicsSoftware, ThickCirclesAreSpansOfLines) {
  ASSERT_EQ(DrawThickCircleSoftware(100, 100, 10, 0xFFFFFF, 4), 0);
  for (int x = 80; x < 120; x++) {
    const bool lit = (x >= 88 && x <= 91) || (x >= 109 && x <= 112);
    EXPECT_EQ(Screen(x, 100) != 0, lit) << x;
  }
  EXPECT_EQ(Screen(100, 100), 0u);
  EXPECT_NE(Screen(100, 88), 0u);
  EXPECT_EQ(Screen(100, 87), 0u);
}

// Random circles, discs and rings, some reaching far past the screen, in random draw areas:
// each draws exactly the pixels of the full midpoint walk (ZkGraphicsDrawCases.h).
TEST_F(ZkGraphicsSoftware, RandomCirclesAreThoseOfTheFullWalk) {
  std::mt19937 random(46);
  auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int i = 0; i < 80; i++) {
    const int radius = i % 8 == 0 ? between(0, 2000000) : between(0, i % 2 ? 40 : 600);
    draw_cases::FarCircle c = {"random", between(-radius - 40, 680 + radius), between(-radius - 40, 520 + radius),
                               radius, between(0, 1), i % 3 == 0 ? between(2, 12) : 1, {0, 0, 640, 480}};
    if (i % 4 == 0) {
      const int x = between(0, 600), y = between(0, 440);
      c.clip[0] = x, c.clip[1] = y, c.clip[2] = between(x + 1, 640), c.clip[3] = between(y + 1, 480);
    }
    SCOPED_TRACE(::testing::Message() << "centre " << c.x << "," << c.y << " radius " << radius << " fill " << c.fill
                                      << " thickness " << c.thickness << " area " << c.clip[0] << "," << c.clip[1]
                                      << "," << c.clip[2] << "," << c.clip[3]);
    draw_cases::DrawsAsTheWalk(c);
    if (HasFailure()) break;
  }
}

TEST_F(ZkGraphicsSoftware, RotatedDrawsTakeWholePositions) {
  const int graph = MakeGraph(4, 4, [](int x, int y) { return uint32_t(0x010000 * (x + 1) + 0x100 * (y + 1) + 1); });
  ASSERT_GE(graph, 0);
  GraphRecord* record = reinterpret_cast<GraphRecord*>(GetHandleObject(graph));
  ASSERT_EQ(DrawGraphRotatedSoftware(10.9f, 20.2f, 1.0, 0.0, record, 0, 0, 0), 0);
  std::vector<uint32_t> first;
  for (int y = 15; y < 25; y++)
    for (int x = 5; x < 15; x++) first.push_back(Screen(x, y));
  draw_cases::ClearTo(kBlack);
  ASSERT_EQ(DrawGraphRotatedSoftware(10.0f, 20.0f, 1.0, 0.0, record, 0, 0, 0), 0);
  std::vector<uint32_t> second;
  for (int y = 15; y < 25; y++)
    for (int x = 5; x < 15; x++) second.push_back(Screen(x, y));
  EXPECT_EQ(first, second);
  EXPECT_EQ(Screen(8, 18), 0x010101u) << "the centre pixel (2, 2) on (10, 20), so pixel (0, 0) on (8, 18)";
  DeleteHandle(graph);
}

// The core's Graph draws without a device: stretched (mirrored through the flip), rotated
// and four-corner reach their blits.
TEST_F(ZkGraphicsSoftware, GraphDrawsReachTheBlits) {
  const int graph = MakeGraph(4, 2, [](int x, int y) { return uint32_t(0x010000 * (x + 1) + 0x100 * (y + 1) + 1); });
  ASSERT_GE(graph, 0);
  ASSERT_EQ(DrawGraphStretched(0, 0, 8, 4, graph, 0), 0);
  EXPECT_EQ(Screen(0, 0), 0x010101u);
  EXPECT_EQ(Screen(7, 3), 0x040201u);
  EXPECT_EQ(Lit(0, 0, 20, 20), 32);
  ASSERT_EQ(DrawGraphFlipped(100, 0, graph, 0, 1, 0), 0);
  EXPECT_EQ(Screen(100, 0), 0x040101u) << "mirrored left to right";
  EXPECT_EQ(Screen(103, 1), 0x010201u);
  ASSERT_EQ(DrawGraphRotated(200, 100, 2.0, 0.0, graph, 0, 0, 0), 0);
  EXPECT_EQ(Lit(190, 90, 210, 110), 32);
  ASSERT_EQ(DrawGraphRotated(300, 100, 1.0, 0.0, graph, 0, 1, 0), 0);
  EXPECT_EQ(Lit(290, 90, 310, 110), 8) << "turned, through the four-corner blit";
  ASSERT_EQ(DrawCore_GraphQuad(400, 100, 404, 100, 400, 102, 404, 102, graph, 0, 0), 0);
  EXPECT_EQ(Screen(400, 100), 0x010101u);
  EXPECT_EQ(Screen(403, 101), 0x040201u);
  EXPECT_EQ(Lit(390, 90, 410, 110), 8);
  DeleteHandle(graph);
}

}  // namespace
