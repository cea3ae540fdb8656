// The Direct3D 11 back end's drawing through the library's public calls, in a whole library
// life cycle under Wine (window mode, 640 x 480 at 32 bits): boxes cover exactly their
// rectangle in the blend modes 0 to 3, and a loaded 32 x 32 alpha sprite drawn rotated by 90
// degrees shows every pixel of the unrotated draw, turned by a quarter.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphicsHw.h"

namespace {

// The Windows path of a file of the source tree (Wine maps the root to drive Z).
std::string SourcePath(const char* relative) {
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/" + relative;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

uint32_t Pixel(int x, int y) { return uint32_t(ReadScreenPixel(x, y)); }

class ZkGraphicsD3D11DrawPublic : public ::testing::Test {
 protected:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    if (g_GraphicsWinState.selector != kBackEndD3D11) GTEST_SKIP() << "no Direct3D 11 device";
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  }
  void TearDown() override { EndLibrary(); }
};

TEST_F(ZkGraphicsD3D11DrawPublic, BoxesInTheBlendModes) { draw_cases::PublicBoxesInTheBlendModes(); }

TEST_F(ZkGraphicsD3D11DrawPublic, LoadedSpriteRotatedByAQuarter) {
  const int orb = LoadGraphFile(SourcePath("Pictures/Stage/Orb.png").c_str(), 0);
  ASSERT_GE(orb, 0);
  ASSERT_EQ(DrawGraphRotated(100, 100, 1.0, 0.0, orb, 1, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotated(300, 100, 1.0, 3.14159265358979323846 / 2, orb, 1, 0, 0), 0);
  int lit = 0;
  for (int gy = 0; gy < 32; gy++) {
    for (int gx = 0; gx < 32; gx++) {
      // Both about the whole-pixel centre (16, 16): texel (gx, gy) at (84 + gx, 84 + gy)
      // unrotated, at (315 - gy, 84 + gx) turned.
      const uint32_t still = Pixel(84 + gx, 84 + gy);
      const uint32_t turned = Pixel(315 - gy, 84 + gx);
      ASSERT_EQ(still, turned) << gx << "," << gy;
      lit += still != 0xFF000000u;
    }
  }
  EXPECT_GT(lit, 100) << "the sprite was drawn";
  EXPECT_EQ(Pixel(83, 100), 0xFF000000u);
  EXPECT_EQ(Pixel(283, 100), 0xFF000000u);
}

}  // namespace
