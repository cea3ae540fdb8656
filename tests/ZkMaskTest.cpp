// The mask screen on the software path: the buffer's pitch and growth, a box (a Graph) drawn through
// a half mask with either reverse flag, nesting, the held-back update, discarding, the drop
// and restore around a device re-creation, and targets whose pixel size the mask does not
// handle.
#include <gtest/gtest.h>

#include <cstring>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"
#include "ZkMask.h"
#include "ZkMemImgTestSupport.h"

namespace {

constexpr int kW = 64, kH = 48;
constexpr uint32_t kBack = 0xFF102030, kBox = 0xFFFFFFFF;

class MaskScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpFakeGraphics(0, 1024, 0);
    g_MaskState = MaskState{};
    g_MaskState.enabled = 1;  // as the draw settings' reset leaves it
    AssignMemImgDefaultColorType(1);  // as the graphics start sets it for a 32-bit screen
    ASSERT_EQ(InitializeMaskSystem(), 0);
    EXPECT_EQ(InitializeMaskSystem(), -1);
    Screen(1);
  }
  void TearDown() override {
    EXPECT_EQ(TerminateMaskSystem(), 0);
    EXPECT_EQ(TerminateMaskSystem(), -1);
    g_GraphicsState.drawImage = nullptr;
    ReleaseMemImg(&g_GraphicsState.screenImage);
    TearDownFakeGraphics();
  }
  // The software screen, pixel type 1 (32 bits) or 2 (8 bits), cleared to kBack.
  void Screen(int pixelType) {
    GraphicsState& g = g_GraphicsState;
    ReleaseMemImg(&g.screenImage);
    std::memset(&g.screenImage, 0, sizeof g.screenImage);
    ASSERT_EQ(InitScreenMemImg(&g.screenImage, kW, kH, pixelType), 0);
    g.drawImage = &g.screenImage;
    g.drawTargetWidth = kW;
    g.drawTargetHeight = kH;
    ASSERT_EQ(SetDrawClipRect(0, 0, kW, kH), 0);
    AssignMemImgBright(0xFFFFFF);
    Fill(&g.screenImage, kBack);
  }
  static void Fill(MEMIMG* image, uint32_t v) {
    const int s = image->Base->Format->bytesPerPixel;
    for (int y = 0; y < image->Height; y++)
      for (int x = 0; x < image->Width; x++) std::memcpy(image->Pixels + y * image->Base->Pitch + x * s, &v, s);
  }
  static uint32_t Pixel(const MEMIMG* image, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, image->Pixels + y * image->Base->Pitch + x * image->Base->Format->bytesPerPixel,
                image->Base->Format->bytesPerPixel);
    return v;
  }
  static uint32_t Target(int x, int y) { return Pixel(&g_GraphicsState.screenImage, x, y); }
  // A filled box drawn as a software Graph through the draw frame.
  static int Box(int x1, int y1, int x2, int y2, uint32_t v) {
    GraphSetupParams p;
    InitGraphSetupParamsPlain(&p, 32, 0, 0);
    const int handle = CreateBlankGraph(&p, x2 - x1, y2 - y1, 0, 0, 0, 0, 0);
    if (handle < 0) return -1;
    Fill(&reinterpret_cast<GraphRecord*>(GetHandleObject(handle))->view, v);
    const int result = DrawGraphAt(x1, y1, handle, 0);
    ReleaseGraph(handle);
    return result;
  }
  // Mask bytes: 0 in the left half, 255 in the right half.
  static void HalfMask() {
    MaskState& m = g_MaskState;
    for (int y = 0; y < m.height; y++)
      for (int x = 0; x < m.width; x++) m.buffer[y * m.pitch + x] = x < kW / 2 ? 0 : 255;
  }
};

TEST_F(MaskScreen, PitchIsTheWidthRoundedUpToFour) {
  const struct {
    int width, pitch;
  } cases[] = {{1, 4}, {4, 4}, {5, 8}, {8, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ASSERT_EQ(CreateMaskScreenBuffer(1, c.width, 3), 0);
    EXPECT_EQ(g_MaskState.pitch, c.pitch);
    ASSERT_EQ(DiscardMaskScreen(), 0);
  }
  EXPECT_EQ(CreateMaskScreenBuffer(0, 10, 10), 0);
  EXPECT_EQ(g_MaskState.buffer, nullptr);
}

TEST_F(MaskScreen, GrowthKeepsTheOldBytesAtTheTopLeft) {
  MaskState& m = g_MaskState;
  ASSERT_EQ(CreateMaskScreenBuffer(1, 640, 480), 0);
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) m.buffer[y * m.pitch + x] = uint8_t(1 + (x + y) % 250);
  Fill(&m.image, 0xFF00FF00);
  ASSERT_EQ(CreateMaskScreenBuffer(1, 800, 600), 0);
  EXPECT_EQ(m.width, 800);
  EXPECT_EQ(m.height, 600);
  EXPECT_EQ(m.pitch, 800);
  bool kept = true, cleared = true;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 800; x++) {
      const uint8_t b = m.buffer[y * m.pitch + x];
      if (x < 640 && y < 480) {
        kept = kept && b == uint8_t(1 + (x + y) % 250);
      } else {
        cleared = cleared && b == 0;
      }
    }
  EXPECT_TRUE(kept);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(m.image.Width, 800);
  EXPECT_EQ(Pixel(&m.image, 639, 479) & 0xFFFFFF, 0x00FF00u);  // the old screen content carried over
  ASSERT_EQ(CreateMaskScreenBuffer(1, 320, 240), 0);
  EXPECT_EQ(m.width, 800);
  EXPECT_EQ(m.height, 600);
}

TEST_F(MaskScreen, BoxDrawnThroughAHalfMask) {
  for (int reverse = 0; reverse < 2; reverse++) {
    SCOPED_TRACE(reverse);
    Fill(&g_GraphicsState.screenImage, kBack);
    g_MaskState.enabled = 1;  // the discard of the last round switched it off
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(g_MaskState.active, 1);
    g_MaskState.reverse = reverse;
    HalfMask();
    ASSERT_EQ(Box(10, 10, 50, 30, kBox), 0);
    EXPECT_EQ(g_MaskState.nesting, 0);
    for (int y : {9, 10, 29, 30})
      for (int x : {9, 10, 31, 32, 49, 50}) {
        const bool inBox = x >= 10 && x < 50 && y >= 10 && y < 30;
        const bool through = reverse == 0 ? x < kW / 2 : x >= kW / 2;
        EXPECT_EQ(Target(x, y) & 0xFFFFFF, (inBox && through ? kBox : kBack) & 0xFFFFFF) << x << "," << y;
      }
    ASSERT_EQ(DiscardMaskScreen(), 0);
    EXPECT_EQ(g_GraphicsState.drawImage, &g_GraphicsState.screenImage);
  }
}

TEST_F(MaskScreen, NestedDrawsCopyOnceAtTheOuterApply) {
  ASSERT_EQ(CreateMaskScreen(), 0);
  MEMIMG* maskImage = g_MaskState.screenImage;
  const ZkIntRect outer = {0, 0, 40, 40}, inner = {5, 5, 10, 10};
  PrepareMaskBeforeDraw(&outer);
  PrepareMaskBeforeDraw(&inner);
  EXPECT_EQ(g_MaskState.nesting, 2);
  Fill(maskImage, 0xFFAA5500);
  ApplyMaskAfterDraw(&inner);
  EXPECT_EQ(Target(6, 6), kBack);  // the inner apply copies nothing
  ApplyMaskAfterDraw(&outer);
  EXPECT_EQ(g_MaskState.nesting, 0);
  EXPECT_EQ(Target(6, 6) & 0xFFFFFF, 0xAA5500u);
  EXPECT_EQ(Target(39, 39) & 0xFFFFFF, 0xAA5500u);
  EXPECT_EQ(Target(40, 40), kBack);
  // A rectangle wholly outside the draw area clamps to an empty one: nothing copied, the
  // count back at 0.
  Fill(maskImage, 0xFF000001);
  const ZkIntRect outside = {100, 100, 120, 120};
  PrepareMaskBeforeDraw(&outside);
  ApplyMaskAfterDraw(&outside);
  EXPECT_EQ(g_MaskState.nesting, 0);
  EXPECT_EQ(Target(63, 47), kBack);
  // An apply with no prepare open leaves the count at 0.
  ApplyMaskAfterDraw(&outer);
  EXPECT_EQ(g_MaskState.nesting, 0);
}

TEST_F(MaskScreen, HeldBackUpdateIsAppliedByTheNextDraw) {
  ASSERT_EQ(CreateMaskScreen(), 0);
  MEMIMG* maskImage = g_MaskState.screenImage;
  // What a model draw's set-up does: one prepare over the draw area, the apply held back.
  const ZkIntRect area = {0, 0, kW, kH};
  PrepareMaskBeforeDraw(&area);
  g_MaskState.pendingUpdate = 1;
  // Two model draws land in the mask screen.
  std::memcpy(maskImage->Pixels + 2 * maskImage->Base->Pitch + 2 * 4, &kBox, 4);
  std::memcpy(maskImage->Pixels + 40 * maskImage->Base->Pitch + 60 * 4, &kBox, 4);
  EXPECT_EQ(Target(2, 2), kBack);
  // The next 2D draw's prepare applies the held-back update before its own prepare.
  ASSERT_EQ(Box(20, 20, 22, 22, 0xFF0000FF), 0);
  EXPECT_EQ(g_MaskState.pendingUpdate, 0);
  EXPECT_EQ(g_MaskState.nesting, 0);
  EXPECT_EQ(Target(2, 2) & 0xFFFFFF, kBox & 0xFFFFFF);
  EXPECT_EQ(Target(60, 40) & 0xFFFFFF, kBox & 0xFFFFFF);
  EXPECT_EQ(Target(21, 21) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(MaskScreen, DiscardDropAndRestore) {
  ASSERT_EQ(CreateMaskScreen(), 0);
  EXPECT_EQ(IsMaskScreenEnabled(), 1);
  HalfMask();
  // A device re-creation: dropped, then restored empty at the draw screen's size, in effect.
  ASSERT_EQ(DropMaskSurface(), 0);
  EXPECT_EQ(g_MaskState.buffer, nullptr);
  EXPECT_EQ(EnableMaskScreen(1), -1);
  ASSERT_EQ(RestoreMaskSurface(), 0);
  MaskState& m = g_MaskState;
  ASSERT_NE(m.buffer, nullptr);
  EXPECT_EQ(m.width, kW);
  EXPECT_EQ(m.height, kH);
  bool zero = true;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) zero = zero && m.buffer[y * m.pitch + x] == 0;
  EXPECT_TRUE(zero);
  EXPECT_EQ(m.active, 1);
  EXPECT_EQ(g_GraphicsState.drawImage, m.screenImage);
  // Discarding turns mask drawing off for good.
  ASSERT_EQ(DiscardMaskScreen(), 0);
  EXPECT_EQ(IsMaskScreenEnabled(), 0);
  EXPECT_EQ(EnableMaskScreen(1), -1);
  EXPECT_EQ(m.active, 0);
}

TEST_F(MaskScreen, TargetsOfOtherPixelSizesStayUnchanged) {
  Screen(2);  // one byte per pixel
  ASSERT_EQ(CreateMaskScreen(), 0);
  MEMIMG* maskImage = g_MaskState.screenImage;
  const ZkIntRect r = {0, 0, 16, 16};
  PrepareMaskBeforeDraw(&r);
  Fill(maskImage, 0x77);
  ApplyMaskAfterDraw(&r);
  EXPECT_EQ(Target(3, 3), kBack & 0xFF);
}

// The mask bytes in the alpha of each Direct3D 9 alpha format: whole in A8R8G8B8; in the
// 16-bit formats every byte that is not 0 becomes a full high byte, so that 1 or 100 holds
// drawing back like 255 does.
TEST(MaskAlphaTexels, EveryNonZeroByteIsFullAlpha) {
  const uint8_t mask[2][4] = {{0, 1, 100, 128}, {200, 255, 15, 0}};
  struct Case {
    int format, size;
    uint8_t expect[2][4];  // the alpha-carrying byte of each texel
  };
  const Case cases[] = {
      {21, 4, {{0, 1, 100, 128}, {200, 255, 15, 0}}},
      {25, 2, {{0, 255, 255, 255}, {255, 255, 255, 0}}},
      {26, 2, {{0, 255, 255, 255}, {255, 255, 255, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    uint8_t texels[2][4 * 4 + 8];
    std::memset(texels, 0x5A, sizeof texels);
    // Three of the four mask columns, rows `sizeof texels[0]` apart.
    ASSERT_EQ(MaskBytesToAlphaTexels(&mask[0][0], 4, 3, 2, c.format, &texels[0][0], int(sizeof texels[0])), 0);
    for (int y = 0; y < 2; y++) {
      for (int x = 0; x < 3; x++) {
        EXPECT_EQ(texels[y][x * c.size + c.size - 1], c.expect[y][x]) << x << "," << y;
        // The colour bytes are left alone.
        for (int b = 0; b < c.size - 1; b++) EXPECT_EQ(texels[y][x * c.size + b], 0x5A);
      }
      EXPECT_EQ(texels[y][3 * c.size + c.size - 1], 0x5A);  // beyond the width
    }
  }
  uint8_t texel[4] = {};
  EXPECT_EQ(MaskBytesToAlphaTexels(&mask[0][0], 4, 1, 1, 23, texel, 4), -1);  // R5G6B5: no alpha
}

// The power-of-two textures of the Direct3D 9 mask and the quad that draws through them: a
// 1000 x 700 mask takes 1024 x 1024 textures, and the coordinates of a rectangle are its
// pixel edges over the texture sides (the second set over the mask-source Graph's texture).
TEST(MaskQuad, TextureSidesAndCoordinates) {
  const int sides[][2] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {640, 1024}, {700, 1024}, {1000, 1024},
                          {1024, 1024}, {1025, 2048}, {0x7FFFFFFF, 1 << 30}};
  for (const auto& s : sides) EXPECT_EQ(MaskTextureSide(s[0]), s[1]) << s[0];

  static_assert(sizeof(MaskQuadVertex) == 40, "the vertex of the 0x2C4 layout");
  const ZkIntRect r = {10, 20, 1000, 700};
  MaskQuadVertex q[4];
  MaskQuadVertices(r, MaskTextureSide(1000), MaskTextureSide(700), 512, 256, q);
  const float corners[4][2] = {{10, 20}, {1000, 20}, {10, 700}, {1000, 700}};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(q[i].x, corners[i][0] - 0.5f);
    EXPECT_FLOAT_EQ(q[i].y, corners[i][1] - 0.5f);
    EXPECT_EQ(q[i].z, 0.0f);
    EXPECT_EQ(q[i].rhw, 1.0f);
    EXPECT_EQ(q[i].diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(q[i].specular, 0u);
    EXPECT_FLOAT_EQ(q[i].u0, corners[i][0] / 1024.0f);
    EXPECT_FLOAT_EQ(q[i].v0, corners[i][1] / 1024.0f);
    EXPECT_FLOAT_EQ(q[i].u1, corners[i][0] / 512.0f);
    EXPECT_FLOAT_EQ(q[i].v1, corners[i][1] / 256.0f);
  }
}

}  // namespace
