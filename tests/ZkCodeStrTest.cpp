// Code-format string functions: each family as a table, run in Shift-JIS, UTF-8, UTF-16
// (both byte orders) and UTF-32; then the cases that only some formats have (trail bytes
// that look like ASCII, cut characters in front of a guard page).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ZkChar.h"
#include "ZkCharTestSupport.h"
#include "ZkCodeStr.h"

using zktest::Body;
using zktest::Encode;
using zktest::GuardedBuffer;

namespace {

using Bytes = std::vector<uint8_t>;

class CodeStrInFormat : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { zktest::UseTestCodePages(); }
  int32_t F() const { return GetParam(); }
  uint64_t U() const { return uint64_t(GetCodeUnitSize(GetParam())); }
  Bytes T(const std::u32string& s) const { return Encode(F(), s); }
  Bytes T(const char* s) const { return Encode(F(), s); }
  // A buffer of `units` units filled with 0xEE bytes.
  Bytes Buffer(uint64_t units) const { return Bytes(units * U(), 0xEE); }
  Bytes Filler(uint64_t units) const { return Bytes(units * U(), 0xEE); }
  static Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

INSTANTIATE_TEST_SUITE_P(Formats, CodeStrInFormat,
                         ::testing::Values(TCF_SHIFTJIS, TCF_UTF8, TCF_UTF16LE, TCF_UTF16BE, TCF_UTF32LE),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return "Format" + std::to_string(i.param); });

TEST_P(CodeStrInFormat, LengthCopyAndAppend) {
  EXPECT_EQ(CodeStr_Length(F(), T("").data()), 0u);
  Bytes mixed = T(U"aあb");
  EXPECT_EQ(CodeStr_Length(F(), mixed.data()), mixed.size() / U() - 1);

  Bytes out = Buffer(8);
  CodeStr_Copy(F(), out.data(), mixed.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + mixed.size()), mixed);
  EXPECT_EQ(out[mixed.size()], 0xEE);

  CodeStr_Append(F(), out.data(), T("cd").data());
  Bytes joined = T(U"aあbcd");
  EXPECT_EQ(Bytes(out.begin(), out.begin() + joined.size()), joined);
}

TEST_P(CodeStrInFormat, BoundedCopies) {
  Bytes ten = T("0123456789");
  // Room for six units, or six and a part: five units and the terminator.
  for (uint64_t bytes : {6 * U(), 7 * U() - 1}) {
    Bytes out = Buffer(12);
    CodeStr_CopyBounded(F(), out.data(), bytes, ten.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6 * U()), T("01234")) << bytes;
    EXPECT_EQ(out[6 * U()], 0xEE);
  }
  Bytes out = Buffer(4);
  CodeStr_CopyBounded(F(), out.data(), U() - 1, ten.data());
  EXPECT_EQ(out, Buffer(4)) << "room for less than a unit";
  CodeStr_CopyBounded(F(), out.data(), U(), ten.data());
  EXPECT_EQ(out, Cat(T(""), Filler(3)));

  // CopyN: no terminator after n units; zeros fill a shorter source.
  out = Buffer(6);
  CodeStr_CopyN(F(), out.data(), T("abcdef").data(), 3);
  EXPECT_EQ(out, Cat(Body(F(), U"abc"), Filler(3)));
  out = Buffer(6);
  CodeStr_CopyN(F(), out.data(), T("ab").data(), 3);
  EXPECT_EQ(out, Cat(T("ab"), Filler(3)));
  out = Buffer(6);
  CodeStr_CopyN(F(), out.data(), T("ab").data(), 0);
  CodeStr_CopyN(F(), out.data(), T("ab").data(), -4);
  EXPECT_EQ(out, Buffer(6));
  out = Buffer(6);
  CodeStr_CopyNBounded(F(), out.data(), 2 * U(), T("abcdef").data(), 3);
  EXPECT_EQ(out, Cat(Body(F(), U"ab"), Filler(4))) << "n lowered to the room";
  CodeStr_CopyNBounded(F(), out.data(), U() - 1, T("xyz").data(), 3);
  EXPECT_EQ(out, Cat(Body(F(), U"ab"), Filler(4)));
}

TEST_P(CodeStrInFormat, BoundedAppend) {
  // Text of 4 units in a buffer of 5: already full, nothing changes.
  Bytes out = Cat(T("abcd"), Filler(2));
  Bytes before = out;
  CodeStr_AppendBounded(F(), out.data(), 5 * U(), T("xy").data());
  EXPECT_EQ(out, before);
  // Room for one more unit.
  CodeStr_AppendBounded(F(), out.data(), 6 * U(), T("xy").data());
  EXPECT_EQ(out, Cat(T("abcdx"), Filler(1)));
  // A destination without a terminator inside its size is full, whatever follows.
  Bytes unterminated = T("abcdef");
  before = unterminated;
  CodeStr_AppendBounded(F(), unterminated.data(), 3 * U(), T("x").data());
  EXPECT_EQ(unterminated, before);
}

TEST_P(CodeStrInFormat, Comparisons) {
  struct Row {
    const char* a;
    const char* b;
    int32_t compare, noCase;
  };
  const Row rows[] = {
      {"abc", "abc", 0, 0},  {"abc", "abd", -1, -1}, {"abd", "abc", 1, 1},   {"ab", "abc", -1, -1},
      {"abc", "ab", 1, 1},   {"", "", 0, 0},         {"abc", "ABC", 1, 0},    {"abc_", "ABCD", 1, 1},
      {"Zebra", "apple", -1, 1}, {"a[", "AZ", 1, 1},
  };
  for (const Row& r : rows) {
    Bytes a = T(r.a);
    Bytes b = T(r.b);
    EXPECT_EQ(CodeStr_Compare(F(), a.data(), b.data()), r.compare) << r.a << " / " << r.b;
    EXPECT_EQ(CodeStr_CompareNoCase(F(), a.data(), b.data()), r.noCase) << r.a << " / " << r.b;
    EXPECT_EQ(CodeStr_CompareWithAscii(F(), a.data(), r.b), r.compare) << r.a << " / " << r.b;
  }
  EXPECT_EQ(CodeStr_CompareN(F(), T("abcx").data(), T("abcy").data(), 3), 0);
  EXPECT_EQ(CodeStr_CompareN(F(), T("abcx").data(), T("abcy").data(), 4), -1);
  EXPECT_EQ(CodeStr_CompareN(F(), T("a").data(), T("b").data(), 0), 0);
  EXPECT_EQ(CodeStr_CompareN(F(), T("ab").data(), T("ab").data(), 10), 0);
  // Non-ASCII letters are not folded; the character compares by its code.
  EXPECT_EQ(CodeStr_CompareNoCase(F(), T(U"aあ").data(), T(U"Aあ").data()), 0);
  EXPECT_EQ(CodeStr_CompareNoCase(F(), T(U"aあ").data(), T(U"Aい").data()), -1);
}

TEST_P(CodeStrInFormat, Searches) {
  Bytes s = T(U"xあyzあyz");
  const uint8_t* base = s.data();
  uint64_t yOffset = Body(F(), U"xあ").size();
  EXPECT_EQ(CodeStr_FindChar(F(), base, 'y'), base + yOffset);
  EXPECT_EQ(CodeStr_FindChar(F(), base, 'q'), nullptr);
  uint32_t aCode = F() == TCF_SHIFTJIS ? 0x82A0 : 0x3042;
  EXPECT_EQ(CodeStr_FindChar(F(), base, aCode), base + U());

  EXPECT_EQ(CodeStr_FindString(F(), base, T("yz").data()), base + yOffset);
  EXPECT_EQ(CodeStr_FindString(F(), base, T(U"zあ").data()), base + yOffset + U());
  EXPECT_EQ(CodeStr_FindString(F(), base, T("yzq").data()), nullptr);
  EXPECT_EQ(CodeStr_FindString(F(), base, T("").data()), base) << "an empty pattern matches at once";
  EXPECT_EQ(CodeStr_FindString(F(), T("").data(), T("").data()), nullptr) << "an empty string never matches";
  Bytes tail = T("abc");
  EXPECT_EQ(CodeStr_FindString(F(), tail.data(), T("c").data()), tail.data() + 2 * U());
  EXPECT_EQ(CodeStr_FindString(F(), tail.data(), T("cd").data()), nullptr);
}

TEST_P(CodeStrInFormat, Case) {
  Bytes s = T(U"Hello, あWorld_[z]");
  CodeStr_ToUpper(F(), s.data());
  EXPECT_EQ(s, T(U"HELLO, あWORLD_[Z]"));
  EXPECT_EQ(CodeStr_ToLower(F(), s.data()), s.data());
  EXPECT_EQ(s, T(U"hello, あworld_[z]"));
}

TEST_P(CodeStrInFormat, Parsing) {
  struct Row {
    const char* text;
    int32_t value;
  };
  const Row rows[] = {
      {" -000000000000012", -12}, {"99999999999", 2147483647}, {"-99999999999", INT32_MIN},
      {"2147483646", 2147483646}, {"2147483647", 2147483647},  {"-2147483648", INT32_MIN},
      {"x12", 0},                 {"+7", 7},                   {"\t\n\v\f\r 42abc", 42},
      {"-", 0},                   {"", 0},                     {"- 5", 0},
      {"0", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CodeStr_ParseInt(F(), T(r.text).data()), r.value) << r.text;
  }
  EXPECT_EQ(CodeStr_ParseInt(F(), nullptr), 0);
  EXPECT_EQ(CodeStr_ParseInt64(F(), nullptr), 0);
  EXPECT_EQ(CodeStr_ParseInt64(F(), T("9223372036854775807").data()), INT64_MAX);
  EXPECT_EQ(CodeStr_ParseInt64(F(), T("9223372036854775808").data()), INT64_MIN) << "wraps";
  EXPECT_EQ(CodeStr_ParseInt64(F(), T(" -42").data()), -42);
  std::string digits(255, '1');
  EXPECT_NE(CodeStr_ParseInt64(F(), T(digits.c_str()).data()), -1);
  digits.push_back('1');
  EXPECT_EQ(CodeStr_ParseInt64(F(), T(digits.c_str()).data()), -1) << "256 digits";
  EXPECT_EQ(CodeStr_ParseInt64(F(), T(("-" + digits).c_str()).data()), -1) << "no sign applied";
  std::string zeros(3000, '0');
  EXPECT_EQ(CodeStr_ParseInt(F(), T((zeros + "12").c_str()).data()), 12) << "any number of digits";
}

TEST_P(CodeStrInFormat, FormatInt) {
  struct Row {
    int32_t value, radix;
    const char* text;
  };
  const Row rows[] = {
      {-255, 16, "-ff"}, {0, 10, "0"},       {INT32_MIN, 10, "-2147483648"}, {INT32_MAX, 10, "2147483647"},
      {5, 2, "101"},     {35, 36, "z"},      {-1, 16, "-1"},                 {INT32_MIN, 16, "-80000000"},
      {7, 0, ""},        {7, 1, ""},         {7, 37, ""},                    {7, -10, ""},
  };
  for (const Row& r : rows) {
    Bytes out = Buffer(40);
    EXPECT_EQ(CodeStr_FormatInt(F(), r.value, out.data(), r.radix), out.data());
    Bytes want = T(r.text);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + want.size()), want) << r.value << " radix " << r.radix;
    EXPECT_EQ(out[want.size()], 0xEE);
  }
  Bytes out = Buffer(40);
  CodeStr_FormatInt(F(), INT32_MIN, out.data(), 2);
  Bytes want = T(("-1" + std::string(31, '0')).c_str());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + want.size()), want);
}

TEST_P(CodeStrInFormat, CutCharacterBeforeAGuardPage) {
  // The text's last character is cut short by the terminator, the last unit before the
  // guard page. Not possible in UTF-32.
  Bytes bytes;
  if (F() == TCF_SHIFTJIS) bytes = {'a', 0x82, 0};
  if (F() == TCF_UTF8) bytes = {'a', 0xE3, 0x81, 0};
  if (F() == TCF_UTF16LE) bytes = {'a', 0, 0x3D, 0xD8, 0, 0};
  if (F() == TCF_UTF16BE) bytes = {0, 'a', 0xD8, 0x3D, 0, 0};
  if (bytes.empty()) GTEST_SKIP();
  GuardedBuffer guard(bytes.size());
  uint8_t* s = guard.Place(bytes);
  EXPECT_EQ(CodeStr_FindChar(F(), s, 'q'), nullptr);
  EXPECT_EQ(CodeStr_ToUpper(F(), s), s);
  EXPECT_EQ(s[0], F() == TCF_UTF16BE ? 0 : 'A');
  EXPECT_EQ(CodeStr_ParseInt(F(), s), 0);
  EXPECT_EQ(CodeStr_CompareNoCase(F(), s, s), 0);
  Bytes other = T("A");
  // The malformed character is a character: "a" and it sort after "A" alone.
  EXPECT_EQ(CodeStr_CompareNoCase(F(), s, other.data()), 1);
  EXPECT_EQ(CodeStr_FindString(F(), s, T("q").data()), nullptr);
  EXPECT_EQ(CodeStr_Length(F(), s), bytes.size() / U() - 1);
}

TEST_P(CodeStrInFormat, UnsupportedFormatDoesNothing) {
  Bytes s = T("abc");
  Bytes out = Buffer(8);
  EXPECT_EQ(CodeStr_Length(437, s.data()), 0u);
  CodeStr_Copy(437, out.data(), s.data());
  CodeStr_CopyBounded(437, out.data(), 8, s.data());
  CodeStr_CopyN(437, out.data(), s.data(), 2);
  CodeStr_Append(437, out.data(), s.data());
  EXPECT_EQ(CodeStr_FormatInt(437, 5, out.data(), 10), out.data());
  EXPECT_EQ(out, Buffer(8));
  EXPECT_EQ(CodeStr_Compare(437, s.data(), out.data()), 0);
  EXPECT_EQ(CodeStr_CompareNoCase(437, s.data(), out.data()), 0);
  EXPECT_EQ(CodeStr_FindChar(437, s.data(), 'a'), nullptr);
  EXPECT_EQ(CodeStr_FindString(437, s.data(), s.data()), nullptr);
  EXPECT_EQ(CodeStr_ParseInt(437, s.data()), 0);
  EXPECT_EQ(CodeStr_ParseInt64(437, s.data()), 0);
}

// --- Cases of one format ---------------------------------------------------------------

TEST(CodeStr, ShiftJisTrailBytesAreNotCharacters) {
  zktest::UseTestCodePages();
  // ソ is 83 5C: its second byte is '\'. ア is 83 41: its second byte is 'A'.
  Bytes s = Encode(TCF_SHIFTJIS, U"\u30BD\\");
  EXPECT_EQ(CodeStr_FindChar(TCF_SHIFTJIS, s.data(), '\\'), s.data() + 2);
  Bytes a = Encode(TCF_SHIFTJIS, U"\u30A2b");
  CodeStr_ToUpper(TCF_SHIFTJIS, a.data());
  EXPECT_EQ(a, Encode(TCF_SHIFTJIS, U"\u30A2B"));
  CodeStr_ToLower(TCF_SHIFTJIS, a.data());
  EXPECT_EQ(a, Encode(TCF_SHIFTJIS, U"\u30A2b"));
  // Matching by bytes may start in the middle of a character.
  EXPECT_EQ(CodeStr_FindString(TCF_SHIFTJIS, s.data(), Encode(TCF_SHIFTJIS, "\\").data()), s.data() + 1);
  // A one-byte character sorts before a two-byte one at the same place.
  Bytes one = Encode(TCF_SHIFTJIS, U"\uFF71");
  Bytes two = Encode(TCF_SHIFTJIS, U"\u3042");
  EXPECT_EQ(CodeStr_CompareNoCase(TCF_SHIFTJIS, one.data(), two.data()), -1);
  EXPECT_EQ(CodeStr_CompareNoCase(TCF_SHIFTJIS, two.data(), one.data()), 1);
  EXPECT_EQ(CodeStr_Compare(TCF_SHIFTJIS, one.data(), two.data()), 1) << "units: B1 > 82";
}

TEST(CodeStr, UnitsCompareAsUnsignedValues) {
  // A surrogate unit sorts after the BMP units below it.
  Bytes pair = Encode(TCF_UTF16LE, U"\U0001F600");
  Bytes bmp = Encode(TCF_UTF16LE, U"\u3042");
  EXPECT_EQ(CodeStr_Compare(TCF_UTF16LE, pair.data(), bmp.data()), 1);
  // In UTF-16 the shorter character is the BMP one.
  EXPECT_EQ(CodeStr_CompareNoCase(TCF_UTF16LE, pair.data(), bmp.data()), 1);
  // Big-endian units compare by their value, not their first byte.
  Bytes a = Encode(TCF_UTF16BE, U"\u0141");
  Bytes b = Encode(TCF_UTF16BE, U"\u0240");
  EXPECT_EQ(CodeStr_Compare(TCF_UTF16BE, a.data(), b.data()), -1);
  EXPECT_EQ(CodeStr_CompareWithAscii(TCF_UTF16BE, Encode(TCF_UTF16BE, "ab").data(), "ab"), 0);
  Bytes high = Encode(TCF_UTF8, U"\u00E9");
  EXPECT_EQ(CodeStr_CompareWithAscii(TCF_UTF8, high.data(), "\xC3\xA9"), 0);
  EXPECT_EQ(CodeStr_CompareWithAscii(TCF_UTF8, high.data(), "a"), 1);
}

TEST(CodeStr, FindCharStepsOverLongCharacters) {
  Bytes s = Encode(TCF_UTF8, U"あ😀é\u0083x");
  // The bytes of あ and 😀 hold 0x81, 0x82, 0x98 ... but no character 0x83 until the fourth.
  EXPECT_EQ(CodeStr_FindChar(TCF_UTF8, s.data(), 'x'), s.data() + s.size() - 2);
  EXPECT_EQ(CodeStr_FindChar(TCF_UTF8, s.data(), 0x83), s.data() + 3 + 4 + 2);
  EXPECT_EQ(CodeStr_FindChar(TCF_UTF8, s.data(), 0x1F600), s.data() + 3);
  // An undecodable byte is stepped over alone and reads as 0.
  const uint8_t bad[] = {0x80, 'x', 0};
  EXPECT_EQ(CodeStr_FindChar(TCF_UTF8, bad, 'x'), bad + 1);
  EXPECT_EQ(CodeStr_ParseInt(TCF_UTF8, bad), 0);
}

}  // namespace
