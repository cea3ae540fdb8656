// The fast LZ and Huffman decoders against plain reference decoders on the same input:
// made-up token streams and code bits (valid, cut short, reaching outside the output),
// trees with codes far longer than the decoder's table, and sizes around every switch
// between the decoders' loops (the block loops, the two-place Huffman decoding, the tails),
// and short matches that end near the output's end. Result and bytes must agree exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZkArchiveReferenceDecoders.h"
#include "ZkArchive_Coder.h"
#include "ZkaHandBuilt.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Random {
  uint64_t x;
  explicit Random(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<uint32_t>(x >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Both decoders on the same input and capacity: same result, and the same bytes when they
// succeed. The fast decoder writes into a buffer with a fence after the capacity.
void ExpectSameLz(const Bytes& block, uint64_t capacity, const std::string& what) {
  Bytes fast(static_cast<size_t>(capacity) + 32, 0xEE);
  Bytes reference(static_cast<size_t>(capacity) + 1);
  const int64_t a = LZ_Unpack(block.data(), block.size(), fast.data(), capacity);
  const int64_t b = zkref::LzUnpack(block.data(), block.size(), reference.data(), capacity);
  ASSERT_EQ(a, b) << what;
  for (size_t k = static_cast<size_t>(capacity); k < fast.size(); k++) ASSERT_EQ(fast[k], 0xEE) << what;
  if (a >= 0) {
    ASSERT_EQ(std::memcmp(fast.data(), reference.data(), static_cast<size_t>(a)), 0) << what;
  }
}

void ExpectSameHuffman(const Bytes& stream, uint64_t capacity, const std::string& what) {
  Bytes fast(static_cast<size_t>(capacity) + 32, 0xEE);
  Bytes reference(static_cast<size_t>(capacity) + 1);
  const int64_t a = Huffman_Unpack(stream.data(), stream.size(), fast.data(), capacity);
  const int64_t b = zkref::HuffmanUnpack(stream.data(), stream.size(), reference.data(), capacity);
  ASSERT_EQ(a, b) << what;
  for (size_t k = static_cast<size_t>(capacity); k < fast.size(); k++) ASSERT_EQ(fast[k], 0xEE) << what;
  if (a >= 0) {
    ASSERT_EQ(std::memcmp(fast.data(), reference.data(), static_cast<size_t>(a)), 0) << what;
  }
}

// An LZ block of made-up tokens: literal runs, escaped literals and matches of every form,
// mostly valid. `bad` in 0-100 is the chance (per cent) of a match that reaches before the
// output's start.
struct LzStream {
  Bytes code;
  uint64_t produced = 0;
};

LzStream MakeTokens(Random& r, uint8_t escape, uint64_t target, uint32_t bad, uint32_t longRuns) {
  LzStream s;
  uint64_t previous = 0;
  while (s.produced < target) {
    const uint32_t pick = r.Below(100);
    if (pick < 35 || s.produced == 0) {
      const uint32_t run = r.Below(100) < longRuns ? r.Below(300) : r.Below(6);
      for (uint32_t k = 0; k < run; k++) {
        uint8_t b = static_cast<uint8_t>(r.Next());
        if (b == escape) b ^= 1;
        s.code.push_back(b);
      }
      s.produced += run;
    } else if (pick < 40) {
      s.code.push_back(escape);
      s.code.push_back(escape);
      s.produced++;
    } else {
      const uint32_t field = r.Below(100) < 10 ? 32 + r.Below(8160) : r.Below(32);
      unsigned form = r.Below(4);
      const uint64_t reach = s.produced + (r.Below(100) < bad ? 9 : 0);
      uint64_t distance = form == 3 ? previous + 1 : 1 + r.Below(static_cast<uint32_t>(reach));
      if (form != 3) {
        const uint64_t d = distance - 1;
        form = d < 0x100 ? r.Below(3) : d < 0x10000 ? 1 + r.Below(2) : 2;
      }
      unsigned v = (field & 31u) << 3 | (field >= 32 ? 4u : 0u) | form;
      if (v == 255) continue;
      s.code.push_back(escape);
      s.code.push_back(static_cast<uint8_t>(v >= escape ? v + 1 : v));
      if (field >= 32) s.code.push_back(static_cast<uint8_t>(field >> 5));
      for (unsigned k = 0; form != 3 && k <= form; k++) s.code.push_back(static_cast<uint8_t>((distance - 1) >> (8 * k)));
      previous = distance;
      s.produced += field + 4;
    }
  }
  return s;
}

Bytes LzBlock(const LzStream& s, uint8_t escape, uint64_t declared) {
  Bytes b(9);
  const uint64_t packed = 9 + s.code.size();
  for (int k = 0; k < 4; k++) {
    b[k] = static_cast<uint8_t>(declared >> (8 * k));
    b[4 + k] = static_cast<uint8_t>(packed >> (8 * k));
  }
  b[8] = escape;
  b.insert(b.end(), s.code.begin(), s.code.end());
  return b;
}

TEST(ZkArchiveDecode, LzAgreesWithTheReferenceOnMadeUpTokens) {
  Random r(37);
  for (int round = 0; round < 1500; round++) {
    const uint8_t escape = static_cast<uint8_t>(round % 7 == 0 ? 0x00 : round % 7 == 1 ? 0xFF : r.Next());
    const uint64_t target = round % 50 == 0 ? 100000 + r.Below(50000) : r.Below(round % 3 == 0 ? 80 : 3000);
    const LzStream s = MakeTokens(r, escape, target, round % 4 == 0 ? 5 : 0, round % 5 == 0 ? 60 : 10);
    const std::string what = "round " + std::to_string(round);
    const Bytes block = LzBlock(s, escape, s.produced);
    ExpectSameLz(block, s.produced, what + " whole");
    // A head that declares one byte more or less, a capacity one short, and the code cut
    // at a few places (the head's packed size still names the whole block).
    if (s.produced > 0) ExpectSameLz(LzBlock(s, escape, s.produced - 1), s.produced, what + " declared -1");
    ExpectSameLz(LzBlock(s, escape, s.produced + 1), s.produced + 1, what + " declared +1");
    if (s.produced > 0) ExpectSameLz(block, s.produced - 1, what + " capacity -1");
    for (int cut = 0; cut < 3 && block.size() > 9; cut++) {
      Bytes shorter = block;
      const uint64_t keep = 9 + r.Below(static_cast<uint32_t>(block.size() - 9));
      const uint64_t packed = keep;
      for (int k = 0; k < 4; k++) shorter[4 + k] = static_cast<uint8_t>(packed >> (8 * k));
      shorter.resize(static_cast<size_t>(keep));
      ExpectSameLz(shorter, s.produced, what + " cut at " + std::to_string(keep));
    }
  }
}

TEST(ZkArchiveDecode, LzAgreesOnPackedData) {
  // Real coder output: text-like, incompressible and periodic data, with the sizes around
  // the block loop's margins.
  Bytes work(LZ_WORK_SIZE);
  Random r(5);
  for (uint64_t size : {0ull, 1ull, 15ull, 16ull, 23ull, 24ull, 25ull, 31ull, 32ull, 33ull, 47ull, 1000ull, 70000ull}) {
    for (int kind = 0; kind < 3; kind++) {
      Bytes in(static_cast<size_t>(size));
      for (uint64_t k = 0; k < size; k++) {
        in[k] = kind == 0 ? static_cast<uint8_t>("the boss shot a card "[r.Below(21)])
                : kind == 1 ? static_cast<uint8_t>(r.Next())
                            : static_cast<uint8_t>(k % 13);
      }
      Bytes packed(static_cast<size_t>(LZ_PackBound(size)));
      packed.resize(static_cast<size_t>(LZ_Pack(in.data(), size, packed.data(), work.data())));
      ExpectSameLz(packed, size, "size " + std::to_string(size) + " kind " + std::to_string(kind));
    }
  }
}

// Short matches that end near the output's end, written out here from the format's rules:
// `lead` literals, one match (1-byte distance, code byte (length - 4) << 3 | form 0, shifted
// up by one from the escape on), then `tail` literals, plain or each an escaped escape (two
// code bytes for one output byte, so that the block loop still holds at the match). The
// block copy writes 32 bytes from the match's start, so it is right only while the match
// and 32 bytes fit the room left; the table sits on both sides of that line. The output
// goes into a block of exactly its size (the sanitizer sees any write past it) and into one
// with a fence behind it (seen without the sanitizer).
TEST(ZkArchiveDecode, ShortMatchesEndingNearTheOutputsEnd) {
  constexpr uint8_t kEscape = 0xE5;
  for (uint32_t distance : {15u, 16u, 17u, 31u}) {
    for (uint32_t length : {4u, 5u, 16u, 20u}) {
      for (uint32_t tail = 0; tail <= 44; tail++) {
        for (bool escapedTail : {false, true}) {
          const uint32_t lead = distance > 16 ? distance : 16;
          Bytes code;
          Bytes expected;
          for (uint32_t k = 0; k < lead; k++) {
            code.push_back(static_cast<uint8_t>(1 + k));
            expected.push_back(static_cast<uint8_t>(1 + k));
          }
          const unsigned v = (length - 4) << 3;
          code.push_back(kEscape);
          code.push_back(static_cast<uint8_t>(v >= kEscape ? v + 1 : v));
          code.push_back(static_cast<uint8_t>(distance - 1));
          for (uint32_t k = 0; k < length; k++) expected.push_back(expected[expected.size() - distance]);
          for (uint32_t k = 0; k < tail; k++) {
            const uint8_t b = escapedTail ? kEscape : static_cast<uint8_t>(0x80 + k);
            code.push_back(b);
            if (escapedTail) code.push_back(kEscape);
            expected.push_back(b);
          }
          LzStream s;
          s.code = code;
          s.produced = expected.size();
          const Bytes block = LzBlock(s, kEscape, expected.size());
          const std::string what = "distance " + std::to_string(distance) + " length " + std::to_string(length) +
                                   " tail " + std::to_string(tail) + (escapedTail ? " escaped" : " plain");
          const std::unique_ptr<uint8_t[]> exact(new uint8_t[expected.size()]);
          ASSERT_EQ(LZ_Unpack(block.data(), block.size(), exact.get(), expected.size()),
                    static_cast<int64_t>(expected.size()))
              << what;
          ASSERT_EQ(std::memcmp(exact.get(), expected.data(), expected.size()), 0) << what;
          ExpectSameLz(block, expected.size(), what);
        }
      }
    }
  }
}

// A Huffman stream from absolute weights: the header (16-bit magnitudes), then `code`.
Bytes HuffmanStream(uint64_t size, const std::vector<uint16_t>& weights, const Bytes& code) {
  Bytes out;
  uint64_t bit = 0;
  auto put = [&](uint64_t v, int n) {
    for (int k = n - 1; k >= 0; k--, bit++) {
      if (out.size() <= bit / 8) out.push_back(0);
      if ((v >> k) & 1) out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  };
  put(63, 6);
  put(size, 64);
  put(0, 6);
  put(0, 1);
  for (int k = 0; k < 256; k++) {
    const uint16_t up = static_cast<uint16_t>(weights[k] - (k ? weights[k - 1] : 0));
    const bool negative = k > 0 && up > 0x8000;
    put(7, 3);
    put(negative ? 1 : 0, 1);
    put(negative ? 0x10000u - up : up, 16);
  }
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

TEST(ZkArchiveDecode, HuffmanAgreesWithTheReferenceOnArbitraryCodeBits) {
  Random r(11);
  std::vector<std::pair<std::string, std::vector<uint16_t>>> trees;
  trees.push_back({"equal", std::vector<uint16_t>(256, 1)});
  std::vector<uint16_t> w(256);
  for (auto& v : w) v = static_cast<uint16_t>(r.Next());
  trees.push_back({"random", w});
  for (int k = 0; k < 256; k++) w[k] = k < 200 ? 0 : static_cast<uint16_t>(1 + r.Below(1000));
  trees.push_back({"mostly zero", w});
  // Weights that grow like Fibonacci numbers give a chain: codes of 20 bits and more.
  uint32_t a = 1, b = 1;
  for (int k = 0; k < 256; k++) {
    w[k] = static_cast<uint16_t>(k < 24 ? a : 60000);
    const uint32_t c = a + b;
    a = b;
    b = c > 65535 ? 65535 : c;
  }
  trees.push_back({"chain", w});
  for (int k = 0; k < 256; k++) w[k] = static_cast<uint16_t>(k == 'e' ? 60000 : k < 128 ? 1 + r.Below(300) : 1);
  trees.push_back({"skewed", w});
  for (int k = 0; k < 256; k++) w[k] = static_cast<uint16_t>(k % 2 ? 100 : 1 + r.Below(3));
  trees.push_back({"two lengths", w});

  for (const auto& [name, weights] : trees) {
    Bytes code(60000);
    for (auto& c : code) c = static_cast<uint8_t>(r.Next());
    for (uint64_t size : {1ull, 17ull, 18ull, 1023ull, 1024ull, 16383ull, 16384ull, 40000ull, 70000ull, 120000ull,
                          600000ull}) {
      const Bytes stream = HuffmanStream(size, weights, code);
      ExpectSameHuffman(stream, size, name + " size " + std::to_string(size));
    }
  }
}

TEST(ZkArchiveDecode, HuffmanAgreesOnCodedDataCutShort) {
  Random r(3);
  for (int kind = 0; kind < 3; kind++) {
    Bytes in(90000);
    for (size_t k = 0; k < in.size(); k++) {
      in[k] = kind == 0 ? static_cast<uint8_t>("ab cde"[r.Below(6)])
              : kind == 1 ? static_cast<uint8_t>(r.Next())
                          : static_cast<uint8_t>(r.Below(100) < 95 ? 'x' : r.Next());
    }
    Bytes coded(static_cast<size_t>(Huffman_PackBound(in.size())));
    coded.resize(static_cast<size_t>(Huffman_Pack(in.data(), in.size(), coded.data())));
    ExpectSameHuffman(coded, in.size(), "whole " + std::to_string(kind));
    for (uint64_t less : {uint64_t(1), uint64_t(2), uint64_t(9), uint64_t(100), uint64_t(5000), uint64_t(coded.size() / 2)}) {
      Bytes cut(coded.begin(), coded.end() - static_cast<ptrdiff_t>(less));
      ExpectSameHuffman(cut, in.size(), "kind " + std::to_string(kind) + " less " + std::to_string(less));
    }
  }
}

// Long streams whose codes all fit the decoder's 12-bit table are decoded in four places at
// once, whole rounds of code at a time, with the output put together from the four; streams
// with a longer code in two places. Messages made here with known codes, so that the code
// ends right around the size one round needs, the declared size ends inside a round, and
// helpers see runs of one-bit codes that fill their scratch space.
TEST(ZkArchiveDecode, HuffmanAgreesAroundTheRoundsOfSeveralReaders) {
  struct Tree {
    std::string name;
    std::vector<uint64_t> weights;
    size_t longest;        // the longest code the weights must give
    uint32_t heavyValues;  // values 0 to heavyValues - 1 take
    uint32_t heavyShare;   // this per cent of the message
    bool denseSecondHalf = false;  // ... and all of it from half the code on
  };
  std::vector<Tree> trees;
  trees.push_back({"equal", std::vector<uint64_t>(256, 1), 8, 1, 0});
  // Value 0 takes code "1"; 255 values of weight 1 under "0" take 8 or 9 bits.
  std::vector<uint64_t> w(256, 1);
  w[0] = 60000;
  trees.push_back({"one bit", w, 9, 1, 90});
  // Nothing but "1": eight values per code byte, as many as a helper's scratch space takes.
  trees.push_back({"one bit only", w, 9, 1, 100});
  // Codes of 8 or 9 bits, then nothing but "1": the segments, sized from the mean code
  // length, hold more symbols in the second half than a helper's scratch space takes.
  trees.push_back({"one bit after long codes", w, 9, 1, 0, true});
  // Values 0-3 (or 0-4) of doubling weights each add a level above the 252 light values: the
  // longest code is exactly the table's 12 bits (all codes fit), or 13 (they do not).
  for (int heavy : {4, 5}) {
    w.assign(256, 1);
    for (int k = 0; k < heavy; k++) w[k] = 256ull << (heavy - 1 - k);
    trees.push_back({"longest " + std::to_string(8 + heavy), w, static_cast<size_t>(8 + heavy),
                     static_cast<uint32_t>(heavy), 85});
  }
  Random r(41);
  for (const Tree& tree : trees) {
    const std::vector<std::string> codes = zkhand::HuffmanCodes(tree.weights);
    size_t longest = 0;
    for (const std::string& c : codes) longest = c.size() > longest ? c.size() : longest;
    ASSERT_EQ(longest, tree.longest) << tree.name;
    std::vector<uint16_t> weights(tree.weights.begin(), tree.weights.end());
    // Code sizes around one round of the four-place decoder (five segments from the start:
    // 2048 bytes with one-bit codes, 8192 with codes of 8 bits) and well past it; a message
    // needs 16384 bytes or more for the 12-bit table.
    for (uint64_t codeBytes :
         {10239ull, 10240ull, 10241ull, 12289ull, 16384ull, 40959ull, 40960ull, 40961ull, 45000ull, 90000ull}) {
      Bytes message;
      zkhand::CodeBits bits;
      while (bits.bit < codeBytes * 8 - 16 || message.size() < 16384) {
        const uint32_t share = tree.denseSecondHalf && bits.bit >= codeBytes * 4 ? 100 : tree.heavyShare;
        const uint8_t v = static_cast<uint8_t>(r.Below(100) < share ? r.Below(tree.heavyValues) : r.Next());
        if (message.size() >= 16384 && bits.bit + codes[v].size() > codeBytes * 8) continue;
        message.push_back(v);
        for (char c : codes[v]) bits.Put(c - '0');
      }
      const uint64_t size = message.size();
      const std::string what = tree.name + " code " + std::to_string(bits.bytes.size()) + " bytes";
      const Bytes stream = HuffmanStream(size, weights, bits.bytes);
      Bytes back(static_cast<size_t>(size));
      ASSERT_EQ(zkref::HuffmanUnpack(stream.data(), stream.size(), back.data(), size), static_cast<int64_t>(size)) << what;
      ASSERT_EQ(back, message) << what;
      ExpectSameHuffman(stream, size, what);
      // Declared sizes that end the output inside a round or one byte past the code.
      for (uint64_t declared : {size - 1, size / 2 + 7, size / 3 + 1, size + 1}) {
        ExpectSameHuffman(HuffmanStream(declared, weights, bits.bytes), declared, what + " declared " + std::to_string(declared));
      }
      // The code cut short: the end falls into the last round or into the tail.
      for (uint64_t less : {1ull, 7ull, 2049ull, static_cast<unsigned long long>(bits.bytes.size() / 2)}) {
        const Bytes cut(bits.bytes.begin(), bits.bytes.end() - static_cast<ptrdiff_t>(less));
        ExpectSameHuffman(HuffmanStream(size, weights, cut), size, what + " less " + std::to_string(less));
      }
    }
  }
}

}  // namespace
