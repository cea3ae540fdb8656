// The model layer's records and frame: start and end, reference-counted bases and their
// instance lists (with the refused repeated delete of a base's own handle), the frees of the
// delete callbacks, releasing and rebuilding every device buffer, the dispatchers, the
// animation-slot detach and the choice of cache that the cache frees act on. Models come
// from the test-only maker (ZkModelTestBuilder), the back ends from the recording stand-in.
#include <gtest/gtest.h>

#include "ZkGraphics.h"
#include "ZkHandle.h"
#include "ZkModel.h"
#include "ZkModelFakeBackEnd.h"
#include "ZkModelTestBuilder.h"
#include "ZkSystem.h"

namespace {

class ModelLayer : public ZkModelLayerTest {
 protected:
  static bool Valid(int handle) { return GetHandleObject(handle) != nullptr; }
};

TEST_F(ModelLayer, StartsOnceAndEndsInAnyState) {
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODELBASE].registered, 1);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODEL].registered, 1);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODEL].maxCount, 0x8000);
  EXPECT_EQ(g_ModelState.defaultWhiteTexture, -1);
  EXPECT_EQ(g_ModelState.toonRampTexture, -1);
  EXPECT_EQ(g_ModelState.toonGradationTexture, -1);
  // A second start registers nothing again and keeps the handles.
  const ZkTestModelSpec spec;
  const int base = ZkTestBuildBase(spec);
  EXPECT_EQ(InitializeModelSystem(), 0);
  EXPECT_TRUE(Valid(base));
  // The end deletes what is left and may run again.
  EXPECT_EQ(TerminateModelSystem(), 0);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODELBASE].registered, 0);
  EXPECT_EQ(TerminateModelSystem(), 0);
  EXPECT_EQ(InitializeModelSystem(), 0);
}

TEST_F(ModelLayer, WithoutHardwareDrawingNothingStarts) {
  EXPECT_EQ(TerminateModelSystem(), 0);
  g_GraphicsState.softwareDrawRequest = 1;
  EXPECT_EQ(InitializeModelSystem(), 0);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_MODELBASE].registered, 0);
  EXPECT_EQ(g_ModelState.initialized, 0);
  ScopedModelBackEnd backEnd(kBackEndD3D11);
  EXPECT_EQ(VQ7_SetupAllVertexBuffers(0), -1);
  EXPECT_EQ(VQ7_ReleaseAllVertexBuffers(), 0);
  EXPECT_EQ(VQ7_DetachAnimSlot(0, 0), -1);
  EXPECT_EQ(DeleteAllModelHandles(), -1);
  EXPECT_TRUE(backEnd.calls.empty());
  g_GraphicsState.softwareDrawRequest = 0;
  EXPECT_EQ(InitializeModelSystem(), 0);
}

// A base with two instances holds three references; each delete drops one, and the base goes
// with the last.
TEST_F(ModelLayer, BasesAreReferenceCounted) {
  ScopedModelBackEnd backEnd(kBackEndD3D11);
  const ZkTestModelSpec spec;
  const int base = ZkTestBuildBase(spec);
  const int first = ZkTestBuildInstance(base, spec);
  const int second = ZkTestBuildInstance(base, spec);
  ModelBaseRecord* record = ZkTestBase(base);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->refCount, 3);
  EXPECT_EQ(record->instanceCount, 2);

  EXPECT_EQ(DeleteHandle(first), 0);
  EXPECT_EQ(record->refCount, 2);
  EXPECT_EQ(ZkTestBase(base), record);
  EXPECT_EQ(backEnd.Count("ReleaseBaseBuffers"), 0);

  // The base's own handle: the record and the handle stay while the instance lives.
  EXPECT_EQ(DeleteHandle(base), 0);
  EXPECT_EQ(ZkTestBase(base), record);
  EXPECT_EQ(record->refCount, 1);

  // A repeated delete of the base's handle drops nothing: the instance keeps its base.
  EXPECT_EQ(DeleteHandle(base), 0);
  EXPECT_EQ(DeleteAllModelBaseHandles(), 0);
  EXPECT_EQ(record->refCount, 1);
  EXPECT_EQ(ZkTestModel(second)->base, record);
  EXPECT_EQ(backEnd.Count("ReleaseBaseBuffers"), 0);

  // The last instance takes the base with it, with its device buffers.
  backEnd.Clear();
  EXPECT_EQ(DeleteHandle(second), 0);
  EXPECT_FALSE(Valid(base));
  EXPECT_FALSE(Valid(second));
  EXPECT_EQ(backEnd.Steps(), (std::vector<std::string>{"ReleaseInstanceBuffers", "ReleaseBaseBuffers",
                                                       "FreeTriangleListWorkArrays"}));
  EXPECT_EQ(backEnd.calls[0].args, std::vector<int64_t>{second});
  EXPECT_EQ(backEnd.calls[1].args, std::vector<int64_t>{base});
}

TEST_F(ModelLayer, DeletingInstancesRelinksTheBaseList) {
  const ZkTestModelSpec spec;
  const int base = ZkTestBuildBase(spec);
  const int a = ZkTestBuildInstance(base, spec);
  const int b = ZkTestBuildInstance(base, spec);
  const int c = ZkTestBuildInstance(base, spec);
  ModelBaseRecord* record = ZkTestBase(base);
  ModelRecord* ra = ZkTestModel(a);
  ModelRecord* rc = ZkTestModel(c);
  EXPECT_EQ(record->firstInstance, ra);
  EXPECT_EQ(record->lastInstance, rc);

  EXPECT_EQ(DeleteHandle(b), 0);  // from the middle
  EXPECT_EQ(ra->nextInstance, rc);
  EXPECT_EQ(rc->prevInstance, ra);
  EXPECT_EQ(record->instanceCount, 2);

  EXPECT_EQ(DeleteHandle(a), 0);  // the first
  EXPECT_EQ(record->firstInstance, rc);
  EXPECT_EQ(rc->prevInstance, nullptr);
  EXPECT_EQ(record->lastInstance, rc);

  EXPECT_EQ(DeleteHandle(c), 0);  // the last
  EXPECT_EQ(record->firstInstance, nullptr);
  EXPECT_EQ(record->lastInstance, nullptr);
  EXPECT_EQ(record->instanceCount, 0);
  EXPECT_EQ(record->refCount, 1);
  EXPECT_EQ(DeleteHandle(base), 0);
  EXPECT_FALSE(Valid(base));
}

// Everything a loader hands over in owned blocks goes with the records: image blocks, shape
// deltas, normals, vertices, list arrays, aux and extra blocks, caches, replacement images,
// animation attachments and the physics objects. TearDown checks the block count.
TEST_F(ModelLayer, DeletesFreeEveryOwnedBlock) {
  ZkTestModelSpec spec;
  spec.parents = {-1, 0, 0, -1};
  spec.meshes = {{0, 0, {0, 1}}, {1, 1, {2, 3}}, {1, 0, {0}}, {3, 1, {1}}};
  spec.materialCount = 2;
  spec.textureCount = 3;
  spec.shapeMeshes = 2;
  spec.rigidBodies = 3;
  spec.joints = 2;
  const int base = ZkTestBuildBase(spec);
  const int model = ZkTestBuildInstance(base, spec);
  ModelRecord* record = ZkTestModel(model);
  ZkTestFillCaches(record);
  ZkTestLoadReplacement(record, 1);
  ZkTestAttachAnim(record, 0, {0, 2});
  ZkTestStepPhysics(record, 10);
  EXPECT_EQ(DeleteHandle(model), 0);
  EXPECT_EQ(DeleteHandle(base), 0);
  EXPECT_FALSE(Valid(base));

  // The end takes the models first, then the bases.
  const int base2 = ZkTestBuildBase(spec);
  ZkTestFillCaches(ZkTestModel(ZkTestBuildInstance(base2, spec)));
  ZkTestBuildInstance(base2, spec);
}

TEST_F(ModelLayer, DeviceBuffersAreReleasedAndRebuiltForEveryHandle) {
  const ZkTestModelSpec spec;
  const int base1 = ZkTestBuildBase(spec);
  const int base2 = ZkTestBuildBase(spec);
  const int model1 = ZkTestBuildInstance(base1, spec);
  const int model2 = ZkTestBuildInstance(base2, spec);
  ScopedModelBackEnd backEnd(kBackEndD3D11);

  EXPECT_EQ(VQ7_ReleaseAllVertexBuffers(), 0);
  ASSERT_EQ(backEnd.calls.size(), 4u);
  EXPECT_EQ(backEnd.Steps(), (std::vector<std::string>{"ReleaseBaseBuffers", "ReleaseBaseBuffers",
                                                       "ReleaseInstanceBuffers", "ReleaseInstanceBuffers"}));
  EXPECT_EQ(backEnd.calls[0].args[0], base1);
  EXPECT_EQ(backEnd.calls[1].args[0], base2);
  EXPECT_EQ(backEnd.calls[2].args[0], model1);
  EXPECT_EQ(backEnd.calls[3].args[0], model2);

  // Set-up value 1, thread flag passed on; the results are not looked at.
  backEnd.Clear();
  backEnd.result = -1;
  EXPECT_EQ(VQ7_SetupAllVertexBuffers(0), 0);
  ASSERT_EQ(backEnd.calls.size(), 2u);
  EXPECT_EQ(backEnd.calls[0].args, (std::vector<int64_t>{base1, 1, 0}));
  EXPECT_EQ(backEnd.calls[1].args, (std::vector<int64_t>{base2, 1, 0}));

  // A held-back model is drawn first, before any buffer is touched.
  backEnd.Clear();
  backEnd.result = 0;
  g_ModelState.heldBackModel = ZkTestModel(model2);
  EXPECT_EQ(VQ7_SetupAllVertexBuffers(0), 0);
  EXPECT_EQ(g_ModelState.heldBackModel, nullptr);
  ASSERT_GE(backEnd.calls.size(), 1u);
  EXPECT_EQ(backEnd.calls[0].step, "BeginDraw");
  EXPECT_EQ(backEnd.calls.back().step, "SetupBaseVertexBuffers");

  // A model still loading is waited for (here: its load ends at once) before its release.
  backEnd.Clear();
  ASSERT_EQ(IncreaseHandleLoadCount(model1, -1), 0);
  ASSERT_EQ(DecreaseHandleLoadCount(model1), 0);
  EXPECT_EQ(VQ7_ReleaseAllVertexBuffers(), 0);
  EXPECT_EQ(backEnd.Count("ReleaseInstanceBuffers"), 2);
}

// Each dispatcher calls the twin of the selected back end with its arguments and returns its
// result; without a device it returns 0 and calls nothing.
TEST_F(ModelLayer, DispatchersFollowTheSelector) {
  ModelRecord* model = reinterpret_cast<ModelRecord*>(uintptr_t(0x1000));
  ModelMesh* mesh = reinterpret_cast<ModelMesh*>(uintptr_t(0x2000));
  ModelBaseTriangleList* list = reinterpret_cast<ModelBaseTriangleList*>(uintptr_t(0x3000));
  struct Case {
    const char* step;
    std::function<int()> call;
    std::vector<int64_t> args;
  } cases[] = {
      {"BeginDraw", [&] { return ModelDispatch_BeginDraw(model); }, {0x1000}},
      {"DrawMesh", [&] { return ModelDispatch_DrawMesh(mesh, -1); }, {0x2000, -1}},
      {"ResetWorldMatrix", [] { return ModelDispatch_ResetWorldMatrix(); }, {}},
      {"UpdateShapeVertices", [] { return ModelDispatch_UpdateShapeVertices(7); }, {7}},
      {"SetupBaseVertexBuffers", [] { return ModelDispatch_SetupBaseVertexBuffers(8, 1, 0); }, {8, 1, 0}},
      {"SetupInstanceVertexBuffers", [] { return ModelDispatch_SetupInstanceVertexBuffers(9, 1); }, {9, 1}},
      {"FreeTriangleListWorkArrays", [&] { return ModelDispatch_FreeTriangleListWorkArrays(list); }, {0x3000}},
      {"ReleaseBaseBuffers", [] { return ModelDispatch_ReleaseBaseBuffers(10); }, {10}},
      {"ReleaseInstanceBuffers", [] { return ModelDispatch_ReleaseInstanceBuffers(11); }, {11}},
      {"Terminate", [] { return ModelDispatch_Terminate(); }, {}},
  };
  for (int selector : {int(kBackEndNone), int(kBackEndD3D9), int(kBackEndD3D11)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.step) + " on selector " + std::to_string(selector));
      ScopedModelBackEnd backEnd(selector);
      backEnd.result = 5;
      if (selector == kBackEndNone) {
        EXPECT_EQ(c.call(), 0);
        EXPECT_TRUE(backEnd.calls.empty());
        continue;
      }
      EXPECT_EQ(c.call(), 5);
      ASSERT_EQ(backEnd.calls.size(), 1u);
      EXPECT_EQ(backEnd.calls[0].backEnd, selector);
      EXPECT_EQ(backEnd.calls[0].step, c.step);
      EXPECT_EQ(backEnd.calls[0].args, c.args);
    }
  }
  EXPECT_EQ(ModelDispatch_NoOpHook(nullptr), 0);
}

TEST_F(ModelLayer, DetachingASlotMarksItsFramesForUpdate) {
  ZkTestModelSpec spec;
  spec.parents = {-1, 0, 0};
  spec.meshes = {{0}, {1}, {2}};
  const int base = ZkTestBuildBase(spec);
  const int handle = ZkTestBuildInstance(base, spec);
  ModelRecord* model = ZkTestModel(handle);
  ZkTestBase(base)->frames[2].shapeCount = 1;
  ZkTestAttachAnim(model, 1, {0, -1, 2});
  for (int f = 0; f < 3; f++) VQ7_ClearChangeBits(&model->frames[f].matrixBits);
  const int blocks = ZkTestLiveBlocks();

  // A free slot only marks the animation state and matrices stale.
  model->vertexDataDirty = 0;
  EXPECT_EQ(VQ7_DetachAnimSlot(handle, 0), 0);
  EXPECT_EQ(model->animStateCurrent, 0);
  EXPECT_EQ(model->matricesCurrent, 0);
  EXPECT_EQ(model->vertexDataDirty, 0);
  EXPECT_EQ(model->attachedAnimCount, 1);

  model->matricesCurrent = 1;
  EXPECT_EQ(VQ7_DetachAnimSlot(handle, 1), 0);
  EXPECT_EQ(model->animSlots[1].inUse, 0);
  EXPECT_EQ(model->animSlots[1].attachment, nullptr);
  EXPECT_EQ(ZkTestLiveBlocks(), blocks - 1);
  EXPECT_TRUE(VQ7_IsChangeBitSet(model->frames[0].matrixBits));
  EXPECT_FALSE(VQ7_IsChangeBitSet(model->frames[1].matrixBits));
  EXPECT_TRUE(VQ7_IsChangeBitSet(model->frames[2].matrixBits));
  for (int f = 0; f < 3; f++) {
    EXPECT_EQ(model->animLinks[f * model->animSlotCount + 1].linked, 0);
    EXPECT_EQ(model->animLinks[f * model->animSlotCount + 1].frameState, nullptr);
  }
  EXPECT_EQ(model->vertexDataDirty, 1);
  EXPECT_EQ(model->frames[0].shapeDirty, 0);
  EXPECT_EQ(model->frames[2].shapeDirty, 1);
  EXPECT_EQ(model->attachedAnimCount, 0);
  EXPECT_EQ(model->matricesCurrent, 0);

  EXPECT_EQ(VQ7_DetachAnimSlot(handle, 2), -1);
  EXPECT_EQ(VQ7_DetachAnimSlot(handle, -1), -1);
  EXPECT_EQ(VQ7_DetachAnimSlot(base, 0), -1);
  ASSERT_EQ(IncreaseHandleLoadCount(handle, -1), 0);
  EXPECT_EQ(VQ7_DetachAnimSlot(handle, 0), -1);
  EXPECT_EQ(VQ7_FreePolyCache(handle, -1, 0, 0, -1), -1);
  ASSERT_EQ(DecreaseHandleLoadCount(handle), 0);
}

// Which cache a (frame, mesh) pair names: the model, a frame, a frame's own mesh, or one of
// the model's meshes when the frame index is not a frame.
TEST_F(ModelLayer, CacheFreesSelectTheirRecord) {
  ZkTestModelSpec spec;
  spec.parents = {-1, 0, 0};
  spec.meshes = {{0}, {0}, {1}};  // frame 0: meshes 0 and 1; frame 1: mesh 2; frame 2: none
  const int base = ZkTestBuildBase(spec);
  const int handle = ZkTestBuildInstance(base, spec);
  ModelRecord* model = ZkTestModel(handle);
  struct Case {
    int frame, first, second, mesh;
    int result;
    uint8_t* valid;  // the valid byte that must clear (null: none)
    void** cache;
  } cases[] = {
      {-1, 0, 0, -1, 0, &model->polyCacheValid[0], &model->polyCache[0]},
      {-1, 1, 0, -1, 0, &model->polyCacheValid[2], &model->polyCache[2]},
      {-1, 0, 1, -1, 0, &model->polyCacheValid[1], &model->polyCache[1]},
      {1, 1, 1, -1, 0, &model->frames[1].polyCacheValid[3], &model->frames[1].polyCache[3]},
      {3, 0, 0, -1, -1, nullptr, nullptr},
      {3, 0, 0, 2, 0, &model->meshes[2].polyCacheValid[0], &model->meshes[2].polyCache[0]},
      {0, 1, 1, 1, 0, &model->meshes[1].polyCacheValid[1], &model->meshes[1].polyCache[1]},
      {1, 0, 0, 0, 0, &model->meshes[2].polyCacheValid[0], &model->meshes[2].polyCache[0]},
      {1, 0, 0, 1, -1, nullptr, nullptr},
      {2, 0, 0, 0, -1, nullptr, nullptr},
      {-1, 0, 0, 3, -1, nullptr, nullptr},
      {-1, 0, 0, 2, 0, &model->meshes[2].polyCacheValid[0], &model->meshes[2].polyCache[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "frame " << c.frame << " flags " << c.first << c.second << " mesh "
                                      << c.mesh);
    ZkTestFillCaches(model);  // refills what the last case freed
    const int blocks = ZkTestLiveBlocks();
    EXPECT_EQ(VQ7_FreePolyCache(handle, c.frame, c.first, c.second, c.mesh), c.result);
    if (c.valid != nullptr) {
      EXPECT_EQ(*c.valid, 0);
      EXPECT_EQ(*c.cache, nullptr);
      EXPECT_EQ(ZkTestLiveBlocks(), blocks - 1);
    } else {
      EXPECT_EQ(ZkTestLiveBlocks(), blocks);
    }
    // The information record of the same selection goes with its chain of two blocks.
    EXPECT_EQ(VQ7_FreeChainInfo(handle, c.frame, c.mesh), c.result);
    EXPECT_EQ(ZkTestLiveBlocks(), (c.valid != nullptr ? blocks - 1 : blocks) - (c.result == 0 ? 3 : 0));
  }
}

}  // namespace
