// The colour codes of the current screen follow the graphics core's state: a device takes
// 0xFFRRGGBB, the software screen its own format (565 at 16 bits, also while the depth is
// still unset, else XRGB8 with the unused byte set), and splitting a code gives back the
// components at that format's precision.
#include <gtest/gtest.h>

#include "ZkBaseImage.h"
#include "ZkGraphics.h"

namespace {

struct ScreenState {
  int device;
  int colorBits;
};

class ScreenCodes : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = {g_GraphicsState.devicePresent, g_GraphicsState.colorBits}; }
  void TearDown() override {
    g_GraphicsState.devicePresent = saved_.device;
    g_GraphicsState.colorBits = saved_.colorBits;
  }
  static void Use(ScreenState s) {
    g_GraphicsState.devicePresent = s.device;
    g_GraphicsState.colorBits = s.colorBits;
  }
  ScreenState saved_{};
};

TEST_F(ScreenCodes, MakeFollowsTheDeviceAndTheScreenDepth) {
  struct Row {
    ScreenState screen;
    int r, g, b;
    unsigned int code;
  };
  const Row rows[] = {
      {{1, 16}, 1, 2, 3, 0xFF010203u},     // a device ignores the depth
      {{1, 32}, 255, 0, 128, 0xFFFF0080u},
      {{0, 32}, 1, 2, 3, 0xFF010203u},     // XRGB8: the unused byte reads 0xFF
      {{0, 16}, 255, 255, 255, 0xFFFFu},   // 565
      {{0, 16}, 8, 4, 8, 0x0821u},         // each channel cut to its width
      {{0, 0}, 255, 0, 0, 0xF800u},        // depth unset: 16 bits
      {{0, 16}, 0x1FF, -1, 0x100, 0xFFE0u},  // only the low byte of a component counts
  };
  for (const Row& row : rows) {
    Use(row.screen);
    EXPECT_EQ(MakeScreenColorCode(row.r, row.g, row.b), row.code)
        << row.screen.device << "/" << row.screen.colorBits << " " << row.r << "," << row.g << "," << row.b;
  }
}

TEST_F(ScreenCodes, SplitGivesTheComponentsBack) {
  struct Row {
    ScreenState screen;
    unsigned int code;
    int r, g, b;
  };
  const Row rows[] = {
      {{1, 16}, 0x00102030u, 0x10, 0x20, 0x30},
      {{0, 32}, 0xFF102030u, 0x10, 0x20, 0x30},
      {{0, 16}, 0xF800u, 255, 0, 0},
      {{0, 16}, 0x0821u, 8, 4, 8},  // scaled: 1 of 31 is 8, 1 of 63 is 4
      {{0, 0}, 0x001Fu, 0, 0, 255},
  };
  for (const Row& row : rows) {
    Use(row.screen);
    int r = -1, g = -1, b = -1;
    EXPECT_EQ(SplitScreenColorCode(row.code, &r, &g, &b), 0);
    EXPECT_EQ(r, row.r) << std::hex << row.code;
    EXPECT_EQ(g, row.g) << std::hex << row.code;
    EXPECT_EQ(b, row.b) << std::hex << row.code;
  }
  // Every output may be left out.
  Use({0, 16});
  int g = -1;
  EXPECT_EQ(SplitScreenColorCode(0x07E0u, nullptr, &g, nullptr), 0);
  EXPECT_EQ(g, 255);
}

TEST_F(ScreenCodes, SoftwareCodesRoundTripAtTheirPrecision) {
  for (ScreenState screen : {ScreenState{0, 16}, ScreenState{0, 32}, ScreenState{1, 32}}) {
    Use(screen);
    for (int v = 0; v < 256; v += 5) {
      int r, g, b;
      SplitScreenColorCode(MakeScreenColorCode(v, 255 - v, v / 2), &r, &g, &b);
      const int slack = screen.colorBits == 16 && !screen.device ? 8 : 0;
      EXPECT_NEAR(r, v, slack);
      EXPECT_NEAR(g, 255 - v, slack);
      EXPECT_NEAR(b, v / 2, slack);
    }
  }
}

}  // namespace
