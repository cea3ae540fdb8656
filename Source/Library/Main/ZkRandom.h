// ZkRandom: the library's one global random-number generator, MT19937 in its 1998
// reference form (Knuth's 69069 seeding, standard tempering). The window set-up seeds
// it with the millisecond clock; the public random-integer call draws from it.
// Pure code: no operating-system calls. Not thread-safe: the library draws from it on
// the main thread only.
#pragma once

#include <cstdint>

struct Mt19937State {
  uint32_t state[624];
  uint32_t output[624];  // tempered values of the current state block
  int32_t index;         // next output; 624 or more means the block is used up
  int32_t seeded;
};

extern Mt19937State g_Mt19937;

// Fills the state from `seed`, refills at once and restarts at output 0.
void Mt19937Seed(uint32_t seed);
// Next tempered output; an unseeded generator is seeded with 4357 first.
uint32_t Mt19937Next();
// Computes the next state block and its tempered outputs.
void Mt19937Refill();
