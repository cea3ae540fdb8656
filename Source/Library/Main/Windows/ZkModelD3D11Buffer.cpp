// ZkModelD3D11Buffer: the Direct3D 11 device buffers of models: the blocks of a base (one
// vertex buffer and one 16-bit index buffer per block, written once from system copies),
// each instance's own vertex buffers for its shaped lists and their refresh from the shape
// state, and the growing work buffer of the model code. Reached through the model
// dispatchers while the Direct3D 11 back end is selected.
// Depends on: ZkModelDevice (blocks, layouts, shapes), the back end's call wrappers.
#include <cstring>

#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkModelD3D11.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMemory.h"

// Base set-up runs in passes: lists are assigned to blocks, the buffers are created, system copies
// are filled and then uploaded, and last the base's instances make their own shaped buffers.
// Instance set-up only allocates and marks the model dirty; the vertex data arrives when the shape
// update blends each frame and calls back here to write its lists. Base buffers must exist first,
// because an instance buffer takes its size from its list's block. Releasing a base releases its
// instances' buffers too.
ModelD3D11WorkBuffer g_ModelD3D11WorkBuffer = {};

namespace {

ModelD3D11BlockBuffers* Buffers(ModelVertexBufferBlock* b) { return static_cast<ModelD3D11BlockBuffers*>(b->devicePart); }

// Called back by the block assignment to choose a list's chain. A list whose kind has no format
// gives -1.
int32_t D3D11Slot(const ModelBaseRecord* base, const ModelBaseTriangleList* list) {
  const int32_t kind = VQ7_ModelFormatKind(list->vertexKind, base->packDraw);
  if (kind < 0) return -1;
  return VQ7_ModelFormatSlot(kind, VQ7_D3D11_ListTangent(list), 2);
}

// The buffer is made without initial data, so its contents are undefined until Upload runs.
// Failure is reported as null only.
ID3D11Buffer* CreateBuffer(uint32_t bytes, UINT binding, int threadFlag) {
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = binding;
  ID3D11Buffer* buffer = nullptr;
  if (FAILED(Call_ID3D11Device_CreateBuffer_AnyThread(&desc, nullptr, &buffer, threadFlag))) return nullptr;
  return buffer;
}

// For a buffer the box counts bytes along x, with `end` exclusive, and must be one high and one
// deep. The row and depth pitches have no meaning here and stay 0.
void Upload(ID3D11Buffer* buffer, uint32_t first, uint32_t end, const void* data, int threadFlag) {
  D3D11_BOX box = {first, 0, 0, end, 1, 1};
  Call_ID3D11DeviceContext_UpdateSubresource_AnyThread(buffer, 0, &box, data, 0, 0, threadFlag);
}

void FreeCopies(ModelVertexBufferBlock* b) {
  MemFree(b->vertexData);
  MemFree(b->indexData);
  b->vertexData = b->indexData = nullptr;
}

// Both buffers are tested for null, so a block whose creation stopped halfway can be released as
// well.
void ReleaseBlock(ModelVertexBufferBlock* b, int threadFlag) {
  ModelD3D11BlockBuffers* d = Buffers(b);
  if (d->vertexBuffer != nullptr) Call_ID3D11Buffer_Release_AnyThread(d->vertexBuffer, threadFlag);
  if (d->indexBuffer != nullptr) Call_ID3D11Buffer_Release_AnyThread(d->indexBuffer, threadFlag);
  d->vertexBuffer = d->indexBuffer = nullptr;
  FreeCopies(b);
}

// Every block's copies and buffers go; the chains are cleared.
void ReleaseAllBlocks(ModelBaseRecord* base, int threadFlag) {
  for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT; slot++) {
    for (ModelVertexBufferBlock* b = base->firstBlocks[slot]; b != nullptr; b = b->next) ReleaseBlock(b, threadFlag);
  }
  // Clearing comes last because the walk above still reads the blocks through their chains.
  VQ7_ClearModelBlocks(base);
}

}  // namespace

// A list without an owner or a material counts as having no normal map. The result decides both
// the format slot and whether tangents are written, so the two must use this same answer.
int32_t VQ7_D3D11_ListTangent(const ModelBaseTriangleList* list) {
  const ModelBaseMaterial* m = list->owner != nullptr ? list->owner->material : nullptr;
  return m != nullptr && m->normalMapCount != 0 ? 1 : 0;
}

// `out` needs room for stride * vertexCount * copies bytes. The first vertex without a source ends
// the work with false, leaving the vertices before it written.
bool VQ7_D3D11_WriteListVertices(const ModelBaseRecord* base, const ModelBaseTriangleList* list, uint8_t* out,
                                 int32_t stride, int32_t formatKind, int32_t copies, const float* shapeWork) {
  const int32_t tangent = VQ7_D3D11_ListTangent(list);
  for (int32_t c = 0; c < copies; c++) {
    // Pack copies raise the matrix numbers: rigid lists by the copy, skinned ones by the copy
    // times the list's bone count.
    const uint32_t shift = list->vertexKind == 0 ? uint32_t(c) : uint32_t(c * list->boneCount);
    for (int32_t v = 0; v < list->vertexCount; v++) {
      ModelVertexSource s;
      if (!VQ7_ModelVertexSourceOf(list, v, shift, shapeWork, &s)) return false;
      // Copies lie one after another: with 100 vertices per copy, vertex 5 of copy 2 goes to row
      // 205.
      uint8_t* at = out + size_t(stride) * (size_t(c) * size_t(list->vertexCount) + size_t(v));
      // Null marks a part that the format lacks: kind 0 has no bones, kind 1 has four indices and
      // weights, and kind 2 has a second four.
      VQ7_D3D11_WriteModelVertex(at, s.position, s.normal, s.diffuse, s.specular, s.set0, s.set1,
                                 tangent ? s.tangent : nullptr, tangent ? s.binormal : nullptr,
                                 formatKind >= 1 ? s.indices : nullptr, formatKind >= 1 ? s.weights : nullptr,
                                 formatKind >= 2 ? s.indices + 4 : nullptr, formatKind >= 2 ? s.weights + 4 : nullptr);
    }
  }
  (void)base;
  return true;
}

// A base that is already set up returns 0 untouched, so calling again is harmless. An unknown
// handle gives -1.
int VQ7_D3D11_SetupBaseVertexBuffers(int baseHandle, int setupValue, int threadFlag) {
  ModelBaseRecord* base = LookupModelBaseRecord(baseHandle);
  if (base == nullptr) return -1;
  if (base->deviceBuffersReady) return 0;
  base->setupValue = setupValue;
  VQ7_ClearModelBlocks(base);
  if (VQ7_AssignModelBlocks(base, &D3D11Slot, sizeof(ModelD3D11BlockBuffers)) != 0) return -1;
  // Creation: a vertex buffer and its copy, an index buffer and its copy per block.
  bool failed = false;
  // `failed` stands in both loop conditions, so the first failure ends creation for the whole
  // base, not just for one chain.
  for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT && !failed; slot++) {
    for (ModelVertexBufferBlock* b = base->firstBlocks[slot]; b != nullptr && !failed; b = b->next) {
      // The slot number is taken apart again here: slot 29 gives 29 / 9 % 2 = 1, with tangents,
      // and 29 / 18 = 1, format kind 1.
      b->stride = VQ7_D3D11_ModelVertexSize(slot / 9 % 2, slot / 18);
      const uint64_t vertexBytes = uint64_t(b->stride) * uint64_t(b->vertexCount);
      const uint64_t indexBytes = 2u * uint64_t(b->indexCount);
      ModelD3D11BlockBuffers* d = Buffers(b);
      // Direct3D 11 refuses a buffer of zero bytes, so a block without vertices gets only its
      // index buffer.
      if (vertexBytes > 0) {
        d->vertexBuffer = CreateBuffer(uint32_t(vertexBytes), D3D11_BIND_VERTEX_BUFFER, threadFlag);
        // Zeroed memory, so rows that the filling leaves out are uploaded as zeros and not as
        // stray data.
        b->vertexData = MemCalloc(size_t(vertexBytes), __FILE__, __LINE__);
        failed = d->vertexBuffer == nullptr || b->vertexData == nullptr;
      }
      if (!failed) {
        d->indexBuffer = CreateBuffer(uint32_t(indexBytes), D3D11_BIND_INDEX_BUFFER, threadFlag);
        b->indexData = MemCalloc(size_t(indexBytes), __FILE__, __LINE__);
        failed = d->indexBuffer == nullptr || b->indexData == nullptr;
      }
    }
  }
  if (failed) {
    // One failure gives up every block, including those already complete, so the base never stays
    // half built.
    ReleaseAllBlocks(base, threadFlag);
    return -1;
  }
  // Filling.
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    ModelBaseTriangleList& list = base->triangleLists[i];
    ModelVertexBufferBlock* b = list.deviceBlock;
    if (b == nullptr || b->indexData == nullptr) continue;
    const int32_t kind = VQ7_ModelFormatKind(list.vertexKind, base->packDraw);
    // A kind 3 list under pack drawing writes no vertices here, but its indices are still written
    // below.
    const bool writeVertices = !(list.vertexKind == 3 && base->packDraw) && b->vertexData != nullptr;
    if (writeVertices) {
      // The list's rows start at its base vertex: with a stride of 48 and base vertex 200, at byte
      // 9600.
      uint8_t* out = static_cast<uint8_t*>(b->vertexData) + size_t(b->stride) * size_t(list.baseVertex);
      // No shape work is passed, so the block holds the unblended positions that all instances
      // share.
      VQ7_D3D11_WriteListVertices(base, &list, out, b->stride, kind, VQ7_ListCopies(base, &list), nullptr);
    }
    // This takes the start of the block's index copy, whereas the vertex pointer above is already
    // moved to the list.
    VQ7_WriteModelBlockIndices(base, &list, static_cast<uint16_t*>(b->indexData));
  }
  // Upload, then the copies go.
  for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT; slot++) {
    // Uploading waits until every list is written, since lists can share a block.
    for (ModelVertexBufferBlock* b = base->firstBlocks[slot]; b != nullptr; b = b->next) {
      ModelD3D11BlockBuffers* d = Buffers(b);
      if (d->vertexBuffer != nullptr) {
        Upload(d->vertexBuffer, 0, uint32_t(b->stride * b->vertexCount), b->vertexData, threadFlag);
      }
      if (d->indexBuffer != nullptr) Upload(d->indexBuffer, 0, uint32_t(2 * b->indexCount), b->indexData, threadFlag);
      // UpdateSubresource has taken the data by the time it returns, so the copies can go at once.
      FreeCopies(b);
    }
  }
  base->deviceBuffersReady = 1;
  // Instances that already exist get their shaped buffers now, as the block strides they depend on
  // are known.
  for (ModelRecord* m = base->firstInstance; m != nullptr; m = m->nextInstance) {
    if (LookupModelRecord(m->header.handle) != nullptr) ModelDispatch_SetupInstanceVertexBuffers(m->header.handle, threadFlag);
  }
  return 0;
}

int VQ7_D3D11_ReleaseBaseVertexBuffers(int baseHandle) {
  ModelBaseRecord* base = LookupModelBaseRecord(baseHandle);
  if (base == nullptr) return -1;
  if (!base->deviceBuffersReady) return 0;
  ReleaseAllBlocks(base, 0);
  // With the flag down, a later set-up builds the blocks again.
  base->deviceBuffersReady = 0;
  for (ModelRecord* m = base->firstInstance; m != nullptr; m = m->nextInstance) {
    if (LookupModelRecord(m->header.handle) != nullptr) ModelDispatch_ReleaseInstanceBuffers(m->header.handle);
  }
  return 0;
}

int VQ7_D3D11_FreeTriangleListWorkArrays(ModelBaseTriangleList* list) {
  MemFree(list->work.softwareVertices);
  list->work.softwareVertices = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Instances

namespace {

// A new slot is zeroed, so a null member means "not made yet". Null comes back when there is no
// slot and `make` is false, or when memory runs out. The Direct3D 9 half keeps the vertex buffer
// itself in this field, so a slot must be released by the back end that made it.
ModelD3D11InstanceSlot* SlotOf(ModelTriangleList* list, bool make) {
  if (list->bufferSlot == nullptr && make) {
    list->bufferSlot = MemCalloc(sizeof(ModelD3D11InstanceSlot), __FILE__, __LINE__);
  }
  return static_cast<ModelD3D11InstanceSlot*>(list->bufferSlot);
}

// Every (base list, instance list) of the shaped meshes of frames with shapes.
template <typename F>
void ForEachShapedList(ModelRecord* model, F&& f) {
  ModelBaseRecord* base = model->base;
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    ModelBaseTriangleList& bl = base->triangleLists[i];
    if (bl.owner == nullptr || !bl.owner->hasShapes || bl.owner->owner == nullptr || bl.owner->owner->shapeCount == 0) {
      continue;
    }
    // Base and instance lists run in parallel, so one index serves both. The callback cannot end
    // the loop.
    f(bl, model->triangleLists[i]);
  }
}

}  // namespace

// What a list already has is kept, so repeated calls add only what is missing.
int VQ7_D3D11_SetupInstanceVertexBuffers(int modelHandle, int threadFlag) {
  if (!g_ModelState.initialized) return -1;
  // The loading thread builds them while the instance still loads.
  ModelRecord* model = threadFlag ? reinterpret_cast<ModelRecord*>(GetHandleObjectOfType(modelHandle, HANDLETYPE_MODEL))
                                  : LookupModelRecord(modelHandle);
  if (model == nullptr || model->base == nullptr) return -1;
  int result = 0;
  ForEachShapedList(model, [&](ModelBaseTriangleList& bl, ModelTriangleList& il) {
    // After a failure the remaining lists pass through here without work, which keeps the -1.
    if (result != 0 || bl.vertexKind > 3) return;
    ModelD3D11InstanceSlot* slot = SlotOf(&il, true);
    if (slot == nullptr) {
      result = -1;
      return;
    }
    if (bl.vertexKind == 3) {
      if (slot->positions != nullptr) return;
      // Three floats, 12 bytes, per vertex: 100 vertices take 1200 bytes.
      slot->positions = static_cast<float*>(MemCalloc(size_t(bl.vertexCount) * 12, __FILE__, __LINE__));
      if (slot->positions == nullptr) {
        result = -1;
        return;
      }
    } else {
      // Without a block there is no stride to size the buffer by.
      if (slot->vertexBuffer != nullptr || bl.deviceBlock == nullptr) return;
      slot->vertexBuffer = CreateBuffer(uint32_t(bl.deviceBlock->stride * bl.vertexCount), D3D11_BIND_VERTEX_BUFFER,
                                        threadFlag);
      if (slot->vertexBuffer == nullptr) {
        result = -1;
        return;
      }
    }
    // Reached only when storage was newly made. It holds no shape data yet, so the model and the
    // frame are marked for the next shape update to fill it.
    model->vertexDataDirty = 1;
    il.owner->owner->shapeDirty = 1;
  });
  return result;
}

// Growing does not keep the old contents, and pointers taken from the buffer earlier become
// invalid.
int VQ7_D3D11_ReserveWorkBuffer(int64_t bytes) {
  ModelD3D11WorkBuffer& w = g_ModelD3D11WorkBuffer;
  if (bytes <= w.capacity) return 0;
  MemFree(w.data);
  w.data = nullptr;
  // Capacity drops to 0 before the allocation, so after a failure the next call tries again
  // instead of trusting a null buffer.
  w.capacity = 0;
  const int64_t size = VQ7_WorkBufferAllocation(bytes);
  w.data = MemAlloc(size_t(size), __FILE__, __LINE__);
  if (w.data == nullptr) {
    AppendLogFormatUTF16LE(ZK_W("モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n"), int(size));
    return -1;
  }
  w.capacity = size;
  return 0;
}

int VQ7_D3D11_FreeWorkBuffer() {
  MemFree(g_ModelD3D11WorkBuffer.data);
  g_ModelD3D11WorkBuffer.data = nullptr;
  // Capacity must fall together with the pointer, or the next reserve would report room that is
  // gone.
  g_ModelD3D11WorkBuffer.capacity = 0;
  return 0;
}

namespace {

struct RefreshContext {
  ModelRecord* model;
};

// Called back by the shape blending for one frame. It scans all the model's lists and handles
// those whose mesh belongs to that frame.
void WriteFrameLists(void* context, ModelFrame* frame) {
  ModelRecord* model = static_cast<RefreshContext*>(context)->model;
  ModelBaseRecord* base = model->base;
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    ModelBaseTriangleList& bl = base->triangleLists[i];
    ModelTriangleList& il = model->triangleLists[i];
    if (il.owner == nullptr || il.owner->owner != frame || !bl.owner->hasShapes) continue;
    ModelD3D11InstanceSlot* slot = SlotOf(&il, false);
    // Slots are only looked up here; a list that set-up gave none is passed over.
    if (slot == nullptr || il.owner->shapeWork == nullptr) continue;
    const float* work = il.owner->shapeWork;
    if (bl.vertexKind == 3 && slot->positions != nullptr) {
      for (int32_t v = 0; v < bl.vertexCount; v++) {
        const uint32_t mv = bl.vertexIndices[v];
        // Shape work holds six floats per mesh vertex, the position first. If list vertex 4 uses
        // mesh vertex 10, floats 60 to 62 go to floats 12 to 14. An index outside the mesh leaves
        // the old position.
        if (mv < uint32_t(bl.owner->vertexCount)) std::memcpy(slot->positions + 3 * v, work + 6 * size_t(mv), 12);
      }
    } else if (bl.vertexKind <= 2 && slot->vertexBuffer != nullptr && bl.deviceBlock != nullptr) {
      const int32_t stride = VQ7_D3D11_ModelVertexSize(VQ7_D3D11_ListTangent(&bl), bl.vertexKind);
      const int64_t bytes = int64_t(bl.deviceBlock->stride) * bl.vertexCount;
      // The work buffer is shared and overwritten by each list, so its contents matter only until
      // the upload below.
      if (VQ7_D3D11_ReserveWorkBuffer(bytes) != 0) continue;
      auto* out = static_cast<uint8_t*>(g_ModelD3D11WorkBuffer.data);
      // One copy, with the blended positions. On false the upload is skipped and the device buffer
      // keeps its former data.
      if (!VQ7_D3D11_WriteListVertices(base, &bl, out, stride, bl.vertexKind, 1, work)) continue;
      Upload(slot->vertexBuffer, 0, uint32_t(bytes), out, 0);
    }
  }
}

}  // namespace

int VQ7_D3D11_UpdateShapeVertices(int modelHandle) {
  if (!g_ModelState.initialized) return -1;
  ModelRecord* model = LookupModelRecord(modelHandle);
  if (model == nullptr || model->base == nullptr) return -1;
  if (!model->vertexDataDirty) return 0;
  // Lowered before the blending, so a mark set while it runs survives for the next call.
  model->vertexDataDirty = 0;
  RefreshContext context{model};
  VQ7_BlendModelShapes(model, &WriteFrameLists, &context);
  return 0;
}

int VQ7_D3D11_ReleaseInstanceVertexBuffers(int modelHandle) {
  // Fetched straight from the handle table, as set-up does on the loading thread, and not through
  // LookupModelRecord.
  ModelRecord* model = reinterpret_cast<ModelRecord*>(GetHandleObjectOfType(modelHandle, HANDLETYPE_MODEL));
  if (model == nullptr) return -1;
  if (model->base == nullptr || model->triangleLists == nullptr) return 0;
  for (int32_t i = 0; i < model->base->triangleListCount; i++) {
    ModelD3D11InstanceSlot* slot = SlotOf(&model->triangleLists[i], false);
    if (slot == nullptr) continue;
    MemFree(slot->positions);
    if (slot->vertexBuffer != nullptr) Call_ID3D11Buffer_Release(slot->vertexBuffer);
    MemFree(slot);
    // With the pointer cleared, a later set-up makes a fresh slot instead of using freed memory.
    model->triangleLists[i].bufferSlot = nullptr;
  }
  return 0;
}
