// The system layer's pure rules: the counter conversions around their 64-bit limits
// against an exact 128-bit computation, the random integer draw, and the table of Windows
// versions to OS codes and names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ZkRandom.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"
#include "ZkWindowCalc.h"

namespace {

using u128 = unsigned __int128;

// The reference result for the conversions: value * multiplier / divisor, rounded down. The
// product of two 64-bit numbers fits in 128 bits, and a quotient above 64 bits becomes the largest
// uint64_t, so the tested functions must saturate as well. For example 2^62 ticks at frequency 1
// give far more nanoseconds than 64 bits hold. The divisor must not be zero.
uint64_t Exact(uint64_t value, uint64_t multiplier, uint64_t divisor) {
  const u128 q = u128(value) * multiplier / divisor;
  return q > u128(~uint64_t(0)) ? ~uint64_t(0) : uint64_t(q);
}

// Frequencies of real counters: 10 MHz (Windows 10), the TSC rate of a 3 GHz machine, an odd
// value, and 1 (the worst case for the products).
const uint64_t kFrequencies[] = {10000000u, 3000000000u, 2441406u, 1u};

TEST(ZkSystemClock, MicroAndNanoConversionsAreExactAroundTheirSwitchPoints) {
  const uint64_t ticks[] = {0,
                            1,
                            (uint64_t(1) << 32) - 1,
                            uint64_t(1) << 32,
                            (uint64_t(1) << 32) + 1,
                            (uint64_t(1) << 40) - 1,
                            uint64_t(1) << 40,
                            (uint64_t(1) << 40) + 1,
                            uint64_t(1) << 52,
                            uint64_t(1) << 62};
  for (uint64_t f : kFrequencies) {
    for (uint64_t t : ticks) {
      EXPECT_EQ(PerfCountToMicroSecAt(t, f), Exact(t, 1000000u, f)) << "ticks " << t << " f " << f;
      EXPECT_EQ(PerfCountToNanoSecAt(t, f), Exact(t, 1000000000u, f)) << "ticks " << t << " f " << f;
    }
  }
}

TEST(ZkSystemClock, MilliSecondsToCounterIsExact) {
  const uint64_t millis[] = {0, 1, 999, 1000, 86400000u, uint64_t(1) << 40, uint64_t(1) << 50};
  for (uint64_t f : kFrequencies) {
    // At 3 GHz, 2^40 ms overflows 64 bits in the product but not in the result, while 2^50 ms
    // overflows in both and must saturate.
    for (uint64_t ms : millis) EXPECT_EQ(MilliSecToPerfCountAt(ms, f), Exact(f, ms, 1000)) << ms << " at " << f;
  }
}

TEST(ZkSystemClock, AZeroFrequencyConvertsToZeroInsteadOfDividing) {
  EXPECT_EQ(PerfCountToMicroSecAt(12345, 0), 0u);
  EXPECT_EQ(PerfCountToNanoSecAt(uint64_t(1) << 45, 0), 0u);
}

TEST(ZkSystemClock, ElapsedMillisecondsWrapAtTheClearedTopBit) {
  EXPECT_EQ(QueryMilliElapsed(100, 350), 250);
  // 0x10 steps lead from 0x7FFFFFF0 to the wrap at 0x80000000, which reads as 0, and 0x10 more
  // follow: 0x20 in all.
  EXPECT_EQ(QueryMilliElapsed(0x7FFFFFF0, 0x10), 0x20);
}

// The upper bound is inclusive, so max 6 has seven possible values. The fixed seed makes the draws
// repeatable; with 5000 of them even the 100 values of max 99 come up about 50 times each.
TEST(ZkSystemRandom, DrawsStayInRangeAndReachEveryValue) {
  Mt19937Seed(12345);
  for (int i = 0; i < 1000; i++) EXPECT_EQ(DrawRandomInt(0), 0);
  for (int max : {1, 2, 6, 99}) {
    std::set<int> seen;
    for (int i = 0; i < 5000; i++) {
      const int v = DrawRandomInt(max);
      ASSERT_GE(v, 0);
      ASSERT_LE(v, max);
      seen.insert(v);
    }
    EXPECT_EQ(int(seen.size()), max + 1) << "max " << max;
  }
  // Here max + 1 no longer fits in a signed 32-bit integer, and the draw must still not turn
  // negative.
  const int big = DrawRandomInt(0x7FFFFFFF);
  EXPECT_GE(big, 0);
}

TEST(ZkSystemRandom, OneDrawTakesOneGeneratorOutputScaledByMaxPlusOne) {
  Mt19937Seed(777);
  const uint32_t r1 = Mt19937Next();
  const uint32_t r2 = Mt19937Next();
  // Seeding again replays r1 and r2. The second draw matches r2 only if the first consumed exactly
  // one output. An output of 0x80000000 with max 9 would give 5.
  Mt19937Seed(777);
  EXPECT_EQ(DrawRandomInt(9), int((uint64_t(r1) * 10) >> 32));
  EXPECT_EQ(DrawRandomInt(1000), int((uint64_t(r2) * 1001) >> 32));
}

// Several versions share code 268, and a version outside the table, such as 2.0, gives -1 with an
// empty name rather than a null one.
TEST(ZkSystemInfo, NtVersionsMapToTheirCodesAndNames) {
  struct Case {
    int major, minor, code;
    const char* name;
  } cases[] = {
      {3, 51, 260, "NT 3.51"}, {4, 0, 261, "4.0"}, {5, 0, 262, "2000"}, {5, 1, 263, "XP"},
      {6, 0, 264, "Vista"},    {6, 1, 265, "7"},   {6, 2, 266, "8"},    {6, 3, 267, "8.1"},
      {6, 4, 268, "10"},       {10, 0, 268, "10"}, {11, 0, 268, "10"},  {2, 0, -1, ""},
  };
  for (const Case& c : cases) {
    const OsVersionResult r = ClassifyNtVersion(c.major, c.minor);
    EXPECT_EQ(r.code, c.code) << c.major << "." << c.minor;
    EXPECT_STREQ(r.name, c.name) << c.major << "." << c.minor;
  }
}

// The third argument separates releases with the same version number: 1.0 is "95" with a space and
// "95OSR2" with 'C'.
TEST(ZkSystemInfo, NinetyFiveFamilyReadsTheServiceLetter) {
  EXPECT_EQ(Classify9xVersion(0, 0, 0).code, 0);
  EXPECT_STREQ(Classify9xVersion(1, 0, 'C').name, "95OSR2");
  EXPECT_STREQ(Classify9xVersion(1, 0, ' ').name, "95");
  EXPECT_STREQ(Classify9xVersion(1, 10, 'A').name, "98SE");
  EXPECT_EQ(Classify9xVersion(1, 10, 0).code, 2);
  EXPECT_EQ(Classify9xVersion(1, 90, 0).code, 3);
}

}  // namespace
