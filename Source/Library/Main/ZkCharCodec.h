// ZkCharCodec: the per-format character readers and writers shared by the character-code
// layer (ZkChar.cpp) and its direct string converters (ZkCharConvert.cpp). Internal to
// the layer: other parts use the functions of ZkChar.h.
//
// Every reader is given how many units it may read at most. A character that a zero unit
// or that limit cuts short is undecodable: nothing past the terminator or the limit is
// ever read.
#pragma once

#include <atomic>

#include "ZkChar.h"

namespace zkchar {

// units > 0: a character of that many units; 0: the terminator; -1: undecodable.
struct Decoded {
  uint32_t code;
  int32_t units;
};

constexpr uint64_t kNoLimit = ~uint64_t(0);

inline uint32_t Load16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
}
inline uint32_t Load32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline void Store16(uint8_t* p, uint32_t v, bool bigEndian) {
  p[bigEndian ? 0 : 1] = uint8_t(v >> 8);
  p[bigEndian ? 1 : 0] = uint8_t(v);
}
inline void Store32(uint8_t* p, uint32_t v, bool bigEndian) {
  for (int i = 0; i < 4; i++) p[bigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
}

inline bool IsLeadByte932(uint32_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool IsLeadByteHigh(uint32_t b) { return b >= 0x80; }

// Double-byte formats: the code of a two-byte character is first byte x 256 + second byte.
template <bool (*IsLead)(uint32_t)>
struct DoubleByteCodec {
  static constexpr int32_t kUnit = 1;
  static Decoded Read(const uint8_t* p, uint64_t limit) {
    uint32_t b = p[0];
    if (b == 0) return {0, 0};
    if (!IsLead(b)) return {b, 1};
    if (limit < 2 || p[1] == 0) return {0, -1};
    return {b << 8 | p[1], 2};
  }
  // Codes below 256 are one byte; others the low 16 bits, high byte first.
  static int32_t Length(uint32_t code) { return code < 256 ? 1 : 2; }
  static void Store(uint8_t* p, uint32_t code, int32_t length) {
    if (length == 1) {
      p[0] = uint8_t(code);
    } else {
      p[0] = uint8_t(code >> 8);
      p[1] = uint8_t(code);
    }
  }
};
using Codec932 = DoubleByteCodec<IsLeadByte932>;
using CodecDoubleByte = DoubleByteCodec<IsLeadByteHigh>;

// 1252, 8859-15 and ASCII: one byte; any code is stored as its low eight bits.
struct CodecSingleByte {
  static constexpr int32_t kUnit = 1;
  static Decoded Read(const uint8_t* p, uint64_t) { return {p[0], p[0] ? 1 : 0}; }
  static int32_t Length(uint32_t) { return 1; }
  static void Store(uint8_t* p, uint32_t code, int32_t) { p[0] = uint8_t(code); }
};

// Sequence length from the first byte; 0 for a byte that cannot start one.
inline int32_t Utf8SequenceLength(uint32_t b) {
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  if (b < 0xFC) return 5;
  if (b < 0xFE) return 6;
  return 0;
}

// UTF-8 with sequences of up to six bytes; following bytes contribute their low six bits
// unchecked, except that a zero byte ends the text.
struct CodecUtf8 {
  static constexpr int32_t kUnit = 1;
  static Decoded Read(const uint8_t* p, uint64_t limit) {
    uint32_t b = p[0];
    if (b == 0) return {0, 0};
    int32_t n = Utf8SequenceLength(b);
    if (n == 0 || uint64_t(n) > limit) return {0, -1};
    uint32_t code = b & (0x7Fu >> n);
    if (n == 1) code = b;
    for (int32_t i = 1; i < n; i++) {
      if (p[i] == 0) return {0, -1};
      code = code << 6 | (p[i] & 0x3Fu);
    }
    return {code, n};
  }
  // Codes with bit 31 set cannot be encoded.
  static int32_t Length(uint32_t code) {
    if (code < 0x80) return 1;
    if (code < 0x800) return 2;
    if (code < 0x10000) return 3;
    if (code < 0x200000) return 4;
    if (code < 0x4000000) return 5;
    if (code < 0x80000000u) return 6;
    return 0;
  }
  static void Store(uint8_t* p, uint32_t code, int32_t length) {
    static const uint8_t kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    if (length == 1) {
      p[0] = uint8_t(code);
      return;
    }
    for (int32_t i = length - 1; i > 0; i--) {
      p[i] = uint8_t(0x80 | (code & 0x3F));
      code >>= 6;
    }
    p[0] = uint8_t(kLead[length] | code);
  }
};

// UTF-16: a unit with high byte 0xD8-0xDB takes the next unit as its pair unchecked, except
// that a zero unit ends the text.
template <bool kBigEndian>
struct CodecUtf16 {
  static constexpr int32_t kUnit = 2;
  static Decoded Read(const uint8_t* p, uint64_t limit) {
    uint32_t u = Load16(p, kBigEndian);
    if (u == 0) return {0, 0};
    if ((u >> 8) < 0xD8 || (u >> 8) > 0xDB) return {u, 1};
    if (limit < 2) return {0, -1};
    uint32_t v = Load16(p + 2, kBigEndian);
    if (v == 0) return {0, -1};
    return {(((u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000, 2};
  }
  static int32_t Length(uint32_t code) { return code > 0x10FFFF ? 0 : code >= 0x10000 ? 4 : 2; }
  static void Store(uint8_t* p, uint32_t code, int32_t length) {
    if (length == 2) {
      Store16(p, code, kBigEndian);
      return;
    }
    Store16(p, 0xD800 | (((code >> 10) - 64) & 0x3FF), kBigEndian);
    Store16(p + 2, 0xDC00 | (code & 0x3FF), kBigEndian);
  }
};

template <bool kBigEndian>
struct CodecUtf32 {
  static constexpr int32_t kUnit = 4;
  static Decoded Read(const uint8_t* p, uint64_t) {
    uint32_t u = Load32(p, kBigEndian);
    return {u, u ? 1 : 0};
  }
  static int32_t Length(uint32_t) { return 4; }
  static void Store(uint8_t* p, uint32_t code, int32_t) { Store32(p, code, kBigEndian); }
};

// A code-page table pair of one table format.
struct CodePageTable {
  std::atomic<int32_t> built;
  uint16_t toUnicode[65536];
  uint16_t fromUnicode[65536];
};

// The table of a table format, built on first use; null for other formats.
const CodePageTable* TableOf(int32_t format);

}  // namespace zkchar

// The direct converter of the pair, or null when the pair takes the general path.
typedef int32_t (*DirectCodeConverter)(const uint8_t* source, int32_t sourceUnits, uint8_t* dest, uint64_t destBytes);
DirectCodeConverter CharCode_FindDirectConverter(int32_t from, int32_t to);
