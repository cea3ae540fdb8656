// ZkCodeStr: copy, append, compare, search, case, parse and integer formatting in any
// code format. Works in place on the caller's buffers and allocates nothing.
// Depends on: ZkChar.
#include "ZkCodeStr.h"

#include "ZkChar.h"

namespace {

// The units of one format, read with the format's byte order.
struct Units {
  int32_t size;  // -1: unsupported format
  bool bigEndian;

  explicit Units(int32_t format)
      : size(GetCodeUnitSize(format)), bigEndian(format == TCF_UTF16BE || format == TCF_UTF32BE) {}

  uint32_t Load(const void* s, uint64_t i) const {
    const uint8_t* p = static_cast<const uint8_t*>(s) + i * uint64_t(size);
    if (size == 1) return p[0];
    if (size == 2) return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // Copies unit i of the source to unit j of the destination, bytes as they are.
  void Move(void* dest, uint64_t j, const void* source, uint64_t i) const {
    uint8_t* d = static_cast<uint8_t*>(dest) + j * uint64_t(size);
    const uint8_t* s = static_cast<const uint8_t*>(source) + i * uint64_t(size);
    for (int32_t b = 0; b < size; b++) d[b] = s[b];
  }
  void Zero(void* dest, uint64_t j) const {
    uint8_t* d = static_cast<uint8_t*>(dest) + j * uint64_t(size);
    for (int32_t b = 0; b < size; b++) d[b] = 0;
  }
  // Units before the terminator, looking at no more than `max` units.
  uint64_t Length(const void* s, uint64_t max) const {
    uint64_t n = 0;
    while (n < max && Load(s, n) != 0) n++;
    return n;
  }
};

constexpr uint64_t kUnbounded = ~uint64_t(0);

// Copies units up to the terminator, at most `max` of them; returns the count.
uint64_t CopyUnits(const Units& u, void* dest, const void* source, uint64_t max) {
  uint64_t n = 0;
  for (; n < max && u.Load(source, n) != 0; n++) u.Move(dest, n, source, n);
  return n;
}

// Walks a string character by character; `visit` returns false to stop there. The step is
// the character's length, at least one unit (undecodable bytes are stepped over singly).
template <class Visit>
uint8_t* WalkChars(int32_t format, const Units& u, const void* s, Visit visit) {
  const uint8_t* p = static_cast<const uint8_t*>(s);
  while (u.Load(p, 0) != 0) {
    int32_t bytes = 0;
    uint32_t code = ReadCodeChar(p, format, &bytes);
    if (!visit(const_cast<uint8_t*>(p), code)) return const_cast<uint8_t*>(p);
    p += bytes > u.size ? bytes : u.size;
  }
  return nullptr;
}

// Shared head of the parsers: skips blanks and the sign. Returns the first digit's
// address, or null when no digit follows.
const uint8_t* ParsePrefix(int32_t format, const void* s, bool* negative) {
  *negative = false;
  const uint8_t* p = static_cast<const uint8_t*>(s);
  int32_t bytes = 0;
  uint32_t c = ReadCodeChar(p, format, &bytes);
  while (bytes > 0 && (c == 32 || (c >= 9 && c <= 13))) {
    p += bytes;
    c = ReadCodeChar(p, format, &bytes);
  }
  if (bytes > 0 && (c == '-' || c == '+')) {
    *negative = c == '-';
    p += bytes;
    c = ReadCodeChar(p, format, &bytes);
  }
  return bytes > 0 && c >= '0' && c <= '9' ? p : nullptr;
}

}  // namespace

uint64_t CodeStr_Length(int32_t format, const void* s) {
  Units u(format);
  return u.size < 0 ? 0 : u.Length(s, kUnbounded);
}

void CodeStr_Copy(int32_t format, void* dest, const void* source) {
  Units u(format);
  if (u.size < 0) return;
  u.Zero(dest, CopyUnits(u, dest, source, kUnbounded));
}

void CodeStr_CopyBounded(int32_t format, void* dest, uint64_t destBytes, const void* source) {
  Units u(format);
  if (u.size < 0) return;
  uint64_t room = destBytes / uint64_t(u.size);
  if (room < 1) return;
  u.Zero(dest, CopyUnits(u, dest, source, room - 1));
}

void CodeStr_CopyN(int32_t format, void* dest, const void* source, int64_t n) {
  Units u(format);
  if (u.size < 0 || n <= 0) return;
  for (uint64_t i = CopyUnits(u, dest, source, uint64_t(n)); i < uint64_t(n); i++) u.Zero(dest, i);
}

void CodeStr_CopyNBounded(int32_t format, void* dest, uint64_t destBytes, const void* source, int64_t n) {
  Units u(format);
  if (u.size < 0) return;
  uint64_t room = destBytes / uint64_t(u.size);
  if (room < 1) return;
  CodeStr_CopyN(format, dest, source, n > 0 && uint64_t(n) > room ? int64_t(room) : n);
}

void CodeStr_Append(int32_t format, void* dest, const void* source) {
  Units u(format);
  if (u.size < 0) return;
  uint64_t end = u.Length(dest, kUnbounded);
  CodeStr_Copy(format, static_cast<uint8_t*>(dest) + end * uint64_t(u.size), source);
}

void CodeStr_AppendBounded(int32_t format, void* dest, uint64_t destBytes, const void* source) {
  Units u(format);
  if (u.size < 0) return;
  uint64_t unit = uint64_t(u.size);
  if (destBytes < unit) return;
  // Looks for the terminator only inside the buffer: a text that fills it is full.
  uint64_t textBytes = u.Length(dest, destBytes / unit) * unit;
  if (textBytes >= destBytes - unit) return;
  CodeStr_CopyBounded(format, static_cast<uint8_t*>(dest) + textBytes, destBytes - textBytes, source);
}

int32_t CodeStr_Compare(int32_t format, const void* a, const void* b) {
  return CodeStr_CompareN(format, a, b, INT64_MAX);
}

int32_t CodeStr_CompareN(int32_t format, const void* a, const void* b, int64_t n) {
  Units u(format);
  if (u.size < 0) return 0;
  for (int64_t i = 0; i < n; i++) {
    uint32_t x = u.Load(a, uint64_t(i));
    uint32_t y = u.Load(b, uint64_t(i));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

int32_t CodeStr_CompareWithAscii(int32_t format, const void* a, const char* b) {
  Units u(format);
  if (u.size < 0) return 0;
  for (uint64_t i = 0;; i++) {
    uint32_t x = u.Load(a, i);
    uint32_t y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int32_t CodeStr_CompareNoCase(int32_t format, const void* a, const void* b) {
  if (GetCodeUnitSize(format) < 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(a);
  const uint8_t* q = static_cast<const uint8_t*>(b);
  for (;;) {
    int32_t na = 0;
    int32_t nb = 0;
    uint32_t ca = ReadCodeChar(p, format, &na);
    uint32_t cb = ReadCodeChar(q, format, &nb);
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (na != nb) return na < nb ? -1 : 1;
    if (ca != cb) return ca < cb ? -1 : 1;
    // Undecodable characters read as 0, so they end the comparison here too.
    if (ca == 0) return 0;
    p += na;
    q += na;
  }
}

void* CodeStr_FindChar(int32_t format, const void* s, uint32_t code) {
  Units u(format);
  if (u.size < 0) return nullptr;
  return WalkChars(format, u, s, [code](uint8_t*, uint32_t c) { return c != code; });
}

void* CodeStr_FindString(int32_t format, const void* s, const void* pattern) {
  Units u(format);
  if (u.size < 0) return nullptr;
  for (uint64_t start = 0; u.Load(s, start) != 0; start++) {
    uint64_t i = 0;
    for (;; i++) {
      uint32_t want = u.Load(pattern, i);
      if (want == 0) return static_cast<uint8_t*>(const_cast<void*>(s)) + start * uint64_t(u.size);
      uint32_t have = u.Load(s, start + i);
      if (have == 0) return nullptr;
      if (have != want) break;
    }
  }
  return nullptr;
}

void* CodeStr_ToLower(int32_t format, void* s) {
  Units u(format);
  if (u.size < 0) return s;
  WalkChars(format, u, s, [format](uint8_t* p, uint32_t c) {
    if (c >= 'A' && c <= 'Z') WriteCodeCharUnbounded(c + 32, format, p);
    return true;
  });
  return s;
}

void* CodeStr_ToUpper(int32_t format, void* s) {
  Units u(format);
  if (u.size < 0) return s;
  WalkChars(format, u, s, [format](uint8_t* p, uint32_t c) {
    if (c >= 'a' && c <= 'z') WriteCodeCharUnbounded(c - 32, format, p);
    return true;
  });
  return s;
}

int32_t CodeStr_ParseInt(int32_t format, const void* s) {
  if (!s || GetCodeUnitSize(format) < 0) return 0;
  bool negative = false;
  const uint8_t* p = ParsePrefix(format, s, &negative);
  if (!p) return 0;
  // Held at 2^31 once reached: the saturation point of both signs.
  int64_t value = 0;
  for (;;) {
    int32_t bytes = 0;
    uint32_t c = ReadCodeChar(p, format, &bytes);
    if (bytes <= 0 || c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) value = 2147483648LL;
    p += bytes;
  }
  if (negative) return int32_t(-value);
  return value >= 2147483647 ? 2147483647 : int32_t(value);
}

int64_t CodeStr_ParseInt64(int32_t format, const void* s) {
  if (!s || GetCodeUnitSize(format) < 0) return 0;
  bool negative = false;
  const uint8_t* p = ParsePrefix(format, s, &negative);
  if (!p) return 0;
  uint64_t value = 0;
  int32_t digits = 0;
  for (;;) {
    int32_t bytes = 0;
    uint32_t c = ReadCodeChar(p, format, &bytes);
    if (bytes <= 0 || c < '0' || c > '9') break;
    if (++digits >= 256) return -1;
    value = value * 10 + (c - '0');
    p += bytes;
  }
  return int64_t(negative ? 0 - value : value);
}

void* CodeStr_FormatInt(int32_t format, int32_t value, void* buffer, int32_t radix) {
  if (GetCodeUnitSize(format) < 0) return buffer;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  if (radix >= 2 && radix <= 36) {
    if (value < 0) p += WriteCodeCharUnbounded('-', format, p);
    // The magnitude as an unsigned number, so that -2147483648 prints all its digits.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    uint8_t digits[32];
    int32_t n = 0;
    do {
      digits[n++] = uint8_t(magnitude % uint32_t(radix));
      magnitude /= uint32_t(radix);
    } while (magnitude != 0);
    while (n > 0) {
      uint32_t d = digits[--n];
      p += WriteCodeCharUnbounded(d <= 9 ? '0' + d : 'a' + d - 10, format, p);
    }
  }
  WriteCodeCharUnbounded(0, format, p);
  return buffer;
}
