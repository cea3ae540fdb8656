// libFuzzer target for the character-code layer and the printf engine, the code that turns
// outside text (file names, archive names, loop texts, font strings) into other formats.
// The code-page tables come from the C library's converter (tools/zkapack/ZkaCodePages.cpp),
// so the table formats hold real characters.
//
// The first byte chooses the work:
//  - a conversion between two formats (any of the twelve, or an unsupported one), whole or
//    with a source-unit limit (the source then has exactly that many units and no
//    terminator): the measured size must be the written size, a destination of exactly that
//    size must take the whole text, smaller rooms are kept, every result ends in a
//    terminator, and nothing is read or written past the buffers (each one allocated at its
//    exact size, so that AddressSanitizer sees one byte too many). The exact conversion
//    agrees whenever it succeeds. A terminated source is also walked character by
//    character (bytes, count, addresses, code points, encodings measured and written);
//  - a printf call over a format in any output format with as many arguments as it can
//    ask for: every '%' and '*' takes at most one, and the call passes 32 pointer arguments
//    (to terminated texts, or null) and 8 doubles. Its output must end in a terminator
//    within the room, and the output into a small room must be the start of the output
//    into a large one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ZkChar.h"
#include "ZkPrint.h"
#include "ZkaCodePages.h"

#if !defined(__x86_64__)
#error "the printf calls rely on the x86-64 argument passing (see CallPrint)"
#endif

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The formats in the order of the choosing bytes; the last one is unsupported.
const int32_t kFormats[] = {TCF_SHIFTJIS,   TCF_GB2312,          TCF_UHC,   TCF_BIG5,    TCF_WINDOWS_1252,
                            TCF_ISO_IEC_8859_15, TCF_ASCII,      TCF_UTF8,  TCF_UTF16LE, TCF_UTF16BE,
                            TCF_UTF32LE,    TCF_UTF32BE,         1234};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Reads the input from the front.
struct Input {
  const uint8_t* p;
  size_t left;
  uint32_t Byte() {
    if (left == 0) return 0;
    left--;
    return *p++;
  }
  uint32_t Word() { return Byte() | Byte() << 8; }
  int32_t Format() { return kFormats[Byte() % kFormatCount]; }
};

// A buffer of exactly `size` bytes on the heap (a zero size too), so that a byte past it is
// outside any block.
struct Exact {
  explicit Exact(size_t size, uint8_t fill = 0xA5) : bytes(static_cast<uint8_t*>(std::malloc(size))), n(size) {
    Check(bytes != nullptr);
    std::memset(bytes, fill, size);
  }
  ~Exact() { std::free(bytes); }
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  uint8_t* bytes;
  size_t n;
};

bool ZeroUnit(const uint8_t* p, int32_t unit) {
  for (int32_t i = 0; i < unit; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

// --- Conversions ---------------------------------------------------------------------------

void CheckCharacterWalk(const uint8_t* text, int32_t format, int32_t to) {
  const int32_t unit = GetCodeUnitSize(format);
  if (unit < 0) {
    Check(GetCodeCharBytes(text, format) == -1);
    Check(CountCodeStringChars(text, format) == 0);
    return;
  }
  const uint8_t* p = text;
  int64_t count = 0;
  for (;;) {
    int32_t bytes = -1;
    const uint32_t code = ReadCodeChar(p, format, &bytes);
    Check(bytes > 0 && bytes % unit == 0);
    if (ZeroUnit(p, unit)) {
      Check(code == 0 && bytes == unit);
      break;
    }
    Check(GetCodeCharBytes(p, format) == bytes);
    Check(GetCodeStringCharPtr(text, format, count) == p);
    // The code written in the other format: measured as written, refused one byte short.
    const int32_t need = WriteCodeChar(code, to, nullptr, 8);
    Check(need >= 0 && need <= 8);
    if (need > 0) {
      Exact room{size_t(need), 0};
      Check(WriteCodeChar(code, to, room.bytes, uint64_t(need)) == need);
      Check(WriteCodeChar(code, to, room.bytes, uint64_t(need - 1)) == 0);
      uint8_t unbounded[8];
      Check(WriteCodeCharUnbounded(code, to, unbounded) == need);
      Check(std::memcmp(unbounded, room.bytes, size_t(need)) == 0);
    }
    p += bytes;
    count++;
  }
  Check(CountCodeStringChars(text, format) == count);
  Check(GetCodeStringCharPtr(text, format, count) == p);
  Check(GetCodeStringCharPtr(text, format, count + 1) == nullptr);
  const uint64_t expanded = ExpandToCodePoints(text, format, nullptr);
  Check(expanded == 4 * uint64_t(count + 1));
  Exact codes{size_t(expanded)};
  Check(ExpandToCodePoints(text, format, reinterpret_cast<uint32_t*>(codes.bytes)) == expanded);
  Check(ZeroUnit(codes.bytes + expanded - 4, 4));
}

void FuzzConversion(Input in) {
  const int32_t from = in.Format();
  const int32_t to = in.Format();
  const size_t room = in.Word() % 1024;
  const bool limited = (in.Byte() & 1) != 0;
  const int32_t fromUnit = GetCodeUnitSize(from) > 0 ? GetCodeUnitSize(from) : 1;
  const int32_t toUnit = GetCodeUnitSize(to);
  // The source: whole units; terminated unless limited.
  const size_t units = in.left / size_t(fromUnit);
  Exact source(units * size_t(fromUnit) + (limited ? 0 : size_t(fromUnit)), 0);
  if (units > 0) std::memcpy(source.bytes, in.p, units * size_t(fromUnit));
  const int32_t sourceUnits = limited ? int32_t(units) : -1;

  const int32_t measured = ConvertCodeString(source.bytes, sourceUnits, from, nullptr, 0, to);
  // A null destination counts everything whatever size is passed.
  Check(ConvertCodeString(source.bytes, sourceUnits, from, nullptr, room, to) == measured);
  if (from == to && GetCodeUnitSize(from) < 0) {
    Check(measured == -1);
    return;
  }
  if (toUnit < 0) {
    Check(measured == 0);
    Exact none(room);
    Check(ConvertCodeString(source.bytes, sourceUnits, from, none.bytes, room, to) == 0);
    return;
  }
  Check(measured >= toUnit && measured % toUnit == 0);

  // Exactly the measured size takes the whole text.
  Exact whole{size_t(measured)};
  Check(ConvertCodeString(source.bytes, sourceUnits, from, whole.bytes, uint64_t(measured), to) == measured);
  Check(ZeroUnit(whole.bytes + measured - toUnit, toUnit));
  // More room changes nothing and is not touched past the text.
  Exact wide{size_t(measured) + 64};
  Check(ConvertCodeString(source.bytes, sourceUnits, from, wide.bytes, wide.n, to) == measured);
  Check(std::memcmp(wide.bytes, whole.bytes, size_t(measured)) == 0);
  for (size_t i = size_t(measured); i < wide.n; i++) Check(wide.bytes[i] == 0xA5);

  // A room of the fuzzer's choice: a terminated text within it, or nothing at all.
  Exact some(room);
  const int32_t n = ConvertCodeString(source.bytes, sourceUnits, from, some.bytes, room, to);
  if (room < size_t(toUnit)) {
    Check(n == 0);
  } else {
    Check(n >= toUnit && n % toUnit == 0 && size_t(n) <= room && n <= measured);
    Check(ZeroUnit(some.bytes + n - toUnit, toUnit));
    if (size_t(measured) <= room) Check(n == measured && std::memcmp(some.bytes, whole.bytes, size_t(n)) == 0);
  }

  // The exact conversion: the same text whenever nothing is replaced or dropped.
  const int32_t exact = ConvertCodeStringExact(source.bytes, sourceUnits, from, nullptr, 0, to);
  Check(exact == -1 || exact == measured);
  if (exact == measured) {
    Exact same{size_t(measured)};
    Check(ConvertCodeStringExact(source.bytes, sourceUnits, from, same.bytes, same.n, to) == measured);
    Check(std::memcmp(same.bytes, whole.bytes, size_t(measured)) == 0);
  }
  if (!limited) CheckCharacterWalk(source.bytes, from, to);
}

// --- printf ---------------------------------------------------------------------------------

constexpr int kPointerArgs = 32;

// The engine's arguments: on x86-64 the first eight doubles travel in vector registers and
// everything after the named arguments' six general registers on the stack, one slot each,
// so whatever mix of integers, pointers and doubles a format takes, it reads at most one
// slot per '%' or '*' from these pointers (a double read from a pointer's slot is only an
// odd number).
int32_t CallPrint(int32_t out, int32_t wide, int32_t charFormat, int32_t wideFormat, void* buffer, int64_t units,
                  const void* format, const double* d, void* const* a) {
  return CodeStr_PrintN(out, wide, charFormat, wideFormat, buffer, units, format, d[0], d[1], d[2], d[3], d[4], d[5],
                        d[6], d[7], a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                        a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25],
                        a[26], a[27], a[28], a[29], a[30], a[31]);
}

void FuzzPrint(Input in) {
  const int32_t out = in.Format();
  const uint32_t formats = in.Byte();
  const int32_t wideCall = int32_t(formats & 1);
  const int32_t charFormat = kFormats[(formats >> 1) % kFormatCount];
  const int32_t wideFormat = in.Format();
  const int64_t units = in.Word() % 512;
  double doubles[8];
  for (double& x : doubles) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) bits |= uint64_t(in.Byte()) << (8 * i);
    std::memcpy(&x, &bits, 8);
  }
  // Four texts of the input's choosing, each followed by eight zero bytes so that it ends in
  // every format; the pointer arguments take them in turn, and every fifth is null.
  std::vector<std::unique_ptr<Exact>> texts;
  for (int t = 0; t < 4; t++) {
    const size_t length = in.Byte() % 64;
    auto text = std::make_unique<Exact>(length + 8, 0);
    for (size_t i = 0; i < length; i++) text->bytes[i] = uint8_t(in.Byte());
    texts.push_back(std::move(text));
  }
  void* pointers[kPointerArgs];
  for (int i = 0; i < kPointerArgs; i++) pointers[i] = i % 5 == 4 ? nullptr : texts[size_t(i % 5 % 4)]->bytes;

  // The format: the rest in whole units of the output format, cut where it could ask for
  // more arguments than the call passes, and terminated.
  const int32_t unit = GetCodeUnitSize(out) > 0 ? GetCodeUnitSize(out) : 1;
  std::vector<uint8_t> format;
  int takers = 0;
  for (size_t i = 0; i + size_t(unit) <= in.left; i += size_t(unit)) {
    int here = 0;
    for (int32_t b = 0; b < unit; b++) here += in.p[i + size_t(b)] == '%' || in.p[i + size_t(b)] == '*';
    if (takers + here > kPointerArgs) break;
    takers += here;
    format.insert(format.end(), in.p + i, in.p + i + size_t(unit));
  }
  Exact text(format.size() + size_t(unit), 0);
  if (!format.empty()) std::memcpy(text.bytes, format.data(), format.size());

  const int32_t outUnit = GetCodeUnitSize(out);
  Exact small{size_t(units) * size_t(unit)};
  const int32_t n = CallPrint(out, wideCall, charFormat, wideFormat, small.bytes, units, text.bytes, doubles, pointers);
  if (outUnit < 0 || units == 0) {
    Check(n == 0);
    return;
  }
  Check(n >= 0 && n < units);
  Check(ZeroUnit(small.bytes + size_t(n) * size_t(unit), unit));
  // The same call into a large room: the small room holds the start of its output.
  constexpr int64_t kLarge = 1 << 16;
  Exact large{size_t(kLarge) * size_t(unit)};
  const int32_t full = CallPrint(out, wideCall, charFormat, wideFormat, large.bytes, kLarge, text.bytes, doubles, pointers);
  Check(full >= n && full < kLarge);
  Check(ZeroUnit(large.bytes + size_t(full) * size_t(unit), unit));
  Check(std::memcmp(small.bytes, large.bytes, size_t(n) * size_t(unit)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zka::UseHostCodePages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  if ((in.Byte() & 1) == 0) {
    FuzzConversion(in);
  } else {
    FuzzPrint(in);
  }
  return 0;
}
