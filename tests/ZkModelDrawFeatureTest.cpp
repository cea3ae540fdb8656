// Model drawing features on the device (window mode, 640 x 480, 32 bits), one program per
// back end (ZK_MODEL_TEST_BACK_END; Direct3D 9 with Direct3D 11 switched off): builder-made
// models drawn through the held-back model draw and read back as pixels. Each feature is one
// table of cases whose expected colours and places are worked out here from the inputs:
// packed instances (several copies of a list in one draw, each at its own matrix), double
// precision far from the origin, lists skinned on the processor (any number of weights),
// linear fog, the texture matrix and the diffuse layer's U/V scale, and the blend modes over
// a known background.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkModel.h"
#include "ZkModelDevice.h"
#include "ZkModelDeviceSuite.h"
#include "ZkModelTestBuilder.h"
#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkModelD3D11.h"
#include "Windows/ZkModelD3D9.h"
#include "ZkGraphicsD3D9State.h"

namespace {

using namespace model_device_test;

constexpr int kBackgroundR = 0x40, kBackgroundG = 0x80, kBackgroundB = 0xC0;
constexpr uint32_t kBackground = uint32_t(kBackgroundR) << 16 | uint32_t(kBackgroundG) << 8 | uint32_t(kBackgroundB);
// The unlit colour of the tests' meshes: vertex colour (1, 0.5, 0.25) in bytes.
constexpr int kMeshR = 255, kMeshG = 127, kMeshB = 63;
constexpr uint32_t kOrange = uint32_t(kMeshR) << 16 | uint32_t(kMeshG) << 8 | uint32_t(kMeshB);

bool OnD3D9() { return ZK_MODEL_TEST_BACK_END != kBackEndD3D11; }

uint32_t Rgb(double r, double g, double b) {
  auto byte = [](double v) { return uint32_t(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); };
  return byte(r) << 16 | byte(g) << 8 | byte(b);
}

// The world point under a screen point at screen depth 0.5.
Vec3D World(double x, double y) { return ScreenToWorldPosD(Vec3D{x, y, 0.5}); }

// The three screen corners of the tests' small triangle around a screen point (it covers
// the point and 30 pixels round it, and nothing 60 pixels to either side).
void SmallTriangle(double x, double y, Vec3D out[3]) {
  out[0] = World(x - 40, y - 35);
  out[1] = World(x + 40, y - 35);
  out[2] = World(x, y + 45);
}

Mat3x4F Identity3x4() {
  Mat3x4F m = {};
  m.m[0] = m.m[5] = m.m[10] = 1.0f;
  return m;
}

// A translation by the world difference between two screen points (at depth 0.5), times k.
Mat3x4F ScreenShift(double fromX, double fromY, double toX, double toY, double k = 1.0) {
  const Vec3D a = World(fromX, fromY), b = World(toX, toY);
  Mat3x4F m = Identity3x4();
  m.m[3] = float(k * (b.x - a.x));
  m.m[7] = float(k * (b.y - a.y));
  m.m[11] = float(k * (b.z - a.z));
  return m;
}

// What a base of one mesh with one list is made of.
struct TriangleSpec {
  int kind = 0;
  Vec3D corners[3];
  bool packDraw = false;
  int packCopies = 0;
  float u = 0.5f, v = 0.5f;  // every vertex's texture coordinate
  int textures = 0;
  uint8_t rgb[3] = {uint8_t(kMeshR), uint8_t(kMeshG), uint8_t(kMeshB)};  // the vertex colour
  int skinMatrices = 2;  // of the frame (skinned lists)
  // Kind 3: the (matrix number, weight) pairs of every vertex, ended by -1 when fewer than
  // maxWeights.
  std::vector<std::pair<int, float>> pairs;
  int maxWeights = 2;
};

// A base of one mesh and one list, whose triangle lies at the given world corners, its
// vertices of the given colour, facing the camera, and its device buffers built. (The
// same way of filling the builder's records as the model device tests use, cut down to one
// list: the mesh vertices, the frame's normals and positions and the list's skin records.)
int MakeTriangleBase(const TriangleSpec& s) {
  ZkTestModelSpec spec;
  spec.meshes[0].listKinds = {s.kind};
  spec.textureCount = s.textures;
  spec.packDraw = s.packDraw ? 1 : 0;
  const int handle = ZkTestBuildBase(spec);
  ModelBaseRecord* base = ZkTestBase(handle);
  if (base == nullptr) return -1;
  ModelBaseMesh& mesh = base->meshes[0];
  ModelBaseFrame& frame = *mesh.owner;
  ModelBaseTriangleList& list = mesh.triangleLists[0];
  auto* normals = static_cast<float*>(frame.normals);
  auto* vertices = static_cast<ModelMeshVertex*>(mesh.vertices);
  auto* records = static_cast<uint8_t*>(list.skinRecords);
  if (s.kind == 3) list.maxWeights = s.maxWeights;
  for (int v = 0; v < 3; v++) {
    const float p[3] = {float(s.corners[v].x), float(s.corners[v].y), float(s.corners[v].z)};
    const float n[9] = {0, 0, -1, 1, 0, 0, 0, 1, 0};
    std::memcpy(normals + 9 * v, n, sizeof(n));
    vertices[v].positionIndex = uint32_t(v);
    vertices[v].normalIndex = uint32_t(v);
    const uint8_t bgra[4] = {s.rgb[2], s.rgb[1], s.rgb[0], 255};
    std::memcpy(vertices[v].diffuse, bgra, 4);
    const uint8_t black[4] = {0, 0, 0, 255};
    std::memcpy(vertices[v].specular, black, 4);
    vertices[v].uv[0][0] = s.u;
    vertices[v].uv[0][1] = s.v;
    uint8_t* r = records + VQ7_SkinRecordSize(&list) * v;
    std::memset(r, 0, size_t(VQ7_SkinRecordSize(&list)));
    if (s.kind == 1) {
      // Matrix 0 and matrix 1 at half weight each.
      const float weights[4] = {0.5f, 0.5f, 0, 0};
      std::memcpy(r, weights, sizeof(weights));
      r[44] = 0;
      r[45] = 1;
    }
    if (s.kind == 3) {
      for (size_t k = 0; k < s.pairs.size(); k++) {
        std::memcpy(r + 32 + 8 * k, &s.pairs[k].first, 4);
        std::memcpy(r + 36 + 8 * k, &s.pairs[k].second, 4);
      }
    }
    std::memcpy(const_cast<float*>(VQ7_SkinRecordPosition(list.vertexKind, r)), p, sizeof(p));
    std::memcpy(const_cast<float*>(VQ7_SkinRecordNormal(list.vertexKind, r)), n, 12);
    std::memcpy(static_cast<uint8_t*>(frame.positions) + size_t(frame.positionStride) * size_t(v), p, sizeof(p));
  }
  if (s.kind == 1 || s.kind == 3) {
    static int32_t bones[2] = {0, 1};
    list.boneCount = 2;
    list.bones = bones;
    frame.skinMatrixCount = s.skinMatrices;
  }
  list.packCopies = s.packCopies;
  mesh.cullMode = 0;
  mesh.useVertexDiffuse = 1;
  EXPECT_EQ(ModelDispatch_SetupBaseVertexBuffers(handle, 1, 0), 0);
  EXPECT_EQ(base->deviceBuffersReady, 1);
  return handle;
}

// An opaque instance of the base, drawn with the depth test less or equal, its material
// (1, 1, 1, 1) without texture, blend mode 1 at parameter 255.
ModelRecord* MakeInstance(int base, int* handle) {
  *handle = ZkTestBuildInstance(base, ZkTestModelSpec{});
  ModelRecord* model = ZkTestModel(*handle);
  if (model == nullptr) return nullptr;
  model->depthFunc = 4;
  ModelMaterial* m = model->meshes[0].material;
  const float white[4] = {1, 1, 1, 1};
  std::memcpy(m->diffuse, white, sizeof(white));
  m->diffuseLayerCount = 0;
  m->blendMode = 1;
  m->blendParam = 255;
  return model;
}

// The instance's skinning matrices and the frame's references to them (static: the model
// keeps pointers to them while the test runs).
struct Skin {
  ModelMatrix3x4 matrices[4];
  ModelMatrix3x4* refs[4];
  void Attach(ModelRecord* model, const std::vector<Mat3x4F>& m) {
    for (size_t i = 0; i < m.size() && i < 4; i++) {
      std::memset(&matrices[i], 0, sizeof(matrices[i]));
      matrices[i].f = m[i];
      refs[i] = &matrices[i];
    }
    model->frames[0].skinMatrixRefs = refs;
    model->skinMatrices = matrices;
  }
  static void Detach(ModelRecord* model) {
    model->frames[0].skinMatrixRefs = nullptr;
    model->skinMatrices = nullptr;
  }
};

// The tests' lists drawn either way: rigid (kind 0) or skinned on the processor (kind 3, one
// pair of weight 1 on an identity matrix), which on Direct3D 9 takes the fixed-function
// pipeline. Makes the base of `spec` with that kind and an instance of it.
ModelRecord* MakeFlatModel(int kind, TriangleSpec spec, int* base, int* handle) {
  static Skin identity;
  spec.kind = kind;
  if (kind == 3) spec.pairs = {{0, 1.0f}}, spec.maxWeights = 1;
  *base = MakeTriangleBase(spec);
  if (*base < 0) return nullptr;
  ModelRecord* model = MakeInstance(*base, handle);
  if (model != nullptr && kind == 3) identity.Attach(model, {Identity3x4(), Identity3x4()});
  return model;
}

bool ClearToBackground() {
  return ClearCurrentDrawScreen(nullptr) == 0 &&
         DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(kBackgroundR, kBackgroundG, kBackgroundB), 1) == 0;
}

// Clears the screen to the background, draws the model through the held-back model draw
// and sends that out (a one-pixel rectangle in a corner flushes what is held back).
::testing::AssertionResult DrawOnClearScreen(ModelRecord* model) {
  if (!ClearToBackground()) return ::testing::AssertionFailure() << "clear";
  if (VQ7_DrawPackedModel(model) != 0) return ::testing::AssertionFailure() << "model draw";
  if (DrawRectangle(0, 0, 1, 1, MakeScreenColorCode(kBackgroundR, kBackgroundG, kBackgroundB), 1) != 0) {
    return ::testing::AssertionFailure() << "flush";
  }
  return ::testing::AssertionSuccess();
}

class ModelDrawFeature : public ModelDeviceSuite {
 protected:
  void SetUp() override {
    ModelDeviceSuite::SetUp();
    if (HasFatalFailure()) return;
    EnableLighting(0);
  }
  void TearDown() override { EnableLighting(1); }
};

// Five places along the middle row of the screen, one per packed instance.
constexpr double kSlotY = 240;
double SlotX(int i) { return 80.0 + 120.0 * i; }

// A packed base draws its list once per gathered instance, at most pack-count copies per
// draw, each copy at its own instance matrix: rigid lists take the instance's frame matrix,
// skinned lists their bones' matrices from the instance's block. A frame or bone beyond the
// instance's block takes the block's first matrix. The triangle is made at slot 0 and each
// instance moves it to its own slot; slots of instances not gathered stay empty.
TEST_F(ModelDrawFeature, PackedInstancesDrawAtTheirOwnMatrices) {
  struct Case {
    const char* name;
    int kind;
    int copies;
    int instances;
    int stride = 0;  // matrices per instance; 0: one per matrix the copy names
  } cases[] = {
      {"rigid, 2 per draw, 5 instances (2, 2, 1)", 0, 2, 5},
      {"rigid, 5 per draw, 3 instances", 0, 5, 3},
      {"rigid, 1 per draw, 4 instances", 0, 1, 4},
      {"four weights, 2 per draw, 5 instances", 1, 2, 5},
      {"four weights, 4 per draw, 3 instances", 1, 4, 3},
      // More copies than the 54-matrix palette holds at two matrices each: drawn in batches.
      {"four weights, 28 per draw, 28 instances", 1, 28, 28},
      // One matrix per instance for a copy that names two bones: the second bone takes the
      // instance's first matrix, not the next instance's (nor, for the last, past the array).
      {"four weights, stride 1 below 2 bones, 2 per draw, 3 instances", 1, 2, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleSpec spec;
    spec.kind = c.kind;
    spec.packDraw = true;
    spec.packCopies = c.copies;
    SmallTriangle(SlotX(0), kSlotY, spec.corners);
    const int base = MakeTriangleBase(spec);
    ASSERT_GE(base, 0);
    ModelBaseRecord* b = ZkTestBase(base);
    // Rigid: one matrix per instance. Skinned: the two skinning matrices, the first moving
    // the triangle twice as far as wanted and the second keeping it, at half weight each.
    // With one matrix per skinned instance both bones take it, at full strength.
    b->packMatrixStride = c.stride != 0 ? c.stride : c.kind == 0 ? 1 : 2;
    b->packFrameMatrixBase = 0;
    int handle = -1;
    ModelRecord* model = MakeInstance(base, &handle);
    ASSERT_NE(model, nullptr);
    static Skin skin;
    if (c.kind == 1) skin.Attach(model, {Identity3x4(), Identity3x4()});
    std::vector<Mat3x4F> matrices;
    for (int i = 0; i < c.instances; i++) {
      // Past five instances the middle ones share slot 0 and the last takes slot 4, so slot 4
      // shows only if the last batch draws in place.
      const int slot = i < 4 ? i : i == c.instances - 1 ? 4 : 0;
      if (c.kind == 0 || b->packMatrixStride == 1) {
        matrices.push_back(ScreenShift(SlotX(0), kSlotY, SlotX(slot), kSlotY));
      } else {
        matrices.push_back(ScreenShift(SlotX(0), kSlotY, SlotX(slot), kSlotY, 2.0));
        matrices.push_back(Identity3x4());
      }
    }
    model->packDrawCount = c.instances;
    model->packMatrices = matrices.data();
    const uint32_t callsBefore = uint32_t(g_GraphicsState.drawCallsThisFrame);
    ASSERT_TRUE(DrawOnClearScreen(model));
    const int draws = (c.instances + c.copies - 1) / c.copies;
    EXPECT_GE(uint32_t(g_GraphicsState.drawCallsThisFrame) - callsBefore, uint32_t(draws));
    EXPECT_EQ(model->packDrawCount, 0);  // the draw ends the gathered pack
    for (int i = 0; i < 5; i++) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(Near(Pixel(int(SlotX(i)), int(kSlotY)), i < c.instances ? kOrange : kBackground));
      EXPECT_TRUE(Near(Pixel(int(SlotX(i)) + 60, int(kSlotY) - 80), kBackground));
    }
    model->packMatrices = nullptr;
    if (c.kind == 1) Skin::Detach(model);
    DeleteHandle(handle);
    DeleteHandle(base);
  }
}

// In double-precision mode a model far from the origin, seen by a camera as far away, draws
// where the same model near the origin draws under the usual camera: its matrix is combined
// with the view in doubles before it reaches the device. One billion units is far beyond
// float precision (a float step there is 64 units, about 64 pixels at this depth). Rigid
// lists take the frame's matrix, skinned lists their bones' matrices.
TEST_F(ModelDrawFeature, ADoublePrecisionModelFarFromTheOriginDrawsInPlace) {
  const Vec3D eye = g_GraphicsState.cameraEye, target = g_GraphicsState.cameraTarget, up = g_GraphicsState.cameraUp;
  const int32_t savedDouble = g_GraphicsState.matrixDoublePrecision;
  struct Case {
    const char* name;
    int kind;
    double offset[3];
  } cases[] = {
      {"rigid, at the origin", 0, {0, 0, 0}},
      {"rigid, 1e9 along x and y", 0, {1.0e9, -1.0e9, 0}},
      {"rigid, 1e9 along all three", 0, {1.0e9, 1.0e9, 1.0e9}},
      {"four weights, 1e9 along all three", 1, {1.0e9, 1.0e9, 1.0e9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Direct3D 9 draws weighted lists through code that is being replaced beside this test.
    if (c.kind != 0 && OnD3D9()) continue;
    g_GraphicsState.matrixDoublePrecision = 1;
    ASSERT_EQ(PointCamera(&eye, &target, &up), 0);
    TriangleSpec spec;
    spec.kind = c.kind;
    SmallTriangle(320, 240, spec.corners);  // made under the usual camera
    const int base = MakeTriangleBase(spec);
    ASSERT_GE(base, 0);
    int handle = -1;
    ModelRecord* model = MakeInstance(base, &handle);
    ASSERT_NE(model, nullptr);
    const Vec3D o = {c.offset[0], c.offset[1], c.offset[2]};
    const Vec3D farEye = {eye.x + o.x, eye.y + o.y, eye.z + o.z}, farTarget = {target.x + o.x, target.y + o.y, target.z + o.z};
    ASSERT_EQ(PointCamera(&farEye, &farTarget, &up), 0);
    auto place = [&](Mat3x4D& w) {
      std::memset(&w, 0, sizeof(w));
      w.m[0] = w.m[5] = w.m[10] = 1.0;
      w.m[3] = o.x, w.m[7] = o.y, w.m[11] = o.z;
    };
    place(model->frames[0].localWorldMatrix.d);
    model->frames[0].floatWorldMatrixValid = 0;
    // Skinned: both bones (half weight each) carry the same far placement.
    static Skin skin;
    if (c.kind == 1) {
      skin.Attach(model, {Identity3x4(), Identity3x4()});
      place(skin.matrices[0].d);
      place(skin.matrices[1].d);
    }
    model->matricesCurrent = 1;
    ASSERT_TRUE(DrawOnClearScreen(model));
    // The triangle's middle and a point just inside its lowest corner; beside it, nothing.
    EXPECT_TRUE(Near(Pixel(320, 240), kOrange));
    EXPECT_TRUE(Near(Pixel(320, 275), kOrange));
    EXPECT_TRUE(Near(Pixel(250, 240), kBackground));
    EXPECT_TRUE(Near(Pixel(390, 240), kBackground));
    EXPECT_TRUE(Near(Pixel(320, 300), kBackground));
    if (c.kind == 1) Skin::Detach(model);
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  ASSERT_EQ(PointCamera(&eye, &target, &up), 0);
  g_GraphicsState.matrixDoublePrecision = savedDouble;
}

// A list with any number of weights per vertex is skinned on the processor from the
// frame's whole skinning list: the pairs blend their matrices, a first weight of exactly 1
// takes that matrix alone, a -1 ends the pairs early, and matrix numbers outside the list
// are passed over. The triangle is made at (200, 240); matrix 1 moves it 240 pixels right.
TEST_F(ModelDrawFeature, ProcessorSkinnedListsFollowTheirPairs) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> pairs;
    int maxWeights;
    double expectedX;  // where the triangle's middle lands
  } cases[] = {
      {"weight 1 on matrix 0", {{0, 1.0f}}, 1, 200},
      {"halfway between matrix 0 and matrix 1", {{0, 0.5f}, {1, 0.5f}}, 2, 320},
      {"a quarter of matrix 1", {{0, 0.75f}, {1, 0.25f}}, 2, 260},
      {"weight 1 on matrix 1 alone", {{1, 1.0f}, {0, 1.0f}}, 2, 440},
      {"ended by -1 before a third pair", {{0, 0.5f}, {1, 0.5f}, {-1, 0.0f}, {1, 0.5f}}, 4, 320},
      {"a matrix number past the list passed over", {{0, 0.5f}, {7, 0.5f}, {1, 0.5f}}, 3, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleSpec spec;
    spec.kind = 3;
    spec.pairs = c.pairs;
    spec.maxWeights = c.maxWeights;
    SmallTriangle(200, 240, spec.corners);
    const int base = MakeTriangleBase(spec);
    ASSERT_GE(base, 0);
    int handle = -1;
    ModelRecord* model = MakeInstance(base, &handle);
    ASSERT_NE(model, nullptr);
    static Skin skin;
    skin.Attach(model, {Identity3x4(), ScreenShift(200, 240, 440, 240)});
    ASSERT_TRUE(DrawOnClearScreen(model));
    const int x = int(c.expectedX);
    EXPECT_TRUE(Near(Pixel(x, 240), kOrange));
    EXPECT_TRUE(Near(Pixel(x, 275), kOrange));
    EXPECT_TRUE(Near(Pixel(x - 65, 240), kBackground));
    EXPECT_TRUE(Near(Pixel(x + 65, 240), kBackground));
    Skin::Detach(model);
    DeleteHandle(handle);
    DeleteHandle(base);
  }
}

// Linear fog from a start to an end distance along the view, towards blue: a model at a
// given fraction of that range keeps 1 - fraction of its own colour; before the start it
// keeps all of it, past the end it is all fog. Rigid lists and lists skinned on the processor
// alike (on Direct3D 9 the shader and fixed-function paths).
TEST_F(ModelDrawFeature, FogTintsTheModelByItsDepth) {
  GraphicsState& G = g_GraphicsState;
  const int32_t savedMode = G.fogMode, savedColor = G.fogColor;
  const float savedStart = G.fogStart, savedEnd = G.fogEnd;
  TriangleSpec spec;
  SmallTriangle(320, 240, spec.corners);
  const Vec3D eye = G.cameraEye, target = G.cameraTarget;
  Vec3D dir = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
  const double len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  const Vec3D p = World(320, 240);
  // The triangle faces the camera, so its points share one distance along the view.
  const double depth = ((p.x - eye.x) * dir.x + (p.y - eye.y) * dir.y + (p.z - eye.z) * dir.z) / len;
  struct Case {
    const char* name;
    double fraction;  // of the way from fog start to fog end
  } cases[] = {{"a quarter of the way", 0.25}, {"three quarters", 0.75}, {"before the start", -0.5},
               {"past the end", 1.5}};
  for (int kind : {0, 3})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(kind == 0 ? "rigid" : "skinned on the processor");
    const float range = 400.0f;
    const float start = float(depth - c.fraction * range), end = start + range;
    G.fogMode = 3;
    G.fogColor = 0x0000FF;
    G.fogStart = start;
    G.fogEnd = end;
    GHw_SetFogMode(3);
    GHw_SetFogColor(0x0000FF);
    GHw_SetFogRange(start, end);
    ASSERT_EQ(EnableFog(1), 0);
    int base = -1, handle = -1;
    ModelRecord* model = MakeFlatModel(kind, spec, &base, &handle);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(DrawOnClearScreen(model));
    const double f = c.fraction < 0 ? 1.0 : c.fraction > 1 ? 0.0 : 1.0 - c.fraction;  // own share
    EXPECT_TRUE(Near(Pixel(320, 240), Rgb(kMeshR * f, kMeshG * f, kMeshB * f + 255 * (1 - f)), 8));
    EXPECT_TRUE(Near(Pixel(250, 240), kBackground));
    ASSERT_EQ(EnableFog(0), 0);
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  G.fogMode = savedMode;
  G.fogColor = savedColor;
  G.fogStart = savedStart;
  G.fogEnd = savedEnd;
  GHw_SetFogMode(savedMode);
  GHw_SetFogColor(savedColor);
  GHw_SetFogRange(savedStart, savedEnd);
}

// A 2 x 2 TGA image (uncompressed, 24 bits, top row first) of four colours.
std::vector<uint8_t> QuadrantTga(const uint32_t rgb[4]) {
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  for (int i = 0; i < 4; i++) {
    tga.insert(tga.end(), {uint8_t(rgb[i]), uint8_t(rgb[i] >> 8), uint8_t(rgb[i] >> 16)});
  }
  return tga;
}

// The frame's texture matrix (row vectors: u' = u m00 + v m10, v' = u m01 + v m11) and the
// diffuse texture's U and V scales move the texture coordinate before the texture is read:
// every vertex reads (0.3, 0.7) of a 2 x 2 texture with nearest sampling, so the mesh shows
// the texel where the moved coordinate lands. Scales multiply the matrix's [0][0] and [1][1]
// (or the identity's when the frame has no matrix); a scale within 1e-4 of 1 is no scale.
TEST_F(ModelDrawFeature, TheTextureMatrixAndScaleMoveTheCoordinate) {
  // Top left, top right, bottom left, bottom right.
  const uint32_t texels[4] = {0xC02828, 0x28C028, 0x2828C0, 0xC0C028};
  const std::vector<uint8_t> tga = QuadrantTga(texels);
  const int graph = CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_GE(graph, 0);
  struct Case {
    const char* name;
    bool matrix;
    float m[2][2];
    float scaleU, scaleV;
    int texel;  // which of the four the mesh shows
  } cases[] = {
      {"neither", false, {{1, 0}, {0, 1}}, 1.0f, 1.0f, 2},
      {"matrix doubling u", true, {{2, 0}, {0, 1}}, 1.0f, 1.0f, 3},
      {"matrix halving v", true, {{1, 0}, {0, 0.5f}}, 1.0f, 1.0f, 0},
      {"matrix swapping u and v", true, {{0, 1}, {1, 0}}, 1.0f, 1.0f, 1},
      {"V scale 0.5, no matrix", false, {{1, 0}, {0, 1}}, 1.0f, 0.5f, 0},
      {"U scale 2, no matrix", false, {{1, 0}, {0, 1}}, 2.0f, 1.0f, 3},
      {"U scale 2 on a matrix halving v", true, {{1, 0}, {0, 0.5f}}, 2.0f, 1.0f, 1},
      {"U scale 1.00005 (no scale)", false, {{1, 0}, {0, 1}}, 1.00005f, 1.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleSpec spec;
    spec.textures = 1;
    spec.rgb[0] = spec.rgb[1] = spec.rgb[2] = 255;
    spec.u = 0.3f;
    spec.v = 0.7f;
    SmallTriangle(320, 240, spec.corners);
    int base = -1, handle = -1;
    ModelRecord* model = MakeFlatModel(0, spec, &base, &handle);
    ASSERT_NE(model, nullptr);
    ModelMaterial* m = model->meshes[0].material;
    m->diffuseLayerCount = 1;
    m->diffuseLayerTexture = 0;
    ModelTexture& t = model->textures[0];
    t.userGraphSet = 1;
    t.userGraph = graph;
    t.filter = 0;
    t.scaleU = c.scaleU;
    t.scaleV = c.scaleV;
    ModelFrame& frame = model->frames[0];
    frame.texMatrixUsed = c.matrix ? 1 : 0;
    std::memset(&frame.texMatrix, 0, sizeof(frame.texMatrix));
    if (c.matrix) {
      for (int k = 0; k < 4; k++) frame.texMatrix.m[k][k] = 1.0f;
      frame.texMatrix.m[0][0] = c.m[0][0];
      frame.texMatrix.m[0][1] = c.m[0][1];
      frame.texMatrix.m[1][0] = c.m[1][0];
      frame.texMatrix.m[1][1] = c.m[1][1];
    }
    ASSERT_TRUE(DrawOnClearScreen(model));
    EXPECT_TRUE(Near(Pixel(320, 240), texels[c.texel], 8));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  ReleaseGraph(graph);
}

// A 2 x 2 TGA image of one colour with alpha (uncompressed, 32 bits, top row first).
std::vector<uint8_t> SolidTgaWithAlpha(uint32_t rgb, uint8_t alpha) {
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
  for (int i = 0; i < 4; i++) tga.insert(tga.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), alpha});
  return tga;
}

int SolidGraph(uint32_t rgb, uint8_t alpha = 255) {
  const std::vector<uint8_t> tga = SolidTgaWithAlpha(rgb, alpha);
  return CreateGraphFromMemoryImage(tga.data(), int(tga.size()), nullptr, 0, 1, 0, 0, 0, 0, nullptr);
}

// Gives texture slot `slot` of the model the Graph, read with nearest sampling.
void UseGraph(ModelRecord* model, int slot, int graph) {
  ModelTexture& t = model->textures[slot];
  t.userGraphSet = 1;
  t.userGraph = graph;
  t.filter = 0;
}

// A second diffuse layer combines with the first by its blend kind: 0 by the second
// texture's alpha, 1 added, 2 multiplied, 3 multiplied by two; the mesh's own alpha stays
// the first layer's (the mesh stays opaque). White vertices, no lighting, first layer
// c1 = (96, 128, 64), second c2 = (128, 64, 192) with alpha 64.
TEST_F(ModelDrawFeature, TheSecondLayerCombinesByItsBlendKind) {
  const uint32_t c1 = 0x608040, c2 = 0x8040C0;
  const double a = 64.0 / 255.0;
  const int first = SolidGraph(c1), second = SolidGraph(c2, 64);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  auto per = [&](auto f) {
    return Rgb(f(Channel(c1, 16), Channel(c2, 16)), f(Channel(c1, 8), Channel(c2, 8)), f(Channel(c1, 0), Channel(c2, 0)));
  };
  struct Case {
    const char* name;
    int kind;
    uint32_t expected;
  } cases[] = {
      {"0: by the second texture's alpha", 0, per([&](double x, double y) { return x * (1 - a) + y * a; })},
      {"1: added", 1, per([](double x, double y) { return x + y; })},
      {"2: multiplied", 2, per([](double x, double y) { return x * y / 255; })},
      {"3: multiplied by two", 3, per([](double x, double y) { return 2 * x * y / 255; })},
  };
  for (int kind : {0, 3})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(kind == 0 ? "rigid" : "skinned on the processor");
    TriangleSpec spec;
    spec.textures = 2;
    spec.rgb[0] = spec.rgb[1] = spec.rgb[2] = 255;
    SmallTriangle(320, 240, spec.corners);
    int base = -1, handle = -1;
    ModelRecord* model = MakeFlatModel(kind, spec, &base, &handle);
    ASSERT_NE(model, nullptr);
    ModelMaterial* m = model->meshes[0].material;
    m->diffuseLayerCount = 2;
    m->diffuseLayerTexture = 0;
    m->secondLayerTexture = 1;
    m->secondLayerBlend = c.kind;
    UseGraph(model, 0, first);
    UseGraph(model, 1, second);
    ASSERT_TRUE(DrawOnClearScreen(model));
    EXPECT_TRUE(Near(Pixel(320, 240), c.expected, 8));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  ReleaseGraph(first);
  ReleaseGraph(second);
}

// The specular map multiplies the specular share per channel (the lit colour is the diffuse
// share D plus the specular share S times the map): the colours with a black and with a
// white map are read first, then a map of (0.5, 0.25, 1) must give D + S x map, and no map
// counts as white. Lit by the default light (white specular), rigid list (on Direct3D 9 the
// model shaders; the fixed-function stages have no specular map).
TEST_F(ModelDrawFeature, TheSpecularMapScalesTheSpecularShare) {
  EnableLighting(1);
  const int black = SolidGraph(0x000000), white = SolidGraph(0xFFFFFF), tinted = SolidGraph(0x8040FF);
  ASSERT_GE(black, 0);
  ASSERT_GE(white, 0);
  ASSERT_GE(tinted, 0);
  // Draws the mesh with the specular map `graph` (-1: none) and reads its middle.
  auto draw = [&](int graph, uint32_t* out) {
    TriangleSpec spec;
    spec.textures = 1;
    spec.rgb[0] = spec.rgb[1] = spec.rgb[2] = 0x40;
    SmallTriangle(320, 240, spec.corners);
    int base = -1, handle = -1;
    ModelRecord* model = MakeFlatModel(0, spec, &base, &handle);
    ASSERT_NE(model, nullptr);
    ModelMaterial* m = model->meshes[0].material;
    const float specular[4] = {0.6f, 0.6f, 0.6f, 1.0f};
    std::memcpy(m->specular, specular, sizeof(specular));
    m->power = 1.0f;
    m->specularMapCount = graph >= 0 ? 1 : 0;
    m->specularMapTexture = graph >= 0 ? 0 : -1;
    if (graph >= 0) UseGraph(model, 0, graph);
    ASSERT_TRUE(DrawOnClearScreen(model));
    *out = Pixel(320, 240);
    DeleteHandle(handle);
    DeleteHandle(base);
  };
  uint32_t withBlack = 0, withWhite = 0;
  draw(black, &withBlack);
  draw(white, &withWhite);
  for (int shift : {0, 8, 16}) {
    EXPECT_GE(Channel(withWhite, shift) - Channel(withBlack, shift), 24) << "a specular share to scale";
  }
  struct Case {
    const char* name;
    int graph;
    double map[3];
  } cases[] = {{"no map: white", -1, {1, 1, 1}}, {"(0.5, 0.25, 1)", tinted, {128 / 255.0, 64 / 255.0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t got = 0;
    draw(c.graph, &got);
    double e[3];
    const int shifts[3] = {16, 8, 0};
    for (int i = 0; i < 3; i++) {
      const double d = Channel(withBlack, shifts[i]), w = Channel(withWhite, shifts[i]);
      e[i] = d + (w - d) * c.map[i];
    }
    EXPECT_TRUE(Near(got, Rgb(e[0], e[1], e[2]), 8));
  }
  ReleaseGraph(black);
  ReleaseGraph(white);
  ReleaseGraph(tinted);
}

// A lit toon material with a sphere map (type 2): sphere kind 1 adds the sphere map's colour,
// kind 2 multiplies by it. A sphere texture without an image stands for white under kind 2
// and black under kind 1, so either leaves the mesh as it is without a sphere map. The
// colour without a sphere map (the toon colour of the same mesh) is read first; the sphere
// map is one colour, so where the sphere coordinate lands does not matter.
// (The rigid list draws with the model shaders on Direct3D 9, the processor-skinned one
// fixed-function.)
TEST_F(ModelDrawFeature, TheSphereMapAddsOrMultipliesAndAMissingImageChangesNothing) {
  const uint32_t sphereColour = 0x402010;
  const int sphere = SolidGraph(sphereColour);
  ASSERT_GE(sphere, 0);
  EnableLighting(1);  // unlit toon materials draw without their sphere map
  struct Case {
    const char* name;
    int mode;
    bool image;
  } cases[] = {
      {"kind 1 (add), an image", 1, true},
      {"kind 2 (multiply), an image", 2, true},
      {"kind 1, no image: black", 1, false},
      {"kind 2, no image: white", 2, false},
  };
  for (int kind : {0, 3})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(kind == 0 ? "rigid" : "skinned on the processor");
    TriangleSpec spec;
    spec.textures = 1;
    spec.rgb[0] = 0xA0, spec.rgb[1] = 0x80, spec.rgb[2] = 0x60;
    SmallTriangle(320, 240, spec.corners);
    int base = -1, handle = -1;
    ModelRecord* model = MakeFlatModel(kind, spec, &base, &handle);
    ASSERT_NE(model, nullptr);
    ZkTestBase(base)->materials[0].materialType = 2;
    ModelMaterial* m = model->meshes[0].material;
    // A white gradation that multiplies: the toon colour is the lit colour.
    m->toonDiffuseBlend = 2;
    m->sphereMapMode = c.mode;
    m->sphereMapTexture = -1;
    ASSERT_TRUE(DrawOnClearScreen(model));
    const uint32_t plain = Pixel(320, 240);
    EXPECT_FALSE(Near(plain, kBackground, 2)) << "the mesh without a sphere map";
    m->sphereMapTexture = 0;
    if (c.image) {
      UseGraph(model, 0, sphere);
    } else {
      model->textures[0].base->noImage = 1;
    }
    ASSERT_TRUE(DrawOnClearScreen(model));
    const uint32_t got = Pixel(320, 240);
    // Direct3D 9's fixed-function stages add the sphere map before the diffuse gradation
    // stage (the model shaders add it last), so there the added colour is shaded by the
    // gradation's share g of the light, the same for every channel.
    double g = 1.0;
    if (OnD3D9() && kind == 3 && c.mode == 1 && c.image) {
      g = (Channel(got, 16) - Channel(plain, 16)) / double(Channel(sphereColour, 16));
      EXPECT_GT(g, 0.25);
      EXPECT_LE(g, 1.0);
    }
    uint32_t expected = plain;
    if (c.image) {
      auto channel = [&](int shift) {
        const double p = Channel(plain, shift), q = Channel(sphereColour, shift);
        return c.mode == 1 ? p + g * q : p * q / 255;
      };
      expected = Rgb(channel(16), channel(8), channel(0));
    }
    EXPECT_TRUE(Near(got, expected, 8));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
  ReleaseGraph(sphere);
}

// Each blend mode's result over the known background, worked from its factors: the mesh
// colour s = (255, 127, 63) with alpha a = parameter / 255 over the background d; for a
// rigid list and one skinned on the processor (on Direct3D 9 the shader and fixed-function
// paths).
TEST_F(ModelDrawFeature, BlendModesOverTheBackground) {
  struct Case {
    const char* name;
    int mode;
    int param;
    bool premultiplied;
    uint32_t expected;
  };
  const double s[3] = {kMeshR, kMeshG, kMeshB}, d[3] = {kBackgroundR, kBackgroundG, kBackgroundB};
  const double a = 128.0 / 255.0;
  auto mix = [&](double sf, double df, int sign) {
    double c[3];
    for (int i = 0; i < 3; i++) c[i] = sign > 0 ? s[i] * sf + d[i] * df : d[i] * df - s[i] * sf;
    return Rgb(c[0], c[1], c[2]);
  };
  const Case cases[] = {
      {"0: no blending", 0, 128, false, kOrange},
      {"1: alpha", 1, 128, false, mix(a, 1 - a, 1)},
      {"1: alpha, premultiplied colours", 1, 128, true, mix(a, 1 - a, 1)},
      {"2: added", 2, 128, false, mix(a, 1, 1)},
      {"2: added, premultiplied colours", 2, 128, true, mix(a, 1, 1)},
      {"3: subtracted", 3, 128, false, mix(a, 1, -1)},
      {"4: multiplied", 4, 255, false, Rgb(s[0] * d[0] / 255, s[1] * d[1] / 255, s[2] * d[2] / 255)},
      {"14: the colour replaces the background whatever the alpha", 14, 128, false, kOrange},
  };
  for (int kind : {0, 3})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(kind == 0 ? "rigid" : "skinned on the processor");
    TriangleSpec spec;
    SmallTriangle(320, 240, spec.corners);
    int base = -1, handle = -1;
    ModelRecord* model = MakeFlatModel(kind, spec, &base, &handle);
    ASSERT_NE(model, nullptr);
    ModelMaterial* m = model->meshes[0].material;
    m->blendMode = c.mode;
    m->blendParam = c.param;
    model->colorMulAlpha = c.premultiplied ? 1 : 0;
    ASSERT_TRUE(DrawOnClearScreen(model));
    EXPECT_TRUE(Near(Pixel(320, 240), c.expected, 8));
    EXPECT_TRUE(Near(Pixel(250, 240), kBackground));
    DeleteHandle(handle);
    DeleteHandle(base);
  }
}

}  // namespace
