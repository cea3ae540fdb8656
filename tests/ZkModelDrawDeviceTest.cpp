// Models drawn on the device by the running library (window mode, 640 x 480, 32 bits), one
// program per back end (ZK_MODEL_TEST_BACK_END; Direct3D 9 with Direct3D 11 switched off): a
// builder-made model whose triangle lies where three screen points are, drawn through the
// held-back model draw, read back as pixels: its silhouette and its unlit colour, the same
// with its list skinned by a four- and an eight-weight palette (in place and moved by a
// bone), its colour lit by a directional light and
// by up to six lights, turned by a normal map (plain and toon), a toon material's outline,
// a semi-transparent mesh drawn over the opaque one, a lit, textured toon cube skinned by one
// bone with its outline (silhouette, rim and face colours), and a model's shadow cast through a
// shadow map on another; on Direct3D 11 also a shape moving a vertex through the instance's
// own buffer and the growth of the model work buffer; the base's blocks and their release on
// both; the program's own shaders and shader texture (the user-shader flag) drawing the model,
// the fall-back when one cannot be bound, and the outline's switch for them, on both. The
// device buffers of the base are built and released through the model dispatchers. On
// Direct3D 9 the lists with a device block are drawn by the model shaders (weighted lists
// too, skinned by their vertex shaders); the tests check which path drew
// (the per-pixel pair for four lights and for normal maps), a textured lit mesh with its
// outline on the shader path, a shape through the instance's own buffer, the redraw after
// the device is made again, and that every model shader of the code creates on the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkModel.h"
#include "ZkModelDevice.h"
#include "ZkModelDeviceSuite.h"
#include "ZkModelTestBuilder.h"
#include "ZkUserShaderCode.h"
#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkModelD3D11.h"
#include "Windows/ZkModelD3D9.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsD3D9State.h"

namespace {

using namespace model_device_test;

class ModelDrawDevice : public ModelDeviceSuite {
 protected:

  // A base with one mesh per entry of `kinds` (one list each, its own material), whose
  // triangles cover the screen points (100, 80), (540, 80), (320, 420) at depth `depth`.
  // Each mesh's vertices carry its colour (r, g, b, a), which both back ends use as the
  // diffuse colour. `corners`, when given, places every mesh's triangle at those three world
  // points instead.
  // `normalMap`, when not negative, gives every mesh's base material that texture slot as its
  // normal map (the vertices then carry the tangent (1, 0, 0) and binormal (0, 1, 0)).
  // Every vertex samples its first set at (`u`, 0.5). A kind-3 list names skin matrix 60 of
  // 61 with weight 1.
  static int MakeBase(const std::vector<int>& kinds, const std::vector<std::vector<float>>& colors, double depth,
                      bool outline = false, int textures = 0, const std::vector<Vec3D>& corners = {},
                      int normalMap = -1, float u = 0.5f) {
    ZkTestModelSpec spec;
    spec.meshes.clear();
    for (size_t i = 0; i < kinds.size(); i++) {
      ZkTestMeshSpec mesh;
      mesh.material = int(i);
      mesh.listKinds = {kinds[i]};
      spec.meshes.push_back(mesh);
    }
    spec.materialCount = int(kinds.size());
    spec.textureCount = textures;
    const int handle = ZkTestBuildBase(spec);
    ModelBaseRecord* base = ZkTestBase(handle);
    // The outline case turns the triangle round (its back faces the camera, as the far side
    // of a closed mesh would) and points its normals outwards and a little away.
    const double screen[3][2] = {{100, 80}, {outline ? 320.0 : 540.0, outline ? 420.0 : 80.0},
                                 {outline ? 540.0 : 320.0, outline ? 80.0 : 420.0}};
    for (int m = 0; m < base->meshCount; m++) {
      ModelBaseMesh& mesh = base->meshes[m];
      ModelBaseFrame& frame = *mesh.owner;
      auto* normals = static_cast<float*>(frame.normals);
      auto* vertices = static_cast<ModelMeshVertex*>(mesh.vertices);
      ModelBaseTriangleList& list = mesh.triangleLists[0];
      auto* records = static_cast<uint8_t*>(list.skinRecords);
      for (int v = 0; v < 3; v++) {
        const Vec3D w = corners.size() == 3 ? corners[size_t(v)]
                                            : ScreenToWorldPosD(Vec3D{screen[v][0], screen[v][1], depth - 0.01 * m});
        const float p[3] = {float(w.x), float(w.y), float(w.z)};
        float n[9] = {0, 0, -1, 1, 0, 0, 0, 1, 0};
        if (outline) {
          const Vec3D c = ScreenToWorldPosD(Vec3D{320, 193, depth});
          const double d[3] = {w.x - c.x, w.y - c.y, 0.0};
          const double l = std::sqrt(d[0] * d[0] + d[1] * d[1]);
          n[0] = float(0.958 * d[0] / l);
          n[1] = float(0.958 * d[1] / l);
          n[2] = 0.287f;
        }
        std::memcpy(normals + 9 * v, n, sizeof(n));
        vertices[v].positionIndex = uint32_t(v);
        vertices[v].normalIndex = uint32_t(v);
        const std::vector<float>& c = colors[size_t(m)];
        const uint8_t bgra[4] = {uint8_t(c[2] * 255.0f), uint8_t(c[1] * 255.0f), uint8_t(c[0] * 255.0f),
                                 uint8_t(c[3] * 255.0f)};
        std::memcpy(vertices[v].diffuse, bgra, 4);
        const uint8_t black[4] = {0, 0, 0, 255};
        std::memcpy(vertices[v].specular, black, 4);
        vertices[v].uv[0][0] = u;
        vertices[v].uv[0][1] = 0.5f;
        uint8_t* r = records + VQ7_SkinRecordSize(&list) * v;
        std::memset(r, 0, size_t(VQ7_SkinRecordSize(&list)));
        // Weighted: three quarters on bone 1 (named first), a quarter on bone 0.
        if (list.vertexKind == 1) {
          const float weights[4] = {0.75f, 0.25f, 0, 0};
          std::memcpy(r, weights, sizeof(weights));
          r[44] = 1;
          r[45] = 0;
        } else if (list.vertexKind == 2) {
          // A quarter on bone 0 through the first four weights, the rest on bone 1 through the
          // last four.
          const float weights[8] = {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.1875f, 0.1875f, 0.1875f, 0.1875f};
          std::memcpy(r, weights, sizeof(weights));
          std::memset(r + 44, 0, 4);
          std::memset(r + 60, 1, 4);
        } else if (list.vertexKind == 3) {
          const int32_t pairs[3] = {60, 0, -1};
          const float one = 1.0f;
          std::memcpy(r + 32, pairs, sizeof(pairs));
          std::memcpy(r + 36, &one, 4);
        }
        std::memcpy(const_cast<float*>(VQ7_SkinRecordPosition(list.vertexKind, r)), p, sizeof(p));
        std::memcpy(const_cast<float*>(VQ7_SkinRecordNormal(list.vertexKind, r)), n, 12);
        std::memcpy(static_cast<uint8_t*>(frame.positions) + size_t(frame.positionStride) * size_t(v), p, sizeof(p));
      }
      if (list.vertexKind == 1 || list.vertexKind == 2) {
        static int32_t bones[2] = {0, 1};
        list.boneCount = 2;
        list.bones = bones;
        frame.skinMatrixCount = 2;
      } else if (list.vertexKind == 3) {
        frame.skinMatrixCount = 61;
      }
      mesh.cullMode = 0;
      mesh.useVertexDiffuse = 1;
      if (outline) {
        list.outlineIndexCount = list.indexCount;
        list.outlineIndices = list.indices;
      }
    }
    if (normalMap >= 0) {
      for (int m = 0; m < base->materialCount; m++) {
        base->materials[m].normalMapCount = 1;
        base->materials[m].normalMapTexture = normalMap;
      }
    }
    EXPECT_EQ(ModelDispatch_SetupBaseVertexBuffers(handle, 1, 0), 0);
    EXPECT_EQ(base->deviceBuffersReady, 1);
    return handle;
  }

  // Two meshes, the nearer one half transparent (defined below).
  static int RedUnderHalfBlue(int* base);
  // An instance of a new base of one rigid list at depth 0.5 (MakeBase) whose material is of
  // `type`, painted orange.
  static int OrangeModel(int* base, bool outline = false, int textures = 0, int type = 0);
};

// The unlit colour (1, 0.5, 0.25) on the default white texture.
constexpr uint32_t kOrange = 0xFF7F3F;
constexpr uint32_t kBackground = 0x102030;

// On Direct3D 9: whether the last list of the draw was drawn by the model shaders (a vertex
// shader bound), or true on the other back ends.
bool DrewWithShaders() { return g_D3D9StateCache.vertexShader != nullptr; }
bool OnD3D9() { return ZK_MODEL_TEST_BACK_END != kBackEndD3D11; }

// On Direct3D 9: whether the bound vertex shader is one of the per-pixel family.
bool DrewPerPixel() {
  const D3D9ModelShaderFamily& f = g_D3D9ModelShaders.families[D3D9_FAMILY_VS_PER_PIXEL];
  if (f.objects == nullptr || g_D3D9StateCache.vertexShader == nullptr) return false;
  for (int slot = 0; slot < g_D3D9ModelFamilySize[D3D9_FAMILY_VS_PER_PIXEL]; slot++) {
    if (f.objects[slot] == static_cast<void*>(g_D3D9StateCache.vertexShader)) return true;
  }
  return false;
}

// Clears the depth of earlier draws (a nearer mesh of an earlier case would hide the next
// one's through the depth test) and fills the screen with the background.
bool ClearScreenAndDepth() {
  return ClearCurrentDrawScreen(nullptr) == 0 &&
         DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0x10, 0x20, 0x30), 1) == 0;
}

void Clear() { ASSERT_TRUE(ClearScreenAndDepth()); }

// Clears the screen to the background, draws the models through the held-back model draw
// and sends that out (a one-pixel rectangle flushes what is held back).
::testing::AssertionResult DrawOnClearScreen(std::initializer_list<ModelRecord*> models) {
  if (!ClearScreenAndDepth()) return ::testing::AssertionFailure() << "clear";
  for (ModelRecord* m : models) {
    if (VQ7_DrawPackedModel(m) != 0) return ::testing::AssertionFailure() << "model draw";
  }
  if (DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1) != 0) {
    return ::testing::AssertionFailure() << "flush";
  }
  return ::testing::AssertionSuccess();
}

void Paint(ModelRecord* model, int mesh, float r, float g, float b, float a, int blendParam) {
  ModelMaterial* m = model->meshes[mesh].material;
  const float c[4] = {r, g, b, a};
  std::memcpy(m->diffuse, c, sizeof(c));
  m->diffuseLayerCount = 0;
  m->blendParam = blendParam;
  m->blendMode = 1;
}

// Rigid, four-weight and eight-weight lists, each vertex three quarters on bone 1 and a
// quarter on bone 0 (MakeBase): with both bones the identity the triangle stays where it was
// made; with bone 1 moving it 133 pixels right at depth 0.5, the weighted vertices move 100
// pixels (a list that took its weights' bones in another order would move 33). On
// Direct3D 9 the model shaders draw every one (the weighted ones read the palette through
// each vertex's blend indices).
TEST_F(ModelDrawDevice, RigidAndSkinnedListsShowTheirSilhouette) {
  EnableLighting(0);
  struct Point {
    int x, y;
    uint32_t want;
  };
  const std::vector<Point> inPlace = {
      {320, 200, kOrange}, {320, 100, kOrange}, {50, 50, kBackground}, {600, 300, kBackground}, {320, 460, kBackground}};
  // Moved right by 100: at y = 380 the triangle spans x 394-446 (it spanned 294-346).
  const std::vector<Point> moved = {
      {420, 380, kOrange}, {320, 200, kOrange}, {300, 380, kBackground}, {150, 90, kBackground}, {50, 50, kBackground}};
  const struct {
    const char* name;
    int kind;
    bool moveBone1;
    const std::vector<Point>& points;
  } cases[] = {
      {"rigid", 0, false, inPlace},
      {"four weights, identity bones", 1, false, inPlace},
      {"four weights, bone 1 moves", 1, true, moved},
      {"eight weights, bone 1 moves", 2, true, moved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int base = MakeBase({c.kind}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5);
    const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    model->depthFunc = 4;  // less or equal
    Paint(model, 0, 1.0f, 0.5f, 0.25f, 1.0f, 255);
    static ModelMatrix3x4 skin[2];
    static ModelMatrix3x4* refs[2] = {&skin[0], &skin[1]};
    for (ModelMatrix3x4& s : skin) {
      std::memset(&s, 0, sizeof(s));
      s.f.m[0] = s.f.m[5] = s.f.m[10] = 1.0f;
    }
    if (c.moveBone1) {
      // Rows of a 3x4 transform: the translation is each row's fourth value.
      const Vec3D from = ScreenToWorldPosD(Vec3D{320, 200, 0.5});
      const Vec3D to = ScreenToWorldPosD(Vec3D{320 + 400.0 / 3.0, 200, 0.5});
      skin[1].f.m[3] = float(to.x - from.x);
      skin[1].f.m[7] = float(to.y - from.y);
      skin[1].f.m[11] = float(to.z - from.z);
    }
    model->frames[0].skinMatrixRefs = refs;
    model->skinMatrices = skin;
    Clear();
    ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
    if (OnD3D9()) {
      EXPECT_TRUE(DrewWithShaders());
    }
    ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
    for (const Point& p : c.points) {
      EXPECT_TRUE(Near(Pixel(p.x, p.y), p.want)) << p.x << ", " << p.y;
    }
    model->frames[0].skinMatrixRefs = nullptr;
    model->skinMatrices = nullptr;
    DeleteHandle(handle);
    EXPECT_EQ(ModelDispatch_ReleaseBaseBuffers(base), 0);
    EXPECT_EQ(ZkTestBase(base)->deviceBuffersReady, 0);
    DeleteHandle(base);
  }
  EnableLighting(1);
}

// Draws an instance of `base` (MakeBase of one rigid list at depth 0.5) painted (1, 0.5, 0.25)
// with the lights on and expects `share` of that colour in its middle and the background
// beside it, then deletes both. On Direct3D 9 `shaders` also says whether the model shaders
// must draw it, `perPixel` whether the per-pixel pair must; the path is traced either way.
void ExpectLitShare(int base, float share, bool shaders, bool perPixel = false) {
  EnableLighting(1);
  const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
  ModelRecord* model = ZkTestModel(handle);
  ASSERT_NE(model, nullptr);
  model->depthFunc = 4;
  Paint(model, 0, 1.0f, 0.5f, 0.25f, 1.0f, 255);
  Clear();
  ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
  SCOPED_TRACE(DrewPerPixel() ? "per-pixel model shaders" : DrewWithShaders() ? "model shaders" : "fixed-function");
  if (OnD3D9() && shaders) {
    EXPECT_TRUE(DrewWithShaders());
  }
  if (OnD3D9() && perPixel) {
    EXPECT_TRUE(DrewPerPixel());
  }
  ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
  const uint32_t lit = uint32_t(255 * share) << 16 | uint32_t(127.5f * share) << 8 | uint32_t(63.75f * share);
  EXPECT_TRUE(Near(Pixel(320, 200), lit, 8));
  EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
  DeleteHandle(handle);
  DeleteHandle(base);
}

// With the default light (directional, (1, -1, 1)) the triangle facing the camera is lit by
// the cosine between its normal and the light: 1 / sqrt(3) of its diffuse colour.
TEST_F(ModelDrawDevice, ADirectionalLightShadesTheMesh) {
  ExpectLitShare(MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5), 1.0f / std::sqrt(3.0f), true);
}

// With two and three directional lights (the default one, then lights straight along the view
// at a quarter and an eighth of white) the mesh takes the sum of their shares of its colour,
// whether the model shaders or the fixed-function pipeline draw it.
TEST_F(ModelDrawDevice, SeveralLightsAddUp) {
  const float k = 1.0f / std::sqrt(3.0f);
  struct Case {
    int lights;
    float share;
  } cases[] = {{2, k + 0.25f}, {3, k + 0.25f + 0.125f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lights);
    std::vector<int> added;
    for (int i = 1; i < c.lights; i++) {
      const int light = CreateDirectionalLight(Vec3F{0.0f, 0.0f, 1.0f});
      ASSERT_GE(light, 0);
      added.push_back(light);
      LightParams& p = LookupLightRecord(light)->params;
      const float v = i == 1 ? 0.25f : 0.125f;
      p.diffuse = ColorF{v, v, v, 1.0f};
      p.specular = ColorF{0.0f, 0.0f, 0.0f, 0.0f};
      p.ambient = ColorF{0.0f, 0.0f, 0.0f, 0.0f};
    }
    ExpectLitShare(MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5), c.share, false);
    for (int light : added) EXPECT_EQ(ReleaseLight(light), 0);
  }
}

// Adds `count` directional lights along the view, each with `share` of white as its diffuse
// colour and no specular or ambient colour; returns their handles.
std::vector<int> AddViewLights(int count, float share) {
  std::vector<int> added;
  for (int i = 0; i < count; i++) {
    const int light = CreateDirectionalLight(Vec3F{0.0f, 0.0f, 1.0f});
    EXPECT_GE(light, 0);
    if (light < 0) break;
    added.push_back(light);
    LightParams& p = LookupLightRecord(light)->params;
    p.diffuse = ColorF{share, share, share, 1.0f};
    p.specular = ColorF{0.0f, 0.0f, 0.0f, 0.0f};
    p.ambient = ColorF{0.0f, 0.0f, 0.0f, 0.0f};
  }
  return added;
}

// Lights in slots 3 to 5 count as the first three do: with four, five and six directional
// lights (the default one, then lights along the view at 0.08 of white each) the mesh takes
// the sum of their shares. On Direct3D 9 they draw with the per-pixel pair (never the
// per-vertex pair, which would drop slots 3-5). The shaders of five and six lights take more
// than 32 temporary registers as compiled; the build's register pass brings them within.
TEST_F(ModelDrawDevice, LightSlotsThreeToFiveAddTheirShares) {
  const float k = 1.0f / std::sqrt(3.0f);
  for (int lights : {4, 5, 6}) {
    SCOPED_TRACE(lights);
    const std::vector<int> added = AddViewLights(lights - 1, 0.08f);
    ASSERT_EQ(added.size(), size_t(lights - 1));
    ExpectLitShare(MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5), k + 0.08f * float(lights - 1), true, true);
    for (int light : added) EXPECT_EQ(ReleaseLight(light), 0);
  }
}

// Material types 3-8 draw unlit: with the light on, the mesh keeps its vertex colour (a plain
// material would take 1 / sqrt(3) of it), drawn by the model shaders on Direct3D 9.
TEST_F(ModelDrawDevice, SpecialMaterialTypesDrawUnlit) {
  EnableLighting(1);
  for (int type : {3, 5, 8}) {
    SCOPED_TRACE(type);
    const int base = MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5);
    ZkTestBase(base)->materials[0].materialType = type;
    const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    model->depthFunc = 4;
    Paint(model, 0, 1.0f, 0.5f, 0.25f, 1.0f, 255);
    Clear();
    ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
    if (OnD3D9()) {
      EXPECT_TRUE(DrewWithShaders());
    }
    ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
    EXPECT_TRUE(Near(Pixel(320, 200), kOrange, 8));
    EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
}

// A green outline 20 pixels wide at depth 0.5.
void GreenOutline(ModelMaterial* m) {
  const Vec3D a = ScreenToWorldPosD(Vec3D{100, 80, 0.5}), b = ScreenToWorldPosD(Vec3D{120, 80, 0.5});
  m->outlineWidth = float(std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
  m->outlineMinWidth = 0.0f;
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  std::memcpy(m->outlineColor, green, sizeof(green));
}

// A toon material draws its outline: a rim of the outline colour just outside the
// silhouette, the mesh's own colour inside and the background further out.
TEST_F(ModelDrawDevice, AToonMaterialDrawsItsOutline) {
  EnableLighting(0);
  const int base = MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5, true);
  ZkTestBase(base)->materials[0].materialType = 1;
  const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
  ModelRecord* model = ZkTestModel(handle);
  ASSERT_NE(model, nullptr);
  model->depthFunc = 4;
  Paint(model, 0, 1.0f, 0.5f, 0.25f, 1.0f, 255);
  GreenOutline(model->meshes[0].material);
  Clear();
  ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
  EXPECT_TRUE(Near(Pixel(320, 200), kOrange, 8));
  EXPECT_TRUE(Near(Pixel(320, 76), 0x00FF00, 8));
  EXPECT_TRUE(Near(Pixel(320, 55), kBackground));
  DeleteHandle(handle);
  DeleteHandle(base);
  EnableLighting(1);
}

// Both back ends build one block for the lists of one format and none for a list of an
// unknown kind, and a second release touches nothing.
TEST_F(ModelDrawDevice, BaseBlocksAndReleases) {
  const int base = MakeBase({0, 0, 5}, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, 0.5);
  ModelBaseRecord* b = ZkTestBase(base);
  EXPECT_EQ(b->deviceBlockCount, 1);
  EXPECT_EQ(b->triangleLists[0].deviceBlock, b->triangleLists[1].deviceBlock);
  EXPECT_EQ(b->triangleLists[1].baseVertex, 3);
  EXPECT_EQ(b->triangleLists[2].deviceBlock, nullptr);
  // Direct3D 9 stores a rigid vertex with two sets in 96 bytes, Direct3D 11 in 64.
  EXPECT_EQ(b->triangleLists[0].deviceBlock->stride, ZK_MODEL_TEST_BACK_END == kBackEndD3D11 ? 64 : 96);
  EXPECT_EQ(ModelDispatch_SetupBaseVertexBuffers(base, 1, 0), 0);  // built already
  EXPECT_EQ(ModelDispatch_ReleaseBaseBuffers(base), 0);
  EXPECT_EQ(b->deviceBlockCount, 0);
  EXPECT_EQ(b->deviceBuffersReady, 0);
  EXPECT_EQ(b->triangleLists[0].deviceBlock, nullptr);
  EXPECT_EQ(ModelDispatch_ReleaseBaseBuffers(base), 0);
  EXPECT_EQ(ModelDispatch_ReleaseBaseBuffers(-1), -1);
  DeleteHandle(base);
}

// The Direct3D 11 work buffer grows with 16 KiB of room and never shrinks.
TEST_F(ModelDrawDevice, WorkBufferGrowsWithRoom) {
  if (ZK_MODEL_TEST_BACK_END != kBackEndD3D11) GTEST_SKIP() << "Direct3D 11 only";
  ASSERT_EQ(VQ7_D3D11_FreeWorkBuffer(), 0);
  EXPECT_EQ(VQ7_D3D11_ReserveWorkBuffer(100), 0);
  EXPECT_EQ(g_ModelD3D11WorkBuffer.capacity, 16496);
  void* first = g_ModelD3D11WorkBuffer.data;
  EXPECT_EQ(VQ7_D3D11_ReserveWorkBuffer(16496), 0);
  EXPECT_EQ(g_ModelD3D11WorkBuffer.data, first);
  EXPECT_EQ(VQ7_D3D11_ReserveWorkBuffer(16497), 0);
  EXPECT_EQ(g_ModelD3D11WorkBuffer.capacity, 32896);
  EXPECT_EQ(VQ7_D3D11_FreeWorkBuffer(), 0);
  EXPECT_EQ(g_ModelD3D11WorkBuffer.capacity, 0);
}

// A shape of the instance moves the triangle's lowest corner up: the instance's own vertex
// buffer is refreshed from the blended positions before the draw.
TEST_F(ModelDrawDevice, AShapeMovesAVertex) {
  EnableLighting(0);
  // The shape, its shape mesh and the instance's shape state are added by hand.
  const int base = MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5);
  ModelBaseRecord* b = ZkTestBase(base);
  static ModelShapeDelta delta;
  static ModelBaseShapeMesh shapeMesh;
  static ModelBaseShape shape;
  const Vec3D from = ScreenToWorldPosD(Vec3D{320, 420, 0.5}), to = ScreenToWorldPosD(Vec3D{320, 300, 0.5});
  delta = ModelShapeDelta{2, {float(to.x - from.x), float(to.y - from.y), float(to.z - from.z)}, {0, 0, 0}};
  shapeMesh = ModelBaseShapeMesh{&b->meshes[0], 1, &delta, 0};
  shape = ModelBaseShape{1, &shapeMesh};
  b->frames[0].shapeCount = 1;
  b->frames[0].shapes = &shape;
  b->meshes[0].hasShapes = 1;
  b->shapeMeshCount = 1;
  b->shapeMeshes = &shapeMesh;
  const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
  ModelRecord* model = ZkTestModel(handle);
  ASSERT_NE(model, nullptr);
  model->depthFunc = 4;
  Paint(model, 0, 1.0f, 0.5f, 0.25f, 1.0f, 255);
  static ModelFrameShape frameShape;
  static float work[3 * 6];
  frameShape = ModelFrameShape{&shape, 1, 1.0f};
  model->frames[0].shapes = &frameShape;
  model->meshes[0].shapeWork = work;
  // While the instance still loads, only the loading thread (the thread flag) builds them.
  model->header.loadCount = 1;
  EXPECT_EQ(ModelDispatch_SetupInstanceVertexBuffers(handle, 0), -1);
  EXPECT_EQ(ModelDispatch_SetupInstanceVertexBuffers(handle, 1), 0);
  model->header.loadCount = 0;
  ASSERT_EQ(ModelDispatch_SetupInstanceVertexBuffers(handle, 0), 0);
  EXPECT_EQ(model->vertexDataDirty, 1);
  EXPECT_NE(model->triangleLists[0].bufferSlot, nullptr);
  ASSERT_TRUE(DrawOnClearScreen({model}));
  EXPECT_EQ(model->vertexDataDirty, 0);
  EXPECT_TRUE(Near(Pixel(320, 200), kOrange));
  EXPECT_TRUE(Near(Pixel(320, 360), kBackground));
  EXPECT_EQ(ModelDispatch_UpdateShapeVertices(handle), 0);  // nothing changed: nothing to do
  // Later refreshes, in this order on the same instance. A rate change is told to the
  // refresh by the model's flag and by its frame's flag: with the model's flag alone the
  // frame counts as unchanged and keeps its vertices. Each refresh starts again from the
  // unshaped positions (0.5 after 1.0 is 0.5, not 1.5), and a rate below 1.0e-7 adds nothing.
  // The moving corner then lies at screen height 420 - 120 x the rate that took effect.
  struct Later {
    const char* name;
    float rate;
    bool frameFlag;
    int cornerY;
  };
  const Later later[] = {{"rate 0.5, model flag only", 0.5f, false, 300},
                         {"rate 0.5, model and frame flags", 0.5f, true, 360},
                         {"rate 1.0e-8", 1.0e-8f, true, 420},
                         {"rate 1.0 again", 1.0f, true, 300}};
  for (const Later& c : later) {
    SCOPED_TRACE(c.name);
    frameShape.rate = c.rate;
    model->vertexDataDirty = 1;
    if (c.frameFlag) model->frames[0].shapeDirty = 1;
    ASSERT_TRUE(DrawOnClearScreen({model}));
    EXPECT_EQ(model->vertexDataDirty, 0);
    EXPECT_EQ(model->frames[0].shapeDirty, 0);
    EXPECT_TRUE(Near(Pixel(320, c.cornerY - 20), kOrange));
    EXPECT_TRUE(Near(Pixel(320, c.cornerY + 20), kBackground));
  }
  EXPECT_EQ(ModelDispatch_ReleaseInstanceBuffers(handle), 0);
  EXPECT_EQ(model->triangleLists[0].bufferSlot, nullptr);
  EXPECT_EQ(ModelDispatch_ReleaseInstanceBuffers(handle), 0);  // nothing left to release
  model->frames[0].shapes = nullptr;
  model->meshes[0].shapeWork = nullptr;
  b->frames[0].shapeCount = 0;
  b->frames[0].shapes = nullptr;
  b->shapeMeshCount = 0;
  b->shapeMeshes = nullptr;
  DeleteHandle(handle);
  DeleteHandle(base);
}

// The screen pixel of a world point.
void ScreenOf(const Vec3D& w, int* x, int* y) {
  const Vec3D s = WorldToScreenPosD(w);
  *x = int(std::floor(s.x));
  *y = int(std::floor(s.y));
}

// Defined with the tests that use them first (below).
std::vector<uint8_t> SolidTga(uint8_t r, uint8_t g, uint8_t b);
void GradationsFrom(ModelRecord* model, int graph);

// A small triangle drawn into a shadow map from the default light's direction (1, -1, 1)
// casts its shadow on a large one behind it: both models go through the shadow-map pass, then
// through the lit draw with the map in use. The large triangle is dark where the small one
// hides the light from it and lit (1 / sqrt(3) of its colour) elsewhere, the small one is
// lit, and without the map the same point of the large one is lit again. Run with rigid,
// four- and eight-weight lists, and on Direct3D 11 with the per-vertex lit shaders (a device
// that reports a feature level below 10.0 and three lights at most) as well as the per-pixel
// ones; Direct3D 9's lit model shaders are per vertex up to three lights and read the map,
// weighted lists skinned by their own vertex shaders, in the map as in the lit draw. With a
// fourth light (along the view,
// 0.08 of white) every lit point takes its share too, the shadowed one does not: the map
// hides every light; Direct3D 9 draws that case with the per-pixel pair, which reads the map.
// Both models normal-mapped towards the light (plain, and toon with a grey diffuse gradation
// of 0.5) take all of the light where it reaches them (half of it for toon) and none in the
// shadow; Direct3D 9 draws them with the per-pixel pair, the one that reads both maps, also
// with only the one light.
TEST_F(ModelDrawDevice, AModelCastsItsShadowOnAnother) {
  struct Case {
    const char* name;
    int kind;
    bool perVertex;
    int lights;
    bool normalMap = false, toon = false;
  };
  const Case cases[] = {{"rigid, per pixel", 0, false, 1},
                        {"four weights, per pixel", 1, false, 1},
                        {"eight weights, per pixel", 2, false, 1},
                        {"rigid, per vertex", 0, true, 1},
                        {"rigid, per pixel, four lights", 0, false, 4},
                        {"rigid, normal map", 0, false, 1, true},
                        {"rigid, normal map, toon", 0, false, 1, true, true}};
  const std::vector<uint8_t> towardsTga = SolidTga(54, 201, 201), gradationTga = SolidTga(128, 128, 128);
  const int towards = CreateGraphFromMemoryImage(towardsTga.data(), int(towardsTga.size()), nullptr, 0, 1, 0, 0, 0, 0,
                                                 nullptr);
  const int gradation = CreateGraphFromMemoryImage(gradationTga.data(), int(gradationTga.size()), nullptr, 0, 1, 0, 0,
                                                   0, 0, nullptr);
  ASSERT_GT(towards, 0);
  ASSERT_GT(gradation, 0);
  EnableLighting(1);
  // World units: at z = 0 one unit is about one pixel; the camera looks along +z.
  const double t = 150.0;  // the blocker lies this far back along the light from its shadow
  const Vec3D shadow[3] = {{370, 180, 100}, {430, 180, 100}, {400, 230, 100}};
  std::vector<Vec3D> blocker;
  for (const Vec3D& p : shadow) blocker.push_back(Vec3D{p.x - t, p.y + t, p.z - t});
  const std::vector<Vec3D> floor = {{-100, -60, 100}, {740, -60, 100}, {320, 560, 100}};
  int shadedX, shadedY, litX, litY, blockerX, blockerY;
  ScreenOf(Vec3D{400, 197, 100}, &shadedX, &shadedY);
  ScreenOf(Vec3D{200, 100, 100}, &litX, &litY);
  ScreenOf(Vec3D{250, 347, -50}, &blockerX, &blockerY);
  for (const Case& c : cases) {
    if (OnD3D9() && c.perVertex) continue;
    SCOPED_TRACE(c.name);
    const float k = (c.normalMap ? 1.0f : 1.0f / std::sqrt(3.0f) + 0.08f * float(c.lights - 1)) *
                    (c.toon ? 128.0f / 255.0f : 1.0f);
    const uint32_t grey = uint32_t(255 * k) * 0x010101u;
    const uint32_t litBlue = uint32_t(255 * k);
    // Released however the case ends.
    struct Lights {
      std::vector<int> added;
      ~Lights() {
        for (int light : added) EXPECT_EQ(ReleaseLight(light), 0);
      }
    } lights;
    lights.added = AddViewLights(c.lights - 1, 0.08f);
    ASSERT_EQ(lights.added.size(), size_t(c.lights - 1));
    const int textures = c.normalMap ? 2 : 0, normalSlot = c.normalMap ? 1 : -1;
    const int bases[2] = {MakeBase({c.kind}, {{1, 1, 1, 1}}, 0.5, false, textures, floor, normalSlot),
                          MakeBase({c.kind}, {{0, 0, 1, 1}}, 0.5, false, textures, blocker, normalSlot)};
    for (int b : bases) ZkTestBase(b)->materials[0].materialType = c.toon ? 1 : 0;
    ModelRecord* models[2];
    int handles[2];
    static ModelMatrix3x4 skin[2];
    static ModelMatrix3x4* refs[2] = {&skin[0], &skin[1]};
    for (ModelMatrix3x4& s : skin) {
      std::memset(&s, 0, sizeof(s));
      s.f.m[0] = s.f.m[5] = s.f.m[10] = 1.0f;
    }
    for (int i = 0; i < 2; i++) {
      handles[i] = ZkTestBuildInstance(bases[i], ZkTestModelSpec{});
      models[i] = ZkTestModel(handles[i]);
      ASSERT_NE(models[i], nullptr);
      models[i]->depthFunc = 4;
      Paint(models[i], 0, 1.0f, 1.0f, 1.0f, 1.0f, 255);
      models[i]->frames[0].skinMatrixRefs = refs;
      models[i]->skinMatrices = skin;
      if (c.normalMap) {
        models[i]->textures[1].userGraphSet = 1;
        models[i]->textures[1].userGraph = towards;
      }
      if (c.toon) GradationsFrom(models[i], gradation);
    }
    const int map = CreateShadowMap(512, 512);
    ASSERT_GE(map, 0);
    ASSERT_EQ(SetShadowMapLightDirection(map, 1.0f, -1.0f, 1.0f), 0);
    ASSERT_EQ(SetShadowMapArea(map, -150.0f, -100.0f, -200.0f, 800.0f, 600.0f, 200.0f), 0);
    ASSERT_EQ(BeginShadowMapPass(map), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    for (ModelRecord* m : models) ASSERT_EQ(VQ7_DrawPackedModel(m), 0);
    ASSERT_EQ(EndShadowMapPass(), 0);

    // The slot and the reported level go back however the case ends.
    struct Restore {
      int32_t level = g_D3D11BackEnd.featureLevel;
      ~Restore() {
        g_D3D11BackEnd.featureLevel = level;
        UseShadowMapSlot(0, -1);
      }
    } restore;
    if (c.perVertex) g_D3D11BackEnd.featureLevel = D3D_FEATURE_LEVEL_9_3;
    ASSERT_EQ(UseShadowMapSlot(0, map), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);  // the depth of earlier draws too
    ASSERT_TRUE(DrawOnClearScreen({models[0], models[1]}));
    SCOPED_TRACE(DrewPerPixel() ? "per-pixel model shaders" : DrewWithShaders() ? "model shaders" : "fixed-function");
    if (OnD3D9()) {
      EXPECT_TRUE(DrewWithShaders());
      EXPECT_EQ(DrewPerPixel(), c.lights > 3 || c.normalMap);
    }
    EXPECT_TRUE(Near(Pixel(shadedX, shadedY), 0x000000, 8)) << "in the shadow";
    EXPECT_TRUE(Near(Pixel(litX, litY), grey, 8)) << "in the light";
    EXPECT_TRUE(Near(Pixel(blockerX, blockerY), litBlue, 8)) << "the blocker";
    ASSERT_EQ(UseShadowMapSlot(0, -1), 0);
    ASSERT_TRUE(DrawOnClearScreen({models[0], models[1]}));
    EXPECT_TRUE(Near(Pixel(shadedX, shadedY), grey, 8)) << "without the map";

    EXPECT_EQ(DeleteShadowMap(map), 0);
    for (int i = 0; i < 2; i++) {
      models[i]->frames[0].skinMatrixRefs = nullptr;
      models[i]->skinMatrices = nullptr;
      DeleteHandle(handles[i]);
      DeleteHandle(bases[i]);
    }
  }
  DeleteHandle(towards);
  DeleteHandle(gradation);
}

// The model shaders read the shadow maps' parameters from pixel registers of their own:
// the pixel blocks of lights 0-3 (three registers each from c9) never overwrite them.
TEST_F(ModelDrawDevice, LightFourKeepsTheShadowMapParameters) {
  if (!OnD3D9()) GTEST_SKIP() << "Direct3D 9 constant registers";
  const int map = CreateShadowMap(64, 64);
  ASSERT_GE(map, 0);
  ASSERT_EQ(UseShadowMapSlot(0, map), 0);
  LightParams light{};
  light.type = 3;
  light.diffuse = ColorF{0.25f, 0.5f, 0.75f, 1.0f};
  light.specular = ColorF{0.125f, 0.125f, 0.125f, 1.0f};
  light.direction = Vec3F{0.0f, 0.0f, 1.0f};
  ASSERT_EQ(D3D9Cache_ApplyLightParam(3, &light), 0);
  const D3D9ConstBlock& pixel = g_D3D9ShaderConstants.blocks[D3D9_CONST_PS_FLOAT][0];
  float params[16];
  std::memcpy(params, pixel.values + 24 * 16, sizeof(params));
  // Map 0: its depth bias and gradation, then the flags of lights 0-2; maps 1 and 2 empty.
  const float want[16] = {0.002f, 0.0007f, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0};
  for (int i = 0; i < 16; i++) EXPECT_NEAR(params[i], want[i], 1e-6f) << "component " << i;
  float diffuse[4];
  std::memcpy(diffuse, pixel.values + 18 * 16, sizeof(diffuse));
  EXPECT_NEAR(diffuse[1], 0.5f, 1e-6f) << "light 3's diffuse block";
  EXPECT_EQ(UseShadowMapSlot(0, -1), 0);
  EXPECT_EQ(DeleteShadowMap(map), 0);
}

// A semi-transparent mesh (the nearer one, listed last) is drawn after the opaque one and
// blends over it.
// A base of two rigid meshes and an instance of it: mesh 1 lies in front (depth 0.49) and is
// half transparent blue, mesh 0 behind it is opaque red. Drawn in list order the blue would
// hide the red through the depth test; drawn right they show 0x7F0080.
int ModelDrawDevice::RedUnderHalfBlue(int* base) {
  *base = MakeBase({0, 0}, {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}}, 0.5);
  ZkTestModelSpec spec;
  spec.meshes = {ZkTestMeshSpec{}, ZkTestMeshSpec{}};
  spec.meshes[1].material = 1;
  spec.materialCount = 2;
  spec.textureCount = 0;
  const int handle = ZkTestBuildInstance(*base, spec);
  ModelRecord* model = ZkTestModel(handle);
  if (model == nullptr) return -1;
  model->depthFunc = 4;
  Paint(model, 0, 1.0f, 0.0f, 0.0f, 1.0f, 255);
  Paint(model, 1, 0.0f, 0.0f, 1.0f, 1.0f, 128);
  ZkTestMarkModelChanged(model);
  return handle;
}

int ModelDrawDevice::OrangeModel(int* base, bool outline, int textures, int type) {
  *base = MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5, outline, textures);
  ZkTestBase(*base)->materials[0].materialType = type;
  const int handle = ZkTestBuildInstance(*base, ZkTestModelSpec{});
  ModelRecord* model = ZkTestModel(handle);
  if (model == nullptr) return -1;
  model->depthFunc = 4;
  Paint(model, 0, 1.0f, 0.5f, 0.25f, 1.0f, 255);
  return handle;
}

TEST_F(ModelDrawDevice, SemiTransparentMeshDrawsAfterTheOpaqueOne) {
  EnableLighting(0);
  int base = -1;
  const int handle = RedUnderHalfBlue(&base);
  ModelRecord* model = ZkTestModel(handle);
  ASSERT_NE(model, nullptr);
  Clear();
  ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
  EXPECT_TRUE(Near(Pixel(320, 200), 0x7F0080, 10));
  DeleteHandle(handle);
  DeleteHandle(base);
  EnableLighting(1);
}

// A subtracting toon mesh of premultiplied colours at half opacity: on Direct3D 9 its
// outline, (0, 0.25, 0), premultiplied to (0, 0.125, 0), is taken from the background once
// (source ONE, as for the mesh), which leaves no green; with the source alpha again only
// half of it would go. Direct3D 11 sends its one subtracting blend (source alpha) for
// premultiplied colours as well, for the mesh and its outline alike: half goes there.
TEST_F(ModelDrawDevice, APremultipliedSubtractingOutlineKeepsItsSourceOne) {
  EnableLighting(0);
  int base = -1;
  const int handle = OrangeModel(&base, true, 0, 2);
  ModelRecord* model = ZkTestModel(handle);
  ASSERT_NE(model, nullptr);
  ModelMaterial* m = model->meshes[0].material;
  GreenOutline(m);
  m->outlineColor[1] = 0.25f;
  m->blendMode = 3;
  m->blendParam = 128;
  model->colorMulAlpha = 1;
  ASSERT_TRUE(DrawOnClearScreen({model}));
  EXPECT_TRUE(Near(Pixel(320, 76), OnD3D9() ? 0x100030 : 0x101030));
  EXPECT_TRUE(Near(Pixel(320, 55), kBackground));
  DeleteHandle(handle);
  DeleteHandle(base);
  EnableLighting(1);
}

// A base drawn in packs whose first list has no copies: its blocks keep no room for it, so
// it draws nothing (its first index is where the next list's begin). The second mesh, blue,
// lies in front; the first one, red by its material, must not show through the depth test
// (less), as it would if it drew the blue list's triangle a second time first.
TEST_F(ModelDrawDevice, APackedListWithoutCopiesDrawsNothing) {
  EnableLighting(0);
  const int base = MakeBase({0, 0}, {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}}, 0.5);
  ModelBaseRecord* b = ZkTestBase(base);
  ASSERT_EQ(ModelDispatch_ReleaseBaseBuffers(base), 0);
  b->packDraw = 1;
  b->packFrameMatrixBase = 0;
  b->meshes[0].triangleLists[0].packCopies = 0;
  b->meshes[1].triangleLists[0].packCopies = 1;
  b->meshes[0].useVertexDiffuse = 0;
  ASSERT_EQ(ModelDispatch_SetupBaseVertexBuffers(base, 1, 0), 0);
  ZkTestModelSpec spec;
  spec.meshes = {ZkTestMeshSpec{}, ZkTestMeshSpec{}};
  spec.meshes[1].material = 1;
  spec.materialCount = 2;
  spec.textureCount = 0;
  spec.packDraw = 1;
  const int handle = ZkTestBuildInstance(base, spec);
  ModelRecord* model = ZkTestModel(handle);
  ASSERT_NE(model, nullptr);
  model->depthFunc = 2;  // less
  Paint(model, 0, 1.0f, 0.0f, 0.0f, 1.0f, 255);
  Paint(model, 1, 0.0f, 0.0f, 1.0f, 1.0f, 255);
  static Mat3x4F identity;
  std::memset(&identity, 0, sizeof(identity));
  identity.m[0] = identity.m[5] = identity.m[10] = 1.0f;
  model->packMatrices = &identity;
  model->packDrawCount = 1;
  ASSERT_TRUE(DrawOnClearScreen({model}));
  EXPECT_TRUE(Near(Pixel(320, 200), 0x0000FF));
  EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
  model->packMatrices = nullptr;
  DeleteHandle(handle);
  DeleteHandle(base);
  EnableLighting(1);
}

// A 2 x 2 TGA image of one colour (uncompressed, 24 bits, top row first).
std::vector<uint8_t> SolidTga(uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  for (int i = 0; i < 4; i++) tga.insert(tga.end(), {b, g, r});
  return tga;
}

// A Graph of such an image of (0.25, 0.75, 1), the colour of the program's textures below.
int ProgramTextureGraph() {
  const std::vector<uint8_t> tga = SolidTga(64, 191, 255);
  return CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
}

// Paints the first mesh of `model` opaque white with `graph` as its diffuse texture (through
// texture slot 0), drawn with the depth test less or equal; returns its material.
ModelMaterial* ShowGraphOnWhite(ModelRecord* model, int graph) {
  model->depthFunc = 4;
  Paint(model, 0, 1.0f, 1.0f, 1.0f, 1.0f, 255);
  ModelMaterial* m = model->meshes[0].material;
  m->diffuseLayerCount = 1;
  m->diffuseLayerTexture = 0;
  model->textures[0].userGraphSet = 1;
  model->textures[0].userGraph = graph;
  return m;
}

// A textured mesh, lit by the default directional light, and a textured toon mesh with its
// outline: the texture's colour (0.25, 0.75, 1) times the light's cosine, and the texture's
// colour inside a green rim. On Direct3D 9 both passes draw with the model shaders. Runs
// after the semi-transparent case, whose nearer mesh left its depth where this one lies.
TEST_F(ModelDrawDevice, TexturedLitMeshAndToonOutline) {
  const std::vector<uint8_t> tga = SolidTga(64, 191, 255);
  const int graph = CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_GT(graph, 0);
  const float k = 1.0f / std::sqrt(3.0f);
  struct Case {
    const char* name;
    bool outline;
    int lighting;
    uint32_t inside;
  } cases[] = {
      {"lit", false, 1, uint32_t(64 * k) << 16 | uint32_t(191 * k) << 8 | uint32_t(255 * k)},
      {"toon outline", true, 0, 0x40BFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnableLighting(c.lighting);
    const int base = MakeBase({0}, {{1.0f, 1.0f, 1.0f, 1.0f}}, 0.5, c.outline, 1);
    if (c.outline) ZkTestBase(base)->materials[0].materialType = 2;
    const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    ModelMaterial* m = ShowGraphOnWhite(model, graph);
    if (c.outline) GreenOutline(m);
    Clear();
    ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
    if (OnD3D9()) {
      EXPECT_TRUE(DrewWithShaders());
    }
    ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
    EXPECT_TRUE(Near(Pixel(320, 200), c.inside, 8));
    EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
    if (c.outline) {
      EXPECT_TRUE(Near(Pixel(320, 76), 0x00FF00, 8));
      EXPECT_TRUE(Near(Pixel(320, 55), kBackground));
    } else {
      EXPECT_TRUE(Near(Pixel(600, 300), kBackground));
    }
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  EnableLighting(1);
  DeleteHandle(graph);
}

// After a model, the next lit draw of the graphics core sends the core's own material again,
// not the last mesh's or outline's.
TEST_F(ModelDrawDevice, TheNextLitDrawSendsTheCoresOwnMaterial) {
  EnableLighting(1);
  for (bool outline : {false, true}) {
    SCOPED_TRACE(outline ? "toon outline last" : "mesh last");
    int base = -1;
    const int handle = OrangeModel(&base, outline, 0, outline ? 2 : 0);
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    if (outline) GreenOutline(model->meshes[0].material);
    ASSERT_TRUE(DrawOnClearScreen({model}));
    float diffuse[4];
    if (OnD3D9()) {
      G_D3D_PrepareDraw(D3D9_DRAW_LIT | D3D9_DRAW_3D);
      const ColorF& d = g_D3D9StateCache.material.diffuse;
      diffuse[0] = d.r, diffuse[1] = d.g, diffuse[2] = d.b, diffuse[3] = d.a;
    } else {
      G_D3D11_PrepareDraw(D3D11_DRAWFLAG_LIGHTING | D3D11_DRAWFLAG_DEPTH_3D);
      const ColorF& d = g_D3D11StateCache.material.diffuse;
      diffuse[0] = d.r, diffuse[1] = d.g, diffuse[2] = d.b, diffuse[3] = d.a;
    }
    const ColorF& core = g_GraphicsState.material.diffuse;
    EXPECT_FLOAT_EQ(diffuse[0], core.r);
    EXPECT_FLOAT_EQ(diffuse[1], core.g);
    EXPECT_FLOAT_EQ(diffuse[2], core.b);
    EXPECT_FLOAT_EQ(diffuse[3], core.a);
    DeleteHandle(handle);
    DeleteHandle(base);
  }
}

// A list skinned on the processor with free bone counts (drawn on the fixed-function
// pipeline on Direct3D 9) whose pairs name matrix 60 of 61: that matrix places it, and its
// texture (red left, blue right) is sampled through the frame's texture matrix, the layer's
// scale along u and the slot's address mode, also where the previous case left another.
TEST_F(ModelDrawDevice, AFreeBoneListSamplesThroughItsTextureMatrixAndAddressModes) {
  EnableLighting(0);
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  for (int row = 0; row < 2; row++) tga.insert(tga.end(), {0, 0, 255, 255, 0, 0});
  const int graph = CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_GT(graph, 0);
  // Matrices 0 to 59 move the mesh far off the screen; matrix 60 leaves it where it lies.
  static ModelMatrix3x4 skin[61];
  static ModelMatrix3x4* refs[61];
  for (int j = 0; j < 61; j++) {
    std::memset(&skin[j], 0, sizeof(skin[j]));
    skin[j].f.m[0] = skin[j].f.m[5] = skin[j].f.m[10] = 1.0f;
    if (j < 60) skin[j].f.m[3] = skin[j].f.m[7] = 1.0e5f;
    refs[j] = &skin[j];
  }
  constexpr int kWrap = 1, kClamp = 3;
  const struct Case {
    const char* name;
    float u;
    int address;
    float scaleU;
    float matrixU;  // the texture matrix's [0][0]; 0: no texture matrix
    uint32_t colour;
  } cases[] = {
      {"as stored", 0.25f, kWrap, 1.0f, 0.0f, 0xFF0000},
      {"texture matrix", 0.25f, kWrap, 1.0f, 3.0f, 0x0000FF},
      {"scale along u", 0.25f, kWrap, 3.0f, 0.0f, 0x0000FF},
      {"matrix and scale", 0.25f, kWrap, 1.5f, 2.0f, 0x0000FF},
      {"wrap", 1.25f, kWrap, 1.0f, 0.0f, 0xFF0000},
      {"clamp", 1.25f, kClamp, 1.0f, 0.0f, 0x0000FF},
      {"wrap after clamp", 1.25f, kWrap, 1.0f, 0.0f, 0xFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int base = MakeBase({3}, {{1.0f, 1.0f, 1.0f, 1.0f}}, 0.5, false, 1, {}, -1, c.u);
    const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    ShowGraphOnWhite(model, graph);
    ModelTexture& t = model->textures[0];
    t.addressU = t.addressV = c.address;
    t.filter = 0;
    t.scaleU = c.scaleU;
    ModelFrame& frame = model->frames[0];
    frame.skinMatrixRefs = refs;
    model->skinMatrices = skin;
    if (c.matrixU != 0.0f) {
      frame.texMatrixUsed = 1;
      frame.texMatrix = Mat4F{};
      for (int k = 0; k < 4; k++) frame.texMatrix.m[k][k] = 1.0f;
      frame.texMatrix.m[0][0] = c.matrixU;
    }
    Clear();
    ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
    if (OnD3D9()) {
      EXPECT_FALSE(DrewWithShaders());
    }
    ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
    EXPECT_TRUE(Near(Pixel(320, 200), c.colour, 8));
    EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
    EXPECT_TRUE(Near(Pixel(600, 300), kBackground));
    frame.skinMatrixRefs = nullptr;
    model->skinMatrices = nullptr;
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  DeleteHandle(graph);
  EnableLighting(1);
}

// The colour 0xRRGGBB times `share`.
uint32_t Shaded(uint32_t texel, double share) {
  auto part = [&](int shift) { return uint32_t(double(Channel(texel, shift)) * share) << shift; };
  return part(16) | part(8) | part(0);
}

// The screen interval a convex outline covers along the line x = `at` (`vertical`) or y = `at`,
// given the screen points whose hull it is: every segment between two of them lies inside, and
// the hull's ends on the line lie on such segments. False where the line misses the hull.
bool HullSpan(const std::vector<Vec3D>& points, double at, bool vertical, double* low, double* high) {
  bool found = false;
  for (size_t i = 0; i < points.size(); i++) {
    for (size_t j = i; j < points.size(); j++) {
      const double a0 = vertical ? points[i].x : points[i].y, a1 = vertical ? points[j].x : points[j].y;
      const double b0 = vertical ? points[i].y : points[i].x, b1 = vertical ? points[j].y : points[j].x;
      if ((at < std::min(a0, a1)) || (at > std::max(a0, a1))) continue;
      const double b = a0 == a1 ? b0 : b0 + (b1 - b0) * (at - a0) / (a1 - a0);
      *low = found ? std::min(*low, b) : b;
      *high = found ? std::max(*high, b) : b;
      found = true;
      if (a0 == a1) {
        *low = std::min(*low, std::min(b0, b1));
        *high = std::max(*high, std::max(b0, b1));
      }
    }
  }
  return found;
}

// A lit, textured toon cube (twelve triangles of their own vertices, each face's normal on its
// vertices) whose one list is skinned by one bone: the bone turns the cube 30 degrees about y
// (its -x face towards the camera's left, its -z face a little to the right) and carries it
// from the origin to the middle of the screen. Drawn with its green outline through the
// held-back model draw: the points inside the silhouette worked out from the turned corners
// carry the cube, points just outside it above, below and at both sides the outline, and
// points further out the background. The two faces that face the camera show their texels
// (the -x face the texture's left column, the -z face its right one) shaded by the default
// light's cosine (light (1, -1, 1)) on the turned normals, (cos 30 + sin 30) / sqrt(3) and
// (cos 30 - sin 30) / sqrt(3), times the cosine (the model shaders skin the list on both
// devices). Left at the origin the cube would lie elsewhere; unturned, the -z face would take
// 1 / sqrt(3) and the -x face would not be seen.
TEST_F(ModelDrawDevice, ASkinnedToonCubeShowsItsSilhouetteOutlineAndLitFaces) {
  // 2 x 2, uncompressed, 24 bits, top row first (blue, green, red): the left column (64, 191,
  // 255), the right one (255, 160, 32).
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  for (int row = 0; row < 2; row++) tga.insert(tga.end(), {255, 191, 64, 32, 160, 255});
  const uint32_t leftTexel = 0x40BFFF, rightTexel = 0xFFA020;
  const int graph = CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_GT(graph, 0);
  EnableLighting(1);

  ZkTestModelSpec spec;
  spec.meshes[0].listKinds = {1};
  spec.meshes[0].triangles = 12;
  const int base = ZkTestBuildBase(spec);
  ASSERT_GE(base, 0);
  ModelBaseRecord* b = ZkTestBase(base);
  ModelBaseMesh& mesh = b->meshes[0];
  ModelBaseFrame& frame = *mesh.owner;
  ModelBaseTriangleList& list = mesh.triangleLists[0];
  ASSERT_EQ(list.vertexCount, 36);

  // The cube's half size: 70 pixels' width at the depth of its centre.
  const Vec3D centre = ScreenToWorldPosD(Vec3D{320, 240, 0.5});
  const Vec3D aside = ScreenToWorldPosD(Vec3D{321, 240, 0.5});
  const double h = 70.0 * std::sqrt((aside.x - centre.x) * (aside.x - centre.x) +
                                    (aside.y - centre.y) * (aside.y - centre.y) +
                                    (aside.z - centre.z) * (aside.z - centre.z));
  const double kPi = 3.14159265358979323846;
  const double c = std::cos(kPi / 6), s = -std::sin(kPi / 6);  // the bone's turn about y
  auto place = [&](const double p[3]) {
    return Vec3D{c * p[0] + s * p[2] + centre.x, p[1] + centre.y, -s * p[0] + c * p[2] + centre.z};
  };
  // A face faces the camera where its corners go round clockwise on the screen. Whether the
  // world's x and y keep their turn on the screen decides which way round that is in the world.
  const Vec3D o = WorldToScreenPosD(centre), ex = WorldToScreenPosD(Vec3D{centre.x + h, centre.y, centre.z}),
              ey = WorldToScreenPosD(Vec3D{centre.x, centre.y + h, centre.z});
  const double keep = ((ex.x - o.x) * (ey.y - o.y) - (ex.y - o.y) * (ey.x - o.x)) > 0 ? -1.0 : 1.0;

  auto* normals = static_cast<float*>(frame.normals);
  auto* vertices = static_cast<ModelMeshVertex*>(mesh.vertices);
  auto* records = static_cast<uint8_t*>(list.skinRecords);
  int v = 0;
  for (int axis = 0; axis < 3; axis++) {
    for (double sign : {-1.0, 1.0}) {
      double n[3] = {0, 0, 0}, u[3] = {0, 0, 0}, w[3] = {0, 0, 0};
      n[axis] = sign;
      u[(axis + 1) % 3] = 1;
      w[(axis + 2) % 3] = 1;
      double quad[4][3];
      const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (int k = 0; k < 4; k++) {
        for (int d = 0; d < 3; d++) quad[k][d] = h * (n[d] + corners[k][0] * u[d] + corners[k][1] * w[d]);
      }
      // (u x w) is the face's axis: keep the order where it points along the normal.
      const bool along = (sign > 0) == (keep > 0);
      const int order[6] = {0, along ? 1 : 2, along ? 2 : 1, 0, along ? 2 : 3, along ? 3 : 2};
      const float uv[2] = {n[0] < 0 ? 0.25f : 0.75f, 0.5f};
      for (int k : order) {
        const float p[3] = {float(quad[k][0]), float(quad[k][1]), float(quad[k][2])};
        const float normal[9] = {float(n[0]), float(n[1]), float(n[2]), 1, 0, 0, 0, 1, 0};
        std::memcpy(normals + 9 * v, normal, sizeof(normal));
        vertices[v].positionIndex = uint32_t(v);
        vertices[v].normalIndex = uint32_t(v);
        const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
        std::memcpy(vertices[v].diffuse, white, 4);
        std::memcpy(vertices[v].specular, black, 4);
        std::memcpy(vertices[v].uv[0], uv, sizeof(uv));
        uint8_t* r = records + VQ7_SkinRecordSize(&list) * v;
        std::memset(r, 0, size_t(VQ7_SkinRecordSize(&list)));
        const float weights[4] = {1, 0, 0, 0};
        std::memcpy(r, weights, sizeof(weights));
        std::memcpy(const_cast<float*>(VQ7_SkinRecordPosition(list.vertexKind, r)), p, sizeof(p));
        std::memcpy(const_cast<float*>(VQ7_SkinRecordNormal(list.vertexKind, r)), normal, 12);
        std::memcpy(static_cast<uint8_t*>(frame.positions) + size_t(frame.positionStride) * size_t(v), p, sizeof(p));
        v++;
      }
    }
  }
  static int32_t bones[1] = {0};
  list.boneCount = 1;
  list.bones = bones;
  frame.skinMatrixCount = 1;
  mesh.cullMode = 0;
  mesh.useVertexDiffuse = 1;
  list.outlineIndexCount = list.indexCount;
  list.outlineIndices = list.indices;
  b->materials[0].materialType = 2;
  ASSERT_EQ(ModelDispatch_SetupBaseVertexBuffers(base, 1, 0), 0);

  const int handle = ZkTestBuildInstance(base, spec);
  ModelRecord* model = ZkTestModel(handle);
  ASSERT_NE(model, nullptr);
  ModelMaterial* m = ShowGraphOnWhite(model, graph);
  m->toonDiffuseBlend = 2;  // the gradation multiplies the colour (the texture stays)
  GreenOutline(m);
  static ModelMatrix3x4 bone;
  static ModelMatrix3x4* refs[1] = {&bone};
  const float rows[12] = {float(c), 0, float(s), float(centre.x), 0, 1, 0, float(centre.y),
                          float(-s), 0, float(c), float(centre.z)};
  std::memcpy(bone.f.m, rows, sizeof(rows));
  model->frames[0].skinMatrixRefs = refs;
  model->skinMatrices = &bone;
  ASSERT_TRUE(DrawOnClearScreen({model}));
  if (OnD3D9()) {
    EXPECT_TRUE(DrewWithShaders());
  }

  std::vector<Vec3D> outline;
  for (int k = 0; k < 8; k++) {
    const double p[3] = {k & 1 ? h : -h, k & 2 ? h : -h, k & 4 ? h : -h};
    outline.push_back(WorldToScreenPosD(place(p)));
  }
  const Vec3D middle = WorldToScreenPosD(centre);
  double top, bottom, left, right;
  ASSERT_TRUE(HullSpan(outline, middle.x, true, &top, &bottom));
  ASSERT_TRUE(HullSpan(outline, middle.y, false, &left, &right));
  const double minusX[3] = {-h, 0, 0}, minusZ[3] = {0, 0, -h};
  int leftFaceX, leftFaceY, frontFaceX, frontFaceY;
  ScreenOf(place(minusX), &leftFaceX, &leftFaceY);
  ScreenOf(place(minusZ), &frontFaceX, &frontFaceY);
  // The cosines are 0.79 and 0.21.
  const double leftShare = (std::cos(kPi / 6) + std::sin(kPi / 6)) / std::sqrt(3.0);
  const double frontShare = (std::cos(kPi / 6) - std::sin(kPi / 6)) / std::sqrt(3.0);
  const uint32_t leftLit = Shaded(leftTexel, leftShare);
  const uint32_t frontLit = Shaded(rightTexel, frontShare);
  const int mx = int(middle.x), my = int(middle.y);
  struct Point {
    const char* name;
    int x, y;
    uint32_t want;
  } points[] = {
      {"the -x face", leftFaceX, leftFaceY, leftLit},
      {"the -z face", frontFaceX, frontFaceY, frontLit},
      {"just inside the top", mx, int(top) + 4, frontLit},
      {"just inside the bottom", mx, int(bottom) - 4, frontLit},
      {"the outline above", mx, int(top) - 4, 0x00FF00},
      {"the outline below", mx, int(bottom) + 4, 0x00FF00},
      {"the outline on the left", int(left) - 3, my, 0x00FF00},
      {"the outline on the right", int(right) + 4, my, 0x00FF00},
      {"above", mx, int(top) - 45, kBackground},
      {"below", mx, int(bottom) + 45, kBackground},
      {"on the left", int(left) - 45, my, kBackground},
      {"on the right", int(right) + 45, my, kBackground},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(::testing::Message() << p.name << " (" << p.x << ", " << p.y << ")");
    EXPECT_TRUE(Near(Pixel(p.x, p.y), p.want, 8));
  }
  model->frames[0].skinMatrixRefs = nullptr;
  model->skinMatrices = nullptr;
  DeleteHandle(handle);
  DeleteHandle(base);
  DeleteHandle(graph);
}

// The colour (1, 0.5, 0.25) times `share`, at `opacity` (0-255) over the background.
uint32_t LitOrange(float share, int opacity = 255) {
  const float a = float(opacity) / 255.0f;
  auto over = [&](float lit, int background) { return uint32_t(lit * share * a + float(background) * (1.0f - a)); };
  return over(255.0f, 0x10) << 16 | over(127.5f, 0x20) << 8 | over(63.75f, 0x30);
}

// Gives the first mesh's material of `model` both toon gradations from texture slot 0, which
// shows `graph`: the diffuse one blends by its alpha, the specular one scales.
void GradationsFrom(ModelRecord* model, int graph) {
  model->textures[0].userGraphSet = 1;
  model->textures[0].userGraph = graph;
  ModelMaterial* m = model->meshes[0].material;
  m->toonDiffuseGradTexture = m->toonSpecularGradTexture = 0;
  m->toonDiffuseBlend = m->toonSpecularBlend = 0;
  m->sphereMapTexture = -1;
}

// Draws an instance of `base` (one rigid list at depth 0.5) painted (1, 0.5, 0.25) at
// `opacity`, with `normalMap` (a Graph, 0 for none) on texture slot 1 and what `prepare`
// sets, lit, onto a clear screen, and sends the draw out. On Direct3D 9 the per-pixel pair
// must draw it. Returns the instance for the caller to delete, or -1.
int DrawPerPixelInstance(int base, int opacity, int normalMap, const std::function<void(ModelRecord*)>& prepare) {
  const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
  ModelRecord* model = ZkTestModel(handle);
  EXPECT_NE(model, nullptr);
  if (model == nullptr) return -1;
  if (normalMap > 0) {
    model->textures[1].userGraphSet = 1;
    model->textures[1].userGraph = normalMap;
  }
  EnableLighting(1);
  model->depthFunc = 4;
  Paint(model, 0, 1.0f, 0.5f, 0.25f, 1.0f, opacity);
  if (prepare) prepare(model);
  EXPECT_TRUE(ClearScreenAndDepth());
  EXPECT_EQ(VQ7_DrawPackedModel(model), 0);
  SCOPED_TRACE(DrewPerPixel() ? "per-pixel model shaders" : DrewWithShaders() ? "model shaders" : "fixed-function");
  if (OnD3D9()) {
    EXPECT_TRUE(DrewPerPixel());
  }
  EXPECT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
  return handle;
}

// A normal map turns the normal the light meets: a flat map (0.5, 0.5, 1) lights the mesh as
// its own normal does (1 / sqrt(3) of its colour under the default light), a map tilted
// towards the light takes all of it and one tilted away from it none. A toon material whose
// diffuse gradation is a solid grey of 0.5 takes half of that; a half-opaque mesh is blended
// half over the background. On Direct3D 9 the per-pixel pair draws normal-mapped meshes.
TEST_F(ModelDrawDevice, ANormalMapTurnsTheLitColour) {
  const std::vector<uint8_t> greyTga = SolidTga(128, 128, 128);
  const int grey = CreateGraphFromMemoryImage(greyTga.data(), int(greyTga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_GT(grey, 0);
  const float k = 1.0f / std::sqrt(3.0f), half = 128.0f / 255.0f;
  struct Case {
    const char* name;
    uint8_t r, g, b;
    bool toon;
    float share;
    int opacity = 255;
  } cases[] = {
      {"flat", 128, 128, 255, false, k},
      {"towards the light", 54, 201, 201, false, 1.0f},
      {"away from the light", 201, 54, 201, false, 0.0f},
      {"toon, flat", 128, 128, 255, true, k * half},
      {"toon, towards the light", 54, 201, 201, true, half},
      {"half opaque, towards the light", 54, 201, 201, false, 1.0f, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> tga = SolidTga(c.r, c.g, c.b);
    const int graph = CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
    ASSERT_GT(graph, 0);
    const int base = MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5, false, 2, {}, 1);
    if (c.toon) ZkTestBase(base)->materials[0].materialType = 1;
    const int handle = DrawPerPixelInstance(base, c.opacity, graph, [&](ModelRecord* model) {
      if (c.toon) GradationsFrom(model, grey);
    });
    EXPECT_TRUE(Near(Pixel(320, 200), LitOrange(c.share, c.opacity), 8));
    EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
    DeleteHandle(handle);
    DeleteHandle(base);
    DeleteHandle(graph);
  }
  DeleteHandle(grey);
}

// A point light lights each pixel by the pixel's own direction to it, not by values
// interpolated between the vertices: a light 100 pixels' width in front of and to the left
// of the mesh's middle, at 0.3 of white and no attenuation, adds 0.3 / sqrt(2) there and
// 0.3 / sqrt(5) 100 pixels to the right (interpolated from the vertices it would add about
// 0.12 in the middle), on top of the default light's 1 / sqrt(3). The mesh carries a flat
// normal map, so that Direct3D 9 lights it per pixel at any light count.
TEST_F(ModelDrawDevice, APointLightLightsEachPixel) {
  const std::vector<uint8_t> tga = SolidTga(128, 128, 255);
  const int graph = CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_GT(graph, 0);
  const Vec3D middle = ScreenToWorldPosD(Vec3D{320, 200, 0.5}), right = ScreenToWorldPosD(Vec3D{420, 200, 0.5});
  const double d = std::sqrt((right.x - middle.x) * (right.x - middle.x) + (right.y - middle.y) * (right.y - middle.y) +
                             (right.z - middle.z) * (right.z - middle.z));
  // Left of the middle by d along the screen's x, towards the camera by d (the mesh's normal
  // is (0, 0, -1)).
  const double ux = (right.x - middle.x) / d, uy = (right.y - middle.y) / d, uz = (right.z - middle.z) / d;
  const int light = CreateLightRecord();
  ASSERT_GE(light, 0);
  LightParams& p = LookupLightRecord(light)->params;
  p.type = 1;
  p.position = Vec3F{float(middle.x - d * ux), float(middle.y - d * uy), float(middle.z - d * uz - d)};
  p.diffuse = ColorF{0.3f, 0.3f, 0.3f, 1.0f};
  p.specular = ColorF{0.0f, 0.0f, 0.0f, 0.0f};
  p.ambient = ColorF{0.0f, 0.0f, 0.0f, 0.0f};
  p.range = 1.0e6f;
  p.attenuation0 = 1.0f;
  p.attenuation1 = p.attenuation2 = 0.0f;
  const int base = MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5, false, 2, {}, 1);
  const int handle = DrawPerPixelInstance(base, 255, graph, nullptr);
  const float k = 1.0f / std::sqrt(3.0f);
  struct Case {
    int x, y;
    float share;
  } cases[] = {{320, 200, k + 0.3f / std::sqrt(2.0f)}, {420, 200, k + 0.3f / std::sqrt(5.0f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_TRUE(Near(Pixel(c.x, c.y), LitOrange(c.share), 8));
  }
  DeleteHandle(handle);
  DeleteHandle(base);
  DeleteHandle(graph);
  EXPECT_EQ(ReleaseLight(light), 0);
}

// A toon mesh lit by four, five and six directional lights (the default one and the others
// along the view at 0.08 of white each) takes the sum of their shares times its diffuse
// gradation, a solid grey of 0.5. On Direct3D 9 the per-pixel toon pair draws it: the mesh draw
// switches the device lighting off for toon materials, which must not hide slots 3-5 from the
// pick, and each light set up to six has its toon shader.
TEST_F(ModelDrawDevice, AToonMeshTakesFourToSixLights) {
  const std::vector<uint8_t> tga = SolidTga(128, 128, 128);
  const int grey = CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_GT(grey, 0);
  for (int lights : {4, 5, 6}) {
    SCOPED_TRACE(lights);
    const std::vector<int> added = AddViewLights(lights - 1, 0.08f);
    ASSERT_EQ(added.size(), size_t(lights - 1));
    const int base = MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5, false, 1);
    ZkTestBase(base)->materials[0].materialType = 1;
    const int handle = DrawPerPixelInstance(base, 255, 0, [&](ModelRecord* model) { GradationsFrom(model, grey); });
    const float share = 1.0f / std::sqrt(3.0f) + float(lights - 1) * 0.08f;
    EXPECT_TRUE(Near(Pixel(320, 200), LitOrange(share * 128.0f / 255.0f), 8));
    DeleteHandle(handle);
    DeleteHandle(base);
    for (int light : added) EXPECT_EQ(ReleaseLight(light), 0);
  }
  DeleteHandle(grey);
}

// The device made again at the same screen mode (as after a lost device, or on the return to
// a full screen) makes the base's buffers again, twice in a row, and the model draws as
// before. (A new screen mode instead restarts the graphics system, which deletes every model
// and model base.)
TEST_F(ModelDrawDevice, DeviceMadeAgainRedrawsTheModel) {
  EnableLighting(0);
  const int base = MakeBase({0}, {{1.0f, 0.5f, 0.25f, 1.0f}}, 0.5);
  const int handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
  ModelRecord* model = ZkTestModel(handle);
  ASSERT_NE(model, nullptr);
  model->depthFunc = 4;
  Paint(model, 0, 1.0f, 0.5f, 0.25f, 1.0f, 255);
  ModelBaseRecord* b = ZkTestBase(base);
  for (int round : {1, 2}) {
    SCOPED_TRACE(round);
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    if (!OnD3D9()) {
      // The Direct3D 11 rebuild leaves the Graphs' refill to its caller (the built-in white
      // texture that the mesh is drawn with too), done here as the Direct3D 9 rebuild does it.
      ASSERT_EQ(DeleteGraphsMarkedForReset(), 0);
      ASSERT_EQ(RunGraphRestore(), 0);
    }
    ASSERT_EQ(LookupModelRecord(handle), model);
    EXPECT_EQ(b->deviceBuffersReady, 1);
    EXPECT_NE(b->triangleLists[0].deviceBlock, nullptr);
  }
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  Clear();
  ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
  if (OnD3D9()) {
    EXPECT_TRUE(DrewWithShaders());
  }
  ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
  EXPECT_TRUE(Near(Pixel(320, 200), kOrange));
  EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
  DeleteHandle(handle);
  DeleteHandle(base);
  EnableLighting(1);
}

// The program's own model shaders of this device (tests/shaders/ZkModelUserShaders*.hlsl),
// as Shader handles (-1 where one does not load): a vertex shader that places the model a
// quarter of the screen to the right of where its own shaders would, a pixel shader of one
// colour and pixel shaders that show the texture on stage 0 and on stage 12. On Direct3D 9 they are of shader
// model 2.0, as the model's own unlit and outline shaders they pair with.
struct ModelUserShaders {
  int shifted = -1, green = -1, stage0 = -1, stage12 = -1;
};

int LoadUserShader(bool vertex, const char* name) {
  const std::vector<uint8_t> code = ShaderCode(name);
  if (code.empty()) return -1;
  return vertex ? CreateVertexShaderFromMemory(code.data(), int(code.size()))
                : CreatePixelShaderFromMemory(code.data(), int(code.size()));
}

ModelUserShaders LoadModelUserShaders() {
  ModelUserShaders s;
  s.shifted = LoadUserShader(true, OnD3D9() ? "VsModelShifted9" : "VsModelShifted");
  s.green = LoadUserShader(false, OnD3D9() ? "PsModelGreen9" : "PsModelGreen");
  s.stage0 = LoadUserShader(false, OnD3D9() ? "PsModelStage0_9" : "PsModelStage0");
  s.stage12 = LoadUserShader(false, OnD3D9() ? "PsModelStage12_9" : "PsModelStage12");
  return s;
}

void DeleteModelUserShaders(const ModelUserShaders& s) {
  for (int shader : {s.shifted, s.green, s.stage0, s.stage12}) EXPECT_EQ(DeleteShader(shader), 0);
}

// The colour of the 2 x 2 texture the program binds on a stage.
constexpr uint32_t kProgramTexture = 0x40BFFF;
// PsModelGreen's colour.
constexpr uint32_t kProgramGreen = 0x40FF80;

// Under the user-shader flag the program's shaders (selected and bound through the public
// calls) draw the model in place of the model's own, stage by stage; a stage without one keeps
// the model's. The program's texture takes its stage, also one past the model's own. The triangle lies where the model's own vertex shader places it or, with the
// program's, a quarter of the screen to the right: (200, 100) lies only in the first, (600,
// 100) only in the second.
TEST_F(ModelDrawDevice, TheProgramsShadersDrawTheModel) {
  EnableLighting(0);
  const ModelUserShaders shaders = LoadModelUserShaders();
  ASSERT_GT(shaders.shifted, 0);
  ASSERT_GT(shaders.green, 0);
  ASSERT_GT(shaders.stage0, 0);
  ASSERT_GT(shaders.stage12, 0);
  const int graph = ProgramTextureGraph();
  ASSERT_GT(graph, 0);
  struct Case {
    const char* name;
    int vertexShader, pixelShader;
    int textureStage;  // where the program's texture is bound, -1 nowhere
    bool shifted;
    uint32_t colour;
  } cases[] = {
      {"a pixel shader of one colour", 0, shaders.green, -1, false, kProgramGreen},
      {"a pixel shader showing stage 0: the program's texture", 0, shaders.stage0, 0, false, kProgramTexture},
      {"a pixel shader showing stage 12: the program's texture", 0, shaders.stage12, 12, false, kProgramTexture},
      {"both shaders", shaders.shifted, shaders.green, -1, true, kProgramGreen},
      {"a vertex shader alone: the model's own pixel shader colours it", shaders.shifted, 0, -1, true, kOrange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int base = -1;
    const int handle = OrangeModel(&base);
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(SelectVertexShader(c.vertexShader), 0);
    ASSERT_EQ(SelectPixelShader(c.pixelShader), 0);
    if (c.textureStage >= 0) {
      ASSERT_EQ(BindShaderTexture(c.textureStage, graph), 0);
    }
    g_ModelState.useUserShader = 1;
    Clear();
    ASSERT_EQ(VQ7_DrawPackedModel(model), 0);
    if (OnD3D9()) {
      EXPECT_TRUE(DrewWithShaders());
      EXPECT_NE(g_D3D9StateCache.pixelShader, nullptr);
    }
    ASSERT_EQ(DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(0x10, 0x20, 0x30), 1), 0);
    g_ModelState.useUserShader = 0;
    if (c.textureStage >= 0) {
      EXPECT_EQ(BindShaderTexture(c.textureStage, -1), 0);
    }
    EXPECT_TRUE(Near(Pixel(c.shifted ? 600 : 200, 100), c.colour, 8));
    EXPECT_TRUE(Near(Pixel(c.shifted ? 200 : 600, 100), kBackground));
    EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  EXPECT_EQ(SelectVertexShader(0), 0);
  EXPECT_EQ(SelectPixelShader(0), 0);
  DeleteModelUserShaders(shaders);
  DeleteHandle(graph);
  EnableLighting(1);
}

// The program's texture is sampled with the filter of the draw mode (SetTextureFilterMode), not
// with that of the model's own texture on the same stage (here the other one): a 2 x 2
// texture, red on the left and blue on the right, read a quarter of the way from the red
// texel's centre to the blue one's gives red with the nearest texel and three quarters red
// with bilinear filtering (also the magnification filter of the anisotropic mode).
TEST_F(ModelDrawDevice, TheDrawModeFiltersTheProgramsTexture) {
  EnableLighting(0);
  const ModelUserShaders shaders = LoadModelUserShaders();
  ASSERT_GT(shaders.stage0, 0);
  // Uncompressed, 24 bits, top row first; pixels blue, green, red.
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  for (int row = 0; row < 2; row++) tga.insert(tga.end(), {0, 0, 255, 255, 0, 0});
  const int graph = CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_GT(graph, 0);
  const int drawMode = g_GraphicsState.drawMode;
  ASSERT_EQ(SelectPixelShader(shaders.stage0), 0);
  ASSERT_EQ(BindShaderTexture(0, graph), 0);
  const struct {
    int mode;
    uint32_t colour;
  } cases[] = {{0, 0xFF0000}, {1, 0xBF0040}, {2, 0xBF0040}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(SetTextureFilterMode(c.mode), 0);
    int base = -1;
    const int handle = OrangeModel(&base, false, 1);
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    ModelMaterial* m = model->meshes[0].material;
    m->diffuseLayerCount = 1;
    m->diffuseLayerTexture = 0;
    model->textures[0].userGraphSet = 1;
    model->textures[0].userGraph = graph;
    model->textures[0].filter = c.mode == 0 ? 1 : 0;
    g_ModelState.useUserShader = 1;
    const bool drawn = DrawOnClearScreen({model});
    g_ModelState.useUserShader = 0;
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(Near(Pixel(320, 200), c.colour, 8));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  EXPECT_EQ(SetTextureFilterMode(drawMode), 0);
  EXPECT_EQ(SelectPixelShader(0), 0);
  EXPECT_EQ(BindShaderTexture(0, -1), 0);
  DeleteModelUserShaders(shaders);
  DeleteHandle(graph);
  EnableLighting(1);
}

// A shader of the program's that cannot be bound (one of the other kind in its place, which
// the selection calls themselves refuse) leaves every list to the model's own drawing, also
// where the program's other shader did bind: Direct3D 9 draws them on the fixed-function
// pipeline, Direct3D 11 with the model's shaders. Both lists still draw where the model
// lies: the half-transparent blue one over the opaque red one.
TEST_F(ModelDrawDevice, AProgramShaderThatCannotBindLeavesTheModelsOwnDrawing) {
  EnableLighting(0);
  const ModelUserShaders shaders = LoadModelUserShaders();
  ASSERT_GT(shaders.shifted, 0);
  ASSERT_GT(shaders.green, 0);
  EXPECT_EQ(SelectPixelShader(shaders.shifted), -1);
  EXPECT_EQ(SelectVertexShader(shaders.green), -1);
  const struct {
    const char* name;
    int vertexShader, pixelShader;
  } cases[] = {
      {"a vertex shader as the pixel shader", 0, shaders.shifted},
      {"a pixel shader as the vertex shader", shaders.green, 0},
      {"a vertex shader that binds, then one as the pixel shader", shaders.shifted, shaders.shifted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int base = -1;
    const int handle = RedUnderHalfBlue(&base);
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    g_GraphicsState.vertexShader = c.vertexShader;
    g_GraphicsState.pixelShader = c.pixelShader;
    g_ModelState.useUserShader = 1;
    const bool drawn = DrawOnClearScreen({model});
    g_ModelState.useUserShader = 0;
    g_GraphicsState.vertexShader = 0;
    g_GraphicsState.pixelShader = 0;
    ASSERT_TRUE(drawn);
    if (OnD3D9()) {
      EXPECT_FALSE(DrewWithShaders());
    }
    EXPECT_TRUE(Near(Pixel(320, 200), 0x7F0080, 10));
    EXPECT_TRUE(Near(Pixel(50, 50), kBackground));
    EXPECT_TRUE(Near(Pixel(600, 100), kBackground));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  DeleteModelUserShaders(shaders);
  EnableLighting(1);
}

// A toon model's outline pass runs by its own switch for drawing with the program's shaders
// (and by the other one without): with the flag on, the program's pixel shader showing stage
// 0 draws the mesh in the program's texture and the outline on the white texture that stage
// 0 holds in the outline pass; with the flag off the selected shaders are ignored and the
// model's own draw the mesh and its green outline.
TEST_F(ModelDrawDevice, TheOutlineFollowsItsSwitchForTheProgramsShaders) {
  EnableLighting(0);
  const ModelUserShaders shaders = LoadModelUserShaders();
  ASSERT_GT(shaders.stage0, 0);
  const int graph = ProgramTextureGraph();
  ASSERT_GT(graph, 0);
  ASSERT_EQ(SelectPixelShader(shaders.stage0), 0);
  ASSERT_EQ(BindShaderTexture(0, graph), 0);
  struct Case {
    int useUserShader, outlineOff, outlineOffUserShader;
    uint32_t inside, rim;
  } cases[] = {
      {1, 1, 0, kProgramTexture, 0xFFFFFF},
      {1, 0, 1, kProgramTexture, kBackground},
      {0, 0, 1, kOrange, 0x00FF00},
      {0, 1, 0, kOrange, kBackground},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flag " << c.useUserShader << ", off " << c.outlineOff << ", off with it "
                                      << c.outlineOffUserShader);
    int base = -1;
    const int handle = OrangeModel(&base, true, 0, 1);
    ModelRecord* model = ZkTestModel(handle);
    ASSERT_NE(model, nullptr);
    model->outlineOff = c.outlineOff;
    model->outlineOffUserShader = c.outlineOffUserShader;
    GreenOutline(model->meshes[0].material);
    g_ModelState.useUserShader = c.useUserShader;
    const bool drawn = DrawOnClearScreen({model});
    g_ModelState.useUserShader = 0;
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(Near(Pixel(320, 200), c.inside, 8));
    EXPECT_TRUE(Near(Pixel(320, 76), c.rim, 8));
    EXPECT_TRUE(Near(Pixel(320, 55), kBackground));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  EXPECT_EQ(SelectPixelShader(0), 0);
  EXPECT_EQ(BindShaderTexture(0, -1), 0);
  DeleteModelUserShaders(shaders);
  DeleteHandle(graph);
  EnableLighting(1);
}

// Every shader of the Direct3D 9 model code creates on the device; the slots that carry code
// are those the drawing can use (rigid and weighted lists).
// Each distinct shader code of the loaded Direct3D 9 model pack once, with the first family
// and slot that hold it (several slots share one code).
struct PackedShader {
  int family, slot;
  const void* code;
};
std::vector<PackedShader> DistinctModelShaders() {
  std::vector<PackedShader> shaders;
  for (int f = 0; f < D3D9_MODEL_FAMILIES; f++) {
    const D3D9ModelShaderFamily& family = g_D3D9ModelShaders.families[f];
    if (family.code == nullptr) continue;
    for (int slot = 0; slot < g_D3D9ModelFamilySize[f]; slot++) {
      const void* code = family.code[slot];
      if (code == nullptr) continue;
      if (std::none_of(shaders.begin(), shaders.end(), [&](const PackedShader& s) { return s.code == code; })) {
        shaders.push_back({f, slot, code});
      }
    }
  }
  return shaders;
}

// The temporary registers a Direct3D 9 shader uses (the highest rN + 1), read from its tokens up
// to the end token; -1 for code that is not well formed within `limit` tokens.
int TemporariesUsed(const void* code, size_t limit) {
  const auto* t = static_cast<const uint32_t*>(code);
  int used = 0;
  for (size_t i = 1; i < limit;) {
    const uint32_t op = t[i] & 0xFFFF;
    if (op == 0xFFFF) return used;
    const size_t length = op == 0xFFFE ? (t[i] >> 16) & 0x7FFF : (t[i] >> 24) & 0xF;
    if (i + 1 + length > limit) return -1;
    size_t first = 0, count = length;
    if (op == 0xFFFE) {
      count = 0;  // a comment
    } else if (op == 0x1F) {
      first = 1;  // dcl: the usage token, then the register
      count = length > 1 ? 1 : 0;
    } else if (op == 0x51 || op == 0x30 || op == 0x2F) {
      count = length > 0 ? 1 : 0;  // def, defi, defb: the register, then the values
    }
    for (size_t k = first; k < first + count; k++) {
      const uint32_t r = t[i + 1 + k];
      if ((((r >> 28) & 7) | ((r >> 8) & 0x18)) == 0) used = std::max(used, int(r & 0x7FF) + 1);
    }
    i += 1 + length;
  }
  return -1;
}

// Every shader the model layer can pick keeps to its profile's temporary registers: 12 for
// shader model 2.0 (a runtime that checks refuses more when the shader is made), 32 for 3.0
// (this device's linker fails on more and the draw writes garbage). Two lights on a 3.0 device
// took 33 as compiled, which the build's register pass brings down; three spot lights on a 2.0
// device took 15 after that pass while each light's shares waited for the others' to be
// summed at the end. Both slots have code.
TEST_F(ModelDrawDevice, EveryD3D9ModelShaderKeepsToItsProfilesTemporaries) {
  if (!OnD3D9()) GTEST_SKIP() << "Direct3D 9 only";
  ASSERT_EQ(VQ7_D3D9_LoadModelShaderCode(), 1);
  for (int f = 0; f < D3D9_MODEL_FAMILIES; f++) ASSERT_NE(g_D3D9ModelShaders.families[f].code, nullptr);
  const std::vector<PackedShader> shaders = DistinctModelShaders();
  int version2 = 0, version3 = 0;
  for (const PackedShader& s : shaders) {
    const uint32_t version = *static_cast<const uint32_t*>(s.code);
    const int major = int(version >> 8 & 0xFF);
    ASSERT_TRUE(major == 2 || major == 3) << "family " << s.family << " slot " << s.slot;
    version2 += major == 2;
    version3 += major == 3;
    const int used = TemporariesUsed(s.code, 1 << 16);
    EXPECT_GE(used, 0) << "family " << s.family << " slot " << s.slot;
    EXPECT_LE(used, major == 2 ? 12 : 32) << "family " << s.family << " slot " << s.slot << " shader model " << major;
  }
  EXPECT_GT(shaders.size(), 100u);
  EXPECT_GT(version2, 0);
  EXPECT_GT(version3, 0);
  // Lit slots by their digits (no fog, rigid): two directional lights (combination 16) with
  // shader model 3.0, three spot lights (combination 9) with 2.0.
  struct Slot {
    int slot, most;
  } slots[] = {
      {2 * (16 + 20 * 4 * 2 * 3 * 2), 32},
      {2 * 9, 12},
  };
  for (const Slot& s : slots) {
    SCOPED_TRACE(::testing::Message() << "slot " << s.slot);
    const void* code = g_D3D9ModelShaders.families[D3D9_FAMILY_VS_LIT].code[s.slot];
    ASSERT_NE(code, nullptr);
    const int used = TemporariesUsed(code, 1 << 16);
    EXPECT_GE(used, 0);
    EXPECT_LE(used, s.most);
  }
}

TEST_F(ModelDrawDevice, EveryD3D9ModelShaderCreates) {
  if (!OnD3D9()) GTEST_SKIP() << "Direct3D 9 only";
  ASSERT_EQ(VQ7_D3D9_LoadModelShaderCode(), 1);
  EXPECT_GT(VQ7_D3D9_ModelShaderSlotsWithCode(), 0);
  for (int f = 0; f < D3D9_MODEL_FAMILIES; f++) ASSERT_NE(g_D3D9ModelShaders.families[f].code, nullptr);
  const std::vector<PackedShader> shaders = DistinctModelShaders();
  int failed = 0;
  for (const PackedShader& s : shaders) {
    const bool pixel = s.family >= D3D9_FAMILY_PS_SPECIAL;
    void* object = nullptr;
    const int32_t hr = pixel ? g_D3D9Calls.CreatePixelShader(s.code, reinterpret_cast<IDirect3DPixelShader9**>(&object))
                             : g_D3D9Calls.CreateVertexShader(s.code, reinterpret_cast<IDirect3DVertexShader9**>(&object));
    if (hr < 0 || object == nullptr) {
      ADD_FAILURE() << "family " << s.family << " slot " << s.slot;
      failed++;
    }
    if (object != nullptr) g_D3D9Calls.ReleaseObject(object);
  }
  EXPECT_EQ(failed, 0);
  EXPECT_GT(shaders.size(), 100u);
  // Slots by their digits: a directional light alone (combination 10) lit and rigid, with
  // and without shader model 3.0, with linear fog; the same four- and eight-weight; plain
  // pixel shaders.
  struct Slot {
    int family, slot;
    bool code;
  } slots[] = {
      {D3D9_FAMILY_VS_LIT, 2 * 10, true},
      {D3D9_FAMILY_VS_LIT, 2 * (10 + 20 * (3 + 4 * 2 * 3 * 2)), true},
      {D3D9_FAMILY_VS_LIT, 2 * (10 + 20 * 4 * 2), true},      // four weights
      {D3D9_FAMILY_VS_LIT, 2 * (10 + 20 * 4 * 2 * 2), true},  // eight weights
      // Eight weights and three point lights (combination 3) take 13 temporaries after the
      // build's passes: left out on 2.0 (the list draws fixed-function there), kept on 3.0.
      {D3D9_FAMILY_VS_LIT, 2 * (3 + 20 * 4 * 2 * 2), false},
      {D3D9_FAMILY_VS_LIT, 2 * (3 + 20 * 4 * 2 * (2 + 3 * 2)), true},
      {D3D9_FAMILY_VS_UNLIT, 3, true},
      {D3D9_FAMILY_VS_UNLIT, 4, true},  // four weights
      {D3D9_FAMILY_VS_UNLIT, 8, true},  // eight weights
      {D3D9_FAMILY_VS_KIND2, 0, true},
      {D3D9_FAMILY_VS_KIND2, 4 + 3, true},  // four weights, linear fog
      {D3D9_FAMILY_VS_KIND1, 0, true},  // shadow-map depth, rigid
      {D3D9_FAMILY_VS_KIND1, 1, true},  // four weights
      {D3D9_FAMILY_VS_KIND1, 2, true},  // eight weights
      {D3D9_FAMILY_PS_KIND1, 0, true},
      {D3D9_FAMILY_PS_KIND1_EXTENDED, 11, true},
      {D3D9_FAMILY_PS_KIND2, 0, true},
      // Shadow maps read by the lit shaders of shader model 3.0 only (this vertex shader took
      // 41 temporaries as compiled, 12 after the build's register pass).
      {D3D9_FAMILY_VS_LIT, 2 * (10 + 20 * 4 * 2 * 3 * (1 + 2)), true},
      {D3D9_FAMILY_VS_LIT, 2 * (10 + 20 * 4 * 2 * (1 + 3 * (1 + 2))), true},  // four weights
      {D3D9_FAMILY_VS_LIT, 2 * (10 + 20 * 4 * 2 * 3), false},
      {D3D9_FAMILY_PS_LIT, 2 * (4 + 10 * 2 * 2 * 5 * (1 + 2)), true},
      {D3D9_FAMILY_PS_LIT, 2 * (4 + 10 * 2 * 2 * 5), false},
      {D3D9_FAMILY_PS_LIT_EXTENDED, 2 * (4 + 10 * 2 * 2 * 2 * 2 * 3 * 2 * (1 + 2)), true},
      // Per-pixel vertex shaders: rigid, without and with the tangent frame (linear fog),
      // without and with shadow maps; four and eight weights, shadowed or not.
      {D3D9_FAMILY_VS_PER_PIXEL, 0, true},
      {D3D9_FAMILY_VS_PER_PIXEL, 3 + 4, true},
      {D3D9_FAMILY_VS_PER_PIXEL, 8, true},
      {D3D9_FAMILY_VS_PER_PIXEL, 16 + 3 + 4, true},
      {D3D9_FAMILY_VS_PER_PIXEL, 24, true},
      {D3D9_FAMILY_VS_PER_PIXEL, 24 + 3 + 4, true},
      {D3D9_FAMILY_VS_PER_PIXEL, 24 + 8, true},
      // Per-pixel pixel shaders of plain materials by light set of slots 0-5 (a directional
      // light alone, combination 28; four, 74; five, 80, over 32 temporaries as compiled and
      // within after the build's register pass), without and with shadow maps (the shadowed
      // six-light set too); none without light.
      {D3D9_FAMILY_PS_PER_PIXEL0, 2 * 28, true},
      {D3D9_FAMILY_PS_PER_PIXEL0, 2 * 74, true},
      {D3D9_FAMILY_PS_PER_PIXEL0, 0, false},
      {D3D9_FAMILY_PS_PER_PIXEL0, 2 * (0 + 84 * 2 * 2 * 5), false},
      {D3D9_FAMILY_PS_PER_PIXEL0, 2 * (28 + 84 * 2 * 2 * 5), true},
      {D3D9_FAMILY_PS_PER_PIXEL0, 2 * (83 + 84 * 2 * 2 * 5), true},
      {D3D9_FAMILY_PS_PER_PIXEL0, 2 * 80, true},
      // A normal-mapped plain material on 3.0 has no per-vertex pixel shader (it is lit per
      // pixel); on 2.0 the per-vertex one draws it without the map.
      {D3D9_FAMILY_PS_LIT, 2 * (4 + 10 * (1 + 2 * 2 * 5 * 2)), false},
      {D3D9_FAMILY_PS_LIT, 2 * (4 + 10), true},
      // The same with shadow maps, plain and toon: lit per pixel on 3.0 as well (the 2.0
      // shadowed slots have no code at all, so there the list draws fixed-function).
      {D3D9_FAMILY_PS_LIT, 2 * (4 + 10 * (1 + 2 * 2 * 5 * (1 + 2))), false},
      {D3D9_FAMILY_PS_LIT_EXTENDED, 2 * (4 + 10 * (1 + 2 * 2 * 2 * 2 * 3 * 2 * (1 + 2))), false},
      {D3D9_FAMILY_PS_LIT, 2 * 4, true},
      {D3D9_FAMILY_PS_LIT, 0, false},  // no light: the unlit family draws
      {D3D9_FAMILY_PS_UNLIT, 4, true},
      {D3D9_FAMILY_PS_LIT_EXTENDED, 1 + 2 * 4, true},
      {D3D9_FAMILY_PS_UNLIT_EXTENDED, 3, true},
      {D3D9_FAMILY_PS_SPECIAL, 5, true},
      {D3D9_FAMILY_PS_SPECIAL, 2, false},
      // Toon per-pixel pixel shaders: four, five and six directional lights (combinations 74,
      // 80 and 83); three point lights (combination 3, over 32 temporaries as compiled);
      // without and with shadow maps; none without light.
      {D3D9_FAMILY_PS_PER_PIXEL1, 2 * 74, true},
      {D3D9_FAMILY_PS_PER_PIXEL1, 2 * 80, true},
      {D3D9_FAMILY_PS_PER_PIXEL1, 2 * 83, true},
      {D3D9_FAMILY_PS_PER_PIXEL1, 0, false},
      {D3D9_FAMILY_PS_PER_PIXEL1, 84 * 2 * 2 * 2 * 2 * 2 * 3 * 2, false},
      {D3D9_FAMILY_PS_PER_PIXEL1, 2 * (80 + 84 * 2 * 2 * 2 * 2 * 3 * 2), true},
      {D3D9_FAMILY_PS_PER_PIXEL1, 7, true},
  };
  for (const Slot& s : slots) {
    SCOPED_TRACE(::testing::Message() << "family " << s.family << " slot " << s.slot);
    EXPECT_EQ(g_D3D9ModelShaders.families[s.family].code[s.slot] != nullptr, s.code);
  }
  // One per-pixel pixel shader serves every option of its light set: specular, normal map,
  // specular map and second layer (the draw hands them on in constants).
  const D3D9ModelShaderFamily& perPixel = g_D3D9ModelShaders.families[D3D9_FAMILY_PS_PER_PIXEL0];
  for (int options : {1, 2 * 84, 2 * 84 * 2, 2 * 84 * 2 * 2 * 4, 1 + 2 * 84 * (1 + 2 + 2 * 2 * 2)}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(perPixel.code[2 * 28 + options], perPixel.code[2 * 28]);
  }
  EXPECT_NE(perPixel.code[2 * 74], perPixel.code[2 * 28]);
  EXPECT_NE(perPixel.code[2 * (28 + 84 * 2 * 2 * 5)], perPixel.code[2 * 28]);  // the shadowed one reads the maps
}

// The 3.0 shaders hand their values from the vertex to the pixel stage by semantic: each
// declares every input and output register once. (Two values packed into one register and
// both declared with the first one's components make the device hand the pixel shader the
// wrong values: a lit mesh came out in the wrong colour.)
TEST_F(ModelDrawDevice, ModelShadersDeclareEachPassedRegisterOnce) {
  if (!OnD3D9()) GTEST_SKIP() << "Direct3D 9 only";
  ASSERT_EQ(VQ7_D3D9_LoadModelShaderCode(), 1);
  int checked = 0;
  for (const PackedShader& s : DistinctModelShaders()) {
    const int f = s.family, slot = s.slot;
    const auto* code = static_cast<const uint32_t*>(s.code);
    if ((code[0] & 0xFFFFu) != 0x0300u) continue;  // 2.0 shaders link by register
    checked++;
    std::vector<uint32_t> declared;  // register type x 2048 + number
    bool ended = false;
    for (size_t i = 1; i < 65536 && !ended;) {
      const uint32_t token = code[i];
      const uint32_t op = token & 0xFFFFu;
      if (op == 0xFFFFu) {
        ended = true;
      } else if (op == 0xFFFEu) {
        i += 1 + ((token >> 16) & 0x7FFFu);  // comment
      } else {
        if (op == 0x1Fu) {  // dcl: usage token, then the register
          const uint32_t r = code[i + 2];
          const uint32_t type = ((r >> 28) & 7u) | ((r >> 8) & 0x18u);
          if (type == 1u || type == 6u) {  // input, output
            const uint32_t key = type * 2048u + (r & 0x7FFu);
            EXPECT_EQ(std::count(declared.begin(), declared.end(), key), 0)
                << "family " << f << " slot " << slot << ": register " << (type == 1u ? "v" : "o") << (r & 0x7FFu);
            declared.push_back(key);
          }
        }
        i += 1 + ((token >> 24) & 0xFu);
      }
    }
    EXPECT_TRUE(ended) << "family " << f << " slot " << slot;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
