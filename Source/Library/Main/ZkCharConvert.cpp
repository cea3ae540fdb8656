// ZkCharConvert: the direct string converters between Shift-JIS, the four UTF-16/UTF-32
// formats and UTF-8 (every ordered pair), and from each of them to ASCII. One template over
// a source and a target policy stands for all of them.
// Depends on: ZkCharCodec.h (readers, writers, the Shift-JIS tables).
//
// Their rules differ from the general path of ConvertCodeString on purpose: a character
// that does not fit is skipped and the following ones are still written when they fit;
// characters the target's encoding cannot hold are dropped. A malformed sequence of the
// source, and a Shift-JIS code without a character, become U+FFFD; what Shift-JIS lacks
// becomes its default character '?'. Runs of ASCII are copied without decoding each
// character (CopyAsciiRun).
#include "ZkCharCodec.h"

using namespace zkchar;

namespace {

// Sources: decode one character and turn it into a Unicode code point; false when the text
// holds no character there and the replacement stands for it.
template <class Codec>
struct UnicodeSource {
  using C = Codec;
  static constexpr bool kNeedsTable = false;
  static bool ToUnicode(const Decoded& d, const CodePageTable*, uint32_t* cp) {
    *cp = d.code;
    return d.valid;
  }
};
struct SjisSource {
  using C = Codec932;
  static constexpr bool kNeedsTable = true;
  static bool ToUnicode(const Decoded& d, const CodePageTable* t, uint32_t* cp) {
    const uint32_t u = t->toUnicode[d.code & 0xFFFF];
    *cp = u != 0 ? u : kReplacementChar;
    return u != 0;
  }
};

// Targets: map a code point into the target's code; `held` is false when the code point is
// the replacement standing for what the source holds no character for.
template <class Codec>
struct UnicodeTarget {
  using C = Codec;
  static constexpr bool kNeedsTable = false;
  static CharMapping Map(uint32_t cp, bool, const CodePageTable*, uint32_t* out) {
    *out = cp;
    return Codec::Length(cp) != 0 ? kCharKept : kCharDropped;
  }
};
struct SjisTarget {
  using C = Codec932;
  static constexpr bool kNeedsTable = true;
  static CharMapping Map(uint32_t cp, bool, const CodePageTable* t, uint32_t* out) {
    *out = cp <= 0xFFFF ? t->fromUnicode[cp] : 0;
    if (*out != 0) return kCharKept;
    *out = kDefaultChar;
    return kCharReplaced;
  }
};
// ASCII keeps code points up to 255 and drops the others; a replacement for what the source
// holds no character for becomes '?', while a U+FFFD that the text itself holds is dropped
// like any other code point above 255.
struct AsciiTarget {
  using C = CodecSingleByte;
  static constexpr bool kNeedsTable = false;
  static CharMapping Map(uint32_t cp, bool held, const CodePageTable*, uint32_t* out) {
    if (!held) {
      *out = kDefaultChar;
      return kCharReplaced;
    }
    *out = cp;
    return cp <= 255 ? kCharKept : kCharDropped;
  }
};

template <class Source, class Target>
int32_t ConvertDirect(const uint8_t* source, int32_t sourceUnits, uint8_t* dest, uint64_t destBytes, bool exact) {
  constexpr uint64_t kTerminator = uint64_t(Target::C::kUnit);
  constexpr uint64_t kSourceUnit = uint64_t(Source::C::kUnit);
  if (dest && destBytes < kTerminator) return 0;
  const CodePageTable* sjis = Source::kNeedsTable || Target::kNeedsTable ? TableOf(TCF_SHIFTJIS) : nullptr;
  const bool ascii = AsciiMapsToItself(sjis, sjis);
  bool limited = sourceUnits >= 0;
  uint64_t left = limited ? uint64_t(sourceUnits) : kNoLimit;
  uint64_t used = 0;
  while (left > 0) {
    if (ascii) {
      // A run of ASCII: every character has the target's shortest length, so those past
      // the room are passed over, as one by one.
      constexpr uint64_t kAsciiBytes = uint64_t(Target::C::kUnit);
      const uint64_t room = dest ? (destBytes - used - kTerminator) / kAsciiBytes : 0;
      uint64_t written = 0;
      const uint64_t run =
          CopyAsciiRun<typename Source::C, typename Target::C>(source, left, dest ? dest + used : nullptr, room, &written);
      source += run * kSourceUnit;
      if (limited) left -= run;
      used += written * kAsciiBytes;
      if (left == 0) break;
    }
    Decoded d = Source::C::Read(source, left);
    if (d.units <= 0) break;
    source += uint64_t(d.units) * kSourceUnit;
    if (limited) left -= uint64_t(d.units);
    uint32_t cp;
    const bool held = Source::ToUnicode(d, sjis, &cp);
    uint32_t code;
    const CharMapping mapping = Target::Map(cp, held, sjis, &code);
    if (exact && (!held || mapping != kCharKept)) return -1;
    if (mapping == kCharDropped) continue;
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
