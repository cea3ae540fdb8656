// ZkBaseFn: memory loops, math fronts, 128-bit arithmetic and the string wrappers bound
// to CharCodeState. Pure: the current-folder calls are in Windows/ZkBaseFnWin.cpp.
// Depends on: ZkChar, ZkCodeStr.
#include "ZkBaseFn.h"

#include <cmath>

#include "ZkChar.h"
#include "ZkCodeStr.h"

// Turns base calls into byte loops, standard math calls or string calls that carry a character
// format. Nothing here stores state: results go to the return value or to the caller's buffers.
// The string wrappers ask for the current char or wide format at each call, so a change of format
// applies from the next call on. The conversions test the range before casting, and the 128-bit
// pair shares one word order, so the product of BaseFn_Mul128 can be handed to BaseFn_Div128 as
// its dividend.
void* BaseFn_MemCopy(void* dest, const void* source, uint64_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (uint64_t i = 0; i < n; i++) d[i] = s[i];
  return dest;
}

void* BaseFn_MemMove(void* dest, const void* source, uint64_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  // The direction decides whether overlapping source bytes survive. With dest 2 bytes above
  // source, an ascending loop would overwrite source[2] before reading it, so that case runs from
  // the end down; with dest below source the ascending loop reads each byte before it is
  // overwritten.
  if (d < s) {
    for (uint64_t i = 0; i < n; i++) d[i] = s[i];
  } else {
    for (uint64_t i = n; i > 0; i--) d[i - 1] = s[i - 1];
  }
  return dest;
}

void* BaseFn_MemFill(void* dest, uint8_t value, uint64_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (uint64_t i = 0; i < n; i++) d[i] = value;
  return dest;
}

// The count is in 32-bit words, not bytes, so dest must be aligned for uint32_t and have room for
// 4 * count bytes.
void* BaseFn_MemFill32(void* dest, uint32_t value, uint32_t count) {
  uint32_t* d = static_cast<uint32_t*>(dest);
  for (uint32_t i = 0; i < count; i++) d[i] = value;
  return dest;
}

int32_t BaseFn_MemCompare(const void* a, const void* b, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(a);
  const uint8_t* q = static_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < n; i++) {
    if (p[i] != q[i]) return p[i] > q[i] ? -1 : 1;
  }
  return 0;
}

float BaseFn_AcosF(float x) { return float(std::acos(double(x))); }
double BaseFn_Atan2D(double y, double x) { return std::atan2(y, x); }
float BaseFn_ExpF(float x) { return float(std::exp(double(x))); }
double BaseFn_Log(double x) { return std::log(x); }
float BaseFn_PowF(float x, float y) { return float(std::pow(double(x), double(y))); }
float BaseFn_SqrtF(float x) { return float(std::sqrt(double(x))); }
double BaseFn_SqrtD(double x) { return std::sqrt(x); }

void BaseFn_SinCosF(float angle, float* s, float* c) {
  *s = float(std::sin(double(angle)));
  *c = float(std::cos(double(angle)));
}

void BaseFn_SinCosD(double angle, double* s, double* c) {
  *s = std::sin(angle);
  *c = std::cos(angle);
}

namespace {
// The range tests come first: converting an out-of-range value is undefined.
int32_t TruncateToInt32(double x) {
  // Both bounds are open because truncation brings a fraction back into range: -2147483648.9
  // becomes -2147483648. NaN fails both comparisons and so gives INT32_MIN.
  return x > -2147483649.0 && x < 2147483648.0 ? int32_t(x) : INT32_MIN;
}
}  // namespace

int64_t BaseFn_DoubleToInt(double x) {
  // The lower bound is included here because -2^63 is exactly representable as a double and as an
  // int64_t; 2^63 is one more than the largest int64_t, so it is excluded.
  return x >= -9223372036854775808.0 && x < 9223372036854775808.0 ? int64_t(x) : INT64_MIN;
}

void BaseFn_DoubleToInt4(const double* x, int32_t* out) {
  for (int i = 0; i < 4; i++) out[i] = TruncateToInt32(x[i]);
}

void BaseFn_FloatToInt4(const float* x, int32_t* out) {
  for (int i = 0; i < 4; i++) out[i] = TruncateToInt32(double(x[i]));
}

int32_t BaseFn_Initialize() { return 0; }

// Multiplies 32-bit halves and adds the partial products by column. With both factors 2^64 - 1,
// each partial product is 0xFFFFFFFE00000001 and the words come out as 1, 0, 0xFFFFFFFE,
// 0xFFFFFFFF.
void BaseFn_Mul128(const uint64_t* a, const uint64_t* b, uint32_t* product) {
  uint64_t a0 = uint32_t(*a), a1 = *a >> 32;
  uint64_t b0 = uint32_t(*b), b1 = *b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // Column sums with their carries, 32 bits at a time.
  uint64_t column = p00 >> 32;
  // Only the low halves of the cross products belong to this column. Three 32-bit terms cannot
  // overflow the 64-bit sum, whose upper part carries into the next column.
  column += uint32_t(p01);
  column += uint32_t(p10);
  product[0] = uint32_t(p00);
  product[1] = uint32_t(column);
  column = (column >> 32) + (p01 >> 32) + (p10 >> 32) + uint32_t(p11);
  product[2] = uint32_t(column);
  product[3] = uint32_t((column >> 32) + (p11 >> 32));
}

void BaseFn_Div128(const uint32_t* dividend, const uint64_t* divisor, uint32_t* quotient) {
  uint64_t high = uint64_t(dividend[3]) << 32 | dividend[2];
  uint64_t low = uint64_t(dividend[1]) << 32 | dividend[0];
  uint64_t d = *divisor;
  // This all-ones value stays as the answer when the divisor is 0 or the quotient needs more than
  // 64 bits.
  uint64_t q = ~uint64_t(0);
  // The quotient fits in 64 bits exactly when the high half is below the divisor.
  if (d != 0 && high < d) {
    // Restoring division, one bit at a time; the remainder stays below the divisor, and
    // `carry` holds the bit shifted out of it.
    uint64_t r = high;
    q = 0;
    for (int i = 63; i >= 0; i--) {
      // A divisor above 2^63 allows a remainder whose top bit is lost by the shift. The true
      // remainder then exceeds the divisor, and the wrapping subtraction below still leaves the
      // right value. For dividend 2^64 and divisor 2, the first pass makes r 2, subtracts to 0 and
      // sets bit 63.
      uint64_t carry = r >> 63;
      r = r << 1 | (low >> i & 1);
      if (carry || r >= d) {
        r -= d;
        q |= uint64_t(1) << i;
      }
    }
  }
  quotient[0] = uint32_t(q);
  quotient[1] = uint32_t(q >> 32);
}

uint64_t BaseFn_StrLength(const char* s) { return CodeStr_Length(CharCode_CharFormat(), s); }
int32_t BaseFn_StrCompare(const char* a, const char* b) { return CodeStr_Compare(CharCode_CharFormat(), a, b); }
void BaseFn_StrCopyBounded(char* dest, uint64_t destBytes, const char* source) {
  CodeStr_CopyBounded(CharCode_CharFormat(), dest, destBytes, source);
}
void BaseFn_StrAppendBounded(char* dest, uint64_t destBytes, const char* source) {
  CodeStr_AppendBounded(CharCode_CharFormat(), dest, destBytes, source);
}

// No size is passed, so dest must have room for the whole source and its terminator.
void BaseFn_WideCopy(ZkWChar* dest, const ZkWChar* source) { CodeStr_Copy(CharCode_WideFormat(), dest, source); }
void BaseFn_WideCopyBounded(ZkWChar* dest, uint64_t destBytes, const ZkWChar* source) {
  CodeStr_CopyBounded(CharCode_WideFormat(), dest, destBytes, source);
}
void BaseFn_WideCopyNBounded(ZkWChar* dest, uint64_t destBytes, const ZkWChar* source, int64_t n) {
  CodeStr_CopyNBounded(CharCode_WideFormat(), dest, destBytes, source, n);
}
void BaseFn_WideAppend(ZkWChar* dest, const ZkWChar* source) { CodeStr_Append(CharCode_WideFormat(), dest, source); }
void BaseFn_WideAppendBounded(ZkWChar* dest, uint64_t destBytes, const ZkWChar* source) {
  CodeStr_AppendBounded(CharCode_WideFormat(), dest, destBytes, source);
}
int32_t BaseFn_WideCompare(const ZkWChar* a, const ZkWChar* b) { return CodeStr_Compare(CharCode_WideFormat(), a, b); }
int32_t BaseFn_WideCompareNoCase(const ZkWChar* a, const ZkWChar* b) {
  return CodeStr_CompareNoCase(CharCode_WideFormat(), a, b);
}
ZkWChar* BaseFn_WideFindChar(const ZkWChar* s, ZkWChar c) {
  // Going through uint16_t keeps the code within 0 to 0xFFFF; a signed unit would otherwise be
  // sign-extended.
  return static_cast<ZkWChar*>(CodeStr_FindChar(CharCode_WideFormat(), s, uint32_t(uint16_t(c))));
}
ZkWChar* BaseFn_WideFindString(const ZkWChar* s, const ZkWChar* pattern) {
  return static_cast<ZkWChar*>(CodeStr_FindString(CharCode_WideFormat(), s, pattern));
}
ZkWChar* BaseFn_WideToUpper(ZkWChar* s) { return static_cast<ZkWChar*>(CodeStr_ToUpper(CharCode_WideFormat(), s)); }
// The buffer size is not passed on, so the caller must leave room for the longest text the radix
// can give.
ZkWChar* BaseFn_IntToWideString(int32_t value, ZkWChar* buffer, int32_t radix) {
  return static_cast<ZkWChar*>(CodeStr_FormatInt(CharCode_WideFormat(), value, buffer, radix));
}
