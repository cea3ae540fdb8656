// ZkRingBuffer: the growable byte ring. See ZkRingBuffer.h.
#include "ZkRingBuffer.h"

#include <cstring>

#include "ZkLog.h"
#include "ZkMemory.h"

// Keeps a byte queue in one circular block that grows on demand. Reserving room may replace the
// block, so a pointer into it must not be kept across that call. Growth uses the peeking read to
// lay the stored bytes out in order.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkRingBuffer.cpp"

namespace {

void WrapPositions(RingBuffer* ring) {
  if (ring->readPos == ring->size) ring->readPos = 0;
  if (ring->writePos == ring->size) ring->writePos = 0;
}

}  // namespace

int SetupRingBuffer(RingBuffer* ring) {
  *ring = RingBuffer{nullptr, 0, 0, 0, 0};
  return 0;
}

int ReserveRingBuffer(RingBuffer* ring, int64_t bytes) {
  // Needed even when no growth follows, since the caller then copies in from writePos, which must
  // not sit at the end.
  WrapPositions(ring);
  if (bytes < 0) return -1;
  if (bytes <= ring->size - ring->stored) return 0;

  // stored never exceeds the cap, so neither this test nor the growth below can overflow.
  if (bytes > RING_BUFFER_MAX_SIZE - ring->stored) {
    AppendLogFormatUTF16LE(ZK_W("リングバッファのサイズが上限 %lld byte を超えるため確保できません(追加しようとしたサイズ %lld byte)"),
                           static_cast<long long>(RING_BUFFER_MAX_SIZE), static_cast<long long>(bytes));
    return -1;
  }
  // With 4000 bytes stored and 1000 requested this gives 1000 + 6000 + 1000 = 8000. Clamping to
  // the cap still leaves enough room, as the test above passed.
  int64_t newSize = bytes + ring->stored * 3 / 2 + 1000;
  if (newSize > RING_BUFFER_MAX_SIZE) newSize = RING_BUFFER_MAX_SIZE;

  uint8_t* grown = static_cast<uint8_t*>(ZK_ALLOC(static_cast<size_t>(newSize)));
  if (grown == nullptr) {
    MemFree(ring->buffer);
    SetupRingBuffer(ring);
    AppendLogFormatUTF16LE(ZK_W("リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)"),
                           static_cast<int>(newSize));
    return -1;
  }

  // Unwrap the stored bytes to the start of the new storage.
  ReadRingBuffer(ring, grown, ring->stored, 1);
  MemFree(ring->buffer);
  ring->buffer = grown;
  ring->readPos = 0;
  ring->writePos = ring->stored;
  ring->size = newSize;
  return 0;
}

int ReadRingBuffer(RingBuffer* ring, void* dest, int64_t count, int peek) {
  if (count < 0 || ring->stored < count) return -1;
  WrapPositions(ring);
  uint8_t* out = static_cast<uint8_t*>(dest);
  int64_t next;
  // With size 10, readPos 8 and count 5, 2 bytes come from the end and 3 from the start, and next
  // becomes 3.
  if (ring->readPos + count > ring->size) {
    const int64_t tail = ring->size - ring->readPos;
    std::memcpy(out, ring->buffer + ring->readPos, static_cast<size_t>(tail));
    std::memcpy(out + tail, ring->buffer, static_cast<size_t>(count - tail));
    next = ring->readPos + count - ring->size;
  } else {
    // The first growth gets here with a null buffer and count 0, and memcpy must not be given null
    // even for zero bytes.
    if (count > 0) std::memcpy(out, ring->buffer + ring->readPos, static_cast<size_t>(count));
    next = ring->readPos + count;
  }
  if (!peek) {
    ring->readPos = next;
    ring->stored -= count;
  }
  return 0;
}

int FreeRingBuffer(RingBuffer* ring) {
  MemFree(ring->buffer);
  SetupRingBuffer(ring);
  return 0;
}
