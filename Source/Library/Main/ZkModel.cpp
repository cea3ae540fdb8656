// ZkModel: the model layer's frame (see ZkModel.h): start and end of the model handle types,
// the delete callbacks of bases and instances, releasing and rebuilding every device buffer
// around a device change, the animation-slot detach, the per-instance caches and the model
// dispatchers.
// Depends on: ZkHandle, ZkMemory, the graphics core's selector and batch flush, ReleaseGraph,
// and the back ends' model twins.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkModel.cpp"

#include "ZkModel.h"

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkMemory.h"

// Manages the lifetime of model bases and their instances, and routes device-dependent steps to
// the selected back end. The two record types are registered with the handle manager, whose
// deletes arrive at the callbacks here. Deleting an instance detaches its animations, frees its
// caches, unlinks it from its base and then deletes the base's handle to drop one reference; the
// base's data goes when the count reaches 0. g_ModelState is shared throughout: its initialized
// flag gates start, end and detaching, and its held-back model is flushed before the device-change
// functions touch buffers.
constinit ModelState g_ModelState = {0, 0, 0, nullptr, 0, -1, -1, -1, -1, 0, nullptr, nullptr};

namespace {

bool TypeRegistered(int32_t type) { return g_HandleTypeTable[type].registered != 0; }

// Leaves a new record as the handle manager made it; filling it is the loader's job.
int32_t OnModelRecordInit(HandleHeader*) { return 0; }

// Every used handle of a type from the lowest to the highest used index; the highest is read
// again after each call, since a call may delete handles.
template <typename F>
void ForEachHandle(int32_t type, F&& f) {
  HandleTypeSlot& slot = g_HandleTypeTable[type];
  if (!slot.registered || slot.count == 0) return;
  // The registration, count and highest index are tested again on each pass, so a callback that
  // empties the type ends the loop. Gaps in the table are null entries and are skipped.
  for (int32_t i = slot.lowestIndex; slot.registered && slot.count > 0 && i <= slot.highestIndex; i++) {
    HandleHeader* record = slot.objects[i];
    if (record != nullptr) f(record->handle);
  }
}

void FreeChain(ModelChainBlock* block) {
  while (block != nullptr) {
    // The link lies inside the block about to be freed, so it must be read first.
    ModelChainBlock* next = block->next;
    MemFree(block);
    block = next;
  }
}

// Takes the address of the owning field so that it can be cleared before the memory goes. An empty
// field is accepted, which makes a second call harmless.
void FreeChainInfoRecord(ModelChainInfo** field) {
  ModelChainInfo* info = *field;
  *field = nullptr;
  if (info == nullptr) return;
  FreeChain(info->blocks);
  MemFree(info);
}

// An array without its owned flag lies inside a larger block, and passing it to MemFree would free
// an address that was never allocated by itself. The caller's pointer is not cleared.
void FreeOwned(void* block, int32_t owned) {
  if (owned) MemFree(block);
}

// The flush of the batch and of a held-back model that precedes every touch of device buffers.
void FlushBeforeBufferWork() {
  GHw_FlushVertexBatch(0);
  if (g_ModelState.heldBackModel != nullptr) VQ7_FlushDrawPack();
}

// What VQ7_FreeChainInfo and VQ7_FreePolyCache act on.
struct CacheTarget {
  // These point at the record's own fields, so writing through them changes the model. The arrays
  // have four entries for a model or frame and two for a mesh.
  uint8_t* valid;
  void** cache;
  ModelChainInfo** chainInfo;
  bool mesh;
};

// Negative indices choose the level. With 10 frames, (-1, -1) selects the whole model, (3, -1)
// frame 3, (3, 0) the first mesh of frame 3, and (-1, 5) mesh 5 counted over the whole model. The
// ranges come from the base, so a model without one gives -1 and leaves the output unset.
int SelectCacheTarget(ModelRecord* model, int frame, int mesh, CacheTarget* out) {
  const ModelBaseRecord* base = model->base;
  if (base == nullptr) return -1;
  const bool frameValid = frame >= 0 && frame < base->frameCount;
  if (mesh < 0) {
    if (frame < 0) {
      *out = {model->polyCacheValid, model->polyCache, &model->chainInfo, false};
      return 0;
    }
    if (!frameValid) return -1;
    ModelFrame& f = model->frames[frame];
    *out = {f.polyCacheValid, f.polyCache, &f.chainInfo, false};
    return 0;
  }
  ModelMesh* target;
  if (frameValid) {
    if (mesh >= model->frames[frame].base->meshCount) return -1;
    target = &model->frames[frame].meshes[mesh];
  } else {
    if (mesh >= base->meshCount) return -1;
    target = &model->meshes[mesh];
  }
  *out = {target->polyCacheValid, target->polyCache, &target->chainInfo, true};
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------------------

int InitializeModelSystem() {
  ModelState& s = g_ModelState;
  // Returns 0 even when nothing gets registered, so success does not prove that the handle types
  // exist; code that walks them tests the registration itself.
  if (s.initialized || !IsHardwareDrawing()) return 0;
  RegisterHandleType(HANDLETYPE_MODELBASE, sizeof(ModelBaseRecord), MODEL_HANDLE_MAX,
                     OnModelRecordInit, OnModelBaseDelete, ZK_W("ModelBase"));
  RegisterHandleType(HANDLETYPE_MODEL, sizeof(ModelRecord), MODEL_HANDLE_MAX,
                     OnModelRecordInit, OnModelDelete, ZK_W("Model"));
  // The black texture is always made together with the white one.
  s.defaultWhiteTexture = -1;
  s.toonRampTexture = -1;
  s.toonGradationTexture = -1;
  s.initialized = 1;
  return 0;
}

int TerminateModelSystem() {
  ModelState& s = g_ModelState;
  if (!s.initialized) return 0;
  // Instances go before bases because each reads its base during teardown and then drops a
  // reference. A base with two instances starts at 3, falls to 1 here, and reaches 0 when its own
  // handle is deleted next.
  DeleteHandlesOfType(HANDLETYPE_MODEL, nullptr);
  DeleteHandlesOfType(HANDLETYPE_MODELBASE, nullptr);
  if (s.drawListBuffer != nullptr) MemFree(s.drawListBuffer);
  s.drawListBuffer = nullptr;
  s.drawListCapacity = 0;
  ModelDispatch_Terminate();
  UnregisterHandleType(HANDLETYPE_MODEL);
  UnregisterHandleType(HANDLETYPE_MODELBASE);
  if (s.secondWorkBuffer != nullptr) MemFree(s.secondWorkBuffer);
  s.secondWorkBuffer = nullptr;
  // Bullet allocates from the library's memory, which ends with the library.
  VQ7_ReleaseSharedPhysicsMemory();
  // Cleared only after the deletes: VQ7_DetachAnimSlot refuses to work without this flag, and the
  // instance callback relies on it to free the attachments.
  s.initialized = 0;
  return 0;
}

int DeleteAllModelHandles() { return DeleteHandlesOfType(HANDLETYPE_MODEL, nullptr); }
int DeleteAllModelBaseHandles() { return DeleteHandlesOfType(HANDLETYPE_MODELBASE, nullptr); }

ModelRecord* LookupModelRecord(int modelHandle) {
  // The cast holds because the handle header is the first member of the record. Callers must test
  // the result for null.
  return reinterpret_cast<ModelRecord*>(GetLoadedHandleObject(modelHandle, HANDLETYPE_MODEL));
}

ModelBaseRecord* LookupModelBaseRecord(int baseHandle) {
  return reinterpret_cast<ModelBaseRecord*>(GetLoadedHandleObject(baseHandle, HANDLETYPE_MODELBASE));
}

// ---------------------------------------------------------------------------------------
// Device buffers around a device change
// ---------------------------------------------------------------------------------------

int VQ7_SetupAllVertexBuffers(int threadFlag) {
  if (!TypeRegistered(HANDLETYPE_MODELBASE)) return -1;
  FlushBeforeBufferWork();
  // Walking the bases is enough, since the base step also builds the buffers of each of its
  // instances.
  ForEachHandle(HANDLETYPE_MODELBASE,
                [threadFlag](int32_t handle) { ModelDispatch_SetupBaseVertexBuffers(handle, 1, threadFlag); });
  return 0;
}

int VQ7_ReleaseAllVertexBuffers() {
  FlushBeforeBufferWork();
  ForEachHandle(HANDLETYPE_MODELBASE, [](int32_t handle) {
    // Waits for a load still in progress on this handle before its buffers are released.
    WaitHandleLoading(handle);
    ModelDispatch_ReleaseBaseBuffers(handle);
  });
  ForEachHandle(HANDLETYPE_MODEL, [](int32_t handle) {
    WaitHandleLoading(handle);
    ModelDispatch_ReleaseInstanceBuffers(handle);
  });
  return 0;
}

// ---------------------------------------------------------------------------------------
// Delete callbacks
// ---------------------------------------------------------------------------------------

int32_t OnModelBaseDelete(HandleHeader* record) {
  // Returning 1 means that references remain and nothing was freed; 0 means that the contents are
  // gone. With two instances refCount is 3: deleting the own handle makes it 2, repeating that
  // changes nothing, and the two instance deletes take it to 1 and then 0.
  ModelBaseRecord* base = reinterpret_cast<ModelBaseRecord*>(record);
  // Only one delete of the base's own handle drops the own reference; instances drop theirs
  // through releasingInstance. Without this a repeated delete of the handle would drop an
  // instance's reference and free the base under that instance.
  if (base->releasingInstance) {
    base->releasingInstance = 0;
  } else {
    if (base->ownerReleased) return 1;
    base->ownerReleased = 1;
  }
  base->refCount--;
  if (base->refCount > 0) return 1;

  // Runs while the arrays are still intact, because the back end receives just the handle and the
  // triangle lists hold the references to their device blocks.
  ModelDispatch_ReleaseBaseBuffers(base->header.handle);
  ModelDispatch_NoOpHook(base);

  if (base->auxBlock != nullptr) MemFree(base->auxBlock);
  base->auxBlock = nullptr;
  for (void*& ref : base->auxRefs) ref = nullptr;

  for (int32_t i = 0; i < base->textureCount; i++) {
    ModelBaseTexture& t = base->textures[i];
    for (int k = 0; k < 3; k++) {
      // Each of these three images has its own flag, while the two in the next loop are freed
      // unconditionally; null entries are fine, as MemFree ignores them.
      if (t.ownedImageFlags[k]) MemFree(t.ownedImages[k]);
      t.ownedImages[k] = nullptr;
    }
    for (void*& image : t.images) {
      MemFree(image);
      image = nullptr;
    }
    ReleaseGraph(t.textureGraph);
    t.textureGraph = 0;
  }
  FreeOwned(base->textures, base->texturesOwned);

  // From here on, the blocks hanging off array elements are freed first. The arrays themselves lie
  // in dataBlock, so that block has to outlive these loops.
  for (int32_t i = 0; i < base->shapeMeshCount; i++) {
    FreeOwned(base->shapeMeshes[i].deltas, base->shapeMeshes[i].deltasOwned);
  }
  for (int32_t i = 0; i < base->frameCount; i++) FreeOwned(base->frames[i].normals, base->frames[i].normalsOwned);
  for (int32_t i = 0; i < base->meshCount; i++) FreeOwned(base->meshes[i].vertices, base->meshes[i].verticesOwned);
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    ModelBaseTriangleList& list = base->triangleLists[i];
    FreeOwned(list.vertexIndices, list.vertexIndicesOwned);
    FreeOwned(list.skinRecords, list.skinRecordsOwned);
    ModelDispatch_FreeTriangleListWorkArrays(&list);
  }
  for (int32_t i = 0; i < base->auxRecordCount; i++) {
    ModelAuxRecord& aux = base->auxRecords[i];
    // The first pointer decides for both: while it is null, the second is not owned either.
    if (aux.blocks[0] == nullptr) continue;
    MemFree(aux.blocks[0]);
    MemFree(aux.blocks[1]);
  }
  FreeChain(base->extraBlocks);
  base->extraBlocks = nullptr;
  MemFree(base->dataBlock);
  base->dataBlock = nullptr;
  return 0;
}

int32_t OnModelDelete(HandleHeader* record) {
  ModelRecord* model = reinterpret_cast<ModelRecord*>(record);
  ModelBaseRecord* base = model->base;
  // A record without a base, such as one whose loading never got that far, owns nothing beyond its
  // data block.
  if (base != nullptr) {
    const int32_t handle = model->header.handle;
    // Must precede freeing animSlots, since the attachments are reachable only through the slots.
    // Detaching also needs the base for its frame count.
    for (int32_t slot = 0; slot < model->animSlotCount; slot++) VQ7_DetachAnimSlot(handle, slot);
    ModelDispatch_ReleaseInstanceBuffers(handle);
    MemFree(model->animSlots);
    model->animSlots = nullptr;

    static const int kFlagPairs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // The four flag pairs reach cache entries 0, 2, 1 and 3, so every buffer of the model, and
    // below of each frame, is covered.
    for (const auto& pair : kFlagPairs) VQ7_FreePolyCache(handle, -1, pair[0], pair[1], -1);
    for (int32_t f = 0; f < base->frameCount; f++) {
      for (const auto& pair : kFlagPairs) VQ7_FreePolyCache(handle, f, pair[0], pair[1], -1);
    }
    for (int32_t m = 0; m < base->meshCount; m++) {
      // Frame -1 makes the mesh index run over the whole model, so meshes need no walk per frame.
      // The second flag has no effect for a mesh, hence two calls.
      VQ7_FreePolyCache(handle, -1, 0, 0, m);
      VQ7_FreePolyCache(handle, -1, 1, 0, m);
    }

    VQ7_FreeChainInfo(handle, -1, -1);
    for (int32_t f = 0; f < base->frameCount; f++) VQ7_FreeChainInfo(handle, f, -1);
    for (int32_t m = 0; m < base->meshCount; m++) VQ7_FreeChainInfo(handle, -1, m);

    if (base->rigidBodyCount > 0) VQ7_ReleaseModelPhysics(model);

    for (int32_t i = 0; i < base->textureCount; i++) {
      ModelTexture& t = model->textures[i];
      if (!t.replacementLoaded) continue;
      for (void*& image : t.replacementImages) {
        MemFree(image);
        image = nullptr;
      }
      ReleaseGraph(t.replacementGraph);
      t.replacementGraph = -1;
      t.replacementLoaded = 0;
    }
    FreeOwned(model->textures, model->texturesOwned);
    model->textures = nullptr;

    // Neighbours are joined before the base's ends are moved, all from this record's still valid
    // links. Removing A from A, B, C clears B's back link and makes B the first instance; removing
    // a sole instance leaves both ends null.
    if (model->prevInstance != nullptr) model->prevInstance->nextInstance = model->nextInstance;
    if (model->nextInstance != nullptr) model->nextInstance->prevInstance = model->prevInstance;
    if (base->firstInstance == model) base->firstInstance = model->nextInstance;
    if (base->lastInstance == model) base->lastInstance = model->prevInstance;
    model->nextInstance = nullptr;
    model->prevInstance = nullptr;
    base->instanceCount--;

    // The cache functions above fail without a base, so this may not move up.
    model->base = nullptr;
    // Tells the base's callback that an instance is dropping its reference, not the owner of the
    // handle; the callback resets the mark. The base may be freed by this delete, so nothing may
    // read it afterwards.
    base->releasingInstance = 1;
    DeleteHandle(model->baseHandle);
  }
  MemFree(model->dataBlock);
  model->dataBlock = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Animation slots and caches
// ---------------------------------------------------------------------------------------

int VQ7_DetachAnimSlot(int modelHandle, int slot) {
  if (!g_ModelState.initialized) return -1;
  ModelRecord* model = LookupModelRecord(modelHandle);
  if (model == nullptr || model->base == nullptr || slot < 0 || slot >= model->animSlotCount) return -1;
  ModelAnimSlot& s = model->animSlots[slot];
  // An idle slot skips the teardown, which keeps attachedAnimCount from dropping twice, but the
  // call still succeeds and marks the animation state and matrices as stale.
  if (s.inUse) {
    ModelAnimAttachment* attachment = s.attachment;
    if (attachment != nullptr) {
      for (int32_t i = 0; i < attachment->linkCount; i++) {
        ModelFrame* frame = attachment->links[i];
        if (frame == nullptr) continue;
        // Frames that the animation drove lose their current matrices; setting the change bits
        // marks everything below them too.
        frame->owner->matricesCurrent = 0;
        VQ7_SetChangeBits(&frame->matrixBits);
      }
      // One free covers the links as well, because they share the record's block.
      MemFree(attachment);
    }
    s.attachment = nullptr;
    s.inUse = 0;
    const ModelBaseRecord* base = model->base;
    for (int32_t f = 0; f < base->frameCount; f++) {
      // Links are stored frame by frame: with 4 slots, frame 2 and slot 1 give entry 2 * 4 + 1 =
      // 9.
      ModelAnimLink& link = model->animLinks[f * model->animSlotCount + slot];
      link.linked = 0;
      link.frameState = nullptr;
    }
    model->vertexDataDirty = 1;
    for (int32_t f = 0; f < base->frameCount; f++) {
      // Only frames with shapes need their blended vertices worked out again, now without this
      // slot's rates.
      if (base->frames[f].shapeCount > 0) model->frames[f].shapeDirty = 1;
    }
    model->attachedAnimCount--;
  }
  model->animStateCurrent = 0;
  model->matricesCurrent = 0;
  return 0;
}

int VQ7_FreeChainInfo(int modelHandle, int frame, int mesh) {
  ModelRecord* model = LookupModelRecord(modelHandle);
  CacheTarget target;
  if (model == nullptr || SelectCacheTarget(model, frame, mesh, &target) != 0) return -1;
  // An empty cache is no error: 0 means that the target exists and now holds no record.
  FreeChainInfoRecord(target.chainInfo);
  return 0;
}

// For a model or frame the first flag counts 2 and the second 1, so flags (1, 0) pick entry 2 and
// (1, 1) entry 3. Clearing the pointer and the valid mark along with the free allows repeated
// calls.
int VQ7_FreePolyCache(int modelHandle, int frame, int firstFlag, int secondFlag, int mesh) {
  ModelRecord* model = LookupModelRecord(modelHandle);
  CacheTarget target;
  if (model == nullptr || SelectCacheTarget(model, frame, mesh, &target) != 0) return -1;
  // A mesh keeps two buffers, chosen by the first flag alone.
  const int index = target.mesh ? (firstFlag != 0 ? 1 : 0) : (firstFlag != 0 ? 2 : 0) + (secondFlag != 0 ? 1 : 0);
  MemFree(target.cache[index]);
  target.cache[index] = nullptr;
  target.valid[index] = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Dispatchers
// ---------------------------------------------------------------------------------------

#define ZK_MODEL_DISPATCHER(result, step, params, args, d3d11, d3d9) \
  result ModelDispatch_##step params {                                 \
    switch (g_GraphicsWinState.selector) {                             \
      case kBackEndD3D9: return g_ModelD3D9Twins.step args;            \
      case kBackEndD3D11: return g_ModelD3D11Twins.step args;          \
      default: return 0;                                               \
    }                                                                  \
  }
// Expands to one function per row of the step list. Calls go through the twin tables, not the
// function names in the row, so a table can be swapped; the selected one must be filled
// beforehand. With neither back end selected, the step is skipped and 0 comes back, which callers
// cannot tell from success.
ZK_MODEL_TWINS(ZK_MODEL_DISPATCHER)
#undef ZK_MODEL_DISPATCHER

int ModelDispatch_NoOpHook(ModelBaseRecord*) { return 0; }
