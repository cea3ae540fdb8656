// Malformed text and characters without a counterpart in string conversion: an invalid
// sequence is one replacement character and reading goes on at the next byte or unit (no
// valid text is swallowed, an overlong '/' is no '/'); in code pages 936, 949 and 950 the
// byte 0x80 is a character of its own, not a lead byte; a character the target code page
// lacks becomes its default character '?' instead of a 0 that ends the text; and the exact
// conversion used for names and paths refuses all of these.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZkChar.h"
#include "ZkCharTestSupport.h"
#include "ZkPrint.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zktest::Encode;

#if !defined(_WIN32)
// The test stand-in for the system's tables, with a few characters of code page 936.
int32_t FakeWithGbk(uint32_t codePage, const uint8_t* text, ZkWChar* out, int32_t outUnits) {
  if (codePage != 936) return zktest::FakeMultiByteToWide(codePage, text, out, outUnits);
  const uint32_t code = text[0] != 0 && text[1] != 0 ? uint32_t(text[0]) << 8 | text[1] : text[0];
  uint32_t u = code < 0x80 ? code : code == 0x80 ? 0x20AC : code == 0xB0A1 ? 0x554A : 0xFFFFFFFF;
  if (u == 0xFFFFFFFF || outUnits < 2) return 0;
  out[0] = ZkWChar(u);
  out[1] = 0;
  return code == 0 ? 1 : 2;
}
#endif

class ZkCharMalformed : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    static const CharCodePlatform platform = {FakeWithGbk, zktest::FakeOEMCodePage};
    SetCharCodePlatform(&platform);
#endif
  }
};

Bytes Convert(const Bytes& source, int32_t from, int32_t to, bool exact = false) {
  Bytes text = source;
  text.resize(text.size() + 4, 0);
  Bytes out(256, 0xEE);
  const int32_t n = exact ? ConvertCodeStringExact(text.data(), -1, from, out.data(), out.size(), to)
                          : ConvertCodeString(text.data(), -1, from, out.data(), out.size(), to);
  if (n <= 0) return {};
  out.resize(size_t(n) - size_t(GetCodeUnitSize(to)));
  return out;
}

Bytes Utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

TEST_F(ZkCharMalformed, AnInvalidSequenceIsOneReplacementAndReadingGoesOn) {
  struct Row {
    Bytes utf8;
    std::u16string text;
  };
  const Row rows[] = {
      {{0xE3, 0x41, 0x42}, u"\uFFFDAB"},                 // a lead without its following bytes
      {{0xE3, 0x81, 0x41}, u"\uFFFDA"},                  // ... with one of them
      {{0x80, 0x41}, u"\uFFFDA"},                        // a following byte first
      {{0xC0, 0xAF, 0x41}, u"\uFFFD\uFFFDA"},            // overlong '/'
      {{0xE0, 0x80, 0xAF}, u"\uFFFD\uFFFD\uFFFD"},       // overlong '/'
      {{0xF0, 0x80, 0x80, 0xAF}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {{0xED, 0xA0, 0x80, 0x41}, u"\uFFFD\uFFFD\uFFFDA"},  // an encoded surrogate
      {{0xFF, 0xFE, 0x41}, u"\uFFFD\uFFFDA"},
      {{0x61, 0xE3, 0x81, 0x82, 0x62}, u"a\u3042b"},     // valid text is untouched
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Convert(r.utf8, TCF_UTF8, TCF_UTF16LE), Utf16(r.text));
    EXPECT_TRUE(Convert(r.utf8, TCF_UTF8, TCF_UTF16LE, true).empty() == (r.text.find(u'\uFFFD') != r.text.npos));
    // The general path (to UTF-16 big-endian through UTF-32 is direct; to 1252 is not).
    Bytes w1252 = Convert(r.utf8, TCF_UTF8, TCF_WINDOWS_1252);
    EXPECT_EQ(w1252.size(), r.text.size());
  }
  // No overlong form reads as '/': paths keep such bytes out of their separators.
  const uint8_t overlong[] = {0xC0, 0xAF, 0};
  int32_t bytes = 0;
  EXPECT_NE(ReadCodeChar(overlong, TCF_UTF8, &bytes), uint32_t('/'));
  // UTF-16: a lone surrogate is one replacement; the unit after it is read.
  EXPECT_EQ(Convert(Utf16(u"\xD800" u"A"), TCF_UTF16LE, TCF_UTF8), (Bytes{0xEF, 0xBF, 0xBD, 'A'}));
  EXPECT_EQ(Convert(Utf16(u"A\xDC00" u"B"), TCF_UTF16LE, TCF_UTF8), (Bytes{'A', 0xEF, 0xBF, 0xBD, 'B'}));
  EXPECT_EQ(Convert(Utf16(u"\xD800\xD800\xDC00"), TCF_UTF16LE, TCF_UTF32LE),
            (Bytes{0xFD, 0xFF, 0, 0, 0x00, 0x00, 0x01, 0}));
  // Shift-JIS: a lead byte followed by a byte no second byte can be is read alone.
  EXPECT_EQ(Convert(Bytes{0x82, 0x20, 0x41}, TCF_SHIFTJIS, TCF_UTF16LE), Utf16(u"\uFFFD A"));
  EXPECT_EQ(Convert(Bytes{0x82, 0x20, 0x41}, TCF_SHIFTJIS, TCF_UTF8, true), Bytes{});
}

TEST_F(ZkCharMalformed, ByteEightyIsACharacterInTheChineseAndKoreanCodePages) {
  // 936: UTF-16 "a€b" is 61 80 62, and 80 61 80 62 reads back as "€a€b".
  EXPECT_EQ(Convert(Utf16(u"a\u20ACb"), TCF_UTF16LE, TCF_GB2312), (Bytes{0x61, 0x80, 0x62}));
  EXPECT_EQ(Convert(Bytes{0x80, 0x61, 0x80, 0x62}, TCF_GB2312, TCF_UTF16LE), Utf16(u"\u20ACa\u20ACb"));
  EXPECT_EQ(Convert(Bytes{0xB0, 0xA1, 0x41}, TCF_GB2312, TCF_UTF16LE), Utf16(u"\u554AA"));
  for (int32_t format : {TCF_GB2312, TCF_UHC, TCF_BIG5}) {
    const uint8_t text[] = {0x80, 0x61, 0xFF, 0x62, 0};
    EXPECT_EQ(GetCodeCharBytes(text, format), 1) << format;
    EXPECT_EQ(CountCodeStringChars(text, format), 4) << format;
  }
}

TEST_F(ZkCharMalformed, WhatTheTargetLacksBecomesItsDefaultCharacter) {
  // ¢ has no Shift-JIS code; the text goes on after it.
  EXPECT_EQ(Convert(Utf16(u"ab\u00A2cd"), TCF_UTF16LE, TCF_SHIFTJIS), (Bytes{'a', 'b', '?', 'c', 'd'}));
  EXPECT_EQ(Convert(Utf16(u"ab\u3042cd"), TCF_UTF16LE, TCF_WINDOWS_1252), (Bytes{'a', 'b', '?', 'c', 'd'}));
  EXPECT_EQ(Convert(Utf16(u"ab\u0E01cd"), TCF_UTF16LE, TCF_GB2312), (Bytes{'a', 'b', '?', 'c', 'd'}));
  // A Shift-JIS code without a character becomes U+FFFD in Unicode.
  EXPECT_EQ(Convert(Bytes{'a', 0x85, 0x40, 'b'}, TCF_SHIFTJIS, TCF_UTF16LE), Utf16(u"a\uFFFDb"));
  // The exact conversion refuses them all.
  EXPECT_TRUE(Convert(Utf16(u"ab\u00A2cd"), TCF_UTF16LE, TCF_SHIFTJIS, true).empty());
  EXPECT_TRUE(Convert(Utf16(u"ab\u3042cd"), TCF_UTF16LE, TCF_WINDOWS_1252, true).empty());
  EXPECT_EQ(Convert(Utf16(u"abcd"), TCF_UTF16LE, TCF_SHIFTJIS, true), (Bytes{'a', 'b', 'c', 'd'}));
  // %C of a character the output lacks: the default character, not an early terminator.
  char out[16];
  const char16_t cent = u'\u00A2';
  EXPECT_EQ(CodeStr_PrintN(TCF_SHIFTJIS, 0, TCF_SHIFTJIS, TCF_UTF16LE, out, 16, "a%Cb", unsigned(cent)), 3);
  EXPECT_EQ(std::string(out), "a?b");
}

TEST_F(ZkCharMalformed, AsciiDropsAGenuineReplacementCharacterAndMarksOnlyMalformedText) {
  // Valid text holding U+FFFD: it is a character above 255 like U+3042, so ASCII drops it;
  // the characters up to 255 around it are kept. Every direct source, and the per-character
  // mapping, agree.
  const std::u32string text = U"a\uFFFDb\u3042c\u00E9";
  const Bytes kept = {'a', 'b', 'c', 0xE9};
  for (int32_t from : {TCF_UTF8, TCF_UTF16LE, TCF_UTF16BE, TCF_UTF32LE, TCF_UTF32BE}) {
    Bytes source = Encode(from, text);
    source.resize(source.size() - size_t(GetCodeUnitSize(from)));
    EXPECT_EQ(Convert(source, from, TCF_ASCII), kept) << from;
    EXPECT_EQ(ConvertCharCode(0xFFFD, from, TCF_ASCII), 0u) << from;
    // Measured size = written size.
    Bytes withEnd = Encode(from, text);
    EXPECT_EQ(ConvertCodeString(withEnd.data(), -1, from, nullptr, 0, TCF_ASCII), 5) << from;
  }
  // A malformed sequence or a Shift-JIS code without a character: the replacement stands for
  // what the source holds no character for and becomes the default character.
  EXPECT_EQ(Convert(Bytes{'a', 0x80, 'b'}, TCF_UTF8, TCF_ASCII), (Bytes{'a', '?', 'b'}));
  EXPECT_EQ(Convert(Bytes{'a', 0xE3, 0x81, 'b'}, TCF_UTF8, TCF_ASCII), (Bytes{'a', '?', 'b'}));
  EXPECT_EQ(Convert(Utf16(u"a\xDC00" u"b"), TCF_UTF16LE, TCF_ASCII), (Bytes{'a', '?', 'b'}));
  EXPECT_EQ(Convert(Bytes{'a', 0x85, 0x40, 'b'}, TCF_SHIFTJIS, TCF_ASCII), (Bytes{'a', '?', 'b'}));
  // Where the target holds it, a genuine U+FFFD stays what it is.
  EXPECT_EQ(Convert(Bytes{'a', 0xEF, 0xBF, 0xBD}, TCF_UTF8, TCF_UTF16LE), Utf16(u"a\uFFFD"));
  // The exact conversion refuses both, as it refuses every dropped or replaced character.
  EXPECT_TRUE(Convert(Bytes{'a', 0xEF, 0xBF, 0xBD}, TCF_UTF8, TCF_ASCII, true).empty());
  EXPECT_TRUE(Convert(Bytes{'a', 0x80}, TCF_UTF8, TCF_ASCII, true).empty());
}

}  // namespace
