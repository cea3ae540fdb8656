// The Direct3D 9 model shader pick (G_D3D_PickModelShaderSet) against a fake device whose
// shaders are made from marker code: which pair it binds for the per-pixel request, for
// variants without code and for devices without shader model 3.0.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ZkGraphicsD3D9State.h"

namespace {

// Fake shader code: one marker per family and slot; a shader made from it is the marker's
// address + 1, so the bound shader names its variant.
struct Marker {
  int family, slot;
};

std::vector<Marker>* g_markers = nullptr;
IDirect3DVertexShader9* g_boundVertex = nullptr;
IDirect3DPixelShader9* g_boundPixel = nullptr;

const Marker* MarkerOf(const void* shader) {
  return shader == nullptr ? nullptr : reinterpret_cast<const Marker*>(static_cast<const char*>(shader) - 1);
}

D3D9DeviceCalls FakeCalls() {
  D3D9DeviceCalls c = {};
  c.HasObject = [] { return 1; };
  c.HasDevice = [] { return 1; };
  c.CreateVertexShader = [](const void* code, IDirect3DVertexShader9** out) {
    *out = reinterpret_cast<IDirect3DVertexShader9*>(const_cast<char*>(static_cast<const char*>(code) + 1));
    return 0;
  };
  c.CreatePixelShader = [](const void* code, IDirect3DPixelShader9** out) {
    *out = reinterpret_cast<IDirect3DPixelShader9*>(const_cast<char*>(static_cast<const char*>(code) + 1));
    return 0;
  };
  c.SetVertexShader = [](IDirect3DVertexShader9* s) { return g_boundVertex = s, 0; };
  c.SetPixelShader = [](IDirect3DPixelShader9* s) { return g_boundPixel = s, 0; };
  c.ReleaseObject = [](void*) {};
  return c;
}

// Every slot of every family has code unless emptied; both 3.0 flags set.
class ModelShaderPick : public ::testing::Test {
 protected:
  void SetUp() override {
    g_D3D9Calls = FakeCalls();
    g_D3D9StateCache = D3D9DeviceStateCache{};
    g_D3D9DeviceInfo = D3D9DeviceInfo{};
    g_D3D9DeviceInfo.shaderFlags[0] = g_D3D9DeviceInfo.shaderFlags[1] = 1;
    g_D3D9DeviceInfo.shaderFlags[2] = g_D3D9DeviceInfo.shaderFlags[3] = 1;
    g_GraphicsState = GraphicsState{};
    g_GraphicsState.shadersAvailable = 1;
    g_boundVertex = nullptr;
    g_boundPixel = nullptr;
    g_markers = &markers_;
    for (int f = 0; f < D3D9_MODEL_FAMILIES; f++) {
      const size_t n = size_t(g_D3D9ModelFamilySize[f]);
      codes_[f].assign(n, nullptr);
      objects_[f].assign(n, nullptr);
    }
    markers_.clear();
    markers_.reserve(size_t(D3D9_MODEL_FAMILIES) * 64);
    for (int f = 0; f < D3D9_MODEL_FAMILIES; f++) {
      g_D3D9ModelShaders.families[f].code = codes_[f].data();
      g_D3D9ModelShaders.families[f].objects = objects_[f].data();
    }
  }
  void TearDown() override {
    for (D3D9ModelShaderFamily& f : g_D3D9ModelShaders.families) f = D3D9ModelShaderFamily{};
    g_D3D9Calls = D3D9DeviceCalls{};
    g_markers = nullptr;
  }
  // Gives the variant that an index names code.
  void Code(D3D9ShaderSlot s) {
    ASSERT_GE(s.family, 0);
    markers_.push_back({s.family, s.slot});
    codes_[s.family][size_t(s.slot)] = &markers_.back();
  }
  std::vector<const void*> codes_[D3D9_MODEL_FAMILIES];
  std::vector<void*> objects_[D3D9_MODEL_FAMILIES];
  std::vector<Marker> markers_;
};

// The family of the bound shader, -1 for none.
int BoundFamily(const void* shader) {
  const Marker* m = MarkerOf(shader);
  return m == nullptr ? -1 : m->family;
}

TEST_F(ModelShaderPick, PerPixelRequestAndMissingVariants) {
  // Lights: directional in slots 0 and 4 (a per-pixel request), or slot 0 alone.
  const int32_t four[6] = {3, 3, 3, 3, 3, 0}, one[6] = {3, 0, 0, 0, 0, 0}, none[6] = {};
  struct Case {
    const char* name;
    const int32_t* types;
    bool standardCode, perPixelCode, shaderModel3;
    int want;  // 0 nothing bound (the pick fails), 1 the per-vertex pair, 2 the per-pixel pair
  } cases[] = {
      {"light in slot 4, per-pixel pair", four, true, true, true, 2},
      {"light in slot 4, no per-pixel pixel shader", four, true, false, true, 0},
      {"light in slot 4, shader model 2.0", four, true, true, false, 0},
      {"one light, both pairs", one, true, true, true, 1},
      {"one light, no per-vertex pixel shader (normal map)", one, false, true, true, 2},
      {"one light, neither", one, false, false, true, 0},
      {"no light (unlit) with the request", none, true, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    g_D3D9DeviceInfo.shaderFlags[2] = g_D3D9DeviceInfo.shaderFlags[3] = c.shaderModel3 ? 1 : 0;
    D3D9ModelShaderIndex& index = g_D3D9ModelShaders.index;
    G_D3D_ComputeModelShaderIndex(1, c.types, 0, 0, 0, &index);
    if (c.types == none) index.perPixelRequest = 1;  // an unlit index never takes the per-pixel pair
    const int32_t vs30 = c.shaderModel3, ps30 = c.shaderModel3;
    const D3D9ShaderSlot vs = G_D3D_VertexShaderSlot(index.vertex, vs30);
    const D3D9ShaderSlot ps = G_D3D_PixelShaderSlot(index.pixel, ps30);
    Code(vs);
    if (c.standardCode) Code(ps);
    Code(G_D3D_PerPixelVertexShaderSlot(index.perPixelVertex));
    if (c.perPixelCode) Code(G_D3D_PerPixelPixelShaderSlot(index.perPixelPixel));
    const int picked = G_D3D_PickModelShaderSet(index.vertex, index.perPixelVertex, index.pixel, index.perPixelPixel);
    EXPECT_EQ(picked, c.want != 0 ? 1 : 0);
    if (c.want == 2) {
      EXPECT_EQ(BoundFamily(g_boundVertex), D3D9_FAMILY_VS_PER_PIXEL);
      EXPECT_EQ(BoundFamily(g_boundPixel), D3D9_FAMILY_PS_PER_PIXEL0);
    } else if (c.want == 1) {
      EXPECT_EQ(BoundFamily(g_boundVertex), vs.family);
      EXPECT_EQ(BoundFamily(g_boundPixel), ps.family);
    } else {
      EXPECT_EQ(g_boundVertex, nullptr);
      EXPECT_EQ(g_boundPixel, nullptr);
    }
  }
}

}  // namespace
