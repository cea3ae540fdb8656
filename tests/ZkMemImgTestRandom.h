// Random pixels, channels and alphas for the software renderer's differential tests, from a
// fixed seed and biased toward the values where the rules turn: 0, 1, the channel maximum
// and one below it; alphas of 0 and 255 come often.
#pragma once

#include <cstdint>
#include <random>

#include "ZkMemImgTestSupport.h"

class MemImgRandom {
 public:
  explicit MemImgRandom(uint32_t seed) : gen_(seed) {}
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen_); }
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  uint32_t Bits() { return gen_(); }
  // A channel of the given maximum, often at 0, 1, the maximum or one below it.
  uint32_t Channel(uint32_t max) {
    switch (Below(6)) {
      case 0:
        return 0;
      case 1:
        return max;
      case 2:
        return Below(2) ? 1 : max - 1;
      default:
        return Below(max + 1);
    }
  }
  uint32_t Pixel(int depth) {
    if (depth == 16) return C16(Channel(31), Channel(63), Channel(31));
    return C32(Channel(255), Channel(255), Channel(255), Below(4) == 0 ? 0 : Bits() & 0xFF);
  }
  uint32_t Alpha() {
    const uint32_t r = Below(10);
    return r < 3 ? 0 : r < 6 ? 255 : Below(256);
  }

 private:
  std::mt19937 gen_;
};
