// ZkChar: character-code formats, CharCodeState, the code-page tables, per-character
// decoding and encoding, and ConvertCodeString's same-format copy and general path (the
// direct converters are in ZkCharConvert.cpp).
// Depends on: ZkCharCodec.h; the code-page tables and the OEM code page come from
// CharCodePlatform (the Windows half, ZkCharWin.cpp, in the product; none natively).
#include "ZkChar.h"

#include "ZkCharCodec.h"

using namespace zkchar;

CharCodeState g_CharCodeState = {0, 0, 0};

#if !defined(MORVANE_HOST_BUILD)
int32_t CharCodePF_MultiByteToWide(uint32_t codePage, const uint8_t* text, ZkWChar* out, int32_t outUnits);
uint32_t CharCodePF_GetOEMCodePage();
#endif

namespace {

#if defined(MORVANE_HOST_BUILD)
// Without these hooks BuildTable stores just the eight ISO 8859-15 replacements, and
// ApplyDefaultCodeFormats falls back to Shift-JIS.
const CharCodePlatform kBuiltInPlatform = {nullptr, nullptr};
#else
const CharCodePlatform kBuiltInPlatform = {CharCodePF_MultiByteToWide, CharCodePF_GetOEMCodePage};
#endif

struct CharCodeLayer {
  CharCodePlatform platform;
  int32_t started;
};
CharCodeLayer g_CharCodeLayer = {kBuiltInPlatform, 0};

// The six table formats, in table order. 256 KiB each, filled once and kept.
const int32_t kTableFormats[6] = {TCF_SHIFTJIS, TCF_GB2312, TCF_UHC, TCF_BIG5, TCF_WINDOWS_1252, TCF_ISO_IEC_8859_15};
// Indexed by a format's position in kTableFormats, so the two arrays must keep the same length and
// order.
CodePageTable g_CodePageTables[6];

int32_t TableIndex(int32_t format) {
  for (int32_t i = 0; i < 6; i++) {
    if (kTableFormats[i] == format) return i;
  }
  // TableOf turns this into null, which the conversion code takes to mean a UTF format, ASCII or
  // an unsupported format.
  return -1;
}

// Writes both directions at once. An entry of 0 means no mapping, and a later call for the same
// Unicode value overwrites the reverse entry, which is why the order of calls in BuildTable
// matters.
void StoreMapping(CodePageTable& t, uint32_t code, uint32_t unicode) {
  t.toUnicode[code] = uint16_t(unicode);
  t.fromUnicode[unicode & 0xFFFF] = uint16_t(code);
}

void BuildTable(CodePageTable& t, int32_t format) {
  const CharCodePlatform& pf = g_CharCodeLayer.platform;
  if (pf.MultiByteToWide) {
    // 8859-15 is the 1252 table with eight replacements.
    uint32_t codePage = format == TCF_ISO_IEC_8859_15 ? uint32_t(TCF_WINDOWS_1252) : uint32_t(format);
    bool doubleByte = format == TCF_SHIFTJIS || format == TCF_GB2312 || format == TCF_UHC || format == TCF_BIG5;
    uint32_t last = doubleByte ? 65535 : 255;
    // Ascending order, so that a code point reached by several codes keeps the highest.
    for (uint32_t i = 0; i <= last; i++) {
      // The bytes left at 0 terminate the text for the platform call: code 0x41 becomes 41 00 00,
      // and code 0x82A0 becomes 82 A0 00.
      uint8_t text[3] = {0, 0, 0};
      if (i < 256) {
        text[0] = uint8_t(i);
      } else {
        uint32_t lead = i >> 8;
        // A code whose high byte cannot lead a character in this page is skipped, and its entry
        // stays 0, which readers take as unmapped.
        if (format == TCF_SHIFTJIS ? !IsLeadByte932(lead) : !IsLeadByteCjk(lead)) continue;
        text[0] = uint8_t(lead);
        text[1] = uint8_t(i);
      }
      ZkWChar wide[8];
      // Just the first wide unit is kept, since a table entry has 16 bits. A refused code returns
      // 0 and stores nothing.
      if (pf.MultiByteToWide(codePage, text, wide, 8) > 0) StoreMapping(t, i, uint16_t(wide[0]));
    }
  }
  // Must come after the loop above, because it overwrites entries taken from 1252: code 0xA4 ends
  // up as U+20AC. It needs no platform.
  if (format == TCF_ISO_IEC_8859_15) {
    static const uint16_t kReplaced[8][2] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                             {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};
    for (const auto& r : kReplaced) StoreMapping(t, r[0], r[1]);
  }
  // Two threads may build the same table at once; they write the same values, and readers
  // see the flag only after the whole table.
  t.built.store(1, std::memory_order_release);
}

bool IsUtfFormat(int32_t format) {
  return format == TCF_UTF8 || format == TCF_UTF16LE || format == TCF_UTF16BE || format == TCF_UTF32LE ||
         format == TCF_UTF32BE;
}

// Decodes one character with at most `limit` units readable.
Decoded Decode(const uint8_t* p, int32_t format, uint64_t limit) {
  // The units in the result are code units, not bytes, so callers multiply them by GetCodeUnitSize
  // before moving a byte pointer.
  switch (format) {
    case TCF_SHIFTJIS:
      return Codec932::Read(p, limit);
    case TCF_GB2312:
    case TCF_UHC:
    case TCF_BIG5:
      return CodecDoubleByte::Read(p, limit);
    case TCF_WINDOWS_1252:
    case TCF_ISO_IEC_8859_15:
    case TCF_ASCII:
      return CodecSingleByte::Read(p, limit);
    case TCF_UTF8:
      return CodecUtf8::Read(p, limit);
    case TCF_UTF16LE:
      return CodecUtf16<false>::Read(p, limit);
    case TCF_UTF16BE:
      return CodecUtf16<true>::Read(p, limit);
    case TCF_UTF32LE:
      return CodecUtf32<false>::Read(p, limit);
    case TCF_UTF32BE:
      return CodecUtf32<true>::Read(p, limit);
    default:
      // Kept apart from 0 units, which marks the terminator. Loops stop on both, but
      // GetCodeCharBytes and ReadCodeChar report them differently.
      return {0, -1};
  }
}

// Encoded length in bytes, 0 when the code cannot be encoded; stores when p is set.
template <class Codec>
int32_t Encode(uint32_t code, uint8_t* p, uint64_t room) {
  int32_t n = Codec::Length(code);
  // The room is tested before Store, so a character that does not fit leaves the destination
  // untouched.
  if (n == 0 || uint64_t(n) > room) return 0;
  if (p) Codec::Store(p, code, n);
  return n;
}

int32_t EncodeChar(uint32_t code, int32_t format, uint8_t* p, uint64_t room) {
  switch (format) {
    case TCF_SHIFTJIS:
    case TCF_GB2312:
    case TCF_UHC:
    case TCF_BIG5:
      // The four double-byte pages share one codec for writing, although Decode reads Shift-JIS
      // with a codec of its own.
      return Encode<Codec932>(code, p, room);
    case TCF_WINDOWS_1252:
    case TCF_ISO_IEC_8859_15:
    case TCF_ASCII:
      return Encode<CodecSingleByte>(code, p, room);
    case TCF_UTF8:
      return Encode<CodecUtf8>(code, p, room);
    case TCF_UTF16LE:
      return Encode<CodecUtf16<false>>(code, p, room);
    case TCF_UTF16BE:
      return Encode<CodecUtf16<true>>(code, p, room);
    case TCF_UTF32LE:
      return Encode<CodecUtf32<false>>(code, p, room);
    case TCF_UTF32BE:
      return Encode<CodecUtf32<true>>(code, p, room);
    default:
      return 0;
  }
}

// Builds the value byte by byte, so the text needs no alignment.
uint32_t LoadUnit(const uint8_t* p, int32_t unit) {
  if (unit == 1) return p[0];
  if (unit == 2) return uint32_t(p[0]) | uint32_t(p[1]) << 8;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies unit by unit without decoding, so malformed sequences pass through unchanged and a limit
// or a small destination may cut a character of several units. With a null destination it just
// counts.
int32_t CopySameFormat(const uint8_t* source, int32_t sourceUnits, int32_t format, uint8_t* dest, uint64_t destBytes) {
  int32_t unit = GetCodeUnitSize(format);
  if (unit < 0) return -1;
  if (dest && destBytes < uint64_t(unit)) return 0;
  uint64_t limit = sourceUnits < 0 ? kNoLimit : uint64_t(sourceUnits);
  uint64_t copied = 0;
  // The byte order does not matter for the zero test, so units are compared as stored.
  while (copied < limit && LoadUnit(source + copied * unit, unit) != 0) {
    if (dest) {
      // Room is needed for this unit and the terminator. With 2-byte units and destBytes = 6, two
      // units are copied, the third would need 8 bytes, and the terminator fills bytes 4 and 5.
      if ((copied + 2) * unit > destBytes) break;
      for (int32_t b = 0; b < unit; b++) dest[copied * unit + b] = source[copied * unit + b];
    }
    copied++;
  }
  if (dest) {
    for (int32_t b = 0; b < unit; b++) dest[copied * unit + b] = 0;
  }
  return int32_t((copied + 1) * unit);
}

// How the general path writes a decoded character in the target: a code without a character
// in its table, and a malformed sequence, become the replacement; what a code page lacks
// becomes its default character; ASCII takes the raw byte of a table format and the code
// points up to 255 of the UTF formats, and drops the rest.
CharMapping MapForString(const Decoded& d, int32_t from, int32_t to, uint32_t* out) {
  *out = d.code;
  // An ASCII source skips the tables, so its raw byte is handed on as the code for whatever
  // target.
  if (from == TCF_ASCII) return kCharKept;
  const CodePageTable* fromTable = TableOf(from);
  const CodePageTable* toTable = TableOf(to);
  uint32_t u = d.code;
  bool held = d.valid;
  if (fromTable) {
    // A code of two bytes, such as 0x82A0, is above 255 and is dropped.
    if (to == TCF_ASCII) return d.code <= 255 ? kCharKept : kCharDropped;
    u = d.code <= 0xFFFF ? fromTable->toUnicode[d.code] : 0;
    // For a table source the entry alone decides and d.valid is not consulted: a code without an
    // entry counts as not held.
    held = u != 0;
  } else if (!IsUtfFormat(from)) {
    return kCharDropped;
  }
  if (!held) u = kReplacementChar;
  if (toTable) {
    *out = u <= 0xFFFF ? toTable->fromUnicode[u] : 0;
    // Testing held as well makes a malformed character become the default character even if the
    // target page has a code for U+FFFD.
    if (*out != 0 && held) return kCharKept;
    *out = kDefaultChar;
    return kCharReplaced;
  }
  *out = u;
  if (to == TCF_ASCII) {
    if (!held) *out = kDefaultChar;
    // From a UTF format U+00E9 is kept as byte 0xE9, U+3042 is dropped, and a malformed sequence
    // becomes the default character set above.
    return !held ? kCharReplaced : u <= 255 ? kCharKept : kCharDropped;
  }
  if (!IsUtfFormat(to)) return kCharDropped;
  return held ? kCharKept : kCharReplaced;
}

int32_t ConvertGeneral(const uint8_t* source, int32_t sourceUnits, int32_t from, uint8_t* dest, uint64_t destBytes,
                       int32_t to, bool exact) {
  // Measures the target's terminator, which also tests the target: a format that EncodeChar does
  // not know gives length 0 and ends the conversion.
  int32_t terminator = EncodeChar(0, to, nullptr, kNoLimit);
  if (terminator == 0) return 0;
  if (dest && destBytes < uint64_t(terminator)) return 0;
  int32_t sourceUnit = GetCodeUnitSize(from);
  bool limited = sourceUnits >= 0;
  // Without a limit this value is never reduced, so the source must have a terminator to end the
  // loop.
  uint64_t left = limited ? uint64_t(sourceUnits) : kNoLimit;
  uint64_t used = 0;
  while (sourceUnit > 0 && left > 0) {
    Decoded d = Decode(source, from, left);
    if (d.units <= 0) break;
    source += uint64_t(d.units) * sourceUnit;
    if (limited) left -= uint64_t(d.units);
    uint32_t code;
    const CharMapping mapping = MapForString(d, from, to, &code);
    // On -1 the destination may already hold the characters before this one, with no terminator
    // after them, so callers must not use its content.
    if (exact && mapping != kCharKept) return -1;
    if (mapping == kCharDropped) continue;
    int32_t n = EncodeChar(code, to, nullptr, kNoLimit);
    if (n == 0) {  // not encodable in the target: dropped
      if (exact) return -1;
      continue;
    }
    if (dest) {
      // Leaves room for the terminator and never splits a character. With two 3-byte UTF-8
      // characters and destBytes = 6, the first needs 4 bytes in all and is written, the second
      // would need 7 and ends the loop. The cut text is still returned as a success, with length
      // 4.
      if (used + n + terminator > destBytes) break;
      EncodeChar(code, to, dest + used, kNoLimit);
      used += n;
      // Just the terminator still fits, so decoding more of the source could not add anything.
      if (used + terminator == destBytes) break;
    } else {
      used += n;
    }
  }
  // Always fits: the check at the top covers an empty result, and the loop reserves these bytes
  // before each character.
  if (dest) EncodeChar(0, to, dest + used, kNoLimit);
  return int32_t(used + terminator);
}

int32_t Convert(const void* source, int32_t sourceUnits, int32_t from, void* dest, uint64_t destBytes, int32_t to,
                bool exact) {
  const uint8_t* src = static_cast<const uint8_t*>(source);
  uint8_t* dst = static_cast<uint8_t*>(dest);
  // Both calls are made for their side effect: the tables of the two formats are built before a
  // direct converter runs. Formats without a table just give null.
  TableOf(from);
  TableOf(to);
  // Tested first, so an unsupported format copied to itself returns -1. The exact flag is not
  // passed on, because a copy replaces and drops nothing.
  if (from == to) return CopySameFormat(src, sourceUnits, from, dst, destBytes);
  if (DirectCodeConverter direct = CharCode_FindDirectConverter(from, to)) {
    return direct(src, sourceUnits, dst, destBytes, exact);
  }
  // An unsupported source decodes nothing and so gives just a terminator.
  return ConvertGeneral(src, sourceUnits, from, dst, destBytes, to, exact);
}

}  // namespace

const CodePageTable* zkchar::TableOf(int32_t format) {
  int32_t i = TableIndex(format);
  if (i < 0) return nullptr;
  CodePageTable& t = g_CodePageTables[i];
  // The acquire load pairs with the release store in BuildTable: a thread that sees the flag set
  // also sees the finished table. The returned pointer refers to static storage and must not be
  // freed.
  if (t.built.load(std::memory_order_acquire) == 0) BuildTable(t, format);
  return &t;
}

void SetCharCodePlatform(const CharCodePlatform* platform) {
  g_CharCodeLayer.platform = platform ? *platform : kBuiltInPlatform;
  for (CodePageTable& t : g_CodePageTables) {
    t.built.store(0, std::memory_order_relaxed);
    // Clearing the flag alone is not enough. BuildTable writes just the codes the platform
    // accepts, so mappings of the former platform would survive in the gaps.
    for (uint32_t i = 0; i < 65536; i++) t.toUnicode[i] = t.fromUnicode[i] = 0;
  }
}

int32_t ApplyDefaultCodeFormats() {
  // A character set already chosen blocks the defaults as a whole, so later calls change nothing.
  if (g_CharCodeState.charSet != 0) return 0;
  g_CharCodeState.wideFormat = TCF_UTF16LE;
  uint32_t oem = g_CharCodeLayer.platform.GetOEMCodePage ? g_CharCodeLayer.platform.GetOEMCodePage() : 0;
  // The OEM code page decides, not the ANSI one.
  switch (oem) {
    case 936:
      g_CharCodeState.charSet = TCS_GB2312;
      break;
    case 949:
      g_CharCodeState.charSet = TCS_HANGUL;
      break;
    case 950:
      g_CharCodeState.charSet = TCS_BIG5;
      break;
    case 1252:
      g_CharCodeState.charSet = TCS_WINDOWS_1252;
      break;
    case 32764:
      g_CharCodeState.charSet = TCS_ISO_IEC_8859_15;
      break;
    default:
      // Any other code page, such as 437, and the 0 of a missing hook end here. The variable is
      // overwritten because it is stored as the char format below; this works since the format
      // constants accepted above equal the case numbers.
      oem = TCF_SHIFTJIS;
      g_CharCodeState.charSet = TCS_SHIFTJIS;
      break;
  }
  g_CharCodeState.charFormat = int32_t(oem);
  return 0;
}

int32_t BaseFn_SetCharCodeFormat(int32_t format) {
  g_CharCodeState.charFormat = format;
  switch (format) {
    case TCF_GB2312:
      g_CharCodeState.charSet = TCS_GB2312;
      break;
    case TCF_UHC:
      g_CharCodeState.charSet = TCS_HANGUL;
      break;
    case TCF_BIG5:
      g_CharCodeState.charSet = TCS_BIG5;
      break;
    case TCF_WINDOWS_1252:
      g_CharCodeState.charSet = TCS_WINDOWS_1252;
      break;
    case TCF_ISO_IEC_8859_15:
      g_CharCodeState.charSet = TCS_ISO_IEC_8859_15;
      break;
    case TCF_UTF8:
      g_CharCodeState.charSet = TCS_UTF8;
      break;
    case TCF_SHIFTJIS:
      g_CharCodeState.charSet = TCS_SHIFTJIS;
      break;
    default:
      // Formats without a character set of their own, such as ASCII or UTF-16, keep the current
      // one. The field must not stay 0, or ApplyDefaultCodeFormats could later replace the format
      // just stored.
      if (g_CharCodeState.charSet == 0) g_CharCodeState.charSet = TCS_SHIFTJIS;
      break;
  }
  // The character set is now nonzero, so ApplyDefaultCodeFormats will return early and can no
  // longer fill in this field.
  if (g_CharCodeState.wideFormat == 0) g_CharCodeState.wideFormat = TCF_UTF16LE;
  return 0;
}

int32_t BaseFn_SetWideCharCodeFormat(int32_t format) {
  g_CharCodeState.wideFormat = format;
  return 0;
}

int32_t BaseFn_SetCharSet(int32_t charSet) {
  g_CharCodeState.charSet = charSet;
  return 0;
}

int32_t BaseFn_GetCharSet() { return g_CharCodeState.charSet; }

int32_t BaseFn_GetCharCodeFormat() { return g_CharCodeState.charFormat; }

int32_t StartCharCodeSystem() {
  g_CharCodeLayer.started = 1;
  return 0;
}

int32_t CharCode_CharFormat() {
  if (g_CharCodeState.charFormat == 0) ApplyDefaultCodeFormats();
  return g_CharCodeState.charFormat;
}

int32_t CharCode_WideFormat() {
  if (g_CharCodeState.wideFormat == 0) ApplyDefaultCodeFormats();
  return g_CharCodeState.wideFormat;
}

// Doubles as the test for a supported format: callers check for -1 before they decode or move a
// pointer.
int32_t GetCodeUnitSize(int32_t format) {
  switch (format) {
    case TCF_SHIFTJIS:
    case TCF_GB2312:
    case TCF_UHC:
    case TCF_BIG5:
    case TCF_WINDOWS_1252:
    case TCF_ISO_IEC_8859_15:
    case TCF_ASCII:
    case TCF_UTF8:
      return 1;
    case TCF_UTF16LE:
    case TCF_UTF16BE:
      return 2;
    case TCF_UTF32LE:
    case TCF_UTF32BE:
      return 4;
    default:
      return -1;
  }
}

int32_t GetCodeCharBytes(const void* p, int32_t format) {
  int32_t unit = GetCodeUnitSize(format);
  if (unit < 0) return -1;
  // No limit is given, so p must point into zero-terminated text.
  Decoded d = Decode(static_cast<const uint8_t*>(p), format, kNoLimit);
  if (d.units < 0) return -1;
  // The terminator is one unit long.
  return (d.units == 0 ? 1 : d.units) * unit;
}

uint32_t ReadCodeChar(const void* p, int32_t format, int32_t* bytes) {
  int32_t unit = GetCodeUnitSize(format);
  Decoded d = unit < 0 ? Decoded{0, -1} : Decode(static_cast<const uint8_t*>(p), format, kNoLimit);
  // Three cases: an unsupported format gives 0 bytes, the terminator one unit, and a character its
  // units times the unit size. Code 0 with a nonzero count therefore means the end of the text.
  int32_t n = d.units < 0 ? 0 : d.units == 0 ? unit : d.units * unit;
  if (bytes) *bytes = n;
  return d.units < 0 ? 0 : d.code;
}

int32_t WriteCodeChar(uint32_t code, int32_t format, void* dest, uint64_t room) {
  return EncodeChar(code, format, static_cast<uint8_t*>(dest), room);
}

int32_t WriteCodeCharUnbounded(uint32_t code, int32_t format, void* dest) {
  // The caller must have made sure that the whole encoded character fits.
  return EncodeChar(code, format, static_cast<uint8_t*>(dest), kNoLimit);
}

void* GetCodeStringCharPtr(const void* s, int32_t format, int64_t index) {
  int32_t unit = GetCodeUnitSize(format);
  if (unit < 0 || index < 0) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(s);
  for (int64_t i = 0; i < index; i++) {
    Decoded d = Decode(p, format, kNoLimit);
    // Meeting the terminator before the index is reached means the index is too large. For "ab",
    // index 2 ends the loop at the terminator and returns its address, while index 3 decodes it
    // and returns null. Each call walks from the start, so the cost grows with the index.
    if (d.units <= 0) return nullptr;
    p += d.units * unit;
  }
  return const_cast<uint8_t*>(p);
}

int64_t CountCodeStringChars(const void* s, int32_t format) {
  int32_t unit = GetCodeUnitSize(format);
  if (unit < 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(s);
  int64_t count = 0;
  for (;;) {
    Decoded d = Decode(p, format, kNoLimit);
    // Stops at the terminator, so the text must have one.
    if (d.units <= 0) return count;
    p += d.units * unit;
    count++;
  }
}

uint64_t ExpandToCodePoints(const void* s, int32_t format, uint32_t* out) {
  int32_t unit = GetCodeUnitSize(format);
  const uint8_t* p = static_cast<const uint8_t*>(s);
  uint64_t count = 0;
  // An unsupported format has unit -1 and skips the loop: the result is an empty text, a single 0
  // and a return value of 4.
  while (unit > 0) {
    Decoded d = Decode(p, format, kNoLimit);
    if (d.units <= 0) break;
    if (out) out[count] = d.code;
    p += d.units * unit;
    count++;
  }
  if (out) out[count] = 0;
  // The size is in bytes: three characters give 16. Call with a null destination first to learn
  // how much room is needed.
  return (count + 1) * 4;
}

// Works on code values and goes through Unicode when either side has a table. Equal formats and an
// ASCII source return the code unchecked.
uint32_t ConvertCharCode(uint32_t code, int32_t from, int32_t to) {
  if (from == to) return code;
  if (from == TCF_ASCII) return code;
  const CodePageTable* fromTable = TableOf(from);
  const CodePageTable* toTable = TableOf(to);
  if (fromTable) {
    if (to == TCF_ASCII) return code <= 255 ? code : 0;
    // The range test keeps the index inside the 65536 entries; a larger code counts as unmapped.
    uint32_t u = code > 0xFFFF ? 0 : fromTable->toUnicode[code];
    if (toTable) return toTable->fromUnicode[u];
    return IsUtfFormat(to) ? u : 0;
  }
  if (IsUtfFormat(from)) {
    // The tables cover 16-bit values, so a code point above U+FFFF has no counterpart in a code
    // page.
    if (toTable) return code <= 0xFFFF ? toTable->fromUnicode[code] : 0;
    if (IsUtfFormat(to)) return code;
    if (to == TCF_ASCII) return code <= 255 ? code : 0;
  }
  return 0;
}

uint32_t CharCode_ReplacementChar(int32_t format) { return IsUtfFormat(format) ? kReplacementChar : kDefaultChar; }

int32_t ConvertCodeString(const void* source, int32_t sourceUnits, int32_t from, void* dest, uint64_t destBytes,
                          int32_t to) {
  return Convert(source, sourceUnits, from, dest, destBytes, to, false);
}

int32_t ConvertCodeStringExact(const void* source, int32_t sourceUnits, int32_t from, void* dest, uint64_t destBytes,
                               int32_t to) {
  // The flag makes the general path return -1 at the first character that would be replaced or
  // dropped; a same-format copy ignores it.
  return Convert(source, sourceUnits, from, dest, destBytes, to, true);
}
