// The held-back draw of a model: the flush, the order in which meshes reach the back end
// (opaque list, then the two semi-transparent groups, or the material sort), the draw modes,
// culling, the semi-transparency rules, the propagation of visibility, colour scale and
// opacity driven by change bits, and the 3 x 4 matrix helpers. Models come from the test-only
// maker, the back end from the recording stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "ZkGraphics.h"
#include "ZkModel.h"
#include "ZkModelFakeBackEnd.h"
#include "ZkModelTestBuilder.h"

namespace {

class ModelDraw : public ZkModelLayerTest {
 protected:
  void SetUp() override {
    ZkModelLayerTest::SetUp();
    std::memcpy(savedPlanes_, g_GraphicsState.frustumPlanes, sizeof(savedPlanes_));
    savedShadow_ = g_GraphicsState.shadowMapDrawing;
    savedDouble_ = g_GraphicsState.matrixDoublePrecision;
    // Every point lies inside every plane until a test says otherwise.
    for (PlaneD& p : g_GraphicsState.frustumPlanes) p = PlaneD{0, 0, 0, 1};
  }
  void TearDown() override {
    g_ModelState.semiTransDrawMode = 0;
    std::memcpy(g_GraphicsState.frustumPlanes, savedPlanes_, sizeof(savedPlanes_));
    g_GraphicsState.shadowMapDrawing = savedShadow_;
    g_GraphicsState.matrixDoublePrecision = savedDouble_;
    ZkModelLayerTest::TearDown();
  }

  ModelRecord* Make(const ZkTestModelSpec& spec) {
    const int base = ZkTestBuildBase(spec);
    ModelRecord* model = ZkTestModel(ZkTestBuildInstance(base, spec));
    DeleteHandle(base);  // the instance keeps it
    return model;
  }

  // Draws the model and gives the indices of the meshes drawn, in order.
  std::vector<int> Draw(ModelRecord* model) {
    backEnd_.Clear();
    EXPECT_EQ(VQ7_DrawPackedModel(model), 0);
    std::vector<int> drawn;
    for (const ModelMesh* mesh : backEnd_.DrawnMeshes()) drawn.push_back(int(mesh - model->meshes));
    return drawn;
  }

  static void SetOpacity(ModelMesh& mesh, float opacity) {
    mesh.own.opacity = opacity;
    VQ7_SetChangeBits(&mesh.changeBits);
  }

  ScopedModelBackEnd backEnd_{kBackEndD3D11};
  PlaneD savedPlanes_[6];
  int32_t savedShadow_ = 0;
  int32_t savedDouble_ = 0;
};

using Order = std::vector<int>;

TEST_F(ModelDraw, FlushWithNothingHeldBackDoesNothing) {
  g_ModelState.heldBackModel = nullptr;
  EXPECT_EQ(VQ7_FlushDrawPack(), 0);
  EXPECT_TRUE(backEnd_.calls.empty());
}

// The slot is emptied before the draw, so that the state changes the draw makes (which run
// the flush themselves) do not draw the model again.
TEST_F(ModelDraw, FlushDrawsTheHeldModelOnce) {
  ZkTestModelSpec spec;
  spec.shapeMeshes = 1;
  ModelRecord* model = Make(spec);
  model->packDrawCount = 3;
  g_ModelState.heldBackModel = model;
  int nestedFlushes = 0;
  backEnd_.onCall = [&](const ModelTwinCall&) {
    EXPECT_EQ(g_ModelState.heldBackModel, nullptr);
    nestedFlushes += VQ7_FlushDrawPack() == 0 ? 1 : 0;
  };
  EXPECT_EQ(VQ7_FlushDrawPack(), 0);
  backEnd_.onCall = nullptr;
  EXPECT_EQ(backEnd_.Steps(),
            (std::vector<std::string>{"UpdateShapeVertices", "BeginDraw", "DrawMesh", "ResetWorldMatrix"}));
  EXPECT_EQ(backEnd_.calls[0].args[0], model->header.handle);
  EXPECT_EQ(backEnd_.calls[2].args[1], -1);  // every triangle list of the mesh
  EXPECT_EQ(nestedFlushes, 4);
  EXPECT_EQ(model->packDrawCount, 0);

  // Without a started layer nothing is drawn and the gathered instances stay.
  backEnd_.Clear();
  model->packDrawCount = 2;
  g_ModelState.initialized = 0;
  g_ModelState.heldBackModel = model;
  EXPECT_EQ(VQ7_FlushDrawPack(), -1);
  g_ModelState.initialized = 1;
  EXPECT_EQ(g_ModelState.heldBackModel, nullptr);
  EXPECT_TRUE(backEnd_.calls.empty());
  EXPECT_EQ(model->packDrawCount, 2);
}

// Opaque meshes first in frame and mesh order, then the first semi-transparent group, then
// the second; the draw mode picks the groups.
TEST_F(ModelDraw, GroupsAndDrawModes) {
  ZkTestModelSpec spec;
  spec.parents = {-1, 0};
  spec.meshes = {{0}, {0}, {0}, {1}, {1}};
  spec.meshes[2].secondGroup = 1;
  ModelRecord* model = Make(spec);
  SetOpacity(model->meshes[1], 0.5f);
  SetOpacity(model->meshes[2], 0.5f);
  model->meshes[4].blendModeOverride = 2;
  struct Case {
    int mode;
    Order order;
  } cases[] = {{0, {0, 3, 1, 4, 2}}, {1, {1, 4, 2}}, {2, {0, 3}}, {3, {}}, {-1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    g_ModelState.semiTransDrawMode = c.mode;
    EXPECT_EQ(Draw(model), c.order);
    EXPECT_EQ(backEnd_.Count("BeginDraw"), 1);
    EXPECT_EQ(backEnd_.Count("ResetWorldMatrix"), 1);
  }
}

// Material keys 2, 0, 2, 1 met in this order are drawn 0, 1, 2, 2, equal keys as met; every
// mesh is in the one sorted list, so mode 1 draws nothing.
TEST_F(ModelDraw, MaterialSortIsStableAndAscending) {
  ZkTestModelSpec spec;
  spec.materialCount = 3;
  spec.sortByMaterial = 1;
  spec.meshes = {{0, 2}, {0, 0}, {0, 2}, {0, 1}};
  ModelRecord* model = Make(spec);
  SetOpacity(model->meshes[0], 0.5f);
  EXPECT_EQ(Draw(model), (Order{1, 3, 0, 2}));
  g_ModelState.semiTransDrawMode = 1;
  EXPECT_EQ(Draw(model), Order{});
  g_ModelState.semiTransDrawMode = 2;
  EXPECT_EQ(Draw(model), (Order{1, 3, 0, 2}));
}

TEST_F(ModelDraw, AModelWithoutMeshesStillBeginsAndEnds) {
  ZkTestModelSpec spec;
  spec.meshes = {};
  ModelRecord* model = Make(spec);
  EXPECT_EQ(Draw(model), Order{});
  EXPECT_EQ(backEnd_.Steps(), (std::vector<std::string>{"BeginDraw", "ResetWorldMatrix"}));
}

// A frame whose box lies outside the frustum is skipped, unless the base draws packed, a
// shadow map is being drawn or the frame is never culled. The box is taken through the
// frame's transform, read as doubles while the double-precision setting is on.
TEST_F(ModelDraw, FramesOutsideTheFrustumAreCulled) {
  ZkTestModelSpec spec;
  spec.parents = {-1, -1, -1};
  spec.meshes = {{0}, {1}, {2}};
  ModelRecord* model = Make(spec);
  g_GraphicsState.frustumPlanes[0] = PlaneD{1, 0, 0, 10};  // x >= -10
  model->frames[1].localWorldMatrix.f.m[3] = -100.0f;
  model->frames[2].localWorldMatrix.f.m[3] = -100.0f;
  model->frames[2].base->noCulling = 1;
  model->frames[0].localWorldMatrix.f.m[3] = -10.5f;  // its box reaches x = -9.5
  EXPECT_EQ(Draw(model), (Order{0, 2}));

  model->base->packDraw = 1;
  EXPECT_EQ(Draw(model), (Order{0, 1, 2}));
  model->base->packDraw = 0;
  g_GraphicsState.shadowMapDrawing = 1;
  EXPECT_EQ(Draw(model), (Order{0, 1, 2}));
  g_GraphicsState.shadowMapDrawing = 0;

  g_GraphicsState.matrixDoublePrecision = 1;
  for (int f = 0; f < 3; f++) {
    std::memset(&model->frames[f].localWorldMatrix, 0, sizeof(ModelMatrix3x4));
    double* m = model->frames[f].localWorldMatrix.d.m;
    m[0] = m[5] = m[10] = 1.0;
  }
  model->frames[0].localWorldMatrix.d.m[3] = -100.0;
  EXPECT_EQ(Draw(model), (Order{1, 2}));
}

// Hiding a frame hides every mesh below it at the next draw; showing it again brings them
// back, also the meshes whose own visibility never changed.
TEST_F(ModelDraw, HidingAFrameHidesItsSubtree) {
  ZkTestModelSpec spec;
  spec.parents = {-1, 0, 1, -1};
  spec.meshes = {{0}, {1}, {2}, {3}};
  ModelRecord* model = Make(spec);
  EXPECT_EQ(Draw(model), (Order{0, 1, 2, 3}));
  model->frames[1].own.visible = 0;
  VQ7_SetChangeBits(&model->frames[1].drawInfoBits);
  EXPECT_EQ(Draw(model), (Order{0, 3}));
  EXPECT_FALSE(VQ7_IsChangeBitSet(model->frames[2].drawInfoBits));
  model->frames[1].own.visible = 1;
  VQ7_SetChangeBits(&model->frames[1].drawInfoBits);
  EXPECT_EQ(Draw(model), (Order{0, 1, 2, 3}));
  // A mesh's own visibility.
  model->meshes[3].own.visible = 0;
  VQ7_SetChangeBits(&model->meshes[3].changeBits);
  EXPECT_EQ(Draw(model), (Order{0, 1, 2}));
  // The model's: every root frame and everything below.
  model->own.visible = 0;
  ZkTestMarkModelChanged(model);
  EXPECT_EQ(Draw(model), Order{});
  for (int w = 0; w < model->changeBitsSize / 4; w++) EXPECT_EQ(model->changeBits[w], 0u);
}

TEST_F(ModelDraw, ColourScaleAndOpacityMultiplyDownTheTree) {
  ZkTestModelSpec spec;
  spec.parents = {-1, 0};
  spec.meshes = {{1}};
  ModelRecord* model = Make(spec);
  ModelFrame& root = model->frames[0];
  ModelFrame& child = model->frames[1];
  ModelMesh& mesh = model->meshes[0];
  model->own.colorScaleSet = 1;
  for (float& c : model->own.colorScale) c = 0.5f;
  model->own.opacity = 0.5f;
  child.own.colorScaleSet = 1;
  for (float& c : child.own.colorScale) c = 0.5f;
  child.own.opacity = 0.5f;
  ZkTestMarkModelChanged(model);
  VQ7_RefreshDrawInfo(&child, nullptr);
  EXPECT_EQ(root.effective.colorScaleSet, 1);
  EXPECT_FLOAT_EQ(root.effective.colorScale[5], 0.5f);
  EXPECT_FLOAT_EQ(child.effective.colorScale[15], 0.25f);
  EXPECT_FLOAT_EQ(mesh.effective.colorScale[3], 0.25f);
  EXPECT_FLOAT_EQ(mesh.effective.opacity, 0.25f);
  EXPECT_EQ(VQ7_GetMeshSemiTransState(model->header.handle, 0), 1);

  // Neither the parent nor the frame has a scale: the old values stay, reported as unset.
  model->own.colorScaleSet = 0;
  child.own.colorScaleSet = 0;
  ZkTestMarkModelChanged(model);
  VQ7_RefreshDrawInfo(&root, nullptr);
  EXPECT_EQ(child.effective.colorScaleSet, 0);
  EXPECT_FLOAT_EQ(child.effective.colorScale[0], 0.25f);
  // Only the frame's own: a copy of it.
  child.own.colorScaleSet = 1;
  child.own.colorScale[0] = 0.75f;
  VQ7_SetChangeBits(&child.drawInfoBits);
  VQ7_RefreshDrawInfo(nullptr, &mesh);
  EXPECT_FLOAT_EQ(child.effective.colorScale[0], 0.75f);
  EXPECT_FLOAT_EQ(mesh.effective.colorScale[0], 0.75f);
}

// The walk starts at the highest changed ancestor and does not reach its siblings; a mesh
// whose frame is current is refreshed alone.
TEST_F(ModelDraw, RefreshWalksOnlyTheChangedSubtree) {
  ZkTestModelSpec spec;
  spec.parents = {-1, 0, 0, 1};
  spec.meshes = {{0}, {1}, {2}, {3}};
  ModelRecord* model = Make(spec);
  VQ7_RefreshDrawInfo(&model->frames[0], nullptr);  // everything current
  for (int w = 0; w < model->changeBitsSize / 4; w++) ASSERT_EQ(model->changeBits[w], 0u);
  ModelFrame* f = model->frames;

  f[1].own.opacity = 0.5f;
  f[2].own.opacity = 0.5f;  // changed without its bits: not refreshed
  VQ7_SetChangeBits(&f[1].drawInfoBits);
  EXPECT_TRUE(VQ7_IsChangeBitSet(f[3].drawInfoBits));
  EXPECT_TRUE(VQ7_IsChangeBitSet(model->meshes[3].changeBits));
  VQ7_RefreshDrawInfo(nullptr, &model->meshes[3]);
  EXPECT_FLOAT_EQ(f[1].effective.opacity, 0.5f);
  EXPECT_FLOAT_EQ(f[3].effective.opacity, 0.5f);
  EXPECT_FLOAT_EQ(model->meshes[1].effective.opacity, 0.5f);
  EXPECT_FLOAT_EQ(f[2].effective.opacity, 1.0f);
  for (int w = 0; w < model->changeBitsSize / 4; w++) EXPECT_EQ(model->changeBits[w], 0u);

  // With the parent changed too, the walk starts at the parent and takes the sibling along.
  VQ7_SetChangeBits(&f[3].drawInfoBits);
  VQ7_SetChangeBits(&f[0].drawInfoBits);
  VQ7_RefreshDrawInfo(&f[3], nullptr);
  EXPECT_FLOAT_EQ(f[2].effective.opacity, 0.5f);

  // A frame whose bit is clear: nothing. A mesh under a current frame: that mesh alone.
  f[2].own.opacity = 1.0f;
  VQ7_RefreshDrawInfo(&f[2], nullptr);
  EXPECT_FLOAT_EQ(f[2].effective.opacity, 0.5f);
  ModelMesh& mesh = model->meshes[2];
  mesh.own.opacity = 0.5f;
  mesh.semiTransChecked = 1;
  VQ7_SetChangeBits(&mesh.changeBits);
  VQ7_RefreshDrawInfo(nullptr, &mesh);
  EXPECT_FLOAT_EQ(mesh.effective.opacity, 0.25f);
  EXPECT_EQ(mesh.semiTransChecked, 0);
  EXPECT_FALSE(VQ7_IsChangeBitSet(mesh.changeBits));
  EXPECT_FLOAT_EQ(f[2].effective.opacity, 0.5f);
}

TEST_F(ModelDraw, ChangeBitsMarkAndClearWholeSubtrees) {
  ZkTestModelSpec spec;
  spec.parents = {-1, 0, -1};
  spec.meshes = {{0}, {1}, {2}};
  ModelRecord* model = Make(spec);
  std::memset(model->changeBits, 0, size_t(model->changeBitsSize));
  ModelFrame* f = model->frames;
  // A set own bit means the subtree is marked already: nothing more is set.
  *f[0].drawInfoBits.word |= f[0].drawInfoBits.desc->ownMask;
  VQ7_SetChangeBits(&f[0].drawInfoBits);
  EXPECT_FALSE(VQ7_IsChangeBitSet(f[1].drawInfoBits));
  VQ7_ClearChangeBits(&f[0].drawInfoBits);
  VQ7_SetChangeBits(&f[0].drawInfoBits);
  EXPECT_TRUE(VQ7_IsChangeBitSet(f[1].drawInfoBits));
  EXPECT_TRUE(VQ7_IsChangeBitSet(model->meshes[0].changeBits));
  EXPECT_TRUE(VQ7_IsChangeBitSet(model->meshes[1].changeBits));
  EXPECT_FALSE(VQ7_IsChangeBitSet(f[2].drawInfoBits));
  EXPECT_FALSE(VQ7_IsChangeBitSet(model->meshes[2].changeBits));
  VQ7_ClearChangeBits(&model->meshes[1].changeBits);
  EXPECT_TRUE(VQ7_IsChangeBitSet(f[1].drawInfoBits));
  VQ7_ClearChangeBits(&f[0].drawInfoBits);
  for (int w = 0; w < model->changeBitsSize / 4; w++) EXPECT_EQ(model->changeBits[w], 0u);
}

// A mesh is opaque only when every test passes; the first failure leaves it semi-transparent.
TEST_F(ModelDraw, SemiTransparencyRules) {
  ZkTestModelSpec spec;
  spec.meshes = {{0}};
  spec.textureCount = 2;
  ModelRecord* model = Make(spec);
  const int handle = model->header.handle;
  ModelMesh& mesh = model->meshes[0];
  ModelMaterial& material = *mesh.material;
  ModelTexture& texture = model->textures[0];
  ModelBaseTexture& baseTexture = *texture.base;
  ModelBaseMesh& baseMesh = *mesh.base;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void()> change;
    int expected;
  } cases[] = {
      {"opaque", [] {}, 0},
      {"opacity 0.5", [&] { mesh.own.opacity = 0.5f; }, 1},
      {"opacity NaN", [&] { mesh.own.opacity = nan; }, 1},
      {"material blend mode 2", [&] { material.blendMode = 2; }, 1},
      {"override 1 over mode 2", [&] { material.blendMode = 2, mesh.blendModeOverride = 1; }, 0},
      {"override 2 over mode 1", [&] { mesh.blendModeOverride = 2; }, 1},
      {"parameter 254", [&] { material.blendParam = 254; }, 1},
      {"parameter override 255 over 128", [&] { material.blendParam = 128, mesh.blendParamOverride = 255; }, 0},
      {"diffuse alpha 0.5", [&] { material.diffuse[3] = 0.5f; }, 1},
      {"scale alpha 0.5", [&] { mesh.own.colorScaleSet = 1, mesh.own.colorScale[3] = 0.5f; }, 1},
      {"scale set, alpha 1", [&] { mesh.own.colorScaleSet = 1; }, 0},
      {"vertex alpha", [&] { baseMesh.useVertexDiffuse = 1, baseMesh.hasVertexAlpha = 1; }, 1},
      {"vertex colours without alpha win over material alpha",
       [&] { baseMesh.useVertexDiffuse = 1, material.diffuse[3] = 0.5f; }, 0},
      {"translucent texture", [&] { baseTexture.semiTrans = 1; }, 1},
      {"opaque alternate over translucent texture", [&] { baseTexture.semiTrans = 1, baseTexture.altSet = 1; }, 0},
      {"translucent alternate", [&] { baseTexture.altSet = 1, baseTexture.altSemiTrans = 1; }, 1},
      {"translucent replacement", [&] { texture.replacementLoaded = 1, texture.replacementSemiTrans = 1; }, 1},
      {"opaque user graph over translucent texture",
       [&] { baseTexture.semiTrans = 1, texture.userGraphSet = 1; }, 0},
      {"translucent user graph", [&] { texture.userGraphSet = 1, texture.userGraphSemiTrans = 1; }, 1},
      {"the diffuse layer's texture only", [&] { model->textures[1].base->semiTrans = 1; }, 0},
      {"second texture as diffuse layer",
       [&] { model->textures[1].base->semiTrans = 1, material.diffuseLayerTexture = 1; }, 1},
      {"no diffuse layer", [&] { baseTexture.semiTrans = 1, material.diffuseLayerCount = 0; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh.own = {};
    mesh.own.visible = 1;
    mesh.own.opacity = 1.0f;
    for (float& s : mesh.own.colorScale) s = 1.0f;
    mesh.blendModeOverride = mesh.blendParamOverride = -1;
    material.blendMode = 1;
    material.blendParam = 255;
    material.diffuse[3] = 1.0f;
    material.diffuseLayerCount = 1;
    material.diffuseLayerTexture = 0;
    baseMesh.useVertexDiffuse = baseMesh.hasVertexAlpha = 0;
    for (int t = 0; t < 2; t++) {
      model->textures[t].userGraphSet = model->textures[t].userGraphSemiTrans = 0;
      model->textures[t].replacementLoaded = model->textures[t].replacementSemiTrans = 0;
      ModelBaseTexture& b = *model->textures[t].base;
      b.semiTrans = b.altSet = b.altSemiTrans = 0;
    }
    c.change();
    VQ7_SetChangeBits(&mesh.changeBits);
    EXPECT_EQ(VQ7_GetMeshSemiTransState(handle, 0), c.expected);
  }
}

TEST_F(ModelDraw, SemiTransparencyIsCachedUntilTheMeshChanges) {
  ZkTestModelSpec spec;
  spec.meshes = {{0}, {0}};
  ModelRecord* model = Make(spec);
  const int handle = model->header.handle;
  EXPECT_EQ(VQ7_GetMeshSemiTransState(handle, 1), 0);
  model->meshes[1].material->blendMode = 3;  // not through a change bit: still cached
  EXPECT_EQ(VQ7_GetMeshSemiTransState(handle, 1), 0);
  VQ7_SetChangeBits(&model->meshes[1].changeBits);
  EXPECT_EQ(VQ7_GetMeshSemiTransState(handle, 1), 1);
  EXPECT_EQ(VQ7_GetMeshSemiTransState(handle, 2), -1);
  EXPECT_EQ(VQ7_GetMeshSemiTransState(handle, -1), -1);
  EXPECT_EQ(VQ7_GetMeshSemiTransState(model->baseHandle, 0), -1);
  ASSERT_EQ(IncreaseHandleLoadCount(handle, -1), 0);
  EXPECT_EQ(VQ7_GetMeshSemiTransState(handle, 0), -1);
  ASSERT_EQ(DecreaseHandleLoadCount(handle), 0);
}

// ---------------------------------------------------------------------------------------
// Matrix helpers
// ---------------------------------------------------------------------------------------

Mat3x4D Sample3x4D() {
  Mat3x4D m;
  for (int i = 0; i < 12; i++) m.m[i] = 0.5 * (i + 1);
  return m;
}

TEST(ModelMatrices, CompactAndFullFormsConvert) {
  const Mat3x4D d = Sample3x4D();
  Mat3x4F f;
  VQ7_Mat3x4DToF(&f, &d);
  for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(f.m[i], float(d.m[i]));

  // Row j of the full form is column j of the compact form, the last row ending in 1.
  Mat4F full;
  VQ7_Mat3x4DToMat4F(&full, &d);
  for (int j = 0; j < 4; j++) {
    EXPECT_FLOAT_EQ(full.m[j][0], float(d.m[j]));
    EXPECT_FLOAT_EQ(full.m[j][1], float(d.m[4 + j]));
    EXPECT_FLOAT_EQ(full.m[j][2], float(d.m[8 + j]));
    EXPECT_FLOAT_EQ(full.m[j][3], j == 3 ? 1.0f : 0.0f);
  }
  Mat4D back;
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) back.m[r][c] = full.m[r][c];
  }
  Mat3x4D again;
  VQ7_Mat4DToMat3x4D(&again, &back);
  for (int i = 0; i < 12; i++) EXPECT_DOUBLE_EQ(again.m[i], d.m[i]);

  // The stored form follows the double-precision setting.
  const int32_t saved = g_GraphicsState.matrixDoublePrecision;
  ModelMatrix3x4 stored;
  stored.d = d;
  g_GraphicsState.matrixDoublePrecision = 1;
  Mat4F fromStored;
  VQ7_Mat3x4ToMat4F(&fromStored, &stored);
  EXPECT_FLOAT_EQ(fromStored.m[3][2], float(d.m[11]));
  stored.f = f;
  g_GraphicsState.matrixDoublePrecision = 0;
  VQ7_Mat3x4ToMat4F(&fromStored, &stored);
  EXPECT_FLOAT_EQ(fromStored.m[3][2], f.m[11]);
  g_GraphicsState.matrixDoublePrecision = saved;
}

TEST(ModelMatrices, ProductsSumsAndTransforms) {
  // A: scale by 2; B: translate by (1, 2, 3). A followed by B moves (1, 1, 1) to (3, 4, 5).
  Mat3x4D a = {{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0}};
  Mat3x4D b = {{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3}};
  Mat3x4D ab;
  VQ7_Mat3x4DMultiply(&ab, &a, &b);
  const float one[3] = {1, 1, 1};
  float out[3];
  VQ7_TransformVec3By3x4D(out, one, &ab);
  EXPECT_FLOAT_EQ(out[0], 3.0f);
  EXPECT_FLOAT_EQ(out[1], 4.0f);
  EXPECT_FLOAT_EQ(out[2], 5.0f);
  // B followed by A: (1, 1, 1) to (4, 6, 8).
  Mat3x4D ba;
  VQ7_Mat3x4DMultiply(&ba, &b, &a);
  VQ7_TransformVec3By3x4D(out, one, &ba);
  EXPECT_FLOAT_EQ(out[0], 4.0f);
  EXPECT_FLOAT_EQ(out[2], 8.0f);

  Mat3x4D sum = a;
  VQ7_Mat3x4DAddScaled(&sum, &b, 0.5f);
  EXPECT_DOUBLE_EQ(sum.m[0], 2.5);
  EXPECT_DOUBLE_EQ(sum.m[11], 1.5);
  Mat3x4F sumF = {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const Mat3x4F unit = {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
  VQ7_Mat3x4FAddScaled(&sumF, &unit, -0.25f);
  EXPECT_FLOAT_EQ(sumF.m[7], 0.5f);

  // The model transform of a frame: float, or double with the setting on.
  const int32_t saved = g_GraphicsState.matrixDoublePrecision;
  ModelMatrix3x4 m;
  VQ7_Mat3x4DToF(&m.f, &b);
  g_GraphicsState.matrixDoublePrecision = 0;
  VQ7_TransformVec3By3x4(out, one, &m);
  EXPECT_FLOAT_EQ(out[1], 3.0f);
  m.d = ab;
  g_GraphicsState.matrixDoublePrecision = 1;
  VQ7_TransformVec3By3x4(out, one, &m);
  EXPECT_FLOAT_EQ(out[1], 4.0f);
  g_GraphicsState.matrixDoublePrecision = saved;
}

}  // namespace
