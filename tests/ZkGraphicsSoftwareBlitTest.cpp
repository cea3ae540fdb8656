// Graphs drawn without a device: the graphics core's draw call reaches the plain blit with
// its blend mode, parameter, bright colour, clip rectangle and transparent flag in step, and
// the pixels land on the draw image.
#include <gtest/gtest.h>

#include "Morvane.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"
#include "ZkMemImgTestSupport.h"

namespace {

// A test builds one small Graph, draws it through the core's state setters and DrawGraphAt, then
// reads single pixels of `screen_` back. The state is global, so SetUp binds `screen_` and
// TearDown unbinds it.
class SoftwareBlit : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpFakeGraphics(0, 1024, 0);
    std::memset(&screen_, 0, sizeof screen_);
    ASSERT_EQ(InitScreenMemImg(&screen_, 64, 48, 1), 0);
    g_GraphicsState.drawImage = &screen_;
    g_GraphicsState.drawTargetWidth = 64;
    g_GraphicsState.drawTargetHeight = 48;
    // The target size is stored first because the rectangle is cut to the target.
    ASSERT_EQ(SetDrawClipRect(0, 0, 64, 48), 0);
    AssignMemImgBright(0xFFFFFF);  // as the core's start leaves it
  }
  void TearDown() override {
    // The global pointer is cleared before the image it points to is released.
    g_GraphicsState.drawImage = nullptr;
    ReleaseMemImg(&screen_);
    TearDownFakeGraphics();
  }
  // The whole 32-bit value is returned, top byte included, so the expected colours below cover the
  // fourth channel as well.
  uint32_t Screen(int x, int y) {
    uint32_t v;
    std::memcpy(&v, screen_.Pixels + y * screen_.Base->Pitch + x * 4, 4);
    return v;
  }
  void FillScreen(uint32_t v) {
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++) std::memcpy(screen_.Pixels + y * screen_.Base->Pitch + x * 4, &v, 4);
  }
  // A 32-bit Graph of w x h pixels, all `v`.
  static int Graph(int w, int h, uint32_t v) {
    GraphSetupParams p;
    InitGraphSetupParamsPlain(&p, 32, 0, 0);
    const int handle = CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
    if (handle < 0) return -1;
    MEMIMG& view = reinterpret_cast<GraphRecord*>(GetHandleObject(handle))->view;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) std::memcpy(view.Pixels + y * view.Base->Pitch + x * 4, &v, 4);
    return handle;
  }

  MEMIMG screen_;
};

TEST_F(SoftwareBlit, DrawsWithTheCoresBlendState) {
  struct Case {
    const char* what;
    int mode, param;
    int r, g, b;  // bright colour
    uint32_t src, dst, expect;
  };
  // The results are the blit's own arithmetic. Alpha at 128 gives 255 * 128 / 256 = 127. Addition
  // saturates: 100 + 200 becomes 255, while 101 + 100 stays 201. Subtraction is not exact: 200 - 3
  // gives 199 and 100 - 101 gives 1. Multiplication gives 255 * 255 / 256 = 254 and keeps the
  // destination's fourth value 6.
  const Case cases[] = {
      {"no blending: a copy", 0, 0, 255, 255, 255, C32(1, 2, 3, 4), C32(9, 9, 9), C32(1, 2, 3, 4)},
      {"alpha blending at 128", 1, 128, 255, 255, 255, C32(255, 255, 255), 0, C32(127, 127, 127)},
      {"alpha blending at 255: a copy", 1, 255, 255, 255, 255, C32(5, 6, 7, 8), 0, C32(5, 6, 7, 8)},
      {"addition", 2, 255, 255, 255, 255, C32(100, 101, 220), C32(200, 100, 50), C32(255, 201, 255, 1)},
      {"subtraction", 3, 255, 255, 255, 255, C32(3, 101, 20), C32(200, 100, 50, 9), C32(199, 1, 30)},
      {"multiplication", 4, 0, 255, 255, 255, C32(255, 255, 255), C32(255, 1, 0, 6), C32(254, 0, 0, 6)},
      {"bright colour", 0, 0, 128, 0, 255, C32(255, 255, 255), C32(0, 0, 0, 3), C32(128, 0, 255, 3)},
      {"parameter above 255 clamped by the core", 1, 999, 255, 255, 255, C32(5, 6, 7, 8), 0, C32(5, 6, 7, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int graph = Graph(4, 2, c.src);
    ASSERT_GE(graph, 0);
    FillScreen(c.dst);
    ASSERT_EQ(SetBlendModeState(c.mode, c.param), 0);
    ASSERT_EQ(SetDrawBrightRGB(c.r, c.g, c.b), 0);
    EXPECT_EQ(DrawGraphAt(10, 20, graph, 0), 0);
    // The 4 x 2 Graph at (10, 20) covers x 10 to 13 and y 20 to 21. This is its last pixel; the
    // next two checks are just right of it and just below it.
    EXPECT_EQ(Screen(13, 21), c.expect);
    EXPECT_EQ(Screen(14, 21), c.dst);
    EXPECT_EQ(Screen(10, 22), c.dst);
    SetBlendModeState(0, 0);
    SetDrawBrightRGB(255, 255, 255);
  }
}

TEST_F(SoftwareBlit, ClipRectangleAndTransparentColour) {
  const int graph = Graph(8, 8, C32(1, 2, 3));
  ASSERT_GE(graph, 0);
  MEMIMG& view = reinterpret_cast<GraphRecord*>(GetHandleObject(graph))->view;
  // Every pixel of the Graph has this colour, so a draw that honours it writes nothing.
  view.Base->TransColor = C32(1, 2, 3);
  FillScreen(0);
  // Right and bottom are exclusive: columns 12 and 13 of row 12 remain, hence two drawn pixels.
  ASSERT_EQ(SetDrawClipRect(12, 12, 14, 13), 0);
  EXPECT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
  int drawn = 0;
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) drawn += Screen(x, y) != 0 ? 1 : 0;
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(Screen(13, 12), C32(1, 2, 3));
  // With the transparent flag the Graph's transparent colour is left out.
  FillScreen(0);
  // The clip is opened again so that only the transparent flag can keep (13, 12) empty.
  ASSERT_EQ(SetDrawClipRect(0, 0, 64, 48), 0);
  EXPECT_EQ(DrawGraphAt(10, 10, graph, 1), 0);
  EXPECT_EQ(Screen(13, 12), 0u);
}

}  // namespace
