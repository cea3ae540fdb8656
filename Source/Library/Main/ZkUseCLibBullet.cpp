// ZkUseCLibBullet: the glue to Bullet physics. Bullet allocates through the library's memory
// layer, so that its objects show in the shut-down dump like every other allocation, and a
// model instance's physics objects are torn down here through Bullet's virtual interfaces.
// Bullet's objects are made by whoever fills a model instance; only their teardown is the
// library's.
// Depends on: Bullet (LinearMath, BulletCollision, BulletDynamics), ZkMemory, ZkModel.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkUseCLibBullet.cpp"

#include <btBulletDynamicsCommon.h>

#include "ZkMemory.h"
#include "ZkModel.h"

namespace {

void* BulletAlignedAlloc(size_t size, int alignment) {
  return MemAllocEx(size, alignment > 0 ? size_t(alignment) : 0, ZK_THIS_FILE, __LINE__, 0);
}

void* BulletAlloc(size_t size) { return MemAlloc(size, ZK_THIS_FILE, __LINE__); }

void BulletFree(void* block) { MemFree(block); }

// Installed while the program's static objects are made, before any Bullet object can exist:
// a block must be freed by the allocator that made it.
struct BulletAllocatorInstaller {
  BulletAllocatorInstaller() {
    btAlignedAllocSetCustom(BulletAlloc, BulletFree);
    btAlignedAllocSetCustomAligned(BulletAlignedAlloc, BulletFree);
  }
};
const BulletAllocatorInstaller g_BulletAllocatorInstaller;

template <typename T>
void DeleteAndClear(T*& object) {
  delete object;
  object = nullptr;
}

}  // namespace

int VQ7_ReleaseModelPhysics(ModelRecord* model) {
  const ModelBaseRecord* base = model->base;
  for (int32_t i = 0; i < base->rigidBodyCount; i++) {
    ModelRigidBodySlot& slot = model->rigidBodies[i];
    if (slot.notOwned) continue;
    DeleteAndClear(slot.shape);
    // The body and its motion state belong to the world, which deletes them below.
    slot.body = nullptr;
    slot.frame = nullptr;
  }
  for (int32_t i = 0; i < base->jointCount; i++) {
    ModelJointSlot& slot = model->joints[i];
    if (!slot.notOwned) slot.constraint = nullptr;
  }
  VQ7_DeletePhysicsWorld(&model->physicsWorld);
  return 0;
}

int VQ7_DeletePhysicsWorld(ModelPhysicsWorld* physics) {
  btDynamicsWorld* world = physics->world;
  if (world == nullptr) return -1;
  for (int i = world->getNumConstraints() - 1; i >= 0; i--) {
    btTypedConstraint* constraint = world->getConstraint(i);
    world->removeConstraint(constraint);
    delete constraint;
  }
  for (int i = world->getNumCollisionObjects() - 1; i >= 0; i--) {
    btCollisionObject* object = world->getCollisionObjectArray()[i];
    btRigidBody* body = btRigidBody::upcast(object);
    if (body != nullptr && body->getMotionState() != nullptr) delete body->getMotionState();
    world->removeCollisionObject(object);
    delete object;
  }
  DeleteAndClear(physics->filterCallback);
  DeleteAndClear(physics->world);
  DeleteAndClear(physics->solver);
  DeleteAndClear(physics->broadphase);
  DeleteAndClear(physics->dispatcher);
  DeleteAndClear(physics->collisionConfiguration);
  return 0;
}

// Bullet's fixed body stands in for the world in every constraint that ties one body to it;
// such a constraint, while in a world, grows arrays of that one static body, which keep
// their memory when they empty again. That memory is the library's and must go back before
// the library's memory ends, not when the program's statics are destroyed.
void VQ7_ReleaseSharedPhysicsMemory() {
  btRigidBody& fixed = btTypedConstraint::getFixedBody();
  // Still tied to a constraint of some world: left alone.
  if (fixed.getNumConstraintRefs() != 0) return;
  // Made again in place, as Bullet first makes it; the old arrays go with the old one.
  fixed.~btRigidBody();
  new (&fixed) btRigidBody(0, nullptr, nullptr);
}
