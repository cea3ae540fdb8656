// ZkModelBlocks: the device buffer blocks of a model base, shared by both back ends: which
// lists share a block, where each list lies in it, the chains per vertex format and the
// index data (see ZkModelDevice.h). Pure: the back ends create, fill and release the
// buffers.
#include <cstring>

#include "ZkMemory.h"
#include "ZkModelDevice.h"

int32_t VQ7_ListCopies(const ModelBaseRecord* base, const ModelBaseTriangleList* list) {
  // Outside a packed base a list is stored exactly once, whatever its packCopies holds.
  if (!base->packDraw) return 1;
  // A count of zero or less gives 0 copies, so the list reserves no vertices or indices and the
  // index writer's loops do nothing.
  return list->packCopies > 0 ? list->packCopies : 0;
}

namespace {

ModelVertexBufferBlock* NewBlock(size_t devicePartSize) {
  // Rounds the header up to a multiple of 16, so the device part starts at a 16-byte step from the
  // block: a 72-byte header would put it at 80.
  const size_t head = (sizeof(ModelVertexBufferBlock) + 15) / 16 * 16;
  auto* b = static_cast<ModelVertexBufferBlock*>(MemCalloc(head + devicePartSize, __FILE__, __LINE__));
  if (b == nullptr) return nullptr;
  b->devicePart = reinterpret_cast<uint8_t*>(b) + head;
  return b;
}

}  // namespace

// Expects empty chains and zero counts, as VQ7_ClearModelBlocks leaves them: the first block of a
// slot overwrites firstBlocks without freeing what was there, and the counts are only added to.
int32_t VQ7_AssignModelBlocks(ModelBaseRecord* base, ModelBlockSlotFn slotOf, size_t devicePartSize) {
  ModelVertexBufferBlock* current[MODEL_VERTEX_FORMAT_COUNT] = {};
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    ModelBaseTriangleList& list = base->triangleLists[i];
    list.deviceBlock = nullptr;
    const int32_t slot = slotOf(base, &list);
    if (slot < 0 || slot >= MODEL_VERTEX_FORMAT_COUNT) continue;
    // The products are formed in 64 bits so that the limit tests below see the true sums.
    const int64_t copies = VQ7_ListCopies(base, &list);
    const int64_t vertices = int64_t(list.vertexCount) * copies;
    const int64_t indices = (int64_t(list.indexCount) + list.outlineIndexCount) * copies;
    ModelVertexBufferBlock* b = current[slot];
    // A full block is closed; an empty one takes the list even when the list alone passes a
    // limit, so that no block stays empty in front of it.
    const bool full = b != nullptr && (b->vertexCount > 0 || b->indexCount > 0) &&
                      (b->indexCount + indices >= MODEL_BLOCK_INDEX_LIMIT ||
                       b->vertexCount + vertices >= MODEL_BLOCK_VERTEX_LIMIT);
    // Only the slot's newest block is tried. With 0xBFF00 indices in it, a list of 0x100 reaches
    // 0xC0000 exactly and already opens a new block.
    if (b == nullptr || full) {
      ModelVertexBufferBlock* fresh = NewBlock(devicePartSize);
      if (fresh == nullptr) {
        VQ7_ClearModelBlocks(base);
        return -1;
      }
      if (b == nullptr) {
        base->firstBlocks[slot] = fresh;
      } else {
        b->next = fresh;
        fresh->prev = b;
      }
      base->lastBlocks[slot] = fresh;
      base->blockCounts[slot]++;
      base->deviceBlockCount++;
      current[slot] = b = fresh;
    }
    list.deviceBlock = b;
    list.baseVertex = b->vertexCount;
    list.firstIndex = b->indexCount;
    // The outline indices follow all triangle copies. With firstIndex 100, 30 indices, 12 outline
    // indices and 4 copies, they start at 220 and the next list at 268.
    list.firstOutlineIndex = b->indexCount + int32_t(int64_t(list.indexCount) * copies);
    b->vertexCount += int32_t(vertices);
    b->indexCount += int32_t(indices);
  }
  for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT; slot++) {
    ModelVertexBufferBlock* last = base->lastBlocks[slot];
    if (last != nullptr && last->indexCount == 0) VQ7_DropModelBlock(base, slot, last);
  }
  return 0;
}

void VQ7_DropModelBlock(ModelBaseRecord* base, int32_t slot, ModelVertexBufferBlock* block) {
  if (block->prev != nullptr) {
    block->prev->next = block->next;
  } else {
    base->firstBlocks[slot] = block->next;
  }
  if (block->next != nullptr) {
    block->next->prev = block->prev;
  } else {
    base->lastBlocks[slot] = block->prev;
  }
  // The offsets of lists in other blocks stay valid, since they count from their own block's
  // start; only pointers to this block must go before it is freed.
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    if (base->triangleLists[i].deviceBlock == block) base->triangleLists[i].deviceBlock = nullptr;
  }
  base->blockCounts[slot]--;
  base->deviceBlockCount--;
  MemFree(block);
}

// Frees memory only, so whatever the back end holds in the device parts must be released
// beforehand.
void VQ7_ClearModelBlocks(ModelBaseRecord* base) {
  for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT; slot++) {
    ModelVertexBufferBlock* b = base->firstBlocks[slot];
    while (b != nullptr) {
      ModelVertexBufferBlock* next = b->next;
      MemFree(b);
      b = next;
    }
    base->firstBlocks[slot] = base->lastBlocks[slot] = nullptr;
    base->blockCounts[slot] = 0;
  }
  base->deviceBlockCount = 0;
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    ModelBaseTriangleList& list = base->triangleLists[i];
    list.deviceBlock = nullptr;
    list.baseVertex = 0;
    list.firstIndex = 0;
  }
}

// Needs the offsets set by VQ7_AssignModelBlocks; indexData is the start of the whole block's
// index data, not of the list's part.
void VQ7_WriteModelBlockIndices(const ModelBaseRecord* base, const ModelBaseTriangleList* list, uint16_t* indexData) {
  const int32_t copies = VQ7_ListCopies(base, list);
  uint16_t* out = indexData + list->firstIndex;
  for (int32_t c = 0; c < copies; c++) {
    // Each copy refers to its own run of vertices: with 24 vertices, index 5 becomes 53 in copy 2.
    // baseVertex is not added, so the values stay relative to the list's first vertex.
    const uint16_t shift = uint16_t(c * list->vertexCount);
    for (int32_t i = 0; i < list->indexCount; i++) *out++ = uint16_t(list->indices[i] + shift);
  }
  if (list->outlineIndexCount == 0 || list->outlineIndices == nullptr) return;
  out = indexData + list->firstOutlineIndex;
  for (int32_t c = 0; c < copies; c++) {
    // The same shift as for the triangles, so an outline copy uses the vertices of its triangle
    // copy.
    const uint16_t shift = uint16_t(c * list->vertexCount);
    for (int32_t i = 0; i < list->outlineIndexCount; i++) *out++ = uint16_t(list->outlineIndices[i] + shift);
  }
}
