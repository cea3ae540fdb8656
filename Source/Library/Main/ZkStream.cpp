// ZkStream: memory streams. See ZkStream.h.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkStream.cpp"

#include "ZkStream.h"

#include <cstring>

#include "ZkMemory.h"

namespace {
// The initialiser is positional, so the entries must keep the field order of `StreamFuncs`;
// MemStream_Release fills its `Close` slot.
const StreamFuncs g_MemStreamOps = {MemStream_Tell, MemStream_Seek,      MemStream_Read,
                                    MemStream_Eof,  MemStream_IdleCheck, MemStream_Release};
}  // namespace

// Only the record is allocated; `data` is borrowed, so the caller must keep the block alive until
// the stream is released.
MemStream* MemStream_Open(const void* data, uint64_t size) {
  MemStream* s = static_cast<MemStream*>(ZK_ALLOC(sizeof(MemStream)));
  if (!s) return nullptr;
  s->data = static_cast<const uint8_t*>(data);
  s->size = size;
  s->position = 0;
  s->endOfData = 0;
  return s;
}

uint64_t ClampSeekTarget(uint64_t base, int64_t offset, uint64_t size) {
  if (offset < 0) {
    // Adding 1 before negating keeps INT64_MIN in range: it becomes 2^63 - 1, and the final + 1
    // gives 2^63 as unsigned.
    const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
    return back >= base ? 0 : base - back;
  }
  const uint64_t forward = static_cast<uint64_t>(offset);
  // Comparing with `size - base` instead of adding first avoids wrap-around; the `base >= size`
  // test keeps that subtraction from underflowing.
  return base >= size || forward >= size - base ? size : base + forward;
}

int64_t MemStream_Tell(void* stream) { return static_cast<int64_t>(static_cast<MemStream*>(stream)->position); }

int MemStream_Seek(void* stream, int64_t offset, int origin) {
  MemStream* s = static_cast<MemStream*>(stream);
  uint64_t base = origin == 1 ? s->position : origin == 2 ? s->size : 0;
  if (origin != 0 && origin != 1 && origin != 2) offset = 0;
  s->endOfData = 0;
  s->position = ClampSeekTarget(base, offset, s->size);
  return 0;
}

uint64_t MemStream_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, void* stream) {
  MemStream* s = static_cast<MemStream*>(stream);
  // The end flag is raised only by a read that starts at the end, not by the one that reaches it,
  // so Eof still gives 0 after the last byte is delivered.
  if (s->position == s->size) {
    s->endOfData = 1;
    return 0;
  }
  if (itemCount == 0) return 0;
  if (itemSize == 0) return itemCount;
  const uint64_t rest = s->size - s->position;
  // Dividing keeps `itemCount * itemSize` within `rest`, so the product below cannot overflow.
  // With 10 bytes left, 5 items of 4 become 2; the next read delivers the last 2 bytes plus 2
  // zeros as one item.
  if (itemCount > rest / itemSize) itemCount = rest / itemSize;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  s->endOfData = 0;
  if (itemCount > 0) {
    const uint64_t bytes = itemCount * itemSize;
    std::memcpy(out, s->data + s->position, static_cast<size_t>(bytes));
    s->position += bytes;
    return itemCount;
  }
  // Less than one item left: it is delivered as one item, and the part of the item that the
  // stream does not hold reads as zeros rather than as whatever the buffer held before.
  std::memcpy(out, s->data + s->position, static_cast<size_t>(rest));
  // `rest` is below `itemSize` here, so the caller's buffer must have room for one full item even
  // at the end.
  std::memset(out + rest, 0, static_cast<size_t>(itemSize - rest));
  s->position = s->size;
  return 1;
}

int MemStream_Eof(void* stream) { return static_cast<MemStream*>(stream)->endOfData ? 1 : 0; }

int MemStream_IdleCheck(void*) { return 1; }

int MemStream_Release(void* stream) {
  MemFree(stream);
  return 0;
}

const StreamFuncs* GetMemStreamOps() { return &g_MemStreamOps; }
