// The byte ring: growth sizes, unwrapping on growth, wrapped and peek reads, short
// reads, and the size cap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(MORVANE_HOST_BUILD)
#include "HostSupport.h"
#endif
#include "ZkMemory.h"
#include "ZkRingBuffer.h"

namespace {

// Appends as the owners do: reserve, copy in from the write position with wrap-around.
int Append(RingBuffer* ring, const std::vector<uint8_t>& bytes) {
  if (ReserveRingBuffer(ring, static_cast<int64_t>(bytes.size())) != 0) return -1;
  for (uint8_t b : bytes) {
    if (ring->writePos == ring->size) ring->writePos = 0;
    ring->buffer[ring->writePos++] = b;
  }
  if (ring->writePos == ring->size) ring->writePos = 0;
  ring->stored += static_cast<int64_t>(bytes.size());
  return 0;
}

std::vector<uint8_t> Sequence(int first, int count) {
  std::vector<uint8_t> v(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) v[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return v;
}

// A ring of `size` bytes whose `stored` bytes start at `readPos` (wrapping) and count
// up from 0.
RingBuffer MakeRing(int64_t size, int64_t readPos, int64_t stored) {
  RingBuffer ring;
  SetupRingBuffer(&ring);
  ring.buffer = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(size), __FILE__, __LINE__));
  ring.size = size;
  ring.readPos = ring.writePos = readPos;
  Append(&ring, Sequence(0, static_cast<int>(stored)));
  EXPECT_EQ(ring.size, size);
  return ring;
}

enum class Op { Reserve, Read, Peek };

struct Case {
  const char* name;
  int64_t size, readPos, stored;  // ring before the operation (size 0: empty ring)
  Op op;
  int64_t n;
  int result;
  int64_t sizeAfter, readPosAfter, storedAfter;
  int firstByteOut;  // first byte read, or the byte at storage[0] after a growth; -1: not checked
};

const Case kCases[] = {
    {"first reserve allocates n + 1000", 0, 0, 0, Op::Reserve, 50, 0, 1050, 0, 0, -1},
    {"room enough: nothing happens", 1000, 300, 700, Op::Reserve, 300, 0, 1000, 300, 700, -1},
    {"growth keeps stored bytes, unwrapped", 1000, 900, 800, Op::Reserve, 300, 0, 2500, 0, 800, 0},
    {"growth from the start of the storage", 1000, 0, 800, Op::Reserve, 300, 0, 2500, 0, 800, 0},
    {"peek leaves the ring as it was", 1000, 990, 100, Op::Peek, 40, 0, 1000, 990, 100, 0},
    {"read consumes", 1000, 100, 100, Op::Read, 40, 0, 1000, 140, 60, 0},
    {"read wraps around the end", 1000, 990, 100, Op::Read, 40, 0, 1000, 30, 60, 0},
    {"read ending exactly at the end", 1000, 960, 100, Op::Read, 40, 0, 1000, 1000, 60, 0},
    {"read of everything stored", 1000, 500, 100, Op::Read, 100, 0, 1000, 600, 0, 0},
    {"short read changes nothing", 1000, 990, 100, Op::Read, 101, -1, 1000, 990, 100, -1},
    {"negative read", 1000, 990, 100, Op::Read, -1, -1, 1000, 990, 100, -1},
    {"negative reserve", 1000, 990, 100, Op::Reserve, -1, -1, 1000, 990, 100, -1},
};

TEST(ZkRingBuffer, Cases) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RingBuffer ring;
    if (c.size == 0) {
      SetupRingBuffer(&ring);
    } else {
      ring = MakeRing(c.size, c.readPos, c.stored);
    }
    std::vector<uint8_t> out(c.n > 0 ? static_cast<size_t>(c.n) : 1, 0xEE);
    int r = c.op == Op::Reserve ? ReserveRingBuffer(&ring, c.n)
                                : ReadRingBuffer(&ring, out.data(), c.n, c.op == Op::Peek);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(ring.size, c.sizeAfter);
    EXPECT_EQ(ring.readPos, c.readPosAfter);
    EXPECT_EQ(ring.stored, c.storedAfter);
    if (c.op == Op::Reserve && c.firstByteOut >= 0) {
      // All stored bytes, in order, at the start; the next write goes behind them.
      EXPECT_EQ(ring.writePos, ring.stored);
      EXPECT_EQ(std::vector<uint8_t>(ring.buffer, ring.buffer + ring.stored), Sequence(0, int(ring.stored)));
    }
    if (c.op != Op::Reserve && c.result == 0) {
      EXPECT_EQ(out, Sequence(c.firstByteOut, int(c.n)));
    }
    if (c.result != 0 && c.op != Op::Reserve) {
      EXPECT_EQ(out[0], 0xEE);  // nothing copied
    }
    FreeRingBuffer(&ring);
    EXPECT_EQ(ring.buffer, nullptr);
    EXPECT_EQ(ring.size, 0);
  }
}

TEST(ZkRingBuffer, PeekThenReadGiveTheSameBytesAndKeepWrapping) {
  RingBuffer ring = MakeRing(1000, 970, 0);
  ASSERT_EQ(Append(&ring, Sequence(10, 60)), 0);  // wraps: 30 at the end, 30 at the start
  EXPECT_EQ(ring.size, 1000);
  EXPECT_EQ(ring.writePos, 30);
  std::vector<uint8_t> peeked(50), read(50), rest(10);
  ASSERT_EQ(ReadRingBuffer(&ring, peeked.data(), 50, 1), 0);
  ASSERT_EQ(ReadRingBuffer(&ring, read.data(), 50, 0), 0);
  EXPECT_EQ(peeked, read);
  EXPECT_EQ(read, Sequence(10, 50));
  ASSERT_EQ(ReadRingBuffer(&ring, rest.data(), 10, 0), 0);
  EXPECT_EQ(rest, Sequence(60, 10));
  EXPECT_EQ(ring.stored, 0);
  FreeRingBuffer(&ring);
}

TEST(ZkRingBuffer, SizeIsCapped) {
  RingBuffer ring = MakeRing(1000, 990, 800);
  RingBuffer before = ring;
#if defined(MORVANE_HOST_BUILD)
  HostLogClear();
#endif
  // Requests that would carry the ring past the cap, including ones whose 32-bit growth
  // arithmetic would have wrapped to a small size.
  const int64_t refused[] = {RING_BUFFER_MAX_SIZE - 799, RING_BUFFER_MAX_SIZE, int64_t(0x7FFFFFFF),
                             int64_t(3) << 31, INT64_MAX};
  for (int64_t n : refused) {
    EXPECT_EQ(ReserveRingBuffer(&ring, n), -1) << n;
    EXPECT_EQ(std::memcmp(&ring, &before, sizeof ring), 0) << n;  // data kept, nothing allocated
  }
#if defined(MORVANE_HOST_BUILD)
  EXPECT_NE(HostLogText().find(u"リングバッファのサイズが上限"), std::u16string::npos);
#endif
  std::vector<uint8_t> out(800);
  ASSERT_EQ(ReadRingBuffer(&ring, out.data(), 800, 0), 0);
  EXPECT_EQ(out, Sequence(0, 800));
  FreeRingBuffer(&ring);
}

}  // namespace
