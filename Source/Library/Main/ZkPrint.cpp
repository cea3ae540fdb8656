// ZkPrint: the printf engine of the character-code layer: format directive parsing, the
// emitters of each conversion and the floating-point digit routines.
// Depends on: ZkChar, ZkCodeStr, ZkMemory.
//
// The digit routines work on the exact value of the double (its full decimal expansion, or
// its bits for %a) and round once: the dropped digits round up only when they are above one
// half of the last kept place, so an exact half rounds down.
#include "ZkPrint.h"

#include <cstring>

#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkMemory.h"

// NOTE: the engine is part of the character-code layer, whose allocations all carry the
// layer's file name.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkChar.cpp"

namespace {

// Where the output goes. Every character is kept only when a terminator still fits after
// it; once one does not fit, nothing more is written.
struct Output {
  uint8_t* p;
  uint64_t room;  // bytes left, terminator included
  int32_t format;
  int32_t unit;
  uint64_t terminator;
  uint64_t written;
  bool stopped;

  bool Full() const { return stopped || room <= terminator; }

  bool Put(uint32_t code) {
    if (stopped) return false;
    int32_t n = WriteCodeChar(code, format, p, room - terminator);
    if (n == 0) {
      stopped = true;
      return false;
    }
    Advance(uint64_t(n));
    return true;
  }
  // One unit of the output format, bytes as they are.
  bool PutUnit(const uint8_t* u) {
    if (stopped || room - terminator < uint64_t(unit)) {
      stopped = true;
      return false;
    }
    for (int32_t b = 0; b < unit; b++) p[b] = u[b];
    Advance(uint64_t(unit));
    return true;
  }
  void Advance(uint64_t n) {
    p += n;
    room -= n;
    written += n;
  }
};

// A conversion's flags, width and precision.
struct Directive {
  bool left, plus, blank, alt, zero;
  int32_t width;      // -1: not given
  int32_t precision;  // -1: not given
};

enum SizePrefix { kSizeNone, kSizeH, kSizeL, kSizeLL, kSizeW, kSizeI, kSizeI32, kSizeI64 };

// A run of at most 1024 decimal digits, in wrapping 32-bit arithmetic.
int32_t CodeStr_ReadDecimal(const uint32_t* codes, int32_t* length) {
  uint32_t value = 0;
  int32_t n = 0;
  while (n < 1024 && codes[n] >= '0' && codes[n] <= '9') value = value * 10 + (codes[n++] - '0');
  *length = n;
  return int32_t(value);
}

uint64_t CodeStr_EmitRepeat(Output& out, int64_t count, uint32_t code) {
  uint64_t start = out.written;
  for (int64_t i = 0; i < count && out.Put(code); i++) {
  }
  return out.written - start;
}

// Divides the value in place and returns the remainder.
uint32_t UInt64Mod32(uint64_t* value, uint32_t divisor) {
  uint32_t r = uint32_t(*value % divisor);
  *value /= divisor;
  return r;
}

void CodeStr_EmitChar(Output& out, uint32_t code, const Directive& s) {
  int64_t pad = s.width >= 2 ? s.width - 1 : 0;
  if (s.left) {
    out.Put(code);
    CodeStr_EmitRepeat(out, pad, ' ');
  } else {
    CodeStr_EmitRepeat(out, pad, s.zero ? '0' : ' ');
    out.Put(code);
  }
}

void CodeStr_EmitInteger(Output& out, uint64_t value, bool negative, bool isSigned, uint32_t radix, bool upper,
                         Directive s) {
  if (s.left || s.precision >= 0) s.zero = false;
  char sign = 0;
  if (isSigned) sign = negative ? '-' : s.plus ? '+' : s.blank ? ' ' : 0;
  const char* prefix = "";
  if (s.alt && radix == 8) prefix = "0";
  if (s.alt && radix == 16) prefix = upper ? "0X" : "0x";
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[64];
  int32_t n = 0;
  // Zero gives no digit of its own unless the precision is 0: the precision's zeros give it.
  if (value == 0 && s.precision == 0) digits[n++] = '0';
  while (value != 0) digits[n++] = digitSet[UInt64Mod32(&value, radix)];
  int64_t minimum = s.precision >= 0 ? s.precision : 1;
  int64_t zeros = minimum > n ? minimum - n : 0;
  int64_t prefixLength = int64_t(std::strlen(prefix));
  int64_t pad = int64_t(s.width) - zeros - (sign ? 1 : 0) - prefixLength - n;
  if (pad < 0) pad = 0;
  if (!s.left && !s.zero) CodeStr_EmitRepeat(out, pad, ' ');
  if (sign) out.Put(uint32_t(sign));
  for (const char* c = prefix; *c; c++) out.Put(uint32_t(*c));
  if (s.zero) CodeStr_EmitRepeat(out, pad, '0');
  CodeStr_EmitRepeat(out, zeros, '0');
  while (n > 0) out.Put(uint32_t(digits[--n]));
  if (s.left) CodeStr_EmitRepeat(out, pad, ' ');
}

void CodeStr_EmitText(Output& out, const void* text, int32_t textFormat, const Directive& s) {
  if (!text) return;
  const uint8_t* units = static_cast<const uint8_t*>(text);
  uint8_t local[512];
  uint8_t* block = nullptr;
  if (textFormat != out.format) {
    int32_t need = ConvertCodeString(text, -1, textFormat, nullptr, 0, out.format);
    if (need <= 0) return;
    uint8_t* converted = local;
    if (uint64_t(need) > sizeof local) {
      block = static_cast<uint8_t*>(ZK_ALLOC(uint64_t(need)));
      if (!block) return;
      converted = block;
    }
    ConvertCodeString(text, -1, textFormat, converted, uint64_t(need), out.format);
    units = converted;
  }
  int64_t length = int64_t(CodeStr_Length(out.format, units));
  if (s.precision >= 0 && s.precision < length) length = s.precision;
  int64_t pad = s.width > length ? s.width - length : 0;
  if (!s.left) CodeStr_EmitRepeat(out, pad, s.zero ? '0' : ' ');
  for (int64_t i = 0; i < length && out.PutUnit(units + i * out.unit); i++) {
  }
  if (s.left) CodeStr_EmitRepeat(out, pad, ' ');
  MemFree(block);
}

// Floating-point classes.
enum {
  kSignallingNaN = 1,
  kQuietNaN = 2,
  kNegativeInfinity = 4,
  kNegativeNormal = 8,
  kNegativeDenormal = 16,
  kNegativeZero = 32,
  kPositiveZero = 64,
  kPositiveDenormal = 128,
  kPositiveNormal = 256,
  kPositiveInfinity = 512,
};

int32_t ClassifyDouble(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bool negative = (bits >> 63) != 0;
  uint32_t exponent = uint32_t(bits >> 52) & 0x7FF;
  uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
  if (exponent == 0x7FF) {
    if (mantissa != 0) return (mantissa >> 51) != 0 ? kQuietNaN : kSignallingNaN;
    return negative ? kNegativeInfinity : kPositiveInfinity;
  }
  if (exponent == 0) {
    if (mantissa == 0) return negative ? kNegativeZero : kPositiveZero;
    return negative ? kNegativeDenormal : kPositiveDenormal;
  }
  return negative ? kNegativeNormal : kPositiveNormal;
}

// A conversion's text: a head, a run of zeros and a tail. The zeros stand for the digits
// past the value's exact expansion (and for the padding of the special texts), so that no
// precision, however large, sizes a buffer: the emitter writes the run until the output is
// full.
struct FloatText {
  // The longest head: %f of a value below 1 with 324 zeros before its 767 significant
  // digits, or 310 integer digits with the fraction of a double that large.
  char head[1280];
  int32_t headLength;
  int64_t zeros;
  char tail[8];
  int32_t tailLength;

  void Put(char c) { head[headLength++] = c; }
  void PutText(const char* s) {
    while (*s) Put(*s++);
  }
  int64_t Length() const { return int64_t(headLength) + zeros + tailLength; }
};

// "1.#QNAN" and "1.#INF" cut to the precision, optionally padded with zeros to
// precision + 2 characters.
void CodeStr_FloatSpecialText(int32_t cls, bool alt, bool pad, int32_t precision, FloatText* t) {
  if (precision == 0) {
    t->PutText(alt ? "1." : "1");
    return;
  }
  if (precision < 0) precision = 6;
  static const char* const kNaN[6] = {"", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
  static const char* const kInfinity[5] = {"", "1.$", "1.#J", "1.#IO", "1.#INF"};
  bool nan = cls == kSignallingNaN || cls == kQuietNaN;
  int32_t limit = nan ? 5 : 4;
  const int32_t start = t->headLength;
  t->PutText((nan ? kNaN : kInfinity)[precision < limit ? precision : limit]);
  const int64_t length = t->headLength - start;
  if (pad && length < int64_t(precision) + 2) t->zeros = int64_t(precision) + 2 - length;
}

// The three-digit decimal exponent of %e and %g.
void PutExponent(FloatText* t, char letter, int64_t exponent) {
  int64_t e = exponent < 0 ? -exponent : exponent;
  const char text[6] = {letter, exponent < 0 ? '-' : '+', char('0' + e / 100 % 10), char('0' + e / 10 % 10),
                        char('0' + e % 10), 0};
  t->tailLength = 5;
  std::memcpy(t->tail, text, 6);
}

// The exact decimal expansion of a finite double: every double is m x 2^e, a fraction with
// a power of two below it, so its expansion ends (after at most 767 significant digits).
struct DecimalDigits {
  uint8_t digit[800];  // 0-9, most significant first, no leading or trailing zero
  int32_t count;       // 0 for zero
  int32_t point;       // x = 0.d0 d1 d2 ... x 10^point
};

void StoreDigit(DecimalDigits* d, uint32_t v) {
  if (d->count == 0 && v == 0) {
    d->point--;  // a zero before the first significant digit
    return;
  }
  if (d->count < int32_t(sizeof d->digit)) d->digit[d->count++] = uint8_t(v);
}

// A finite x >= 0 as m x 2^e, m below 2^53.
void SplitDouble(double x, uint64_t* m, int32_t* e) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t biased = uint32_t(bits >> 52) & 0x7FF;
  *m = bits & ((uint64_t(1) << 52) - 1);
  *e = -1074;
  if (biased != 0) {
    *m |= uint64_t(1) << 52;
    *e = int32_t(biased) - 1075;
  }
}

void ExactDecimal(double x, DecimalDigits* d) {
  uint64_t m;
  int32_t e;
  SplitDouble(x, &m, &e);
  d->count = 0;
  d->point = 0;
  if (m == 0) return;

  // The integer part, as base-10^9 groups, least significant first.
  uint32_t groups[40];
  int32_t groupCount = 0;
  if (e >= 0) {
    uint32_t w[36] = {};
    const int32_t word = e / 32, shift = e % 32;
    // m << e spans at most three words from `word` on.
    w[word] = uint32_t(m << shift);
    w[word + 1] = uint32_t((m << shift) >> 32);
    w[word + 2] = shift == 0 ? 0u : uint32_t(m >> (64 - shift));
    int32_t words = word + 3;
    while (words > 0 && w[words - 1] == 0) words--;
    while (words > 0) {
      uint64_t rest = 0;
      for (int32_t i = words - 1; i >= 0; i--) {
        const uint64_t v = rest << 32 | w[i];
        w[i] = uint32_t(v / 1000000000u);
        rest = v % 1000000000u;
      }
      groups[groupCount++] = uint32_t(rest);
      while (words > 0 && w[words - 1] == 0) words--;
    }
  } else if (e > -64) {
    for (uint64_t integer = m >> -e; integer != 0; integer /= 1000000000u) {
      groups[groupCount++] = uint32_t(integer % 1000000000u);
    }
  }
  for (int32_t g = groupCount - 1; g >= 0; g--) {
    char text[10];
    int32_t n = 0;
    for (uint32_t v = groups[g], i = 0; i < 9; i++, v /= 10) text[n++] = char(v % 10);
    // The first group without its leading zeros.
    while (g == groupCount - 1 && n > 1 && text[n - 1] == 0) n--;
    while (n > 0) StoreDigit(d, uint32_t(text[--n]));
  }
  d->point += d->count;

  // The fraction f / 2^k: each digit is the part of 10 f at and above bit k.
  if (e < 0) {
    const int32_t k = -e;
    uint32_t f[36] = {};
    f[0] = uint32_t(m);
    f[1] = uint32_t(m >> 32);
    if (k < 64) {
      const uint64_t mask = (uint64_t(1) << k) - 1;
      f[0] = uint32_t(m & mask);
      f[1] = uint32_t((m & mask) >> 32);
    }
    const int32_t top = k / 32, shift = k % 32;
    int32_t words = top + 2;
    for (;;) {
      while (words > 0 && f[words - 1] == 0) words--;
      if (words == 0) break;
      uint64_t carry = 0;
      for (int32_t i = 0; i < words || carry != 0; i++) {
        const uint64_t v = uint64_t(f[i]) * 10 + carry;
        f[i] = uint32_t(v);
        carry = v >> 32;
        if (i >= words) words = i + 1;
      }
      const uint64_t high = uint64_t(f[top + 1]) << 32 | f[top];
      StoreDigit(d, uint32_t(high >> shift));
      f[top] &= shift == 0 ? 0u : (~0u >> (32 - shift));
      f[top + 1] = 0;
    }
  }
  while (d->count > 0 && d->digit[d->count - 1] == 0) d->count--;
}

// Keeps `keep` significant digits. The digits dropped round up only when they are above
// one half of the last kept place: an exact half rounds down.
void RoundDigits(DecimalDigits* d, int64_t keep) {
  if (keep >= d->count) return;
  if (keep < 0) {
    d->count = 0;
    return;
  }
  const uint8_t next = d->digit[keep];
  const bool up = next > 5 || (next == 5 && keep + 1 < d->count);
  d->count = int32_t(keep);
  if (up) {
    int32_t i = d->count - 1;
    while (i >= 0 && d->digit[i] == 9) i--;
    if (i < 0) {
      d->digit[0] = 1;
      d->count = 1;
      d->point++;
    } else {
      d->digit[i]++;
      d->count = i + 1;
    }
  }
  while (d->count > 0 && d->digit[d->count - 1] == 0) d->count--;
}

// %f: integer digits, a point when there are fraction digits or with '#', the precision's
// fraction digits.
void CodeStr_FloatDigitsFixed(const DecimalDigits& exact, bool alt, int64_t precision, FloatText* t) {
  DecimalDigits d = exact;
  if (d.count > 0) RoundDigits(&d, int64_t(d.point) + precision);
  if (d.count == 0 || d.point <= 0) {
    t->Put('0');
  } else {
    for (int32_t i = 0; i < d.point; i++) t->Put(char('0' + (i < d.count ? d.digit[i] : 0)));
  }
  if (precision > 0 || alt) t->Put('.');
  int64_t shown = 0;
  if (d.count > 0) {
    for (int64_t position = d.point; position < 0 && shown < precision; position++, shown++) t->Put('0');
    for (int32_t i = d.point > 0 ? d.point : 0; i < d.count && shown < precision; i++, shown++) {
      t->Put(char('0' + d.digit[i]));
    }
  }
  t->zeros = precision - shown;
}

// The digits after the leading one, up to `count` of them, then zeros.
void PutSignificand(const DecimalDigits& d, int64_t count, FloatText* t) {
  int64_t shown = 0;
  for (int32_t i = 1; i < d.count && shown < count; i++, shown++) t->Put(char('0' + d.digit[i]));
  t->zeros = count - shown;
}

// %e, %E: d.ddddddE+nnn.
void CodeStr_FloatDigitsExp(const DecimalDigits& exact, bool alt, int64_t precision, bool upper, FloatText* t) {
  DecimalDigits d = exact;
  RoundDigits(&d, precision + 1);
  t->Put(char('0' + (d.count > 0 ? d.digit[0] : 0)));
  if (precision > 0 || alt) t->Put('.');
  PutSignificand(d, precision, t);
  PutExponent(t, upper ? 'E' : 'e', d.count > 0 ? d.point - 1 : 0);
}

// %g, %G: fixed form for exponents -4 to P - 1, else exponent form; trailing zeros dropped
// unless '#'.
void CodeStr_FloatDigitsGeneral(const DecimalDigits& exact, bool alt, int64_t precision, bool upper, FloatText* t) {
  const int64_t p = precision < 0 ? 6 : precision == 0 ? 1 : precision;
  DecimalDigits d = exact;
  RoundDigits(&d, p);
  const int64_t n = d.count > 0 ? d.point - 1 : 0;
  // The last nonzero digit after the leading one (-1 when there is none).
  const int64_t last = d.count > 1 ? d.count - 2 : -1;
  if (n >= -4 && n < p) {
    int64_t fixed;
    if (alt) {
      fixed = p - 1 - n;
    } else if (n >= 0) {
      fixed = last - n + 1 > 0 ? last - n + 1 : 0;
    } else {
      fixed = p - 1 - n < last - n + 1 ? p - 1 - n : last - n + 1;
    }
    // From the exact value, so that it is rounded only once.
    CodeStr_FloatDigitsFixed(exact, alt, fixed, t);
    return;
  }
  const int64_t significant = alt ? p : last + 2;
  t->Put(char('0' + d.digit[0]));
  if (significant > 1 || alt) t->Put('.');
  PutSignificand(d, significant - 1, t);
  PutExponent(t, upper ? 'E' : 'e', n);
}

// %a, %A: 0xh.hhhhp+d with a decimal exponent of two, the leading digit 1 (0 for zero).
void CodeStr_FloatDigitsHex(double x, bool alt, int64_t precision, bool upper, FloatText* t) {
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  uint64_t m;
  int32_t e;
  SplitDouble(x, &m, &e);
  int64_t exponent = int64_t(e) + 52;
  // 1 and 52 bits of fraction, 13 hex digits; a subnormal is normalised too.
  int32_t fractionDigits = 13;
  if (m == 0) {
    exponent = 0;
    if (precision < 13) fractionDigits = int32_t(precision);
  } else {
    while ((m >> 52) == 0) {
      m <<= 1;
      exponent--;
    }
    if (precision < 13) {
      const int32_t drop = int32_t(13 - precision) * 4;
      const uint64_t rest = m & ((uint64_t(1) << drop) - 1);
      m >>= drop;
      if (rest > uint64_t(1) << (drop - 1)) m++;
      fractionDigits = int32_t(precision);
      // Rounded up to 2: one more power of two.
      if ((m >> (53 - drop)) != 0) {
        m >>= 1;
        exponent++;
      }
    }
  }
  t->PutText("0x");
  t->Put(m == 0 ? '0' : '1');
  if (precision > 0 || alt) t->Put('.');
  for (int32_t i = fractionDigits - 1; i >= 0; i--) t->Put(digitSet[(m >> (4 * i)) & 0xF]);
  t->zeros = precision - fractionDigits;
  char text[8] = {upper ? 'P' : 'p', exponent < 0 ? '-' : '+'};
  int32_t n = 2;
  char reversed[6];
  int32_t count = 0;
  for (int64_t magnitude = exponent < 0 ? -exponent : exponent; count == 0 || magnitude != 0; magnitude /= 10) {
    reversed[count++] = char('0' + magnitude % 10);
  }
  while (count > 0) text[n++] = reversed[--count];
  std::memcpy(t->tail, text, size_t(n));
  t->tailLength = n;
}

void CodeStr_EmitFloat(Output& out, double x, uint32_t kind, Directive s) {
  int32_t cls = ClassifyDouble(x);
  bool special = cls == kSignallingNaN || cls == kQuietNaN || cls == kNegativeInfinity || cls == kPositiveInfinity;
  // A NaN never shows '-'; negative zero is not negative.
  bool negative = special ? cls == kNegativeInfinity : x < 0.0;
  if (!special && negative) x = -x;
  if (s.left) s.zero = false;
  if (negative) s.plus = false;
  if (s.plus || negative) s.blank = false;

  bool upper = kind == 'E' || kind == 'G' || kind == 'A';
  FloatText t;
  t.headLength = 0;
  t.zeros = 0;
  t.tailLength = 0;
  if (special) {
    switch (kind) {
      case 'f':
        CodeStr_FloatSpecialText(cls, s.alt, true, s.precision, &t);
        break;
      case 'e':
      case 'E':
        CodeStr_FloatSpecialText(cls, s.alt, true, s.precision, &t);
        std::memcpy(t.tail, upper ? "E+000" : "e+000", 5);
        t.tailLength = 5;
        break;
      case 'g':
      case 'G':
        CodeStr_FloatSpecialText(cls, s.alt, false, s.precision < 0 ? 5 : s.precision == 0 ? 0 : s.precision - 1,
                                 &t);
        break;
      default:  // a, A: "00", not "0x"
        t.PutText("00");
        CodeStr_FloatSpecialText(cls, s.alt, true, s.precision, &t);
        std::memcpy(t.tail, upper ? "P+0" : "p+0", 3);
        t.tailLength = 3;
        break;
    }
  } else {
    const int64_t precision = s.precision < 0 ? 6 : s.precision;
    if (kind == 'a' || kind == 'A') {
      CodeStr_FloatDigitsHex(x, s.alt, precision, upper, &t);
    } else {
      DecimalDigits exact;
      ExactDecimal(x, &exact);
      if (kind == 'f') {
        CodeStr_FloatDigitsFixed(exact, s.alt, precision, &t);
      } else if (kind == 'e' || kind == 'E') {
        CodeStr_FloatDigitsExp(exact, s.alt, precision, upper, &t);
      } else {
        CodeStr_FloatDigitsGeneral(exact, s.alt, s.precision, upper, &t);
      }
    }
  }
  char sign = negative ? '-' : s.plus ? '+' : s.blank ? ' ' : 0;
  int64_t pad = int64_t(s.width > 0 ? s.width : 0) - (sign ? 1 : 0) - t.Length();
  if (pad < 0) pad = 0;
  if (!s.left && !s.zero) CodeStr_EmitRepeat(out, pad, ' ');
  if (sign) out.Put(uint32_t(sign));
  if (s.zero) CodeStr_EmitRepeat(out, pad, '0');
  for (int32_t i = 0; i < t.headLength && out.Put(uint32_t(uint8_t(t.head[i]))); i++) {
  }
  CodeStr_EmitRepeat(out, t.zeros, '0');
  for (int32_t i = 0; i < t.tailLength && out.Put(uint32_t(uint8_t(t.tail[i]))); i++) {
  }
  if (s.left) CodeStr_EmitRepeat(out, pad, ' ');
}

uint32_t UnitMask(int32_t format) {
  int32_t unit = GetCodeUnitSize(format);
  return unit == 1 ? 0xFFu : unit == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

}  // namespace

int32_t CodeStr_FormatEngine(int32_t outFormat, int32_t wideCall, int32_t charFormat, int32_t wideFormat, void* buffer,
                             int64_t sizeUnits, const void* format, va_list args) {
  uint32_t local[1024];
  uint32_t* codes = local;
  uint64_t need = ExpandToCodePoints(format, outFormat, nullptr);
  if (need + 64 > sizeof local) {
    codes = static_cast<uint32_t*>(ZK_ALLOC(need));
    if (!codes) return -1;
  }
  ExpandToCodePoints(format, outFormat, codes);

  int32_t unit = GetCodeUnitSize(outFormat);
  // In 64 bits: the unbounded forms pass 0x7FFFFFFF units.
  uint64_t room = 0;
  if (unit > 0 && sizeUnits > 0) {
    room = uint64_t(sizeUnits) > ~uint64_t(0) / 4 ? ~uint64_t(0) : uint64_t(sizeUnits) * uint64_t(unit);
  }
  int32_t terminator = WriteCodeChar(0, outFormat, nullptr, room);
  if (terminator == 0) {
    if (codes != local) MemFree(codes);
    return 0;
  }
  Output out = {static_cast<uint8_t*>(buffer), room, outFormat, unit, uint64_t(terminator), 0, false};
  // The own format of %c and %s, and the other one of %C and %S.
  int32_t ownFormat = wideCall ? wideFormat : charFormat;
  int32_t otherFormat = wideCall ? charFormat : wideFormat;

  uint64_t i = 0;
  while (codes[i] != 0 && !out.Full()) {
    if (codes[i] != '%') {
      if (!out.Put(codes[i])) break;
      i++;
      continue;
    }
    i++;
    if (codes[i] == '%') {
      out.Put('%');
      i++;
      continue;
    }
    Directive s = {false, false, false, false, false, -1, -1};
    SizePrefix size = kSizeNone;
    bool flagsOpen = true;  // ' ', '#', '+', '-' still accepted
    bool zeroOpen = true;   // a '0' is still the zero flag
    bool dot = false;
    bool sized = false;
    bool done = false;
    while (!done) {
      uint32_t c = codes[i];
      switch (c) {
        case ' ':
        case '#':
        case '+':
        case '-':
          if (!flagsOpen) {
            done = true;  // invalid: the scan resumes at this character
            break;
          }
          if (c == ' ') s.blank = true;
          if (c == '#') s.alt = true;
          if (c == '+') s.plus = true;
          if (c == '-') s.left = true;
          i++;
          break;
        case '*': {
          if (sized) {
            done = true;
            break;
          }
          int32_t v = va_arg(args, int);
          if (dot) {
            s.precision = v;
          } else {
            s.width = v;
          }
          i++;
          break;
        }
        case '.':
          if (sized || dot) {
            done = true;
            break;
          }
          dot = true;
          s.precision = 0;
          flagsOpen = false;
          zeroOpen = false;
          i++;
          break;
        case 'h':
        case 'l':
        case 'w':
        case 'I':
          sized = true;
          flagsOpen = false;
          zeroOpen = false;
          i++;
          if (c == 'h') size = kSizeH;
          if (c == 'w') size = kSizeW;
          if (c == 'l') {
            size = kSizeL;
            if (codes[i] == 'l') {
              size = kSizeLL;
              i++;
            }
          }
          if (c == 'I') {
            size = kSizeI;
            if (codes[i] == '3' && codes[i + 1] == '2') {
              size = kSizeI32;
              i += 2;
            } else if (codes[i] == '6' && codes[i + 1] == '4') {
              size = kSizeI64;
              i += 2;
            }
          }
          break;
        case 'c':
        case 'C': {
          int32_t textFormat = c == 'c' ? ownFormat : otherFormat;
          uint32_t code = va_arg(args, unsigned int) & UnitMask(textFormat);
          if (textFormat != outFormat) {
            // A character the output lacks is replaced, not written as a terminator.
            const uint32_t mapped = ConvertCharCode(code, textFormat, outFormat);
            code = mapped != 0 || code == 0 ? mapped : CharCode_ReplacementChar(outFormat);
          }
          CodeStr_EmitChar(out, code, s);
          i++;
          done = true;
          break;
        }
        case 'd':
        case 'i': {
          int64_t v;
          if (size == kSizeH) {
            v = int16_t(va_arg(args, int));
          } else if (size == kSizeLL || size == kSizeI64) {
            v = va_arg(args, long long);
          } else {
            v = va_arg(args, int);
          }
          uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
          CodeStr_EmitInteger(out, magnitude, v < 0, true, 10, false, s);
          i++;
          done = true;
          break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
          uint64_t v;
          if (size == kSizeH) {
            v = uint16_t(va_arg(args, unsigned int));
          } else if (size == kSizeLL || size == kSizeI || size == kSizeI64) {
            v = va_arg(args, unsigned long long);
          } else {
            v = va_arg(args, unsigned int);
          }
          uint32_t radix = c == 'o' ? 8 : c == 'u' ? 10 : 16;
          CodeStr_EmitInteger(out, v, false, false, radix, c == 'X', s);
          i++;
          done = true;
          break;
        }
        case 'p': {
          uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(va_arg(args, void*)));
          s.precision = 16;
          CodeStr_EmitInteger(out, v, false, false, 16, true, s);
          i++;
          done = true;
          break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
          CodeStr_EmitFloat(out, va_arg(args, double), c, s);
          i++;
          done = true;
          break;
        case 's':
        case 'S': {
          const void* text = va_arg(args, const void*);
          CodeStr_EmitText(out, text, c == 's' ? ownFormat : otherFormat, s);
          i++;
          done = true;
          break;
        }
        case 'n':
        case 'Z':
          i++;
          done = true;
          break;
        default:
          if (c >= '0' && c <= '9' && !sized) {
            if (c == '0' && zeroOpen) {
              s.zero = true;
              i++;
              break;
            }
            int32_t length = 0;
            int32_t v = CodeStr_ReadDecimal(codes + i, &length);
            i += uint64_t(length);
            if (dot) {
              s.precision = v;
            } else {
              s.width = v;
              flagsOpen = false;
              zeroOpen = false;
            }
            break;
          }
          // Invalid (a terminator included): nothing is printed for the conversion.
          done = true;
          break;
      }
    }
  }
  WriteCodeChar(0, outFormat, out.p, out.room);
  if (codes != local) MemFree(codes);
  return int32_t(out.written / uint64_t(unit));
}

int32_t CodeStr_PrintN(int32_t outFormat, int32_t wideCall, int32_t charFormat, int32_t wideFormat, void* buffer,
                       int64_t sizeUnits, const void* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = CodeStr_FormatEngine(outFormat, wideCall, charFormat, wideFormat, buffer, sizeUnits, format, args);
  va_end(args);
  return n;
}

int32_t CodeStr_Print(int32_t outFormat, int32_t wideCall, int32_t charFormat, int32_t wideFormat, void* buffer,
                      const void* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = CodeStr_FormatEngine(outFormat, wideCall, charFormat, wideFormat, buffer, 0x7FFFFFFF, format, args);
  va_end(args);
  return n;
}

int32_t CodeStr_PrintV(int32_t outFormat, int32_t wideCall, int32_t charFormat, int32_t wideFormat, void* buffer,
                       const void* format, va_list args) {
  return CodeStr_FormatEngine(outFormat, wideCall, charFormat, wideFormat, buffer, 0x7FFFFFFF, format, args);
}

int32_t BaseFn_PrintN(char* buffer, int64_t sizeUnits, const char* format, ...) {
  int32_t charFormat = CharCode_CharFormat();
  int32_t wideFormat = CharCode_WideFormat();
  va_list args;
  va_start(args, format);
  int32_t n = CodeStr_FormatEngine(charFormat, 0, charFormat, wideFormat, buffer, sizeUnits, format, args);
  va_end(args);
  return n;
}

int32_t BaseFn_WidePrintN(ZkWChar* buffer, int64_t sizeUnits, const ZkWChar* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = BaseFn_WidePrintV(buffer, sizeUnits, format, args);
  va_end(args);
  return n;
}

int32_t BaseFn_WidePrint(ZkWChar* buffer, const ZkWChar* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = BaseFn_WidePrintV(buffer, 0x7FFFFFFF, format, args);
  va_end(args);
  return n;
}

int32_t BaseFn_WidePrintV(ZkWChar* buffer, int64_t sizeUnits, const ZkWChar* format, va_list args) {
  int32_t charFormat = CharCode_CharFormat();
  int32_t wideFormat = CharCode_WideFormat();
  return CodeStr_FormatEngine(wideFormat, 1, charFormat, wideFormat, buffer, sizeUnits, format, args);
}
