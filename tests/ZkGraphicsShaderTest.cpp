// The device-independent rules of the Shader, buffer and ShadowMap handles, without a
// device (the records are made directly): the shader selections, the texture-stage
// bindings, the bounds of buffer and constant writes, the light's rotation for any
// direction, the light projection fitted around an area, and the shadow-map slots.
#define ZK_THIS_FILE "ZkGraphicsShaderTest.cpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "Morvane.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsShader.h"
#include "ZkHandle.h"
#include "ZkMemory.h"

namespace {

// Checks the handle rules by building records by hand: each test makes a handle with CreateHandle,
// fills in the fields it needs through GetHandleObject, then calls the public functions and
// compares their results with the record or the global state. The fixture registers the table's
// types with their init and delete callbacks before each test and unregisters them afterwards.
// Selections, texture stages, constant bindings and shadow slots live in globals shared by the
// library, so the tests read them back after refusals and deletions as well as after successes.
struct TypeRow {
  int type;
  int size;
  HandleInitCallback init;
  HandleDeleteCallback remove;
};

// HANDLETYPE_GRAPH is not in this table although one test creates a graph handle, so that type has
// to be registered elsewhere before the test body runs.
const TypeRow kTypes[] = {
    {HANDLETYPE_SHADER, int(sizeof(ShaderRecord)), OnShaderOrBufferInit, OnShaderDelete},
    {HANDLETYPE_VERTEXBUFFER, int(sizeof(VertexBufferRecord)), OnShaderOrBufferInit, OnVertexOrIndexBufferDelete},
    {HANDLETYPE_SHADERCONSTANTBUFFER, int(sizeof(ShaderConstantBufferRecord)), OnConstantBufferInit,
     OnConstantBufferDelete},
    {HANDLETYPE_SHADOWMAP, int(sizeof(ShadowMapRecord)), OnShadowMapInit, OnShadowMapDelete},
};

class ZkGraphicsShaderRules : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpFakeGraphics(0, 4096, 0);
    for (const TypeRow& t : kTypes) RegisterHandleType(t.type, t.size, 64, t.init, t.remove, ZK_W("Test"));
  }
  // Undoes SetUp in reverse: the handle types go first, while the fake back end still stands.
  void TearDown() override {
    for (const TypeRow& t : kTypes) UnregisterHandleType(t.type);
    TearDownFakeGraphics();
  }
  // The kind is written straight into the record because CreateHandle is given only the handle
  // type. Passing 1 for loading makes a handle that counts as still loading until
  // DecreaseHandleLoadCount is called on it.
  int NewShader(int kind, int loading = 0) {
    const int handle = CreateHandle(HANDLETYPE_SHADER, loading, -1);
    reinterpret_cast<ShaderRecord*>(GetHandleObject(handle))->kind = kind;
    return handle;
  }
  // Does not check the type, so the handle must be a live shadow map; the pointer must not be kept
  // past the map's deletion.
  ShadowMapRecord* Map(int handle) { return reinterpret_cast<ShadowMapRecord*>(GetHandleObject(handle)); }
};

TEST_F(ZkGraphicsShaderRules, ShaderSelectionsTakeOnlyLoadedShadersOfTheirKind) {
  GraphicsState& g = g_GraphicsState;
  const int vertex = NewShader(SHADER_KIND_VERTEX);
  const int pixel = NewShader(SHADER_KIND_PIXEL);
  const int geometry = NewShader(SHADER_KIND_GEOMETRY);
  const int loading = NewShader(SHADER_KIND_PIXEL, 1);

  // A valid selection comes first so that the three refusals after it can be shown to leave it in
  // place.
  ASSERT_EQ(SelectPixelShader(pixel), 0);
  EXPECT_EQ(SelectPixelShader(vertex), -1);
  EXPECT_EQ(SelectPixelShader(loading), -1);
  EXPECT_EQ(SelectPixelShader(0x7FFFFFF), -1);
  EXPECT_EQ(g.pixelShader, pixel);
  EXPECT_EQ(SelectVertexShader(pixel), -1);
  ASSERT_EQ(SelectVertexShader(vertex), 0);
  ASSERT_EQ(SelectGeometryShader(geometry), 0);
  EXPECT_EQ(g.geometryShaderSlot, geometry);
  // 0 or less selects none.
  EXPECT_EQ(SelectPixelShader(-5), 0);
  EXPECT_EQ(g.pixelShader, 0);

  // Deleting a selected shader deselects it; the others stay.
  ASSERT_EQ(SelectPixelShader(pixel), 0);
  ASSERT_EQ(DeleteShader(pixel), 0);
  EXPECT_EQ(g.pixelShader, 0);
  EXPECT_EQ(g.vertexShader, vertex);
  // Deleted through the general DeleteHandle instead of DeleteShader: the selection has to be
  // cleared on that path too.
  ASSERT_EQ(DeleteHandle(geometry), 0);
  EXPECT_EQ(g.geometryShaderSlot, 0);
  EXPECT_EQ(DeleteShader(pixel), -1);
  // Its load done, the other pixel shader can be selected.
  DecreaseHandleLoadCount(loading);
  EXPECT_EQ(SelectPixelShader(loading), 0);
  EXPECT_EQ(DeleteShader(loading), 0);
}

TEST_F(ZkGraphicsShaderRules, TextureStagesTakeGraphsAndShadowMaps) {
  GraphicsState& g = g_GraphicsState;
  const int graph = CreateHandle(HANDLETYPE_GRAPH, 0, -1);
  const int map = CreateHandle(HANDLETYPE_SHADOWMAP, 0, -1);
  const int shader = NewShader(SHADER_KIND_PIXEL);
  ASSERT_EQ(BindShaderTexture(0, graph), 0);
  // 0 and 15 are the two ends of the accepted stage range; 16 and -1 below fall just outside it.
  ASSERT_EQ(BindShaderTexture(15, map), 0);
  EXPECT_EQ(g.shaderTextures[0], graph);
  EXPECT_EQ(g.shaderTextures[15], map);
  EXPECT_EQ(BindShaderTexture(16, graph), -1);
  EXPECT_EQ(BindShaderTexture(-1, graph), -1);
  EXPECT_EQ(BindShaderTexture(1, shader), -1);
  // Unlike the shader selections, where 0 selects none, a stage refuses 0 and is emptied with -1.
  EXPECT_EQ(BindShaderTexture(1, 0), -1);
  EXPECT_EQ(g.shaderTextures[1], 0);
  ASSERT_EQ(BindShaderTexture(0, -1), 0);
  EXPECT_EQ(g.shaderTextures[0], 0);
  // TearDown's loop covers only the types in kTypes, so the graph handle is deleted here.
  DeleteHandle(graph);
}

TEST_F(ZkGraphicsShaderRules, BufferWritesStayInsideTheBuffer) {
  const int handle = CreateHandle(HANDLETYPE_VERTEXBUFFER, 0, -1);
  VertexBufferRecord* buffer = reinterpret_cast<VertexBufferRecord*>(GetHandleObject(handle));
  // Four elements of 8 bytes give the 32 bytes allocated below; the three values must agree, since
  // the bounds are judged from the record.
  buffer->elementSize = 8;
  buffer->elementCount = 4;
  buffer->data = ZK_CALLOC(32);
  uint8_t bytes[40];
  // No value is 0, so copied bytes differ from the zeroed buffer, and each value tells its source
  // offset. The 40 bytes cover five elements, as many as the largest of the small cases asks for.
  for (int i = 0; i < 40; i++) bytes[i] = uint8_t(i + 1);

  struct Case {
    int start, count;
    const void* data;
    int result;
  };
  // The rows run in order on one buffer. With INT_MAX, start plus count no longer fits an int, so
  // a plain sum could wrap and pass the check. A count of 0 at start 4, the very end, is accepted
  // and copies nothing.
  const Case cases[] = {
      {0, 4, bytes, 0},       {1, 3, bytes, 0},  {0, 5, bytes, -1},       {1, 4, bytes, -1},
      {-1, 1, bytes, -1},     {0, -1, bytes, -1}, {0, 1, nullptr, -1},     {3, INT_MAX, bytes, -1},
      {INT_MAX, 1, bytes, -1}, {4, 0, bytes, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteVertexBufferData(c.start, c.data, c.count, handle), c.result) << c.start << " " << c.count;
  }
  // The last successful copy put bytes 1-24 at element 1.
  EXPECT_EQ(static_cast<uint8_t*>(buffer->data)[0], 1);
  EXPECT_EQ(static_cast<uint8_t*>(buffer->data)[8], 1);
  // Element 1 starts at byte 8, so byte 31 holds source byte 23, whose value is 24. Byte 0 still
  // has its value from the first row.
  EXPECT_EQ(static_cast<uint8_t*>(buffer->data)[31], 24);
  // Another type's handle is not a vertex buffer.
  EXPECT_EQ(WriteIndexBufferData(0, bytes, 1, handle), -1);
  ASSERT_EQ(DeleteVertexBuffer(handle), 0);
  EXPECT_EQ(WriteVertexBufferData(0, bytes, 1, handle), -1);
}

TEST_F(ZkGraphicsShaderRules, ConstantWritesAndBindingsStayInBounds) {
  const int handle = CreateHandle(HANDLETYPE_SHADERCONSTANTBUFFER, 0, -1);
  reinterpret_cast<ShaderConstantBufferRecord*>(GetHandleObject(handle))->size = 32;
  const uint8_t data[32] = {};
  // 16 + 16 reaches exactly the size of 32; one byte further, 17 + 16 = 33, is refused.
  EXPECT_EQ(WriteShaderConstantBuffer(handle, 16, data, 16), 0);
  EXPECT_EQ(WriteShaderConstantBuffer(handle, 17, data, 16), -1);
  EXPECT_EQ(WriteShaderConstantBuffer(handle, 0, data, 33), -1);
  EXPECT_EQ(WriteShaderConstantBuffer(handle, INT_MAX, data, 1), -1);
  EXPECT_EQ(WriteShaderConstantBuffer(handle, 0, data, 0), 0);
  // The same buffer sits in two places, so that its deletion has more than one slot to empty. Slot
  // 13 is the last one accepted.
  ASSERT_EQ(BindShaderConstantBuffer(handle, 0, 13), 0);
  ASSERT_EQ(BindShaderConstantBuffer(handle, 1, 0), 0);
  EXPECT_EQ(BindShaderConstantBuffer(handle, 0, 14), -1);
  EXPECT_EQ(BindShaderConstantBuffer(handle, -1, 0), -1);
  EXPECT_EQ(g_ShaderConstantBindings.handles[0][13], handle);
  // Deleting the buffer empties every slot it held.
  ASSERT_EQ(DeleteShaderConstantBuffer(handle), 0);
  EXPECT_EQ(g_ShaderConstantBindings.handles[0][13], 0);
  EXPECT_EQ(g_ShaderConstantBindings.handles[1][0], 0);
  EXPECT_EQ(BindShaderConstantBuffer(handle, 1, 0), -1);
}

// Dot product of columns a and b of the upper 3x3 part, because the light's axes are stored as
// columns. It sums in double to keep rounding well below the tolerance.
double Dot(const Mat4F& m, int a, int b) {
  return double(m.m[0][a]) * m.m[0][b] + double(m.m[1][a]) * m.m[1][b] + double(m.m[2][a]) * m.m[2][b];
}

TEST_F(ZkGraphicsShaderRules, TheLightRotationIsOrthonormalForEveryDirection) {
  const int handle = CreateHandle(HANDLETYPE_SHADOWMAP, 0, -1);
  // A new map looks down.
  EXPECT_FLOAT_EQ(Map(handle)->lightDirection.y, -1.0f);
  // Holds both vertical directions, unnormalised ones, and one almost straight up, where a cross
  // product with the up axis is only about 1e-4 long before it is normalised.
  const Vec3F directions[] = {{0, -1, 0}, {0, 1, 0}, {1, -2, 0.5f}, {0, 0, 1}, {-3, 0, 0}, {1e-4f, 1, 0}};
  for (const Vec3F& d : directions) {
    ASSERT_EQ(AimShadowMapLight(handle, &d), 0);
    const ShadowMapRecord* map = Map(handle);
    const double length = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    for (int a = 0; a < 3; a++) {
      for (int b = 0; b < 3; b++) EXPECT_NEAR(Dot(map->lightRotation, a, b), a == b ? 1.0 : 0.0, 1e-5);
    }
    // The third column is the normalised direction: {1, -2, 0.5} has length about 2.291, giving
    // about 0.436, -0.873 and 0.218.
    EXPECT_NEAR(map->lightRotation.m[0][2], d.x / length, 1e-6);
    EXPECT_NEAR(map->lightRotation.m[1][2], d.y / length, 1e-6);
    EXPECT_NEAR(map->lightRotation.m[2][2], d.z / length, 1e-6);
    EXPECT_EQ(0, std::memcmp(map->lightRotation.m[0], map->lightView.m[0], sizeof(float) * 3));
  }
  // Straight up the first axis is parallel to the light: the second one is used.
  const Vec3F up = {0, 1, 0};
  ASSERT_EQ(AimShadowMapLight(handle, &up), 0);
  EXPECT_NEAR(Map(handle)->lightRotation.m[2][0], 1.0, 1e-6);
  // No direction: refused, the light stays as it was.
  const Vec3F none = {0, 0, 0};
  EXPECT_EQ(AimShadowMapLight(handle, &none), -1);
  // 1 is the y of the straight-up direction set before the refused call.
  EXPECT_FLOAT_EQ(Map(handle)->lightDirection.y, 1.0f);
  EXPECT_EQ(SetShadowMapLightDirection(handle, 0, 0, 0), -1);
}

TEST_F(ZkGraphicsShaderRules, TheLightProjectionFitsTheArea) {
  const int handle = CreateHandle(HANDLETYPE_SHADOWMAP, 0, -1);
  ASSERT_EQ(SetShadowMapArea(handle, -10, 0, -10, 10, 5, 10), 0);
  // A slanted light turns the box against the light's axes, so the fit cannot simply reuse the
  // area's own limits.
  ASSERT_EQ(SetShadowMapLightDirection(handle, 1, -2, 0.5f), 0);
  ShadowMapRecord* map = Map(handle);
  ASSERT_EQ(FitShadowMapToArea(map), 0);
  double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
  for (const Vec3F& p : map->areaCorners[0]) {
    const float in[4] = {p.x, p.y, p.z, 1.0f};
    double out[4] = {};
    for (int c = 0; c < 4; c++) {
      // Points are row vectors multiplied from the left, which is why the sum runs over the matrix
      // rows.
      for (int r = 0; r < 4; r++) out[c] += double(in[r]) * map->lightViewProjection.m[r][c];
    }
    for (int i = 0; i < 3; i++) {
      lo[i] = std::min(lo[i], out[i] / out[3]);
      hi[i] = std::max(hi[i], out[i] / out[3]);
    }
  }
  // Both ends of each axis are checked, so a projection that is too loose fails just as one that
  // cuts off a corner does. Depth runs from 0 to 1, not from -1.
  EXPECT_NEAR(lo[0], -1.0, 1e-4);
  EXPECT_NEAR(hi[0], 1.0, 1e-4);
  EXPECT_NEAR(lo[1], -1.0, 1e-4);
  EXPECT_NEAR(hi[1], 1.0, 1e-4);
  EXPECT_NEAR(lo[2], 0.0, 1e-4);
  EXPECT_NEAR(hi[2], 1.0, 1e-4);
  // The light's view and projection are the current ones now.
  EXPECT_EQ(g_GraphicsState.projectionKind, 2);
  EXPECT_NEAR(g_GraphicsState.view.f.m[3][2], map->lightView.m[3][2], 1e-5);
  EXPECT_NEAR(g_GraphicsState.projection.f.m[0][0], map->lightProjection.m[0][0], 1e-6);
}

TEST_F(ZkGraphicsShaderRules, ShadowSlotsCountTheirMaps) {
  GraphicsState& g = g_GraphicsState;
  const int first = CreateHandle(HANDLETYPE_SHADOWMAP, 0, -1);
  const int second = CreateHandle(HANDLETYPE_SHADOWMAP, 0, -1);
  ASSERT_EQ(UseShadowMapSlot(0, first), 0);
  ASSERT_EQ(UseShadowMapSlot(2, second), 0);
  EXPECT_EQ(g.shadowMapSlotCount, 2);
  // Replacing the map in an occupied slot must not raise the count. The second map is now in slots
  // 0 and 2, so deleting it has to take the count from 2 to 0.
  ASSERT_EQ(UseShadowMapSlot(0, second), 0);
  EXPECT_EQ(g.shadowMapSlotCount, 2);
  EXPECT_EQ(UseShadowMapSlot(3, first), -1);
  EXPECT_EQ(UseShadowMapSlot(1, 12345), -1);
  // A deleted map leaves every slot it was in.
  ASSERT_EQ(DeleteShadowMap(second), 0);
  EXPECT_EQ(g.shadowMapSlots[0], 0);
  EXPECT_EQ(g.shadowMapSlots[2], 0);
  EXPECT_EQ(g.shadowMapSlotCount, 0);
  ASSERT_EQ(UseShadowMapSlot(1, first), 0);
  ASSERT_EQ(UseShadowMapSlot(1, -1), 0);
  EXPECT_EQ(g.shadowMapSlotCount, 0);
  // Nothing here can start a pass: no device.
  EXPECT_EQ(BeginShadowMapPass(first), -1);
  EXPECT_EQ(EndShadowMapPass(), -1);
}

}  // namespace
