// ZkArchive_LZ: the library's byte-oriented LZ coder. A literal is its own byte; the escape
// byte E introduces either a literal E (E E) or a match of 4 to 8195 bytes whose distance
// takes 1, 2 or 3 bytes, or none when it is the previous match's distance plus one.
// The decoder checks every match against the input and the output it has, and finds runs of
// literals sixteen bytes at a time; the packer (host side and tests) uses a hash-chain match
// finder with one step of lazy evaluation.
#include <bit>
#include <cstring>

#include "ZkArchive_Coder.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies `length` bytes from `distance` bytes back. A source that overlaps the bytes being
// written repeats with period `distance`; the copy grows in doubling pieces, each reading
// only bytes already written.
inline void CopyMatch(uint8_t* out, uint64_t distance, uint64_t length) {
  if (distance >= length) {
    std::memcpy(out, out - distance, static_cast<size_t>(length));
    return;
  }
  if (distance == 1) {
    std::memset(out, out[-1], static_cast<size_t>(length));
    return;
  }
  uint64_t done = 0;
  while (done < length) {
    uint64_t back = done + distance;
    uint64_t n = length - done < back ? length - done : back;
    std::memcpy(out + done, out + done - back, static_cast<size_t>(n));
    done += n;
  }
}

// Positions of the bytes equal to the escape among the 16 at `p`, as a bit mask (bit k for
// byte k), so that a run of literals is found a block at a time.
#if defined(__SSE2__) || defined(_M_X64)
inline unsigned EscapeMask(const uint8_t* p, __m128i escape) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, escape)));
}
using EscapeVector = __m128i;
inline EscapeVector MakeEscapeVector(uint8_t e) { return _mm_set1_epi8(static_cast<char>(e)); }
#else
// Two 8-byte words: a byte equal to the escape becomes 0 after the XOR, and the classic
// zero-byte test marks it (a false mark can only follow a true one, which is found first).
using EscapeVector = uint64_t;
inline EscapeVector MakeEscapeVector(uint8_t e) { return 0x0101010101010101ull * e; }
inline unsigned ZeroBytes(uint64_t x) {
  const uint64_t z = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
  unsigned mask = 0;
  for (int k = 0; k < 8; k++) mask |= static_cast<unsigned>((z >> (8 * k + 7)) & 1u) << k;
  return mask;
}
inline unsigned EscapeMask(const uint8_t* p, uint64_t escape) {
  uint64_t a;
  uint64_t b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  const unsigned low = ZeroBytes(a ^ escape);
  return low ? low : ZeroBytes(b ^ escape) << 8;
}
#endif

inline void Copy16(uint8_t* to, const uint8_t* from) {
  uint8_t block[16];
  std::memcpy(block, from, 16);
  std::memcpy(to, block, 16);
}

// The matches that the main loop does not copy in blocks (distance under 16, or near the
// end of the output), out of line: a call in the loop itself would make the compiler keep
// the loop's state in memory around it on every match.
[[gnu::noinline]] void CopyMatchOutOfLine(uint8_t* out, uint64_t distance, uint64_t length) {
  CopyMatch(out, distance, length);
}

}  // namespace

int64_t LZ_Unpack(const void* input, uint64_t inputLength, void* output, uint64_t outputCapacity) {
  if (!input || inputLength < LZ_HEAD_SIZE) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  const uint32_t unpacked = ZKA_Load32(in);
  const uint32_t packed = ZKA_Load32(in + 4);
  if (packed < LZ_HEAD_SIZE || packed > inputLength) return -1;
  if (!output) return unpacked;
  if (unpacked > outputCapacity) return -1;

  const uint8_t escape = in[8];
  const EscapeVector escapes = MakeEscapeVector(escape);
  const uint8_t* p = in + LZ_HEAD_SIZE;
  const uint8_t* const end = in + packed;
  uint8_t* const start = static_cast<uint8_t*>(output);
  uint8_t* out = start;
  uint8_t* const outEnd = start + unpacked;
  uint64_t previousDistance = 0;

  // Main loop, while 24 bytes of code and 16 of room remain: literals a block of 16 at a
  // time (the output advances to the first escape in the block), and matches decoded
  // without a branch on their form. What is left goes through the careful loop below.
  while (end - p >= 24 && outEnd - out >= 16) {
    // In packed text most matches follow each other directly; testing the first byte lets
    // the processor go on with the match before the block test is done.
    if (*p != escape) {
      const unsigned mask = EscapeMask(p, escapes);
      Copy16(out, p);
      if (mask == 0) {
        p += 16;
        out += 16;
        continue;
      }
      const int n = std::countr_zero(mask);
      p += n;
      out += n;
    }
    // p[0] is the escape, and at least 9 code bytes are left.
    const uint8_t c = p[1];
    if (c == escape) {
      *out++ = escape;
      p += 2;
      continue;
    }
    const unsigned v = c > escape ? c - 1u : c;
    const unsigned extra = (v >> 2) & 1u;
    const uint64_t length = ((v >> 3) | (static_cast<uint64_t>(p[2]) << 5 & (0 - static_cast<uint64_t>(extra)))) +
                            LZ_MIN_MATCH;
    const uint8_t* q = p + 2 + extra;
    // Forms 0, 1 and 2 take 1, 2 and 3 distance bytes, form 3 none.
    const unsigned form = v & 3u;
    const unsigned distanceBytes = (form + 1) & 3u;
    const uint64_t raw = ZKA_Load32(q) & ((1u << (8 * distanceBytes)) - 1);
    p = q + distanceBytes;
    const uint64_t distance = form == 3 ? previousDistance + 1 : raw + 1;
    previousDistance = distance;
    if (distance > static_cast<uint64_t>(out - start)) return -1;
    const uint64_t room = static_cast<uint64_t>(outEnd - out);
    if (length > room) return -1;
    if (distance >= 16 && length + 32 <= room) {
      // Blocks of 16 from at least 16 back read only bytes already written; the last block
      // may write past the match into room that later bytes overwrite. Two blocks cover
      // nearly every match in text without a branch on the length.
      const uint8_t* from = out - distance;
      Copy16(out, from);
      Copy16(out + 16, from + 16);
      for (uint64_t done = 32; done < length; done += 16) Copy16(out + done, from + done);
    } else {
      CopyMatchOutOfLine(out, distance, length);
    }
    out += length;
  }

  while (p < end) {
    const uint8_t b = *p++;
    if (b != escape) {
      if (out == outEnd) return -1;
      *out++ = b;
      continue;
    }
    if (p == end) return -1;
    const uint8_t c = *p++;
    if (c == escape) {
      if (out == outEnd) return -1;
      *out++ = escape;
      continue;
    }
    // The code equal to E stands for the escaped literal, so the codes above it are
    // shifted down by one.
    const unsigned v = c > escape ? c - 1u : c;
    uint64_t length = v >> 3;
    if (v & 4u) {
      if (p == end) return -1;
      length |= static_cast<uint64_t>(*p++) << 5;
    }
    length += LZ_MIN_MATCH;
    uint64_t distance;
    const unsigned form = v & 3u;
    if (form == 3) {
      distance = previousDistance + 1;
    } else {
      const unsigned bytes = form + 1;
      if (static_cast<uint64_t>(end - p) < bytes) return -1;
      distance = 0;
      for (unsigned i = 0; i < bytes; i++) distance |= static_cast<uint64_t>(p[i]) << (8 * i);
      p += bytes;
      distance += 1;
    }
    previousDistance = distance;
    if (distance > static_cast<uint64_t>(out - start)) return -1;
    if (length > static_cast<uint64_t>(outEnd - out)) return -1;
    CopyMatch(out, distance, length);
    out += length;
  }
  if (out != outEnd) return -1;
  return unpacked;
}

uint64_t LZ_PackBound(uint64_t length) { return LZ_HEAD_SIZE + 2 * length; }

namespace {

constexpr int kHashBits = 16;
constexpr uint32_t kWindow = 1u << 22;  // distances stay below this (3 distance bytes suffice)
constexpr int kChainDepth = 48;
constexpr uint32_t kNone = 0xFFFFFFFFu;  // positions stay below it: inputs are under 4 GiB

struct MatchFinder {
  const uint8_t* data;
  uint64_t length;
  uint32_t* head;   // 1 << kHashBits chain heads; kNone marks an empty chain
  uint32_t* chain;  // kWindow links, indexed by position modulo the window

  static uint32_t Hash(const uint8_t* p) { return (ZKA_Load32(p) * 2654435761u) >> (32 - kHashBits); }

  void Insert(uint64_t pos) {
    if (pos + LZ_MIN_MATCH > length) return;
    uint32_t h = Hash(data + pos);
    chain[pos & (kWindow - 1)] = head[h];
    head[h] = static_cast<uint32_t>(pos);
  }

  uint64_t MatchLength(uint64_t pos, uint64_t candidate) const {
    uint64_t limit = length - pos;
    if (limit > LZ_MAX_MATCH) limit = LZ_MAX_MATCH;
    uint64_t n = 0;
    while (n < limit && data[candidate + n] == data[pos + n]) n++;
    return n;
  }
};

// Bytes a match costs in the code: the escape, the code byte, the extra length byte and
// the distance bytes (none when the distance is the previous one plus one).
uint64_t MatchCost(uint64_t length, uint64_t distance, uint64_t previousDistance) {
  uint64_t cost = 2 + (length - LZ_MIN_MATCH >= 32 ? 1 : 0);
  if (distance == previousDistance + 1) return cost;
  uint64_t d = distance - 1;
  return cost + (d < 0x100 ? 1 : d < 0x10000 ? 2 : 3);
}

struct Match {
  uint64_t length;
  uint64_t distance;
};

// Best match at `pos`: the longest, and among equally long ones the cheapest to code.
Match FindMatch(const MatchFinder& f, uint64_t pos, uint64_t previousDistance) {
  Match best = {0, 0};
  if (pos + LZ_MIN_MATCH > f.length) return best;
  uint64_t bestGain = 0;
  auto consider = [&](uint64_t distance) {
    uint64_t n = f.MatchLength(pos, pos - distance);
    if (n < LZ_MIN_MATCH) return;
    uint64_t cost = MatchCost(n, distance, previousDistance);
    if (n <= cost) return;
    uint64_t gain = n - cost;
    if (gain > bestGain) {
      bestGain = gain;
      best.length = n;
      best.distance = distance;
    }
  };
  if (previousDistance + 1 <= pos && previousDistance + 1 < kWindow) consider(previousDistance + 1);
  uint64_t limit = f.length - pos;
  if (limit > LZ_MAX_MATCH) limit = LZ_MAX_MATCH;
  uint32_t candidate = f.head[MatchFinder::Hash(f.data + pos)];
  for (int depth = 0; depth < kChainDepth && candidate != kNone; depth++) {
    uint64_t c = candidate;
    if (pos - c >= kWindow || best.length == limit) break;
    // Only a candidate that also matches the byte after the best length can beat it.
    if (f.data[c + best.length] == f.data[pos + best.length]) consider(pos - c);
    candidate = f.chain[c & (kWindow - 1)];
  }
  return best;
}

}  // namespace

int64_t LZ_Pack(const void* input, uint64_t length, void* output, void* work) {
  if (length > 0xFFFFFFFFu) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);

  // The escape byte is the least frequent byte value (lowest value on ties).
  uint64_t counts[256] = {0};
  for (uint64_t i = 0; i < length; i++) counts[in[i]]++;
  int escapeValue = 0;
  for (int i = 1; i < 256; i++) {
    if (counts[i] < counts[escapeValue]) escapeValue = i;
  }
  const uint8_t escape = static_cast<uint8_t>(escapeValue);

  MatchFinder f;
  f.data = in;
  f.length = length;
  f.head = static_cast<uint32_t*>(work);
  f.chain = f.head + (1 << kHashBits);
  std::memset(f.head, 0xFF, sizeof(uint32_t) << kHashBits);

  uint64_t o = LZ_HEAD_SIZE;
  uint64_t previousDistance = 0;
  uint64_t pos = 0;
  auto emitLiteral = [&](uint8_t b) {
    out[o++] = b;
    if (b == escape) out[o++] = escape;
  };
  while (pos < length) {
    Match m = FindMatch(f, pos, previousDistance);
    if (m.length == 0) {
      emitLiteral(in[pos]);
      f.Insert(pos);
      pos++;
      continue;
    }
    // One step of lazy evaluation: a clearly longer match one byte later wins.
    f.Insert(pos);
    Match next = FindMatch(f, pos + 1, previousDistance);
    if (next.length > m.length + 1) {
      emitLiteral(in[pos]);
      pos++;
      continue;
    }
    uint64_t field = m.length - LZ_MIN_MATCH;
    unsigned form;
    uint64_t d = m.distance - 1;
    if (m.distance == previousDistance + 1) {
      form = 3;
    } else {
      form = d < 0x100 ? 0 : d < 0x10000 ? 1 : 2;
    }
    unsigned v = static_cast<unsigned>((field & 31u) << 3) | form;
    if (field >= 32) v |= 4u;
    // The value 255 has no code byte (the codes run over 0-254 besides E): spell the
    // distance out instead.
    if (v == 255) {
      form = d < 0x100 ? 0 : d < 0x10000 ? 1 : 2;
      v = static_cast<unsigned>((field & 31u) << 3) | 4u | form;
    }
    out[o++] = escape;
    out[o++] = static_cast<uint8_t>(v >= escape ? v + 1 : v);
    if (field >= 32) out[o++] = static_cast<uint8_t>(field >> 5);
    if (form != 3) {
      for (unsigned i = 0; i <= form; i++) out[o++] = static_cast<uint8_t>(d >> (8 * i));
    }
    previousDistance = m.distance;
    for (uint64_t i = 1; i < m.length; i++) f.Insert(pos + i);
    pos += m.length;
  }
  if (o > 0xFFFFFFFFu) return -1;
  Store32(out, static_cast<uint32_t>(length));
  Store32(out + 4, static_cast<uint32_t>(o));
  out[8] = escape;
  return static_cast<int64_t>(o);
}
