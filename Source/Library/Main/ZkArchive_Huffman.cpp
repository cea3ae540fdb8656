// ZkArchive_Huffman: the library's byte-wise Huffman coder. The stream carries the 256
// symbol weights (delta-coded 16-bit values) instead of a code table; coder and decoder
// build the same 511-node tree from them. The header is read most significant bit first,
// the code data least significant bit first.
// The decoder reads the next 9 code bits through a 512-entry table while enough input is
// left and walks the tree bit by bit otherwise; both give the same bytes.
#include <cstring>

#include "ZkArchive_Coder.h"

namespace {

constexpr int kLeaves = 256;
constexpr int kNodes = 511;
constexpr int kRoot = kNodes - 1;
constexpr int kTableBits = 9;

struct Tree {
  uint16_t child[2][kNodes - kLeaves];  // children of the nodes 256-510
  uint16_t parent[kNodes];
};

// Joins the two lightest parentless nodes until one is left: the lighter (on equal weights
// the lower index) becomes child 0. A binary heap ordered by (weight, index) yields the
// same choice as scanning all parentless nodes in index order.
void BuildTree(const uint16_t weights[kLeaves], Tree& tree) {
  uint64_t weight[kNodes];
  uint16_t heap[kNodes];
  int count = 0;
  auto less = [&](uint16_t a, uint16_t b) { return weight[a] < weight[b] || (weight[a] == weight[b] && a < b); };
  auto push = [&](uint16_t node) {
    int i = count++;
    heap[i] = node;
    while (i > 0) {
      int up = (i - 1) / 2;
      if (!less(heap[i], heap[up])) break;
      uint16_t t = heap[i];
      heap[i] = heap[up];
      heap[up] = t;
      i = up;
    }
  };
  auto pop = [&]() {
    uint16_t top = heap[0];
    heap[0] = heap[--count];
    int i = 0;
    for (;;) {
      int l = 2 * i + 1;
      int r = l + 1;
      int m = i;
      if (l < count && less(heap[l], heap[m])) m = l;
      if (r < count && less(heap[r], heap[m])) m = r;
      if (m == i) break;
      uint16_t t = heap[i];
      heap[i] = heap[m];
      heap[m] = t;
      i = m;
    }
    return top;
  };
  for (int i = 0; i < kLeaves; i++) {
    weight[i] = weights[i];
    push(static_cast<uint16_t>(i));
  }
  for (int n = kLeaves; n < kNodes; n++) {
    uint16_t a = pop();
    uint16_t b = pop();
    weight[n] = weight[a] + weight[b];
    tree.child[0][n - kLeaves] = a;
    tree.child[1][n - kLeaves] = b;
    tree.parent[a] = static_cast<uint16_t>(n);
    tree.parent[b] = static_cast<uint16_t>(n);
    push(static_cast<uint16_t>(n));
  }
  tree.parent[kRoot] = 0;
}

// Header bits, most significant bit first, never past the input.
struct HeaderReader {
  const uint8_t* data;
  uint64_t bitLength;
  uint64_t bit;
  bool failed;

  uint64_t Read(int n) {
    if (failed || bitLength - bit < static_cast<uint64_t>(n)) {
      failed = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; i++, bit++) v = (v << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
  }
};

struct Header {
  uint64_t size;
  uint64_t codeStart;  // byte offset of the code data
  uint16_t weights[kLeaves];
};

bool ReadHeader(const uint8_t* in, uint64_t length, Header& h) {
  // Streams beyond 2^60 bytes cannot exist; the bound keeps the bit count in 64 bits.
  if (length >= (1ull << 60)) return false;
  HeaderReader r = {in, length * 8, 0, false};
  int sizeBits = static_cast<int>(r.Read(6)) + 1;
  h.size = r.Read(sizeBits);
  int packedBits = static_cast<int>(r.Read(6)) + 1;
  r.Read(packedBits);  // the stream's own size: not needed, the caller gives the length
  uint16_t previous = 0;
  for (int k = 0; k < kLeaves; k++) {
    int w = static_cast<int>(r.Read(3));
    uint64_t negative = r.Read(1);
    uint16_t magnitude = static_cast<uint16_t>(r.Read((w + 1) * 2));
    uint16_t value;
    if (k == 0) {
      value = magnitude;
    } else {
      value = static_cast<uint16_t>(negative ? previous - magnitude : previous + magnitude);
    }
    h.weights[k] = value;
    previous = value;
  }
  if (r.failed) return false;
  h.codeStart = (r.bit + 7) / 8;
  return true;
}

struct TableEntry {
  uint16_t node;  // a leaf (< 256) or the internal node reached after kTableBits bits
  uint8_t bits;   // code bits the entry consumes
};

void BuildTable(const Tree& tree, TableEntry table[1 << kTableBits]) {
  for (int x = 0; x < (1 << kTableBits); x++) {
    int node = kRoot;
    int bits = 0;
    while (node >= kLeaves && bits < kTableBits) {
      node = tree.child[(x >> bits) & 1][node - kLeaves];
      bits++;
    }
    table[x].node = static_cast<uint16_t>(node);
    table[x].bits = static_cast<uint8_t>(bits);
  }
}

}  // namespace

int64_t Huffman_Unpack(const void* input, uint64_t inputLength, void* output, uint64_t outputCapacity) {
  if (!input) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  Header h;
  if (!ReadHeader(in, inputLength, h)) return -1;
  if (h.size > static_cast<uint64_t>(INT64_MAX)) return -1;
  if (!output) return static_cast<int64_t>(h.size);
  if (h.size > outputCapacity) return -1;
  if (h.size == 0) return 0;

  Tree tree;
  BuildTree(h.weights, tree);
  TableEntry table[1 << kTableBits];
  BuildTable(tree, table);

  const uint8_t* p = in + h.codeStart;
  const uint8_t* const end = in + inputLength;
  uint8_t* out = static_cast<uint8_t*>(output);
  uint8_t* const outEnd = out + h.size;
  uint64_t buffer = 0;  // pending code bits, the next one in bit 0
  int count = 0;

  auto refill = [&]() {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);  // little-endian: byte i lands in bits 8i..8i+7
      buffer |= word << count;
      p += (63 - count) >> 3;
      count |= 56;
    } else {
      while (count <= 56 && p < end) {
        buffer |= static_cast<uint64_t>(*p++) << count;
        count += 8;
      }
    }
  };

  while (out < outEnd) {
    if (count < kTableBits) refill();
    int node;
    if (count >= kTableBits) {
      const TableEntry e = table[buffer & ((1u << kTableBits) - 1)];
      buffer >>= e.bits;
      count -= e.bits;
      node = e.node;
    } else {
      node = kRoot;
    }
    while (node >= kLeaves) {
      if (count == 0) {
        refill();
        if (count == 0) return -1;  // the code data ended early
      }
      node = tree.child[buffer & 1u][node - kLeaves];
      buffer >>= 1;
      count--;
    }
    *out++ = static_cast<uint8_t>(node);
  }
  return static_cast<int64_t>(h.size);
}

// ---------------------------------------------------------------------------------------
// Coder.

namespace {

// Header (at most 6 + 64 + 6 + 64 + 256 × 20 bits) plus padding.
constexpr uint64_t kHeaderBound = (6 + 64 + 6 + 64 + kLeaves * 20) / 8 + 2;

int BitWidth(uint64_t v) {
  int n = 1;
  while (n < 64 && (v >> n) != 0) n++;
  return n;
}

struct BitWriter {
  uint8_t* data;
  uint64_t bit;
  void PutMsbFirst(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--, bit++) {
      if ((v >> i) & 1u) data[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
    }
  }
  void PutLsbFirst(uint32_t bitValue) {
    if (bitValue) data[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    bit++;
  }
};

// Header bits after the two size fields.
uint64_t WeightBits(const uint16_t weights[kLeaves], int* widths, uint64_t* magnitudes, uint32_t* signs) {
  uint64_t bits = 0;
  for (int k = 0; k < kLeaves; k++) {
    uint32_t magnitude;
    uint32_t negative = 0;
    if (k == 0) {
      magnitude = weights[0];
    } else {
      uint32_t up = static_cast<uint16_t>(weights[k] - weights[k - 1]);
      if (up <= 0x8000u) {
        magnitude = up;
      } else {
        magnitude = 0x10000u - up;
        negative = 1;
      }
    }
    int w = 0;
    while (w < 7 && (magnitude >> ((w + 1) * 2)) != 0) w++;
    widths[k] = w;
    magnitudes[k] = magnitude;
    signs[k] = negative;
    bits += 4 + static_cast<uint64_t>(w + 1) * 2;
  }
  return bits;
}

}  // namespace

uint64_t Huffman_PackBound(uint64_t length) { return kHeaderBound + length * 5 + 8; }

uint64_t Huffman_Pack(const void* input, uint64_t length, void* output) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint64_t counts[kLeaves] = {0};
  for (uint64_t i = 0; i < length; i++) counts[in[i]]++;
  uint64_t largest = 0;
  for (uint64_t c : counts) largest = c > largest ? c : largest;

  // Counts above 16 bits are scaled down; a used byte keeps a non-zero weight. The shift
  // keeps count × 0xFFFF within 64 bits.
  int shift = 0;
  while ((largest >> shift) >= (1ull << 47)) shift++;
  uint16_t weights[kLeaves];
  for (int k = 0; k < kLeaves; k++) {
    uint64_t c = counts[k];
    if (largest > 0xFFFF && c) {
      c = ((c >> shift) * 0xFFFF) / (largest >> shift);
      if (c == 0) c = 1;
    }
    weights[k] = static_cast<uint16_t>(c);
  }

  Tree tree;
  uint8_t lengths[kLeaves];
  uint8_t paths[kLeaves][kLeaves];  // code bits root first; a code is at most 255 bits
  for (int attempt = 0; attempt < 2; attempt++) {
    BuildTree(weights, tree);
    uint64_t codeBits = 0;
    for (int k = 0; k < kLeaves; k++) {
      int depth = 0;
      for (int n = k; n != kRoot; n = tree.parent[n]) depth++;
      lengths[k] = static_cast<uint8_t>(depth);
      int i = depth;
      for (int n = k; n != kRoot; n = tree.parent[n]) {
        int up = tree.parent[n];
        paths[k][--i] = tree.child[1][up - kLeaves] == n ? 1 : 0;
      }
      codeBits += counts[k] * static_cast<uint64_t>(depth);
    }
    // Scaled weights can stretch a rare byte's code; equal weights give every byte an 8-bit
    // code, which always fits the bound.
    if (codeBits <= length * 8 * 4) break;
    for (auto& w : weights) w = 1;
  }

  int widths[kLeaves];
  uint64_t magnitudes[kLeaves];
  uint32_t signs[kLeaves];
  uint64_t weightBits = WeightBits(weights, widths, magnitudes, signs);
  uint64_t codeBits = 0;
  for (int k = 0; k < kLeaves; k++) codeBits += counts[k] * lengths[k];
  const int sizeBits = BitWidth(length);
  // The stream's own size sits in the header, whose width depends on it: settle the width.
  int packedBits = 1;
  uint64_t total = 0;
  for (;;) {
    uint64_t headerBits = 6 + static_cast<uint64_t>(sizeBits) + 6 + static_cast<uint64_t>(packedBits) + weightBits;
    total = (headerBits + 7) / 8 + (codeBits + 7) / 8;
    int needed = BitWidth(total);
    if (needed <= packedBits) break;
    packedBits = needed;
  }

  uint8_t* out = static_cast<uint8_t*>(output);
  std::memset(out, 0, static_cast<size_t>(total));
  BitWriter w = {out, 0};
  w.PutMsbFirst(static_cast<uint64_t>(sizeBits - 1), 6);
  w.PutMsbFirst(length, sizeBits);
  w.PutMsbFirst(static_cast<uint64_t>(packedBits - 1), 6);
  w.PutMsbFirst(total, packedBits);
  for (int k = 0; k < kLeaves; k++) {
    w.PutMsbFirst(static_cast<uint64_t>(widths[k]), 3);
    w.PutMsbFirst(signs[k], 1);
    w.PutMsbFirst(magnitudes[k], (widths[k] + 1) * 2);
  }
  w.bit = (w.bit + 7) & ~static_cast<uint64_t>(7);
  for (uint64_t i = 0; i < length; i++) {
    const uint8_t* path = paths[in[i]];
    for (int b = 0; b < lengths[in[i]]; b++) w.PutLsbFirst(path[b]);
  }
  return total;
}
