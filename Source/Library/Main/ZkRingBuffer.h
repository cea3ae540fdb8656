// ZkRingBuffer: a growable byte ring for data that arrives in pieces and is consumed in
// other pieces (a network connection's receive buffer, a soft-sound player's sample
// queue). It grows when a writer reserves room, keeping its bytes, and can be read with
// or without consuming. Depends on ZkMemory and ZkLog. No lock: the owner serialises.
//
// Writers append themselves: ReserveRingBuffer for the bytes to come, then copy them in
// from writePos on, continuing at the start of the storage when its end is reached, move
// writePos past them (wrapped) and add their number to stored.
#pragma once

#include <cstdint>

// Largest storage a ring may reach. Rings are fed from outside (network peers), so
// growth stops here instead of overflowing its size arithmetic.
constexpr int64_t RING_BUFFER_MAX_SIZE = int64_t(1) << 30;

struct RingBuffer {
  uint8_t* buffer;   // null before the first growth
  int64_t readPos;   // oldest stored byte
  int64_t writePos;  // where the next byte goes
  int64_t stored;    // bytes held, at most size
  int64_t size;      // length of buffer; a position equal to size means 0
};

// Clears every field (no storage).
int SetupRingBuffer(RingBuffer* ring);
// Makes room for `bytes` more bytes. -1 for a negative count or when the ring would pass
// RING_BUFFER_MAX_SIZE (the ring is then unchanged), and when the allocation fails (the
// stored bytes are then lost and the ring is left empty without storage).
int ReserveRingBuffer(RingBuffer* ring, int64_t bytes);
// Copies the oldest `count` bytes to `dest`; unless `peek`, they are consumed.
// -1, copying nothing, when fewer than `count` bytes are stored or `count` is negative.
int ReadRingBuffer(RingBuffer* ring, void* dest, int64_t count, int peek);
// Frees the storage and clears every field.
int FreeRingBuffer(RingBuffer* ring);
