// ZkCharCodec: the per-format character readers and writers shared by the character-code
// layer (ZkChar.cpp) and its direct string converters (ZkCharConvert.cpp). Internal to
// the layer: other parts use the functions of ZkChar.h.
//
// Every reader is given how many units it may read at most, and never reads past that limit
// or past a zero unit. A malformed sequence (a lead without its following units, a unit that
// cannot start a character, an overlong or surrogate UTF-8 form, a lone UTF-16 surrogate) is
// one invalid character as long as the longest start of a valid sequence it holds, and
// reading goes on at the unit after it: the UTF formats read it as U+FFFD, the double-byte
// code pages as its lead byte alone, which maps to no character.
#pragma once

#include <atomic>

#include "ZkChar.h"

namespace zkchar {

// units > 0: a character of that many units (valid false: a malformed sequence); 0: the
// terminator; -1: a character cut short by the unit limit, or an unsupported format.
struct Decoded {
  uint32_t code;
  int32_t units;
  bool valid = true;
};

// What the UTF formats read for a malformed sequence and write for a character that the
// source has no code point for.
constexpr uint32_t kReplacementChar = 0xFFFD;
// What the code pages write for a character they lack: their default character, '?'.
constexpr uint32_t kDefaultChar = 0x3F;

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
// 936, 949 and 950: 0x80 and 0xFF are one-byte characters (or none) there, not leads.
inline bool IsLeadByteCjk(uint32_t b) { return b >= 0x81 && b <= 0xFE; }
// No second byte of the four code pages lies below 0x40 (controls, blank, digits, most
// punctuation and the terminator), or is 0x7F or 0xFF.
inline bool IsTrailByte(uint32_t b) { return b >= 0x40 && b != 0x7F && b != 0xFF; }

// Double-byte formats: the code of a two-byte character is first byte x 256 + second byte.
// A lead byte without a second byte is read alone; being a lead, it maps to no character.
template <bool (*IsLead)(uint32_t)>
struct DoubleByteCodec {
  static constexpr int32_t kUnit = 1;
  static Decoded Read(const uint8_t* p, uint64_t limit) {
    uint32_t b = p[0];
    if (b == 0) return {0, 0};
    if (!IsLead(b)) return {b, 1};
    if (limit < 2) return {0, -1};
    if (!IsTrailByte(p[1])) return {b, 1, false};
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
using CodecDoubleByte = DoubleByteCodec<IsLeadByteCjk>;

// 1252, 8859-15 and ASCII: one byte; any code is stored as its low eight bits.
struct CodecSingleByte {
  static constexpr int32_t kUnit = 1;
  static Decoded Read(const uint8_t* p, uint64_t) { return {p[0], p[0] ? 1 : 0}; }
  static int32_t Length(uint32_t) { return 1; }
  static void Store(uint8_t* p, uint32_t code, int32_t) { p[0] = uint8_t(code); }
};

// Sequence length from the first byte; 0 for a byte that cannot start one (a following
// byte, 0xFE, 0xFF, and 0xC0 and 0xC1, which could only start overlong forms).
inline int32_t Utf8SequenceLength(uint32_t b) {
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  if (b < 0xFC) return 5;
  if (b < 0xFE) return 6;
  return 0;
}

// UTF-8 with sequences of up to six bytes. Every following byte must be 10xxxxxx, and the
// second byte is narrowed where the lead alone would allow an overlong form (E0, F0, F8,
// FC) or a UTF-16 surrogate (ED).
struct CodecUtf8 {
  static constexpr int32_t kUnit = 1;
  static Decoded Read(const uint8_t* p, uint64_t limit) {
    uint32_t b = p[0];
    if (b == 0) return {0, 0};
    int32_t n = Utf8SequenceLength(b);
    if (n == 0) return {kReplacementChar, 1, false};
    if (n == 1) return {b, 1};
    uint32_t low = 0x80, high = 0xBF;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF8) low = 0x88;
    if (b == 0xFC) low = 0x84;
    uint32_t code = b & (0x7Fu >> n);
    for (int32_t i = 1; i < n; i++) {
      if (uint64_t(i) >= limit) return {0, -1};
      const uint32_t c = p[i];
      if (c < low || c > high) return {kReplacementChar, i, false};
      low = 0x80;
      high = 0xBF;
      code = code << 6 | (c & 0x3Fu);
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

// UTF-16: a high surrogate (0xD800-0xDBFF) with the low surrogate after it is one
// character; either surrogate alone is malformed.
template <bool kBigEndian>
struct CodecUtf16 {
  static constexpr int32_t kUnit = 2;
  static Decoded Read(const uint8_t* p, uint64_t limit) {
    uint32_t u = Load16(p, kBigEndian);
    if (u == 0) return {0, 0};
    if (u < 0xD800 || u > 0xDFFF) return {u, 1};
    if (u >= 0xDC00) return {kReplacementChar, 1, false};
    if (limit < 2) return {0, -1};
    uint32_t v = Load16(p + 2, kBigEndian);
    if (v < 0xDC00 || v > 0xDFFF) return {kReplacementChar, 1, false};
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

// How string conversion writes a character in its target: as it is, as the target's
// replacement (U+FFFD or the code page's default character), or not at all.
enum CharMapping { kCharKept, kCharReplaced, kCharDropped };

}  // namespace zkchar

// The direct converter of the pair, or null when the pair takes the general path. With
// `exact` set it returns -1 as soon as a character would be replaced or dropped.
typedef int32_t (*DirectCodeConverter)(const uint8_t* source, int32_t sourceUnits, uint8_t* dest, uint64_t destBytes,
                                       bool exact);
DirectCodeConverter CharCode_FindDirectConverter(int32_t from, int32_t to);
