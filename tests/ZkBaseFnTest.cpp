// Base functions: memory loops, truncating conversions, 128-bit arithmetic against the
// compiler's own 128-bit type, math fronts, and the string wrappers bound to CharCodeState.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ZkBaseFn.h"
#include "ZkChar.h"

namespace {

// The destination starts 3 bytes above the source, so a plain ascending copy would read bytes it
// had already overwritten: buffer[3] would become 0 and then be copied on to buffer[6] in place of
// 3.
TEST(ZkBaseFn, MemMoveHandlesOverlapBothWays) {
  uint8_t buffer[16];
  for (int i = 0; i < 16; i++) buffer[i] = uint8_t(i);
  BaseFn_MemMove(buffer + 3, buffer, 10);
  for (int i = 0; i < 10; i++) EXPECT_EQ(buffer[3 + i], i);
  // Index 13 is the first byte past the destination range 3 to 12, so it keeps its old value.
  EXPECT_EQ(buffer[13], 13);
  for (int i = 0; i < 16; i++) buffer[i] = uint8_t(i);
  // Now the destination lies below the source, and a descending copy would be the wrong one:
  // buffer[9] would become 12 before it was read as the source for buffer[6].
  BaseFn_MemMove(buffer, buffer + 3, 10);
  for (int i = 0; i < 10; i++) EXPECT_EQ(buffer[i], 3 + i);
  EXPECT_EQ(buffer[10], 10);
}

TEST(ZkBaseFn, CopyFillAndCompare) {
  uint8_t a[8] = {};
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(BaseFn_MemCopy(a, src, 5), a);
  EXPECT_EQ(a[4], 5);
  EXPECT_EQ(a[5], 0);
  BaseFn_MemFill(a, 0xAB, 3);
  EXPECT_EQ(a[2], 0xAB);
  EXPECT_EQ(a[3], 4);
  uint32_t words[4] = {};
  // The count is in 32-bit words, not bytes: 3 fills words 0 to 2 and leaves words[3] at zero.
  BaseFn_MemFill32(words, 0xDEADBEEF, 3);
  EXPECT_EQ(words[2], 0xDEADBEEFu);
  EXPECT_EQ(words[3], 0u);

  const uint8_t x[] = {1, 2, 3};
  const uint8_t y[] = {1, 5, 3};
  const uint8_t z[] = {1, 0, 3};
  const uint8_t high[] = {1, 0xFF, 3};
  // The sign is the reverse of the usual order.
  EXPECT_EQ(BaseFn_MemCompare(x, y, 3), 1);
  EXPECT_EQ(BaseFn_MemCompare(x, z, 3), -1);
  // Read as signed, 0xFF would be -1 and sort below 2, turning the result into -1.
  EXPECT_EQ(BaseFn_MemCompare(x, high, 3), 1) << "bytes are unsigned";
  // The length stops the comparison before the differing second byte.
  EXPECT_EQ(BaseFn_MemCompare(x, y, 1), 0);
  EXPECT_EQ(BaseFn_MemCompare(x, y, 0), 0);
  EXPECT_EQ(BaseFn_MemCompare(x, x, 3), 0);
}

TEST(ZkBaseFn, TruncatingConversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Conversion rounds toward zero, so -1.9 gives -1 where a floor would give -2. Values outside
  // the int32 range and NaN both give INT32_MIN.
  const double in[4] = {-1.9, 1.9, 3e10, nan};
  int32_t out[4];
  BaseFn_DoubleToInt4(in, out);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], INT32_MIN);
  EXPECT_EQ(out[3], INT32_MIN);
  // The range applies to the truncated value: 2147483647.9 still fits as INT32_MAX, while
  // 2147483648.0 is the first positive value that does not.
  const double edges[4] = {2147483647.9, -2147483648.9, 2147483648.0, -inf};
  BaseFn_DoubleToInt4(edges, out);
  EXPECT_EQ(out[0], INT32_MAX);
  EXPECT_EQ(out[1], INT32_MIN);
  EXPECT_EQ(out[2], INT32_MIN);
  EXPECT_EQ(out[3], INT32_MIN);
  const float f[4] = {-0.5f, 7.99f, 3e9f, std::numeric_limits<float>::quiet_NaN()};
  BaseFn_FloatToInt4(f, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[2], INT32_MIN);
  EXPECT_EQ(out[3], INT32_MIN);
  // Doubles near 1e18 are 128 apart, so the 0.5 is lost before the call and the expected result is
  // exact.
  EXPECT_EQ(BaseFn_DoubleToInt(-1e18 - 0.5), -1000000000000000000LL);
  EXPECT_EQ(BaseFn_DoubleToInt(9.3e18), INT64_MIN);
  EXPECT_EQ(BaseFn_DoubleToInt(-9.3e18), INT64_MIN);
  EXPECT_EQ(BaseFn_DoubleToInt(nan), INT64_MIN);
  // This input is exactly -2^63 and converts properly, so the result alone cannot tell it from an
  // out-of-range input or NaN.
  EXPECT_EQ(BaseFn_DoubleToInt(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(BaseFn_DoubleToInt(2.75), 2);
}

// Joins two words stored low word first. The cast must come before the shift, since shifting a
// 32-bit value by 32 is undefined.
uint64_t Words64(const uint32_t* w) { return uint64_t(w[1]) << 32 | w[0]; }

TEST(ZkBaseFn, Mul128AndDiv128) {
  uint64_t a = 0xFFFFFFFFFFFFFFFFull;
  uint32_t product[4];
  // (2^64 - 1)^2 is 2^128 - 2^65 + 1, so the low half is 1 and the high half is 2^64 - 2.
  BaseFn_Mul128(&a, &a, product);
  EXPECT_EQ(product[0], 0x00000001u);
  EXPECT_EQ(product[1], 0x00000000u);
  EXPECT_EQ(product[2], 0xFFFFFFFEu);
  EXPECT_EQ(product[3], 0xFFFFFFFFu);

  // 10^6 x 2^40 by 10^6, and 2^64 x 10^6 - 1 by 10^6.
  uint64_t million = 1000000;
  uint64_t shifted = uint64_t(1) << 40;
  BaseFn_Mul128(&million, &shifted, product);
  uint32_t quotient[2];
  BaseFn_Div128(product, &million, quotient);
  EXPECT_EQ(Words64(quotient), shifted);
  // The high half, 999999, is one below the divisor, which gives the largest quotient that fits in
  // 64 bits, with remainder 999999.
  const uint32_t big[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 999999u, 0u};
  BaseFn_Div128(big, &million, quotient);
  EXPECT_EQ(Words64(quotient), 0xFFFFFFFFFFFFFFFFull);

#if defined(__SIZEOF_INT128__)
  // Random values against the compiler's 128-bit arithmetic.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; i++) {
    // The random shift of 0 to 63 bits varies the operand widths, so short values and zero can
    // turn up as well as full 64-bit ones.
    uint64_t x = random() >> (random() % 64);
    uint64_t y = random() >> (random() % 64);
    BaseFn_Mul128(&x, &y, product);
    unsigned __int128 p = (unsigned __int128)x * y;
    ASSERT_EQ(Words64(product), uint64_t(p)) << x << " * " << y;
    ASSERT_EQ(Words64(product + 2), uint64_t(p >> 64)) << x << " * " << y;
    // A zero y would make both the remainder and the reference division below undefined.
    if (y == 0) continue;
    // A dividend whose quotient stays below 2^64: the product plus a remainder below y.
    unsigned __int128 dividend = p + (random() % y);
    const uint32_t words[4] = {uint32_t(dividend), uint32_t(dividend >> 32), uint32_t(dividend >> 64),
                               uint32_t(dividend >> 96)};
    BaseFn_Div128(words, &y, quotient);
    ASSERT_EQ(Words64(quotient), uint64_t(dividend / y)) << i;
  }
#endif
}

TEST(ZkBaseFn, Div128OutsideItsRangeEnds) {
  uint32_t quotient[2];
  const uint32_t dividend[4] = {5, 0, 0, 0};
  uint64_t zero = 0;
  BaseFn_Div128(dividend, &zero, quotient);
  EXPECT_EQ(Words64(quotient), 0xFFFFFFFFFFFFFFFFull);
  const uint32_t huge[4] = {0, 0, 1, 0};  // 2^64
  uint64_t one = 1;
  // The quotient 2^64 needs 65 bits, so the result is all ones, the same as for a zero divisor.
  BaseFn_Div128(huge, &one, quotient);
  EXPECT_EQ(Words64(quotient), 0xFFFFFFFFFFFFFFFFull);
  uint64_t two = 2;
  // The same dividend is in range once the divisor exceeds its high half: 2^64 / 2 is 2^63.
  BaseFn_Div128(huge, &two, quotient);
  EXPECT_EQ(Words64(quotient), 0x8000000000000000ull);
}

TEST(ZkBaseFn, MathFronts) {
  EXPECT_FLOAT_EQ(BaseFn_AcosF(0.5f), float(std::acos(0.5)));
  EXPECT_DOUBLE_EQ(BaseFn_Atan2D(1.0, -1.0), 3.0 * std::atan(1.0));
  EXPECT_FLOAT_EQ(BaseFn_ExpF(1.0f), float(std::exp(1.0)));
  EXPECT_DOUBLE_EQ(BaseFn_Log(std::exp(2.0)), 2.0);
  EXPECT_FLOAT_EQ(BaseFn_PowF(2.0f, 10.0f), 1024.0f);
  EXPECT_FLOAT_EQ(BaseFn_SqrtF(2.0f), float(std::sqrt(2.0)));
  EXPECT_DOUBLE_EQ(BaseFn_SqrtD(9.0), 3.0);
  float s = 0, c = 0;
  BaseFn_SinCosF(0.5f, &s, &c);
  // Exact equality holds the float version to the double sine of the widened argument, rounded
  // once to float.
  EXPECT_EQ(s, float(std::sin(double(0.5f))));
  EXPECT_EQ(c, float(std::cos(double(0.5f))));
  double sd = 0, cd = 0;
  BaseFn_SinCosD(2.0, &sd, &cd);
  EXPECT_EQ(sd, std::sin(2.0));
  EXPECT_EQ(cd, std::cos(2.0));
  EXPECT_EQ(BaseFn_Initialize(), 0);
}

// The tests overwrite the global g_CharCodeState, so the fixture saves it before each one and puts
// it back afterwards, keeping the change from leaking into other tests.
class BoundStrings : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = g_CharCodeState; }
  void TearDown() override { g_CharCodeState = saved_; }
  CharCodeState saved_{};
};

// Reads up to the terminator, so the text passed in must have one.
std::u16string W(const ZkWChar* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

TEST_F(BoundStrings, WideWrappersUseTheWideFormat) {
  g_CharCodeState = {TCS_SHIFTJIS, TCF_SHIFTJIS, TCF_UTF16LE};
  ZkWChar buffer[16];
  BaseFn_WideCopy(buffer, ZK_W("ab\u3042"));
  EXPECT_EQ(W(buffer), u"ab\u3042");
  BaseFn_WideAppend(buffer, ZK_W("c"));
  EXPECT_EQ(W(buffer), u"ab\u3042c");
  // The limit is the whole buffer in bytes: 12 bytes are 6 units, and after the 4 already there
  // and the terminator only "x" fits.
  BaseFn_WideAppendBounded(buffer, 12, ZK_W("xyz"));
  EXPECT_EQ(W(buffer), u"ab\u3042cx");
  BaseFn_WideCopyBounded(buffer, 6, ZK_W("hello"));
  EXPECT_EQ(W(buffer), u"he");
  // Writes just the 3 units asked for. The "c" at index 3 is left from the earlier append, so the
  // check reads a fixed 4 units instead of calling W.
  BaseFn_WideCopyNBounded(buffer, 32, ZK_W("hello"), 3);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer), 4), u"helc") << "no terminator";
  // Here a smaller first string gives -1, the opposite sign to BaseFn_MemCompare.
  EXPECT_EQ(BaseFn_WideCompare(ZK_W("abc"), ZK_W("abd")), -1);
  EXPECT_EQ(BaseFn_WideCompareNoCase(ZK_W("ABC"), ZK_W("abc")), 0);
  const ZkWChar* text = ZK_W("x\u3042y\u3042");
  EXPECT_EQ(BaseFn_WideFindChar(text, ZkWChar(0x3042)), text + 1);
  EXPECT_EQ(BaseFn_WideFindChar(text, ZkWChar(0x3044)), nullptr);
  EXPECT_EQ(BaseFn_WideFindString(text, ZK_W("y\u3042")), text + 2);
  BaseFn_WideCopy(buffer, ZK_W("mixed Case"));
  EXPECT_EQ(BaseFn_WideToUpper(buffer), buffer);
  EXPECT_EQ(W(buffer), u"MIXED CASE");
  // The 16 acts as the number base: -255 becomes a minus sign and the lowercase hex magnitude, not
  // a two's complement pattern.
  EXPECT_EQ(BaseFn_IntToWideString(-255, buffer, 16), buffer);
  EXPECT_EQ(W(buffer), u"-ff");
}

TEST_F(BoundStrings, CharWrappersUseTheCharFormat) {
  char buffer[16];
  g_CharCodeState = {TCS_UTF8, TCF_UTF8, TCF_UTF16LE};
  // Length counts code units, not characters: this single character takes three UTF-8 bytes.
  EXPECT_EQ(BaseFn_StrLength("\xE3\x81\x82"), 3u);
  EXPECT_EQ(BaseFn_StrCompare("b", "a"), 1);
  BaseFn_StrCopyBounded(buffer, 4, "abcdef");
  EXPECT_STREQ(buffer, "abc");
  // The limit of 6 covers the existing "abc" and the terminator, which leaves room for two more
  // bytes.
  BaseFn_StrAppendBounded(buffer, 6, "xyz");
  EXPECT_STREQ(buffer, "abcxy");
  // With UTF-32 as the char format the same bytes are one unit.
  g_CharCodeState = {TCS_SHIFTJIS, TCF_UTF32LE, TCF_UTF16LE};
  // The first four bytes form the unit 0x61 and the last four the 32-bit terminator, so all eight
  // are needed.
  const char four[8] = {'a', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(BaseFn_StrLength(four), 1u);
}

}  // namespace
