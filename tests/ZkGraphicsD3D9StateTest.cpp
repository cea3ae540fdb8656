// The Direct3D 9 back end's device-side code against a recording fake of the device (the
// call table of ZkGraphicsD3D9Types.h): the cached setters (one send and one flush per
// change, nothing for an unchanged value, a forced re-send), the vertex batch and its
// capacities, the shader constant sets, the blend and texture-stage state, the draw
// preparation, the shapes' vertices and the system-memory pools.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ZkGraphicsD3D9State.h"
#include "ZkMemory.h"

namespace {

D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9VertexBatch& B = g_D3D9VertexBatch;
D3D9DeviceInfo& Info = g_D3D9DeviceInfo;
GraphicsState& G = g_GraphicsState;

// ---------------------------------------------------------------------------------------
// The recording device.

struct Call {
  std::string name;
  int64_t a, b, c;
  bool operator==(const Call& o) const { return name == o.name && a == o.a && b == o.b && c == o.c; }
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.name << "(" << c.a << ", " << c.b << ", " << c.c << ")";
}

struct FakeDevice {
  std::vector<Call> calls;
  int hasDevice = 1;
  int endRequested = 0;
  std::vector<std::vector<uint8_t>> drawnVertices;
  std::vector<std::vector<float>> constants;  // values of each constant upload
  int surfacesMade = 0;
  int failCreations = 0;  // the next n creations fail
  int released = 0;
};
FakeDevice* g_fake = nullptr;

void Record(const char* name, int64_t a = 0, int64_t b = 0, int64_t c = 0) { g_fake->calls.push_back({name, a, b, c}); }
int64_t P(const void* p) { return int64_t(reinterpret_cast<uintptr_t>(p)); }

D3D9DeviceCalls FakeCalls() {
  D3D9DeviceCalls c = {};
  c.HasObject = [] { return g_fake->hasDevice; };
  c.HasDevice = [] { return g_fake->hasDevice; };
  c.IsEndRequested = [] { return g_fake->endRequested; };
  c.SetRenderState = [](int32_t s, uint32_t v) { return Record("RS", s, v), 0; };
  c.SetSamplerState = [](uint32_t s, int32_t t, uint32_t v) { return Record("SS", s, t, v), 0; };
  c.SetTextureStageState = [](uint32_t s, int32_t t, uint32_t v) { return Record("TSS", s, t, v), 0; };
  c.SetTexture = [](uint32_t s, IDirect3DBaseTexture9* t) { return Record("Texture", s, P(t)), 0; };
  c.SetTransform = [](int32_t t, const Mat4F*) { return Record("Transform", t), 0; };
  c.SetViewport = [](const ZkD3D9Viewport* v) { return Record("Viewport", v->X, v->Width, v->Height), 0; };
  c.SetScissorRect = [](const ZkD3D9Rect* r) { return Record("Scissor", r->left, r->right, r->bottom), 0; };
  c.SetRenderTarget = [](uint32_t i, IDirect3DSurface9* s) { return Record("RenderTarget", i, P(s)), 0; };
  c.GetSurfaceSize = [](IDirect3DSurface9*, uint32_t* w, uint32_t* h) { *w = 640, *h = 480; };
  c.SetMaterial = [](const ZkD3D9Material*) { return Record("Material"), 0; };
  c.GetMaterial = [](ZkD3D9Material* m) { return std::memset(m, 0, sizeof(*m)), 0; };
  c.LightEnable = [](uint32_t i, int32_t e) { return Record("LightEnable", i, e), 0; };
  c.SetLight = [](uint32_t i, const ZkD3D9Light*) { return Record("Light", i), 0; };
  c.SetIndices = [](IDirect3DIndexBuffer9* b) { return Record("Indices", P(b)), 0; };
  c.SetStreamSource = [](uint32_t s, IDirect3DVertexBuffer9* b, uint32_t, uint32_t st) {
    return Record("Stream", s, P(b), st), 0;
  };
  c.SetFVF = [](uint32_t f) { return Record("FVF", f), 0; };
  c.SetVertexDeclaration = [](IDirect3DVertexDeclaration9* d) { return Record("Declaration", P(d)), 0; };
  c.SetVertexShader = [](IDirect3DVertexShader9* s) { return Record("VertexShader", P(s)), 0; };
  c.SetPixelShader = [](IDirect3DPixelShader9* s) { return Record("PixelShader", P(s)), 0; };
  c.SetShaderConstants = [](int32_t f, uint32_t first, const void* v, uint32_t n) {
    Record("Constants", f, first, n);
    const size_t floats = (f == 2 || f == 5) ? n : n * 4;
    const float* values = static_cast<const float*>(v);
    g_fake->constants.push_back(std::vector<float>(values, values + floats));
    return 0;
  };
  c.BeginScene = [] { return Record("BeginScene"), 0; };
  c.EndScene = [] { return Record("EndScene"), 0; };
  c.DrawPrimitiveUP = [](int32_t t, uint32_t n, const void* v, uint32_t stride) {
    Record("Draw", t, n, stride);
    const size_t vertices = G_D3D_PrimitiveCount(t, 1) == 1 ? n : t == ZK_D3DPT_LINELIST ? n * 2 : n * 3;
    const uint8_t* bytes = static_cast<const uint8_t*>(v);
    g_fake->drawnVertices.push_back(std::vector<uint8_t>(bytes, bytes + vertices * stride));
    return 0;
  };
  c.CreateSysMemSurface = [](uint32_t w, uint32_t h, int32_t f, IDirect3DSurface9** out) {
    Record("CreateSurface", w, h, f);
    if (g_fake->failCreations > 0) {
      g_fake->failCreations--;
      return -1;
    }
    *out = reinterpret_cast<IDirect3DSurface9*>(uintptr_t(0x1000 + 16 * ++g_fake->surfacesMade));
    return 0;
  };
  c.CreateSysMemTexture = [](int32_t, uint32_t, uint32_t, uint32_t, int32_t, IDirect3DBaseTexture9** out) {
    *out = reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(0x9000 + 16 * ++g_fake->surfacesMade));
    return 0;
  };
  c.ReleaseObject = [](void*) { g_fake->released++; };
  return c;
}

// The device after its base states, as the graphics core starts it (2D, whole screen, no
// blending, white bright), with no calls recorded yet.
class ZkGraphicsD3D9State : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    C = D3D9DeviceStateCache{};
    B = D3D9VertexBatch{};
    Info = D3D9DeviceInfo{};
    Info.maxTextureBlendStages = 8;
    Info.stageTempRegister = 1;
    Info.subtractBlend = 1;
    Info.maxAnisotropy = 16;
    Info.spanStartOffset = Info.spanEndOffset = -0.5f;
    G = GraphicsState{};
    G.screenWidth = G.drawTargetWidth = 640;
    G.screenHeight = G.drawTargetHeight = 480;
    G.drawArea[2] = 640;
    G.drawArea[3] = 480;
    G.brightR = G.brightG = G.brightB = 255;
    G.blendParam = 255;
    G.alphaTestMode = -1;
    G.fillMode = 3;
    G.mode2D = 1;
    G.maxAnisotropy = 1;
    G.drawZ = 0.2f;
    G.lightingOff = 1;
    G.textureTransformSent = 1;
    G.depth2D = DepthSettings{0, 0, 4, 0};
    G.depth3D = DepthSettings{1, 1, 4, 0};
    G.whiteTextureGraph = -1;
    g_D3D9Calls = FakeCalls();
    G_D3D_InitShaderConstTable(&g_D3D9ShaderConstants);
    G_D3D_SelectShaderConstSets(&g_D3D9ShaderConstants, 1);
    ASSERT_EQ(D3D9State_InitDeviceState(), 0);
    C.drawColor = D3D9_PackDrawColor();
    ASSERT_EQ(D3D9Batch_Flush(), 0);  // the start-up point
    fake_.calls.clear();
    fake_.drawnVertices.clear();
    fake_.constants.clear();
  }
  void TearDown() override {
    D3D9Pool_Reset();
    for (void*& buffer : G.tempBuffer) {
      MemFree(buffer);
      buffer = nullptr;
    }
    g_D3D9Calls = D3D9DeviceCalls{};
    g_fake = nullptr;
  }

  int Count(const char* name) const {
    int n = 0;
    for (const Call& c : fake_.calls) n += c.name == name;
    return n;
  }
  // A box waiting in the batch, so that a change of state shows as a draw first.
  void PendingBox() {
    ASSERT_EQ(D3D9Draw_FilledBox(1, 1, 5, 5, 0xFFFFFF), 0);
    fake_.calls.clear();
  }

  FakeDevice fake_;
};

// ---------------------------------------------------------------------------------------
// Cached setters

// What flushing the pending box sends: its vertex format, then its two triangles.
const std::vector<Call> kFlushOfTheBox = {{"FVF", 0x44, 0, 0}, {"Draw", ZK_D3DPT_TRIANGLELIST, 2, 20}};

TEST_F(ZkGraphicsD3D9State, StartPointIsDrawnByTheFirstFlush) {
  // SetUp flushed it: one point at (0, 0).
  G_D3D_InitShaderConstTable(&g_D3D9ShaderConstants);
  ASSERT_EQ(D3D9State_InitDeviceState(), 0);
  fake_.calls.clear();
  ASSERT_EQ(D3D9Batch_Flush(), 0);
  ASSERT_EQ(Count("Draw"), 1);
  for (const Call& c : fake_.calls) {
    if (c.name == "Draw") {
      EXPECT_EQ(c, (Call{"Draw", ZK_D3DPT_POINTLIST, 1, 20}));
    }
  }
  float xy[2];
  std::memcpy(xy, fake_.drawnVertices[0].data(), 8);
  EXPECT_EQ(xy[0], 0.0f);
  EXPECT_EQ(xy[1], 0.0f);
  fake_.calls.clear();
  ASSERT_EQ(D3D9Batch_Flush(), 0);
  EXPECT_TRUE(fake_.calls.empty()) << "an empty batch draws nothing and opens no scene";
}

TEST_F(ZkGraphicsD3D9State, SettersSendOnceFlushFirstAndResendWhenForced) {
  struct Row {
    const char* name;
    std::function<int(int)> apply;
    int state;
    int value, sent;
    bool flushes;
    int noDevice;
    int32_t* mirror;
  };
  const Row rows[] = {
      {"cull 2", G_D3D_ApplyCullMode, ZK_D3DRS_CULLMODE, 2, ZK_D3DCULL_CW, true, 0, &C.cullMode},
      {"cull 5", G_D3D_ApplyCullMode, ZK_D3DRS_CULLMODE, 5, ZK_D3DCULL_CCW, true, 0, &C.cullMode},
      {"depth bias", G_D3D_ApplyDepthBias, ZK_D3DRS_DEPTHBIAS, 7, 7, true, -1, &C.depthBias},
      {"fill", G_D3D_ApplyFillMode, ZK_D3DRS_FILLMODE, 2, 2, true, -1, &C.fillMode},
      {"shade", G_D3D_ApplyShadeMode, ZK_D3DRS_SHADEMODE, 2, 2, true, 0, &C.shadeMode},
      {"specular", G_D3D_ApplySpecularEnable, ZK_D3DRS_SPECULARENABLE, 1, 1, true, 0, &C.specularEnable},
      {"z enable 2", G_D3D_ApplyZEnable, ZK_D3DRS_ZENABLE, 2, 0, true, -1, &C.zEnable},
      {"z function", G_D3D_ApplyZFunc, ZK_D3DRS_ZFUNC, 7, 7, true, -1, &C.zFunc},
      {"z write", G_D3D_ApplyZWrite, ZK_D3DRS_ZWRITEENABLE, 1, 1, true, -1, &C.zWrite},
      {"lighting", D3D9Cache_ApplyLighting, ZK_D3DRS_LIGHTING, 1, 1, false, 0, &C.lighting},
      {"fog", G_D3D_ApplyFogEnable, ZK_D3DRS_FOGENABLE, 1, 1, true, 0, &C.fogEnable},
      {"diffuse use", G_D3D_ApplyVertexDiffuseUse, ZK_D3DRS_DIFFUSEMATERIALSOURCE, 1, 1, true, 0,
       &C.vertexDiffuseUse},
      {"specular use", G_D3D_ApplyVertexSpecularUse, ZK_D3DRS_SPECULARMATERIALSOURCE, 1, 2, true, 0,
       &C.vertexSpecularUse},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PendingBox();
    C.stateChanged = 0;
    ASSERT_EQ(r.apply(r.value), 0);
    std::vector<Call> want;
    if (r.flushes) want = kFlushOfTheBox;
    want.push_back({"RS", r.state, r.sent, 0});
    EXPECT_EQ(fake_.calls, want);
    EXPECT_EQ(*r.mirror, r.value) << "the mirror keeps the library's value";
    EXPECT_EQ(C.stateChanged, 1);
    fake_.calls.clear();
    ASSERT_EQ(r.apply(r.value), 0);
    EXPECT_TRUE(fake_.calls.empty()) << "an unchanged value sends nothing";
    C.force = 1;
    ASSERT_EQ(r.apply(r.value), 0);
    C.force = 0;
    EXPECT_EQ(fake_.calls, (std::vector<Call>{{"RS", r.state, r.sent, 0}})) << "forced: sent again, nothing to flush";
    fake_.calls.clear();
    fake_.hasDevice = 0;
    EXPECT_EQ(r.apply(r.value + 1), r.noDevice);
    EXPECT_EQ(*r.mirror, r.value);
    EXPECT_TRUE(fake_.calls.empty());
    fake_.hasDevice = 1;
    // Leave the batch empty for the next row.
    D3D9Batch_Flush();
  }
}

TEST_F(ZkGraphicsD3D9State, LightsSamplersViewportAndBuffers) {
  // The highest enabled light follows the enable flags.
  D3D9Cache_ApplyLightEnable(0, 1);
  D3D9Cache_ApplyLightEnable(3, 1);
  EXPECT_EQ(C.highestLight, 3);
  D3D9Cache_ApplyLightEnable(3, 0);
  EXPECT_EQ(C.highestLight, 0);

  // Anisotropy 0 for all samplers stores 1; above the device's maximum it is clamped.
  G_D3D_ApplyMaxAnisotropy(64, -1);
  EXPECT_EQ(C.maxAnisotropyAll, 16);
  G_D3D_ApplyMaxAnisotropy(0, -1);
  EXPECT_EQ(C.maxAnisotropyAll, 1);
  for (int s = 0; s < 4; s++) EXPECT_EQ(C.maxAnisotropy[s], 1);
  G_D3D_ApplyMaxAnisotropy(4, 2);
  EXPECT_EQ(C.maxAnisotropyAll, -1) << "a single sampler's change";

  // A viewport change ends an open scene first.
  G_D3D_EnsureSceneBegun();
  fake_.calls.clear();
  ASSERT_EQ(G_D3D_ApplyViewportRect(10, 10, 100, 100), 0);
  EXPECT_EQ(fake_.calls, (std::vector<Call>{{"EndScene", 0, 0, 0}, {"Viewport", 10, 90, 90}}));
  EXPECT_EQ(B.sceneOpen, 0);

  // A buffer unbound without a call is bound again by its next use.
  auto* buffer = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t(0x40));
  fake_.calls.clear();
  G_D3D_ApplyVertexBuffer(buffer, 20);
  G_D3D_ApplyVertexBuffer(nullptr, 0);
  EXPECT_EQ(C.vertexBuffer, nullptr);
  G_D3D_ApplyVertexBuffer(buffer, 20);
  EXPECT_EQ(Count("Stream"), 2);

  // An unknown draw mode flushes and changes nothing.
  PendingBox();
  EXPECT_EQ(G_D3D_ApplyDrawMode(4), -1);
  EXPECT_EQ(fake_.calls, kFlushOfTheBox);
}

// Samplers 0 to 15 exist: a larger number changes no mirror (not even the next array's
// first entry), flushes nothing and reaches no device, while sampler 15 is sent.
TEST_F(ZkGraphicsD3D9State, SamplersAboveTheLastChangeNothing) {
  // D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER and D3DTADDRESS_MIRRORONCE: none of them the
  // mirrors' start value.
  constexpr int kMirror = 2, kBorder = 4, kMirrorOnce = 5;
  struct Row {
    const char* name;
    std::function<int(int)> apply;  // on the given sampler
    int result;                     // for sampler 16
    int type;                       // the sampler state sent for sampler 15
    int value;
  };
  const Row rows[] = {
      {"address U", [](int s) { return G_D3D_ApplyTextureAddressU(kMirrorOnce, s); }, -1, ZK_D3DSAMP_ADDRESSU,
       kMirrorOnce},
      {"address V", [](int s) { return G_D3D_ApplyTextureAddressV(kMirror, s); }, -1, ZK_D3DSAMP_ADDRESSV,
       kMirror},
      {"address W", [](int s) { return G_D3D_ApplyTextureAddressW(kBorder, s); }, -1, ZK_D3DSAMP_ADDRESSW,
       kBorder},
      {"magnification filter", [](int s) { return G_D3D_ApplySamplerFilter(s, 16, ZK_D3DTEXF_ANISOTROPIC); }, 0,
       ZK_D3DSAMP_MAGFILTER, ZK_D3DTEXF_ANISOTROPIC},
      {"minification filter", [](int s) { return G_D3D_ApplySamplerFilter(s, 17, ZK_D3DTEXF_ANISOTROPIC); }, 0,
       ZK_D3DSAMP_MINFILTER, ZK_D3DTEXF_ANISOTROPIC},
      {"mip filter", [](int s) { return G_D3D_ApplySamplerFilter(s, 18, ZK_D3DTEXF_ANISOTROPIC); }, 0,
       ZK_D3DSAMP_MIPFILTER, ZK_D3DTEXF_ANISOTROPIC},
      {"anisotropy", [](int s) { return G_D3D_ApplyMaxAnisotropy(8, s); }, 0, ZK_D3DSAMP_MAXANISOTROPY, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int sampler : {16, 17, 1000}) {
      PendingBox();
      std::vector<uint8_t> before(sizeof C);
      std::memcpy(before.data(), &C, sizeof C);
      EXPECT_EQ(r.apply(sampler), r.result) << sampler;
      EXPECT_TRUE(fake_.calls.empty()) << sampler;
      EXPECT_EQ(std::memcmp(before.data(), &C, sizeof C), 0) << "the cache is unchanged for sampler " << sampler;
      D3D9Batch_Flush();
    }
    fake_.calls.clear();
    EXPECT_EQ(r.apply(15), 0);
    int sent = 0;
    for (const Call& c : fake_.calls) sent += c == Call{"SS", 15, r.type, r.value};
    EXPECT_EQ(sent, 1) << "sampler 15 reaches the device";
  }
}

// The fog colour reaches the pixel shaders too: pixel float register 8 of constant set 0
// holds red, green and blue over 255 and 1.0 (the colour's alpha is not used), and with
// shaders in use it is uploaded at once.
TEST_F(ZkGraphicsD3D9State, FogColourReachesThePixelShaders) {
  G.shadersAvailable = 1;
  Info.pixelShaderVersion = 0xFFFF0300;
  D3D9ShaderConstantTable& t = g_D3D9ShaderConstants;
  struct Row {
    uint32_t argb;
    float want[4];
  };
  const Row rows[] = {
      {0x00336699, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f}},
      {0xFF102030, {0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1.0f}},
      {0x80FF0000, {1.0f, 0.0f, 0.0f, 1.0f}},
      {0x000000FF, {0.0f, 0.0f, 1.0f, 1.0f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.argb);
    fake_.calls.clear();
    fake_.constants.clear();
    ASSERT_EQ(G_D3D_ApplyFogColor(r.argb), 0);
    EXPECT_EQ(C.fogColor, r.argb);
    float table[4], device[4];
    std::memcpy(table, t.blocks[D3D9_CONST_PS_FLOAT][0].values + 8 * 16, 16);
    std::memcpy(device, t.device[D3D9_CONST_PS_FLOAT].values + 8 * 16, 16);
    int uploads = 0;
    for (size_t i = 0, k = 0; i < fake_.calls.size(); i++) {
      const Call& c = fake_.calls[i];
      if (c.name != "Constants") continue;
      if (c == Call{"Constants", D3D9_CONST_PS_FLOAT, 8, 1}) {
        uploads++;
        ASSERT_EQ(fake_.constants[k].size(), 4u);
        for (int ch = 0; ch < 4; ch++) EXPECT_FLOAT_EQ(fake_.constants[k][size_t(ch)], r.want[ch]) << "uploaded " << ch;
      }
      k++;
    }
    EXPECT_EQ(uploads, 1);
    for (int ch = 0; ch < 4; ch++) {
      EXPECT_FLOAT_EQ(table[ch], r.want[ch]) << "set 0, channel " << ch;
      EXPECT_FLOAT_EQ(device[ch], r.want[ch]) << "device image, channel " << ch;
    }
    int fixed = 0;
    for (const Call& c : fake_.calls) fixed += c == Call{"RS", ZK_D3DRS_FOGCOLOR, r.argb, 0};
    EXPECT_EQ(fixed, 1) << "the fixed-function fog colour";
  }
}

TEST_F(ZkGraphicsD3D9State, DrawModeSetsEverySampler) {
  ASSERT_EQ(G_D3D_ApplyDrawMode(2), 0);
  EXPECT_EQ(Count("SS"), 16 * 3);
  for (int s = 0; s < 16; s++) {
    EXPECT_EQ(C.magFilter[s], ZK_D3DTEXF_LINEAR);
    EXPECT_EQ(C.minFilter[s], ZK_D3DTEXF_ANISOTROPIC);
    EXPECT_EQ(C.mipFilter[s], ZK_D3DTEXF_LINEAR);
  }
  fake_.calls.clear();
  ASSERT_EQ(G_D3D_ApplyDrawMode(1), 0);
  EXPECT_EQ(Count("SS"), 16) << "only the filters that change (minification)";
}

// A forced pass stands for a device that starts from its defaults: a stage value that the
// applied program leaves unset (-1) is sent as remembered, so the cache never claims a value
// the device does not hold (a later program with that value would skip it).
TEST_F(ZkGraphicsD3D9State, ForcedBlendSendsTheRememberedStageValuesLeftUnset) {
  D3D9UserBlendInfo blend;
  std::memset(&blend, 0, sizeof blend);
  blend.srcBlend = blend.destBlend = blend.blendOp = -1;
  blend.srcBlendAlpha = blend.destBlendAlpha = blend.blendOpAlpha = -1;
  blend.stageCount = 2;
  for (D3D9StageEntry& e : blend.stages) e = D3D9StageEntry{nullptr, -1, -1, -1, -1, -1, -1, -1, -1};
  blend.stages[0] = D3D9StageEntry{nullptr, 0, -1, ZK_D3DTA_TEXTURE, -1, ZK_D3DTOP_SELECTARG1,
                                   ZK_D3DTA_TEXTURE, -1, ZK_D3DTOP_SELECTARG1};
  blend.stages[1] = D3D9StageEntry{nullptr, 1, -1, ZK_D3DTA_TEXTURE, -1, ZK_D3DTOP_SELECTARG1,
                                   ZK_D3DTA_CURRENT, -1, ZK_D3DTOP_SELECTARG1};
  ASSERT_EQ(G_D3D_ApplyUserBlend(&blend, 0, 0, 0), 0);

  D3D9UserBlendInfo unset = blend;
  unset.stages[1].alphaArg1 = unset.stages[1].alphaOp = -1;
  fake_.calls.clear();
  C.force = 1;
  ASSERT_EQ(G_D3D_ApplyUserBlend(&unset, 0, 0, 0), 0);
  C.force = 0;
  const auto sent = [&](int32_t type, int32_t value) {
    for (const Call& c : fake_.calls)
      if (c == Call{"TSS", 1, type, value}) return true;
    return false;
  };
  EXPECT_TRUE(sent(ZK_D3DTSS_ALPHAOP, ZK_D3DTOP_SELECTARG1));
  EXPECT_TRUE(sent(ZK_D3DTSS_ALPHAARG1, ZK_D3DTA_TEXTURE));

  // Unforced, the same program again finds the cache true and sends no stage value.
  fake_.calls.clear();
  ASSERT_EQ(G_D3D_ApplyUserBlend(&blend, 0, 0, 0), 0);
  EXPECT_EQ(Count("TSS"), 0);
}

// ---------------------------------------------------------------------------------------
// The vertex batch

TEST_F(ZkGraphicsD3D9State, BatchCapacityAndAppendRule) {
  // Textured quads of six vertices: 389 fit, the 390th draws the first 389.
  B.vertexIndex = 1;
  B.writePointer = B.slotBuffer[1];
  for (int i = 0; i < 390; i++) ASSERT_NE(D3D9Batch_Append(0, ZK_D3DPT_TRIANGLELIST, 6), nullptr);
  ASSERT_EQ(Count("Draw"), 1);
  EXPECT_EQ(fake_.calls.back().name, "Draw");
  EXPECT_EQ(fake_.calls.back(), (Call{"Draw", ZK_D3DPT_TRIANGLELIST, 389 * 2, 28}));
  EXPECT_EQ(B.vertexCount, 6);
  D3D9Batch_Flush();
  EXPECT_EQ(Count("Draw"), 2);

  // A different primitive type draws what is pending; five vertices make one triangle.
  fake_.calls.clear();
  D3D9Batch_Append(0, ZK_D3DPT_TRIANGLELIST, 5);
  D3D9Batch_Append(0, ZK_D3DPT_LINELIST, 2);
  EXPECT_EQ(fake_.calls, (std::vector<Call>{{"FVF", 0x144, 0, 0}, {"Draw", ZK_D3DPT_TRIANGLELIST, 1, 28}}));

  // The skip flag and the library's end drop the vertices.
  fake_.calls.clear();
  B.skipDraw = 1;
  D3D9Batch_Flush();
  B.skipDraw = 0;
  EXPECT_EQ(Count("Draw"), 0);
  EXPECT_EQ(B.vertexCount, 0);
  EXPECT_EQ(B.writePointer, B.slotBuffer[1]);
  D3D9Batch_Append(0, ZK_D3DPT_LINELIST, 2);
  fake_.endRequested = 1;
  D3D9Batch_Flush();
  EXPECT_EQ(Count("Draw"), 0);
  EXPECT_EQ(Count("BeginScene"), 0);
  fake_.hasDevice = 0;
  EXPECT_EQ(D3D9Batch_Flush(), -1);
}

// ---------------------------------------------------------------------------------------
// Shader constants

TEST_F(ZkGraphicsD3D9State, ConstantSetsAndOwners) {
  D3D9ShaderConstantTable& t = g_D3D9ShaderConstants;
  G.shadersAvailable = 1;
  G_D3D_InitShaderConstTable(&t);
  ASSERT_EQ(G_D3D_SelectShaderConstSets(&t, 1 | 2 | 8), 0);
  const float x[4] = {9, 9, 9, 9};
  G_D3D_WriteShaderConsts(&t, D3D9_CONST_VS_FLOAT, 3, 11, x, 1, 1);
  const float abc[12] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  fake_.constants.clear();
  fake_.calls.clear();
  G_D3D_WriteShaderConsts(&t, D3D9_CONST_VS_FLOAT, 1, 10, abc, 3, 1);
  ASSERT_EQ(fake_.calls, (std::vector<Call>{{"Constants", D3D9_CONST_VS_FLOAT, 10, 3}}));
  const std::vector<float> uploaded = {1, 1, 1, 1, 9, 9, 9, 9, 3, 3, 3, 3};
  EXPECT_EQ(fake_.constants[0], uploaded) << "register 11 keeps the higher set's value";
  EXPECT_EQ(t.owner[0][10], 1);
  EXPECT_EQ(t.owner[0][11], 3);

  // Mask 9 after 3: set 1's registers fall back to set 0 where set 0 uses them.
  G_D3D_InitShaderConstTable(&t);
  G_D3D_SelectShaderConstSets(&t, 1);
  const float zero[8] = {5, 5, 5, 5, 6, 6, 6, 6};
  G_D3D_WriteShaderConsts(&t, D3D9_CONST_PS_FLOAT, 0, 0, zero, 2, 1);  // set 0: 0, 1
  const float one[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  G_D3D_WriteShaderConsts(&t, D3D9_CONST_PS_FLOAT, 1, 0, one, 4, 1);  // set 1: 0-3
  G_D3D_SelectShaderConstSets(&t, 3);
  EXPECT_EQ(t.owner[3][3], 1);
  G_D3D_SelectShaderConstSets(&t, 9);
  EXPECT_EQ(t.owner[3][0], 0);
  EXPECT_EQ(t.owner[3][1], 0);
  EXPECT_EQ(t.owner[3][3], 255) << "no active set uses it";
  float device[4];
  std::memcpy(device, t.device[3].values + 3 * 16, 16);
  EXPECT_EQ(device[0], 7.0f) << "the device keeps set 1's value";
  std::memcpy(device, t.device[3].values, 16);
  EXPECT_EQ(device[0], 5.0f);

  // Use areas merge and split.
  D3D9ConstBlock block = {};
  G_D3D_EditConstUseArea(&block, 1, 0, 4);
  G_D3D_EditConstUseArea(&block, 1, 4, 4);
  ASSERT_EQ(block.areaCount, 1);
  EXPECT_EQ(block.areas[0][0], 0);
  EXPECT_EQ(block.areas[0][1], 8);
  G_D3D_EditConstUseArea(&block, 0, 2, 1);
  ASSERT_EQ(block.areaCount, 2);
  EXPECT_EQ(block.areas[0][1], 2);
  EXPECT_EQ(block.areas[1][0], 3);
  EXPECT_EQ(block.areas[1][1], 8);
  G_D3D_EditConstUseArea(&block, 0, 0, 100);
  EXPECT_EQ(block.areaCount, 0);
}

TEST_F(ZkGraphicsD3D9State, UploadsStayWithinTheShaderModel) {
  D3D9ShaderConstantTable& t = g_D3D9ShaderConstants;
  G.shadersAvailable = 1;
  Info.pixelShaderVersion = 0xFFFF0200;
  fake_.calls.clear();
  G_D3D_UploadShaderConstRange(&t, D3D9_CONST_PS_FLOAT, 0, nullptr, 224);
  EXPECT_EQ(fake_.calls, (std::vector<Call>{{"Constants", D3D9_CONST_PS_FLOAT, 0, 32}}));
  Info.pixelShaderVersion = 0xFFFF0300;
  fake_.calls.clear();
  G_D3D_UploadShaderConstRange(&t, D3D9_CONST_PS_FLOAT, 0, nullptr, 224);
  EXPECT_EQ(fake_.calls, (std::vector<Call>{{"Constants", D3D9_CONST_PS_FLOAT, 0, 224}}));
  // Without shaders in use only the device image follows.
  G.shadersAvailable = 0;
  fake_.calls.clear();
  const float v[4] = {1, 2, 3, 4};
  G_D3D_UploadShaderConstRange(&t, D3D9_CONST_VS_FLOAT, 5, v, 1);
  EXPECT_TRUE(fake_.calls.empty());
  float stored[4];
  std::memcpy(stored, t.device[0].values + 5 * 16, 16);
  EXPECT_EQ(stored[2], 3.0f);
}

// ---------------------------------------------------------------------------------------
// Blend and texture-stage state, draw preparation

TEST_F(ZkGraphicsD3D9State, BlendModesReachTheBlendStates) {
  auto rowSent = [&](int state) {
    int64_t value = -1;
    for (const Call& c : fake_.calls) {
      if (c.name == "RS" && c.a == state) value = c.b;
    }
    return value;
  };
  G.blendMode = 2;
  G.blendParam = 128;
  G.settingsChanged = 1;
  ASSERT_EQ(D3D9Draw_FilledBox(0, 0, 4, 4, 0xFF0000), 0);
  EXPECT_EQ(rowSent(ZK_D3DRS_ALPHABLENDENABLE), 1);
  EXPECT_EQ(rowSent(ZK_D3DRS_SRCBLEND), ZK_D3DBLEND_SRCALPHA);
  EXPECT_EQ(rowSent(ZK_D3DRS_DESTBLEND), ZK_D3DBLEND_ONE);
  fake_.calls.clear();
  G.blendMode = 3;
  G.settingsChanged = 1;
  ASSERT_EQ(D3D9Draw_FilledBox(0, 0, 4, 4, 0xFF0000), 0);
  EXPECT_EQ(rowSent(ZK_D3DRS_BLENDOP), ZK_D3DBLENDOP_REVSUBTRACT) << "subtract on a device with blend operations";
  // A mode the table lacks keeps the target (row 8: ZERO and ONE, added).
  for (int mode : {28, -1, 1000}) {
    G.blendMode = mode;
    G.settingsChanged = 1;
    ASSERT_EQ(D3D9Draw_FilledBox(0, 0, 4, 4, 0xFF0000), 0);
    EXPECT_EQ(C.alphaBlendEnable, 1) << "mode " << mode;
    EXPECT_EQ(C.srcBlend, ZK_D3DBLEND_ZERO) << "mode " << mode;
    EXPECT_EQ(C.destBlend, ZK_D3DBLEND_ONE) << "mode " << mode;
    EXPECT_EQ(C.blendOp, ZK_D3DBLENDOP_ADD) << "mode " << mode;
  }
  G.blendMode = 3;
  G.settingsChanged = 1;
  ASSERT_EQ(D3D9Draw_FilledBox(0, 0, 4, 4, 0xFF0000), 0);
  // The same settings again: no preparation, no state.
  fake_.calls.clear();
  ASSERT_EQ(D3D9Draw_FilledBox(0, 0, 4, 4, 0xFF0000), 0);
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(ZkGraphicsD3D9State, TexturesAndBlendGraphs) {
  auto* drawTexture = reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(0x100));
  auto* blendTexture = reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(0x200));
  auto* other = reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(0x300));
  const uint32_t flags = D3D9_DRAW_TEXTURED | D3D9_DRAW_TRANSPARENT | D3D9_DRAW_VERTEX_COLOR;
  G_D3D_SetDrawTexture(drawTexture);
  G_D3D_PrepareDraw(flags);
  EXPECT_EQ(C.stages[0].texture, drawTexture);
  EXPECT_EQ(B.vertexIndex, 1);
  // Another texture of the same settings: the fast path binds it alone.
  fake_.calls.clear();
  G_D3D_SetDrawTexture(other);
  EXPECT_EQ(C.blendStateDirty, 0);
  EXPECT_EQ(G_D3D_ApplyBlendState(nullptr, 0, 1, 1), 0);
  EXPECT_EQ(fake_.calls, (std::vector<Call>{{"Texture", 0, 0x300, 0}, {"Texture", 257, 0x300, 0}}));

  // A wipe at its end position silences the draws; any other blend state lets them draw.
  G_D3D_SetBlendTexture(blendTexture, 64, 64);
  const int wipe[2] = {255, 64};
  G_D3D_SetBlendGraphParam(1, wipe);
  G_D3D_ApplyBlendState(nullptr, 0, 1, 1);
  EXPECT_EQ(B.skipDraw, 1);
  EXPECT_EQ(B.vertexIndex, 2);
  EXPECT_EQ(C.activeStageCount, 2);
  EXPECT_EQ(C.stages[0].texture, blendTexture) << "the blend texture on stage 0";
  EXPECT_EQ(C.stages[1].texture, other) << "the draw texture follows";
  EXPECT_EQ(C.blendTextureInvWidth, 1.0f / 64.0f);
  // Back to one stage: stage 1 loses its texture and the samplers get the draw mode again.
  fake_.calls.clear();
  G_D3D_SetBlendTexture(nullptr, 0, 0);
  G_D3D_ApplyBlendState(nullptr, 0, 1, 1);
  EXPECT_EQ(B.skipDraw, 0);
  EXPECT_EQ(C.stages[1].texture, nullptr);
  EXPECT_EQ(C.activeStageCount, 1);
  EXPECT_GT(Count("SS"), 0) << "the draw mode re-applied to the samplers";
  // Type 5 stores and marks without flushing.
  PendingBox();
  const int any[2] = {0, 0};
  G_D3D_SetBlendGraphParam(5, any);
  EXPECT_EQ(C.blendGraphType, 5);
  EXPECT_EQ(C.blendStateDirty, 1);
  EXPECT_EQ(Count("Draw"), 0);
}

TEST_F(ZkGraphicsD3D9State, PreparationSendsWhatChanged) {
  const uint32_t flags = D3D9_DRAW_UNTEXTURED_2D;
  G_D3D_PrepareDraw(flags | D3D9_DRAW_CULL);
  G.cullMode = 1;
  G.settingsChanged = 1;
  G_D3D_PrepareDraw(flags | D3D9_DRAW_CULL);
  EXPECT_EQ(C.cullMode, 1);
  fake_.calls.clear();
  G_D3D_PrepareDraw(flags);
  EXPECT_EQ(Count("RS"), 1) << "culling off, once";
  EXPECT_EQ(C.cullMode, 0);
  fake_.calls.clear();
  G_D3D_PrepareDraw(flags);
  EXPECT_EQ(Count("RS"), 0);

  // 3D with z test and write, then 2D without: both off. 3D with z off keeps z write.
  G_D3D_PrepareDraw(flags | D3D9_DRAW_3D);
  EXPECT_EQ(C.zEnable, 1);
  EXPECT_EQ(C.zWrite, 1);
  G_D3D_PrepareDraw(flags);
  EXPECT_EQ(C.zEnable, 0);
  EXPECT_EQ(C.zWrite, 0);
  G_D3D_PrepareDraw(flags | D3D9_DRAW_3D);
  G.depth3D.useDepth = 0;
  G_D3D_PrepareDraw(flags | D3D9_DRAW_3D);
  EXPECT_EQ(C.zEnable, 0);
  EXPECT_EQ(C.zWrite, 1);

  // Without the address flag, a clamped U and V with a wrapped W is left alone.
  C.addressW[0] = ZK_D3DTADDRESS_WRAP;
  fake_.calls.clear();
  G_D3D_PrepareDraw(flags);
  EXPECT_EQ(Count("SS"), 0);
}

// ---------------------------------------------------------------------------------------
// Shapes

struct Vertex20 {
  float x, y, z, rhw;
  uint32_t color;
};

std::vector<Vertex20> Vertices(const std::vector<uint8_t>& bytes) {
  std::vector<Vertex20> v(bytes.size() / 20);
  std::memcpy(v.data(), bytes.data(), v.size() * 20);
  return v;
}

TEST_F(ZkGraphicsD3D9State, ShapeVertices) {
  G.brightR = 128;
  G.settingsChanged = 1;
  C.drawColor = D3D9_PackDrawColor();
  ASSERT_EQ(D3D9Draw_FilledBox(30, 40, 10, 20, 0xFF8040), 0);
  D3D9Batch_Flush();
  ASSERT_EQ(fake_.drawnVertices.size(), 1u);
  std::vector<Vertex20> v = Vertices(fake_.drawnVertices[0]);
  ASSERT_EQ(v.size(), 6u);
  const float want[6][2] = {{10, 20}, {30, 20}, {10, 40}, {30, 40}, {10, 40}, {30, 20}};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(v[i].x, want[i][0]);
    EXPECT_EQ(v[i].y, want[i][1]);
    EXPECT_EQ(v[i].z, 0.2f);
    EXPECT_EQ(v[i].rhw, 1.0f);
  }
  EXPECT_EQ(v[0].color, 0xFF808040u) << "red scaled by the bright";
  EXPECT_EQ(v[3].color, 0xFF808040u);

  // A box collapsed by the draw area draws nothing.
  fake_.drawnVertices.clear();
  ASSERT_EQ(D3D9Draw_FilledBox(700, 10, 800, 20, 0xFFFFFF), 0);
  D3D9Batch_Flush();
  EXPECT_TRUE(fake_.drawnVertices.empty());

  // The outline's four bars cover its border once each.
  ASSERT_EQ(D3D9Draw_BoxOutline(20, 15, 10, 10, 0xFFFFFF), 0);
  D3D9Batch_Flush();
  ASSERT_EQ(fake_.drawnVertices.size(), 1u);
  v = Vertices(fake_.drawnVertices[0]);
  ASSERT_EQ(v.size(), 24u);
  int area = 0;
  for (int bar = 0; bar < 4; bar++) area += int((v[bar * 6 + 1].x - v[bar * 6].x) * (v[bar * 6 + 2].y - v[bar * 6].y));
  EXPECT_EQ(area, 2 * 10 + 2 * (5 - 2)) << "the border pixels of 10 x 5, once each";

  // A filled triangle's order follows the cull mode; only its first vertex is coloured.
  fake_.drawnVertices.clear();
  G.cullMode = 1;
  ASSERT_EQ(D3D9Draw_Triangle(0, 0, 10, 0, 0, 10, 0xFFFFFF, 1), 0);  // c = 100 >= 0: exchanged
  D3D9Batch_Flush();
  v = Vertices(fake_.drawnVertices[0]);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].x, 0.0f);
  EXPECT_EQ(v[1].y, 10.0f);
  EXPECT_EQ(v[2].x, 10.0f);

  // Circles draw at once, 2000 vertices a call at most.
  EXPECT_EQ(D3D9Draw_CircleThick(50, 50, 10, 0xFFFFFF, 1), -1) << "thickness 1 is the thin circle's";
  fake_.calls.clear();
  ASSERT_EQ(D3D9Draw_Circle(320, 240, 400, 0xFFFFFF, 0, 0, 0), 0);
  int draws = 0;
  for (const Call& c : fake_.calls) {
    if (c.name != "Draw") continue;
    draws++;
    EXPECT_LE(c.b, 2000);
  }
  EXPECT_GE(draws, 1);
  fake_.hasDevice = 0;
  EXPECT_EQ(D3D9Draw_Circle(0, 0, 5, 0, 1, 0, 0), -1);
  EXPECT_EQ(D3D9Draw_FilledBox(0, 0, 5, 5, 0), -1);
}

// ---------------------------------------------------------------------------------------
// System-memory pools

TEST_F(ZkGraphicsD3D9State, SurfacePool) {
  const int a = D3D9Pool_GetSurface(256, 256, ZK_D3DFMT_A8R8G8B8);
  const int b = D3D9Pool_GetSurface(256, 256, ZK_D3DFMT_A8R8G8B8);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  D3D9Pool_ReturnSurface(a, 1000);
  EXPECT_EQ(D3D9Pool_GetSurface(256, 256, ZK_D3DFMT_A8R8G8B8), a);
  EXPECT_EQ(g_D3D9SurfacePool.entries[a].useCount, 2u);

  // 16 in use of one key: the 17th waits (-1) though the pool has room.
  D3D9Pool_Reset();
  for (int i = 0; i < 16; i++) ASSERT_GE(D3D9Pool_GetSurface(8, 8, ZK_D3DFMT_X8R8G8B8), 0);
  EXPECT_EQ(D3D9Pool_GetSurface(8, 8, ZK_D3DFMT_X8R8G8B8), -1);
  EXPECT_GE(D3D9Pool_GetSurface(16, 8, ZK_D3DFMT_X8R8G8B8), 0) << "another key";

  // Idle release at 2000 ms, not 1999.
  D3D9Pool_Reset();
  const int idle = D3D9Pool_GetSurface(4, 4, ZK_D3DFMT_X8R8G8B8);
  D3D9Pool_ReturnSurface(idle, 5000);
  D3D9Pool_ProcessSurfaces(5000 + 1999);
  EXPECT_EQ(g_D3D9SurfacePool.entries[idle].valid, 1);
  D3D9Pool_ProcessSurfaces(5000 + 2000);
  EXPECT_EQ(g_D3D9SurfacePool.entries[idle].valid, 0);
  EXPECT_EQ(g_D3D9SurfacePool.count, 0);

  // A failed creation frees the idle entries and tries once more.
  const int x = D3D9Pool_GetSurface(4, 4, ZK_D3DFMT_X8R8G8B8);
  D3D9Pool_ReturnSurface(x, 0);
  fake_.failCreations = 1;
  const int y = D3D9Pool_GetSurface(32, 32, ZK_D3DFMT_X8R8G8B8);
  ASSERT_GE(y, 0);
  EXPECT_EQ(g_D3D9SurfacePool.count, 1) << "no idle entry is left";

  // An entry whose object is gone is made again before it is handed out.
  D3D9Pool_ReturnSurface(y, 0);
  g_D3D9SurfacePool.entries[y].surface = nullptr;
  const int made = fake_.surfacesMade;
  EXPECT_EQ(D3D9Pool_GetSurface(32, 32, ZK_D3DFMT_X8R8G8B8), y);
  EXPECT_NE(g_D3D9SurfacePool.entries[y].surface, nullptr);
  EXPECT_EQ(fake_.surfacesMade, made + 1);
}

TEST_F(ZkGraphicsD3D9State, FullPoolEvictsTheLeastUsedIdleEntry) {
  D3D9SysMemSurfacePool& pool = g_D3D9SurfacePool;
  // Fill the pool by hand: every entry valid and in use, except three idle ones.
  for (int i = 0; i < D3D9_POOL_ENTRIES; i++) {
    D3D9SysMemSurfaceEntry& e = pool.entries[i];
    e.valid = 1;
    e.inUse = 1;
    e.width = e.height = 1;
    e.format = 1;
    e.useCount = 5;
    e.surface = reinterpret_cast<IDirect3DSurface9*>(uintptr_t(0x10 + i));
  }
  pool.count = D3D9_POOL_ENTRIES;
  const int idle[3] = {10, 20, 30};
  const uint32_t uses[3] = {3, 1, 1};
  for (int i = 0; i < 3; i++) {
    pool.entries[idle[i]].inUse = 0;
    pool.entries[idle[i]].useCount = uses[i];
  }
  EXPECT_EQ(D3D9Pool_GetSurface(2, 2, 1), 30) << "the later of the two least used";
  EXPECT_EQ(fake_.released, 1);
  for (int i : idle) pool.entries[i].inUse = 1;
  EXPECT_EQ(D3D9Pool_GetSurface(3, 3, 1), -1) << "every entry in use";
  D3D9Pool_Reset();
}

}  // namespace
