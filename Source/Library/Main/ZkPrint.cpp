// ZkPrint: the printf engine of the character-code layer: format directive parsing, the
// emitters of each conversion and the floating-point digit routines.
// Depends on: ZkChar, ZkCodeStr, ZkMemory.
//
// The digit routines take digits off with fmod in double arithmetic and round at most once:
// when the next digit position is above 5 (8 for hex) one unit of the last place is added
// and the digits are made again. An exact half therefore rounds down.
#include "ZkPrint.h"

#include <cmath>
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

// "1.#QNAN" and "1.#INF" cut to the precision, optionally padded with zeros to
// precision + 2 characters.
int32_t CodeStr_FloatSpecialText(int32_t cls, bool alt, bool pad, int32_t precision, char* text) {
  if (precision == 0) {
    std::strcpy(text, alt ? "1." : "1");
    return int32_t(std::strlen(text));
  }
  if (precision < 0) precision = 6;
  static const char* const kNaN[6] = {"", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
  static const char* const kInfinity[5] = {"", "1.$", "1.#J", "1.#IO", "1.#INF"};
  bool nan = cls == kSignallingNaN || cls == kQuietNaN;
  int32_t limit = nan ? 5 : 4;
  std::strcpy(text, (nan ? kNaN : kInfinity)[precision < limit ? precision : limit]);
  int32_t n = int32_t(std::strlen(text));
  while (pad && n < precision + 2) text[n++] = '0';
  text[n] = 0;
  return n;
}

int32_t AppendExponent(char* text, int32_t n, char letter, int32_t exponent) {
  text[n++] = letter;
  text[n++] = exponent < 0 ? '-' : '+';
  int32_t e = exponent < 0 ? -exponent : exponent;
  text[n++] = char('0' + e / 100 % 10);
  text[n++] = char('0' + e / 10 % 10);
  text[n++] = char('0' + e % 10);
  text[n] = 0;
  return n;
}

// %f: integer digits, a point when there are fraction digits or with '#', the precision's
// fraction digits.
int32_t CodeStr_FloatDigitsFixed(double x, bool alt, int32_t precision, char* text) {
  if (precision < 0) precision = 6;
  double rest = 0.0;
  double unit = 1.0;
  auto produce = [&](double v) {
    double frac = std::fmod(v, 1.0);
    double whole = v - frac;
    int32_t n = 0;
    if (v < 1.0) {
      text[n++] = '0';
    } else {
      char integer[330];
      int32_t count = 0;
      do {
        double d = std::trunc(std::fmod(whole, 10.0));
        integer[count++] = char('0' + int32_t(d));
        whole = (whole - d) / 10.0;
      } while (whole >= 1.0 && count < int32_t(sizeof integer));
      while (count > 0) text[n++] = integer[--count];
    }
    if (precision > 0 || alt) text[n++] = '.';
    unit = 1.0;
    for (int32_t i = 0; i < precision; i++) {
      frac *= 10.0;
      unit /= 10.0;
      double d = std::trunc(std::fmod(frac, 10.0));
      text[n++] = char('0' + int32_t(d));
      frac -= d;
    }
    rest = frac;
    text[n] = 0;
    return n;
  };
  int32_t n = produce(x);
  if (std::fmod(rest * 10.0, 10.0) > 5.0) n = produce(x + unit);
  return n;
}

// The leading digit at text[0] and `digits` digits from text[2] on (text[1] is left for
// the point), rounded once; gives the decimal exponent and the index of the last nonzero
// digit after the leading one (-1 when there is none).
void ProduceScientific(double x, int32_t digits, char* text, int32_t* exponent, int32_t* lastNonzero) {
  double rest = 0.0;
  double unit = 1.0;
  auto produce = [&](double v) {
    int32_t n = 0;
    double m = v;
    unit = 1.0;
    if (v != 0.0) {
      if (m < 1.0) {
        while (m < 1.0) {
          m *= 10.0;
          n -= 1;
          unit /= 10.0;
        }
      } else {
        while (m >= 10.0) {
          m /= 10.0;
          n += 1;
          unit *= 10.0;
        }
      }
    }
    text[0] = char('0' + int32_t(std::trunc(m)));
    double frac = std::fmod(m, 1.0);
    *lastNonzero = -1;
    for (int32_t i = 0; i < digits; i++) {
      frac *= 10.0;
      unit /= 10.0;
      double d = std::trunc(std::fmod(frac, 10.0));
      text[2 + i] = char('0' + int32_t(d));
      if (d != 0.0) *lastNonzero = i;
      frac -= d;
    }
    rest = frac;
    *exponent = n;
  };
  produce(x);
  if (std::fmod(rest * 10.0, 10.0) > 5.0) produce(x + unit);
}

// %e, %E: d.ddddddE+nnn.
int32_t CodeStr_FloatDigitsExp(double x, bool alt, int32_t precision, bool upper, char* text) {
  if (precision < 0) precision = 6;
  int32_t exponent = 0;
  int32_t last = -1;
  ProduceScientific(x, precision, text, &exponent, &last);
  int32_t n = 1;
  if (precision > 0 || alt) {
    text[1] = '.';
    n = 2 + precision;
  }
  return AppendExponent(text, n, upper ? 'E' : 'e', exponent);
}

// %g, %G: fixed form for exponents -4 to P - 1, else exponent form; trailing zeros dropped
// unless '#'.
int32_t CodeStr_FloatDigitsGeneral(double x, bool alt, int32_t precision, bool upper, char* text) {
  int32_t p = precision < 0 ? 6 : precision == 0 ? 1 : precision;
  int32_t n = 0;
  int32_t last = -1;
  ProduceScientific(x, p - 1, text, &n, &last);
  if (n >= -4 && n < p) {
    int32_t fixed;
    if (alt) {
      fixed = p - 1 - n;
    } else if (n >= 0) {
      fixed = last - n + 1 > 0 ? last - n + 1 : 0;
    } else {
      fixed = p - 1 - n < last - n + 1 ? p - 1 - n : last - n + 1;
    }
    // From x itself, so that the value is rounded only once.
    return CodeStr_FloatDigitsFixed(x, alt, fixed, text);
  }
  int32_t significant = alt ? p : last + 2;
  int32_t length = 1;
  if (significant > 1 || alt) {
    text[1] = '.';
    length = 2 + significant - 1;
  }
  return AppendExponent(text, length, upper ? 'E' : 'e', n);
}

// %a, %A: 0xh.hhhhp+d with a decimal exponent of two.
int32_t CodeStr_FloatDigitsHex(double x, bool alt, int32_t precision, bool upper, char* text) {
  if (precision < 0) precision = 6;
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int32_t exponent = 0;
  double rest = 0.0;
  double unit = 1.0;
  auto produce = [&](double v) {
    double m = v;
    int32_t e = 0;
    unit = 1.0;
    if (v != 0.0) {
      if (m < 1.0) {
        while (m < 1.0) {
          m *= 2.0;
          unit *= 0.5;
          e -= 1;
        }
      } else {
        while (m >= 2.0) {
          m *= 0.5;
          unit *= 2.0;
          e += 1;
        }
      }
    }
    text[0] = '0';
    text[1] = 'x';
    text[2] = char('0' + int32_t(std::trunc(m)));
    double frac = std::fmod(m, 1.0);
    for (int32_t i = 0; i < precision; i++) {
      frac *= 16.0;
      unit *= 0.0625;
      double d = std::trunc(std::fmod(frac, 16.0));
      text[4 + i] = digitSet[int32_t(d)];
      frac -= d;
    }
    rest = frac;
    exponent = e;
  };
  produce(x);
  if (std::fmod(rest * 16.0, 16.0) > 8.0) produce(x + unit);
  int32_t n = 3;
  if (precision > 0 || alt) {
    text[3] = '.';
    n = 4 + precision;
  }
  text[n++] = upper ? 'P' : 'p';
  text[n++] = exponent < 0 ? '-' : '+';
  char e[8];
  int32_t count = 0;
  int32_t magnitude = exponent < 0 ? -exponent : exponent;
  do {
    e[count++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) text[n++] = e[--count];
  text[n] = 0;
  return n;
}

// The float work area holds the longest text of any conversion: up to 309 integer digits,
// the point and the precision's digits for %f.
constexpr int32_t kFloatTextExtra = 400;

void CodeStr_EmitFloat(Output& out, double x, uint32_t kind, Directive s) {
  char local[1024 + kFloatTextExtra];
  char* text = local;
  char* block = nullptr;
  if (s.precision >= 1024) {
    block = static_cast<char*>(ZK_ALLOC(uint64_t(s.precision) + kFloatTextExtra));
    if (block) {
      text = block;
    } else {
      s.precision = 1024;
    }
  }
  int32_t cls = ClassifyDouble(x);
  bool special = cls == kSignallingNaN || cls == kQuietNaN || cls == kNegativeInfinity || cls == kPositiveInfinity;
  // A NaN never shows '-'; negative zero is not negative.
  bool negative = special ? cls == kNegativeInfinity : x < 0.0;
  if (!special && negative) x = -x;
  if (s.left) s.zero = false;
  if (negative) s.plus = false;
  if (s.plus || negative) s.blank = false;

  bool upper = kind == 'E' || kind == 'G' || kind == 'A';
  int32_t n = 0;
  if (special) {
    switch (kind) {
      case 'f':
        n = CodeStr_FloatSpecialText(cls, s.alt, true, s.precision, text);
        break;
      case 'e':
      case 'E':
        n = CodeStr_FloatSpecialText(cls, s.alt, true, s.precision, text);
        n += int32_t(std::strlen(std::strcpy(text + n, upper ? "E+000" : "e+000")));
        break;
      case 'g':
      case 'G':
        n = CodeStr_FloatSpecialText(cls, s.alt, false, s.precision < 0 ? 5 : s.precision == 0 ? 0 : s.precision - 1,
                                     text);
        break;
      default:  // a, A: "00", not "0x"
        text[0] = '0';
        text[1] = '0';
        n = 2 + CodeStr_FloatSpecialText(cls, s.alt, true, s.precision, text + 2);
        n += int32_t(std::strlen(std::strcpy(text + n, upper ? "P+0" : "p+0")));
        break;
    }
  } else {
    switch (kind) {
      case 'f':
        n = CodeStr_FloatDigitsFixed(x, s.alt, s.precision, text);
        break;
      case 'e':
      case 'E':
        n = CodeStr_FloatDigitsExp(x, s.alt, s.precision, upper, text);
        break;
      case 'g':
      case 'G':
        n = CodeStr_FloatDigitsGeneral(x, s.alt, s.precision, upper, text);
        break;
      default:
        n = CodeStr_FloatDigitsHex(x, s.alt, s.precision, upper, text);
        break;
    }
  }
  char sign = negative ? '-' : s.plus ? '+' : s.blank ? ' ' : 0;
  int64_t pad = int64_t(s.width > 0 ? s.width : 0) - (sign ? 1 : 0) - n;
  if (pad < 0) pad = 0;
  if (!s.left && !s.zero) CodeStr_EmitRepeat(out, pad, ' ');
  if (sign) out.Put(uint32_t(sign));
  if (s.zero) CodeStr_EmitRepeat(out, pad, '0');
  for (int32_t i = 0; i < n && out.Put(uint32_t(uint8_t(text[i]))); i++) {
  }
  if (s.left) CodeStr_EmitRepeat(out, pad, ' ');
  MemFree(block);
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
          if (textFormat != outFormat) code = ConvertCharCode(code, textFormat, outFormat);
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
