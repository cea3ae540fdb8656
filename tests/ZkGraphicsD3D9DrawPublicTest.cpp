// The Direct3D 9 back end's drawing through the library's public calls, in a whole library
// life cycle under Wine with Direct3D 11 switched off (window mode, 640 x 480 at 32 bits): the
// public cases shared with the other back ends (ZkGraphicsDrawCases.h).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphicsHw.h"

namespace {

class ZkGraphicsD3D9DrawPublic : public ::testing::TestWithParam<draw_cases::PublicCase> {
 protected:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    if (g_GraphicsWinState.selector != kBackEndD3D9) GTEST_SKIP() << "Direct3D 11 is not switched off for this run";
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  }
  void TearDown() override { EndLibrary(); }
};

TEST_P(ZkGraphicsD3D9DrawPublic, Draws) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Shared, ZkGraphicsD3D9DrawPublic, ::testing::ValuesIn(draw_cases::PublicCases()),
                         draw_cases::PublicCaseName);

}  // namespace

