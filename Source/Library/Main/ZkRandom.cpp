// ZkRandom: MT19937 with the 1998 reference seeding. See ZkRandom.h.
#include "ZkRandom.h"

// Produces 32-bit pseudo-random numbers in blocks of 624. A draw hands out the next tempered value
// and, once the index reaches 624, first refills the block, or seeds it if that was never done.
// The starting index of 624 sends the very first draw down that path.
Mt19937State g_Mt19937 = {{}, {}, 624, 0};

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;
constexpr uint32_t kDefaultSeed = 4357;

uint32_t Temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}
}  // namespace

void Mt19937Seed(uint32_t seed) {
  // Each word takes the high halves of two successive steps of x = 69069 x + 1.
  uint32_t x = seed;
  for (int i = 0; i < kN; i++) {
    uint32_t next = 69069u * x + 1u;
    g_Mt19937.state[i] = (x & 0xFFFF0000u) | (next >> 16);
    x = 69069u * next + 1u;
  }
  g_Mt19937.seeded = 1;
  Mt19937Refill();
}

void Mt19937Refill() {
  uint32_t* mt = g_Mt19937.state;
  for (int i = 0; i < kN; i++) {
    uint32_t y = (mt[i] & kUpperMask) | (mt[(i + 1) % kN] & kLowerMask);
    // Works in place, so the loop must run upward: from i = 227 on, (i + 397) % 624 wraps to words
    // already renewed in this pass.
    mt[i] = mt[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    g_Mt19937.output[i] = Temper(mt[i]);
  }
  g_Mt19937.index = 0;
}

uint32_t Mt19937Next() {
  if (g_Mt19937.index > kN - 1) {
    if (!g_Mt19937.seeded) {
      Mt19937Seed(kDefaultSeed);
    } else {
      Mt19937Refill();
    }
  }
  return g_Mt19937.output[g_Mt19937.index++];
}
