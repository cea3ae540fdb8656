// The device-free rules of model drawing: the Direct3D 11 model shader tables and the
// choice of a pair, the vertex formats of both back ends against the Direct3D 9
// declarations, the Direct3D 9 shader index digits of materials, skinning and toon vertex
// lighting on the processor, shape rates, the outline width and the work-buffer size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "ZkGraphicsD3D9Pure.h"
#include "ZkModelDevice.h"

namespace {

// ---------------------------------------------------------------------------------------
// Shader tables

TEST(ModelShaderTables, TablesFollowEachOtherAndFillThePack) {
  int32_t next = 0;
  for (int32_t t = 0; t < MODEL_SHADER_TABLES; t++) {
    EXPECT_EQ(g_ModelShaderTables[t].first, next) << g_ModelShaderTables[t].name;
    next += g_ModelShaderTables[t].records;
  }
  EXPECT_EQ(next, MODEL_SHADER_RECORDS);
  // The lit vertex shaders, whose inputs the input layouts are made against, start at 630.
  EXPECT_EQ(g_ModelShaderTables[MST_VS_LIT].first, 630);
  EXPECT_EQ(VQ7_ModelShaderRecord(MST_PS_LIT, 400), -1);
  EXPECT_EQ(VQ7_ModelShaderRecord(MST_PS_LIT, 399), 2473);
}

TEST(ModelShaderTables, LightCodesFollowTheOrderedTriples) {
  const int32_t combos[20][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}, {2, 1, 0}, {2, 1, 1},
                                 {2, 2, 0}, {2, 2, 1}, {2, 2, 2}, {3, 0, 0}, {3, 1, 0}, {3, 1, 1}, {3, 2, 0},
                                 {3, 2, 1}, {3, 2, 2}, {3, 3, 0}, {3, 3, 1}, {3, 3, 2}, {3, 3, 3}};
  for (int32_t i = 0; i < 20; i++) {
    EXPECT_EQ(VQ7_ModelLightCombination(combos[i][0], combos[i][1], combos[i][2]), i) << i;
  }
  const int32_t sets[10][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {3, 0, 0},
                               {3, 1, 0}, {3, 2, 1}, {3, 3, 0}, {3, 3, 2}, {3, 3, 3}};
  for (int32_t i = 0; i < 10; i++) EXPECT_EQ(VQ7_ModelLightSet(sets[i][0], sets[i][1], sets[i][2]), i) << i;
  // Unordered or unknown kinds give 0.
  EXPECT_EQ(VQ7_ModelLightCombination(1, 3, 0), 0);
  EXPECT_EQ(VQ7_ModelLightCombination(4, 0, 0), 0);
  EXPECT_EQ(VQ7_ModelLightSet(0, 2, 0), 0);
}

ModelShaderKeys Keys() {
  ModelShaderKeys k{};
  k.lightCount = -1;
  return k;
}

TEST(ModelShaderTables, ChoiceOfWorkedCases) {
  struct Case {
    const char* what;
    ModelShaderKeys keys;
    int32_t outline, shadowDraw, lighting;
    ModelShaderChoice want;
  };
  std::vector<Case> cases;
  {
    // Rigid, one texture, lit by a directional light and a point light, nothing else.
    ModelShaderKeys k = Keys();
    k.lightCombination = VQ7_ModelLightCombination(3, 1, 0);
    k.lightSet = VQ7_ModelLightSet(3, 1, 0);
    k.lightCount = 1;
    cases.push_back({"lit (3,1,0)", k, 0, 0, 1, {630 + 11, 2074 + 10, 0, 312 + 2}});
  }
  {
    ModelShaderKeys k = Keys();
    k.kind = 2, k.tangent = 1, k.fog = 3, k.shadow = 1;
    cases.push_back({"unlit eight weights", k, 0, 0, 0, {606 + 23, 1624 + 0, -1, -1}});
    k.alpha = 1;
    cases.push_back({"unlit eight weights, alpha test", k, 0, 0, 0, {606 + 23, 1624 + 1, -1, -1}});
  }
  {
    ModelShaderKeys k = Keys();
    k.materialType = 5, k.fog = 2, k.lightCount = 2, k.lightCombination = 19, k.lightSet = 9;
    cases.push_back({"type 5 ignores fog and lights", k, 0, 0, 1, {606 + 0, 552 + 10, -1, -1}});
    k.alpha = 1;
    cases.push_back({"type 5 alpha", k, 0, 0, 1, {606 + 0, 552 + 11, -1, -1}});
  }
  {
    ModelShaderKeys k = Keys();
    k.kind = 1, k.fog = 1, k.alpha = 1, k.layer = 3;
    cases.push_back({"outline", k, 1, 0, 1, {576 + 9, 1624 + 1, -1, -1}});
  }
  {
    ModelShaderKeys k = Keys();
    k.materialType = 1, k.toonDiffuse = 1, k.alpha = 1, k.kind = 3;
    cases.push_back({"shadow map toon 1 (kind 3 as rigid)", k, 0, 1, 1, {600 + 0, 1590 + 3, -1, -1}});
    k.materialType = 2, k.sphere = 2, k.alpha = 0, k.tangent = 1;
    cases.push_back({"shadow map toon 2", k, 0, 1, 1, {600 + 1, 1602 + 8, -1, -1}});
    k.materialType = 0;
    cases.push_back({"shadow map plain", k, 0, 1, 1, {601, 1614, -1, -1}});
  }
  {
    ModelShaderKeys k = Keys();
    k.materialType = 1, k.toonDiffuse = 1, k.toonSpecular = 1, k.tangent = 1, k.shadow = 1;
    k.lightCount = 5, k.lightSet = 9, k.lightCombination = 19;
    const int32_t ps = ((((1 * 2 + 1) * 2 + 1) * 2 + 1) * 10 + 9) * 2;
    const int32_t pp = ((((1 * 2 + 1) * 2 + 1) * 2 + 1) * 6 + 5) * 2;
    const int32_t vs = ((1 * 3 + 0) * 2 + 1) * 4;
    cases.push_back({"lit toon 1", k, 0, 0, 1, {630 + vs * 20 + 19, 1634 + ps, vs, 48 + pp}});
    k.materialType = 1;
    k.lightCount = -1;
    cases.push_back({"unlit toon 1", k, 0, 0, 0, {606 + 4, 1616 + 2, -1, -1}});
  }
  {
    ModelShaderKeys k = Keys();
    k.fog = 4;
    cases.push_back({"fog out of range", k, 0, 0, 1, {-1, -1, -1, -1}});
    k = Keys();
    k.layer = 5;
    cases.push_back({"layer out of range", k, 0, 0, 0, {-1, -1, -1, -1}});
  }
  for (const Case& c : cases) {
    ModelShaderChoice got;
    VQ7_D3D11_ChooseModelShaders(c.keys, c.outline, c.shadowDraw, c.lighting, &got);
    EXPECT_EQ(got.vertex, c.want.vertex) << c.what;
    EXPECT_EQ(got.pixel, c.want.pixel) << c.what;
    EXPECT_EQ(got.perPixelVertex, c.want.perPixelVertex) << c.what;
    EXPECT_EQ(got.perPixelPixel, c.want.perPixelPixel) << c.what;
  }
}

// Every key combination lands in its own table, and every record that is in use is reached.
TEST(ModelShaderTables, EveryUsedRecordIsReachedFromItsTable) {
  std::set<int32_t> vertex, pixel;
  auto add = [&](const ModelShaderChoice& c) {
    for (int32_t r : {c.vertex, c.perPixelVertex}) {
      if (r >= 0) vertex.insert(r);
    }
    for (int32_t r : {c.pixel, c.perPixelPixel}) {
      if (r >= 0) pixel.insert(r);
    }
  };
  for (int32_t mode = 0; mode < 4; mode++) {  // main lit, main unlit, outline, shadow-map drawing
    for (int32_t type = 0; type < 9; type++)
      for (int32_t shadow = 0; shadow < 2; shadow++)
        for (int32_t kind = 0; kind < 3; kind++)
          for (int32_t tangent = 0; tangent < 2; tangent++)
            for (int32_t fog = 0; fog < 4; fog++)
              for (int32_t alpha = 0; alpha < 2; alpha++)
                for (int32_t layer = 0; layer < 5; layer++)
                  for (int32_t td = 0; td < 2; td++)
                    for (int32_t ts = 0; ts < 2; ts++)
                      for (int32_t sphere = 0; sphere < 3; sphere++)
                        for (int32_t lc = (mode == 0 ? 0 : 19); lc < 20; lc++)
                          for (int32_t count = (mode == 0 ? -1 : 5); count < 6; count++) {
                            ModelShaderKeys k{shadow, kind, tangent, fog, alpha, type, layer, td, ts, sphere, lc,
                                              lc % 10, count};
                            ModelShaderChoice c;
                            VQ7_D3D11_ChooseModelShaders(k, mode == 2, mode == 3, mode == 0, &c);
                            ASSERT_GE(c.vertex, 0);
                            ASSERT_GE(c.pixel, 0);
                            add(c);
                          }
  }
  std::set<int32_t> wantVertex, wantPixel;
  for (int32_t t = 0; t < MODEL_SHADER_TABLES; t++) {
    const ModelShaderTable& table = g_ModelShaderTables[t];
    if (t == MST_VS_UNUSED || t == MST_PS_UNUSED) continue;
    for (int32_t e = 0; e < table.records; e++) {
      if (t == MST_PS_SHADOW_MAP_TOON1 && e >= 4) continue;
      if (t == MST_PS_SHADOW_MAP_TOON2 && (e % 4) >= 2) continue;
      if (t == MST_PS_MATERIAL_TYPE && e < 6) continue;  // types 0-2
      (table.pixel ? wantPixel : wantVertex).insert(table.first + e);
    }
  }
  EXPECT_EQ(vertex, wantVertex);
  EXPECT_EQ(pixel, wantPixel);
}

TEST(ModelShaderTables, MaterialKeys) {
  ModelBaseMaterial base{};
  ModelMaterial m{};
  m.base = &base;
  m.sphereMapTexture = -1;
  ModelShaderKeys k = Keys();
  VQ7_ModelMaterialShaderKeys(&m, &k);
  EXPECT_EQ(k.tangent, 0);
  EXPECT_EQ(k.alpha, 0);
  EXPECT_EQ(k.layer, 0);
  EXPECT_EQ(k.sphere, 0);
  base.normalMapCount = 1, base.materialType = 2;
  m.alphaTestEnable = 1, m.alphaFunc = 5;
  m.diffuseLayerCount = 2, m.secondLayerBlend = 3;
  m.toonDiffuseBlend = 2, m.toonSpecularBlend = 1;
  m.sphereMapTexture = 0, m.sphereMapMode = 1;
  VQ7_ModelMaterialShaderKeys(&m, &k);
  EXPECT_EQ(k.tangent, 1);
  EXPECT_EQ(k.alpha, 0);  // comparison mode 5 has no alpha-test variant
  EXPECT_EQ(k.layer, 4);
  EXPECT_EQ(k.toonDiffuse, 1);
  EXPECT_EQ(k.toonSpecular, 1);
  EXPECT_EQ(k.sphere, 2);
  EXPECT_EQ(k.materialType, 2);
  m.alphaFunc = 4, m.sphereMapMode = 2;
  VQ7_ModelMaterialShaderKeys(&m, &k);
  EXPECT_EQ(k.alpha, 1);
  EXPECT_EQ(k.sphere, 1);
  m.sphereMapMode = 3;
  VQ7_ModelMaterialShaderKeys(&m, &k);
  EXPECT_EQ(k.sphere, 0);
}

// ---------------------------------------------------------------------------------------
// Direct3D 9 shader index digits

TEST(ModelD3D9ShaderIndices, MaterialRows) {
  struct Case {
    const char* what;
    int32_t type, normalMaps, specular, specularMaps, layers, secondBlend, toonDiffuse, toonSpecular, sphere,
        sphereMode;
    ModelD3D9ShaderIndices in, want;
  };
  // A base vertex index with every digit set: specular 1, light combination 11, fog 3, normal
  // map 1, skinning 1, shadow maps 1, digit 1920, shader kind 2.
  const int32_t V = 1 + 2 * 11 + 40 * 3 + 160 + 320 + 960 + 1920 + 3840 * 2;
  const int32_t P = 1 + 2 * 7 + 19200;  // light class 7, shadow maps
  const Case cases[] = {
      {"plain", 0, 0, 0, 0, 1, 0, 0, 0, -1, 0, {22, 14, 3, 100}, {22, 14, 3, 100}},
      {"normal map and specular", 0, 1, 1, 1, 1, 0, 0, 0, -1, 0, {22, 14, 3, 100}, {22 + 161, 14 + 61, 7, 100 + 505}},
      {"second layer multiply", 0, 0, 0, 0, 2, 2, 0, 0, -1, 0, {0, 0, 0, 0}, {0, 3840 * 3, 0, 16128 * 3}},
      {"toon 1, both gradations", 1, 0, 1, 0, 1, 0, 2, 1, -1, 0, {0, 0, 0, 0}, {1, 1920 + 160 + 80 + 1, 0, 161280 + 1344 + 672 + 1}},
      {"toon 1, no specular flag", 1, 0, 0, 0, 1, 0, 2, 1, -1, 0, {0, 0, 0, 0}, {0, 1920 + 160, 0, 161280 + 1344}},
      {"toon 2, sphere mode 2", 2, 0, 0, 0, 1, 0, 0, 0, 0, 2, {0, 0, 0, 0}, {0, 2880 + 320, 0, 169344 + 2688}},
      {"toon 2, sphere mode 1", 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, {0, 0, 0, 0}, {0, 2880 + 640, 0, 169344 + 5376}},
      {"toon 2, no sphere map", 2, 0, 0, 0, 1, 0, 0, 0, -1, 1, {0, 0, 0, 0}, {0, 2880, 0, 169344}},
      // Types 3-8 clear specular, light, fog, normal-map and kind digits of V; a specular
      // type-5 material ends with digit 1 set again.
      {"type 5 specular", 5, 0, 1, 0, 1, 0, 0, 0, -1, 0, {V, P, 9, 2 * 83 + 1},
       {320 + 960 + 1920 + 1, 1 + 19200 + 5 * 230400 + 1, 9, 1 + 1}},
      {"type 3 with normal map", 3, 1, 0, 0, 1, 0, 0, 0, -1, 0, {V, P, 9, 2 * 83 + 1},
       {320 + 960 + 1920 + 160, 1 + 19200 + 3 * 230400 + 20, 13, 1 + 168}},
  };
  for (const Case& c : cases) {
    ModelBaseMaterial base{};
    base.materialType = c.type;
    base.normalMapCount = c.normalMaps;
    ModelMaterial m{};
    m.base = &base;
    m.specularMapCount = c.specularMaps;
    m.diffuseLayerCount = c.layers;
    m.secondLayerBlend = c.secondBlend;
    m.toonDiffuseBlend = c.toonDiffuse;
    m.toonSpecularBlend = c.toonSpecular;
    m.sphereMapTexture = c.sphere;
    m.sphereMapMode = c.sphereMode;
    ModelD3D9ShaderIndices io = c.in;
    VQ7_D3D9_ComposeShaderIndices(&m, c.specular, &io);
    EXPECT_EQ(io.vertex, c.want.vertex) << c.what;
    EXPECT_EQ(io.pixel, c.want.pixel) << c.what;
    EXPECT_EQ(io.secondVertex, c.want.secondVertex) << c.what;
    EXPECT_EQ(io.secondPixel, c.want.secondPixel) << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// Vertex formats

TEST(ModelVertexFormats, Direct3D11SizesAndWriter) {
  const int32_t sizes[2][3] = {{64, 84, 104}, {88, 108, 128}};
  const float pos[3] = {1, 2, 3}, nor[3] = {0, 1, 0}, tan[3] = {1, 0, 0}, bin[3] = {0, 0, 1};
  const uint8_t diffuse[4] = {10, 20, 30, 40}, specular[4] = {1, 2, 3, 4};
  const uint8_t i0[4] = {3, 6, 9, 12}, i1[4] = {15, 18, 21, 24};
  const float w0[4] = {0.5f, 0.5f, 0, 0}, w1[4] = {0, 0, 0, 0};
  const float set0[2] = {0.25f, 0.75f};
  for (int32_t tangent = 0; tangent < 2; tangent++) {
    for (int32_t kind = 0; kind < 4; kind++) {
      const int32_t k = kind == 3 ? 0 : kind;
      EXPECT_EQ(VQ7_D3D11_ModelVertexSize(tangent, kind), sizes[tangent][k]);
      uint8_t buffer[160] = {};
      uint8_t* end = VQ7_D3D11_WriteModelVertex(buffer, pos, nor, diffuse, specular, set0, nullptr,
                                                tangent ? tan : nullptr, tangent ? bin : nullptr,
                                                k >= 1 ? i0 : nullptr, k >= 1 ? w0 : nullptr, k == 2 ? i1 : nullptr,
                                                k == 2 ? w1 : nullptr);
      EXPECT_EQ(end - buffer, sizes[tangent][k]);
      // Colours R, G, B, A; set 1 repeats set 0.
      EXPECT_EQ(buffer[24], 30);
      EXPECT_EQ(buffer[25], 20);
      EXPECT_EQ(buffer[26], 10);
      EXPECT_EQ(buffer[27], 40);
      float sets[8];
      std::memcpy(sets, buffer + 32, sizeof(sets));
      const float want[8] = {0.25f, 0.75f, 1, 1, 0.25f, 0.75f, 1, 1};
      for (int32_t i = 0; i < 8; i++) EXPECT_EQ(sets[i], want[i]);
      const int32_t b = tangent ? 88 : 64;
      if (k >= 1) {
        EXPECT_EQ(buffer[b + 1], 6);
      }
      if (k == 2) {
        EXPECT_EQ(buffer[b + 20], 15);
      }
    }
  }
  // Without sets both are 0, 0, 1, 1.
  uint8_t buffer[64];
  VQ7_D3D11_WriteModelVertex(buffer, pos, nor, diffuse, specular, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
  float sets[8];
  std::memcpy(sets, buffer + 32, sizeof(sets));
  const float want[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  for (int32_t i = 0; i < 8; i++) EXPECT_EQ(sets[i], want[i]);
}

TEST(ModelVertexFormats, IndexBytesWrapInByteArithmetic) {
  EXPECT_EQ(VQ7_ModelIndexByte(90, 0), 14);  // 270 wraps
  EXPECT_EQ(VQ7_ModelIndexByte(1, 10), 33);  // pack copy 2 of a list of 5 bones
  EXPECT_EQ(VQ7_ModelFormatKind(3, 0), 0);
  EXPECT_EQ(VQ7_ModelFormatKind(0, 1), 1);
  EXPECT_EQ(VQ7_ModelFormatKind(2, 1), 2);
  EXPECT_EQ(VQ7_ModelFormatKind(4, 0), -1);
}

// Every Direct3D 9 format's elements lie where the back end's declaration of that format
// puts them, and the two-set declaration of the shader path fits every block's vertex.
TEST(ModelVertexFormats, Direct3D9FormatsMatchTheirDeclarations) {
  const int32_t setBase[2][3] = {{32, 52, 72}, {56, 76, 96}};
  for (int32_t kind = 0; kind < 3; kind++) {
    for (int32_t tangent = 0; tangent < 2; tangent++) {
      for (int32_t sets = 0; sets <= 8; sets++) {
        const int32_t slot = VQ7_ModelFormatSlot(kind, tangent, sets);
        const ModelD3D9Format f = VQ7_D3D9_ModelFormat(slot);
        SCOPED_TRACE(testing::Message() << "kind " << kind << " tangent " << tangent << " sets " << sets);
        EXPECT_EQ(f.setBase, setBase[tangent][kind]);
        const int32_t extra = kind == 0 && !tangent ? 32 : 0;
        EXPECT_EQ(f.stride, setBase[tangent][kind] + 16 * sets + extra);
        ZkD3D9VertexElement e[D3D9_DECLARATION_ELEMENTS];
        int32_t size = 0;
        const int32_t n = G_D3D_ModelDeclarationElements(tangent * 27 + kind * 9 + sets, e, &size);
        EXPECT_LE(size, f.stride);
        int32_t texcoords = 0;
        for (int32_t i = 0; i < n; i++) {
          const int32_t at = e[i].Offset;
          switch (e[i].Usage) {
            case ZK_D3DDECLUSAGE_POSITION: EXPECT_EQ(at, 0); break;
            case ZK_D3DDECLUSAGE_NORMAL: EXPECT_EQ(at, f.normal); break;
            case ZK_D3DDECLUSAGE_TANGENT: EXPECT_EQ(at, f.tangent); break;
            case ZK_D3DDECLUSAGE_BINORMAL: EXPECT_EQ(at, f.binormal); break;
            case ZK_D3DDECLUSAGE_BLENDINDICES: EXPECT_EQ(at, e[i].UsageIndex ? f.indices1 : f.indices0); break;
            case ZK_D3DDECLUSAGE_BLENDWEIGHT: EXPECT_EQ(at, e[i].UsageIndex ? f.weights1 : f.weights0); break;
            case ZK_D3DDECLUSAGE_COLOR: EXPECT_EQ(at, e[i].UsageIndex ? f.specular : f.diffuse); break;
            case ZK_D3DDECLUSAGE_TEXCOORD:
              EXPECT_EQ(at, f.setBase + 16 * e[i].UsageIndex);
              texcoords++;
              break;
            default: ADD_FAILURE() << "usage " << int(e[i].Usage);
          }
        }
        EXPECT_EQ(texcoords, sets);
      }
      // The shader path declares two sets; every mesh's block holds at least that.
      for (int32_t uv = 0; uv <= 9; uv++) {
        const ModelD3D9Format f = VQ7_D3D9_ModelFormat(VQ7_ModelFormatSlot(kind, tangent, VQ7_D3D9_ModelFormatSets(uv)));
        ZkD3D9VertexElement e[D3D9_DECLARATION_ELEMENTS];
        int32_t size = 0;
        G_D3D_ModelDeclarationElements(tangent * 27 + kind * 9 + 2, e, &size);
        EXPECT_LE(size, f.stride) << "uv sets " << uv;
        EXPECT_GE(f.setBase + 32, size) << "uv sets " << uv;
        EXPECT_LE(f.setBase + 32, f.stride) << "uv sets " << uv;
      }
    }
  }
  // The plain rigid format's flexible vertex format: XYZ, NORMAL, DIFFUSE, SPECULAR, two
  // four-float sets.
  EXPECT_EQ(VQ7_D3D9_ModelFormat(VQ7_ModelFormatSlot(0, 0, 2)).fvf, 0xD2u | 0x200u | (2u << 16) | (2u << 18));
  EXPECT_EQ(VQ7_D3D9_ModelFormat(VQ7_ModelFormatSlot(0, 0, 2)).stride, 96);
  EXPECT_EQ(VQ7_D3D9_ModelFormat(VQ7_ModelFormatSlot(1, 0, 2)).fvf, 0u);
  EXPECT_EQ(VQ7_D3D9_ModelFormatSets(1), 2);
  EXPECT_EQ(VQ7_D3D9_ModelFormatSets(0), 2);
  EXPECT_EQ(VQ7_D3D9_ModelFormatSets(5), 5);
  EXPECT_EQ(VQ7_D3D9_ModelFormatSets(12), 8);
}

// The fixed-function work vertices: the flexible vertex format names two sets more than the
// mesh has, four floats each, but never more than the 8 sets the device takes, and never
// describes more bytes than a work vertex holds (meshes of 7 and 8 sets draw their first 8).
TEST(ModelVertexFormats, FixedFunctionWorkVerticesKeepToEightSets) {
  const struct {
    int32_t uvSets;
    uint32_t fvfSets;
    int32_t stride;
  } cases[] = {{-1, 2, 80}, {0, 2, 80}, {1, 3, 80}, {2, 4, 96}, {6, 8, 160}, {7, 8, 176}, {8, 8, 192}, {12, 8, 192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uvSets);
    const uint32_t fvf = VQ7_D3D9_WorkVertexFVF(c.uvSets);
    EXPECT_EQ(fvf & 0xFFu, 0xD2u);  // position, normal, diffuse and specular: 32 bytes
    const uint32_t sets = (fvf >> 8) & 0xFu;
    EXPECT_EQ(sets, c.fvfSets);
    int32_t size = 32;
    for (uint32_t i = 0; i < 8; i++) {
      const uint32_t format = (fvf >> (16 + 2 * i)) & 3u;
      EXPECT_EQ(format, i < sets ? 2u : 0u) << "set " << i;  // 2: four floats
      if (i < sets) size += 16;
    }
    EXPECT_EQ(VQ7_D3D9_WorkVertexStride(c.uvSets), c.stride);
    EXPECT_LE(size, c.stride);
  }
  EXPECT_EQ(VQ7_D3D9_WorkVertexFVF(1), 0x002A03D2u);
}

// ---------------------------------------------------------------------------------------
// Skinning

Mat3x4F Translate(float x, float y, float z, float s = 1.0f) {
  return Mat3x4F{{s, 0, 0, x, 0, s, 0, y, 0, 0, s, z}};
}

struct FourWeightRecord {
  float w[4];
  float position[4];
  float normal[3];
  uint8_t bones[4];
};
static_assert(sizeof(FourWeightRecord) == MODEL_FOUR_WEIGHT_RECORD, "record size");

TEST(ModelSkinning, WeightsBlendPaletteMatrices) {
  ModelMatrix3x4 m[3];
  m[0].f = Translate(10, 0, 0);
  m[1].f = Translate(0, 10, 0);
  m[2].f = Translate(0, 0, 0, 2.0f);
  ModelMatrix3x4* palette[3] = {&m[0], &m[1], &m[2]};
  struct Case {
    const char* what;
    FourWeightRecord r;
    float want[6];
  };
  const Case cases[] = {
      {"first weight 1 ignores the rest", {{1.0f, 0.5f, 0, 0}, {1, 1, 1, 0}, {0, 1, 0}, {0, 1, 0, 0}}, {11, 1, 1, 0, 1, 0}},
      {"two halves", {{0.5f, 0.5f, 0, 0}, {1, 1, 1, 0}, {0, 1, 0}, {0, 1, 0, 0}}, {6, 6, 1, 0, 1, 0}},
      {"weights summing to 0.5 pull towards the origin", {{0.25f, 0.25f, 0, 0}, {2, 2, 2, 0}, {0, 1, 0}, {2, 2, 0, 0}},
       {2, 2, 2, 0, 1, 0}},
      {"a matrix number outside the palette is passed over", {{0.5f, 0.5f, 0, 0}, {1, 1, 1, 0}, {0, 1, 0}, {0, 9, 0, 0}},
       {5.5f, 0.5f, 0.5f, 0, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    float out[8] = {};
    VQ7_SkinVertices(1, reinterpret_cast<const uint8_t*>(&c.r), sizeof(c.r), 4, 1, palette, 3, 0, nullptr,
                     reinterpret_cast<uint8_t*>(out), sizeof(out));
    for (int32_t i = 0; i < 6; i++) EXPECT_FLOAT_EQ(out[i], c.want[i]) << c.what << " " << i;
  }
  // The same blend in double precision, and positions taken from a shaped copy.
  ModelMatrix3x4 d[2];
  for (int32_t i = 0; i < 12; i++) d[0].d.m[i] = m[0].f.m[i], d[1].d.m[i] = m[1].f.m[i];
  ModelMatrix3x4* dp[2] = {&d[0], &d[1]};
  const FourWeightRecord r{{0.5f, 0.5f, 0, 0}, {1, 1, 1, 0}, {0, 1, 0}, {0, 1, 0, 0}};
  const float shaped[3] = {3, 3, 3};
  float out[8] = {};
  VQ7_SkinVertices(1, reinterpret_cast<const uint8_t*>(&r), sizeof(r), 4, 1, dp, 2, 1, shaped,
                   reinterpret_cast<uint8_t*>(out), sizeof(out));
  EXPECT_FLOAT_EQ(out[0], 8);
  EXPECT_FLOAT_EQ(out[1], 8);
  EXPECT_FLOAT_EQ(out[2], 3);
}

TEST(ModelSkinning, FreeCountPairsEndAtMinusOneOrTheMaximum) {
  ModelMatrix3x4 m[2];
  m[0].f = Translate(4, 0, 0);
  m[1].f = Translate(0, 4, 0);
  ModelMatrix3x4* palette[2] = {&m[0], &m[1]};
  struct Record {
    float position[4];
    float normal[4];
    int32_t pairs[6];  // bone, weight bits, ...
  };
  auto make = [](int32_t b0, float w0, int32_t b1, float w1) {
    Record r{{1, 1, 1, 0}, {1, 0, 0, 0}, {}};
    std::memcpy(&r.pairs[1], &w0, 4);
    std::memcpy(&r.pairs[3], &w1, 4);
    r.pairs[0] = b0, r.pairs[2] = b1, r.pairs[4] = -1;
    return r;
  };
  struct Case {
    const char* what;
    Record r;
    int32_t maxWeights;
    float want[3];
  };
  const Case cases[] = {
      {"second bone -1: the first matrix scaled by its weight", make(0, 0.5f, -1, 0.5f), 4, {2.5f, 0.5f, 0.5f}},
      {"two pairs", make(0, 0.5f, 1, 0.5f), 4, {3, 3, 1}},
      {"maximum of one pair", make(0, 0.5f, 1, 0.5f), 1, {2.5f, 0.5f, 0.5f}},
      {"zero weight skipped", make(0, 0.5f, 1, 0.0f), 4, {2.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    float out[6] = {};
    VQ7_SkinVertices(3, reinterpret_cast<const uint8_t*>(&c.r), sizeof(c.r), c.maxWeights, 1, palette, 2, 0, nullptr,
                     reinterpret_cast<uint8_t*>(out), sizeof(out));
    for (int32_t i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out[i], c.want[i]) << c.what << " " << i;
  }
}

TEST(ModelSkinning, ScaleToMaxBrightness) {
  const float cases[][6] = {{0.2f, 0.4f, 0.8f, 0.25f, 0.5f, 1.0f},
                            {0.3f, 0.3f, 0.3f, 1, 1, 1},
                            {0, 0, 0, 1, 1, 1},
                            {0.5f, 0.0f, 0.0f, 1, 0, 0}};
  for (const auto& c : cases) {
    float r, g, b;
    ScaleRGBToMaxBrightnessF(c[0], c[1], c[2], &r, &g, &b);
    EXPECT_FLOAT_EQ(r, c[3]);
    EXPECT_FLOAT_EQ(g, c[4]);
    EXPECT_FLOAT_EQ(b, c[5]);
  }
}

// ---------------------------------------------------------------------------------------
// Toon vertex lighting

struct ToonFixture {
  ModelBaseMaterial material{};
  ModelBaseMesh mesh{};
  ModelBaseTriangleList list{};
  ModelMeshVertex vertex{};
  uint32_t index = 0;
  uint8_t work[96] = {};
  ModelToonLighting lighting{};

  explicit ToonFixture(int32_t type) {
    material.materialType = type;
    mesh.material = &material;
    mesh.vertexCount = 1;
    mesh.vertexStride = sizeof(ModelMeshVertex);
    mesh.vertices = &vertex;
    list.owner = &mesh;
    list.vertexCount = 1;
    list.vertexIndices = &index;
    const float normal[3] = {0, 0, -1};
    std::memcpy(work + 12, normal, 12);
    for (int32_t i = 0; i < 4; i++) lighting.view.m[i][i] = 1.0f;
    lighting.power = 10.0f;
    const float d[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    std::memcpy(lighting.diffuse, d, sizeof(d));
    const float a[4] = {0.2f, 0.4f, 0.1f, 0.0f};
    std::memcpy(lighting.ambient, a, sizeof(a));
  }
  void Run(int32_t sphere = 0) { VQ7_ComputeToonVertexColors(lighting, &list, sphere, work, 96, 0, nullptr); }
  float Set(int32_t at) {
    float v;
    std::memcpy(&v, work + at, 4);
    return v;
  }
};

TEST(ModelToonLighting, WithoutLights) {
  ToonFixture one(1);
  one.Run();
  // Base bytes B, G, R, A of the material diffuse (1, 0.5, 0.25, 1).
  EXPECT_EQ(one.work[24], 63);
  EXPECT_EQ(one.work[25], 127);
  EXPECT_EQ(one.work[26], 255);
  EXPECT_EQ(one.work[27], 255);
  EXPECT_FLOAT_EQ(one.Set(48), 0.4f);  // the largest component of A0
  EXPECT_FLOAT_EQ(one.Set(64), 0.0f);
  ToonFixture two(2);
  two.Run();
  EXPECT_EQ(two.work[24], uint8_t(0.1f * 255.0f));
  EXPECT_EQ(two.work[25], uint8_t(0.4f * 255.0f));
  EXPECT_EQ(two.work[26], uint8_t(0.2f * 255.0f));
  EXPECT_FLOAT_EQ(two.Set(48), 0.0f);
}

// A coloured light on a coloured material, channel by channel: each of red, green and blue
// has its own light, material and ambient value, so that two channels swapped, or a colour
// written into the wrong byte of B, G, R, A, shows. One directional light straight onto the
// vertex's normal (n = 1) and the viewer straight ahead (specular term 1). Expected bytes
// worked out by hand from the lighting rules.
TEST(ModelToonLighting, ColouredLightOnAColouredMaterialPerChannel) {
  struct Case {
    const char* what;
    int32_t type;
    int32_t vertexDiffuse;  // take the mesh vertex's diffuse bytes instead of the material's
    uint8_t diffuse[4];     // bytes B, G, R, A at 24
    uint8_t specular[4];    // at 28
    float set1, set2;
  };
  const Case cases[] = {
      // Factors of D = (0.5, 0.25, 1.0): (0.5, 0.25, 1); of S = (1.0, 0.5, 0.25): (1, 0.5, 0.25).
      // Diffuse 153 x 0.5, 102 x 0.25, 51 x 1; specular 255 x 1, 127 x 0.5, 63 x 0.25.
      // Set 1: the largest of n Ld + La + A0 = (0.65, 0.4, 1.35); set 2: the largest of S.
      {"type 1, material colour", 1, 0, {51, 25, 76, 255}, {15, 63, 255, 255}, 1.35f, 1.0f},
      // The vertex's own diffuse bytes (B 10, G 100, R 200, A 128) take the same factors.
      {"type 1, vertex colour", 1, 1, {10, 25, 100, 128}, {15, 63, 255, 255}, 1.35f, 1.0f},
      // Diffuse B.c x Ld.c + (La.c + A0.c) x 255: 153 x 0.5 + 0.15 x 255 = 114.75,
      // 102 x 0.25 + 0.15 x 255 = 63.75, 51 x 1 + 0.35 x 255 = 140.25; specular Bs.c x S.c.
      {"type 2, material colour", 2, 0, {140, 63, 114, 255}, {15, 63, 255, 255}, 1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToonFixture t(c.type);
    const float md[4] = {0.6f, 0.4f, 0.2f, 1.0f};  // bytes R 153, G 102, B 51
    const float ms[4] = {1.0f, 0.5f, 0.25f, 1.0f};  // bytes R 255, G 127, B 63
    const float a0[4] = {0.1f, 0.05f, 0.2f, 0.0f};
    std::memcpy(t.lighting.diffuse, md, sizeof(md));
    std::memcpy(t.lighting.specular, ms, sizeof(ms));
    std::memcpy(t.lighting.ambient, a0, sizeof(a0));
    ModelToonLight light{};
    light.type = 3;
    light.direction[2] = 1;  // onto the normal (0, 0, -1)
    const float ld[4] = {0.5f, 0.25f, 1.0f, 1.0f}, ls[4] = {1.0f, 0.5f, 0.25f, 1.0f}, la[4] = {0.05f, 0.1f, 0.15f, 0};
    std::memcpy(light.diffuse, ld, sizeof(ld));
    std::memcpy(light.specular, ls, sizeof(ls));
    std::memcpy(light.ambient, la, sizeof(la));
    t.lighting.lightCount = 1;
    t.lighting.lights[0] = light;
    const float p[3] = {0, 0, 2};  // the eye looks along +z from the origin
    std::memcpy(t.work, p, 12);
    t.mesh.useVertexDiffuse = c.vertexDiffuse;
    const uint8_t vertexColour[4] = {10, 100, 200, 128};
    std::memcpy(t.vertex.diffuse, vertexColour, 4);
    const float unset = -1.0f;
    std::memcpy(t.work + 64, &unset, 4);
    t.Run();
    for (int b = 0; b < 4; b++) {
      EXPECT_EQ(t.work[24 + b], c.diffuse[b]) << "diffuse byte " << b;
      EXPECT_EQ(t.work[28 + b], c.specular[b]) << "specular byte " << b;
    }
    EXPECT_NEAR(t.Set(48), c.set1, 1e-5f);
    EXPECT_NEAR(t.Set(64), c.set2, 1e-5f);
  }
}

TEST(ModelToonLighting, SpotConeWithEqualAnglesAndMoreLightsThanRegisters) {
  // A spot light above the vertex pointing down; theta = phi = 60 degrees.
  ToonFixture t(2);
  ModelToonLight spot{};
  spot.type = 2;
  spot.position[2] = -1;
  spot.direction[2] = 1;
  spot.theta = spot.phi = 1.0471976f;
  spot.attenuation[0] = 1;
  const float white[4] = {1, 1, 1, 1};
  std::memcpy(spot.diffuse, white, sizeof(white));
  struct Case {
    const char* what;
    float x;  // the vertex's offset from the cone's axis at distance 1
    float want;
  };
  const Case cases[] = {{"inside", 0.0f, 1.0f}, {"outside", 1.0f, 0.0f}};
  for (const Case& c : cases) {
    t.lighting.lightCount = 1;
    t.lighting.lights[0] = spot;
    const float p[3] = {c.x, 0, 0};
    std::memcpy(t.work, p, 12);
    t.Run();
    EXPECT_NEAR(t.Set(48), c.want, 1e-5f) << c.what;
  }
  // Nine lights in use: only the four with registers light the vertex (no table overrun).
  t.lighting.lightCount = 4;
  for (int32_t i = 0; i < 4; i++) t.lighting.lights[i] = spot;
  const float p[3] = {0, 0, 0};
  std::memcpy(t.work, p, 12);
  t.Run();
  const float four = t.Set(48);
  t.lighting.lightCount = 9;
  t.Run();
  EXPECT_FLOAT_EQ(t.Set(48), four);
  EXPECT_NEAR(four, 4.0f, 1e-4f);
}

// ---------------------------------------------------------------------------------------
// Shapes, outline, work buffer

TEST(ModelShapes, RatesFromOwnRateAndLinkedAnimations) {
  ModelFrameShape shapes[1] = {};
  ModelFrame frame{};
  frame.shapes = shapes;
  ModelAnimSlot slots[1] = {};
  slots[0].inUse = 1;
  float animRates[1] = {1.0f};
  ModelAnimLink links[1] = {};
  links[0].linked = 1;
  links[0].blendRate = 0.5f;
  links[0].frameState = animRates;
  ModelRecord model{};
  model.frames = &frame;
  model.animSlotCount = 1;
  model.animSlots = slots;
  model.animLinks = links;
  struct Case {
    const char* what;
    int32_t mode;
    float own;
    uint8_t noShapes;
    bool applied;
    float rate;
  };
  const Case cases[] = {
      {"own plus linked", 0, 0.5f, 0, true, 1.0f},
      {"slot without shapes", 0, 0.5f, 1, true, 0.5f},
      {"own rate only", 1, 0.25f, 0, true, 0.25f},
      {"negative total", 0, -1.0f, 0, false, 0},
      {"below the threshold", 1, 5e-8f, 0, false, 0},
      {"other mode", 2, 1.0f, 0, false, 0},
  };
  for (const Case& c : cases) {
    shapes[0].mode = c.mode;
    shapes[0].rate = c.own;
    slots[0].noShapes = c.noShapes;
    float rate = -99.0f;
    EXPECT_EQ(VQ7_ShapeRate(&model, 0, 0, &rate), c.applied) << c.what;
    if (c.applied) {
      EXPECT_FLOAT_EQ(rate, c.rate) << c.what;
    }
  }
}

// Shapes blended into two meshes of one frame: each vertex starts from its own position and
// normal (through its position and normal indices and the frame's position stride), then
// every delta of every applied shape adds rate x delta to the vertex it names in its target
// mesh; a delta naming a vertex past its target's count (or a negative one) moves nothing,
// and a shape in another mode is skipped. Expected values worked out by hand.
TEST(ModelShapes, DeltasOfSeveralVerticesBlendValueByValue) {
  // Positions at a stride of four floats (the fourth unused); normals of 36 bytes (normal,
  // tangent, binormal).
  const float positions[4][4] = {{1, 2, 3, 99}, {10, 20, 30, 99}, {100, 200, 300, 99}, {-1, -2, -3, 99}};
  float normals[4][9];
  const float normalOf[4][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
  for (int i = 0; i < 4; i++) {
    for (int k = 0; k < 9; k++) normals[i][k] = k < 3 ? normalOf[i][k] : 7.0f;
  }
  ModelBaseFrame bf{};
  bf.positionStride = 16;
  bf.positions = const_cast<float*>(&positions[0][0]);
  bf.normals = &normals[0][0];
  // Mesh vertices at a stride of their own, with (position index, normal index).
  const int32_t stride = int32_t(sizeof(ModelMeshVertex)) + 8;
  const uint32_t indices0[4][2] = {{1, 3}, {2, 2}, {3, 1}, {0, 0}};
  const uint32_t indices1[3][2] = {{0, 1}, {1, 0}, {2, 2}};
  std::vector<uint8_t> vertices0(size_t(stride) * 4), vertices1(size_t(stride) * 3);
  for (int v = 0; v < 4; v++) std::memcpy(&vertices0[size_t(stride) * size_t(v)], indices0[v], 8);
  for (int v = 0; v < 3; v++) std::memcpy(&vertices1[size_t(stride) * size_t(v)], indices1[v], 8);
  ModelBaseMesh bm[2] = {};
  for (int m = 0; m < 2; m++) {
    bm[m].owner = &bf;
    bm[m].hasShapes = 1;
    bm[m].vertexStride = stride;
  }
  bm[0].vertexCount = 4;
  bm[0].vertices = vertices0.data();
  bm[1].vertexCount = 3;
  bm[1].vertices = vertices1.data();

  // Shape 0 (mode 1, rate 0.5) moves mesh 0; shape 1 (mode 0, rate 0.25 plus 1.5 x 0.5 from
  // an animation) moves both meshes; shape 2 (mode 2) is never applied.
  ModelShapeDelta a[] = {{0, {2, 4, 6}, {0, 0, 2}},        {2, {-4, 0, 8}, {2, 0, 0}},
                         {3, {1, 1, 1}, {0, 0, 0}},        {4, {1000, 1000, 1000}, {1000, 1000, 1000}},
                         {2, {2, 2, 2}, {0, 2, 0}},        {-1, {1000, 1000, 1000}, {1000, 1000, 1000}}};
  ModelShapeDelta b[] = {{1, {0, 0, -300}, {-1, 0, 1}}};
  ModelShapeDelta c[] = {{0, {5, 5, 5}, {0, -1, 0}},
                         {2, {-100, -100, -100}, {0, 0, 0}},
                         {3, {1000, 1000, 1000}, {1000, 1000, 1000}}};  // mesh 1 has 3 vertices
  ModelShapeDelta d[] = {{3, {50, 50, 50}, {50, 50, 50}}};
  ModelBaseShapeMesh shapeMeshes[] = {{&bm[0], 6, a, 0}, {&bm[0], 1, b, 0}, {&bm[1], 3, c, 0}, {&bm[0], 1, d, 0}};
  ModelBaseShape shapes[3] = {{1, &shapeMeshes[0]}, {2, &shapeMeshes[1]}, {1, &shapeMeshes[3]}};
  bf.shapeCount = 3;
  bf.shapes = shapes;
  ModelBaseRecord base{};
  base.frameCount = 1;
  base.frames = &bf;
  base.meshCount = 2;
  base.meshes = bm;

  ModelFrameShape frameShapes[3] = {{&shapes[0], 1, 0.5f}, {&shapes[1], 0, 0.25f}, {&shapes[2], 2, 1.0f}};
  ModelFrame frame{};
  frame.shapes = frameShapes;
  frame.shapeDirty = 1;
  ModelAnimSlot slot{};
  slot.inUse = 1;
  float animRates[3] = {0.0f, 1.5f, 0.0f};
  ModelAnimLink link{};
  link.linked = 1;
  link.blendRate = 0.5f;
  link.frameState = animRates;
  // Work arrays of exactly their meshes' size, first holding what a previous blend left.
  std::vector<float> work0(6 * 4, -55.0f), work1(6 * 3, -55.0f);
  ModelMesh meshes[2] = {};
  meshes[0].owner = meshes[1].owner = &frame;
  meshes[0].shapeWork = work0.data();
  meshes[1].shapeWork = work1.data();
  ModelRecord model{};
  model.base = &base;
  model.frames = &frame;
  model.meshes = meshes;
  model.animSlotCount = 1;
  model.animSlots = &slot;
  model.animLinks = &link;

  std::vector<ModelFrame*> written;
  auto record = [](void* context, ModelFrame* f) { static_cast<std::vector<ModelFrame*>*>(context)->push_back(f); };
  VQ7_BlendModelShapes(&model, record, &written);
  ASSERT_EQ(written, std::vector<ModelFrame*>{&frame});
  EXPECT_EQ(frame.shapeDirty, 0);
  const float want0[4][6] = {{11, 22, 33, 0, 0, 0},
                             {100, 200, 0, 0, 0, 1},
                             {-2, -1, 2, 1, 2, 0},
                             {1.5f, 2.5f, 3.5f, 0, 0, 1}};
  const float want1[3][6] = {{6, 7, 8, 0, 0, 0}, {10, 20, 30, 0, 0, 1}, {0, 100, 200, 1, 0, 0}};
  for (int v = 0; v < 4; v++) {
    for (int k = 0; k < 6; k++) EXPECT_EQ(work0[size_t(6 * v + k)], want0[v][k]) << "mesh 0 vertex " << v << " " << k;
  }
  for (int v = 0; v < 3; v++) {
    for (int k = 0; k < 6; k++) EXPECT_EQ(work1[size_t(6 * v + k)], want1[v][k]) << "mesh 1 vertex " << v << " " << k;
  }

  // Nothing dirty: nothing is reset, blended or reported.
  written.clear();
  work0[0] = 123.0f;
  VQ7_BlendModelShapes(&model, record, &written);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(work0[0], 123.0f);
  // Shapes off: a dirty frame gets its meshes' own positions and normals back.
  frame.shapeDirty = 1;
  model.shapesOff = 1;
  VQ7_BlendModelShapes(&model, record, &written);
  EXPECT_EQ(written.size(), 1u);
  const float base0[4][6] = {{10, 20, 30, 0, 0, -1}, {100, 200, 300, 1, 0, 0}, {-1, -2, -3, 0, 1, 0}, {1, 2, 3, 0, 0, 1}};
  for (int v = 0; v < 4; v++) {
    for (int k = 0; k < 6; k++) EXPECT_EQ(work0[size_t(6 * v + k)], base0[v][k]) << "unblended vertex " << v << " " << k;
  }
}

TEST(ModelOutline, WidthFollowsTheMinimumScreenWidth) {
  EXPECT_FLOAT_EQ(VQ7_OutlineWidth(0.1f, 0.0f, 0.5), 0.225f);
  EXPECT_FLOAT_EQ(VQ7_OutlineWidth(0.1f, 0.0f, 2.0), 0.1f);
  EXPECT_FLOAT_EQ(VQ7_OutlineWidth(0.1f, 3.0f, 2.0), 0.15f);
  EXPECT_FLOAT_EQ(VQ7_OutlineWidth(0.1f, 0.0f, 1e-9), 1000000.0f);
}

// The span is measured at the frame's origin: in double-precision mode a far origin keeps
// its fraction (as floats 1e8 + 0.25 would be 1e8), and the second point lies `width` along
// the view's first column.
TEST(ModelOutline, SpanPointsStartAtTheFramesOrigin) {
  Mat4D view{};
  view.m[0][0] = 0.0, view.m[1][0] = 0.6, view.m[2][0] = 0.8;
  ModelMatrix3x4 local{};
  local.d.m[0] = local.d.m[5] = local.d.m[10] = 1.0;
  local.d.m[3] = 1.0e8 + 0.25, local.d.m[7] = -3.0e7 - 0.5, local.d.m[11] = 2.0;
  Vec3D from{}, to{};
  VQ7_OutlineSpanPoints(&local, 1, 0.5f, &view, &from, &to);
  EXPECT_EQ(from.x, 1.0e8 + 0.25);
  EXPECT_EQ(from.y, -3.0e7 - 0.5);
  EXPECT_EQ(from.z, 2.0);
  EXPECT_EQ(to.x, from.x);
  EXPECT_EQ(to.y, from.y + 0.3);
  EXPECT_EQ(to.z, from.z + 0.4);
  ModelMatrix3x4 single{};
  single.f.m[3] = 4.0f, single.f.m[7] = -2.5f, single.f.m[11] = 8.0f;
  VQ7_OutlineSpanPoints(&single, 0, 2.0f, &view, &from, &to);
  EXPECT_EQ(from.x, 4.0);
  EXPECT_EQ(from.y, -2.5);
  EXPECT_EQ(from.z, 8.0);
  EXPECT_DOUBLE_EQ(to.y, -2.5 + 1.2);
  EXPECT_DOUBLE_EQ(to.z, 8.0 + 1.6);
}

TEST(ModelWorkBuffer, AllocationRoundsWithRoom) {
  EXPECT_EQ(VQ7_WorkBufferAllocation(100), 16496);
  EXPECT_EQ(VQ7_WorkBufferAllocation(16497), 32896);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Device buffer blocks

namespace {

struct BlockFixture {
  std::vector<ModelBaseTriangleList> lists;
  std::vector<uint16_t> indices{0, 1, 2, 2, 1, 3};
  std::vector<uint16_t> outline{3, 2, 1};
  ModelBaseRecord base{};

  // kind, vertices, triangle indices, outline indices, slot
  void Add(int kind, int vertices, int indexCount, int outlineCount, int packCopies = 1) {
    ModelBaseTriangleList l{};
    l.vertexKind = uint16_t(kind);
    l.vertexCount = vertices;
    l.indexCount = uint16_t(indexCount);
    l.indices = indices.data();
    l.outlineIndexCount = uint16_t(outlineCount);
    l.outlineIndices = outline.data();
    l.packCopies = packCopies;
    lists.push_back(l);
  }
  int Assign() {
    base.triangleListCount = int32_t(lists.size());
    base.triangleLists = lists.data();
    return VQ7_AssignModelBlocks(&base, &SlotOf, 16);
  }
  static int32_t SlotOf(const ModelBaseRecord* base, const ModelBaseTriangleList* list) {
    const int32_t kind = VQ7_ModelFormatKind(list->vertexKind, base->packDraw);
    return kind < 0 ? -1 : VQ7_ModelFormatSlot(kind, 0, 2);
  }
  ~BlockFixture() { VQ7_ClearModelBlocks(&base); }
};

}  // namespace

TEST(ModelBlocks, ListsShareABlockUntilALimit) {
  BlockFixture f;
  f.Add(0, 200000, 6, 3);
  f.Add(0, 193215, 6, 0);  // 393,215 vertices: still fits
  f.Add(0, 1, 6, 0);       // would reach 393,216: a new block at 0, 0
  f.Add(1, 10, 6, 3);      // another format
  f.Add(4, 10, 6, 0);      // a kind without buffers
  ASSERT_EQ(f.Assign(), 0);
  const int32_t rigid = VQ7_ModelFormatSlot(0, 0, 2), four = VQ7_ModelFormatSlot(1, 0, 2);
  EXPECT_EQ(f.base.blockCounts[rigid], 2);
  EXPECT_EQ(f.base.blockCounts[four], 1);
  EXPECT_EQ(f.base.deviceBlockCount, 3);
  EXPECT_EQ(f.lists[0].deviceBlock, f.lists[1].deviceBlock);
  EXPECT_EQ(f.lists[1].baseVertex, 200000);
  EXPECT_EQ(f.lists[1].firstIndex, 9);
  EXPECT_EQ(f.lists[0].firstOutlineIndex, 6);
  EXPECT_NE(f.lists[2].deviceBlock, f.lists[1].deviceBlock);
  EXPECT_EQ(f.lists[2].baseVertex, 0);
  EXPECT_EQ(f.lists[2].firstIndex, 0);
  EXPECT_EQ(f.lists[2].deviceBlock->prev, f.lists[1].deviceBlock);
  EXPECT_EQ(f.base.lastBlocks[rigid], f.lists[2].deviceBlock);
  EXPECT_EQ(f.lists[4].deviceBlock, nullptr);
}

TEST(ModelBlocks, EmptyBlocksAreNotKept) {
  {
    // The last block of a slot that received no indices is dropped.
    BlockFixture f;
    f.Add(0, 10, 0, 0);
    ASSERT_EQ(f.Assign(), 0);
    EXPECT_EQ(f.base.deviceBlockCount, 0);
    EXPECT_EQ(f.lists[0].deviceBlock, nullptr);
    EXPECT_EQ(f.base.firstBlocks[VQ7_ModelFormatSlot(0, 0, 2)], nullptr);
  }
  {
    // A first list that alone passes the vertex limit takes the first block; none stays
    // empty in front of it.
    BlockFixture f;
    f.Add(0, 400000, 6, 0);
    f.Add(0, 4, 6, 0);
    ASSERT_EQ(f.Assign(), 0);
    EXPECT_EQ(f.base.deviceBlockCount, 2);
    EXPECT_EQ(f.lists[0].baseVertex, 0);
    EXPECT_EQ(f.lists[1].baseVertex, 0);
  }
  {
    BlockFixture f;
    f.Add(5, 10, 6, 0);
    ASSERT_EQ(f.Assign(), 0);
    EXPECT_EQ(f.base.deviceBlockCount, 0);
  }
}

TEST(ModelBlocks, PackCopiesOfIndicesAndVertices) {
  BlockFixture f;
  f.base.packDraw = 1;
  f.Add(1, 4, 6, 3, 3);
  f.Add(0, 4, 6, 0, 3);  // a rigid list of a packed base lands in the four-weight slot
  ASSERT_EQ(f.Assign(), 0);
  EXPECT_EQ(f.lists[0].deviceBlock, f.lists[1].deviceBlock);
  EXPECT_EQ(f.lists[0].firstOutlineIndex, 18);
  EXPECT_EQ(f.lists[1].baseVertex, 12);
  EXPECT_EQ(f.lists[1].firstIndex, 27);
  ModelVertexBufferBlock* b = f.lists[0].deviceBlock;
  EXPECT_EQ(b->vertexCount, 24);
  EXPECT_EQ(b->indexCount, 27 + 18);
  std::vector<uint16_t> data(size_t(b->indexCount), 0xFFFF);
  VQ7_WriteModelBlockIndices(&f.base, &f.lists[0], data.data());
  const uint16_t want[] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11, 3, 2, 1, 7, 6, 5, 11, 10, 9};
  for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++) EXPECT_EQ(data[i], want[i]) << i;
  EXPECT_EQ(data[27], 0xFFFF);
}

// A packed instance's matrix is read inside its own block: a frame or bone position the block
// has no room for (or a bone that names no matrix, -1) takes the block's first matrix.
TEST(ModelBlocks, PackedMatrixPositionsStayInTheInstancesBlock) {
  const struct {
    int32_t position, stride, want;
  } cases[] = {
      {0, 1, 0}, {1, 2, 1}, {3, 4, 3},  // inside the block
      {1, 1, 0}, {2, 2, 0}, {7, 4, 0},  // at or past the stride: the next instance's, or past the array
      {-1, 3, 0},                       // a bone without a matrix
      {INT32_MAX, 4, 0}, {INT32_MIN, 4, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VQ7_PackedMatrixPosition(c.position, c.stride), c.want) << c.position << " of " << c.stride;
  }
}

TEST(ModelMaterials, ColoursScaledAndTheVisibilityThreshold) {
  ModelMaterial m{};
  ModelMesh mesh{};
  mesh.material = &m;
  const float diffuse[4] = {1.0f, 0.5f, 0.25f, 1.01e-7f};
  std::memcpy(m.diffuse, diffuse, sizeof(diffuse));
  m.specular[2] = 0.5f;
  m.power = 8.0f;
  float out[17];
  EXPECT_TRUE(VQ7_MeshMaterialColors(&mesh, out));
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  EXPECT_FLOAT_EQ(out[10], 0.5f);
  EXPECT_FLOAT_EQ(out[16], 8.0f);
  m.diffuse[3] = 1e-7f;
  EXPECT_FALSE(VQ7_MeshMaterialColors(&mesh, out));  // exactly 1e-7 is invisible
  m.diffuse[3] = 1.0f;
  mesh.effective.colorScaleSet = 1;
  for (float& c : mesh.effective.colorScale) c = 0.5f;
  EXPECT_TRUE(VQ7_MeshMaterialColors(&mesh, out));
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[3], 0.5f);
  EXPECT_FLOAT_EQ(out[10], 0.25f);
}

TEST(ModelMaterials, FactorAlphaAndTheDirect3D11BlendMap) {
  ModelMaterial m{};
  m.blendParam = 128;
  ModelMesh mesh{};
  mesh.material = &m;
  mesh.blendParamOverride = -1;
  mesh.effective.opacity = 0.5f;
  EXPECT_FLOAT_EQ(VQ7_MeshFactorAlpha(&mesh), 64.0f);
  mesh.blendParamOverride = 255;
  mesh.effective.opacity = 1.0f;
  EXPECT_FLOAT_EQ(VQ7_MeshFactorAlpha(&mesh), 255.0f);
  // mode, sent without and with colours multiplied by alpha
  const int32_t table[][3] = {{0, 0, 0},   {1, 1, 17},  {2, 2, 18},  {3, 16, 16}, {4, 4, 4},
                              {5, -1, -1}, {7, -1, -1}, {10, 10, 10}, {11, 11, 11}, {12, -1, -1},
                              {14, 14, 14}, {15, -1, -1}};
  for (const auto& row : table) {
    EXPECT_EQ(VQ7_D3D11_SentBlendMode(row[0], 0), row[1]) << row[0];
    EXPECT_EQ(VQ7_D3D11_SentBlendMode(row[0], 1), row[2]) << row[0];
  }
}
