// The printf engine's floating-point digits against the exact value of the double: a table
// of values whose decimal expansions are known exactly (halves, which round down, and
// ordinary amounts such as 0.12 and 14 that a rounding step on the double used to get
// wrong), values near DBL_MAX, which must end with the right text, and precisions up to
// INT32_MAX cut by the room of the output. Natively, a differential test against the C
// library over many values, where the two agree: everything but exact halves, the
// exponent's digit count, and the hex form's rounding.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ZkChar.h"
#include "ZkPrint.h"

namespace {

std::string Print(const char* format, ...) {
  char out[2048];
  va_list args;
  va_start(args, format);
  CodeStr_FormatEngine(TCF_UTF8, 0, TCF_UTF8, TCF_UTF16LE, out, sizeof out, format, args);
  va_end(args);
  return out;
}

struct Row {
  const char* format;
  double value;
  const char* text;
};

TEST(ZkPrintRounding, DigitsOfTheExactValue) {
  const Row rows[] = {
      // 0.12 is 0.11999999999999999555910790149937...; 0.18 is 0.17999999999999999333...
      {"%.2f", 0.12, "0.12"},
      {"%f", 0.12, "0.120000"},
      {"%.20f", 0.12, "0.11999999999999999556"},
      {"%.1f", 0.18, "0.2"},
      {"%.2f", 0.18, "0.18"},
      {"%.17f", 0.18, "0.17999999999999999"},
      {"%e", 14.0, "1.400000e+001"},
      {"%e", 12.0, "1.200000e+001"},
      {"%g", 12.0, "12"},
      {"%g", 14.0, "14"},
      {"%e", 5030.0, "5.030000e+003"},
      {"%g", 5030.0, "5030"},
      {"%.2fMB", 1.15, "1.15MB"},  // 1.149999999999999911182...
      {"%.3f", 2.675, "2.675"},    // 2.67499999999999982236431605997495353221893310546875
      {"%.2f", 2.675, "2.67"},
      {"%.2f", 1.005, "1.00"},     // 1.00499999999999989341858963598497211933135986328125
      {"%.1f", 0.25, "0.2"},       // exact halves round down
      {"%.1f", 0.35, "0.3"},       // 0.34999999999999997779...
      {"%.0f", 0.5, "0"},
      {"%.0f", 1.5, "1"},
      {"%.0f", 2.5, "2"},
      {"%.2f", 0.125, "0.12"},
      {"%.2f", 0.375, "0.37"},
      {"%.2f", 0.126, "0.13"},
      {"%g", 999999.5, "999999"},
      {"%.0e", 25.0, "2e+001"},
      {"%.0e", 35.0, "3e+001"},
      {"%.0e", 35.000001, "4e+001"},
      {"%.3e", 9.9995, "9.999e+000"},  // 9.99949999999999938893...
      {"%.3e", 9.9996, "1.000e+001"},
      {"%.1f", 9.96, "10.0"},
      {"%.0f", 999.5, "999"},
      {"%.0f", 999.6, "1000"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-005"},
      {"%g", 123456789.0, "1.23457e+008"},
      {"%g", 2.0 / 3.0, "0.666667"},
      {"%.17g", 0.1, "0.10000000000000001"},
      {"%.25e", 0.1, "1.0000000000000000555111512e-001"},
      {"%.0f", 1e22, "10000000000000000000000"},
      {"%.0f", 9007199254740993.0, "9007199254740992"},
      {"%e", 4.9406564584124654e-324, "4.940656e-324"},
      {"%.3e", 2.2250738585072014e-308, "2.225e-308"},
      {"%a", 1.0, "0x1.000000p+0"},
      {"%.2a", 1.0, "0x1.00p+0"},
      {"%.1a", 1.96875, "0x1.fp+0"},  // 0x1.f8: an exact half rounds down
      {"%.1a", 1.9765625, "0x1.0p+1"},  // rounded up to 2: one more power of two
      {"%A", 0.5, "0x1.000000P-1"},  // "0x" in lower case for %A too
      {"%a", 0.0, "0x0.000000p+0"},
      {"%a", 4.9406564584124654e-324, "0x1.000000p-1074"},
      {"%.13a", 0.1, "0x1.999999999999ap-4"},
  };
  for (const Row& r : rows) EXPECT_EQ(Print(r.format, r.value), r.text) << r.format << " of " << r.value;
}

TEST(ZkPrintRounding, ValuesNearTheLargestDoubleEnd) {
  EXPECT_EQ(Print("%a", DBL_MAX), "0x1.000000p+1024");
  EXPECT_EQ(Print("%.13a", DBL_MAX), "0x1.fffffffffffffp+1023");
  EXPECT_EQ(Print("%.0a", DBL_MAX), "0x1p+1024");
  EXPECT_EQ(Print("%A", -DBL_MAX), "-0x1.000000P+1024");
  EXPECT_EQ(Print("%.0e", 1.7e308), "2e+308");
  EXPECT_EQ(Print("%e", DBL_MAX), "1.797693e+308");
  EXPECT_EQ(Print("%E", DBL_MAX), "1.797693E+308");
  EXPECT_EQ(Print("%g", DBL_MAX), "1.79769e+308");
  EXPECT_EQ(Print("%G", DBL_MAX), "1.79769E+308");
  EXPECT_EQ(Print("%.0g", DBL_MAX), "2e+308");
  const std::string f = Print("%.0f", DBL_MAX);
  EXPECT_EQ(f.size(), 309u);
  EXPECT_EQ(f.substr(0, 20), "17976931348623157081");
  EXPECT_EQ(f.substr(303), "858368");
}

TEST(ZkPrintRounding, PrecisionsBeyondTheOutputAreCutByItsRoom) {
  // INT32_MAX and 200,000,000 digits asked into 64 units: the 63 that fit, nothing more
  // allocated or computed.
  const char* formats[] = {"%.*f", "%.*e", "%.*a", "%.*g", "%.*E", "%.*A"};
  for (const char* format : formats) {
    for (int precision : {2147483647, 200000000}) {
      char out[64];
      const int32_t n = CodeStr_PrintN(TCF_UTF8, 0, TCF_UTF8, TCF_UTF16LE, out, 64, format, precision, 1.5);
      const bool general = format[3] == 'g';
      EXPECT_EQ(n, general ? 3 : 63) << format << " " << precision;
      EXPECT_EQ(out[n], 0);
    }
  }
  char out[64];
  EXPECT_EQ(CodeStr_PrintN(TCF_UTF8, 0, TCF_UTF8, TCF_UTF16LE, out, 64, "%.200000000f", 0.5), 63);
  EXPECT_EQ(std::string(out), "0.5" + std::string(60, '0'));
  // The width counts the whole text, however long.
  EXPECT_EQ(CodeStr_PrintN(TCF_UTF8, 0, TCF_UTF8, TCF_UTF16LE, out, 64, "%70.*f", 2147483647, 1.0), 63);
  EXPECT_EQ(std::string(out, 3), "1.0");
  // Special values are padded with zeros to the precision the same way.
  EXPECT_EQ(CodeStr_PrintN(TCF_UTF8, 0, TCF_UTF8, TCF_UTF16LE, out, 64, "%.*f", 2147483647, INFINITY), 63);
  EXPECT_EQ(std::string(out, 8), "1.#INF00");
}

#if !defined(_WIN32)
// The C library's text with its exponent in the library's three-digit form.
std::string ThreeDigitExponent(std::string c) {
  const size_t e = c.find_first_of("eE");
  if (e == std::string::npos) return c;
  const int exponent = std::atoi(c.c_str() + e + 1);
  char tail[16];
  std::snprintf(tail, sizeof tail, "%c%03d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return c.substr(0, e + 1) + tail;
}

// True when the exact decimal expansion of x is a half at the place the conversion rounds:
// the one case where the engine (which rounds it down) and the C library (to even) differ.
bool ExactHalfAt(const char* conversion, double x, int precision) {
  char exact[1600];
  // The C library prints the exact expansion when asked for enough digits.
  if (conversion[0] == 'f') {
    std::snprintf(exact, sizeof exact, "%.1100f", x);
    const char* point = std::strchr(exact, '.');
    const char* rest = point + 1 + precision;
    if (*rest != '5') return false;
    for (const char* p = rest + 1; *p; p++) {
      if (*p != '0') return false;
    }
    return true;
  }
  std::snprintf(exact, sizeof exact, "%.1100e", x);
  const char* rest = exact + 2 + (conversion[0] == 'g' ? (precision == 0 ? 1 : precision) - 1 : precision);
  if (*rest != '5') return false;
  for (const char* p = rest + 1; *p && *p != 'e'; p++) {
    if (*p != '0') return false;
  }
  return true;
}

TEST(ZkPrintRounding, AgreesWithTheCLibraryWhereBothRoundAlike) {
  std::mt19937_64 random(20240601);
  int compared = 0, halves = 0;
  auto check = [&](double x) {
    for (const char* conversion : {"f", "e", "g"}) {
      for (int precision : {0, 1, 2, 3, 6, 10, 17}) {
        if (conversion[0] == 'f' && std::fabs(x) > 1e30) continue;
        const std::string format = std::string("%.*") + conversion;
        char c[2048];
        std::snprintf(c, sizeof c, format.c_str(), precision, x);
        if (ExactHalfAt(conversion, std::fabs(x), precision)) {
          halves++;
          continue;
        }
        ASSERT_EQ(Print(format.c_str(), precision, x), ThreeDigitExponent(c))
            << format << " " << precision << " of " << std::hexfloat << x;
        compared++;
      }
    }
  };
  // Amounts of k hundredths, and doubles of every magnitude from random bits.
  for (int k = -2000; k <= 200000; k += 41) check(k / 100.0);
  for (int i = 0; i < 3000; i++) {
    uint64_t bits = random();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isnan(x) || std::isinf(x)) continue;
    check(x);
  }
  EXPECT_GT(compared, 80000);
  EXPECT_GT(halves, 0);
}
#endif

}  // namespace
