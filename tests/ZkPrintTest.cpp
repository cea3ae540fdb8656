// The printf engine: the table of conversions run in Shift-JIS, UTF-8, UTF-16 (both byte
// orders) and UTF-32; the digit routines' own rounding; cut output; strings and characters
// of the other format; long format strings, long strings and large precisions (which take
// work memory). The expected texts are the engine's own rules, never the C runtime's.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ZkChar.h"
#include "ZkCharTestSupport.h"
#include "ZkPrint.h"

using zktest::Encode;

namespace {

using Bytes = std::vector<uint8_t>;

// A %s/%S argument given as ASCII, passed in the format the call expects.
struct Str {
  // The wrapper type is what makes Printer::Pass encode the text. A bare const char* would go to
  // the engine unchanged, as single bytes, which the UTF-16 and UTF-32 runs cannot read.
  const char* ascii;
};

// Decodes the output of the UTF formats, and ASCII of the others, independently of the
// library.
std::u32string Decode(int32_t format, const uint8_t* p, size_t units) {
  std::u32string out;
  int32_t unit = GetCodeUnitSize(format);
  for (size_t i = 0; i < units;) {
    const uint8_t* u = p + i * size_t(unit);
    // Units are put together byte by byte, so the result does not depend on the byte order of the
    // machine running the test. Anything that is neither one nor two bytes wide is read as
    // little-endian UTF-32.
    uint32_t v = unit == 1   ? u[0]
                 : unit == 2 ? (format == TCF_UTF16BE ? uint32_t(u[0]) << 8 | u[1] : uint32_t(u[1]) << 8 | u[0])
                             : uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
    // Step past the first unit now, because both branches below read the units that follow it from
    // i.
    i++;
    // n is the number of continuation bytes, and 0x3F >> n keeps the payload bits of the lead
    // byte. For E3 81 82, n is 2, v becomes 3, then 0xC1, then 0x3042.
    if (format == TCF_UTF8 && v >= 0xC0) {
      int n = v >= 0xF0 ? 3 : v >= 0xE0 ? 2 : 1;
      v &= 0x3F >> n;
      // The i < units test keeps a sequence cut at the end of the output from reading past it.
      // Units are single bytes here, so p[i] needs no scaling.
      for (int k = 0; k < n && i < units; k++, i++) v = v << 6 | (p[i] & 0x3F);
    } else if (unit == 2 && v >= 0xD800 && v < 0xDC00 && i < units) {
      const uint8_t* w = p + i * 2;
      uint32_t low = format == TCF_UTF16BE ? uint32_t(w[0]) << 8 | w[1] : uint32_t(w[1]) << 8 | w[0];
      v = 0x10000 + ((v & 0x3FF) << 10 | (low & 0x3FF));
      i++;
    }
    out.push_back(char32_t(v));
  }
  return out;
}

std::string Ascii(const std::u32string& s) {
  std::string out;
  // Each code point gives exactly one char, so sizes and positions in the result still count
  // characters. A '?' marks anything outside ASCII.
  for (char32_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// Char calls whose output format is also the char format; the wide format is UTF-16LE.
class Printer {
 public:
  explicit Printer(int32_t format) : format_(format), unit_(GetCodeUnitSize(format)) {}

  // Prints into a room of `units` code units, terminator included, and returns the decoded text.
  // Each argument goes through Pass first, so a Str reaches the engine as a pointer to text in
  // format_.
  template <class... A>
  std::u32string Run(int64_t units, const char* text, A... args) {
    Bytes f = Encode(format_, text);
    // The 64 spare bytes keep the checks below inside the vector: out[0] exists even with no room,
    // and so does the unit after a terminator that fills the last place. The 0xEE filling shows
    // whether the engine wrote there.
    Bytes out(size_t(units > 0 ? units : 0) * size_t(unit_) + 64, 0xEE);
    int32_t n = CodeStr_PrintN(format_, 0, format_, TCF_UTF16LE, out.data(), units, f.data(), Pass(args)...);
    // Stored before the early returns, so last() is right for a failed call and for one without
    // room too.
    last_ = n;
    if (n < 0) return U"<failed>";
    if (units <= 0) {
      EXPECT_EQ(out[0], 0xEE) << "nothing is written";
      return U"";
    }
    // The count leaves out the terminator, so it must stay below the room even when the output was
    // cut.
    EXPECT_LT(n, units);
    // A terminator right after the output, nothing beyond it.
    const uint8_t* end = out.data() + size_t(n) * size_t(unit_);
    // The terminator is one whole code unit: one, two or four zero bytes depending on the format.
    for (int32_t b = 0; b < unit_; b++) EXPECT_EQ(end[b], 0) << text;
    EXPECT_EQ(end[unit_], 0xEE) << text;
    return Decode(format_, out.data(), size_t(n));
  }
  template <class... A>
  std::string operator()(const char* text, A... args) {
    // 4096 units hold the longest text asked for through this operator, 3001 characters, so
    // nothing is cut here. Tests of cutting call Run with their own room.
    return Ascii(Run(4096, text, args...));
  }
  int32_t last() const { return last_; }

 private:
  // Numbers and raw pointers pass through unchanged. For a Str the overload below wins, since a
  // non-template function is preferred when both match exactly.
  template <class T>
  T Pass(T v) {
    return v;
  }
  const void* Pass(Str s) {
    keep_.push_back(Encode(format_, s.ascii));
    // The pointer must outlive the print call, so the bytes are held in keep_. When a second Str
    // makes keep_ grow, the inner vectors are moved and their heap blocks stay where they are, so
    // pointers handed out earlier remain valid.
    return keep_.back().data();
  }

  int32_t format_;
  int32_t unit_;
  int32_t last_ = 0;
  std::vector<Bytes> keep_;
};

class PrintInFormat : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { zktest::UseTestCodePages(); }
};

// Every TEST_P of this fixture runs once per format listed. The name is built from the format's
// number because gtest accepts only letters, digits and underscores in a test name.
INSTANTIATE_TEST_SUITE_P(Formats, PrintInFormat,
                         ::testing::Values(TCF_SHIFTJIS, TCF_UTF8, TCF_UTF16LE, TCF_UTF16BE, TCF_UTF32LE),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return "Format" + std::to_string(i.param); });

struct Row {
  const char* what;
  // A function rather than stored arguments, because the rows differ in the number and types of
  // what they pass through the variadic call.
  std::function<std::string(Printer&)> run;
  const char* want;
};

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The engine's table of conversions.
const std::vector<Row>& ConversionTable() {
  // Built once and shared by all formats, since each row gets its Printer as a parameter. Infinity
  // and NaN are expected as if their text were digits: it is padded with zeros, and rounded by
  // comparing the next character with '5'. So "%.2f" of infinity keeps "#I", sees 'N', and raises
  // 'I' to 'J'; "%8.3f" of NaN raises the 'N' of "#QN" to 'O' because 'A' follows.
  static const std::vector<Row> rows = {
      {"%5d", [](Printer& p) { return p("%5d", 42); }, "   42"},
      {"%-5d", [](Printer& p) { return p("%-5d", 42); }, "42   "},
      {"%05d", [](Printer& p) { return p("%05d", 42); }, "00042"},
      {"%+d", [](Printer& p) { return p("%+d", 5); }, "+5"},
      {"% d", [](Printer& p) { return p("% d", 5); }, " 5"},
      {"%+ d", [](Printer& p) { return p("%+ d", 5); }, "+5"},
      {"%.3d", [](Printer& p) { return p("%.3d", 7); }, "007"},
      {"%.0d", [](Printer& p) { return p("%.0d", 0); }, "0"},
      {"%#x", [](Printer& p) { return p("%#x", 255); }, "0xff"},
      {"%#X", [](Printer& p) { return p("%#X", 255); }, "0XFF"},
      {"%#o", [](Printer& p) { return p("%#o", 8); }, "010"},
      {"%x", [](Printer& p) { return p("%x", 0); }, "0"},
      {"%#x 0", [](Printer& p) { return p("%#x", 0); }, "0x0"},
      {"%#o 0", [](Printer& p) { return p("%#o", 0); }, "00"},
      {"%#u", [](Printer& p) { return p("%#u", 7); }, "7"},
      {"%hd", [](Printer& p) { return p("%hd", 65535); }, "-1"},
      {"%Id", [](Printer& p) { return p("%Id", 4294967296LL); }, "0"},
      {"%Iu", [](Printer& p) { return p("%Iu", 4294967296LL); }, "4294967296"},
      {"%p", [](Printer& p) { return p("%p", reinterpret_cast<void*>(uintptr_t(0x1234))); }, "0000000000001234"},
      {"%*d", [](Printer& p) { return p("%*d", 4, 7); }, "   7"},
      {"%-*d", [](Printer& p) { return p("%-*d", 4, 7); }, "7   "},
      {"%q", [](Printer& p) { return p("%q"); }, "q"},
      {"%-%d", [](Printer& p) { return p("%-%d", 3); }, "3"},
      {"%n", [](Printer& p) { return p("%n"); }, ""},
      {"%Z", [](Printer& p) { return p("%Z"); }, ""},
      {"%.2s", [](Printer& p) { return p("%.2s", Str{"abc"}); }, "ab"},
      {"%5s", [](Printer& p) { return p("%5s", Str{"ab"}); }, "   ab"},
      {"%s null", [](Printer& p) { return p("%s", static_cast<const void*>(nullptr)); }, ""},
      {"%f", [](Printer& p) { return p("%f", 1.5); }, "1.500000"},
      {"%.0f 0.5", [](Printer& p) { return p("%.0f", 0.5); }, "0"},
      {"%.0f 0.6", [](Printer& p) { return p("%.0f", 0.6); }, "1"},
      {"%e", [](Printer& p) { return p("%e", 0.0); }, "0.000000e+000"},
      {"%g", [](Printer& p) { return p("%g", 0.00001); }, "1e-005"},
      {"%G", [](Printer& p) { return p("%G", 1e20); }, "1E+020"},
      {"%f -0", [](Printer& p) { return p("%f", -0.0); }, "0.000000"},
      {"%f inf", [](Printer& p) { return p("%f", kInf); }, "1.#INF00"},
      {"%.2f inf", [](Printer& p) { return p("%.2f", kInf); }, "1.#J"},
      {"%8.3f nan", [](Printer& p) { return p("%8.3f", kNaN); }, "   1.#QO"},
      {"%e -inf", [](Printer& p) { return p("%e", -kInf); }, "-1.#INF00e+000"},
      {"%a inf", [](Printer& p) { return p("%a", kInf); }, "001.#INF00p+0"},
  };
  return rows;
}

TEST_P(PrintInFormat, ConversionTable) {
  Printer p(GetParam());
  for (const Row& r : ConversionTable()) EXPECT_EQ(r.run(p), r.want) << r.what;
}

TEST_P(PrintInFormat, FloatingPoint) {
  Printer p(GetParam());
  struct Case {
    const char* format;
    double x;
    const char* want;
  };
  // The special values follow the character rounding of the conversion table: "%.1f" of NaN keeps
  // '#', sees 'Q' and gives '$', while "%.0f" of infinity stays "1" because '#' is below '5'. For
  // %g the exponent chooses the form: 1234 with precision 3 has exponent 3, which is not below the
  // precision, so it becomes 1.23e+003, while 0.0001 with exponent -4 stays in plain form.
  const Case cases[] = {
      {"%f", kNaN, "1.#QNAN0"},
      {"%g", kNaN, "1.#QNAN"},
      {"%f", -kNaN, "1.#QNAN0"},           // a NaN never shows '-'
      {"%g", kInf, "1.#INF"},
      {"%.0f", kInf, "1"},
      {"%#.0f", kInf, "1."},
      {"%.1f", kNaN, "1.$"},
      {"%.4e", kNaN, "1.#QNBe+000"},
      {"%.9f", kInf, "1.#INF00000"},
      {"%+f", kInf, "+1.#INF00"},
      {"%010f", -kInf, "-01.#INF00"},
      {"%e", 12345.678, "1.234568e+004"},
      {"%E", 0.000123, "1.230000E-004"},
      {"%.0e", 5.0, "5e+000"},
      {"%#.0e", 5.0, "5.e+000"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 123456789.0, "1.23457e+008"},
      {"%g", 100.0, "100"},
      {"%g", 3.14159, "3.14159"},
      {"%g", 2.0 / 3.0, "0.666667"},
      {"%g", 999999.5, "999999"},          // the exact half rounds down
      {"%g", 0.0, "0"},
      {"%#g", 100.0, "100.000"},
      {"%#g", 1e-5, "1.00000e-005"},
      {"%.0g", 25.0, "2e+001"},
      {"%.3g", 1234.0, "1.23e+003"},
      {"%.0f", 2.5, "2"},
      {"%.2f", 0.125, "0.12"},
      {"%.2f", 0.126, "0.13"},
      {"%.1f", 9.96, "10.0"},
      {"%f", -1.5, "-1.500000"},
      {"% f", 1.5, " 1.500000"},
      {"%+f", -1.5, "-1.500000"},
      {"%10.2f", 3.14159, "      3.14"},
      {"%-10.2f|", 3.14159, "3.14      |"},
      {"%010.2f", -3.14159, "-000003.14"},
      {"%.2a", 1.0, "0x1.00p+0"},
      {"%a", 1.0, "0x1.000000p+0"},
      {"%A", 255.5, "0x1.FF0000P+7"},
      {"%.1a", 0.1, "0x1.ap-4"},
      {"%a", 0.0, "0x0.000000p+0"},
      {"%.0a", 3.0, "0x1p+1"},
  };
  for (const Case& c : cases) EXPECT_EQ(p(c.format, c.x), c.want) << c.format << " of " << c.x;
}

TEST_P(PrintInFormat, IntegerEdges) {
  Printer p(GetParam());
  // The magnitude of the smallest integer does not fit its own signed type, so negating it there
  // would overflow. The same holds for the 64-bit case below.
  EXPECT_EQ(p("%d", INT32_MIN), "-2147483648");
  EXPECT_EQ(p("%lld", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(p("%I64u", UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(p("%I64x", 0x123456789ABCDEF0ULL), "123456789abcdef0");
  // The argument is 64 bits wide, but I32 takes only the low 32, all ones, which read as signed
  // are -1.
  EXPECT_EQ(p("%I32d", 4294967295LL), "-1");
  EXPECT_EQ(p("%llx", 0xFFFFFFFFFULL), "fffffffff");
  EXPECT_EQ(p("%lx", 0xFFFFFFFFFULL), "ffffffff") << "l is 32 bits";
  // h keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(p("%hu", 70000), "4464");
  EXPECT_EQ(p("%u", -1), "4294967295");
  EXPECT_EQ(p("%+u", 5), "5") << "no sign for unsigned conversions";
  // The precision first makes "00a", the prefix makes it five characters, and the width then adds
  // three spaces in front. With the zero flag and no precision, as in the next line, the zeros go
  // between prefix and digits.
  EXPECT_EQ(p("%#8.3x", 10), "   0x00a");
  EXPECT_EQ(p("%#08x", 10), "0x00000a");
  EXPECT_EQ(p("%-#8o|", 8), "010     |");
  EXPECT_EQ(p("%08.3d", -7), "    -007") << "a precision drops the zero flag";
  EXPECT_EQ(p("%-05d|", -7), "-7   |");
  EXPECT_EQ(p("%+05d", 7), "+0007");
  // A pointer is always 16 digits here; the precision of 5 neither shortens nor changes it.
  EXPECT_EQ(p("%.5p", reinterpret_cast<void*>(uintptr_t(1))), "0000000000000001");
  EXPECT_EQ(p("%#p", reinterpret_cast<void*>(uintptr_t(0xAB))), "0X00000000000000AB");
  EXPECT_EQ(p("%3c|%-3c|%03c", 'a', 'b', 'c'), "  a|b  |00c");
  EXPECT_EQ(p("%.*d", 4, 5), "0005");
  EXPECT_EQ(p("%*d", -3, 5), "5") << "a negative width pads nothing";
  EXPECT_EQ(p("%.*d", -1, 0), "0");
  // "%5%" ends at the second '%', which starts "%|": '|' is invalid and printed itself.
  EXPECT_EQ(p("%%|%5%|%"), "%||");
}

TEST_P(PrintInFormat, FormatGrammar) {
  Printer p(GetParam());
  EXPECT_EQ(p("%ld %lld %wd %I32d %I64d", 1, 2LL, 3, 4, 5LL), "1 2 3 4 5");
  EXPECT_EQ(p("%I3d", 7), "3d") << "I alone; '3' after a size ends the conversion";
  EXPECT_EQ(p("%h5d", 7), "5d");
  EXPECT_EQ(p("%h.2d", 7), ".2d");
  // The '-' after the width is taken as an unknown conversion and printed itself, without the
  // width of 5 being applied. The 'd' is then ordinary text, and the argument is never used.
  EXPECT_EQ(p("%5-d", 7), "-d") << "flags only before the width";
  EXPECT_EQ(p("%.-d", 7), "-d");
  EXPECT_EQ(p("%.2.3d", 7), ".3d") << "a second point is invalid";
  EXPECT_EQ(p("%-0-5d|", 7), "7    |");
  EXPECT_EQ(p("%0005d", 7), "00007");
  EXPECT_EQ(p("%50d", 1).size(), 50u);
  EXPECT_EQ(p("%lhd", 65535), "-1") << "a later size replaces an earlier one";
  EXPECT_EQ(p("%hld", 65536), "65536");
  EXPECT_EQ(p("%hs", Str{"x"}), "x") << "sizes do not change s";
  EXPECT_EQ(p("%-*.*s|", 5, 2, Str{"abcdef"}), "ab   |");
  EXPECT_EQ(p("%05s", Str{"ab"}), "000ab");
  EXPECT_EQ(p("%-05s|", Str{"ab"}), "ab   |");
  EXPECT_EQ(p("%5s|", static_cast<const void*>(nullptr)), "|") << "no width for a null string";
  // A format that ends inside a conversion ends the output quietly: the text before it is kept and
  // the unfinished part is not printed.
  EXPECT_EQ(p("%"), "");
  EXPECT_EQ(p("ab%"), "ab");
  EXPECT_EQ(p("%5"), "");
}

TEST_P(PrintInFormat, CutOutput) {
  Printer p(GetParam());
  // The room counts the terminator, so 4 units hold three characters. The returned count is what
  // was written, not the length the whole text would have had.
  EXPECT_EQ(Ascii(p.Run(4, "abcdef")), "abc");
  EXPECT_EQ(p.last(), 3);
  EXPECT_EQ(Ascii(p.Run(1, "abcdef")), "");
  EXPECT_EQ(p.last(), 0);
  EXPECT_EQ(Ascii(p.Run(0, "abcdef")), "");
  EXPECT_EQ(p.last(), 0);
  EXPECT_EQ(Ascii(p.Run(4, "%d", 123456)), "123");
  // The full text is "x    1y"; the cut falls inside the padding, so three of its four spaces
  // remain and neither the digit nor the 'y' appears.
  EXPECT_EQ(Ascii(p.Run(5, "x%5dy", 1)), "x   ");
  EXPECT_EQ(Ascii(p.Run(6, "%s|%s", Str{"abc"}, Str{"def"})), "abc|d");
  EXPECT_EQ(Ascii(p.Run(3, "%f", 1.5)), "1.");
  EXPECT_EQ(Ascii(p.Run(2, "%c%c", 'a', 'b')), "a");
}

TEST_P(PrintInFormat, HugeAndLong) {
  Printer p(GetParam());
  // 1e308 with %f: 309 integer digits and six fraction digits in the work area.
  std::string big = p("%f", 1e308);
  // The seven are the point and six fraction digits. This is an ASSERT because substr(309) below
  // would throw on a shorter string.
  ASSERT_EQ(big.size(), 309u + 7u);
  EXPECT_EQ(big.substr(0, 3), "100");
  EXPECT_EQ(big.substr(309), ".000000");
  EXPECT_EQ(big.find_first_not_of("0123456789"), 309u);
  // The terms are the sign, the integer digits of the largest double, the point and the fraction.
  EXPECT_EQ(p("%.1000f", -1.7976931348623157e308).size(), 1u + 309u + 1u + 1000u);
  EXPECT_EQ(p("%e", 1e308), "1.000000e+308");
  EXPECT_EQ(p("%g", 1e308), "1e+308");
  EXPECT_EQ(p("%e", 4.9e-324), "4.940656e-324");
  EXPECT_EQ(p("%g", -1e-300), "-1e-300");
  // A precision of 1024 or more takes its work area from the memory layer.
  std::string wide = p("%.2000f", 1.0);
  ASSERT_EQ(wide.size(), 2002u);
  EXPECT_EQ(wide.substr(0, 4), "1.00");
  // 1502 is the leading digit, the point and 1500 fraction digits; the other five are "e+000".
  EXPECT_EQ(p("%.1500e", 1.0).size(), 1502u + 5u);
  EXPECT_EQ(p("%.1200f", kNaN).size(), 1202u);
  // A format string longer than the engine's own work area.
  std::string longFormat(3000, 'x');
  longFormat += "%d";
  EXPECT_EQ(p(longFormat.c_str(), 5), std::string(3000, 'x') + "5");
}

// --- Other formats and front ends ------------------------------------------------------

class Print : public ::testing::Test {
 protected:
  void SetUp() override {
    zktest::UseTestCodePages();
    // Saved after the code pages are set up, so TearDown puts back the state as that call left it.
    // Tests here overwrite this global, and without the restore later tests would start with their
    // formats.
    saved_ = g_CharCodeState;
  }
  void TearDown() override { g_CharCodeState = saved_; }
  CharCodeState saved_{};
};

TEST_F(Print, CharCallWithWideStringNeedingMoreBytes) {
  // UTF-8 char format, Japanese UTF-16 text: the UTF-8 text is longer than the UTF-16 one.
  std::u32string text;
  // 600 characters take 1200 bytes in UTF-16 but 1800 in UTF-8, so work space sized from the
  // source's byte count would be too small.
  for (int i = 0; i < 300; i++) text += U"あい";
  Bytes wide = Encode(TCF_UTF16LE, text);
  Bytes format = Encode(TCF_UTF8, "[%S]");
  std::vector<uint8_t> out(4096, 0xEE);
  int32_t n = CodeStr_PrintN(TCF_UTF8, 0, TCF_UTF8, TCF_UTF16LE, out.data(), int64_t(out.size()), format.data(),
                             wide.data());
  EXPECT_EQ(n, 2 + 1800);
  EXPECT_EQ(Decode(TCF_UTF8, out.data(), size_t(n)), U"[" + text + U"]");
}

TEST_F(Print, CharactersAndStringsOfTheOtherFormat) {
  // A char call in Shift-JIS: %C and %S take UTF-16 and are converted.
  Bytes format = Encode(TCF_SHIFTJIS, "%C%S%c%s");
  Bytes wide = Encode(TCF_UTF16LE, U"\u3044\uFF71");
  Bytes sjis = Encode(TCF_SHIFTJIS, U"\u4E9C");
  uint8_t out[32];
  // The arguments follow the order of the format: a UTF-16 value for %C, UTF-16 text for %S, then
  // a character and a string already in Shift-JIS, which need no conversion.
  int32_t n = CodeStr_PrintN(TCF_SHIFTJIS, 0, TCF_SHIFTJIS, TCF_UTF16LE, out, sizeof out, format.data(), 0x3042,
                             wide.data(), 'z', sjis.data());
  Bytes want = zktest::Body(TCF_SHIFTJIS, U"\u3042\u3044\uFF71z\u4E9C");
  EXPECT_EQ(Bytes(out, out + n), want);
  // A wide call: %s is UTF-16, %S is the char format.
  g_CharCodeState = {TCS_SHIFTJIS, TCF_SHIFTJIS, TCF_UTF16LE};
  ZkWChar buffer[16];
  Bytes name = Encode(TCF_SHIFTJIS, U"\u3042b");
  n = BaseFn_WidePrintN(buffer, 16, ZK_W("%s/%S/%c/%C"), ZK_W("\u3044"), name.data(), ZkWChar(0x3046), 0x41);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer), size_t(n)), u"\u3044/\u3042b/\u3046/A");
  // A char call into UTF-8.
  g_CharCodeState = {TCS_UTF8, TCF_UTF8, TCF_UTF16LE};
  char narrow[32];
  n = BaseFn_PrintN(narrow, sizeof narrow, "%S=%d", ZK_W("\u3042"), 5);
  EXPECT_EQ(std::string(narrow, size_t(n)), "\xE3\x81\x82=5");
}

TEST_F(Print, WideFrontEnds) {
  g_CharCodeState = {TCS_SHIFTJIS, TCF_SHIFTJIS, TCF_UTF16LE};
  ZkWChar buffer[8] = {};
  // The filling makes an untouched unit recognizable in the checks below.
  for (auto& c : buffer) c = 0x7777;
  EXPECT_EQ(BaseFn_WidePrintN(buffer, 4, ZK_W("abcdef")), 3);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer), 4), std::u16string(u"abc\0", 4));
  EXPECT_EQ(buffer[4], 0x7777);
  EXPECT_EQ(BaseFn_WidePrintN(buffer, 1, ZK_W("abcdef")), 0);
  EXPECT_EQ(buffer[0], 0);
  // Still the 'b' of the call before, so these calls depend on their order: with a room of 1 only
  // the terminator is written.
  EXPECT_EQ(buffer[1], u'b');
  buffer[0] = 0x7777;
  // With no room not even a terminator is written, so the caller cannot treat the buffer as a
  // string afterwards.
  EXPECT_EQ(BaseFn_WidePrintN(buffer, 0, ZK_W("abcdef")), 0);
  EXPECT_EQ(buffer[0], 0x7777);
  EXPECT_EQ(BaseFn_WidePrint(buffer, ZK_W("%d-%s"), 12, ZK_W("ab")), 5);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"12-ab");
  // The V form needs a va_list, which only a variadic function can make, hence the lambda.
  auto viaList = [](ZkWChar* out, int64_t size, const ZkWChar* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = BaseFn_WidePrintV(out, size, format, args);
    va_end(args);
    return n;
  };
  // 2.25 is exactly representable, so one decimal is a true half and rounds down to 2.2.
  EXPECT_EQ(viaList(buffer, 8, ZK_W("%x|%.1f"), 255, 2.25), 6);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"ff|2.2");
}

TEST_F(Print, UnboundedFormsInEveryUnitSize) {
  // 0x7FFFFFFF units of four bytes: the room needs 64 bits.
  Bytes format = Encode(TCF_UTF32LE, "%s!");
  Bytes arg = Encode(TCF_UTF32LE, "ok");
  uint8_t out[64];
  EXPECT_EQ(CodeStr_Print(TCF_UTF32LE, 0, TCF_UTF32LE, TCF_UTF16LE, out, format.data(), arg.data()), 3);
  EXPECT_EQ(Decode(TCF_UTF32LE, out, 3), U"ok!");
  auto viaList = [&](const void* f, ...) {
    va_list args;
    va_start(args, f);
    // With 1 as the second argument the format string is read in the wide format, the fourth
    // argument, here big-endian UTF-16. The char format is Shift-JIS and plays no part in this
    // text.
    int32_t n = CodeStr_PrintV(TCF_UTF16BE, 1, TCF_SHIFTJIS, TCF_UTF16BE, out, f, args);
    va_end(args);
    return n;
  };
  Bytes be = Encode(TCF_UTF16BE, "<%d>");
  EXPECT_EQ(viaList(be.data(), -42), 5);
  EXPECT_EQ(Decode(TCF_UTF16BE, out, 5), U"<-42>");
}

TEST_F(Print, UnsupportedOutputFormatWritesNothing) {
  uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // The result 0 is the same as for empty output, but here no terminator is written either, so the
  // count alone does not tell a caller that the buffer holds a string.
  EXPECT_EQ(CodeStr_PrintN(437, 0, 932, 1200, out, 8, "abc"), 0);
  EXPECT_EQ(out[0], 0xEE);
}

TEST_F(Print, MultiByteCharacterThatDoesNotFitEndsTheOutput) {
  Bytes format = Encode(TCF_UTF8, U"a\u3042b");
  uint8_t out[8];
  // Room 4: 'a' and a terminator fit, the three-byte character does not; nothing follows.
  EXPECT_EQ(CodeStr_PrintN(TCF_UTF8, 0, TCF_UTF8, TCF_UTF16LE, out, 4, format.data()), 1);
  // The terminator directly follows the 'a'. The 'b' would have fitted in the room left over, but
  // printing it would have dropped a character from the middle of the text.
  EXPECT_EQ(out[1], 0);
  Bytes pair = Encode(TCF_UTF16LE, U"%c\U0001F600x");
  ZkWChar wide[4];
  // 'q', the two units of the surrogate pair and the terminator would need 4 units, and the room
  // is 3. The pair is left out whole rather than split.
  EXPECT_EQ(CodeStr_PrintN(TCF_UTF16LE, 1, TCF_SHIFTJIS, TCF_UTF16LE, wide, 3, pair.data(), 'q'), 1);
  EXPECT_EQ(wide[0], u'q');
  EXPECT_EQ(wide[1], 0);
}

TEST_F(Print, CutCharactersBeforeAGuardPage) {
  // A format string whose last character is cut short by its terminator, which is the last
  // byte before a guard page, and a %S argument cut the same way.
  zktest::GuardedBuffer formatPage(5);
  // 0xE3 announces two continuation bytes, but the terminator comes next. The buffer size equals
  // the text's, so a decoder that trusted the lead byte would step onto the guard page.
  const uint8_t* format = formatPage.Place(Bytes{'%', 'S', 'z', 0xE3, 0});
  zktest::GuardedBuffer argumentPage(6);
  // In little-endian UTF-16 this is 'a', the high surrogate D83D and the terminator, which stands
  // where the low surrogate should be.
  const uint8_t* argument = argumentPage.Place(Bytes{'a', 0, 0x3D, 0xD8, 0, 0});
  uint8_t out[32];
  int32_t n = CodeStr_PrintN(TCF_UTF8, 0, TCF_UTF8, TCF_UTF16LE, out, sizeof out, format, argument);
  // Each cut character is one U+FFFD, and nothing past either terminator is read.
  EXPECT_EQ(Bytes(out, out + n + 1), (Bytes{'a', 0xEF, 0xBF, 0xBD, 'z', 0xEF, 0xBF, 0xBD, 0}));
}

}  // namespace
