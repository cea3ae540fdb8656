// A program's own shaders, buffers and shadow maps on the Direct3D 11 back end under Wine:
// shaders compiled by the build's shader compiler are loaded into handles and draw
// triangles that read back in the expected colours (immediate vertices, vertex and index
// buffers, the library's own vertex shader in front of a program's pixel shader);
// constant-buffer writes change what is drawn; a shadow map is drawn into in a pass and then
// read as a texture; every handle survives a device loss, and after the deletions the
// handle counts and the device objects come back to where they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "Windows/ZkGraphicsD3D11.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkGraphicsShader.h"
#include "ZkHandle.h"
#include "ZkSystemCore.h"
#include "ZkUserShaderCode.h"

namespace {

int LoadShader(int kind, const char* name) {
  const std::vector<uint8_t> code = ShaderCode(name);
  if (code.empty()) return -1;
  return kind == SHADER_KIND_VERTEX ? CreateVertexShaderFromMemory(code.data(), int(code.size()))
                                    : CreatePixelShaderFromMemory(code.data(), int(code.size()));
}

uint32_t Pixel(int x, int y) { return uint32_t(ReadScreenPixel(x, y)); }

bool Near(uint32_t got, int r, int g, int b, int tolerance = 2) {
  const int gr = int(got >> 16 & 0xFF), gg = int(got >> 8 & 0xFF), gb = int(got & 0xFF);
  return std::abs(gr - r) <= tolerance && std::abs(gg - g) <= tolerance && std::abs(gb - b) <= tolerance;
}

// A 3D vertex at clip-space (x, y).
ShaderVertex3D Clip(float x, float y, unsigned int color, float u = 0.0f, float v = 0.0f) {
  ShaderVertex3D vertex = {};
  vertex.x = x;
  vertex.y = y;
  vertex.z = 0.5f;
  vertex.diffuse = color;
  vertex.u = u;
  vertex.v = v;
  return vertex;
}

int32_t LiveTotal() {
  int32_t total = 0;
  for (int32_t count : g_D3DInterfaces.liveCounts) total += count;
  return total;
}

int HandleCount(int type) { return g_HandleTypeTable[type].registered ? g_HandleTypeTable[type].count : 0; }

class ZkUserShaderD3D11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    if (g_GraphicsWinState.selector != kBackEndD3D11) GTEST_SKIP() << "no Direct3D 11 device";
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    clipVS_ = LoadShader(SHADER_KIND_VERTEX, "VsClip");
    ASSERT_GE(clipVS_, 0);
  }
  void TearDown() override { EndLibrary(); }
  int clipVS_ = -1;
};

TEST_F(ZkUserShaderD3D11, ShaderHandlesDrawTrianglesInTheirColours) {
  EXPECT_EQ(GetShaderModelVersion(), 500);
  const int vertexColor = LoadShader(SHADER_KIND_PIXEL, "PsVertexColor");
  ASSERT_GE(vertexColor, 0);
  ASSERT_EQ(SelectVertexShader(clipVS_), 0);
  ASSERT_EQ(SelectPixelShader(vertexColor), 0);

  // Immediate vertices: the upper-left half of the screen in red.
  const ShaderVertex3D triangle[3] = {Clip(-1, 1, 0xFFFF0000u), Clip(1, 1, 0xFFFF0000u), Clip(-1, -1, 0xFFFF0000u)};
  ASSERT_EQ(DrawWithShaders3D(triangle, 3, 4), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u);
  EXPECT_EQ(Pixel(630, 470), 0xFF000000u);

  // Vertex and index buffers: a green quad over the lower-right quarter.
  const int vertices = CreateVertexBufferHandle(4, 0);
  const int indices = CreateIndexBufferHandle(6, 0);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  const ShaderVertex3D quad[4] = {Clip(0, 0, 0xFF00FF00u), Clip(1, 0, 0xFF00FF00u), Clip(0, -1, 0xFF00FF00u),
                                  Clip(1, -1, 0xFF00FF00u)};
  const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(WriteVertexBufferData(0, quad, 4, vertices), 0);
  ASSERT_EQ(WriteIndexBufferData(0, order, 6, indices), 0);
  ASSERT_EQ(DrawBuffersWithShaders(vertices, indices, 4, 0, 6), 0);
  EXPECT_EQ(Pixel(630, 470), 0xFF00FF00u);
  EXPECT_EQ(Pixel(330, 250), 0xFF00FF00u);
  // Without the index buffer the first three vertices make one triangle.
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawBuffersWithShaders(vertices, -1, 4, 0, 3), 0);
  EXPECT_EQ(Pixel(330, 250), 0xFF00FF00u);
  EXPECT_EQ(Pixel(630, 470), 0xFF000000u);
  // Draws past what the buffers hold are refused.
  EXPECT_EQ(DrawBuffersWithShaders(vertices, -1, 4, 2, 3), -1);
  EXPECT_EQ(DrawBuffersWithShaders(vertices, indices, 4, 1, 6), -1);

  // The library's own 2D vertex shader in front of a program's pixel shader: a blue vertex
  // colour comes out red.
  const int swap = LoadShader(SHADER_KIND_PIXEL, "PsSwapRedBlue");
  ASSERT_GE(swap, 0);
  ASSERT_EQ(SelectVertexShader(0), 0);
  ASSERT_EQ(SelectPixelShader(swap), 0);
  const ShaderVertex2D screen[3] = {{100, 100, 0, 1, 0xFF0000FFu, 0, 0},
                                    {200, 100, 0, 1, 0xFF0000FFu, 0, 0},
                                    {100, 200, 0, 1, 0xFF0000FFu, 0, 0}};
  ASSERT_EQ(DrawWithShaders2D(screen, 3, 4), 0);
  EXPECT_EQ(Pixel(110, 110), 0xFFFF0000u);
  EXPECT_EQ(Pixel(190, 190), 0xFF000000u);

  // The library's own drawing is as before afterwards.
  ASSERT_EQ(DrawRectangle(300, 10, 320, 30, MakeScreenColorCode(255, 255, 255), 1), 0);
  EXPECT_EQ(Pixel(305, 15), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(320, 15), 0xFF000000u);

  // No pixel shader selected: nothing to draw with.
  ASSERT_EQ(SelectPixelShader(0), 0);
  EXPECT_EQ(DrawWithShaders2D(screen, 3, 4), -1);
}

TEST_F(ZkUserShaderD3D11, ConstantBufferWritesChangeTheColour) {
  const int tint = LoadShader(SHADER_KIND_PIXEL, "PsTint");
  ASSERT_GE(tint, 0);
  const int buffer = CreateShaderConstantBuffer(16);
  ASSERT_GE(buffer, 0);
  ASSERT_EQ(SelectVertexShader(clipVS_), 0);
  ASSERT_EQ(SelectPixelShader(tint), 0);
  ASSERT_EQ(BindShaderConstantBuffer(buffer, 1, 4), 0);
  const ShaderVertex3D triangle[3] = {Clip(-1, 1, 0), Clip(1, 1, 0), Clip(-1, -1, 0)};

  struct Case {
    float colour[4];
    uint32_t expected;
  };
  const Case cases[] = {{{1, 0, 0, 1}, 0xFFFF0000u}, {{0, 0, 1, 1}, 0xFF0000FFu}, {{0, 1, 1, 1}, 0xFF00FFFFu}};
  for (const Case& c : cases) {
    ASSERT_EQ(WriteShaderConstantBuffer(buffer, 0, c.colour, 16), 0);
    ASSERT_EQ(DrawWithShaders3D(triangle, 3, 4), 0);
    EXPECT_EQ(Pixel(10, 10), c.expected);
  }
  // One channel at a time: only its bytes change.
  const float half = 128.0f / 255.0f;
  ASSERT_EQ(WriteShaderConstantBuffer(buffer, 4, &half, 4), 0);
  ASSERT_EQ(DrawWithShaders3D(triangle, 3, 4), 0);
  EXPECT_TRUE(Near(Pixel(10, 10), 0, 128, 255)) << std::hex << Pixel(10, 10);

  // Writes outside the buffer are refused and change nothing.
  const float four[4] = {1, 1, 1, 1};
  EXPECT_EQ(WriteShaderConstantBuffer(buffer, 4, four, 16), -1);
  EXPECT_EQ(WriteShaderConstantBuffer(buffer, -4, four, 4), -1);
  EXPECT_EQ(WriteShaderConstantBuffer(buffer, 0, nullptr, 4), -1);
  EXPECT_EQ(BindShaderConstantBuffer(buffer, 2, 4), -1);
  EXPECT_EQ(BindShaderConstantBuffer(buffer, 1, 14), -1);

  // A buffer in a slot of the library's own constants serves the program's draw, and the
  // library's next draw finds its own constants there again.
  const int slot1 = LoadShader(SHADER_KIND_PIXEL, "PsTintSlot1");
  ASSERT_GE(slot1, 0);
  const int other = CreateShaderConstantBuffer(16);
  const float magenta[4] = {1, 0, 1, 1};
  ASSERT_EQ(WriteShaderConstantBuffer(other, 0, magenta, 16), 0);
  ASSERT_EQ(BindShaderConstantBuffer(other, 1, 1), 0);
  ASSERT_EQ(SelectPixelShader(slot1), 0);
  ASSERT_EQ(DrawWithShaders3D(triangle, 3, 4), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFFFF00FFu);
  ASSERT_EQ(SetBlendModeState(1, 128), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 20, 20, MakeScreenColorCode(0, 255, 0), 1), 0);
  ASSERT_EQ(SetBlendModeState(0, 0), 0);
  EXPECT_TRUE(Near(Pixel(10, 10), 127, 128, 127)) << std::hex << Pixel(10, 10);

  // A deleted buffer leaves its slots.
  ASSERT_EQ(DeleteShaderConstantBuffer(other), 0);
  EXPECT_EQ(g_ShaderConstantBindings.handles[1][1], 0);
  EXPECT_EQ(g_ShaderConstantBindings.handles[1][4], buffer);
}

TEST_F(ZkUserShaderD3D11, AShadowMapIsDrawnIntoInAPassAndReadAsATexture) {
  const int map = CreateShadowMap(64, 64);
  ASSERT_GE(map, 0);
  int width = 0, height = 0;
  ASSERT_EQ(GetGraphDimensions(map, &width, &height), 0);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);

  const Mat4D viewBefore = g_GraphicsState.view.d;
  const int kindBefore = g_GraphicsState.projectionKind;
  ASSERT_EQ(SetShadowMapArea(map, -10, 0, -10, 10, 5, 10), 0);
  ASSERT_EQ(SetShadowMapLightDirection(map, 1, -2, 0.5f), 0);
  ASSERT_EQ(BeginShadowMapPass(map), 0);
  EXPECT_EQ(GetCurrentDrawScreen(), map);
  EXPECT_EQ(g_GraphicsState.projectionKind, 2);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  const int tint = LoadShader(SHADER_KIND_PIXEL, "PsTint");
  const int buffer = CreateShaderConstantBuffer(16);
  const float quarter[4] = {0.25f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(WriteShaderConstantBuffer(buffer, 0, quarter, 16), 0);
  ASSERT_EQ(BindShaderConstantBuffer(buffer, 1, 4), 0);
  ASSERT_EQ(SelectVertexShader(clipVS_), 0);
  ASSERT_EQ(SelectPixelShader(tint), 0);
  const ShaderVertex3D cover[3] = {Clip(-1, 3, 0), Clip(3, -1, 0), Clip(-1, -1, 0)};
  ASSERT_EQ(DrawWithShaders3D(cover, 3, 4), 0);
  ASSERT_EQ(EndShadowMapPass(), 0);
  EXPECT_EQ(EndShadowMapPass(), -1);
  EXPECT_EQ(GetCurrentDrawScreen(), -2);
  EXPECT_EQ(g_GraphicsState.projectionKind, kindBefore);
  EXPECT_EQ(0, std::memcmp(&g_GraphicsState.view.d, &viewBefore, sizeof viewBefore));

  // What the pass wrote, read through texture stage 0 on the back screen.
  const int sample = LoadShader(SHADER_KIND_PIXEL, "PsSampleRed");
  ASSERT_EQ(SelectPixelShader(sample), 0);
  ASSERT_EQ(BindShaderTexture(0, map), 0);
  const ShaderVertex3D quad[3] = {Clip(-1, 1, 0, 0, 0), Clip(1, 1, 0, 1, 0), Clip(-1, -1, 0, 0, 1)};
  ASSERT_EQ(DrawWithShaders3D(quad, 3, 4), 0);
  EXPECT_TRUE(Near(Pixel(20, 20), 64, 64, 64)) << std::hex << Pixel(20, 20);

  // Released: the handle goes, and the stage no longer finds a texture behind it.
  const int32_t textures = g_D3DInterfaces.liveCounts[D3D11_OBJECT_TEXTURE2D];
  ASSERT_EQ(DeleteShadowMap(map), 0);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_TEXTURE2D], textures - 2);
  EXPECT_EQ(GetGraphDimensions(map, &width, &height), -1);
  EXPECT_EQ(DeleteShadowMap(map), -1);
  EXPECT_EQ(HandleCount(HANDLETYPE_SHADOWMAP), 0);
  EXPECT_EQ(DrawWithShaders3D(quad, 3, 4), 0);
}

// A map with a blur amount is blurred in place when its pass ends: a sharp edge drawn into
// it comes back softened, while pixels far from the edge keep their value. Without the
// amount the edge stays sharp.
TEST_F(ZkUserShaderD3D11, AShadowMapWithABlurAmountIsBlurredAtTheEndOfItsPass) {
  const int tint = LoadShader(SHADER_KIND_PIXEL, "PsTint");
  const int sample = LoadShader(SHADER_KIND_PIXEL, "PsSampleRed");
  const int buffer = CreateShaderConstantBuffer(16);
  const float quarter[4] = {0.25f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(WriteShaderConstantBuffer(buffer, 0, quarter, 16), 0);
  for (const int blur : {0, 100}) {
    SCOPED_TRACE(blur);
    const int map = CreateShadowMap(64, 64);
    ASSERT_GE(map, 0);
    reinterpret_cast<ShadowMapRecord*>(GetHandleObject(map))->blurAmount = blur;
    ASSERT_EQ(BeginShadowMapPass(map), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    ASSERT_EQ(BindShaderConstantBuffer(buffer, 1, 4), 0);
    ASSERT_EQ(SelectVertexShader(clipVS_), 0);
    ASSERT_EQ(SelectPixelShader(tint), 0);
    // The left half of the map at 0.25, the right half as cleared.
    const ShaderVertex3D left[6] = {Clip(-1, 1, 0), Clip(0, 1, 0), Clip(-1, -1, 0),
                                    Clip(0, 1, 0),  Clip(0, -1, 0), Clip(-1, -1, 0)};
    ASSERT_EQ(DrawWithShaders3D(left, 6, 4), 0);
    ASSERT_EQ(EndShadowMapPass(), 0);

    ASSERT_EQ(SelectPixelShader(sample), 0);
    ASSERT_EQ(BindShaderTexture(0, map), 0);
    const ShaderVertex3D quad[3] = {Clip(-1, 1, 0, 0, 0), Clip(1, 1, 0, 1, 0), Clip(-1, -1, 0, 0, 1)};
    ASSERT_EQ(DrawWithShaders3D(quad, 3, 4), 0);
    // Map column 10 (screen x 100) lies far from the edge at column 32; column 31 (screen x
    // 310) is its last lit column.
    const uint32_t inside = Pixel(100, 20), edge = Pixel(310, 20), beyond = Pixel(330, 20);
    EXPECT_TRUE(Near(inside, 64, 64, 64)) << std::hex << inside;
    if (blur == 0) {
      EXPECT_TRUE(Near(edge, 64, 64, 64)) << std::hex << edge;
      EXPECT_TRUE(Near(beyond, 0, 0, 0)) << std::hex << beyond;
    } else {
      EXPECT_LT(edge & 0xFF, 60u) << std::hex << edge;
      EXPECT_GT(beyond & 0xFF, 4u) << std::hex << beyond;
    }
    ASSERT_EQ(BindShaderTexture(0, -1), 0);
    ASSERT_EQ(DeleteShadowMap(map), 0);
  }
  EXPECT_EQ(DeleteShaderConstantBuffer(buffer), 0);
  EXPECT_EQ(DeleteShader(tint), 0);
  EXPECT_EQ(DeleteShader(sample), 0);
}

TEST_F(ZkUserShaderD3D11, HandlesOutliveADeviceLossAndLeaveNothingBehind) {
  const int32_t before = LiveTotal();
  const int tint = LoadShader(SHADER_KIND_PIXEL, "PsTint");
  const int buffer = CreateShaderConstantBuffer(32);
  const int vertices = CreateVertexBufferHandle(3, 0);
  const int indices = CreateIndexBufferHandle(3, 1);
  const int map = CreateShadowMap(32, 32);
  ASSERT_GE(tint, 0);
  ASSERT_GE(buffer, 0);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  ASSERT_GE(map, 0);
  EXPECT_GT(LiveTotal(), before);

  const float yellow[4] = {1, 1, 0, 1};
  const ShaderVertex3D triangle[3] = {Clip(-1, 1, 0), Clip(1, 1, 0), Clip(-1, -1, 0)};
  const uint32_t order[3] = {0, 1, 2};
  ASSERT_EQ(WriteShaderConstantBuffer(buffer, 0, yellow, 16), 0);
  ASSERT_EQ(WriteVertexBufferData(0, triangle, 3, vertices), 0);
  ASSERT_EQ(WriteIndexBufferData(0, order, 3, indices), 0);
  ASSERT_EQ(BindShaderConstantBuffer(buffer, 1, 4), 0);
  ASSERT_EQ(SelectVertexShader(clipVS_), 0);
  ASSERT_EQ(SelectPixelShader(tint), 0);
  ASSERT_EQ(DrawBuffersWithShaders(vertices, indices, 4, 0, 3), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFFFFFF00u);

  // The device goes and comes back: every handle is still there, with its contents.
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFF000000u);
  ASSERT_EQ(DrawRectangle(300, 10, 320, 30, MakeScreenColorCode(255, 255, 255), 1), 0);
  EXPECT_EQ(Pixel(305, 15), 0xFFFFFFFFu);
  ASSERT_EQ(DrawBuffersWithShaders(vertices, indices, 4, 0, 3), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFFFFFF00u);
  ASSERT_EQ(BeginShadowMapPass(map), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(EndShadowMapPass(), 0);

  EXPECT_EQ(DeleteShader(tint), 0);
  EXPECT_EQ(g_GraphicsState.pixelShader, 0);
  EXPECT_EQ(DeleteShader(clipVS_), 0);
  EXPECT_EQ(g_GraphicsState.vertexShader, 0);
  EXPECT_EQ(DeleteShaderConstantBuffer(buffer), 0);
  EXPECT_EQ(DeleteVertexBuffer(vertices), 0);
  EXPECT_EQ(DeleteIndexBuffer(indices), 0);
  EXPECT_EQ(DeleteShadowMap(map), 0);
  for (int type : {HANDLETYPE_SHADER, HANDLETYPE_SHADERCONSTANTBUFFER, HANDLETYPE_VERTEXBUFFER,
                   HANDLETYPE_INDEXBUFFER, HANDLETYPE_SHADOWMAP}) {
    EXPECT_EQ(HandleCount(type), 0) << type;
  }
  // The end releases the device: nothing of the handles may be left alive then.
  EndLibrary();
  for (int32_t kind = 0; kind < D3D11_OBJECT_KIND_COUNT; kind++) {
    EXPECT_EQ(g_D3DInterfaces.liveCounts[kind], 0) << "object kind " << kind;
  }
}

// Waits, pumping (which serves the loading threads' device calls), until the handle's load
// is over; its IsHandleLoading answer then (0 loaded, -1 gone).
int WaitLoaded(int handle) {
  for (int i = 0; i < 1000 && IsHandleLoading(handle) == 1; i++) {
    PumpMessages();
    Sleep(2);
  }
  return IsHandleLoading(handle);
}

TEST_F(ZkUserShaderD3D11, ShadersAreMadeOnALoadingThreadWithAsynchronousLoading) {
  const std::vector<uint8_t> code = ShaderCode("PsVertexColor");
  const uint8_t junk[16] = {1, 2, 3};
  ASSERT_EQ(ChangeASyncLoadMode(1), 0);
  const int shader = CreatePixelShaderFromMemory(code.data(), int(code.size()));
  const int refused = CreatePixelShaderFromMemory(junk, sizeof junk);
  ChangeASyncLoadMode(0);
  ASSERT_GE(shader, 0);
  ASSERT_GE(refused, 0);  // queued: the handle exists until the job has run
  EXPECT_EQ(WaitLoaded(shader), 0);
  EXPECT_EQ(WaitLoaded(refused), -1);
  ASSERT_EQ(SelectVertexShader(clipVS_), 0);
  ASSERT_EQ(SelectPixelShader(shader), 0);
  const ShaderVertex3D triangle[3] = {Clip(-1, 1, 0xFF00FF00u), Clip(1, 1, 0xFF00FF00u), Clip(-1, -1, 0xFF00FF00u)};
  ASSERT_EQ(DrawWithShaders3D(triangle, 3, 4), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFF00FF00u);
}

TEST_F(ZkUserShaderD3D11, SelectionsAndBindingsFollowTheRules) {
  const int pixel = LoadShader(SHADER_KIND_PIXEL, "PsVertexColor");
  ASSERT_EQ(SelectPixelShader(pixel), 0);
  // A vertex shader is no pixel shader: refused, the selection stays.
  EXPECT_EQ(SelectPixelShader(clipVS_), -1);
  EXPECT_EQ(g_GraphicsState.pixelShader, pixel);
  EXPECT_EQ(SelectVertexShader(pixel), -1);
  EXPECT_EQ(SelectGeometryShader(pixel), -1);
  EXPECT_EQ(SelectPixelShader(0), 0);
  EXPECT_EQ(g_GraphicsState.pixelShader, 0);
  ASSERT_EQ(SelectPixelShader(pixel), 0);
  ASSERT_EQ(DeleteShader(pixel), 0);
  EXPECT_EQ(g_GraphicsState.pixelShader, 0);
  EXPECT_EQ(SelectPixelShader(pixel), -1);

  // Bad code makes no handle.
  const uint8_t junk[16] = {1, 2, 3};
  const int32_t shaders = HandleCount(HANDLETYPE_SHADER);
  EXPECT_EQ(CreatePixelShaderFromMemory(junk, sizeof junk), -1);
  EXPECT_EQ(CreatePixelShaderFromMemory(nullptr, 16), -1);
  EXPECT_EQ(HandleCount(HANDLETYPE_SHADER), shaders);

  const int map = CreateShadowMap(16, 16);
  EXPECT_EQ(BindShaderTexture(16, map), -1);
  EXPECT_EQ(BindShaderTexture(-1, map), -1);
  ASSERT_EQ(BindShaderTexture(3, map), 0);
  EXPECT_EQ(g_GraphicsState.shaderTextures[3], map);
  EXPECT_EQ(BindShaderTexture(3, -1), 0);
  EXPECT_EQ(g_GraphicsState.shaderTextures[3], 0);
  EXPECT_EQ(BindShaderTexture(3, clipVS_), -1);

  EXPECT_EQ(CreateShadowMap(0, 16), -1);
  EXPECT_EQ(CreateVertexBufferHandle(0, 0), -1);
  EXPECT_EQ(CreateVertexBufferHandle(4, 2), -1);
  EXPECT_EQ(CreateIndexBufferHandle(4, 2), -1);
  EXPECT_EQ(CreateShaderConstantBuffer(65537), -1);
}

}  // namespace
