// ZkCharConvert: the direct string converters between Shift-JIS, the four UTF-16/UTF-32
// formats and UTF-8 (every ordered pair), and from each of them to ASCII. One template over
// a source and a target policy stands for all of them.
// Depends on: ZkCharCodec.h (readers, writers, the Shift-JIS tables).
//
// Their rules differ from the general path of ConvertCodeString on purpose: a character
// that does not fit is skipped and the following ones are still written when they fit;
// characters the target cannot hold are dropped; a character without a table mapping is
// written as the code 0, which ends the text for readers that stop at the terminator.
#include "ZkCharCodec.h"

using namespace zkchar;

namespace {

// Sources: decode one character and turn it into a Unicode code point.
template <class Codec>
struct UnicodeSource {
  using C = Codec;
  static constexpr bool kNeedsTable = false;
  static uint32_t ToUnicode(uint32_t code, const CodePageTable*) { return code; }
};
struct SjisSource {
  using C = Codec932;
  static constexpr bool kNeedsTable = true;
  static uint32_t ToUnicode(uint32_t code, const CodePageTable* t) { return t->toUnicode[code & 0xFFFF]; }
};

// Targets: map a code point into the target's code; false drops the character.
template <class Codec>
struct UnicodeTarget {
  using C = Codec;
  static constexpr bool kNeedsTable = false;
  static bool Map(uint32_t cp, const CodePageTable*, uint32_t* out) {
    *out = cp;
    return Codec::Length(cp) != 0;
  }
};
struct SjisTarget {
  using C = Codec932;
  static constexpr bool kNeedsTable = true;
  static bool Map(uint32_t cp, const CodePageTable* t, uint32_t* out) {
    if (cp > 0xFFFF) return false;
    *out = t->fromUnicode[cp];
    return true;
  }
};
struct AsciiTarget {
  using C = CodecSingleByte;
  static constexpr bool kNeedsTable = false;
  static bool Map(uint32_t cp, const CodePageTable*, uint32_t* out) {
    *out = cp;
    return cp <= 255;
  }
};

template <class Source, class Target>
int32_t ConvertDirect(const uint8_t* source, int32_t sourceUnits, uint8_t* dest, uint64_t destBytes) {
  constexpr uint64_t kTerminator = uint64_t(Target::C::kUnit);
  constexpr uint64_t kSourceUnit = uint64_t(Source::C::kUnit);
  if (dest && destBytes < kTerminator) return 0;
  const CodePageTable* sjis = Source::kNeedsTable || Target::kNeedsTable ? TableOf(TCF_SHIFTJIS) : nullptr;
  bool limited = sourceUnits >= 0;
  uint64_t left = limited ? uint64_t(sourceUnits) : kNoLimit;
  uint64_t used = 0;
  while (left > 0) {
    Decoded d = Source::C::Read(source, left);
    if (d.units <= 0) break;
    source += uint64_t(d.units) * kSourceUnit;
    if (limited) left -= uint64_t(d.units);
    uint32_t code;
    if (!Target::Map(Source::ToUnicode(d.code, sjis), sjis, &code)) continue;
    uint64_t n = uint64_t(Target::C::Length(code));
    if (dest) {
      if (used + n + kTerminator > destBytes) continue;
      Target::C::Store(dest + used, code, int32_t(n));
    }
    used += n;
  }
  if (dest) Target::C::Store(dest + used, 0, int32_t(kTerminator));
  return int32_t(used + kTerminator);
}

using Utf16LE = CodecUtf16<false>;
using Utf16BE = CodecUtf16<true>;
using Utf32LE = CodecUtf32<false>;
using Utf32BE = CodecUtf32<true>;

// Targets in the order 932, 1200, 1201, 32766, 32767, 65001, 32765.
template <class Source>
constexpr DirectCodeConverter kConverterRow[7] = {
    &ConvertDirect<Source, SjisTarget>,
    &ConvertDirect<Source, UnicodeTarget<Utf16LE>>,
    &ConvertDirect<Source, UnicodeTarget<Utf16BE>>,
    &ConvertDirect<Source, UnicodeTarget<Utf32LE>>,
    &ConvertDirect<Source, UnicodeTarget<Utf32BE>>,
    &ConvertDirect<Source, UnicodeTarget<CodecUtf8>>,
    &ConvertDirect<Source, AsciiTarget>,
};

// Sources in the same order (without ASCII).
const DirectCodeConverter* const kConverters[6] = {
    kConverterRow<SjisSource>,
    kConverterRow<UnicodeSource<Utf16LE>>,
    kConverterRow<UnicodeSource<Utf16BE>>,
    kConverterRow<UnicodeSource<Utf32LE>>,
    kConverterRow<UnicodeSource<Utf32BE>>,
    kConverterRow<UnicodeSource<CodecUtf8>>,
};

int32_t DirectIndex(int32_t format) {
  switch (format) {
    case TCF_SHIFTJIS:
      return 0;
    case TCF_UTF16LE:
      return 1;
    case TCF_UTF16BE:
      return 2;
    case TCF_UTF32LE:
      return 3;
    case TCF_UTF32BE:
      return 4;
    case TCF_UTF8:
      return 5;
    case TCF_ASCII:
      return 6;
    default:
      return -1;
  }
}

}  // namespace

DirectCodeConverter CharCode_FindDirectConverter(int32_t from, int32_t to) {
  int32_t f = DirectIndex(from);
  int32_t t = DirectIndex(to);
  if (f < 0 || f == 6 || t < 0 || f == t) return nullptr;
  return kConverters[f][t];
}
