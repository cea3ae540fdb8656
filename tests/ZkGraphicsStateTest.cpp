// The graphics core's state without a device: the draw-state setters (clamping, unchanged
// values, the software renderer kept in step), the draw area, the saved draw settings and
// the subtractive emulation's restore, the scratch buffers, the transform chain with the
// screen-filling camera, and the light table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Morvane.h"
#include "ZkBaseImageLoad.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkMemory.h"
#include "ZkSystem.h"

namespace {

// A started-looking graphics state on the software path: a 640 x 480 back screen as draw
// target, nothing else set.
class GraphicsStateTest : public ::testing::Test {
 protected:
  // The library is not started; the fields a started software path would have are set by hand.
  // Sizes go in before SetDrawClipRect, which cuts to them, and settingsChanged is cleared last
  // because the setters before it can raise it.
  void SetUp() override {
    GraphicsState& g = g_GraphicsState;
    g.initialised = 1;
    g.devicePresent = 0;
    g_GraphicsWinState.selector = kBackEndNone;
    g.colorBits = 16;
    StoreMainScreenSize(640, 480);
    g.renderTargets[0] = RenderTargetSlot{DRAW_SCREEN_BACK, 0, 0};
    g.drawTargetWidth = 640;
    g.drawTargetHeight = 480;
    g.viewportScale = 1.0f;
    g.aspectFactor = 1.0;
    SetBlendModeState(0, 0);
    SetDrawBrightRGB(255, 255, 255);
    SetDrawClipRect(0, 0, 640, 480);
    g.settingsChanged = 0;
  }
  // LightTable expects an empty table, so the default light that ResetDrawSettings makes must be
  // released here too. `started` is cleared for the case that a test stops early after setting it.
  void TearDown() override {
    GraphicsState& g = g_GraphicsState;
    ReleaseAllLights();
    ReleaseLight(g.defaultLight);
    g.defaultLight = -1;
    g.initialised = 0;
    g_LibraryRunState.started = 0;
  }
};

TEST_F(GraphicsStateTest, BlendModeClampsAndAnUnchangedValueSetsNoFlag) {
  GraphicsState& g = g_GraphicsState;
  EXPECT_EQ(SetBlendModeState(1, 300), 0);
  EXPECT_EQ(g.blendMode, 1);
  EXPECT_EQ(g.blendParam, 255);
  EXPECT_EQ(g.settingsChanged, 1);
  EXPECT_EQ(g_MemImgDrawState.BlendMode, 1);
  EXPECT_EQ(g_MemImgDrawState.BlendParam, 255);

  // A setter raises the flag but does not lower it for an unchanged value, so the test clears it
  // to see the next call's effect. 255 equals the stored value because 300 was clamped before it
  // was stored.
  g.settingsChanged = 0;
  EXPECT_EQ(SetBlendModeState(1, 255), 0);
  EXPECT_EQ(g.settingsChanged, 0);
  // Only a mode change marks the back end's state; the parameter goes into the colour.
  EXPECT_EQ(SetBlendModeState(1, -5), 0);
  EXPECT_EQ(g.blendParam, 0);
  EXPECT_EQ(g.settingsChanged, 0);
  EXPECT_EQ(g_MemImgDrawState.BlendParam, 0);

  // Either output may be null, so each value can be asked for alone.
  int mode = -1, parameter = -1;
  EXPECT_EQ(GetBlendModeState(&mode, nullptr), 0);
  EXPECT_EQ(GetBlendModeState(nullptr, &parameter), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(parameter, 0);
}

TEST_F(GraphicsStateTest, OtherSettersClampAndSkipUnchangedValues) {
  GraphicsState& g = g_GraphicsState;
  EXPECT_EQ(SetDrawBrightRGB(300, -4, 128), 0);
  EXPECT_EQ(g.brightR, 255);
  EXPECT_EQ(g.brightG, 0);
  EXPECT_EQ(g.brightB, 128);
  // The software renderer holds the clamped channels packed as 0xRRGGBB: 255, 0, 128 becomes
  // 0xFF0080.
  EXPECT_EQ(g_MemImgDrawState.Bright, 0xFF0080u);

  EXPECT_EQ(SetAlphaTestMode(2, 400), 0);
  EXPECT_EQ(g.alphaTestMode, 2);
  EXPECT_EQ(g.alphaTestRef, 255);
  EXPECT_EQ(g.settingsChanged, 1);
  g.settingsChanged = 0;
  EXPECT_EQ(SetAlphaTestMode(2, 255), 0);
  EXPECT_EQ(g.settingsChanged, 0);

  EXPECT_EQ(SetTextureFilterMode(1), 0);
  EXPECT_EQ(g.settingsChanged, 1);
  g.settingsChanged = 0;
  EXPECT_EQ(SetTextureFilterMode(1), 0);
  EXPECT_EQ(g.settingsChanged, 0);

  // SetUp does not set the fog switch, so the test works from whatever value it finds, flips it
  // and puts it back.
  const int fog = g.fogEnabled;
  EXPECT_EQ(EnableFog(fog), 0);
  EXPECT_EQ(g.settingsChanged, 0);
  EXPECT_EQ(EnableFog(!fog), 0);
  EXPECT_EQ(g.settingsChanged, 1);
  EnableFog(fog);
  SetTextureFilterMode(0);
  SetAlphaTestMode(-1, 0);
}

TEST_F(GraphicsStateTest, DrawArea) {
  GraphicsState& g = g_GraphicsState;
  struct Case {
    int x1, y1, x2, y2;
    int area[4];
    int empty;
  };
  // Corners are put in order, then cut to the 640 x 480 target. In the last case 700 and 900 both
  // become 640, so the area has no width and counts as empty, as does x1 = x2 = 10.
  const Case cases[] = {
      {100, 100, 50, 50, {50, 50, 100, 100}, 0},
      {-10, -10, 10000, 10000, {0, 0, 640, 480}, 0},
      {10, 10, 10, 100, {10, 10, 10, 100}, 1},
      {700, 20, 900, 40, {640, 20, 640, 40}, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetDrawClipRect(c.x1, c.y1, c.x2, c.y2), 0);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(g.drawArea[i], c.area[i]) << c.x1 << "," << c.y1 << " edge " << i;
      // The core's integer area, its float copy and the software renderer's area must agree, or
      // the drawing paths would clip differently.
      EXPECT_EQ(g_MemImgDrawState.DrawArea[i], c.area[i]);
      EXPECT_EQ(g.drawAreaF[i], float(c.area[i]));
    }
    EXPECT_EQ(g.drawAreaEmpty, c.empty);
    // The request is kept as given, neither ordered nor cut: the first case stores 100 here while
    // drawArea[0] is 50.
    EXPECT_EQ(g.requestedDrawArea[0], c.x1);
    EXPECT_EQ(g.requestedDrawArea[3], c.y2);
  }

  // The area viewport maps -1 .. 1 onto the area: its centre lands in the area's centre.
  ASSERT_EQ(SetDrawClipRect(100, 40, 300, 240), 0);
  // The origin with w = 1 picks up the matrix's translation, which must be the middle of the area:
  // (100 + 300) / 2 = 200 and (40 + 240) / 2 = 140.
  const Vec3D origin = {0, 0, 0};
  Vec3D centre;
  Vec3TransformD4(&centre, nullptr, &origin, 1.0, &g.areaViewport.d);
  EXPECT_DOUBLE_EQ(centre.x, 200.0);
  EXPECT_DOUBLE_EQ(centre.y, 140.0);

  // A target without a size of its own is refused.
  g.renderTargets[0].handle = DRAW_SCREEN_OTHER1;
  EXPECT_EQ(SetDrawClipRect(0, 0, 10, 10), -1);
  // For this handle the limit is the draw target's own size, so a right edge of 100 is cut to 64
  // although the main screen is 640 wide.
  g.renderTargets[0].handle = DRAW_SCREEN_CURRENT_SIZE;
  g.drawTargetWidth = 64;
  EXPECT_EQ(SetDrawClipRect(0, 0, 100, 100), 0);
  EXPECT_EQ(g.drawArea[2], 64);
  g.renderTargets[0].handle = DRAW_SCREEN_BACK;
}

TEST_F(GraphicsStateTest, TransparentColorAndBlendGraph) {
  GraphicsState& g = g_GraphicsState;
  EXPECT_EQ(SetTransparentColor(300, 0, 0), 0);
  int r = -1, gr = -1, b = -1;
  EXPECT_EQ(GetTransparentColor(&r, &gr, &b), 0);
  // Channels wrap to 8 bits here, unlike the bright colour, which clamps: 300 - 256 = 44, or 0x2C.
  // The image loader's copy must follow.
  EXPECT_EQ(r, 44);
  EXPECT_EQ(g.transColor, 0x2C0000u);
  EXPECT_EQ(g_BaseImageState.transColor, 0x2C0000u);

  // At 8 bits the setter still reports success but stores nothing, and the getter fails.
  g.colorBits = 8;
  EXPECT_EQ(SetTransparentColor(1, 2, 3), 0);
  EXPECT_EQ(g.transColor, 0x2C0000u);
  EXPECT_EQ(GetTransparentColor(&r, &gr, &b), -1);
  g.colorBits = 16;
  SetTransparentColor(0, 0, 0);

  // 0 and negative handles clear the blend Graph; an invalid positive one is refused and
  // leaves the previous one in place.
  g.blendGraph = 12345;
  EXPECT_EQ(SelectBlendGraph(0, 10, 20), 0);
  EXPECT_EQ(g.blendGraph, -1);
  g.blendGraph = 12345;
  EXPECT_EQ(SelectBlendGraph(-7, 10, 20), 0);
  EXPECT_EQ(g.blendGraph, -1);
  g.blendGraph = 12345;
  // No Graph stands behind this handle. 12345 is only a marker that shows whether the call wrote
  // the field.
  EXPECT_EQ(SelectBlendGraph(0x04000001, 10, 20), -1);
  EXPECT_EQ(g.blendGraph, 12345);
  // The kind is checked as well: 3 is refused even with handle 0, which SelectBlendGraph accepts.
  EXPECT_EQ(SelectBlendGraphWithKind(0, 3), -1);
  g.blendGraph = -1;
}

TEST_F(GraphicsStateTest, SavedSettingsComeBackAndVSyncOnlyBeforeStart) {
  GraphicsState& g = g_GraphicsState;
  SetBlendModeState(2, 100);
  SetDrawClipRect(10, 20, 300, 200);
  Mat4D world;
  Mat4IdentityD(&world);
  // Row 3 holds the translation, so this moves the world by 5 along x and is easy to recognise
  // after the restore.
  world.m[3][0] = 5.0;
  SetWorldTransformD(&world);
  g.vsyncOff = 0;
  g.clearColor[0] = 7;

  DrawSettingSnapshot snapshot;
  ASSERT_EQ(SaveDrawSettings(&snapshot), 0);
  // The snapshot stores the opposite sense of the state's field: vsyncOff 0 is saved as vsyncWait
  // 1.
  EXPECT_EQ(snapshot.vsyncWait, 1);

  SetBlendModeState(0, 0);
  SetDrawClipRect(0, 0, 640, 480);
  Mat4D identity;
  Mat4IdentityD(&identity);
  SetWorldTransformD(&identity);
  g.clearColor[0] = 0;
  // The snapshot is changed to ask for vsyncOff = 1, so the two restores below can be told apart.
  snapshot.vsyncWait = 0;

  g_LibraryRunState.started = 1;
  ASSERT_EQ(RestoreDrawSettings(&snapshot), 0);
  EXPECT_EQ(g.blendMode, 2);
  EXPECT_EQ(g.blendParam, 100);
  EXPECT_EQ(g.drawArea[0], 10);
  EXPECT_EQ(g.drawArea[3], 200);
  EXPECT_EQ(g.world.d.m[3][0], 5.0);
  EXPECT_EQ(g.clearColor[0], 7);
  EXPECT_EQ(g.vsyncOff, 0);  // the library runs: the flag keeps its value

  g_LibraryRunState.started = 0;
  ASSERT_EQ(RestoreDrawSettings(&snapshot), 0);
  EXPECT_EQ(g.vsyncOff, 1);
  // SetUp leaves these fields and the world matrix alone, so the test puts them back for those
  // that follow.
  g.vsyncOff = 0;
  g.clearColor[0] = 0;
  SetWorldTransformD(&identity);
}

TEST_F(GraphicsStateTest, SubtractiveEmulationPutsEverythingBack) {
  GraphicsState& g = g_GraphicsState;
  SetDrawBrightRGB(10, 20, 30);
  SetBlendModeState(3, 77);
  const ZkIntRect rect = {5, 5, 50, 50};
  // Between Begin and End the blend mode is 5 in place of 3, while the parameter and bright colour
  // stay. End brings mode 3 back, so the two calls belong together as a pair.
  ASSERT_EQ(SubBlendEmulation_Begin(&rect), 0);
  EXPECT_EQ(g.blendMode, 5);
  EXPECT_EQ(g.blendParam, 77);
  EXPECT_EQ(g.brightR, 10);
  EXPECT_EQ(g.brightB, 30);
  ASSERT_EQ(SubBlendEmulation_End(&rect), 0);
  EXPECT_EQ(g.blendMode, 3);
  EXPECT_EQ(g.blendParam, 77);
  EXPECT_EQ(g.brightR, 10);
  EXPECT_EQ(g.brightG, 20);
  EXPECT_EQ(g.brightB, 30);
}

TEST_F(GraphicsStateTest, ResetGivesTheDefaults) {
  GraphicsState& g = g_GraphicsState;
  SetBlendModeState(4, 9);
  g.alphaTestMode = 3;
  g.fogMode = 1;
  g.texAddressU[2] = 0;
  g.texAddressV[5] = 1;
  g_BaseImageState.transColorFlag = 0;
  ASSERT_EQ(ResetDrawSettings(), 0);
  EXPECT_EQ(g_BaseImageState.transColorFlag, 1) << "loads apply the transparent colour again";
  EXPECT_EQ(g.blendMode, 0);
  EXPECT_EQ(g.blendParam, 0);
  EXPECT_EQ(g.alphaTestMode, -1);
  EXPECT_FLOAT_EQ(g.drawZ, 0.2f);
  EXPECT_EQ(g.fogMode, 3);
  EXPECT_EQ(g.fogColor, -1);
  EXPECT_EQ(g.fogEnd, 1500.0f);
  // An address mode of 0 is replaced by 3; the 1 set above survives the reset.
  EXPECT_EQ(g.texAddressU[2], 3);
  EXPECT_EQ(g.texAddressV[5], 1);  // only 0 becomes the default
  EXPECT_EQ(g.depth3D.depthFunc, 4);
  EXPECT_EQ(g.blendGraph, -1);
  EXPECT_EQ(g.zNear, 10.0);
  EXPECT_EQ(g.zFar, 10000.0);
  EXPECT_EQ(g.settingsChanged, 1);
  const LightRecord* light = LookupLightRecord(g.defaultLight);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->params.type, 3);
  // 0.57735 is 1 / sqrt(3), the size of each component of a unit vector that leans equally along
  // three axes.
  EXPECT_NEAR(light->params.direction.x, 0.57735f, 1e-4);
  EXPECT_NEAR(light->params.direction.y, -0.57735f, 1e-4);
}

TEST_F(GraphicsStateTest, ScratchBuffers) {
  GraphicsState& g = g_GraphicsState;
  // 3 and -1 lie outside the valid buffer indices and are refused before anything is allocated.
  EXPECT_EQ(EnsureTempBufferSize(3, 16), -1);
  EXPECT_EQ(EnsureTempBufferSize(-1, 16), -1);

  ASSERT_EQ(EnsureTempBufferSize(1, 64), 0);
  ASSERT_NE(g.tempBuffer[1], nullptr);
  EXPECT_EQ(g.tempBufferSize[1], 64u);
  std::memset(g.tempBuffer[1], 0x5A, 64);
  void* const before = g.tempBuffer[1];
  ASSERT_EQ(EnsureTempBufferSize(1, 10), 0);
  EXPECT_EQ(g.tempBuffer[1], before);  // a request that fits allocates nothing
  ASSERT_EQ(EnsureTempBufferSize(1, 100000), 0);
  EXPECT_EQ(g.tempBufferSize[1], 100000u);
  // Byte 63 is the last one of the old 64-byte buffer, so the growth copied the old contents to
  // their end.
  EXPECT_EQ(static_cast<unsigned char*>(g.tempBuffer[1])[63], 0x5A);  // contents kept

#if !defined(MORVANE_HOST_BUILD)
  // A grow that cannot be had keeps the buffer and the size that describes it.
  void* const kept = g.tempBuffer[1];
  EXPECT_EQ(EnsureTempBufferSize(1, size_t(1) << 60), -1);
  EXPECT_EQ(g.tempBuffer[1], kept);
  EXPECT_EQ(g.tempBufferSize[1], 100000u);
  // After the failed grow the old 100000 bytes still serve a request that fits.
  EXPECT_EQ(EnsureTempBufferSize(1, 50000), 0);
#endif
  // The pointer and the size are cleared together: a size left behind would make a later request
  // believe that it fits.
  MemFree(g.tempBuffer[1]);
  g.tempBuffer[1] = nullptr;
  g.tempBufferSize[1] = 0;
}

TEST_F(GraphicsStateTest, TextureDecisionsReadTheState) {
  GraphicsState& g = g_GraphicsState;
  GraphSetupParams params = {};
  TextureFormatRequest request;
  TexFormatDeviceInfo info = GetTexFormatDeviceInfo();
  ASSERT_EQ(BuildTextureFormatRequest(&request, &params, 32, 32, 0, 0, 0, 0, -1, &info), 0);
  EXPECT_EQ(request.texture, 0);  // no device: a software body of the screen's depth
  EXPECT_EQ(request.softwareBody, 1);
  EXPECT_EQ(request.colorBits, 16);

  g.devicePresent = 1;
  g.colorBits = 32;
  g.maxTextureSize = 256;
  g.pow2Only = 1;
  // `info` holds the values from the moment of the call, so it is fetched again after the state
  // changes.
  info = GetTexFormatDeviceInfo();
  ASSERT_EQ(BuildTextureFormatRequest(&request, &params, 300, 200, 0, 0, 0, 0, -1, &info), 0);
  EXPECT_EQ(request.texture, 1);
  EXPECT_EQ(SelectTexFormatIndex(&request), 7);
  uint16_t sizes[8] = {};
  // With powers of two only and at most 256 each, 300 splits into 256 + 32 + 8 + 4.
  ASSERT_EQ(SplitTextureSizes(300, sizes, 0, 0, 0, 0, &info), 4);
  EXPECT_EQ(sizes[0], 256);
  EXPECT_EQ(sizes[1], 32);
  EXPECT_EQ(sizes[2], 8);
  EXPECT_EQ(sizes[3], 4);
  g.devicePresent = 0;
  g.colorBits = 16;
  g.maxTextureSize = 0;
  g.pow2Only = 0;
}

TEST_F(GraphicsStateTest, TransformRoundTripAtTheScreenCentre) {
  ResetCameraForDrawTarget();
  // The depth lies between 0 and 1 and is passed back in below, since the inverse needs it to find
  // the world point.
  const Vec3D screen = WorldToScreenPosD(Vec3D{320, 240, 0});
  EXPECT_NEAR(screen.x, 320.0, 1e-6);
  EXPECT_NEAR(screen.y, 240.0, 1e-6);
  EXPECT_GT(screen.z, 0.0);
  EXPECT_LT(screen.z, 1.0);
  const Vec3D world = ScreenToWorldPosD(screen);
  EXPECT_NEAR(world.x, 320.0, 1e-6);
  EXPECT_NEAR(world.y, 240.0, 1e-6);
  EXPECT_NEAR(world.z, 0.0, 1e-6);

  // World y points up: the world origin is the bottom-left screen corner. The camera
  // distance is a float, so points off the centre land within 1e-4.
  const Vec3D origin = WorldToScreenPosD(Vec3D{0, 0, 0});
  EXPECT_NEAR(origin.x, 0.0, 1e-4);
  EXPECT_NEAR(origin.y, 480.0, 1e-4);
  const Vec3D point = WorldToScreenPosD(Vec3D{100, 30, 0});
  EXPECT_NEAR(point.x, 100.0, 1e-4);
  // Screen y runs down while world y runs up: 480 - 30 = 450.
  EXPECT_NEAR(point.y, 450.0, 1e-4);
}

TEST_F(GraphicsStateTest, CameraOfASmallTarget) {
  GraphicsState& g = g_GraphicsState;
  g.renderTargets[0].handle = DRAW_SCREEN_CURRENT_SIZE;
  g.drawTargetWidth = 256;
  g.drawTargetHeight = 128;
  ASSERT_EQ(SetupCameraForTarget(DRAW_SCREEN_BACK), 0);
  EXPECT_EQ(g.drawArea[2], 256);
  EXPECT_EQ(g.drawArea[3], 128);
  EXPECT_EQ(g.cameraEye.x, 128.0);
  EXPECT_EQ(g.cameraEye.y, 64.0);
  // The eye stands back until half the height fills 30 degrees: 64 / tan(30) = 110.851. The near
  // plane is a tenth of that distance and the far plane is the distance plus 20000.
  EXPECT_NEAR(g.cameraEye.z, -110.851, 1e-3);
  EXPECT_NEAR(g.zNear, 11.0851, 1e-3);
  EXPECT_NEAR(g.zFar, 20110.851, 1e-3);
}

TEST_F(GraphicsStateTest, FrustumTest) {
  GraphicsState& g = g_GraphicsState;
  ResetCameraForDrawTarget();
  RecomputeTransformChain();
  // The camera looks along positive z, so a smaller z than the eye's is behind it.
  const float behind = float(g.cameraEye.z - 100.0);
  Vec3F box[8];
  // The bits of `i` pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is x 310, y
  // 200, z behind - 10.
  for (int i = 0; i < 8; i++) box[i] = Vec3F{300.0f + (i & 1) * 10, 200.0f + (i >> 1 & 1) * 10, behind - (i >> 2) * 10};
  EXPECT_EQ(IsBoxOutsideViewFrustum(box), 1);
  // One corner at the screen centre is enough to keep the box.
  box[5] = Vec3F{320.0f, 240.0f, 0.0f};
  EXPECT_EQ(IsBoxOutsideViewFrustum(box), 0);
  // Spread across the view but all left of it.
  for (int i = 0; i < 8; i++) box[i] = Vec3F{-5000.0f - i, 240.0f, float(i * 100)};
  EXPECT_EQ(IsBoxOutsideViewFrustum(box), 1);
}

TEST_F(GraphicsStateTest, SingularChainGivesMinusOne) {
  GraphicsState& g = g_GraphicsState;
  // A zero world matrix makes the whole product singular, so no inverse exists and each coordinate
  // comes back as -1.
  Mat4D zero = {};
  SetWorldTransformD(&zero);
  const Vec3D world = ScreenToWorldPosD(Vec3D{1, 2, 0.5});
  EXPECT_EQ(world.x, -1.0);
  EXPECT_EQ(world.y, -1.0);
  EXPECT_EQ(world.z, -1.0);
  EXPECT_EQ(g.inverseValid, 0);
  Mat4D identity;
  Mat4IdentityD(&identity);
  SetWorldTransformD(&identity);
}

TEST_F(GraphicsStateTest, LightTable) {
  GraphicsState& g = g_GraphicsState;
  ASSERT_EQ(g.lightUsedEnd, 0);
  const int a = CreateLightRecord();
  const int b = CreateLightRecord();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // A handle carries its type in bits 26 to 30, a check value in bits 18 to 25 and the table index
  // in the low 18 bits. Lights are type 11.
  EXPECT_EQ((a >> 26) & 31, 11);
  EXPECT_EQ(g.lightUsedEnd, 2);
  EXPECT_EQ(ReleaseLight(b), 0);
  // lightUsedEnd is one past the highest entry in use, so freeing the last entry lowers it from 2
  // to 1.
  EXPECT_EQ(g.lightUsedEnd, 1);
  EXPECT_EQ(ReleaseLight(b), -1);  // stale
  EXPECT_EQ(ReleaseLight(a), 0);
  EXPECT_EQ(g.lightUsedEnd, 0);
  EXPECT_EQ(g.lightCount, 0);
  EXPECT_EQ(ReleaseLight(-1), -1);
  // Here the type bits hold 3, so the call is refused whatever the index says.
  EXPECT_EQ(ReleaseLight(0x0C000000), -1);  // another type

  // Directional lights take the first device slots, then spot, then point lights.
  const int point = CreateLightRecord();
  // The point light is created first yet must land in slot 3, after the three directional lights
  // in slots 0 to 2. Creation order does not decide the slot across types.
  LookupLightRecord(point)->params.type = 1;
  int directional[3];
  for (int& d : directional) d = CreateDirectionalLight(Vec3F{0, 0, 1});
  ASSERT_EQ(RefreshLightsOnDevice(), 0);
  EXPECT_EQ(LookupLightRecord(point)->deviceSlot, 3);
  EXPECT_EQ(LookupLightRecord(directional[0])->deviceSlot, 0);
  EXPECT_EQ(LookupLightRecord(directional[2])->deviceSlot, 2);
  EXPECT_EQ(g.lightsChanged, 0);
  EXPECT_EQ(g.enabledLightCount, 4);
  // The slot table leads back from a device slot to the light's table index.
  EXPECT_EQ(g.lightSlotIndex[3], point & 0x3FFFF);
  ReleaseAllLights();
  EXPECT_EQ(g.lightCount, 0);
}

TEST_F(GraphicsStateTest, AFullLightTableIsRefused) {
  GraphicsState& g = g_GraphicsState;
  // Static storage keeps the table-sized array off the stack.
  static int handles[LIGHT_TABLE_SIZE];
  for (int i = 0; i < LIGHT_TABLE_SIZE; i++) {
    handles[i] = CreateLightRecord();
    ASSERT_GE(handles[i], 0) << i;
  }
  EXPECT_EQ(g.lightUsedEnd, LIGHT_TABLE_SIZE);
  EXPECT_EQ(CreateLightRecord(), -1);
  EXPECT_EQ(g.lightCount, LIGHT_TABLE_SIZE);
  // A freed entry below the end is found again.
  ASSERT_EQ(ReleaseLight(handles[100]), 0);
  const int again = CreateLightRecord();
  ASSERT_GE(again, 0);
  EXPECT_EQ(again & 0x3FFFF, 100);
  // Check values run 0 .. 254 and start again.
  for (int i = 0; i + 1 < 600; i++) {
    ASSERT_EQ((handles[i + 1] >> 18) & 0xFF, (((handles[i] >> 18) & 0xFF) + 1) % 255) << i;
  }
  ReleaseAllLights();
  EXPECT_EQ(g.lightUsedEnd, 0);
}

}  // namespace
