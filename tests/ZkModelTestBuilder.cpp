// The test-only model maker (see ZkModelTestBuilder.h).
#define ZK_THIS_FILE "ZkModelTestBuilder.cpp"

#include "ZkModelTestBuilder.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cstring>

#include "ZkHandle.h"
#include "ZkMemory.h"

namespace {

// Offsets of the arrays that share one data block, 16-byte aligned.
class Layout {
 public:
  // Reserves room for `count` objects and returns the offset where they start. Each size is
  // rounded up to a multiple of 16, so the next offset stays aligned: nine uint16_t take 18 bytes
  // and reserve 32. A count of zero reserves nothing, and the next array then gets the same
  // offset.
  template <typename T>
  size_t Add(size_t count) {
    const size_t at = size_;
    size_ += (sizeof(T) * count + 15) & ~size_t(15);
    return at;
  }
  // An empty layout still asks for 16 bytes, so that the block is never requested with size zero.
  // Read it only after the last Add.
  size_t Size() const { return size_ == 0 ? 16 : size_; }

 private:
  size_t size_ = 0;
};

// Nothing checks the type or the bounds: T has to be the type given to Add for this offset. No
// constructor runs, so the records start as the bytes of the block.
template <typename T>
T* At(void* block, size_t offset) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(block) + offset);
}

// The builders rely on this memory being zeroed: mesh counts are counted up from 0, and the links
// at the end of sibling lists and block chains are never written.
void* Block(size_t size) { return ZK_CALLOC(size); }

// What the maker keeps at the start of an instance's data block.
struct InstanceExtra {
  ModelChangeBitDesc modelBits;  // the whole model: bit 0 and every frame and mesh
};

// Tests one direction only, the group of `a` against the mask of `b`, where Bullet's default
// filter asks for both directions.
struct PairFilter : btOverlapFilterCallback {
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
    return (a->m_collisionFilterGroup & b->m_collisionFilterMask) != 0;
  }
};

// The first mesh of each frame (meshes are listed frame by frame).
std::vector<int> FirstMeshOfFrames(const ModelBaseRecord* base) {
  // Mesh counts of 2, 1 and 0 give 0, 2 and 3. A frame without meshes gets the index after the
  // previous frame's last mesh, which may be one past the end of the array, so its mesh pointer
  // may be followed only as far as its mesh count allows.
  std::vector<int> first(static_cast<size_t>(base->frameCount), 0);
  int mesh = 0;
  for (int f = 0; f < base->frameCount; f++) {
    first[size_t(f)] = mesh;
    mesh += base->frames[f].meshCount;
  }
  return first;
}

// Three rows of four with the translation in elements 3, 7 and 11, so the diagonal is 0, 5 and 10.
// Only the float form is filled.
void SetIdentity(ModelMatrix3x4* m) {
  std::memset(m, 0, sizeof(*m));
  m->f.m[0] = m->f.m[5] = m->f.m[10] = 1.0f;
}

void InitDrawInfo(ModelDrawInfo* info) {
  std::memset(info, 0, sizeof(*info));
  info->visible = 1;
  info->opacity = 1.0f;
  for (float& c : info->colorScale) c = 1.0f;
}

// Joints from `neighbourJoints` on tie the last body to the world.
void BuildPhysics(ModelRecord* model, const ModelBaseRecord* base, int neighbourJoints) {
  // Bullet's world takes the dispatcher, broadphase, solver and configuration as pointers and does
  // not delete them. They must exist before the world, and the model's record keeps each one so
  // that it can be freed after the world.
  ModelPhysicsWorld& p = model->physicsWorld;
  btDefaultCollisionConfiguration* config = new btDefaultCollisionConfiguration();
  p.collisionConfiguration = config;
  p.dispatcher = new btCollisionDispatcher(config);
  p.broadphase = new btDbvtBroadphase();
  p.solver = new btSequentialImpulseConstraintSolver();
  btDiscreteDynamicsWorld* world = new btDiscreteDynamicsWorld(p.dispatcher, p.broadphase, p.solver, config);
  p.world = world;
  // The pair cache stores only the pointer, so the callback has to outlive the world and is kept
  // in the record as well.
  p.filterCallback = new PairFilter();
  world->getPairCache()->setOverlapFilterCallback(p.filterCallback);
  std::vector<btRigidBody*> bodies;
  for (int i = 0; i < base->rigidBodyCount; i++) {
    // Even bodies are spheres and odd ones boxes, so two or more bodies cover both shape classes.
    // Neither the body nor the world owns the shape, hence its place in the slot below.
    btCollisionShape* shape = i % 2 == 0 ? static_cast<btCollisionShape*>(new btSphereShape(0.5f))
                                         : static_cast<btCollisionShape*>(new btBoxShape(btVector3(0.4f, 0.4f, 0.4f)));
    btTransform start;
    start.setIdentity();
    start.setOrigin(btVector3(0.1f * float(i), 0.8f * float(i), 0.0f));
    // Mass 0 makes the first body static in Bullet, and its inertia stays zero. The others are
    // dynamic and need an inertia computed from their shape.
    const btScalar mass = i == 0 ? 0.0f : 1.0f;
    btVector3 inertia(0, 0, 0);
    if (mass != 0.0f) shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, new btDefaultMotionState(start), shape, inertia);
    btRigidBody* body = new btRigidBody(info);
    world->addRigidBody(body);
    bodies.push_back(body);
    // Every body is bound to frame 0, so a model with bodies needs at least one frame.
    model->rigidBodies[i] = ModelRigidBodySlot{0, shape, body, &model->frames[0]};
  }
  for (int i = 0; i < base->jointCount; i++) {
    // With two neighbour joints and an anchor, joints 0 and 1 tie bodies 0-1 and 1-2, and joint 2
    // holds body 2. Neighbour joints must therefore be fewer than the bodies. Their pivots meet in
    // height, since bodies sit 0.8 apart and each pivot lies 0.4 from its body's centre.
    const bool anchor = i >= neighbourJoints;
    // The anchor ties the last body to the world (Bullet's fixed body) at its own origin.
    btTypedConstraint* joint =
        anchor ? static_cast<btTypedConstraint*>(new btPoint2PointConstraint(*bodies.back(), btVector3(0, 0, 0)))
               : new btPoint2PointConstraint(*bodies[size_t(i)], *bodies[size_t(i) + 1], btVector3(0, 0.4f, 0),
                                             btVector3(0, -0.4f, 0));
    // The second argument switches off collisions between the two linked bodies. A sphere of
    // radius 0.5 and a box of half height 0.4 overlap at a distance of 0.8, so their contact would
    // otherwise push against the joint.
    world->addConstraint(joint, true);
    model->joints[i] = ModelJointSlot{0, joint};
  }
}

}  // namespace

ModelBaseRecord* ZkTestBase(int baseHandle) {
  return reinterpret_cast<ModelBaseRecord*>(GetHandleObjectOfType(baseHandle, HANDLETYPE_MODELBASE));
}

ModelRecord* ZkTestModel(int modelHandle) {
  return reinterpret_cast<ModelRecord*>(GetHandleObjectOfType(modelHandle, HANDLETYPE_MODEL));
}

// Works in two passes: the first counts what the spec needs, so that one block can hold the plain
// arrays, and the second fills them in. Frame and material indices in the spec are used unchecked
// and must be in range. Returns -1 if no handle can be made.
int ZkTestBuildBase(const ZkTestModelSpec& spec) {
  const int handle = CreateHandle(HANDLETYPE_MODELBASE, 0, -1);
  if (handle < 0) return -1;
  ModelBaseRecord* base = ZkTestBase(handle);
  const int frameCount = int(spec.parents.size());
  const int meshCount = int(spec.meshes.size());
  int listCount = 0;
  size_t indexCount = 0;
  // Each frame holds positions and normals for as many vertices as its largest mesh.
  std::vector<size_t> frameVertices(static_cast<size_t>(frameCount), 3);
  for (const ZkTestMeshSpec& m : spec.meshes) {
    listCount += int(m.listKinds.size());
    // Each list gets indices of its own, even where lists share a mesh: a mesh of one triangle
    // with three lists needs nine.
    indexCount += m.listKinds.size() * size_t(3 * m.triangles);
    // The starting value of 3 stays for a frame without meshes, so every frame has at least one
    // triangle's worth of positions and normals.
    size_t& most = frameVertices[size_t(m.frame)];
    most = std::max(most, size_t(3 * m.triangles));
  }
  size_t positionCount = 0;
  for (size_t v : frameVertices) positionCount += v;

  Layout layout;
  const size_t framesAt = layout.Add<ModelBaseFrame>(size_t(frameCount));
  const size_t meshesAt = layout.Add<ModelBaseMesh>(size_t(meshCount));
  const size_t materialsAt = layout.Add<ModelBaseMaterial>(size_t(spec.materialCount));
  const size_t listsAt = layout.Add<ModelBaseTriangleList>(size_t(listCount));
  const size_t indicesAt = layout.Add<uint16_t>(indexCount);
  const size_t positionsAt = layout.Add<float>(positionCount * 3);
  const size_t shapeMeshesAt = layout.Add<ModelBaseShapeMesh>(size_t(spec.shapeMeshes));
  const size_t auxAt = layout.Add<ModelAuxRecord>(2);
  // The arrays placed by the layout are parts of this block and must not be freed one by one. What
  // is taken with Block() further down is a separate allocation, in many cases with an owned flag
  // beside it.
  base->dataBlock = Block(layout.Size());
  void* data = base->dataBlock;

  // This reference belongs to the base's own handle, and each instance adds one more: a base with
  // two instances stands at 3.
  base->refCount = 1;
  base->instanceCount = 0;
  base->packDraw = spec.packDraw;
  base->packMatrixStride = 1;
  base->sortByMaterial = spec.sortByMaterial;
  base->frameCount = frameCount;
  base->frames = At<ModelBaseFrame>(data, framesAt);
  base->meshCount = meshCount;
  base->meshes = At<ModelBaseMesh>(data, meshesAt);
  base->materialCount = spec.materialCount;
  base->materials = At<ModelBaseMaterial>(data, materialsAt);
  base->triangleListCount = listCount;
  base->triangleLists = At<ModelBaseTriangleList>(data, listsAt);
  base->rigidBodyCount = spec.rigidBodies;
  // The anchor counts as one more joint at the end. BuildPhysics tells it from the others by the
  // spec's joint count.
  base->jointCount = spec.joints + (spec.anchorLastBody ? 1 : 0);

  // Textures: an array of their own, with one owned and one plain image block each.
  base->textureCount = spec.textureCount;
  // The extra byte keeps the size above zero when the spec has no textures. The instance's texture
  // and slot arrays do the same.
  base->textures = static_cast<ModelBaseTexture*>(Block(sizeof(ModelBaseTexture) * size_t(spec.textureCount) + 1));
  base->texturesOwned = 1;
  for (int i = 0; i < spec.textureCount; i++) {
    ModelBaseTexture& t = base->textures[i];
    t.ownedImages[0] = Block(64);
    t.ownedImageFlags[0] = 1;
    t.images[0] = Block(32);
    // Written out because the zeroed block would leave 0 here, not the -1 used for no graph.
    t.textureGraph = -1;
    t.altGraph = -1;
  }

  size_t firstPosition = 0;
  for (int f = 0; f < frameCount; f++) {
    ModelBaseFrame& frame = base->frames[f];
    for (int k = 0; k < 3; k++) {
      frame.boundsMin[k] = spec.boundsMin[k];
      frame.boundsMax[k] = spec.boundsMax[k];
    }
    frame.skinMatrixCount = 1;
    frame.positionStride = 12;
    // `firstPosition` counts vertices and is multiplied by three to count floats: after a frame
    // with 6 vertices the next one starts at float 18. Positions lie in the shared block, while
    // the normals have a block of their own and are flagged as owned.
    frame.positions = At<float>(data, positionsAt) + 3 * firstPosition;
    firstPosition += frameVertices[size_t(f)];
    frame.normals = Block(36 * frameVertices[size_t(f)]);
    frame.normalsOwned = 1;
  }

  // Neither this counter nor `firstIndex` is reset between meshes, so each mesh takes the next run
  // of lists and each list the next run of indices.
  int list = 0;
  size_t firstIndex = 0;
  for (int m = 0; m < meshCount; m++) {
    const ZkTestMeshSpec& ms = spec.meshes[size_t(m)];
    ModelBaseMesh& mesh = base->meshes[m];
    ModelBaseFrame& frame = base->frames[ms.frame];
    // Only the first mesh sets the pointer; later ones just raise the count. The spec must
    // therefore list meshes frame by frame: with frames 0, 1, 0 the first frame would claim meshes
    // 0 and 1, although mesh 1 belongs to frame 1.
    if (frame.meshCount == 0) frame.meshes = &mesh;
    frame.meshCount++;
    mesh.owner = &frame;
    mesh.material = &base->materials[ms.material];
    mesh.useVertexDiffuse = ms.useVertexDiffuse;
    mesh.hasVertexAlpha = ms.hasVertexAlpha;
    mesh.secondSemiTransGroup = ms.secondGroup;
    mesh.uvSetCount = 1;
    const int vertexCount = 3 * ms.triangles;
    mesh.vertexCount = vertexCount;
    mesh.vertexStride = int32_t(sizeof(ModelMeshVertex));
    mesh.vertices = Block(sizeof(ModelMeshVertex) * size_t(vertexCount));
    mesh.verticesOwned = 1;
    mesh.triangleListCount = int32_t(ms.listKinds.size());
    mesh.triangleLists = &base->triangleLists[list];
    for (int kind : ms.listKinds) {
      // Every list covers the whole mesh, with vertex and triangle indices that simply count up
      // from 0, as no vertex is shared between triangles.
      ModelBaseTriangleList& l = base->triangleLists[list];
      l.owner = &mesh;
      l.vertexKind = uint16_t(kind);
      l.vertexCount = vertexCount;
      l.maxWeights = kind == 0 ? 1 : (kind == 1 ? 4 : 8);
      l.vertexIndices = static_cast<uint32_t*>(Block(sizeof(uint32_t) * size_t(vertexCount)));
      l.vertexIndicesOwned = 1;
      for (uint32_t v = 0; v < uint32_t(vertexCount); v++) l.vertexIndices[v] = v;
      // The stride is the same for every vertex kind, and the block below must keep to it: one
      // record per vertex.
      l.skinRecordStride = 64;
      l.skinRecords = Block(64 * size_t(vertexCount));
      l.skinRecordsOwned = 1;
      l.indexCount = vertexCount;
      l.indices = At<uint16_t>(data, indicesAt) + firstIndex;
      // The indices are 16 bits wide, which limits a mesh to 65535 vertices, that is 21845
      // triangles.
      for (uint16_t v = 0; v < uint16_t(vertexCount); v++) l.indices[v] = v;
      firstIndex += size_t(vertexCount);
      list++;
    }
  }

  base->shapeMeshCount = spec.shapeMeshes;
  base->shapeMeshes = At<ModelBaseShapeMesh>(data, shapeMeshesAt);
  for (int i = 0; i < spec.shapeMeshes; i++) {
    ModelBaseShapeMesh& s = base->shapeMeshes[i];
    // All shape meshes act on mesh 0, so a spec that asks for them needs at least one mesh.
    s.target = &base->meshes[0];
    s.deltaCount = 1;
    s.deltas = static_cast<ModelShapeDelta*>(Block(sizeof(ModelShapeDelta)));
    s.deltasOwned = 1;
  }

  base->auxBlock = Block(48);
  // Every reference names the same block, so it must be freed once and not once per reference.
  for (void*& ref : base->auxRefs) ref = base->auxBlock;
  base->auxRecordCount = 2;
  base->auxRecords = At<ModelAuxRecord>(data, auxAt);
  base->auxRecords[0] = ModelAuxRecord{{Block(16), Block(16)}};
  base->auxRecords[1] = ModelAuxRecord{{nullptr, nullptr}};  // owns nothing
  // Two linked blocks, so that a free has to walk the chain. The second one's `next` stays null
  // and ends it.
  ModelChainBlock* second = static_cast<ModelChainBlock*>(Block(sizeof(ModelChainBlock)));
  base->extraBlocks = static_cast<ModelChainBlock*>(Block(sizeof(ModelChainBlock)));
  base->extraBlocks->next = second;
  return handle;
}

// Takes the counts from the base but the frame tree and the joint split from the spec, so the spec
// has to be the one the base was built with. Returns -1 for a handle that is not a base or when no
// handle can be made.
int ZkTestBuildInstance(int baseHandle, const ZkTestModelSpec& spec) {
  ModelBaseRecord* base = ZkTestBase(baseHandle);
  if (base == nullptr) return -1;
  const int handle = CreateHandle(HANDLETYPE_MODEL, 0, -1);
  if (handle < 0) return -1;
  ModelRecord* model = ZkTestModel(handle);
  const int frameCount = base->frameCount;
  const int meshCount = base->meshCount;
  const int listCount = base->triangleListCount;
  const int slots = spec.animSlots;

  // Change bits: bit 0 the model, then frame by frame in tree order (pre-order) the frame's
  // bit, its meshes' bits and its children's subtrees, so that each subtree is one run.
  std::vector<std::vector<int>> children(static_cast<size_t>(frameCount));
  std::vector<int> roots;
  // Frames are added in index order, so siblings keep the order of the spec.
  for (int f = 0; f < frameCount; f++) {
    const int parent = spec.parents[size_t(f)];
    (parent < 0 ? roots : children[size_t(parent)]).push_back(f);
  }
  const std::vector<int> firstMesh = FirstMeshOfFrames(base);
  std::vector<int> frameBit(static_cast<size_t>(frameCount));
  std::vector<int> frameEnd(static_cast<size_t>(frameCount));
  std::vector<int> meshBit(static_cast<size_t>(meshCount));
  int nextBit = 1;
  // The lambda receives itself as `self` in order to recurse. With parents {-1, 0, 0} and meshes
  // on frames 0, 0 and 1, frame 0 gets bit 1, its meshes 2 and 3, frame 1 bit 4, its mesh 5, and
  // frame 2 bit 6. Frame 0 then covers bits 1 to 6 and frame 1 bits 4 and 5. A frame that does not
  // lead up to a root would get no number.
  auto visit = [&](auto&& self, int f) -> void {
    frameBit[size_t(f)] = nextBit++;
    for (int m = 0; m < base->frames[f].meshCount; m++) meshBit[size_t(firstMesh[size_t(f)] + m)] = nextBit++;
    for (int c : children[size_t(f)]) self(self, c);
    frameEnd[size_t(f)] = nextBit;
  };
  for (int r : roots) visit(visit, r);
  const int wordCount = (nextBit + 31) / 32;
  int maskWordTotal = wordCount;  // the model's own mask
  // Must count the same words as makeMask writes, or the masks would run past their array. Bits 30
  // to 34 touch words 0 and 1 and so need two words.
  for (int f = 0; f < frameCount; f++) maskWordTotal += (frameEnd[size_t(f)] - 1) / 32 - frameBit[size_t(f)] / 32 + 1;

  Layout layout;
  // Has to be added first: ZkTestMarkModelChanged reads it from the very start of the data block.
  const size_t extraAt = layout.Add<InstanceExtra>(1);
  const size_t framesAt = layout.Add<ModelFrame>(size_t(frameCount));
  const size_t meshesAt = layout.Add<ModelMesh>(size_t(meshCount));
  const size_t materialsAt = layout.Add<ModelMaterial>(size_t(base->materialCount));
  const size_t listsAt = layout.Add<ModelTriangleList>(size_t(listCount));
  // One row per frame with one entry per slot, so the entry sits at frame * slots + slot.
  const size_t linksAt = layout.Add<ModelAnimLink>(size_t(frameCount * slots));
  const size_t wordsAt = layout.Add<uint32_t>(size_t(wordCount));
  // Matrix bits: one own bit per frame, in words of their own (a refresh of the draw
  // information clears the model's change words, which must not lose pending matrices).
  const size_t matrixWordsAt = layout.Add<uint32_t>(size_t((frameCount + 31) / 32));
  // In order: one descriptor per frame for its subtree, one per mesh, and one per frame for its
  // matrix bit.
  const size_t descsAt = layout.Add<ModelChangeBitDesc>(size_t(2 * frameCount + meshCount));
  const size_t masksAt = layout.Add<uint32_t>(size_t(maskWordTotal));
  const size_t skinAt = layout.Add<ModelMatrix3x4>(size_t(frameCount));
  const size_t skinRefsAt = layout.Add<ModelMatrix3x4*>(size_t(frameCount));
  const size_t bodiesAt = layout.Add<ModelRigidBodySlot>(size_t(base->rigidBodyCount));
  const size_t jointsAt = layout.Add<ModelJointSlot>(size_t(base->jointCount));
  model->dataBlock = Block(layout.Size());
  void* data = model->dataBlock;

  model->base = base;
  model->baseHandle = baseHandle;
  base->refCount++;
  // Appends to the end of the base's instance list. The old last instance is needed for both
  // links, so `lastInstance` may only be replaced after them.
  model->prevInstance = base->lastInstance;
  if (base->lastInstance != nullptr) base->lastInstance->nextInstance = model;
  if (base->firstInstance == nullptr) base->firstInstance = model;
  base->lastInstance = model;
  base->instanceCount++;

  model->frames = At<ModelFrame>(data, framesAt);
  model->meshes = At<ModelMesh>(data, meshesAt);
  model->triangleLists = At<ModelTriangleList>(data, listsAt);
  model->skinMatrices = At<ModelMatrix3x4>(data, skinAt);
  model->changeBits = At<uint32_t>(data, wordsAt);
  model->changeBitsSize = int32_t(sizeof(uint32_t)) * wordCount;
  model->rigidBodies = At<ModelRigidBodySlot>(data, bodiesAt);
  model->joints = At<ModelJointSlot>(data, jointsAt);
  InitDrawInfo(&model->own);

  ModelChangeBitDesc* descs = At<ModelChangeBitDesc>(data, descsAt);
  uint32_t* masks = At<uint32_t>(data, masksAt);
  // Each call takes the next free words, because `masks` is captured by reference and moves on.
  // For bits 30 to 34 it writes 0xC0000000 and 0x7 and returns the first bit's mask 1 << 30, a
  // count of 2 and the start of those words.
  auto makeMask = [&](int first, int end) {
    // The words from first's word to (end - 1)'s, with the bits [first, end) set.
    const int w0 = first / 32, w1 = (end - 1) / 32;
    uint32_t* words = masks;
    for (int w = w0; w <= w1; w++) {
      uint32_t bits = 0;
      for (int b = 0; b < 32; b++) {
        const int bit = w * 32 + b;
        if (bit >= first && bit < end) bits |= 1u << b;
      }
      *masks++ = bits;
    }
    return ModelChangeBitDesc{1u << (first % 32), uint32_t(w1 - w0 + 1), words};
  };
  At<InstanceExtra>(data, extraAt)->modelBits = makeMask(0, nextBit);

  ModelMaterial* materials = At<ModelMaterial>(data, materialsAt);
  for (int i = 0; i < base->materialCount; i++) {
    ModelMaterial& m = materials[i];
    m.base = &base->materials[i];
    for (int k = 0; k < 4; k++) m.diffuse[k] = 1.0f;
    // The layer names texture 0, so it is counted only if the base has a texture.
    m.diffuseLayerCount = base->textureCount > 0 ? 1 : 0;
    m.diffuseLayerTexture = 0;
    m.toonDiffuseGradTexture = -1;
    m.toonSpecularGradTexture = -1;
    m.sphereMapTexture = -1;
    m.blendMode = 1;
    m.blendParam = 255;
  }

  model->textures = static_cast<ModelTexture*>(Block(sizeof(ModelTexture) * size_t(base->textureCount) + 1));
  model->texturesOwned = 1;
  for (int i = 0; i < base->textureCount; i++) {
    ModelTexture& t = model->textures[i];
    t.base = &base->textures[i];
    t.replacementGraph = -1;
    t.userGraph = -1;
    t.scaleU = t.scaleV = 1.0f;  // unscaled, as a loaded model's textures start
  }

  for (int f = 0; f < frameCount; f++) {
    ModelFrame& frame = model->frames[f];
    frame.owner = model;
    frame.base = &base->frames[f];
    const int parent = spec.parents[size_t(f)];
    frame.parent = parent < 0 ? nullptr : &model->frames[parent];
    const std::vector<int>& siblings = parent < 0 ? roots : children[size_t(parent)];
    // The last sibling finds no successor and keeps its null link.
    for (size_t i = 0; i + 1 < siblings.size(); i++) {
      if (siblings[i] == f) frame.nextSibling = &model->frames[siblings[i + 1]];
    }
    if (!children[size_t(f)].empty()) frame.firstChild = &model->frames[children[size_t(f)][0]];
    // The mask spans the frame, its meshes and all frames below it, so one change made through it
    // marks the whole subtree. The reference starts at the word that holds the frame's own bit.
    descs[f] = makeMask(frameBit[size_t(f)], frameEnd[size_t(f)]);
    frame.drawInfoBits = ModelChangeBitRef{&descs[f], &model->changeBits[frameBit[size_t(f)] / 32]};
    // A single bit needs no mask words, hence the null pointer. Frame 33 uses bit 1 of word 1.
    // Unlike the bits above, it stands for this frame alone and does not reach its children.
    descs[frameCount + meshCount + f] = ModelChangeBitDesc{1u << (f % 32), 1, nullptr};
    frame.matrixBits = ModelChangeBitRef{&descs[frameCount + meshCount + f], At<uint32_t>(data, matrixWordsAt) + f / 32};
    SetIdentity(&frame.localWorldMatrix);
    SetIdentity(&model->skinMatrices[f]);
    // One reference per frame, matching the base's matrix count of 1, and it points to the frame's
    // own matrix.
    frame.skinMatrixRefs = At<ModelMatrix3x4*>(data, skinRefsAt) + f;
    frame.skinMatrixRefs[0] = &model->skinMatrices[f];
    frame.meshes = &model->meshes[firstMesh[size_t(f)]];
    InitDrawInfo(&frame.own);
    InitDrawInfo(&frame.effective);
  }

  int list = 0;
  for (int m = 0; m < meshCount; m++) {
    ModelMesh& mesh = model->meshes[m];
    const ModelBaseMesh& baseMesh = base->meshes[m];
    mesh.base = &base->meshes[m];
    // The distance from the start of the base's array is the index, which holds here because both
    // records list frames, and likewise materials, in the same order.
    mesh.owner = &model->frames[baseMesh.owner - base->frames];
    mesh.material = &materials[baseMesh.material - base->materials];
    ModelChangeBitDesc& desc = descs[frameCount + m];
    desc = ModelChangeBitDesc{1u << (meshBit[size_t(m)] % 32), 1, nullptr};
    mesh.changeBits = ModelChangeBitRef{&desc, &model->changeBits[meshBit[size_t(m)] / 32]};
    InitDrawInfo(&mesh.own);
    InitDrawInfo(&mesh.effective);
    mesh.blendModeOverride = -1;
    mesh.blendParamOverride = -1;
    mesh.triangleLists = &model->triangleLists[list];
    for (int l = 0; l < baseMesh.triangleListCount; l++) model->triangleLists[list++].owner = &mesh;
  }

  model->animSlotCount = slots;
  model->animSlots = static_cast<ModelAnimSlot*>(Block(sizeof(ModelAnimSlot) * size_t(slots) + 1));
  model->animLinks = At<ModelAnimLink>(data, linksAt);
  // The identity matrices set above count as up to date until something, such as detaching an
  // animation, marks them stale.
  model->animStateCurrent = 1;
  model->matricesCurrent = 1;
  model->depthEnable = 1;
  model->depthWrite = 1;
  model->maxAnisotropy = 1;

  // Comes after the frames, since the slots point to one. Without bodies no world is made, and
  // joints in the spec are then ignored.
  if (base->rigidBodyCount > 0) BuildPhysics(model, base, spec.joints);
  ZkTestMarkModelChanged(model);
  return handle;
}

// Sets the bits of the model and of every frame and mesh at once. It works only on models from
// this maker, because it expects their extra record at the start of the data block.
void ZkTestMarkModelChanged(ModelRecord* model) {
  InstanceExtra* extra = static_cast<InstanceExtra*>(model->dataBlock);
  const ModelChangeBitRef all{&extra->modelBits, model->changeBits};
  VQ7_SetChangeBits(&all);
}

// The slot must be free: an attachment already there would be overwritten without being freed, and
// the count raised again. A negative frame leaves a null link, as for an animation entry that
// matches no frame.
void ZkTestAttachAnim(ModelRecord* model, int slot, const std::vector<int>& frames) {
  const size_t count = frames.size();
  ModelAnimAttachment* attachment =
      static_cast<ModelAnimAttachment*>(Block(sizeof(ModelAnimAttachment) + sizeof(ModelFrame*) * count));
  attachment->linkCount = int32_t(count);
  // The links follow the record in the same block, so a single free takes both.
  attachment->links = reinterpret_cast<ModelFrame**>(attachment + 1);
  for (size_t i = 0; i < count; i++) {
    attachment->links[i] = frames[i] < 0 ? nullptr : &model->frames[frames[i]];
    if (frames[i] >= 0) {
      ModelAnimLink& link = model->animLinks[frames[i] * model->animSlotCount + slot];
      link.linked = 1;
      link.blendRate = 1.0f;
      link.frameState = &model->frames[frames[i]];
    }
  }
  model->animSlots[slot].inUse = 1;
  model->animSlots[slot].attachment = attachment;
  model->attachedAnimCount++;
}

// Fills only what is empty, so a test can free one cache and call this again to restore the full
// state without losing the blocks still held.
void ZkTestFillCaches(ModelRecord* model) {
  auto fillInfo = [](ModelChainInfo** info) {
    // Each new record brings three blocks: itself and a chain of two.
    if (*info != nullptr) return;
    *info = static_cast<ModelChainInfo*>(Block(sizeof(ModelChainInfo)));
    (*info)->blocks = static_cast<ModelChainBlock*>(Block(sizeof(ModelChainBlock)));
    (*info)->blocks->next = static_cast<ModelChainBlock*>(Block(sizeof(ModelChainBlock)));
  };
  auto fillCaches = [](uint8_t* valid, void** cache, int n) {
    for (int i = 0; i < n; i++) {
      if (cache[i] != nullptr) continue;
      cache[i] = Block(24);
      valid[i] = 1;
    }
  };
  fillInfo(&model->chainInfo);
  fillCaches(model->polyCacheValid, model->polyCache, 4);
  for (int f = 0; f < model->base->frameCount; f++) {
    fillInfo(&model->frames[f].chainInfo);
    fillCaches(model->frames[f].polyCacheValid, model->frames[f].polyCache, 4);
  }
  for (int m = 0; m < model->base->meshCount; m++) {
    fillInfo(&model->meshes[m].chainInfo);
    fillCaches(model->meshes[m].polyCacheValid, model->meshes[m].polyCache, 2);
  }
}

// Fills every image entry but makes no graph. Any images already in the slot must be freed first,
// as their pointers are overwritten.
void ZkTestLoadReplacement(ModelRecord* model, int slot) {
  ModelTexture& t = model->textures[slot];
  t.replacementLoaded = 1;
  for (void*& image : t.replacementImages) image = Block(16);
  t.replacementGraph = -1;
}

// Bullet's fixed step is 1/60 second by default, so each call advances the world by one step: ten
// steps make a sixth of a second. The model must have a physics world, which is not checked here.
void ZkTestStepPhysics(ModelRecord* model, int steps) {
  for (int i = 0; i < steps; i++) model->physicsWorld.world->stepSimulation(1.0f / 60.0f, 1);
}

// Returns -1 without a world, which a test can tell from the 0 of an empty one.
int ZkTestPhysicsObjectCount(ModelRecord* model) {
  return model->physicsWorld.world != nullptr ? model->physicsWorld.world->getNumCollisionObjects() : -1;
}

// Includes the anchor joint, which is an ordinary constraint of the world.
int ZkTestPhysicsConstraintCount(ModelRecord* model) {
  return model->physicsWorld.world != nullptr ? model->physicsWorld.world->getNumConstraints() : -1;
}
