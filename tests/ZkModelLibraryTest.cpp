// The model layer inside the running library on Direct3D 11 (window mode, 640 x 480, 32
// bits): it starts with the library (and Live2D, without a Core, fails silently), a model
// held back is drawn by the next device-state change, every base gets its device buffers
// again after a device re-creation, the built-in textures show their pixels and are made
// again after the device reset deletes them, and a model with a Bullet world that the
// library's end tears down leaves no block in the shut-down memory dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkHandle.h"
#include "ZkLive2DCubism4.h"
#include "ZkLogFileSupport.h"
#include "ZkModel.h"
#include "ZkModelFakeBackEnd.h"
#include "ZkModelTestBuilder.h"

namespace {

uint32_t Pixel(int x, int y) { return uint32_t(ReadScreenPixel(x, y)) & 0xFFFFFFu; }

// One library life for the whole suite (a start costs seconds under Wine); the tests run in
// their order and the last one ends the library. The start writes the log afresh.
class ModelLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ChangeWindowMode(1);
    started_ = SetScreenMode(640, 480, 32, 0) == 0 && InitLibrary() == 0;
  }
  static void TearDownTestSuite() {
    EndLibrary();
  }
  void SetUp() override {
    ASSERT_TRUE(started_);
    if (g_GraphicsWinState.selector != kBackEndD3D11) GTEST_SKIP() << "no Direct3D 11 device";
    ASSERT_EQ(SelectDrawScreen(-2), 0);
  }

  static bool started_;
};
bool ModelLibrary::started_ = false;

TEST_F(ModelLibrary, StartsWithTheLibrary) {
  EXPECT_EQ(g_ModelState.initialized, 1);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODELBASE].registered, 1);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODEL].registered, 1);
  // No Core beside the test program: Live2D stays unavailable, without a word in the log.
  EXPECT_EQ(g_Live2DState.initialized, 0);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_LIVE2DMODEL].registered, 0);
  EXPECT_EQ(LogSince(0).find(L"Live2D"), std::wstring::npos);
}

// The held-back model is drawn before anything else reaches the device, once.
TEST_F(ModelLibrary, AHeldBackModelIsDrawnByTheNextDraw) {
  const ZkTestModelSpec spec;
  const int base = ZkTestBuildBase(spec);
  ModelRecord* model = ZkTestModel(ZkTestBuildInstance(base, spec));
  ScopedModelBackEnd backEnd(kBackEndD3D11);
  g_ModelState.heldBackModel = model;
  ASSERT_EQ(DrawRectangle(0, 0, 10, 10, MakeScreenColorCode(255, 0, 0), 1), 0);
  EXPECT_EQ(g_ModelState.heldBackModel, nullptr);
  EXPECT_EQ(backEnd.Steps(), (std::vector<std::string>{"BeginDraw", "DrawMesh", "ResetWorldMatrix"}));
  ASSERT_EQ(SetBlendModeState(1, 128), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 10, 10, MakeScreenColorCode(255, 0, 0), 1), 0);
  EXPECT_EQ(backEnd.Count("BeginDraw"), 1);
  ASSERT_EQ(SetBlendModeState(0, 0), 0);
  DeleteHandle(model->header.handle);
  DeleteHandle(base);
}

TEST_F(ModelLibrary, BuiltInTexturesShowTheirPixels) {
  // The textures are run-length coded TGA images, read by the library's own loader.
  ModelState& s = g_ModelState;
  ASSERT_EQ(VQ7_MakeDefaultTextures(), 0);
  ASSERT_GE(s.defaultWhiteTexture, 0);
  ASSERT_GE(s.defaultBlackTexture, 0);
  const int ramp = VQ7_GetToonGradationTexture(-1);
  const int grey = VQ7_GetToonGradationTexture(-2);
  ASSERT_GE(ramp, 0);
  ASSERT_GE(grey, 0);
  EXPECT_EQ(VQ7_GetToonGradationTexture(-1), ramp);  // made once
  EXPECT_EQ(VQ7_GetToonGradationTexture(-2), grey);
  EXPECT_EQ(VQ7_GetToonGradationTexture(0), -1);
  EXPECT_EQ(VQ7_GetToonGradationTexture(-3), -1);
  int w = 0, h = 0;
  ASSERT_EQ(GetGraphDimensions(ramp, &w, &h), 0);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 8);

  ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(40, 80, 120), 1), 0);
  ASSERT_EQ(DrawGraphRotated(100, 100, 4.0, 0.0, s.defaultWhiteTexture, 1, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotated(200, 100, 4.0, 0.0, s.defaultBlackTexture, 1, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotated(128, 300, 1.0, 0.0, ramp, 1, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotated(128, 400, 1.0, 0.0, grey, 1, 0, 0), 0);
  EXPECT_EQ(Pixel(100, 100), 0xFFFFFFu);
  EXPECT_EQ(Pixel(200, 100), 0x000000u);
  EXPECT_EQ(Pixel(10, 300), 0x000000u);
  EXPECT_EQ(Pixel(90, 300), 0x555555u);
  EXPECT_EQ(Pixel(150, 300), 0xAAAAAAu);
  EXPECT_EQ(Pixel(230, 300), 0xFFFFFFu);
  for (int x : {0, 37, 128, 255}) EXPECT_EQ(Pixel(x, 400), uint32_t(x) * 0x010101u) << x;

  // Deleting a built-in texture's Graph empties its field; the next request makes it again.
  ASSERT_EQ(ReleaseGraph(grey), 0);
  EXPECT_EQ(s.toonGradationTexture, -1);
  EXPECT_GE(VQ7_GetToonGradationTexture(-2), 0);
  // The device reset deletes them all; the back ends make them again on their next need.
  DeleteGraphsMarkedForReset();
  EXPECT_EQ(s.defaultWhiteTexture, -1);
  EXPECT_EQ(s.defaultBlackTexture, -1);
  EXPECT_EQ(s.toonRampTexture, -1);
  EXPECT_EQ(s.toonGradationTexture, -1);
  EXPECT_EQ(VQ7_MakeDefaultTextures(), 0);
  EXPECT_GE(s.defaultWhiteTexture, 0);
}

// A device re-creation releases every base's and instance's buffers and builds the bases'
// again once the device is back.
TEST_F(ModelLibrary, BuffersFollowADeviceRecreation) {
  const ZkTestModelSpec spec;
  const int base = ZkTestBuildBase(spec);
  const int model = ZkTestBuildInstance(base, spec);
  ScopedModelBackEnd backEnd(kBackEndD3D11);
  ASSERT_EQ(GHw_ResetScreenMode(0, -1, -1, -1, -1), 0);
  const std::vector<std::string> steps = backEnd.Steps();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], "ReleaseBaseBuffers");
  EXPECT_EQ(steps[1], "ReleaseInstanceBuffers");
  EXPECT_EQ(steps[2], "SetupBaseVertexBuffers");
  EXPECT_EQ(backEnd.calls[1].args[0], model);
  EXPECT_EQ(backEnd.calls[2].args, (std::vector<int64_t>{base, 1, 0}));
  DeleteHandle(model);
  DeleteHandle(base);
}

// Models with a stepped Bullet world are torn down by the library's end: the memory dump
// written at shut-down lists no block. (The last test: it ends the library.)
TEST_F(ModelLibrary, TheEndLeavesNoBlockInTheMemoryDump) {
  ZkTestModelSpec spec;
  spec.rigidBodies = 5;
  spec.joints = 3;
  spec.anchorLastBody = true;
  spec.textureCount = 2;
  const int base = ZkTestBuildBase(spec);
  ModelRecord* model = ZkTestModel(ZkTestBuildInstance(base, spec));
  ZkTestStepPhysics(model, 120);
  ZkTestFillCaches(model);
  ZkTestAttachAnim(model, 0, {0});
  ASSERT_GT(ZkTestPhysicsObjectCount(model), 0);
  ZkTestBuildInstance(base, spec);
  EndLibrary();
  const std::wstring log = LogSince(0);
  const size_t dump = log.rfind(L"Alloc memory dump");
  ASSERT_NE(dump, std::wstring::npos);
  const std::wstring tail = log.substr(dump);
  EXPECT_EQ(tail.find(L"data:["), std::wstring::npos) << "a block outlived the end:\n"
                                                      << std::string(tail.begin(), tail.end());
  EXPECT_EQ(g_ModelState.initialized, 0);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODEL].registered, 0);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODELBASE].registered, 0);
}

}  // namespace
