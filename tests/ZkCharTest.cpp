// Character-code formats: defaults, per-character decoding and encoding, character
// mapping, string conversion (same format, direct converters, general path), the code-page
// tables, and reads that must stop at a terminator or a unit limit in front of a guard page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZkChar.h"
#include "ZkCharTestSupport.h"

using zktest::Body;
using zktest::Encode;
using zktest::GuardedBuffer;

namespace {

using Bytes = std::vector<uint8_t>;

class ZkChar : public ::testing::Test {
 protected:
  void SetUp() override { zktest::UseTestCodePages(); }
};

// Converts and returns the bytes written (terminator included) or an empty vector.
Bytes Convert(const Bytes& source, int32_t from, int32_t to, size_t room, int32_t units = -1,
              int32_t* result = nullptr) {
  Bytes out(room + 8, 0xEE);
  int32_t n = ConvertCodeString(source.data(), units, from, out.data(), room, to);
  if (result) *result = n;
  for (size_t i = room; i < out.size(); i++) EXPECT_EQ(out[i], 0xEE) << "written past the room";
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// --- Settings --------------------------------------------------------------------------

uint32_t g_fakeOem = 0;
int32_t NoTables(uint32_t, const uint8_t*, ZkWChar*, int32_t) { return 0; }
uint32_t FakeOem() { return g_fakeOem; }

TEST_F(ZkChar, DefaultsFollowTheOemCodePage) {
  struct Row {
    uint32_t oem;
    int32_t charSet, charFormat;
  };
  const Row rows[] = {{949, TCS_HANGUL, 949},      {936, TCS_GB2312, 936},
                      {950, TCS_BIG5, 950},        {1252, TCS_WINDOWS_1252, 1252},
                      {32764, TCS_ISO_IEC_8859_15, 32764}, {932, TCS_SHIFTJIS, 932},
                      {437, TCS_SHIFTJIS, 932},    {65001, TCS_SHIFTJIS, 932}};
  const CharCodePlatform fake = {NoTables, FakeOem};
  SetCharCodePlatform(&fake);
  for (const Row& r : rows) {
    g_fakeOem = r.oem;
    g_CharCodeState = {0, 0, 0};
    ApplyDefaultCodeFormats();
    EXPECT_EQ(g_CharCodeState.charSet, r.charSet) << r.oem;
    EXPECT_EQ(g_CharCodeState.charFormat, r.charFormat) << r.oem;
    EXPECT_EQ(g_CharCodeState.wideFormat, TCF_UTF16LE) << r.oem;
  }
  // A char set set first keeps everything as it is.
  g_CharCodeState = {TCS_UTF8, 0, 0};
  ApplyDefaultCodeFormats();
  EXPECT_EQ(g_CharCodeState.charFormat, 0);
  EXPECT_EQ(g_CharCodeState.wideFormat, 0);
  // The lazy readers apply the defaults only while a field is 0.
  g_CharCodeState = {0, 0, 0};
  g_fakeOem = 936;
  EXPECT_EQ(BaseFn_GetCharCodeFormat(), 0);
  EXPECT_EQ(CharCode_CharFormat(), 936);
  EXPECT_EQ(CharCode_WideFormat(), TCF_UTF16LE);
  g_CharCodeState = {0, 0, 0};
  SetCharCodePlatform(nullptr);
  zktest::UseTestCodePages();
}

TEST_F(ZkChar, SettingTheCharFormatSetsTheCharSet) {
  struct Row {
    int32_t before, format, charSet;
  };
  const Row rows[] = {{0, 936, TCS_GB2312},  {0, 949, TCS_HANGUL},      {0, 950, TCS_BIG5},
                      {0, 1252, TCS_WINDOWS_1252}, {0, 32764, TCS_ISO_IEC_8859_15}, {0, 65001, TCS_UTF8},
                      {5, 932, TCS_SHIFTJIS}, {0, 1200, TCS_SHIFTJIS}, {5, 1200, 5}};
  for (const Row& r : rows) {
    g_CharCodeState = {r.before, 0, 0};
    BaseFn_SetCharCodeFormat(r.format);
    EXPECT_EQ(g_CharCodeState.charFormat, r.format);
    EXPECT_EQ(BaseFn_GetCharSet(), r.charSet) << r.format;
    EXPECT_EQ(g_CharCodeState.wideFormat, TCF_UTF16LE);
  }
  g_CharCodeState = {0, 0, TCF_UTF32LE};
  BaseFn_SetCharCodeFormat(TCF_UTF8);
  EXPECT_EQ(g_CharCodeState.wideFormat, TCF_UTF32LE);
  g_CharCodeState = {0, 0, 0};
}

// --- Per character ---------------------------------------------------------------------

TEST_F(ZkChar, UnitSizes) {
  const int32_t one[] = {932, 936, 949, 950, 1252, 32764, 32765, 65001};
  for (int32_t f : one) EXPECT_EQ(GetCodeUnitSize(f), 1) << f;
  EXPECT_EQ(GetCodeUnitSize(1200), 2);
  EXPECT_EQ(GetCodeUnitSize(1201), 2);
  EXPECT_EQ(GetCodeUnitSize(32766), 4);
  EXPECT_EQ(GetCodeUnitSize(32767), 4);
  EXPECT_EQ(GetCodeUnitSize(437), -1);
  EXPECT_EQ(GetCodeUnitSize(0), -1);
}

TEST_F(ZkChar, ReadsOneCharacter) {
  struct Row {
    int32_t format;
    Bytes bytes;  // padded with zeros by the test
    uint32_t code;
    int32_t count;      // ReadCodeChar's byte count
    int32_t charBytes;  // GetCodeCharBytes
  };
  const Row rows[] = {
      {65001, {0xE3, 0x81, 0x82}, 0x3042, 3, 3},
      {65001, {0x41}, 0x41, 1, 1},
      {65001, {0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4, 4},
      {65001, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 0x7FFFFFFF, 6, 6},
      {65001, {0xF8, 0x88, 0x80, 0x80, 0x80}, 0x200000, 5, 5},
      // A malformed sequence is one U+FFFD as long as the valid start it holds.
      {65001, {0x80, 0x41}, 0xFFFD, 1, 1},       // cannot start a sequence
      {65001, {0xFE}, 0xFFFD, 1, 1},
      {65001, {}, 0, 1, 1},                      // terminator
      {65001, {0xE3, 0x81}, 0xFFFD, 2, 2},       // cut short by the terminator
      {65001, {0xE3, 0x41, 0x42}, 0xFFFD, 1, 1},  // a lead without its following bytes
      {65001, {0xC0, 0xAF}, 0xFFFD, 1, 1},       // overlong '/'
      {65001, {0xE0, 0x80, 0xAF}, 0xFFFD, 1, 1},  // overlong '/'
      {65001, {0xED, 0xA0, 0x80}, 0xFFFD, 1, 1},  // a UTF-16 surrogate
      {65001, {0xF0, 0x9F, 0x41}, 0xFFFD, 2, 2},
      {1200, {0x3D, 0xD8, 0x00, 0xDE}, 0x1F600, 4, 4},
      {1200, {0x42, 0x30}, 0x3042, 2, 2},
      {1200, {0x00, 0xDC}, 0xFFFD, 2, 2},        // a lone low surrogate
      {1200, {0x3D, 0xD8}, 0xFFFD, 2, 2},        // a high surrogate before the terminator
      {1200, {0x00, 0xD8, 0x41, 0x00}, 0xFFFD, 2, 2},  // ... or before another character
      {1200, {}, 0, 2, 2},
      {1201, {0xD8, 0x3D, 0xDE, 0x00}, 0x1F600, 4, 4},
      {32766, {0x00, 0xF6, 0x01, 0x00}, 0x1F600, 4, 4},
      {32767, {0x00, 0x01, 0xF6, 0x00}, 0x1F600, 4, 4},
      {32766, {}, 0, 4, 4},
      {932, {0x82, 0xA0}, 0x82A0, 2, 2},
      {932, {0xB1}, 0xB1, 1, 1},                 // half-width katakana: one byte
      {932, {0xA0}, 0xA0, 1, 1},
      {932, {0x82}, 0x82, 1, 1},                 // a lead byte alone, which maps to nothing
      {932, {0x82, 0x20}, 0x82, 1, 1},           // no second byte below 0x40
      {936, {0xB0, 0xA1}, 0xB0A1, 2, 2},
      {936, {0x80, 0x41}, 0x80, 1, 1},           // 0x80 is a character of its own
      {936, {0x81, 0x41}, 0x8141, 2, 2},
      {936, {0xFF, 0x41}, 0xFF, 1, 1},
      {950, {0x80, 0x41}, 0x80, 1, 1},
      {949, {0x80}, 0x80, 1, 1},
      {949, {0x41}, 0x41, 1, 1},
      {950, {0xA4, 0x40}, 0xA440, 2, 2},
      {1252, {0x80}, 0x80, 1, 1},
      {32764, {0xA4}, 0xA4, 1, 1},
      {32765, {0xE9}, 0xE9, 1, 1},
      {437, {0x41}, 0, 0, -1},
  };
  for (const Row& r : rows) {
    Bytes b = r.bytes;
    b.resize(b.size() + 8, 0);
    int32_t count = -7;
    EXPECT_EQ(ReadCodeChar(b.data(), r.format, &count), r.code) << r.format << " row " << (&r - rows);
    EXPECT_EQ(count, r.count) << r.format << " row " << (&r - rows);
    EXPECT_EQ(GetCodeCharBytes(b.data(), r.format), r.charBytes) << r.format << " row " << (&r - rows);
  }
}

TEST_F(ZkChar, WritesOneCharacter) {
  struct Row {
    uint32_t code;
    int32_t format;
    Bytes bytes;  // empty: cannot be encoded
  };
  const Row rows[] = {
      {0x1F600, 1200, {0x3D, 0xD8, 0x00, 0xDE}},
      {0x1F600, 1201, {0xD8, 0x3D, 0xDE, 0x00}},
      {0x1F600, 65001, {0xF0, 0x9F, 0x98, 0x80}},
      {0x1F600, 32767, {0x00, 0x01, 0xF6, 0x00}},
      {0x1F600, 32766, {0x00, 0xF6, 0x01, 0x00}},
      {0x10FFFF, 1200, {0xFF, 0xDB, 0xFF, 0xDF}},
      {0x110000, 1200, {}},
      {0x3042, 65001, {0xE3, 0x81, 0x82}},
      {0x7FF, 65001, {0xDF, 0xBF}},
      {0x200000, 65001, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, 65001, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x80000000, 65001, {}},
      {0x82A0, 932, {0x82, 0xA0}},
      {0x41, 932, {0x41}},
      {0x12345, 936, {0x23, 0x45}},  // the low 16 bits, high byte first
      {0x1234, 1252, {0x34}},        // the low eight bits
      {0x20AC, 32765, {0xAC}},
      {0, 32766, {0, 0, 0, 0}},
      {0x41, 437, {}},
  };
  for (const Row& r : rows) {
    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int32_t n = WriteCodeChar(r.code, r.format, out, sizeof out);
    ASSERT_EQ(n, int32_t(r.bytes.size())) << std::hex << r.code << " in " << std::dec << r.format;
    EXPECT_EQ(Bytes(out, out + n), r.bytes) << std::hex << r.code;
    EXPECT_EQ(out[n], 0xEE);
    EXPECT_EQ(WriteCodeChar(r.code, r.format, nullptr, 8), n) << "measuring";
    EXPECT_EQ(WriteCodeCharUnbounded(r.code, r.format, out), n);
    if (n > 0) {
      // One byte too little: nothing written, also when only measuring.
      uint8_t small[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
      EXPECT_EQ(WriteCodeChar(r.code, r.format, small, uint64_t(n - 1)), 0);
      EXPECT_EQ(WriteCodeChar(r.code, r.format, nullptr, uint64_t(n - 1)), 0);
      EXPECT_EQ(small[0], 0xEE);
    }
  }
}

TEST_F(ZkChar, WalksStrings) {
  const std::u32string text = U"aあ😀b";
  const int32_t formats[] = {65001, 1200, 1201, 32766, 32767};
  for (int32_t f : formats) {
    Bytes s = Encode(f, text);
    EXPECT_EQ(CountCodeStringChars(s.data(), f), 4) << f;
    uint8_t* end = s.data() + s.size() - GetCodeUnitSize(f);
    EXPECT_EQ(GetCodeStringCharPtr(s.data(), f, 4), end) << f;
    EXPECT_EQ(GetCodeStringCharPtr(s.data(), f, 5), nullptr) << f;
    EXPECT_EQ(GetCodeStringCharPtr(s.data(), f, 0), s.data()) << f;
    EXPECT_EQ(GetCodeStringCharPtr(s.data(), f, 3), end - Body(f, U"b").size()) << f;
    EXPECT_EQ(ExpandToCodePoints(s.data(), f, nullptr), 20u) << f;
    uint32_t codes[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ExpandToCodePoints(s.data(), f, codes), 20u);
    const uint32_t want[6] = {'a', 0x3042, 0x1F600, 'b', 0, 9};
    for (int i = 0; i < 6; i++) EXPECT_EQ(codes[i], want[i]) << f << " index " << i;
  }
  // A malformed byte is one character, and the walk goes on after it.
  const uint8_t bad[] = {'a', 'b', 0x80, 'c', 0};
  EXPECT_EQ(CountCodeStringChars(bad, 65001), 4);
  EXPECT_EQ(ExpandToCodePoints(bad, 65001, nullptr), 20u);
  uint32_t codes[5] = {};
  ExpandToCodePoints(bad, 65001, codes);
  EXPECT_EQ(codes[2], 0xFFFDu);
  EXPECT_EQ(codes[3], uint32_t('c'));
  EXPECT_EQ(GetCodeStringCharPtr(bad, 65001, 3), bad + 3);
  EXPECT_EQ(GetCodeStringCharPtr(bad, 65001, 4), bad + 4);
  EXPECT_EQ(GetCodeStringCharPtr(bad, 65001, 5), nullptr);
  EXPECT_EQ(CountCodeStringChars(bad, 437), 0);
  EXPECT_EQ(ExpandToCodePoints(bad, 437, nullptr), 4u);
}

// --- Mapping ---------------------------------------------------------------------------

TEST_F(ZkChar, MapsCharactersBetweenFormats) {
  struct Row {
    uint32_t code;
    int32_t from, to;
    uint32_t result;
  };
  const Row rows[] = {
      {0x1F600, 1200, 65001, 0x1F600},  // UTF to UTF: unchanged
      {0x3042, 1200, 932, 0x82A0},
      {0x82A0, 932, 1200, 0x3042},
      {0x82A0, 932, 32766, 0x3042},
      {0x1F600, 65001, 932, 0},         // above the table
      {0x82A0, 932, 32765, 0},          // to ASCII: the raw byte, only up to 255
      {0xB1, 932, 32765, 0xB1},
      {0xE9, 1252, 32765, 0xE9},
      {0x3042, 32765, 1200, 0x3042},    // from ASCII: unchanged whatever the target
      {0xE9, 1200, 32765, 0xE9},
      {0x3042, 1200, 32765, 0},
      {0x80, 1252, 1200, 0x20AC},
      {0x20AC, 1200, 1252, 0x80},
      {0xA4, 32764, 1200, 0x20AC},
      {0x20AC, 1200, 32764, 0xA4},
      {0xA4, 1200, 32764, 0xA4},        // the replaced character still writes as 0xA4
      {0xA6, 32764, 1200, 0x0160},
      {0x80, 1252, 32764, 0xA4},        // through U+20AC, which 8859-15 holds at 0xA4
      {0x41, 932, 1252, 0x41},
      {0x82A0, 932, 1252, 0},           // no such character
      {0x41, 437, 1200, 0},             // unsupported formats
      {0x41, 1200, 437, 0},
      {0x41, 437, 437, 0x41},
      {0x12345678, 932, 932, 0x12345678},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ConvertCharCode(r.code, r.from, r.to), r.result)
        << std::hex << r.code << std::dec << " " << r.from << " -> " << r.to;
  }
}

// --- String conversion -----------------------------------------------------------------

TEST_F(ZkChar, ConvertsBetweenEveryUnicodeFormat) {
  const std::u32string text = U"a\u00E9\u3042\U0001F600z";
  const int32_t formats[] = {65001, 1200, 1201, 32766, 32767};
  for (int32_t from : formats) {
    for (int32_t to : formats) {
      Bytes source = Encode(from, text);
      Bytes want = Encode(to, text);
      EXPECT_EQ(ConvertCodeString(source.data(), -1, from, nullptr, 0, to), int32_t(want.size()))
          << from << " -> " << to;
      EXPECT_EQ(Convert(source, from, to, want.size()), want) << from << " -> " << to;
    }
  }
}

TEST_F(ZkChar, DirectConvertersDropWhatTheTargetCannotHold) {
  const std::u32string text = U"a\u00E9\u3042\uFF71\U0001F600z";
  const int32_t formats[] = {65001, 1200, 1201, 32766, 32767};
  for (int32_t from : formats) {
    Bytes source = Encode(from, text);
    // ASCII keeps code points up to 255.
    EXPECT_EQ(Convert(source, from, TCF_ASCII, 16), Encode(TCF_ASCII, U"a\u00E9z")) << from;
    // What Shift-JIS lacks (é, the code point above the BMP) becomes its default character.
    Bytes sjis = Convert(source, from, TCF_SHIFTJIS, 16);
    EXPECT_EQ(sjis, (Bytes{'a', '?', 0x82, 0xA0, 0xB1, '?', 'z', 0})) << from;
  }
  // Shift-JIS to ASCII compares the Unicode value: half-width katakana are dropped too.
  Bytes sjis = Encode(TCF_SHIFTJIS, U"a\uFF71\u3042b");
  EXPECT_EQ(Convert(sjis, TCF_SHIFTJIS, TCF_ASCII, 16), (Bytes{'a', 'b', 0}));
  // UTF-32 holds any value, UTF-16 nothing above U+10FFFF, UTF-8 nothing with bit 31.
  Bytes big = {0x41, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0x80, 0x42, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Convert(big, TCF_UTF32LE, TCF_UTF16LE, 16), (Bytes{0x41, 0, 0x42, 0, 0, 0}));
  EXPECT_EQ(Convert(big, TCF_UTF32LE, TCF_UTF8, 16), (Bytes{0x41, 0xF4, 0x90, 0x80, 0x80, 0x42, 0}));
}

TEST_F(ZkChar, DirectConvertersSkipWhatDoesNotFitAndGoOn) {
  Bytes source = Encode(TCF_UTF16LE, U"a\u3042b");
  // 'a' fits, the three-byte character does not, 'b' still does.
  EXPECT_EQ(Convert(source, TCF_UTF16LE, TCF_UTF8, 3), (Bytes{'a', 'b', 0}));
  EXPECT_EQ(Convert(source, TCF_UTF16LE, TCF_UTF8, 5), (Bytes{'a', 0xE3, 0x81, 0x82, 0}));
  // The general path stops at the first character that does not fit.
  Bytes w1252 = Encode(TCF_WINDOWS_1252, U"a\u00E9b");
  EXPECT_EQ(Convert(w1252, TCF_WINDOWS_1252, TCF_UTF8, 3), (Bytes{'a', 0}));
  // Null destination: the whole text is counted whatever the size.
  EXPECT_EQ(ConvertCodeString(source.data(), -1, TCF_UTF16LE, nullptr, 1, TCF_UTF8), 6);
  EXPECT_EQ(ConvertCodeString(w1252.data(), -1, TCF_WINDOWS_1252, nullptr, 1, TCF_UTF8), 5);
}

TEST_F(ZkChar, TooSmallForATerminatorWritesNothing) {
  struct Row {
    int32_t from, to;
    uint64_t room;
  };
  const Row rows[] = {{1200, 65001, 0}, {65001, 1200, 1}, {65001, 32766, 3}, {1200, 1200, 1},
                      {1252, 1200, 1},  {932, 32765, 0}};
  for (const Row& r : rows) {
    Bytes source = Encode(r.from, "abc");
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ConvertCodeString(source.data(), -1, r.from, out, r.room, r.to), 0) << r.from << " -> " << r.to;
    EXPECT_EQ(out[0], 0xEE);
  }
}

TEST_F(ZkChar, CasesOfTheConversionRules) {
  Bytes abc = Encode(TCF_SHIFTJIS, "abc");
  EXPECT_EQ(ConvertCodeString(abc.data(), -1, TCF_SHIFTJIS, nullptr, 0, TCF_UTF16LE), 8);
  int32_t n = 0;
  EXPECT_EQ(Convert(abc, TCF_SHIFTJIS, TCF_UTF16LE, 6, -1, &n), Encode(TCF_UTF16LE, "ab"));
  EXPECT_EQ(n, 6);
  Bytes u16 = Encode(TCF_UTF16LE, U"a\u00E9b\u3042");
  EXPECT_EQ(Convert(u16, TCF_UTF16LE, TCF_ASCII, 8), (Bytes{0x61, 0xE9, 0x62, 0}));
  // A source count of 0 gives just a terminator, on every path.
  EXPECT_EQ(Convert(u16, TCF_UTF16LE, TCF_UTF8, 8, 0), (Bytes{0}));
  EXPECT_EQ(Convert(u16, TCF_UTF16LE, TCF_UTF16LE, 8, 0), (Bytes{0, 0}));
  EXPECT_EQ(Convert(u16, TCF_UTF16LE, TCF_WINDOWS_1252, 8, 0), (Bytes{0}));
  // The source count is in units: two UTF-16 units.
  EXPECT_EQ(Convert(u16, TCF_UTF16LE, TCF_UTF8, 8, 2), (Bytes{0x61, 0xC3, 0xA9, 0}));
  EXPECT_EQ(Convert(u16, TCF_UTF16LE, TCF_WINDOWS_1252, 8, 2), (Bytes{0x61, 0xE9, 0}));
}

TEST_F(ZkChar, CopiesWithinOneFormat) {
  const int32_t formats[] = {932, 65001, 1200, 1201, 32766, 32767, 1252};
  for (int32_t f : formats) {
    uint64_t unit = uint64_t(GetCodeUnitSize(f));
    Bytes s = Encode(f, "hello");
    EXPECT_EQ(ConvertCodeString(s.data(), -1, f, nullptr, 0, f), int32_t(6 * unit));
    EXPECT_EQ(Convert(s, f, f, 6 * unit), s) << f;
    EXPECT_EQ(Convert(s, f, f, 6 * unit - 1), Encode(f, "hell")) << f;
    EXPECT_EQ(Convert(s, f, f, 5 * unit), Encode(f, "hell")) << f;
    EXPECT_EQ(Convert(s, f, f, 64, 3), Encode(f, "hel")) << f;
  }
  // Units, not characters: a pair may be cut.
  Bytes pair = Encode(TCF_UTF16LE, U"\U0001F600");
  EXPECT_EQ(Convert(pair, TCF_UTF16LE, TCF_UTF16LE, 4), (Bytes{0x3D, 0xD8, 0, 0}));
}

TEST_F(ZkChar, UnsupportedFormats) {
  Bytes s = Encode(TCF_UTF16LE, "ab");
  uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(ConvertCodeString(s.data(), -1, 437, out, 8, 437), -1);
  EXPECT_EQ(ConvertCodeString(s.data(), -1, 437, out, 8, TCF_UTF16LE), 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(ConvertCodeString(s.data(), -1, 437, nullptr, 0, TCF_UTF8), 1);
  EXPECT_EQ(ConvertCodeString(s.data(), -1, TCF_UTF16LE, out, 8, 437), 0);
  EXPECT_EQ(ConvertCodeString(s.data(), -1, TCF_UTF16LE, nullptr, 0, 437), 0);
}

// --- Code-page tables ------------------------------------------------------------------

TEST_F(ZkChar, ShiftJisThroughItsTables) {
  const std::u32string text = U"A\uFF71\u3042\u4E9C\u3000z";
  Bytes sjis = Encode(TCF_SHIFTJIS, text);
  const int32_t formats[] = {65001, 1200, 1201, 32766, 32767};
  for (int32_t f : formats) {
    EXPECT_EQ(Convert(sjis, TCF_SHIFTJIS, f, 64), Encode(f, text)) << f;
    EXPECT_EQ(Convert(Encode(f, text), f, TCF_SHIFTJIS, 64), sjis) << f;
  }
  // The general path between two table formats goes through Unicode.
  EXPECT_EQ(Convert(Encode(TCF_SHIFTJIS, U"Az"), TCF_SHIFTJIS, TCF_WINDOWS_1252, 8), (Bytes{'A', 'z', 0}));
  EXPECT_EQ(Convert(Encode(TCF_SHIFTJIS, U"A\u3042z"), TCF_SHIFTJIS, TCF_WINDOWS_1252, 8), (Bytes{'A', '?', 'z', 0}));
}

TEST_F(ZkChar, SingleByteTables) {
  Bytes w = {0x80, 0x41, 0xE9, 0};
  EXPECT_EQ(Convert(w, TCF_WINDOWS_1252, TCF_UTF16LE, 16), Encode(TCF_UTF16LE, U"\u20ACA\u00E9"));
  Bytes iso = {0xA4, 0xA6, 0xBE, 0x41, 0};
  EXPECT_EQ(Convert(iso, TCF_ISO_IEC_8859_15, TCF_UTF8, 16), Encode(TCF_UTF8, U"\u20AC\u0160\u0178A"));
  EXPECT_EQ(Convert(Encode(TCF_UTF16LE, U"\u20AC\u00A4"), TCF_UTF16LE, TCF_ISO_IEC_8859_15, 8), (Bytes{0xA4, 0xA4, 0}));
}

#if defined(_WIN32)
// The other double-byte code pages come from the system only.
TEST_F(ZkChar, DoubleByteCodePagesOfTheSystem) {
  struct Row {
    int32_t format;
    Bytes bytes;
    std::u32string text;
  };
  const Row rows[] = {
      {936, {0xB0, 0xA1, 0x41, 0}, U"\u554AA"},
      {949, {0xB0, 0xA1, 0x41, 0}, U"\uAC00A"},
      {950, {0xA4, 0x40, 0x41, 0}, U"\u4E00A"},
      {932, {0x82, 0xA0, 0x83, 0x5C, 0}, U"\u3042\u30BD"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Convert(r.bytes, r.format, TCF_UTF16LE, 64), Encode(TCF_UTF16LE, r.text)) << r.format;
    EXPECT_EQ(Convert(Encode(TCF_UTF8, r.text), TCF_UTF8, r.format, 64), r.bytes) << r.format;
  }
}
#endif

// --- Reads stop at the terminator and at the unit limit --------------------------------

// Texts whose last character is cut short by the terminator, which is the last unit before
// a guard page.
struct CutText {
  int32_t format;
  Bytes bytes;
  uint32_t firstCode;
};
const CutText kCutTexts[] = {
    {65001, {'a', 0xE3, 0}, 'a'},
    {65001, {'a', 0xE3, 0x81, 0}, 'a'},
    {65001, {'a', 0xFD, 0xBF, 0xBF, 0xBF, 0}, 'a'},
    {932, {'a', 0x82, 0}, 'a'},
    {936, {'a', 0xB0, 0}, 'a'},
    {1200, {'a', 0, 0x3D, 0xD8, 0, 0}, 'a'},
    {1201, {0, 'a', 0xD8, 0x3D, 0, 0}, 'a'},
};

TEST_F(ZkChar, ACutCharacterDoesNotSwallowTheTerminator) {
  const int32_t targets[] = {932, 936, 1252, 32764, 32765, 65001, 1200, 1201, 32766, 32767};
  for (const CutText& t : kCutTexts) {
    GuardedBuffer guard(t.bytes.size());
    const uint8_t* s = guard.Place(t.bytes);
    const int32_t unit = GetCodeUnitSize(t.format);
    // 'a' and one malformed character, which ends at the terminator.
    EXPECT_EQ(CountCodeStringChars(s, t.format), 2) << t.format;
    EXPECT_EQ(ExpandToCodePoints(s, t.format, nullptr), 12u) << t.format;
    EXPECT_EQ(GetCodeStringCharPtr(s, t.format, 2), s + t.bytes.size() - unit) << t.format;
    EXPECT_EQ(GetCodeStringCharPtr(s, t.format, 3), nullptr) << t.format;
    EXPECT_EQ(GetCodeCharBytes(s + unit, t.format), int32_t(t.bytes.size()) - 2 * unit) << t.format;
    for (int32_t to : targets) {
      uint8_t out[64];
      int32_t n = ConvertCodeString(s, -1, t.format, out, sizeof out, to);
      if (to == t.format) {
        // The same-format copy keeps units as they are.
        EXPECT_EQ(n, int32_t(t.bytes.size())) << t.format << " -> " << to;
        continue;
      }
      // Two characters (the second a replacement) and the terminator.
      EXPECT_GT(n, 0) << t.format << " -> " << to;
      EXPECT_EQ(CountCodeStringChars(out, to), 2) << t.format << " -> " << to;
      EXPECT_EQ(ConvertCodeString(s, -1, t.format, nullptr, 0, to), n) << t.format << " -> " << to;
    }
  }
}

TEST_F(ZkChar, TheUnitLimitIsNeverCrossed) {
  // No terminator at all: the text fills the buffer up to the guard page, and a character
  // that straddles the limit is not read.
  struct Row {
    int32_t format;
    std::u32string text;
    int32_t units;
    std::u32string kept;
  };
  const Row rows[] = {
      {65001, U"a\u3042", 4, U"a\u3042"}, {65001, U"a\u3042", 3, U"a"}, {65001, U"a\u3042", 2, U"a"},
      {1200, U"a\U0001F600", 3, U"a\U0001F600"}, {1200, U"a\U0001F600", 2, U"a"},
      {1201, U"a\U0001F600", 2, U"a"}, {32766, U"ab", 2, U"ab"},
      {932, U"a\u3042", 2, U"a"}, {932, U"a\u3042", 3, U"a\u3042"},
  };
  const int32_t targets[] = {65001, 1200, 32767, 932, 1252};
  for (const Row& r : rows) {
    Bytes body = Body(r.format, r.text);
    GuardedBuffer guard(body.size());
    const uint8_t* s = guard.Place(body);
    for (int32_t to : targets) {
      if (to == r.format) continue;
      Bytes want = Encode(to, r.kept);
      if (want.empty()) continue;  // not representable in the test's Shift-JIS
      if (to == TCF_WINDOWS_1252 && r.kept != U"a") continue;
      uint8_t out[64];
      int32_t n = ConvertCodeString(s, r.units, r.format, out, sizeof out, to);
      EXPECT_EQ(Bytes(out, out + (n > 0 ? n : 0)), want) << r.format << " -> " << to << " limit " << r.units;
    }
  }
}

}  // namespace
