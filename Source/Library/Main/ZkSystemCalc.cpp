// ZkSystemCalc: the pure half of the clocks: the counter conversions with an explicit
// frequency (128-bit products and quotients through the base functions) and the random
// integer draw; and the truncating double-to-int conversion of the system layer.
// Depends on: ZkBaseFn (128-bit helpers), ZkRandom.
#include "ZkBaseFn.h"
#include "ZkRandom.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"

namespace {

// value * multiplier / divisor with a 128-bit intermediate; the quotient saturates at
// 2^64 - 1 (BaseFn_Div128).
uint64_t MulDiv128(uint64_t value, uint64_t multiplier, uint64_t divisor) {
  uint32_t product[4];
  BaseFn_Mul128(&value, &multiplier, product);
  if (product[2] == 0 && product[3] == 0) {
    const uint64_t low = uint64_t(product[0]) | (uint64_t(product[1]) << 32);
    return low / divisor;
  }
  uint32_t quotient[2];
  BaseFn_Div128(product, &divisor, quotient);
  return uint64_t(quotient[0]) | (uint64_t(quotient[1]) << 32);
}

}  // namespace

uint64_t MilliSecToPerfCountAt(uint64_t milliseconds, uint64_t frequency) {
  return MulDiv128(frequency, milliseconds, 1000);
}

uint64_t PerfCountToMicroSecAt(uint64_t ticks, uint64_t frequency) {
  if (frequency == 0) return 0;
  if (ticks < (uint64_t(1) << 40)) return ticks * 1000000u / frequency;
  return MulDiv128(ticks, 1000000u, frequency);
}

uint64_t PerfCountToNanoSecAt(uint64_t ticks, uint64_t frequency) {
  if (frequency == 0) return 0;
  if (ticks < (uint64_t(1) << 32)) return ticks * 1000000000u / frequency;
  return MulDiv128(ticks, 1000000000u, frequency);
}

int DrawRandomInt(int max) {
  const int64_t r = int64_t(Mt19937Next());
  // One generator output scaled onto [0, max]; the shift of the signed product is
  // arithmetic, as the scale is meant for max >= 0.
  return int((r * (int64_t(max) + 1)) >> 32);
}

int32_t Win_DoubleToInt(double value) {
  // The range test comes first: converting a value outside it is undefined. NaN fails it.
  return value > -2147483649.0 && value < 2147483648.0 ? int32_t(value) : INT32_MIN;
}
