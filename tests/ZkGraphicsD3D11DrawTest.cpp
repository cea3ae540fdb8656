// The Direct3D 11 back end's drawing on a real device (Wine over Xvfb here), checked by
// golden pixels read back from the screen: the cases shared with the other back ends
// (ZkGraphicsDrawCases.h: boxes, outlines, triangles, circles and rings, the blend modes 0
// to 3, a colour-keyed sprite), the colour-keyed sprite's state, an alpha sprite partly
// outside the screen, sprites rotated by 90 degrees, the maximum-brightness volume and the
// platform functions around the draws (clear, fill, read, lock, texture release). The device
// is started as the graphics core starts it; the draws go through the dispatch layer with
// Graph records built here.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Windows/ZkGraphicsD3D11.h"
#include "Morvane.h"
#include "Windows/ZkGraphicsD3D11PF.h"
#include "ZkBaseImage.h"
#include "ZkD3D11TestWindow.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkSystemApi.h"
#include "ZkSystemWindow.h"

namespace {

D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;
GraphicsState& G = g_GraphicsState;

constexpr double kPi = 3.14159265358979323846;

using draw_cases::Code;
using draw_cases::kBlack;
using draw_cases::Pixel;
using draw_cases::PixelIs;
using draw_cases::Rgb;

// A Graph of one texture tile, made on the device and filled from ARGB pixels.
class DeviceGraph {
 public:
  DeviceGraph(int width, int height, int formatIndex, int alpha, int colorKey, uint32_t transColor = 0,
              int drawable = 0, int mips = 1) {
    body_.request.texture = 1;
    body_.request.drawable = uint8_t(drawable);
    body_.request.alpha = uint8_t(alpha);
    body_.request.alphaTest = uint8_t(colorKey);
    body_.formatIndex = formatIndex;
    body_.transColor = transColor;
    body_.mipLevels = mips;
    body_.width = width;
    body_.height = height;
    body_.tileCount = 1;
    body_.tiles = &tile_;
    tile_.device = &device_;
    tile_.textureWidth = width;
    tile_.textureHeight = height;
    tile_.usedWidth = width;
    tile_.usedHeight = height;
    record_.body = &body_;
    record_.width = width;
    record_.height = height;
    record_.widthF = float(width);
    record_.heightF = float(height);
    record_.drawTileCount = 1;
    GraphDrawTile& t = record_.drawTiles[0];
    t.tile = &tile_;
    t.width = width;
    t.height = height;
    t.corner[0] = {0, 0, 0, 0};
    t.corner[1] = {float(width), 0, 1, 0};
    t.corner[2] = {0, float(height), 0, 1};
    t.corner[3] = {float(width), float(height), 1, 1};
    created_ = G_D3D11_PF_CreateGraphTexture(&body_, 0);
  }
  ~DeviceGraph() { G_D3D11_PF_ReleaseGraphTexture(&body_); }

  int created() const { return created_; }
  GraphBodyTile* tile() { return &tile_; }
  GraphRecord* record() { return &record_; }
  GraphImageBody* body() { return &body_; }
  const D3D11TileDevice* device() const { return D3D11_TileDevice(&tile_); }

  // Row-major 0xAARRGGBB pixels (an image without alpha when `opaqueImage`); with
  // `keyToAlpha` the transparent colour of an image without alpha becomes alpha 0.
  int Upload(const std::vector<uint32_t>& argb, int keyToAlpha, int opaqueImage = 0) {
    BaseImage image;
    const int made = opaqueImage ? AllocXRGB8BaseImage(body_.width, body_.height, &image)
                                 : AllocARGB8BaseImage(body_.width, body_.height, &image);
    if (made != 0) return -1;
    for (int y = 0; y < body_.height; y++) {
      std::memcpy(static_cast<uint8_t*>(image.pixels) + size_t(y) * image.pitch, &argb[size_t(y) * body_.width],
                  size_t(body_.width) * 4);
    }
    const ZkIntRect rect = {0, 0, body_.width, body_.height};
    const ColorFormat* format = G_D3D11_FormatToColorFormat(E.formats.format[body_.formatIndex]);
    const int result = Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
        &body_, &rect, &rect, device()->texture, body_.width, body_.height, body_.width, body_.height, &image, nullptr,
        format, 0, keyToAlpha, 0);
    FreeBaseImagePixels(&image);
    return result;
  }

 private:
  GraphImageBody body_ = {};
  GraphBodyTile tile_ = {};
  GraphTileDevice device_ = {};
  GraphRecord record_ = {};
  int created_ = -1;
};

class ZkGraphicsD3D11Draw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetLogFileName(ZK_W("ZkGraphicsD3D11DrawTest.log"));
    window_ = OpenD3D11TestWindow(L"ZkGraphicsD3D11DrawTest");
  }
  static void TearDownTestSuite() {
    if (window_) DestroyWindow(window_);
  }

  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    UseAsD3D11MainWindow(window_);
    ASSERT_EQ(G_D3D11_PF_InitStage0(), 0);
    ASSERT_EQ(G_D3D11_ResetDeviceStates(), 0);

    UseCoreDrawStateAfterStart();
    ClearTo(kBlack);
  }

  void TearDown() override {
    G_D3D11_PF_Terminate();
    g_GraphicsWinState.selector = kBackEndNone;
    G.devicePresent = 0;
  }

  static void ClearTo(Rgb c) { draw_cases::ClearTo(c); }

  static HWND window_;
};

HWND ZkGraphicsD3D11Draw::window_ = nullptr;

// The golden-pixel cases shared with the other back ends (ZkGraphicsDrawCases.h).
class ZkGraphicsD3D11DrawCase : public ZkGraphicsD3D11Draw,
                                public ::testing::WithParamInterface<draw_cases::DrawCase> {};

bool WithKeyedSprite(void (*use)(GraphRecord* sprite)) {
  const uint32_t key = 0xFF00FF;
  DeviceGraph sprite(8, 8, 11, 0, 1, key);
  if (sprite.created() != 0) return false;
  std::vector<uint32_t> pixels(64, 0xFFFF0000u);  // red
  for (int i = 0; i < 8; i++) pixels[size_t(i) * 8 + i] = 0xFF000000u | key;  // the key on the diagonal
  if (sprite.Upload(pixels, 1, 1) != 0) return false;
  use(sprite.record());
  return true;
}

TEST_P(ZkGraphicsD3D11DrawCase, Draws) {
  const draw_cases::DeviceHooks hooks = {WithKeyedSprite};
  GetParam().run(hooks);
}

INSTANTIATE_TEST_SUITE_P(Shared, ZkGraphicsD3D11DrawCase, ::testing::ValuesIn(draw_cases::Cases()),
                         draw_cases::CaseName);

TEST_F(ZkGraphicsD3D11Draw, ColourKeyedSpriteIsDrawnUnblendedWithTheKeyTest) {
  ASSERT_TRUE(WithKeyedSprite([](GraphRecord* sprite) {
    ASSERT_EQ(GHw_DrawGraphAt(20, 30, 20.0f, 30.0f, sprite, nullptr, 1, 1), 0);
    EXPECT_EQ(g_D3D11StateCache.blend.blendMode, 0) << "drawn unblended";
    EXPECT_EQ(g_D3D11StateCache.alphaTestRef, 16);
  }));
}

TEST_F(ZkGraphicsD3D11Draw, AlphaSpriteBlendsAndClipsAtTheScreenEdge) {
  DeviceGraph sprite(4, 4, 9, 1, 0);
  ASSERT_EQ(sprite.created(), 0);
  std::vector<uint32_t> pixels(16);
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) pixels[size_t(y) * 4 + x] = 0xFF000000u | uint32_t(x * 60) << 16 | uint32_t(y * 60) << 8;
  }
  pixels[5] = 0x80FFFFFFu;  // (1, 1): half-transparent white
  ASSERT_EQ(sprite.Upload(pixels, 0), 0);
  ASSERT_EQ(GHw_DrawGraphAt(100, 100, 100.0f, 100.0f, sprite.record(), nullptr, 1, 1), 0);
  EXPECT_EQ(C.blend.blendMode, 1);
  EXPECT_TRUE(PixelIs(103, 102, {180, 120, 0}));
  EXPECT_TRUE(PixelIs(101, 101, {128, 128, 128}, 1));

  // Partly outside the screen: the visible part with undistorted texels.
  ASSERT_EQ(GHw_DrawGraphAt(-2, -1, -2.0f, -1.0f, sprite.record(), nullptr, 0, 1), 0);
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 2; x++) {
      ASSERT_TRUE(PixelIs(x, y, {(x + 2) * 60, (y + 1) * 60, 0})) << x << "," << y;
    }
  }
  EXPECT_TRUE(PixelIs(2, 0, kBlack));
  EXPECT_TRUE(PixelIs(0, 3, kBlack));
  // Wholly outside: nothing.
  ASSERT_EQ(GHw_DrawGraphAt(-10, 200, -10.0f, 200.0f, sprite.record(), nullptr, 0, 1), 0);
  EXPECT_TRUE(PixelIs(0, 200, kBlack));
}

TEST_F(ZkGraphicsD3D11Draw, SpritesRotatedBy90Degrees) {
  // 4 x 2 (both sizes even): turned about its whole-pixel centre, texel (gx, gy) lands on
  // pixel (x - gy, y - 2 + gx) of a rotation at (x, y).
  DeviceGraph even(4, 2, 7, 0, 0);
  ASSERT_EQ(even.created(), 0);
  std::vector<uint32_t> pixels(8);
  for (int i = 0; i < 8; i++) pixels[size_t(i)] = 0xFF000000u | uint32_t(30 + i * 25) << 16 | uint32_t(i * 30) << 8 | 7;
  ASSERT_EQ(even.Upload(pixels, 0), 0);
  ASSERT_EQ(GHw_DrawGraphRotated(300, 100, 300.0f, 100.0f, 1.0, kPi / 2, even.record(), nullptr, 0, 0, 0, 1), 0);
  for (int gy = 0; gy < 2; gy++) {
    for (int gx = 0; gx < 4; gx++) {
      const uint32_t p = pixels[size_t(gy) * 4 + gx];
      EXPECT_TRUE(PixelIs(300 - gy, 98 + gx, {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), 7})) << gx << "," << gy;
    }
  }
  EXPECT_TRUE(PixelIs(301, 98, kBlack));
  EXPECT_TRUE(PixelIs(298, 98, kBlack));
  EXPECT_TRUE(PixelIs(300, 97, kBlack));
  EXPECT_TRUE(PixelIs(300, 102, kBlack));

  // 3 x 3 (both odd): every texel drawn once, turned by a quarter.
  DeviceGraph odd(3, 3, 7, 0, 0);
  ASSERT_EQ(odd.created(), 0);
  std::vector<uint32_t> nine(9);
  for (int i = 0; i < 9; i++) nine[size_t(i)] = 0xFF000000u | uint32_t(20 + i * 25) << 16 | 9;
  ASSERT_EQ(odd.Upload(nine, 0), 0);
  ASSERT_EQ(GHw_DrawGraphRotated(400, 100, 400.0f, 100.0f, 1.0, kPi / 2, odd.record(), nullptr, 0, 0, 0, 1), 0);
  int seen[9] = {};
  int minX = 1000, minY = 1000;
  for (int y = 95; y < 105; y++) {
    for (int x = 395; x < 405; x++) {
      const Rgb c = Pixel(x, y);
      if (c.b != 9) continue;
      const int i = (c.r - 20 + 12) / 25;
      ASSERT_TRUE(i >= 0 && i < 9) << c.r;
      seen[i]++;
      minX = std::min(minX, x);
      minY = std::min(minY, y);
    }
  }
  for (int i = 0; i < 9; i++) EXPECT_EQ(seen[i], 1) << "texel " << i;
  // The top-left texel of the Graph turned to the top-right corner of the drawn square.
  const Rgb corner = Pixel(minX + 2, minY);
  EXPECT_EQ(corner.r, 20);
}

TEST_F(ZkGraphicsD3D11Draw, FillReadAndTextureRelease) {
  // A drawable Graph is filled on the device; a plain one asks for an upload (2).
  DeviceGraph target(8, 8, 37, 1, 0, 0, 1);
  ASSERT_EQ(target.created(), 0);
  ASSERT_NE(target.device()->renderTargetViews, nullptr);
  EXPECT_EQ(G_D3D11_PF_FillGraphColor(target.record(), 10, 20, 30, 255), 0);
  DeviceGraph plain(8, 8, 7, 0, 0);
  EXPECT_EQ(G_D3D11_PF_FillGraphColor(plain.record(), 10, 20, 30, 255), 2);

  // The filled Graph drawn to the screen shows its colour.
  ASSERT_EQ(GHw_DrawGraphAt(0, 0, 0.0f, 0.0f, target.record(), nullptr, 0, 1), 0);
  EXPECT_TRUE(PixelIs(7, 7, {10, 20, 30}));

  // A released texture leaves no view in the cache.
  ID3D11ShaderResourceView* view = plain.device()->shaderResourceView;
  ASSERT_EQ(GHw_DrawGraphAt(0, 0, 0.0f, 0.0f, plain.record(), nullptr, 0, 1), 0);
  D3D11Batch_FlushAll();
  EXPECT_EQ(C.psViews[0], view);
  EXPECT_EQ(G_D3D11_PF_ReleaseGraphTexture(plain.body()), 0);
  EXPECT_EQ(C.psViews[0], nullptr);
  EXPECT_EQ(C.drawTexture, nullptr);

  // Locks read the screen; unlocking twice releases once.
  const int32_t textures = g_D3DInterfaces.liveCounts[D3D11_OBJECT_TEXTURE2D];
  BaseImage image = {};
  const ZkIntRect rect = {0, 0, 4, 4};
  ASSERT_EQ(G_D3D11_PF_LockDrawScreen(&rect, &image, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(G_D3D11_PF_UnlockDrawScreen(), 0);
  EXPECT_EQ(G_D3D11_PF_UnlockDrawScreen(), 0);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_TEXTURE2D], textures);
  EXPECT_EQ(G_D3D11_PF_GetShaderVersion(), 500);
}

TEST_F(ZkGraphicsD3D11Draw, DrawingIntoAGraphAndBack) {
  DeviceGraph target(16, 16, 37, 1, 0, 0, 1);
  ASSERT_EQ(target.created(), 0);
  DeviceGraph sprite(4, 4, 7, 0, 0);
  ASSERT_EQ(sprite.created(), 0);
  ASSERT_EQ(sprite.Upload(std::vector<uint32_t>(16, 0xFF20A040u), 0), 0);
  ASSERT_EQ(GHw_DrawGraphAt(0, 0, 0.0f, 0.0f, sprite.record(), nullptr, 0, 1), 0);

  // Into the Graph: a box; the sprite drawn before the switch is drawn again afterwards
  // (its view was taken off the pixel stage by the switch).
  G.renderTargets[0] = RenderTargetSlot{0x1234, 0, 0};
  ASSERT_EQ(G_D3D11_SwitchDrawTarget(target.record(), nullptr, nullptr), 0);
  EXPECT_EQ(C.renderTargetView[0], target.device()->renderTargetViews[0]);
  // The depth choice finds the Graph through its handle, which this test has not
  // registered; a Graph without its own depth buffer and smaller than the screen gets none.
  G_D3D11_ChangeDepthStencilTarget(nullptr, nullptr);
  ASSERT_EQ(GHw_FillRect(2, 2, 6, 6, Code({255, 255, 0})), 0);
  ASSERT_EQ(GHw_DrawGraphAt(8, 8, 8.0f, 8.0f, sprite.record(), nullptr, 0, 1), 0);

  G.renderTargets[0] = RenderTargetSlot{DRAW_SCREEN_BACK, 0, 0};
  ASSERT_EQ(G_D3D11_SwitchDrawTarget(nullptr, target.record(), nullptr), 0);
  ASSERT_EQ(GHw_DrawGraphAt(100, 100, 100.0f, 100.0f, target.record(), nullptr, 0, 1), 0);
  EXPECT_TRUE(PixelIs(102, 102, {255, 255, 0}));
  EXPECT_TRUE(PixelIs(105, 105, {255, 255, 0}));
  EXPECT_TRUE(PixelIs(106, 106, kBlack));
  EXPECT_TRUE(PixelIs(108, 108, {0x20, 0xA0, 0x40}));
  EXPECT_TRUE(PixelIs(111, 111, {0x20, 0xA0, 0x40}));
  EXPECT_TRUE(PixelIs(112, 112, kBlack));
  EXPECT_TRUE(PixelIs(3, 3, {0x20, 0xA0, 0x40})) << "the first draw stayed on the screen";
}

// The texels of a tile texture's level, read back (0xAARRGGBB for R8G8B8A8 data).
std::vector<uint32_t> ReadTexels(ID3D11Texture2D* texture, int mip, int* width) {
  BaseImage image = {};
  ID3D11Texture2D* staging = nullptr;
  std::vector<uint32_t> texels;
  if (G_D3D11_ReadBackTexture(texture, 0, mip, nullptr, &image, &staging) != 0) return texels;
  *width = image.width;
  for (int y = 0; y < image.height; y++) {
    const uint8_t* row = static_cast<const uint8_t*>(image.pixels) + size_t(y) * image.pitch;
    for (int x = 0; x < image.width; x++) {
      int r, g, b, a;
      uint32_t value;
      std::memcpy(&value, row + x * 4, 4);
      SplitColorCodeForFormat(&image.format, value, &r, &g, &b, &a);
      texels.push_back(uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
    }
  }
  Call_ID3D11DeviceContext_Unmap(staging, 0);
  Call_ID3D11Texture2D_Release(staging);
  return texels;
}

TEST_F(ZkGraphicsD3D11Draw, UploadsRepeatTheEdgeAndBuildMipLevels) {
  // A 5 x 5 image in an 8 x 8 tile: column 5 and row 5 repeat their neighbours, the corner
  // the pixel up-left of it; texels beyond stay as they were.
  DeviceGraph graph(8, 8, 9, 1, 0);
  ASSERT_EQ(graph.created(), 0);
  graph.tile()->usedWidth = graph.tile()->usedHeight = 5;
  BaseImage image;
  ASSERT_EQ(AllocARGB8BaseImage(5, 5, &image), 0);
  for (int y = 0; y < 5; y++) {
    for (int x = 0; x < 5; x++) WriteBaseImagePixel(&image, x, y, x * 50, y * 50, 7, 255);
  }
  const ZkIntRect rect = {0, 0, 5, 5};
  const ColorFormat* format = G_D3D11_FormatToColorFormat(E.formats.format[9]);
  ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(graph.body(), &rect, &rect, graph.device()->texture,
                                                                  8, 8, 5, 5, &image, nullptr, format, 0, 0, 0),
            0);
  FreeBaseImagePixels(&image);
  int width = 0;
  std::vector<uint32_t> texels = ReadTexels(graph.device()->texture, 0, &width);
  ASSERT_EQ(texels.size(), 64u);
  auto at = [&](int x, int y) { return texels[size_t(y) * width + x]; };
  EXPECT_EQ(at(4, 2), 0xFFC86407u);
  EXPECT_EQ(at(5, 2), at(4, 2)) << "the edge column";
  EXPECT_EQ(at(2, 5), at(2, 4)) << "the edge row";
  EXPECT_EQ(at(5, 5), at(4, 4)) << "the corner";
  EXPECT_EQ(at(6, 2), 0u) << "beyond the edge";
  EXPECT_EQ(at(2, 6), 0u);

  // A texture with three levels gets the image in level 0 and its halvings below.
  DeviceGraph mipped(4, 4, 9, 1, 0, 0, 0, 3);
  ASSERT_EQ(mipped.created(), 0);
  std::vector<uint32_t> pixels(16);
  for (int i = 0; i < 16; i++) pixels[size_t(i)] = (i % 4) < 2 ? 0xFF000000u : 0xFFC80000u;  // left half black
  ASSERT_EQ(AllocARGB8BaseImage(4, 4, &image), 0);
  std::memcpy(image.pixels, pixels.data(), 64);
  const ZkIntRect whole = {0, 0, 4, 4};
  ASSERT_EQ(G_D3D11_UploadImageWithMipmaps(mipped.body(), &whole, &whole, mipped.device()->texture, 4, 4, &image,
                                           nullptr, format, 0, 0, 0),
            0);
  FreeBaseImagePixels(&image);
  texels = ReadTexels(mipped.device()->texture, 1, &width);
  ASSERT_EQ(texels.size(), 4u);
  EXPECT_EQ(texels[0], 0xFF000000u);
  EXPECT_EQ(texels[1], 0xFFC80000u);
  texels = ReadTexels(mipped.device()->texture, 2, &width);
  ASSERT_EQ(texels.size(), 1u);
  EXPECT_EQ(texels[0], 0xFF640000u) << "the last level averages both halves";
}

TEST_F(ZkGraphicsD3D11Draw, MaxBrightnessVolume) {
  ASSERT_NE(E.maxBrightnessVolume, nullptr) << "made by the device start";
  ASSERT_NE(E.maxBrightnessView, nullptr);
  const int32_t before = g_D3DInterfaces.liveCounts[D3D11_OBJECT_TEXTURE3D];
  EXPECT_EQ(G_D3D11_CreateMaxBrightnessVolume(), 0);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_TEXTURE3D], before) << "the old volume was released";
}

}  // namespace
