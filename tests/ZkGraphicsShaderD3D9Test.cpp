// A program's own shaders, buffers and shadow maps on the Direct3D 9 back end under Wine (the
// test runs with d3d11.dll switched off): shader-model-2 shaders compiled by the build's
// shader compiler are loaded into handles and draw triangles that read back in the expected
// colours (immediate vertices, vertex and index buffers, the fixed vertex stage in front of a
// program's pixel shader); code the device could read past its end is refused; shaders are
// made on a loading thread; constant buffers are refused on this device; a shadow map is
// made, bound and released; after the deletions the handle counts are 0 and the end of the
// library leaves no object of the device alive.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Morvane.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkGraphicsD3D9GraphPure.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsShader.h"
#include "ZkHandle.h"
#include "ZkMainThreadCall.h"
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

// A 3D vertex at clip-space (x, y).
ShaderVertex3D Clip(float x, float y, unsigned int color) {
  ShaderVertex3D vertex = {};
  vertex.x = x;
  vertex.y = y;
  vertex.z = 0.5f;
  vertex.diffuse = color;
  return vertex;
}

int HandleCount(int type) { return g_HandleTypeTable[type].registered ? g_HandleTypeTable[type].count : 0; }

class ZkUserShaderD3D9 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetModuleHandleW(L"d3d11.dll") == nullptr && LoadLibraryW(L"d3d11.dll") != nullptr) {
      GTEST_SKIP() << "Direct3D 11 is not switched off for this run";
    }
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(g_GraphicsWinState.selector, kBackEndD3D9);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    clipVS_ = LoadShader(SHADER_KIND_VERTEX, "VsClip9");
    vertexColor_ = LoadShader(SHADER_KIND_PIXEL, "PsVertexColor9");
    ASSERT_GE(clipVS_, 0);
    ASSERT_GE(vertexColor_, 0);
  }
  void TearDown() override { EndLibrary(); }
  int clipVS_ = -1;
  int vertexColor_ = -1;
};

TEST_F(ZkUserShaderD3D9, ShaderHandlesDrawTrianglesInTheirColours) {
  EXPECT_GE(GetShaderModelVersion(), 200);
  const int vertices = CreateVertexBufferHandle(4, 0);
  const int indices = CreateIndexBufferHandle(6, 0);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  // A green quad over the lower-right quarter.
  const ShaderVertex3D quad[4] = {Clip(0, 0, 0xFF00FF00u), Clip(1, 0, 0xFF00FF00u), Clip(0, -1, 0xFF00FF00u),
                                  Clip(1, -1, 0xFF00FF00u)};
  const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(WriteVertexBufferData(0, quad, 4, vertices), 0);
  ASSERT_EQ(WriteIndexBufferData(0, order, 6, indices), 0);
  const ShaderVertex3D red[3] = {Clip(-1, 1, 0xFFFF0000u), Clip(1, 1, 0xFFFF0000u), Clip(-1, -1, 0xFFFF0000u)};
  const ShaderVertex2D blue[3] = {{100, 100, 0, 1, 0xFF0000FFu, 0, 0},
                                  {200, 100, 0, 1, 0xFF0000FFu, 0, 0},
                                  {100, 200, 0, 1, 0xFF0000FFu, 0, 0}};
  const int swap = LoadShader(SHADER_KIND_PIXEL, "PsSwapRedBlue9");
  ASSERT_GE(swap, 0);

  struct Probe {
    int x, y;
    uint32_t colour;
  };
  struct Case {
    const char* what;
    int vertexShader, pixelShader;
    int (*draw)(const void* context);
    Probe probes[3];
  };
  struct Context {
    const ShaderVertex3D* red;
    const ShaderVertex2D* blue;
    int vertices, indices;
  } context = {red, blue, vertices, indices};
  const Case cases[] = {
      {"immediate vertices: the upper-left half in red", clipVS_, vertexColor_,
       [](const void* c) { return DrawWithShaders3D(static_cast<const Context*>(c)->red, 3, 4); },
       {{10, 10, 0xFFFF0000u}, {630, 470, 0xFF000000u}, {400, 50, 0xFFFF0000u}}},
      {"vertex and index buffers: the lower-right quarter in green", clipVS_, vertexColor_,
       [](const void* c) {
         const Context* x = static_cast<const Context*>(c);
         return DrawBuffersWithShaders(x->vertices, x->indices, 4, 0, 6);
       },
       {{630, 470, 0xFF00FF00u}, {330, 250, 0xFF00FF00u}, {310, 230, 0xFF000000u}}},
      {"the vertex buffer alone: its first three vertices make one triangle", clipVS_, vertexColor_,
       [](const void* c) { return DrawBuffersWithShaders(static_cast<const Context*>(c)->vertices, -1, 4, 0, 3); },
       {{330, 250, 0xFF00FF00u}, {630, 470, 0xFF000000u}, {10, 10, 0xFF000000u}}},
      {"the fixed vertex stage in front of a program's pixel shader: blue comes out red", 0, swap,
       [](const void* c) { return DrawWithShaders2D(static_cast<const Context*>(c)->blue, 3, 4); },
       {{110, 110, 0xFFFF0000u}, {190, 190, 0xFF000000u}, {10, 10, 0xFF000000u}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    ASSERT_EQ(SelectVertexShader(c.vertexShader), 0);
    ASSERT_EQ(SelectPixelShader(c.pixelShader), 0);
    ASSERT_EQ(c.draw(&context), 0);
    for (const Probe& p : c.probes) EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  }

  // Draws past what the buffers hold are refused.
  EXPECT_EQ(DrawBuffersWithShaders(vertices, -1, 4, 2, 3), -1);
  EXPECT_EQ(DrawBuffersWithShaders(vertices, indices, 4, 1, 6), -1);
  // The library's own drawing is as before afterwards.
  ASSERT_EQ(DrawRectangle(300, 10, 320, 30, MakeScreenColorCode(255, 255, 255), 1), 0);
  EXPECT_EQ(Pixel(305, 15), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(320, 15), 0xFF000000u);
  // No pixel shader selected: nothing to draw with.
  ASSERT_EQ(SelectPixelShader(0), 0);
  EXPECT_EQ(DrawWithShaders2D(blue, 3, 4), -1);
}

TEST_F(ZkUserShaderD3D9, CodeTheDeviceCouldReadPastItsEndIsRefused) {
  std::vector<uint8_t> good = ShaderCode("PsVertexColor9");
  ASSERT_GE(good.size(), 8u);
  const int32_t shaders = HandleCount(HANDLETYPE_SHADER);
  std::vector<uint8_t> noEnd(good.begin(), good.end() - 4);  // the end token cut off
  std::vector<uint8_t> ragged = good;                         // not whole tokens
  ragged.push_back(0);
  const struct {
    const char* what;
    const void* code;
    int size;
  } cases[] = {
      {"no end token", noEnd.data(), int(noEnd.size())},
      {"a size that is not whole tokens", ragged.data(), int(ragged.size())},
      {"shorter than a version and an end token", good.data() + good.size() - 4, 4},
      {"no code", nullptr, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CreatePixelShaderFromMemory(c.code, c.size), -1);
    EXPECT_EQ(HandleCount(HANDLETYPE_SHADER), shaders);
  }
  // Direct3D 9 has no geometry shaders, and a vertex shader is no pixel shader.
  EXPECT_EQ(CreateGeometryShaderFromMemory(good.data(), int(good.size())), -1);
  EXPECT_EQ(SelectPixelShader(clipVS_), -1);
  EXPECT_EQ(HandleCount(HANDLETYPE_SHADER), shaders);
}

// Waits, serving the loading threads' device calls, until the handle's load is over; its
// IsHandleLoading answer then (0 loaded, -1 gone).
// NOTE: served directly rather than through PumpMessages, which does not come back in this
// Direct3D 9 test window under Wine.
int WaitLoaded(int handle) {
  for (int i = 0; i < 1000 && IsHandleLoading(handle) == 1; i++) {
    ServeMainThreadRequests();
    Sleep(2);
  }
  return IsHandleLoading(handle);
}

TEST_F(ZkUserShaderD3D9, ShadersAreMadeOnALoadingThreadWithAsynchronousLoading) {
  const std::vector<uint8_t> code = ShaderCode("PsSwapRedBlue9");
  ASSERT_EQ(ChangeASyncLoadMode(1), 0);
  const int shader = CreatePixelShaderFromMemory(code.data(), int(code.size()));
  ChangeASyncLoadMode(0);
  ASSERT_GE(shader, 0);
  EXPECT_EQ(WaitLoaded(shader), 0);
  ASSERT_EQ(SelectVertexShader(clipVS_), 0);
  ASSERT_EQ(SelectPixelShader(shader), 0);
  const ShaderVertex3D triangle[3] = {Clip(-1, 1, 0xFF0000FFu), Clip(1, 1, 0xFF0000FFu), Clip(-1, -1, 0xFF0000FFu)};
  ASSERT_EQ(DrawWithShaders3D(triangle, 3, 4), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u);
}

TEST_F(ZkUserShaderD3D9, HandlesAreMadeAndReleasedAndLeaveNothingBehind) {
  // No constant-buffer objects on this device: refused, no handle left.
  EXPECT_EQ(CreateShaderConstantBuffer(16), -1);
  EXPECT_EQ(HandleCount(HANDLETYPE_SHADERCONSTANTBUFFER), 0);

  const int map = CreateShadowMap(64, 32);
  ASSERT_GE(map, 0);
  int width = 0, height = 0;
  ASSERT_EQ(GetGraphDimensions(map, &width, &height), 0);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 32);
  const D3D9ShadowMapArea* objects = D3D9_ShadowMapArea(LookupShadowMapRecord(map, 0));
  ASSERT_NE(objects, nullptr);
  EXPECT_NE(objects->texture, nullptr);
  EXPECT_NE(objects->surface, nullptr);
  EXPECT_NE(objects->depth, nullptr);
  // Bound to a texture stage through a draw, then deleted while still bound.
  ASSERT_EQ(BindShaderTexture(0, map), 0);
  ASSERT_EQ(SelectVertexShader(clipVS_), 0);
  ASSERT_EQ(SelectPixelShader(vertexColor_), 0);
  const ShaderVertex3D triangle[3] = {Clip(-1, 1, 0xFFFFFF00u), Clip(1, 1, 0xFFFFFF00u), Clip(-1, -1, 0xFFFFFF00u)};
  ASSERT_EQ(DrawWithShaders3D(triangle, 3, 4), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFFFFFF00u);

  const int vertices = CreateVertexBufferHandle(3, 0);
  const int indices = CreateIndexBufferHandle(3, 1);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  const uint32_t order[3] = {0, 1, 2};
  ASSERT_EQ(WriteVertexBufferData(0, triangle, 3, vertices), 0);
  ASSERT_EQ(WriteIndexBufferData(0, order, 3, indices), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawBuffersWithShaders(vertices, indices, 4, 0, 3), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFFFFFF00u);

  EXPECT_EQ(DeleteShadowMap(map), 0);
  EXPECT_EQ(GetGraphDimensions(map, &width, &height), -1);
  EXPECT_EQ(DeleteShader(vertexColor_), 0);
  EXPECT_EQ(g_GraphicsState.pixelShader, 0);
  EXPECT_EQ(DeleteShader(clipVS_), 0);
  EXPECT_EQ(g_GraphicsState.vertexShader, 0);
  EXPECT_EQ(DeleteVertexBuffer(vertices), 0);
  EXPECT_EQ(DeleteIndexBuffer(indices), 0);
  for (int type : {HANDLETYPE_SHADER, HANDLETYPE_VERTEXBUFFER, HANDLETYPE_INDEXBUFFER, HANDLETYPE_SHADOWMAP}) {
    EXPECT_EQ(HandleCount(type), 0) << type;
  }
  // The library's drawing goes on after the deleted objects were bound.
  ASSERT_EQ(DrawRectangle(300, 10, 320, 30, MakeScreenColorCode(255, 255, 255), 1), 0);
  EXPECT_EQ(Pixel(305, 15), 0xFFFFFFFFu);

  // Made again and left to the end of the library, which deletes them with the device.
  ASSERT_GE(CreateShadowMap(16, 16), 0);
  ASSERT_GE(CreateVertexBufferHandle(8, 1), 0);
  ASSERT_GE(LoadShader(SHADER_KIND_PIXEL, "PsVertexColor9"), 0);
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(g_D3D9Interfaces.deviceReferencesLeft, 0u) << "objects of the device outlived it";
}

}  // namespace
