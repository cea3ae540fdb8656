// The physics teardown of model instances over Bullet: Bullet allocates through the
// library's memory layer, an instance's world with its bodies, motion states, joints and
// filter goes with the instance (or with the model layer's end), and the slots the instance
// does not own are left alone. The worlds are stepped first, so that they hold contact pairs
// and manifolds when they are torn down.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include "ZkHandle.h"
#include "ZkModel.h"
#include "ZkModelFakeBackEnd.h"
#include "ZkModelTestBuilder.h"

namespace {

class ModelPhysics : public ZkModelLayerTest {
 protected:
  static ZkTestModelSpec Spec() {
    ZkTestModelSpec spec;
    spec.rigidBodies = 4;
    spec.joints = 3;
    return spec;
  }
};

TEST_F(ModelPhysics, BulletAllocatesThroughTheLibrary) {
  const int before = ZkTestLiveBlocks();
  btDefaultCollisionConfiguration* config = new btDefaultCollisionConfiguration();
  EXPECT_GT(ZkTestLiveBlocks(), before);
  delete config;
  EXPECT_EQ(ZkTestLiveBlocks(), before);
}

TEST_F(ModelPhysics, DeletingAnInstanceTearsItsWorldDown) {
  const ZkTestModelSpec spec = Spec();
  const int before = ZkTestLiveBlocks();
  const int base = ZkTestBuildBase(spec);
  const int handle = ZkTestBuildInstance(base, spec);
  ModelRecord* model = ZkTestModel(handle);
  ZkTestStepPhysics(model, 60);
  EXPECT_EQ(ZkTestPhysicsObjectCount(model), 4);
  EXPECT_EQ(ZkTestPhysicsConstraintCount(model), 3);
  EXPECT_GT(model->physicsWorld.dispatcher->getNumManifolds(), 0);
  EXPECT_EQ(DeleteHandle(handle), 0);
  EXPECT_EQ(DeleteHandle(base), 0);
  EXPECT_EQ(ZkTestLiveBlocks(), before);
}

// The model layer's end deletes the instances, and with them their worlds.
TEST_F(ModelPhysics, TheLayersEndTearsLiveWorldsDown) {
  const ZkTestModelSpec spec = Spec();
  const int base = ZkTestBuildBase(spec);
  ZkTestStepPhysics(ZkTestModel(ZkTestBuildInstance(base, spec)), 30);
  ZkTestStepPhysics(ZkTestModel(ZkTestBuildInstance(base, spec)), 5);
  // TearDown ends the layer and checks that nothing is left.
}

// A joint that ties a body to the world grows arrays of Bullet's one fixed body; the model
// layer's end hands their memory back (TearDown counts the blocks), and the fixed body
// serves the next world as before.
TEST_F(ModelPhysics, JointsToTheWorldLeaveNothingBehind) {
  ZkTestModelSpec spec = Spec();
  spec.anchorLastBody = true;
  for (int round = 0; round < 2; round++) {
    const int base = ZkTestBuildBase(spec);
    const int handle = ZkTestBuildInstance(base, spec);
    ModelRecord* model = ZkTestModel(handle);
    EXPECT_EQ(btTypedConstraint::getFixedBody().getNumConstraintRefs(), 1);
    ZkTestStepPhysics(model, 30);
    EXPECT_EQ(ZkTestPhysicsConstraintCount(model), 4);
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(DeleteHandle(base), 0);
    EXPECT_EQ(btTypedConstraint::getFixedBody().getNumConstraintRefs(), 0);
  }
}

TEST_F(ModelPhysics, SlotsNotOwnedAreLeftAlone) {
  const ZkTestModelSpec spec = Spec();
  const int base = ZkTestBuildBase(spec);
  const int handle = ZkTestBuildInstance(base, spec);
  ModelRecord* model = ZkTestModel(handle);
  ZkTestStepPhysics(model, 10);
  model->rigidBodies[1].notOwned = 1;
  btCollisionShape* keptShape = model->rigidBodies[1].shape;
  model->joints[0].notOwned = 1;
  btTypedConstraint* keptJoint = model->joints[0].constraint;

  EXPECT_EQ(VQ7_ReleaseModelPhysics(model), 0);
  EXPECT_EQ(model->rigidBodies[0].shape, nullptr);
  EXPECT_EQ(model->rigidBodies[0].body, nullptr);
  EXPECT_EQ(model->rigidBodies[0].frame, nullptr);
  EXPECT_EQ(model->rigidBodies[1].shape, keptShape);
  EXPECT_NE(model->rigidBodies[1].body, nullptr);
  EXPECT_EQ(model->joints[0].constraint, keptJoint);  // its owner answers for it
  EXPECT_EQ(model->joints[1].constraint, nullptr);
  const ModelPhysicsWorld& p = model->physicsWorld;
  EXPECT_EQ(p.world, nullptr);
  EXPECT_EQ(p.solver, nullptr);
  EXPECT_EQ(p.broadphase, nullptr);
  EXPECT_EQ(p.dispatcher, nullptr);
  EXPECT_EQ(p.collisionConfiguration, nullptr);
  EXPECT_EQ(p.filterCallback, nullptr);
  // The shape the instance does not own is its owner's to delete.
  delete keptShape;
  model->rigidBodies[1].shape = nullptr;
  // A second teardown (the instance's delete) finds no world and changes nothing more.
  EXPECT_EQ(DeleteHandle(handle), 0);
}

TEST_F(ModelPhysics, ARecordWithoutAWorldIsRefused) {
  ModelPhysicsWorld physics = {};
  btSequentialImpulseConstraintSolver* solver = new btSequentialImpulseConstraintSolver();
  physics.solver = solver;
  EXPECT_EQ(VQ7_DeletePhysicsWorld(&physics), -1);
  EXPECT_EQ(physics.solver, solver);
  delete solver;
}

}  // namespace
