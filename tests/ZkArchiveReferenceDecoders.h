// Plain decoders of the library's LZ and Huffman formats, written straight from the format
// with no speed tricks: one byte or one bit at a time, the tree joined by scanning every
// parentless node. The fast decoders are checked against them, result and bytes, on the
// same input (tests and fuzzers). Same contract as LZ_Unpack and Huffman_Unpack with an
// output: -1 for data that runs out, reaches outside the output, or decodes to another
// size than declared.
#pragma once

#include <cstdint>
#include <vector>

namespace zkref {

inline int64_t LzUnpack(const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t capacity) {
  if (inLength < 9) return -1;
  auto load32 = [](const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  };
  const uint32_t unpacked = load32(in);
  const uint32_t packed = load32(in + 4);
  if (packed < 9 || packed > inLength || unpacked > capacity) return -1;
  const uint8_t escape = in[8];
  uint64_t i = 9;
  uint64_t o = 0;
  uint64_t previous = 0;
  while (i < packed) {
    const uint8_t b = in[i++];
    if (b != escape) {
      if (o == unpacked) return -1;
      out[o++] = b;
      continue;
    }
    if (i == packed) return -1;
    const uint8_t c = in[i++];
    if (c == escape) {
      if (o == unpacked) return -1;
      out[o++] = escape;
      continue;
    }
    const unsigned v = c > escape ? c - 1u : c;
    uint64_t length = v >> 3;
    if (v & 4u) {
      if (i == packed) return -1;
      length |= static_cast<uint64_t>(in[i++]) << 5;
    }
    length += 4;
    uint64_t distance;
    if ((v & 3u) == 3) {
      distance = previous + 1;
    } else {
      distance = 0;
      for (unsigned k = 0; k <= (v & 3u); k++) {
        if (i == packed) return -1;
        distance |= static_cast<uint64_t>(in[i++]) << (8 * k);
      }
      distance += 1;
    }
    previous = distance;
    if (distance > o || length > unpacked - o) return -1;
    for (uint64_t k = 0; k < length; k++, o++) out[o] = out[o - distance];
  }
  return o == unpacked ? static_cast<int64_t>(unpacked) : -1;
}

inline int64_t HuffmanUnpack(const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t capacity) {
  uint64_t bit = 0;
  bool cut = false;
  auto header = [&](int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; k++, bit++) {
      if (bit >= inLength * 8) {
        cut = true;
        return uint64_t(0);
      }
      v = v << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
  };
  const uint64_t size = header(static_cast<int>(header(6)) + 1);
  header(static_cast<int>(header(6)) + 1);
  uint64_t weight[511] = {};
  uint16_t previous = 0;
  for (int k = 0; k < 256; k++) {
    const int w = static_cast<int>(header(3));
    const uint64_t negative = header(1);
    const uint16_t magnitude = static_cast<uint16_t>(header((w + 1) * 2));
    const uint16_t value =
        k == 0 ? magnitude : static_cast<uint16_t>(negative ? previous - magnitude : previous + magnitude);
    weight[k] = value;
    previous = value;
  }
  if (cut || size > capacity || size > static_cast<uint64_t>(INT64_MAX)) return -1;
  // The tree, by the format's own rule: scan the parentless nodes in index order.
  int child[511][2] = {};
  bool hasParent[511] = {};
  for (int n = 256; n < 511; n++) {
    int pick[2] = {-1, -1};
    for (int side = 0; side < 2; side++) {
      for (int k = 0; k < n; k++) {
        if (hasParent[k] || k == pick[0]) continue;
        if (pick[side] < 0 || weight[k] < weight[pick[side]]) pick[side] = k;
      }
    }
    child[n][0] = pick[0];
    child[n][1] = pick[1];
    hasParent[pick[0]] = hasParent[pick[1]] = true;
    weight[n] = weight[pick[0]] + weight[pick[1]];
  }
  bit = (bit + 7) / 8 * 8;
  for (uint64_t o = 0; o < size; o++) {
    int node = 510;
    while (node >= 256) {
      if (bit >= inLength * 8) return -1;
      node = child[node][(in[bit / 8] >> (bit % 8)) & 1u];
      bit++;
    }
    out[o] = static_cast<uint8_t>(node);
  }
  return static_cast<int64_t>(size);
}

}  // namespace zkref
