// Huffman streams and their trees made by the tests themselves, straight from the format's
// rules and without the library's coder, so that a rule the coder and the decoder share (the
// tie on equal weights, the order of the children) is checked against the rule itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zkhand {

using Bytes = std::vector<uint8_t>;

// Bits written most significant first (the stream's header).
struct HeaderBits {
  Bytes bytes;
  uint64_t bit = 0;
  void Put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--, bit++) {
      if (bytes.size() <= bit / 8) bytes.push_back(0);
      if ((v >> i) & 1) bytes[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
};

// Bits written from bit 0 of each byte up (the code data).
struct CodeBits {
  Bytes bytes;
  uint64_t bit = 0;
  void Put(int value) {
    if (bytes.size() <= bit / 8) bytes.push_back(0);
    if (value) bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    bit++;
  }
};

// The header of a stream of `size` bytes with the given weight deltas (value 0's weight, then
// each value's difference to the one before; missing entries are 0): an 8-bit size, a 1-bit
// packed size, and 16-bit magnitudes.
inline Bytes HuffmanHeader(uint64_t size, const std::vector<int>& deltas) {
  HeaderBits h;
  h.Put(7, 6);  // 8-bit size
  h.Put(size, 8);
  h.Put(0, 6);  // 1-bit packed size, skipped
  h.Put(0, 1);
  for (int k = 0; k < 256; k++) {
    int d = k < static_cast<int>(deltas.size()) ? deltas[k] : 0;
    h.Put(7, 3);  // 16-bit magnitude
    h.Put(d < 0 ? 1 : 0, 1);
    h.Put(static_cast<uint64_t>(d < 0 ? -d : d), 16);
  }
  return h.bytes;
}

// The code of every byte value under the format's tree rule: 511 nodes, leaves 0-255 with
// the weights; each new node takes as child 0 the parentless node of smallest weight (the
// lowest index on equal weights) and as child 1 the next such node; a code is the path from
// the root (node 510), bit 0 for child 0. Written plainly, a scan per node.
inline std::vector<std::string> HuffmanCodes(const std::vector<uint64_t>& weights) {
  std::vector<uint64_t> weight(511, 0);
  std::vector<int> parent(511, -1);
  std::vector<int> side(511, 0);
  for (int v = 0; v < 256; v++) weight[v] = weights[v];
  for (int n = 256; n < 511; n++) {
    int pick[2] = {-1, -1};
    for (int k = 0; k < 2; k++) {
      for (int i = 0; i < n; i++) {
        if (parent[i] != -1 || i == pick[0]) continue;
        if (pick[k] == -1 || weight[i] < weight[pick[k]]) pick[k] = i;
      }
    }
    weight[n] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = n;
    side[pick[0]] = 0;
    parent[pick[1]] = n;
    side[pick[1]] = 1;
  }
  std::vector<std::string> codes(256);
  for (int v = 0; v < 256; v++) {
    for (int i = v; i != 510; i = parent[i]) codes[v].insert(codes[v].begin(), char('0' + side[i]));
  }
  return codes;
}

// Weights with ties at several levels of the tree: 'a' 5, 'b' and 'c' 3, 'd' and 'e' 1, every
// other value 0.
inline std::vector<uint64_t> SkewedWeights() {
  std::vector<uint64_t> weights(256, 0);
  weights['a'] = 5;
  weights['b'] = 3;
  weights['c'] = 3;
  weights['d'] = 1;
  weights['e'] = 1;
  return weights;
}

// A whole stream that decodes to `message`, for 16-bit weights given as such.
inline Bytes HuffmanStream(const Bytes& message, const std::vector<uint64_t>& weights) {
  std::vector<int> deltas(256);
  for (int v = 0; v < 256; v++) deltas[v] = int(weights[v]) - (v > 0 ? int(weights[v - 1]) : 0);
  Bytes stream = HuffmanHeader(message.size(), deltas);
  const std::vector<std::string> codes = HuffmanCodes(weights);
  CodeBits code;
  for (uint8_t byte : message) {
    for (char bit : codes[byte]) code.Put(bit == '1');
  }
  stream.insert(stream.end(), code.bytes.begin(), code.bytes.end());
  return stream;
}

}  // namespace zkhand
