// The Direct3D 11 state cache against a recording fake of the device: the setter rule as
// one table (setter, value, refresh flag -> flushed, sent, marks), the setters' edge cases,
// the vertex batch's flush (capacity edges, topology, the end request, a failed Map), its
// indexed quads and its batches one behind the other through the buffer, the
// shared state objects and the sampler runs, and the constant and common buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if defined(MORVANE_HOST_BUILD)
#include "HostSupport.h"
#endif
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsD3D11State.h"

namespace {

// ---------------------------------------------------------------------------------------
// The recording device.

struct FakeDevice {
  std::vector<std::string> calls;
  std::map<const void*, std::pair<uint32_t, uint32_t>> textureSizes;
  std::map<const void*, int> liveObjects;
  std::map<const void*, std::vector<uint8_t>> bufferMemory;
  uintptr_t nextObject = 0x10000;
  int device = 1;
  int endRequested = 0;
  int mapFails = 0;
  int modelFlushes = 0;
  uint32_t lastBufferWidth = 0;
  int64_t lastDrawFirst = -1;   // the first vertex of the last draw (the base vertex of an indexed one)
  std::vector<std::pair<uint32_t, int32_t>> indexedDraws;  // (indices, base vertex) of each indexed draw
  std::vector<int32_t> mapTypes;
  ID3D11DepthStencilView* boundDepth = nullptr;  // as the last OMSetRenderTargets left it

  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  bool Has(const std::string& prefix) const { return Count(prefix) > 0; }
  template <typename T>
  T* NewObject() {
    T* object = reinterpret_cast<T*>(nextObject);
    nextObject += 16;
    liveObjects[object] = 1;
    return object;
  }
  void Release(const void* object) {
    EXPECT_EQ(liveObjects.count(object), 1u) << "released an object that is not live";
    liveObjects.erase(object);
  }
};

FakeDevice* g_fake = nullptr;

void Record(const std::string& text) { g_fake->calls.push_back(text); }

D3D11DeviceCalls FakeCalls() {
  D3D11DeviceCalls t = {};
  t.HasDevice = [] { return int32_t(g_fake->device); };
  t.CountDrawCall = [] {};
  t.IsEndRequested = [] { return int32_t(g_fake->endRequested); };
  t.FlushHeldModelDraw = [] { g_fake->modelFlushes++; };
  t.VSSetShader = [](ID3D11VertexShader*) { Record("VSSetShader"); };
  t.PSSetShader = [](ID3D11PixelShader*) { Record("PSSetShader"); };
  t.GSSetShader = [](ID3D11GeometryShader*) { Record("GSSetShader"); };
  t.ClearUnusedStages = [] { Record("ClearUnusedStages"); };
  t.VSSetConstantBuffers = [](uint32_t first, uint32_t count, ID3D11Buffer* const*) {
    Record("VSSetConstantBuffers " + std::to_string(first) + " " + std::to_string(count));
  };
  t.PSSetConstantBuffers = [](uint32_t first, uint32_t count, ID3D11Buffer* const*) {
    Record("PSSetConstantBuffers " + std::to_string(first) + " " + std::to_string(count));
  };
  t.PSSetShaderResources = [](uint32_t first, uint32_t count, ID3D11ShaderResourceView* const*) {
    Record("PSSetShaderResources " + std::to_string(first) + " " + std::to_string(count));
  };
  t.PSSetSamplers = [](uint32_t first, uint32_t count, ID3D11SamplerState* const*) {
    Record("PSSetSamplers " + std::to_string(first) + " " + std::to_string(count));
  };
  t.IASetInputLayout = [](ID3D11InputLayout*) { Record("IASetInputLayout"); };
  t.IASetVertexBuffer = [](ID3D11Buffer*, uint32_t stride) { Record("IASetVertexBuffer " + std::to_string(stride)); };
  t.IASetIndexBuffer = [](ID3D11Buffer*, int32_t) { Record("IASetIndexBuffer"); };
  t.IASetPrimitiveTopology = [](int32_t topology) { Record("IASetPrimitiveTopology " + std::to_string(topology)); };
  t.OMSetBlendState = [](ID3D11BlendState*, const float*, uint32_t) { Record("OMSetBlendState"); };
  t.OMSetDepthStencilState = [](ID3D11DepthStencilState*, uint32_t) { Record("OMSetDepthStencilState"); };
  t.OMSetRenderTargets = [](uint32_t, ID3D11RenderTargetView* const*, ID3D11DepthStencilView* depth) {
    Record("OMSetRenderTargets");
    g_fake->boundDepth = depth;
  };
  t.ClearDepthStencil = [](ID3D11DepthStencilView* view) {
    Record("ClearDepthStencil " + std::to_string(reinterpret_cast<uintptr_t>(view)));
  };
  t.RSSetState = [](ID3D11RasterizerState*) { Record("RSSetState"); };
  t.RSSetViewport = [](const ZkD3D11Viewport*) { Record("RSSetViewport"); };
  t.Draw = [](uint32_t count, uint32_t first) {
    Record("Draw " + std::to_string(count));
    g_fake->lastDrawFirst = int64_t(first);
  };
  t.DrawIndexed = [](uint32_t count, uint32_t firstIndex, int32_t baseVertex) {
    Record("DrawIndexed " + std::to_string(count) + " " + std::to_string(firstIndex));
    g_fake->lastDrawFirst = baseVertex;
    g_fake->indexedDraws.emplace_back(count, baseVertex);
  };
  t.Flush = [] { Record("Flush"); };
  t.MapBuffer = [](ID3D11Buffer* buffer, int32_t type, ZkD3D11Mapped* mapped) {
    Record("Map");
    g_fake->mapTypes.push_back(type);
    if (g_fake->mapFails) {
      *mapped = {};
      return int32_t(0x887A0005);  // device removed
    }
    *mapped = {g_fake->bufferMemory[buffer].data(), 0, 0};
    return int32_t(0);
  };
  t.UnmapBuffer = [](ID3D11Buffer*) { Record("Unmap"); };
  t.UpdateBuffer = [](ID3D11Buffer*, const void*) { Record("UpdateBuffer"); };
  t.CreateBuffer = [](const ZkD3D11BufferDesc* desc, const ZkD3D11SubresourceData* data, ID3D11Buffer** out,
                      int32_t) {
    Record("CreateBuffer " + std::to_string(desc->ByteWidth));
    *out = g_fake->NewObject<ID3D11Buffer>();
    g_fake->bufferMemory[*out].assign(desc->ByteWidth, 0);
    if (data) std::memcpy(g_fake->bufferMemory[*out].data(), data->pSysMem, desc->ByteWidth);
    g_fake->lastBufferWidth = desc->ByteWidth;
    return int32_t(0);
  };
  t.CreateBlendState = [](const ZkD3D11BlendDesc*, ID3D11BlendState** out) {
    Record("CreateBlendState");
    *out = g_fake->NewObject<ID3D11BlendState>();
    return int32_t(0);
  };
  t.CreateDepthStencilState = [](const ZkD3D11DepthStencilDesc*, ID3D11DepthStencilState** out) {
    Record("CreateDepthStencilState");
    *out = g_fake->NewObject<ID3D11DepthStencilState>();
    return int32_t(0);
  };
  t.CreateRasterizerState = [](const ZkD3D11RasterizerDesc*, ID3D11RasterizerState** out) {
    Record("CreateRasterizerState");
    *out = g_fake->NewObject<ID3D11RasterizerState>();
    return int32_t(0);
  };
  t.CreateSamplerState = [](const ZkD3D11SamplerDesc*, ID3D11SamplerState** out) {
    Record("CreateSamplerState");
    *out = g_fake->NewObject<ID3D11SamplerState>();
    return int32_t(0);
  };
  t.ReleaseBuffer = [](ID3D11Buffer* o) {
    Record("ReleaseBuffer");
    g_fake->Release(o);
  };
  t.ReleaseBlendState = [](ID3D11BlendState* o) {
    Record("ReleaseBlendState");
    g_fake->Release(o);
  };
  t.ReleaseDepthStencilState = [](ID3D11DepthStencilState* o) {
    Record("ReleaseDepthStencilState");
    g_fake->Release(o);
  };
  t.ReleaseRasterizerState = [](ID3D11RasterizerState* o) {
    Record("ReleaseRasterizerState");
    g_fake->Release(o);
  };
  t.ReleaseSamplerState = [](ID3D11SamplerState* o) {
    Record("ReleaseSamplerState");
    g_fake->Release(o);
  };
  t.GetTextureDesc = [](ID3D11Texture2D* texture, ZkD3D11Texture2DDesc* desc) {
    *desc = {};
    auto it = g_fake->textureSizes.find(texture);
    if (it != g_fake->textureSizes.end()) {
      desc->Width = it->second.first;
      desc->Height = it->second.second;
    }
  };
  t.GetRenderTargetViewMip = [](ID3D11RenderTargetView*) { return int32_t(0); };
  return t;
}

float FloatAt(const uint8_t* base, uint32_t offset) {
  float v;
  std::memcpy(&v, base + offset, 4);
  return v;
}

int32_t IntAt(const uint8_t* base, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, base + offset, 4);
  return v;
}

// A device with the standard vertex buffer (mapped) and the standard constant buffers.
class ZkGraphicsD3D11Cache : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  void Start() {
    fake_ = FakeDevice();
    g_fake = &fake_;
    D3D11Cache_ResetRecord();
    g_D3D11Calls = FakeCalls();
    ASSERT_EQ(G_D3D11_CreateStandardVertexBuffer(), 0);
    ASSERT_EQ(G_D3D11_CreateStandardConstantBuffers(), 0);
    g_D3D11VertexBatch.textureMode = 1;
    g_D3D11VertexBatch.topology = ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    g_D3D11StateCache.topology = ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    D3D11Batch_MapIfNeeded();
    fake_.calls.clear();
    fake_.mapTypes.clear();
  }

  void Stop() {
    fake_.device = 1;
    G_D3D11_ReleaseSamplerStates();
    G_D3D11_ReleaseRasterizerStates();
    G_D3D11_ReleaseDepthStencilStates();
    G_D3D11_ReleaseBlendStates();
    G_D3D11_DeleteStandardConstantBuffers();
    G_D3D11_ReleaseCommonVertexBuffer();
    G_D3D11_ReleaseCommonIndexBuffer();
    G_D3D11_ReleaseStandardVertexBuffer();
    EXPECT_TRUE(fake_.liveObjects.empty()) << fake_.liveObjects.size() << " objects left";
    D3D11Cache_ResetRecord();
    g_D3D11Calls = {};
    g_fake = nullptr;
  }

  // One vertex waits in the batch, so that a flush shows as a Draw.
  void HoldOneVertex() {
    ASSERT_NE(D3D11Batch_Append(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 1), nullptr);
    fake_.calls.clear();
  }

  uint8_t* Constants(D3D11StandardConstantBuffer which) { return g_D3D11StateCache.standard[which]->systemCopy; }

  FakeDevice fake_;
};

D3D11DeviceStateCache& C = g_D3D11StateCache;

// ---------------------------------------------------------------------------------------
// The setter rule.

TEST_F(ZkGraphicsD3D11Cache, SetterRuleTable) {
  ID3D11VertexShader* const shader = reinterpret_cast<ID3D11VertexShader*>(uintptr_t(0x900));
  ID3D11InputLayout* const layout = reinterpret_cast<ID3D11InputLayout*>(uintptr_t(0x910));
  struct Row {
    const char* what;
    std::function<void()> before;  // puts the cache into the row's starting state
    std::function<int32_t()> call;
    int32_t refresh;
    int32_t result;
    bool flushed;
    const char* sent;  // a device call the setter makes at once, or "" for none
    std::function<bool()> marks;
  };
  const auto none = [] {};
  const auto noMarks = [] { return !C.stateChanged && !C.blend.dirty && !C.rasterizer.dirty && !C.depthStencil.dirty; };
  const Row rows[] = {
      {"blend mode changed", none, [] { return G_D3D11_ChangeBlendMode(1, 0); }, 0, 0, true, "",
       [] { return C.blend.dirty && C.stateChanged && C.blend.blendMode == 1; }},
      {"blend mode unchanged", [] { C.blend.blendMode = 1; }, [] { return G_D3D11_ChangeBlendMode(1, 0); }, 0, 0,
       false, "", noMarks},
      {"blend mode unchanged under refresh: stored again, no flush", [] { C.blend.blendMode = 1; },
       [] { return G_D3D11_ChangeBlendMode(1, 0); }, 1, 0, false, "", [] { return C.blend.dirty && C.stateChanged; }},
      {"keep-target-alpha alone changes the blend", none, [] { return G_D3D11_ChangeBlendMode(0, 1); }, 0, 0, true,
       "", [] { return C.blend.dirty == 1; }},
      {"cull mode 1 is BACK", none, [] { return G_D3D11_ChangeCullMode(1); }, 0, 0, true, "",
       [] { return C.rasterizer.dirty && C.rasterizer.desc.CullMode == ZK_D3D11_CULL_BACK; }},
      {"depth write", none, [] { return G_D3D11_ChangeDepthWrite(7); }, 0, 0, true, "",
       [] { return C.depthStencil.dirty && C.depthStencil.desc.DepthWriteMask == ZK_D3D11_DEPTH_WRITE_MASK_ALL; }},
      {"one sampler's filter", none, [] { return G_D3D11_ChangeSamplerFilter(21, 3); }, 0, 0, true, "",
       [] { return C.samplers.dirty[3] && !C.samplers.dirty[2] && C.samplers.anyDirty && C.drawMode == -1; }},
      {"sampler index 16 does nothing", none, [] { return G_D3D11_ChangeSamplerFilter(21, 16); }, 0, 0, false, "",
       [] { return !C.samplers.anyDirty; }},
      {"address mode of sampler 16 is refused", none, [] { return G_D3D11_ChangeTextureAddressU(1, 16); }, 0, -1,
       false, "", [] { return !C.samplers.anyDirty; }},
      {"alpha-test reference: a constant, no state mark", none, [] { return G_D3D11_ChangeAlphaTestRef(128); }, 0, 0,
       true, "", [] { return !C.stateChanged && C.standard[D3D11_CB_PS_BASE]->changed; }},
      {"colour-times-alpha always flushes", none, [] { return G_D3D11_ChangeColorMulAlpha(0); }, 0, 0, true, "",
       [] { return C.standard[D3D11_CB_PS_BASE]->changed == 1; }},
      {"fog colour", none, [] { return G_D3D11_ChangeFogColor(0x336699); }, 0, 0, true, "",
       [] { return C.stateChanged && C.standard[D3D11_CB_COMMON]->changed; }},
      {"fog start and end flush even when unchanged", none, [] { return G_D3D11_ChangeFogStartEnd(0.0f, 0.0f); }, 0,
       0, true, "", [] { return C.stateChanged == 1; }},
      {"a user vertex shader is bound at once and marks the state", none,
       [=] { return G_D3D11_ChangeVertexShader(shader, 0); }, 0, 0, false, "VSSetShader",
       [] { return C.stateChanged == 1; }},
      {"a library vertex shader marks nothing", none, [=] { return G_D3D11_ChangeVertexShader(shader, 1); }, 0, 0,
       false, "VSSetShader", noMarks},
      {"the bound vertex shader again", [=] { C.vertexShader = shader, C.vertexShaderLibrary = 1; },
       [=] { return G_D3D11_ChangeVertexShader(shader, 1); }, 0, 0, false, "", noMarks},
      {"the bound vertex shader again under refresh is sent",
       [=] { C.vertexShader = shader, C.vertexShaderLibrary = 1; },
       [=] { return G_D3D11_ChangeVertexShader(shader, 1); }, 1, 0, false, "VSSetShader", noMarks},
      {"no input layout is stored but not sent", [=] { C.inputLayout = layout; },
       [] { return G_D3D11_ChangeInputLayout(nullptr); }, 0, 0, false, "",
       [] { return C.inputLayout == nullptr && C.stateChanged; }},
      {"topology is sent without a flush", none,
       [] { return G_D3D11_ChangePrimitiveTopology(ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST); }, 0, 0, false,
       "IASetPrimitiveTopology 2", noMarks},
      {"viewport flushes and is sent", none, [] { return G_D3D11_ChangeViewportRect(0, 0, 320, 240); }, 0, 0, true,
       "RSSetViewport", noMarks},
      {"viewport: depth range alone is not a change", [] { C.viewport = {0, 0, 320, 240, 0, 1}; },
       [] {
         const ZkD3D11Viewport v = {0, 0, 320, 240, 0.5f, 0.75f};
         return G_D3D11_ChangeViewport(&v);
       },
       0, 0, false, "", noMarks},
      {"view matrix: no comparison, no flush", none,
       [] {
         Mat4F m = {};
         return D3D11Cache_ChangeViewMatrix(&m);
       },
       0, 0, false, "", [] { return C.standard[D3D11_CB_VS_BASE]->changed == 1; }},
      {"draw texture marks presence and change", none,
       [] { return G_D3D11_ChangeDrawTexture(reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0x920)), nullptr); }, 0, 0,
       true, "", [] { return C.presenceChanged && C.textureChanged && C.stateChanged; }},
      {"another view of the same draw texture is no change",
       [] { C.drawTexture = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0x920)); },
       [] {
         return G_D3D11_ChangeDrawTexture(reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0x920)),
                                          reinterpret_cast<ID3D11ShaderResourceView*>(uintptr_t(0x930)));
       },
       0, 0, false, "", [] { return !C.presenceChanged && !C.textureChanged; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Stop();
    Start();
    row.before();
    HoldOneVertex();
    C.stateChanged = 0;
    for (D3D11ConstantBuffer* b : C.standard) b->changed = 0;
    C.refresh = row.refresh;
    EXPECT_EQ(row.call(), row.result);
    C.refresh = 0;
    EXPECT_EQ(fake_.Has("Draw 1"), row.flushed);
    if (row.sent[0]) {
      EXPECT_TRUE(fake_.Has(row.sent)) << row.sent;
    } else {
      for (const std::string& c : fake_.calls) {
        EXPECT_TRUE(c == "Unmap" || c == "Map" || c.compare(0, 4, "Draw") == 0 || c.compare(0, 2, "IA") == 0 ||
                    c == "VSSetShader" || c.compare(0, 6, "Update") == 0)
            << "unexpected call " << c;
      }
    }
    EXPECT_TRUE(row.marks());
  }
  // Without a device every setter gives -1 and touches nothing.
  Stop();
  Start();
  HoldOneVertex();
  fake_.device = 0;
  EXPECT_EQ(G_D3D11_ChangeBlendMode(5, 0), -1);
  EXPECT_EQ(G_D3D11_ChangeVertexShader(shader, 0), -1);
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(C.blend.blendMode, 0);
}

TEST_F(ZkGraphicsD3D11Cache, SetterEdgeCases) {
  EXPECT_EQ(G_D3D11_ChangeCullMode(5), 0);
  EXPECT_EQ(C.rasterizer.desc.CullMode, ZK_D3D11_CULL_NONE);
  C.rasterizer.dirty = 0;
  HoldOneVertex();
  EXPECT_EQ(G_D3D11_ChangeCullMode(0), 0);
  EXPECT_FALSE(fake_.Has("Draw")) << "0 maps to NONE as well: unchanged";
  EXPECT_EQ(C.rasterizer.dirty, 0);

  // Draw mode 3 flushes, then refuses, leaving the samplers as they were.
  HoldOneVertex();
  EXPECT_EQ(G_D3D11_ChangeDrawMode(3), -1);
  EXPECT_TRUE(fake_.Has("Draw 2")) << "the vertices held since the cull-mode call go out too";
  EXPECT_EQ(C.samplers.anyDirty, 0);
  EXPECT_EQ(G_D3D11_ChangeDrawMode(1), 0);
  for (const ZkD3D11SamplerDesc& s : C.samplers.desc) EXPECT_EQ(s.Filter, ZK_D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT);
  EXPECT_EQ(C.drawMode, 1);

  EXPECT_EQ(G_D3D11_ChangeMaxAnisotropy(0, -1), 0);
  EXPECT_EQ(C.samplers.desc[15].MaxAnisotropy, 1u);
  EXPECT_EQ(C.maxAnisotropy, 1);
  EXPECT_EQ(G_D3D11_ChangeMaxAnisotropy(40, -1), 0);
  EXPECT_EQ(C.samplers.desc[0].MaxAnisotropy, 16u);
  EXPECT_EQ(G_D3D11_ChangeMaxAnisotropy(2, 4), 0);
  EXPECT_EQ(C.maxAnisotropy, -1) << "one sampler differs now";

  // Lights: disabling the only enabled light 3 leaves the highest index at 0.
  EXPECT_EQ(D3D11Cache_ChangeLightEnable(3, 1), 0);
  EXPECT_EQ(C.highestLight, 3);
  EXPECT_EQ(D3D11Cache_ChangeLightEnable(3, 0), 0);
  EXPECT_EQ(C.highestLight, 0);
  EXPECT_EQ(D3D11Cache_ChangeLightEnable(6, 1), -1);

  // Texture address of all samplers: unchanged only when all hold it.
  EXPECT_EQ(G_D3D11_ChangeTextureAddressUVW(1, -1), 0);
  C.samplers.anyDirty = 0;
  for (int32_t& d : C.samplers.dirty) d = 0;
  C.samplers.desc[9].AddressV = 3;
  EXPECT_EQ(G_D3D11_ChangeTextureAddressUVW(1, -1), 0);
  EXPECT_EQ(C.samplers.dirty[9], 1);
}

TEST_F(ZkGraphicsD3D11Cache, RenderTargetsBindOnlyAtOneSize) {
  auto* small = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0xA00));
  auto* large = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0xA10));
  auto* small2 = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0xA20));
  fake_.textureSizes[small] = {100, 100};
  fake_.textureSizes[large] = {200, 200};
  fake_.textureSizes[small2] = {100, 100};
  auto* view = reinterpret_cast<ID3D11RenderTargetView*>(uintptr_t(0xB00));
  auto* view1 = reinterpret_cast<ID3D11RenderTargetView*>(uintptr_t(0xB10));
  EXPECT_EQ(G_D3D11_ChangeRenderTarget(small, view, 0), 0);
  EXPECT_EQ(fake_.Count("OMSetRenderTargets"), 1);
  EXPECT_EQ(G_D3D11_ChangeRenderTarget(large, view1, 1), 0);
  EXPECT_EQ(fake_.Count("OMSetRenderTargets"), 1) << "two sizes: nothing is bound";
  EXPECT_EQ(C.renderTargetTexture[1], large) << "but the target is stored";
  EXPECT_EQ(G_D3D11_ChangeRenderTarget(small2, view1, 1), 0);
  EXPECT_EQ(fake_.Count("OMSetRenderTargets"), 2);
  EXPECT_EQ(G_D3D11_ChangeRenderTarget(small2, view, 8), -1);
}

// The depth view goes to the device only while the depth-stencil state tests or writes
// depth or stencil; a bound view that neither reads nor writes changes no pixel.
TEST_F(ZkGraphicsD3D11Cache, DepthViewIsBoundOnlyWhileUsed) {
  auto* colour = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0xA00));
  auto* depthTexture = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0xA10));
  fake_.textureSizes[colour] = {64, 48};
  fake_.textureSizes[depthTexture] = {64, 48};
  auto* target = reinterpret_cast<ID3D11RenderTargetView*>(uintptr_t(0xB00));
  auto* depth = reinterpret_cast<ID3D11DepthStencilView*>(uintptr_t(0xC00));
  ASSERT_EQ(G_D3D11_ChangeRenderTarget(colour, target, 0), 0);
  ASSERT_EQ(G_D3D11_ChangeDepthStencilTarget(depthTexture, depth), 0);
  EXPECT_EQ(fake_.boundDepth, nullptr) << "depth and stencil are off after a reset";
  struct Case {
    int32_t depthOn, stencilOn;
    ID3D11DepthStencilView* bound;
  };
  const Case cases[] = {{1, 0, depth}, {0, 0, nullptr}, {0, 1, depth}, {1, 1, depth}, {0, 0, nullptr}};
  for (const Case& c : cases) {
    C.depthStencil.desc.DepthEnable = c.depthOn;
    C.depthStencil.desc.StencilEnable = c.stencilOn;
    C.depthStencil.dirty = 1;
    ASSERT_EQ(G_D3D11_ApplyDepthStencilState(), 0);
    EXPECT_EQ(fake_.boundDepth, c.bound) << "depth " << c.depthOn << " stencil " << c.stencilOn;
    EXPECT_EQ(C.boundDepthView, c.bound);
  }
  // A state that keeps the view's use binds nothing again.
  const int binds = fake_.Count("OMSetRenderTargets");
  C.depthStencil.desc.DepthFunc = 4;
  C.depthStencil.dirty = 1;
  ASSERT_EQ(G_D3D11_ApplyDepthStencilState(), 0);
  EXPECT_EQ(fake_.Count("OMSetRenderTargets"), binds);
}

// A clear of a view that is not bound waits until the view is bound, and is made before
// the binding; a clear of the bound view is made at once; a view that goes away drops its
// waiting clear.
TEST_F(ZkGraphicsD3D11Cache, DepthClearWaitsForTheBinding) {
  auto* colour = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0xA00));
  auto* depthTexture = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0xA10));
  fake_.textureSizes[colour] = {64, 48};
  fake_.textureSizes[depthTexture] = {64, 48};
  auto* target = reinterpret_cast<ID3D11RenderTargetView*>(uintptr_t(0xB00));
  auto* depth = reinterpret_cast<ID3D11DepthStencilView*>(uintptr_t(0xC00));
  auto* other = reinterpret_cast<ID3D11DepthStencilView*>(uintptr_t(0xC10));
  const std::string clearDepth = "ClearDepthStencil " + std::to_string(uintptr_t(0xC00));
  const std::string clearOther = "ClearDepthStencil " + std::to_string(uintptr_t(0xC10));
  ASSERT_EQ(G_D3D11_ChangeRenderTarget(colour, target, 0), 0);
  ASSERT_EQ(G_D3D11_ChangeDepthStencilTarget(depthTexture, depth), 0);
  fake_.calls.clear();

  // Frames of 2D drawing: the clears wait, the view stays away from the device.
  G_D3D11_ClearDepthTarget(depth);
  G_D3D11_ClearDepthTarget(depth);
  EXPECT_FALSE(fake_.Has("ClearDepthStencil"));
  EXPECT_EQ(C.pendingDepthClear, depth);

  // Depth on: one clear, then the binding.
  G_D3D11_ChangeDepthEnable(1);
  ASSERT_EQ(G_D3D11_ApplyDepthStencilState(), 0);
  ASSERT_EQ(fake_.Count(clearDepth), 1);
  const auto at = [&](const std::string& call) {
    return std::find(fake_.calls.begin(), fake_.calls.end(), call) - fake_.calls.begin();
  };
  EXPECT_LT(at(clearDepth), at("OMSetRenderTargets"));
  EXPECT_EQ(fake_.boundDepth, depth);
  EXPECT_EQ(C.pendingDepthClear, nullptr);

  // Bound: at once.
  G_D3D11_ClearDepthTarget(depth);
  EXPECT_EQ(fake_.Count(clearDepth), 2);
  EXPECT_EQ(C.pendingDepthClear, nullptr);

  // A second unbound view while one waits: the first is cleared now.
  G_D3D11_ChangeDepthEnable(0);
  ASSERT_EQ(G_D3D11_ApplyDepthStencilState(), 0);
  EXPECT_EQ(fake_.boundDepth, nullptr);
  G_D3D11_ClearDepthTarget(depth);
  G_D3D11_ClearDepthTarget(other);
  EXPECT_EQ(fake_.Count(clearDepth), 3);
  EXPECT_EQ(fake_.Count(clearOther), 0);
  EXPECT_EQ(C.pendingDepthClear, other);

  // The waiting view goes away: its clear is dropped; a null view asks nothing.
  G_D3D11_ForgetDepthView(other);
  G_D3D11_ClearDepthTarget(nullptr);
  EXPECT_EQ(C.pendingDepthClear, nullptr);
  G_D3D11_ChangeDepthEnable(1);
  ASSERT_EQ(G_D3D11_ApplyDepthStencilState(), 0);
  EXPECT_EQ(fake_.Count(clearOther), 0);
  EXPECT_EQ(fake_.Count(clearDepth), 3) << "the bound view had no clear waiting";
}

// ---------------------------------------------------------------------------------------
// The vertex batch.

TEST_F(ZkGraphicsD3D11Cache, BatchFlushesAtTheCapacityEdge) {
  uint8_t* const base = g_D3D11VertexBatch.mappedBase;
  ASSERT_NE(base, nullptr);
  // 8191 quads of four VERTEX2D corners fit; the 8192nd flushes them, drawn indexed in parts
  // up to each hand-over mark (2048 quads of six indices each) from vertex 0.
  EXPECT_EQ(D3D11Batch_AppendQuads(1), base);
  for (int i = 1; i < 8191; i++) ASSERT_NE(D3D11Batch_AppendQuads(1), nullptr);
  EXPECT_FALSE(fake_.Has("Draw"));
  EXPECT_EQ(g_D3D11VertexBatch.writePointer, base + 8191 * 4 * 28);
  fake_.indexedDraws.clear();
  ASSERT_NE(D3D11Batch_AppendQuads(1), nullptr);
  const std::vector<std::pair<uint32_t, int32_t>> parts = {{12288, 0}, {12288, 8192}, {12288, 16384}, {12282, 24576}};
  EXPECT_EQ(fake_.indexedDraws, parts) << "six indices a quad";
  EXPECT_EQ(fake_.Count("Flush"), 3);
  EXPECT_TRUE(fake_.Has("IASetVertexBuffer 28"));
  EXPECT_EQ(fake_.Count("IASetIndexBuffer"), 1);
  EXPECT_EQ(g_D3D11VertexBatch.vertexCount, 4);

  // A topology change flushes a nearly empty batch; the flush sends the new topology. The
  // quads' index buffer stays bound.
  fake_.calls.clear();
  D3D11Batch_Append(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4);
  EXPECT_TRUE(fake_.Has("DrawIndexed 6 0"));
  fake_.calls.clear();
  D3D11Batch_Flush(-1);
  EXPECT_TRUE(fake_.Has("IASetPrimitiveTopology 5"));
  EXPECT_TRUE(fake_.Has("Draw 4"));
  EXPECT_GT(fake_.modelFlushes, 0);
  fake_.calls.clear();
  ASSERT_NE(D3D11Batch_AppendQuads(2), nullptr);
  D3D11Batch_Flush(-1);
  EXPECT_TRUE(fake_.Has("DrawIndexed 12 0"));
  EXPECT_FALSE(fake_.Has("IASetIndexBuffer"));

  // Plain vertices keep the capacity rule: 32767 fit, the 32768th flushes first.
  D3D11Batch_Flush(-1);
  fake_.calls.clear();
  const int32_t lines = ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
  ASSERT_NE(D3D11Batch_Append(lines, 32767), nullptr);
  EXPECT_FALSE(fake_.Has("Draw"));
  ASSERT_NE(D3D11Batch_Append(lines, 1), nullptr);
  EXPECT_TRUE(fake_.Has("Draw 32767"));
  EXPECT_EQ(D3D11Batch_Append(lines, 32768), nullptr) << "more than a batch holds";
  EXPECT_EQ(D3D11Batch_AppendQuads(8193), nullptr);
  EXPECT_EQ(D3D11Batch_AppendQuads(0), nullptr);
}

// The quads' index buffer holds each quad's triangles (0, 1, 2) and (3, 2, 1); it is made
// and released with the vertex buffer.
TEST_F(ZkGraphicsD3D11Cache, QuadIndexBuffer) {
  ID3D11Buffer* indices = g_D3D11VertexBatch.quadIndices;
  ASSERT_NE(indices, nullptr);
  const std::vector<uint8_t>& bytes = fake_.bufferMemory[indices];
  ASSERT_EQ(bytes.size(), size_t(D3D11_QUAD_INDEX_COUNT) * 2);
  uint16_t first[12];
  std::memcpy(first, bytes.data(), sizeof(first));
  const uint16_t expected[12] = {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5};
  EXPECT_TRUE(std::equal(first, first + 12, expected));

  // Bound with its 16-bit format even where another buffer of another size was bound.
  g_D3D11StateCache.indexBuffer = indices;
  g_D3D11StateCache.indexFormat = ZK_DXGI_FORMAT_R32_UINT;
  ASSERT_NE(D3D11Batch_AppendQuads(1), nullptr);
  D3D11Batch_Flush(-1);
  EXPECT_TRUE(fake_.Has("IASetIndexBuffer"));
  EXPECT_EQ(g_D3D11StateCache.indexFormat, ZK_DXGI_FORMAT_R16_UINT);

  G_D3D11_ReleaseStandardVertexBuffer();
  EXPECT_EQ(g_D3D11VertexBatch.quadIndices, nullptr);
  EXPECT_EQ(g_D3D11StateCache.indexBuffer, nullptr) << "the cache forgets the released buffer";
  EXPECT_EQ(fake_.liveObjects.count(indices), 0u);
  ASSERT_EQ(G_D3D11_CreateStandardVertexBuffer(), 0);
  D3D11Batch_MapIfNeeded();
  EXPECT_NE(g_D3D11VertexBatch.quadIndices, nullptr);
}

// Batches follow each other through the buffer, each mapped without overwriting what the
// earlier draws read and drawn from its own first vertex; a batch that no longer fits behind
// the last one starts the buffer over (discarded), and a batch that outgrows the rest of the
// buffer is drawn first.
TEST_F(ZkGraphicsD3D11Cache, BatchesFollowEachOtherThroughTheBuffer) {
  D3D11VertexBatch& b = g_D3D11VertexBatch;
  uint8_t* const base = b.mappedBase;
  EXPECT_EQ(D3D11Batch_AppendQuads(1), base);
  D3D11Batch_Flush(-1);
  EXPECT_TRUE(fake_.Has("DrawIndexed 6 0"));
  EXPECT_EQ(fake_.lastDrawFirst, 0);
  ASSERT_EQ(fake_.mapTypes.size(), 1u);
  EXPECT_EQ(fake_.mapTypes.back(), ZK_D3D11_MAP_WRITE_NO_OVERWRITE);
  EXPECT_EQ(D3D11Batch_AppendQuads(1), base + 4 * 28);
  D3D11Batch_Flush(-1);
  EXPECT_EQ(fake_.lastDrawFirst, 4);

  // Untextured vertices (20 bytes) start on a whole vertex of their own: 224 bytes are in
  // use, so at 240, vertex 12.
  b.textureMode = 0;
  EXPECT_EQ(D3D11Batch_AppendQuads(1), base + 240);
  D3D11Batch_Flush(-1);
  EXPECT_EQ(fake_.lastDrawFirst, 12);
  b.textureMode = 1;

  // Fill the buffer to 30000 VERTEX2D (840000 bytes past 320): the next batch of 8000 does not
  // fit behind them and starts the buffer over.
  const int32_t lines = ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
  uint8_t* at = D3D11Batch_Append(lines, 30000);
  EXPECT_EQ(at, base + 336);
  D3D11Batch_Flush(-1);
  EXPECT_EQ(fake_.lastDrawFirst, 12);
  const size_t maps = fake_.mapTypes.size();
  EXPECT_EQ(D3D11Batch_Append(lines, 8000), base);
  EXPECT_EQ(fake_.mapTypes.size(), maps + 1);
  EXPECT_EQ(fake_.mapTypes.back(), ZK_D3D11_MAP_WRITE_DISCARD);
  D3D11Batch_Flush(-1);
  EXPECT_EQ(fake_.lastDrawFirst, 0);

  // Quads appended one at a time until the rest of the buffer is used up: the quads so far
  // are drawn (in parts up to each hand-over, from vertex 8000 on), and the next starts the
  // buffer over. 224000 bytes in use; (1048576 - 224000) / 112 = 7362 quads fit.
  fake_.calls.clear();
  fake_.indexedDraws.clear();
  for (int i = 0; i < 7362; i++) ASSERT_NE(D3D11Batch_AppendQuads(1), nullptr);
  EXPECT_FALSE(fake_.Has("Draw"));
  EXPECT_EQ(D3D11Batch_AppendQuads(1), base);
  ASSERT_FALSE(fake_.indexedDraws.empty());
  EXPECT_EQ(fake_.indexedDraws.front().second, 8000);
  uint32_t indices = 0;
  for (const auto& d : fake_.indexedDraws) indices += d.first;
  EXPECT_EQ(indices, 44172u);
  EXPECT_EQ(fake_.mapTypes.back(), ZK_D3D11_MAP_WRITE_DISCARD);
  D3D11Batch_Flush(-1);
  EXPECT_EQ(fake_.lastDrawFirst, 0);
}

// Vertices that are dropped (a skipped batch, the library's end) are drawn by nothing: the
// next batch writes over them.
TEST_F(ZkGraphicsD3D11Cache, DroppedVerticesLeaveTheirRoom) {
  uint8_t* const first = D3D11Batch_AppendQuads(3);
  g_D3D11VertexBatch.skip = 1;
  D3D11Batch_Flush(-1);
  g_D3D11VertexBatch.skip = 0;
  EXPECT_EQ(D3D11Batch_AppendQuads(1), first);
  fake_.endRequested = 1;
  D3D11Batch_Flush(-1);
  fake_.endRequested = 0;
  EXPECT_EQ(D3D11Batch_AppendQuads(1), first);
  D3D11Batch_Flush(-1);
  EXPECT_EQ(fake_.Count("DrawIndexed"), 1);
}

// After a present the next frame starts the buffer over: frames of 5000 quads (560000 bytes
// each, so that behind the last frame a frame would reach the buffer's end) are one batch
// each from vertex 0, never split at the buffer's end.
TEST_F(ZkGraphicsD3D11Cache, EachFrameStartsTheBufferOver) {
  D3D11VertexBatch& b = g_D3D11VertexBatch;
  uint8_t* const base = b.mappedBase;
  for (int frame = 0; frame < 3; frame++) {
    fake_.calls.clear();
    fake_.indexedDraws.clear();
    EXPECT_EQ(D3D11Batch_AppendQuads(1), base) << frame;
    for (int i = 1; i < 5000; i++) ASSERT_NE(D3D11Batch_AppendQuads(1), nullptr);
    EXPECT_FALSE(fake_.Has("Map")) << frame;
    D3D11Batch_Flush(-1);
    ASSERT_FALSE(fake_.indexedDraws.empty()) << frame;
    EXPECT_EQ(fake_.indexedDraws.front().second, 0) << frame;
    uint32_t indices = 0;
    for (const auto& d : fake_.indexedDraws) indices += d.first;
    EXPECT_EQ(indices, 30000u) << frame;
    b.verticesSinceFlush = 7;
    D3D11Batch_FramePresented();
    EXPECT_EQ(b.verticesSinceFlush, 0);
    EXPECT_EQ(fake_.mapTypes.back(), ZK_D3D11_MAP_WRITE_DISCARD) << frame;
  }
  // Nothing written since: the buffer is not mapped again. A batch still held stays where it is.
  const size_t maps = fake_.mapTypes.size();
  D3D11Batch_FramePresented();
  uint8_t* const held = D3D11Batch_AppendQuads(1);
  EXPECT_EQ(held, base);
  D3D11Batch_FramePresented();
  EXPECT_EQ(fake_.mapTypes.size(), maps);
  EXPECT_EQ(b.writePointer, base + 4 * 28);
}

TEST_F(ZkGraphicsD3D11Cache, BatchFlushWithoutVerticesOrAfterTheEndRequest) {
  uint8_t* const base = g_D3D11VertexBatch.mappedBase;
  EXPECT_EQ(D3D11Batch_Flush(-1), 0);
  EXPECT_TRUE(fake_.calls.empty()) << "nothing to draw, the buffer stays mapped";
  EXPECT_EQ(g_D3D11VertexBatch.mappedBase, base);
  EXPECT_EQ(g_D3D11VertexBatch.writePointer, base);

  D3D11Batch_Append(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3);
  fake_.endRequested = 1;
  EXPECT_EQ(D3D11Batch_Flush(0), 0);
  EXPECT_FALSE(fake_.Has("Draw"));
  EXPECT_EQ(g_D3D11VertexBatch.vertexCount, 0);
  fake_.endRequested = 0;

  D3D11Batch_Append(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3);
  g_D3D11VertexBatch.skip = 1;
  D3D11Batch_Flush(0);
  EXPECT_FALSE(fake_.Has("Draw"));
  g_D3D11VertexBatch.skip = 0;

  fake_.device = 0;
  EXPECT_EQ(D3D11Batch_Flush(0), -1);
}

// Long runs of batches hand the device its queued commands every 12288 vertices drawn (a
// software device holds them all in memory until then); the count starts again at each
// hand-over and only drawn vertices count.
TEST_F(ZkGraphicsD3D11Cache, BatchHandsCommandsOverAfterManyVertices) {
  const int32_t list = ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  struct Case {
    int32_t perDraw, draws, flushes, left;
  } const cases[] = {
      {2334, 5, 0, 11670},  // five full batches of rectangles: not yet
      {2334, 6, 1, 0},      // the sixth crosses 12288; the count starts again
      {2334, 12, 2, 0},     // and the twelfth once more (14004 each)
      {2334, 8, 1, 4668},   // two batches after the hand-over
      {3, 4095, 0, 12285},  // small draws add up
      {3, 4096, 1, 0},      // exactly 12288
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.perDraw) + " x " + std::to_string(c.draws));
    g_D3D11VertexBatch.verticesSinceFlush = 0;
    fake_.calls.clear();
    for (int32_t i = 0; i < c.draws; i++) {
      ASSERT_NE(D3D11Batch_Append(list, c.perDraw), nullptr);
      D3D11Batch_Flush(0);
    }
    EXPECT_EQ(fake_.Count("Flush"), c.flushes);
    EXPECT_EQ(g_D3D11VertexBatch.verticesSinceFlush, c.left);
  }

  // A quad counts the six corners its two triangles are drawn with: 2048 quads reach the mark.
  g_D3D11VertexBatch.verticesSinceFlush = 0;
  fake_.calls.clear();
  ASSERT_NE(D3D11Batch_AppendQuads(2047), nullptr);
  D3D11Batch_Flush(0);
  EXPECT_FALSE(fake_.Has("Flush"));
  EXPECT_EQ(g_D3D11VertexBatch.verticesSinceFlush, 2047 * 6);
  ASSERT_NE(D3D11Batch_AppendQuads(1), nullptr);
  D3D11Batch_Flush(0);
  EXPECT_TRUE(fake_.Has("Flush"));
  EXPECT_EQ(g_D3D11VertexBatch.verticesSinceFlush, 0);

  // The hand-over follows the draw that crossed the mark, before the buffer is mapped again.
  g_D3D11VertexBatch.verticesSinceFlush = 12000;
  fake_.calls.clear();
  ASSERT_NE(D3D11Batch_Append(list, 300), nullptr);
  D3D11Batch_Flush(0);
  const std::vector<std::string> expected = {"Draw 300", "Flush", "Map"};
  std::vector<std::string> seen;
  for (const std::string& call : fake_.calls) {
    if (call == "Draw 300" || call == "Flush" || call == "Map") seen.push_back(call);
  }
  EXPECT_EQ(seen, expected);

  // Vertices that are not drawn (skipped, or after the end request) do not count.
  g_D3D11VertexBatch.verticesSinceFlush = 12000;
  fake_.calls.clear();
  ASSERT_NE(D3D11Batch_Append(list, 600), nullptr);
  g_D3D11VertexBatch.skip = 1;
  D3D11Batch_Flush(0);
  g_D3D11VertexBatch.skip = 0;
  ASSERT_NE(D3D11Batch_Append(list, 600), nullptr);
  fake_.endRequested = 1;
  D3D11Batch_Flush(0);
  fake_.endRequested = 0;
  EXPECT_FALSE(fake_.Has("Flush"));
  EXPECT_EQ(g_D3D11VertexBatch.verticesSinceFlush, 12000);
}

// A batch of more quads than are left before the hand-over mark is drawn in parts up to
// each mark, every part from its own first corner through the same indices, so that a
// software device never holds more than about 4096 of its triangles: 5000 quads from a
// fresh count are 2048 + 2048 + 904, and with 12000 vertices already drawn the first part
// is the 48 quads that reach 12288.
TEST_F(ZkGraphicsD3D11Cache, LargeQuadBatchGoesOutInPartsUpToEachHandOver) {
  using Draws = std::vector<std::pair<uint32_t, int32_t>>;
  struct Case {
    int32_t since, quads;
    Draws draws;
    int32_t flushes, left;
  } const cases[] = {
      {0, 5000, {{12288, 0}, {12288, 8192}, {5424, 16384}}, 2, 5424},
      {12000, 5000, {{288, 0}, {12288, 192}, {12288, 8384}, {5136, 16576}}, 3, 5136},
      {0, 2048, {{12288, 0}}, 1, 0},
      {12287, 3, {{6, 0}, {12, 4}}, 1, 12},
      {100, 10, {{60, 0}}, 0, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.since) + " + " + std::to_string(c.quads));
    D3D11Batch_FramePresented();
    g_D3D11VertexBatch.verticesSinceFlush = c.since;
    ASSERT_NE(D3D11Batch_AppendQuads(c.quads), nullptr);
    fake_.calls.clear();
    fake_.indexedDraws.clear();
    D3D11Batch_Flush(-1);
    const int32_t first = int32_t(g_D3D11VertexBatch.batchStart / 28);
    Draws expected = c.draws;
    for (auto& d : expected) d.second += first;
    EXPECT_EQ(fake_.indexedDraws, expected);
    EXPECT_EQ(fake_.Count("Flush"), c.flushes);
    EXPECT_EQ(g_D3D11VertexBatch.verticesSinceFlush, c.left);
    // Each hand-over follows the part that reached the mark.
    std::vector<std::string> order;
    for (const std::string& call : fake_.calls) {
      if (call.rfind("DrawIndexed", 0) == 0 || call == "Flush") order.push_back(call == "Flush" ? "F" : "D");
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "D");
    for (size_t i = 1; i < order.size(); i++) EXPECT_FALSE(order[i] == "F" && order[i - 1] == "F");
  }
}

TEST_F(ZkGraphicsD3D11Cache, FailedMapDropsAppends) {
  D3D11Batch_Append(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3);
  fake_.mapFails = 1;
  EXPECT_EQ(D3D11Batch_Flush(0), 0);
  EXPECT_TRUE(fake_.Has("Draw 3"));
  EXPECT_EQ(g_D3D11VertexBatch.mappedBase, nullptr);
  EXPECT_EQ(D3D11Batch_Append(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3), nullptr);
  EXPECT_EQ(g_D3D11VertexBatch.vertexCount, 0);
  // Once Map works again the next flush maps the buffer and appends go through.
  fake_.mapFails = 0;
  D3D11Batch_Flush(0);
  EXPECT_NE(D3D11Batch_Append(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3), nullptr);
}

// ---------------------------------------------------------------------------------------
// State objects.

TEST_F(ZkGraphicsD3D11Cache, BlendObjectsAreMadeOnceAndRebound) {
  for (int32_t mode : {1, 2, 1, 2, 1}) {
    ASSERT_EQ(G_D3D11_ChangeBlendMode(mode, 0), 0);
    ASSERT_EQ(G_D3D11_ApplyBlendState(), 0);
  }
  EXPECT_EQ(fake_.Count("CreateBlendState"), 2);
  EXPECT_EQ(fake_.Count("OMSetBlendState"), 5);
  EXPECT_EQ(fake_.Count("ReleaseBlendState"), 0);
  // Mode -1 uses the full description as a one-off object, released when replaced.
  G_D3D11_ChangeBlendMode(-1, 0);
  G_D3D11_ApplyBlendState();
  G_D3D11_ChangeBlendMode(1, 0);
  G_D3D11_ApplyBlendState();
  EXPECT_EQ(fake_.Count("CreateBlendState"), 3);
  EXPECT_EQ(fake_.Count("ReleaseBlendState"), 1);
}

TEST_F(ZkGraphicsD3D11Cache, SamplerRunsAndOneOffSamplers) {
  for (ZkD3D11SamplerDesc& d : C.samplers.desc) {
    d = {0, 3, 3, 3, 0.0f, 1, ZK_D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0}, -FLT_MAX, FLT_MAX};
  }
  G_D3D11_ChangeSamplerFilter(21, -1);
  G_D3D11_ChangeMaxAnisotropy(16, -1);
  G_D3D11_ChangeTextureAddressUVW(3, -1);
  C.refresh = 1;
  ASSERT_EQ(G_D3D11_ApplySamplerStates(), 0);
  C.refresh = 0;
  EXPECT_EQ(fake_.Count("PSSetSamplers 0 16"), 1);
  EXPECT_EQ(fake_.Count("CreateSamplerState"), 1) << "sixteen equal descriptions share one object";
  fake_.calls.clear();

  G_D3D11_ChangeSamplerFilter(0, 3);
  G_D3D11_ApplyDirtyStates();
  EXPECT_EQ(fake_.calls.size() - size_t(fake_.Count("CreateSamplerState")) - size_t(fake_.Count("Update")), 1u);
  EXPECT_TRUE(fake_.Has("PSSetSamplers 3 1"));
  fake_.calls.clear();

  G_D3D11_ChangeSamplerFilter(0, 2);
  G_D3D11_ChangeSamplerFilter(1, 3);
  G_D3D11_ChangeSamplerFilter(0, 5);
  G_D3D11_ApplySamplerStates();
  EXPECT_EQ(fake_.Count("PSSetSamplers"), 2);
  EXPECT_TRUE(fake_.Has("PSSetSamplers 2 2"));
  EXPECT_TRUE(fake_.Has("PSSetSamplers 5 1"));
  fake_.calls.clear();

  // Anisotropy 4 is no table value: a one-off object, released when the sampler changes.
  G_D3D11_ChangeMaxAnisotropy(4, 7);
  G_D3D11_ApplySamplerStates();
  EXPECT_EQ(C.samplers.oneOff[7], 1);
  EXPECT_EQ(fake_.Count("ReleaseSamplerState"), 0);
  G_D3D11_ChangeMaxAnisotropy(16, 7);
  G_D3D11_ApplySamplerStates();
  EXPECT_EQ(fake_.Count("ReleaseSamplerState"), 1);
  EXPECT_EQ(C.samplers.oneOff[7], 0);
}

TEST_F(ZkGraphicsD3D11Cache, DepthStencilWithStencilIsAOneOff) {
  C.depthStencil.desc.StencilReadMask = C.depthStencil.desc.StencilWriteMask = 255;
  C.depthStencil.desc.FrontFace = {1, 1, 1, 8};
  C.depthStencil.desc.BackFace = {1, 1, 1, 8};
  C.depthStencil.desc.StencilEnable = 1;
  C.depthStencil.dirty = 1;
  ASSERT_EQ(G_D3D11_ApplyDepthStencilState(), 0);
  EXPECT_EQ(C.depthStencil.oneOff, 1);
  for (ID3D11DepthStencilState* s : C.depthStencil.table) EXPECT_EQ(s, nullptr);
  C.depthStencil.desc.StencilEnable = 0;
  C.depthStencil.dirty = 1;
  ASSERT_EQ(G_D3D11_ApplyDepthStencilState(), 0);
  EXPECT_EQ(C.depthStencil.oneOff, 0);
  EXPECT_EQ(fake_.Count("ReleaseDepthStencilState"), 1);
  EXPECT_NE(C.depthStencil.table[0], nullptr);
}

// ---------------------------------------------------------------------------------------
// Constant and common buffers.

TEST_F(ZkGraphicsD3D11Cache, ConstantBuffers) {
#if defined(MORVANE_HOST_BUILD)
  HostLogClear();
#endif
  EXPECT_EQ(G_D3D11_NewConstantBuffer(100, 0), nullptr);
#if defined(MORVANE_HOST_BUILD)
  EXPECT_NE(HostLogText().find(u"定数バッファのサイズは１６の倍数である必要があります"), std::u16string::npos);
#endif
  D3D11ConstantBuffer* buffer = G_D3D11_NewConstantBuffer(96, 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->size, 96u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->systemCopy) % 16, 0u);
  for (uint32_t i = 0; i < 96; i++) ASSERT_EQ(buffer->systemCopy[i], 0);
  EXPECT_EQ(C.constantBufferCount, D3D11_CB_STANDARD_COUNT + 1);

  // Deleting a buffer bound in pixel slot 2 forgets the slot: the next bind is sent.
  ASSERT_EQ(G_D3D11_BindConstantBuffersPS(2, 1, &buffer), 0);
  EXPECT_TRUE(fake_.Has("PSSetConstantBuffers 2 1"));
  EXPECT_EQ(G_D3D11_DeleteConstantBuffer(buffer), 0);
  EXPECT_EQ(C.psConstantBuffers[2], nullptr);
  fake_.calls.clear();
  D3D11ConstantBuffer* filter = C.standard[D3D11_CB_PS_FILTER];
  ASSERT_EQ(G_D3D11_BindConstantBuffersPS(2, 1, &filter), 0);
  EXPECT_TRUE(fake_.Has("PSSetConstantBuffers 2 1"));
  fake_.calls.clear();
  ASSERT_EQ(G_D3D11_BindConstantBuffersPS(2, 1, &filter), 0);
  EXPECT_TRUE(fake_.calls.empty()) << "the same buffer again";
  EXPECT_EQ(G_D3D11_BindConstantBuffersPS(13, 2, &filter), -1);

  // Upload only what changed.
  fake_.calls.clear();
  G_D3D11_ChangeFogColor(0x336699);
  G_D3D11_ApplyDirtyStates();
  EXPECT_EQ(fake_.Count("UpdateBuffer"), 1);
  G_D3D11_ApplyDirtyStates();
  EXPECT_EQ(fake_.Count("UpdateBuffer"), 1);
}

TEST_F(ZkGraphicsD3D11Cache, ConstantByteLayout) {
  G_D3D11_ChangeAlphaTestRef(255);
  G_D3D11_ChangeAlphaTestMode(7);
  G_D3D11_ChangeFogColor(0xFF8000);
  G_D3D11_ChangeSpecularUse(1);
  G_D3D11_ChangeColorMultiply(1);
  G_D3D11_ChangeToonOutlineWidth(2.5f);
  const uint8_t* ps = Constants(D3D11_CB_PS_BASE);
  const uint8_t* common = Constants(D3D11_CB_COMMON);
  const uint8_t* vs = Constants(D3D11_CB_VS_BASE);
  EXPECT_FLOAT_EQ(FloatAt(ps, 20), 1.0f);
  EXPECT_EQ(IntAt(ps, 32), 7);
  EXPECT_FLOAT_EQ(FloatAt(ps, 48), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(ps, 56), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, 752), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, 756), float(0x80) / 255.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, 760), 0.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, 764), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(vs, 248), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(vs, 236), 2.5f);

  // The world matrix goes in transposed: row k of the buffer is column k.
  Mat4F world = {};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) world.m[r][c] = float(r * 4 + c);
  D3D11Cache_ChangeWorldMatrix(&world);
  EXPECT_FLOAT_EQ(FloatAt(vs, 176 + 0 * 16 + 3 * 4), world.m[3][0]);
  EXPECT_FLOAT_EQ(FloatAt(vs, 176 + 2 * 16 + 1 * 4), world.m[1][2]);

  // A light block: type, range squared, the cone term, attenuation; position seen through
  // the view matrix (a translation here).
  Mat4F view = {};
  for (int i = 0; i < 4; i++) view.m[i][i] = 1.0f;
  view.m[3][0] = 10.0f;
  D3D11Cache_ChangeViewMatrix(&view);
  LightParams light = {};
  light.type = 2;
  light.range = 3.0f;
  light.position = {1.0f, 2.0f, 3.0f};
  light.theta = 1.0f;
  light.phi = 1.0f;  // equal cones: the 1e5 stand-in
  light.attenuation1 = 0.25f;
  ASSERT_EQ(D3D11Cache_ChangeLight(2, &light), 0);
  const uint32_t block = 2 * 112;
  EXPECT_EQ(IntAt(common, block), 2);
  EXPECT_FLOAT_EQ(FloatAt(common, block + 16), 11.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, block + 28), 9.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, block + 76), 100000.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, block + 100), 0.25f);
  EXPECT_EQ(D3D11Cache_ChangeLight(2, &light), 0);

  // Fog start 0 and end 1500: the factors 1 and -1/1500.
  C.fogDensity = 1.0f;
  G_D3D11_ChangeFogStartEnd(0.0f, 1500.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, 736), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, 740), -1.0f / 1500.0f);
}

TEST_F(ZkGraphicsD3D11Cache, CommonVertexBufferGrowsWithSlack) {
  ASSERT_EQ(G_D3D11_GrowCommonVertexBuffer(40000), 0);
  EXPECT_EQ(C.commonVertexBufferSize, 56384u);
  EXPECT_TRUE(fake_.Has("CreateBuffer 56384"));
  fake_.calls.clear();
  ASSERT_EQ(G_D3D11_GrowCommonVertexBuffer(40000), 0);
  EXPECT_TRUE(fake_.calls.empty()) << "the next circle fits";
  // Growing a bound buffer unbinds it first.
  G_D3D11_ChangeVertexBuffer(C.commonVertexBuffer, 20);
  ASSERT_EQ(G_D3D11_GrowCommonVertexBuffer(60000), 0);
  EXPECT_EQ(C.vertexBuffer, nullptr);
  EXPECT_EQ(fake_.Count("ReleaseBuffer"), 1);
}

TEST_F(ZkGraphicsD3D11Cache, ApplyAllStatesSendsEverything) {
  ID3D11VertexShader* const shader = reinterpret_cast<ID3D11VertexShader*>(uintptr_t(0x900));
  C.vertexShader = shader;
  C.vertexShaderLibrary = 1;
  HoldOneVertex();
  G_D3D11_ApplyAllStates();
  EXPECT_TRUE(fake_.Has("Draw 1")) << "the held vertices go out first";
  EXPECT_TRUE(fake_.Has("RSSetViewport"));
  EXPECT_TRUE(fake_.Has("ClearUnusedStages"));
  EXPECT_TRUE(fake_.Has("PSSetSamplers 0 16"));
  EXPECT_TRUE(fake_.Has("RSSetState"));
  EXPECT_TRUE(fake_.Has("OMSetDepthStencilState"));
  EXPECT_TRUE(fake_.Has("OMSetBlendState"));
  EXPECT_TRUE(fake_.Has("VSSetShader"));
  EXPECT_TRUE(fake_.Has("IASetPrimitiveTopology"));
  EXPECT_EQ(fake_.Count("UpdateBuffer"), D3D11_CB_STANDARD_COUNT);
  EXPECT_TRUE(fake_.Has("VSSetConstantBuffers 0 4"));
  EXPECT_TRUE(fake_.Has("PSSetConstantBuffers 0 4"));
  EXPECT_EQ(C.refresh, 0);
}

// The preparation of a lit draw sends the core's material once it is marked changed, with its
// option words (compared with it and written behind it), and takes the vertex colours in place
// of the material's colours unless the core switches them off.
TEST_F(ZkGraphicsD3D11Cache, MaterialStepsOfTheDrawPreparation) {
  GraphicsState& g = g_GraphicsState;
  const GraphicsState saved = g;
  g.lightingOff = 1;  // the lights themselves are not under test
  g.material = MaterialParams{{0.5f, 0.25f, 1.0f, 1.0f}, {0.1f, 0.1f, 0.1f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f},
                              {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f};
  g.materialSource[0] = 1;
  g.materialSource[1] = 2;
  g.materialSource[2] = 3;
  g.materialChanged = 1;

  const struct {
    int32_t diffuseOff, specularOff;
    float diffuseUse, specularUse;
  } cases[] = {{0, 0, 1.0f, 1.0f}, {1, 0, 0.0f, 1.0f}, {0, 1, 1.0f, 0.0f}, {1, 1, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    g.vertexDiffuseOff = c.diffuseOff;
    g.vertexSpecularOff = c.specularOff;
    G_D3D11_PrepareDraw(D3D11_DRAWFLAG_KEEP_SETUP);
    const uint8_t* vs = Constants(D3D11_CB_VS_BASE);
    EXPECT_FLOAT_EQ(FloatAt(vs, 240), c.diffuseUse) << c.diffuseOff << c.specularOff;
    EXPECT_FLOAT_EQ(FloatAt(vs, 244), c.specularUse) << c.diffuseOff << c.specularOff;
  }
  EXPECT_EQ(g.materialChanged, 0);
  const uint8_t* common = Constants(D3D11_CB_COMMON);
  EXPECT_FLOAT_EQ(FloatAt(common, 672), 0.5f);
  EXPECT_FLOAT_EQ(FloatAt(common, 680), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(common, 720), 1e-11f) << "a power of 0 is kept above 0";
  EXPECT_EQ(IntAt(common, 724), 1);
  EXPECT_EQ(IntAt(common, 732), 3);

  // A core material changed without the mark stays where it is; the same material with other
  // option words counts as a change.
  g.material.diffuse.r = 0.75f;
  G_D3D11_PrepareDraw(D3D11_DRAWFLAG_KEEP_SETUP);
  EXPECT_FLOAT_EQ(FloatAt(common, 672), 0.5f);
  g.material.diffuse.r = 0.5f;
  g.materialSource[1] = 7;
  g.materialChanged = 1;
  G_D3D11_PrepareDraw(D3D11_DRAWFLAG_KEEP_SETUP);
  EXPECT_EQ(IntAt(common, 728), 7);
  g = saved;
}

}  // namespace
