// The ZKA coders: CRC-32, the XOR key stream and key derivation, the LZ and Huffman
// coders (byte cases, malformed input, round trips), the base64 text form and memory
// streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZkArchive_Coder.h"
#include "ZkStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Generate(uint32_t seed, size_t size, int kind) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    x = x * 1664525u + 1013904223u;
    switch (kind) {
      case 0: out[i] = static_cast<uint8_t>(x >> 24); break;                       // noise
      case 1: out[i] = static_cast<uint8_t>("abcab cabd"[(x >> 24) % 10]); break;  // small alphabet
      default: out[i] = static_cast<uint8_t>(i % 7 == 0 ? x >> 24 : i / 3); break;
    }
  }
  return out;
}

Bytes Pack(const Bytes& in) {
  std::vector<uint8_t> work(LZ_WORK_SIZE);
  Bytes out(static_cast<size_t>(LZ_PackBound(in.size())));
  int64_t n = LZ_Pack(in.data(), in.size(), out.data(), work.data());
  EXPECT_GE(n, 9);
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes Code(const Bytes& in) {
  Bytes out(static_cast<size_t>(Huffman_PackBound(in.size())));
  out.resize(static_cast<size_t>(Huffman_Pack(in.data(), in.size(), out.data())));
  return out;
}

// An LZ block from a head and code bytes.
Bytes LzBlock(uint32_t unpacked, uint8_t escape, const Bytes& code, int64_t packedOverride = -1) {
  Bytes b(9);
  uint32_t packed = packedOverride >= 0 ? static_cast<uint32_t>(packedOverride) : static_cast<uint32_t>(9 + code.size());
  for (int i = 0; i < 4; i++) {
    b[i] = static_cast<uint8_t>(unpacked >> (8 * i));
    b[4 + i] = static_cast<uint8_t>(packed >> (8 * i));
  }
  b[8] = escape;
  b.insert(b.end(), code.begin(), code.end());
  return b;
}

TEST(ZkArchiveCoder, Crc32OfTheCheckString) {
  EXPECT_EQ(ComputeCRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ComputeCRC32("", 0), 0u);
}

TEST(ZkArchiveCoder, XorKeyStreamPositions) {
  const uint8_t key[7] = {1, 2, 4, 8, 16, 32, 64};
  uint8_t b[3] = {0, 0, 0};
  ZKA_XorKeyStream(b, 3, 9, key);  // 9 mod 7 = 2
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 8);
  EXPECT_EQ(b[2], 16);
  uint8_t seven[7] = {};
  ZKA_XorKeyStream(seven, 7, 0, key);
  EXPECT_EQ(0, std::memcmp(seven, key, 7));
  // The grouped form equals the byte-wise definition at every phase and length.
  Bytes data = Generate(3, 100, 0);
  for (uint64_t position : {0ull, 1ull, 6ull, 7ull, 13ull, 1000000007ull}) {
    for (size_t length : {0u, 1u, 6u, 7u, 8u, 15u, 100u}) {
      Bytes fast(data.begin(), data.begin() + length);
      ZKA_XorKeyStream(fast.data(), length, position, key);
      for (size_t k = 0; k < length; k++) ASSERT_EQ(fast[k], data[k] ^ key[(position + k) % 7]);
      ZKA_XorKeyStream(fast.data(), length, position, key);
      ASSERT_TRUE(std::equal(fast.begin(), fast.end(), data.begin()));
    }
  }
}

// key[0..3] = CRC of the even-position bytes, key[4..6] = low 3 bytes of the odd ones'.
void ExpectKeyOf(const std::string& text, const uint8_t key[7]) {
  std::string even, odd;
  for (size_t i = 0; i < text.size(); i++) (i % 2 ? odd : even).push_back(text[i]);
  uint32_t c0 = ComputeCRC32(even.data(), even.size());
  uint32_t c1 = ComputeCRC32(odd.data(), odd.size());
  for (int i = 0; i < 4; i++) EXPECT_EQ(key[i], static_cast<uint8_t>(c0 >> (8 * i))) << text;
  for (int i = 0; i < 3; i++) EXPECT_EQ(key[4 + i], static_cast<uint8_t>(c1 >> (8 * i))) << text;
}

TEST(ZkArchiveCoder, KeyDerivationAndTheDefaultKeySetting) {
  uint8_t key[7];
  ZKA_DeriveKey("abcd", 0, key);
  ExpectKeyOf("abcd", key);  // 4 characters are used alone
  ZKA_DeriveKey("abc", 3, key);
  ExpectKeyOf(std::string("abc") + ZKA_DEFAULT_KEY_STRING, key);  // 3 are extended to 11
  ZKA_DeriveKey("", 0, key);
  ExpectKeyOf(ZKA_DEFAULT_KEY_STRING, key);
  EXPECT_EQ(std::strlen(ZKA_DEFAULT_KEY_STRING), 8u);

  EXPECT_EQ(ZKA_SetDefaultKeyString("abc"), -1);  // too short
  EXPECT_EQ(ZKA_SetDefaultKeyString("has space"), -1);
  EXPECT_EQ(ZKA_SetDefaultKeyString(std::string(64, 'K').c_str()), -1);
  EXPECT_STREQ(ZKA_GetDefaultKeyString(), ZKA_DEFAULT_KEY_STRING);
  ASSERT_EQ(ZKA_SetDefaultKeyString("OTHERKEY"), 0);
  ZKA_DeriveKey("ab", 0, key);
  ExpectKeyOf("abOTHERKEY", key);
  ASSERT_EQ(ZKA_SetDefaultKeyString(nullptr), 0);
  EXPECT_STREQ(ZKA_GetDefaultKeyString(), ZKA_DEFAULT_KEY_STRING);
}

TEST(ZkArchiveCoder, FileKeyStrings) {
  uint8_t buffer[ZKA_FILE_KEY_STRING_SIZE];
  // A file in the root with the default key string: the key letters, then the name's form.
  const uint8_t form[8] = {'B', 'A', 'C', 'K', 0, 0, 0, 0};
  const uint8_t* names[] = {form};
  const uint64_t bytes[] = {8};
  uint64_t n = ZKA_ComposeFileKeyString(ZKA_DEFAULT_KEY_STRING, 8, names, bytes, 1, 932, buffer);
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 12), std::string(ZKA_DEFAULT_KEY_STRING) + "BACK");

  // UTF-16: two bytes per character; a surrogate pair still counts as one character.
  const uint8_t wide[8] = {'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
  const uint8_t* wideNames[] = {wide};
  const uint64_t wideBytes[] = {8};
  EXPECT_EQ(ZKA_ComposeFileKeyString("KEYS", 4, wideNames, wideBytes, 1, 1200, buffer), 4u + 2 * 2);
  // Shift-JIS: a double-byte character counts once, and its bytes lie in the buffer whole.
  const uint8_t sjis[4] = {0x82, 0xA0, 'A', 0};
  const uint8_t* sjisNames[] = {sjis};
  const uint64_t sjisBytes[] = {4};
  EXPECT_EQ(ZKA_ComposeFileKeyString("KEYS", 4, sjisNames, sjisBytes, 1, 932, buffer), 4u + 2);
  EXPECT_EQ(buffer[4], 0x82);
  EXPECT_EQ(buffer[6], 'A');

  // Deep paths fill the text up to 2040 bytes; the last 8 bytes stay zero and end it.
  std::vector<uint8_t> longForm(1020, 'N');
  longForm.resize(1024, 0);
  const uint8_t* deep[] = {longForm.data(), longForm.data(), longForm.data()};
  const uint64_t deepBytes[] = {1024, 1024, 1024};
  std::memset(buffer, 0xCC, sizeof buffer);
  n = ZKA_ComposeFileKeyString("KEYS", 4, deep, deepBytes, 3, 932, buffer);
  EXPECT_EQ(n, 2040u);
  EXPECT_EQ(buffer[2039], 'N');
  for (size_t i = 2040; i < ZKA_FILE_KEY_STRING_SIZE; i++) ASSERT_EQ(buffer[i], 0) << i;
}

struct LzCase {
  const char* what;
  Bytes block;
  int64_t result;
  Bytes output;  // expected bytes when result >= 0
};

TEST(ZkArchiveCoder, LzByteCases) {
  const std::vector<LzCase> cases = {
      {"empty code, size 0", LzBlock(0, 0x41, {}), 0, {}},
      {"escaped escape", LzBlock(1, 0x41, {0x41, 0x41}), 1, {0x41}},
      {"literals", LzBlock(3, 0x41, {1, 2, 3}), 3, {1, 2, 3}},
      // E = 0: code 0x10 gives v = 0x0F: length field 1 | x << 5 (x = 0 here), form 3, so
      // length 5 at distance 1 (the previous distance 0 plus one).
      {"form 3 with extra byte", LzBlock(6, 0x00, {7, 0x00, 0x10, 0x00}), 6, {7, 7, 7, 7, 7, 7}},
      // v = (10 - 4) << 3 | form 0 = 0x30, below E = 0x80: code 0x30, distance byte 0 (distance 1).
      {"length 10 at distance 1", LzBlock(11, 0x80, {9, 0x80, 0x30, 0x00}), 11, Bytes(11, 9)},
      // Code above E shifts down: E = 0x05, v = 0x08 (length 5, form 0) is code 0x09.
      {"code above escape", LzBlock(7, 0x05, {1, 2, 0x05, 0x09, 0x01}), 7, {1, 2, 1, 2, 1, 2, 1}},
      {"packed size 9 with size 4 leaves output unwritten", LzBlock(4, 0x41, {}), -1, {}},
      {"distance before the start", LzBlock(5, 0x80, {9, 0x80, 0x00, 0x01}), -1, {}},
      {"match past the declared size", LzBlock(3, 0x80, {9, 0x80, 0x30, 0x00}), -1, {}},
      {"literal past the declared size", LzBlock(1, 0x80, {1, 2}), -1, {}},
      {"escape at the end", LzBlock(1, 0x80, {1, 0x80}), -1, {}},
      {"extra length byte missing", LzBlock(40, 0x00, {7, 0x00, 0x10}), -1, {}},
      {"distance bytes missing", LzBlock(40, 0x80, {7, 0x80, 0x02, 0x00}), -1, {}},
      {"output shorter than declared", LzBlock(5, 0x41, {1, 2}), -1, {}},
      {"packed size beyond the input", LzBlock(2, 0x41, {1, 2}, 100), -1, {}},
      {"packed size below the head", LzBlock(0, 0x41, {}, 8), -1, {}},
  };
  for (const auto& c : cases) {
    Bytes out(c.output.size() + 16, 0xEE);
    int64_t got = LZ_Unpack(c.block.data(), c.block.size(), out.data(), c.result >= 0 ? c.output.size() : 64);
    EXPECT_EQ(got, c.result) << c.what;
    if (c.result >= 0) {
      EXPECT_TRUE(std::equal(c.output.begin(), c.output.end(), out.begin())) << c.what;
      EXPECT_EQ(out[c.output.size()], 0xEE) << c.what << ": wrote past the output";
    }
  }
  // A null output only reads the head.
  Bytes block = LzBlock(1234, 0x41, {1});
  EXPECT_EQ(LZ_Unpack(block.data(), block.size(), nullptr, 0), 1234);
  EXPECT_EQ(LZ_Unpack(block.data(), 8, nullptr, 0), -1);
  // The capacity bounds the output even when the head claims more.
  Bytes packed = Pack(Bytes(100, 3));
  Bytes small(99);
  EXPECT_EQ(LZ_Unpack(packed.data(), packed.size(), small.data(), small.size()), -1);
}

TEST(ZkArchiveCoder, LzRoundTrips) {
  std::vector<Bytes> inputs = {{}, {0}, Bytes(1, 0x41), Bytes(5000, 0x00), Bytes(20000, 0xFF), Generate(1, 3000, 0),
                               Generate(2, 100000, 1), Generate(3, 70000, 2)};
  // Every byte value once (the escape is then a used value), long runs (the 8195 maximum),
  // and distances that need 2 and 3 bytes.
  Bytes all(256);
  for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);
  inputs.push_back(all);
  Bytes far = Generate(4, 300, 0);
  Bytes filler = Generate(5, 70000, 0);
  far.insert(far.end(), filler.begin(), filler.end());
  far.insert(far.end(), far.begin(), far.begin() + 300);
  Bytes farther = Generate(6, 200000, 0);
  farther.insert(farther.end(), farther.begin() + 10, farther.begin() + 500);
  inputs.push_back(far);
  inputs.push_back(farther);
  for (const auto& in : inputs) {
    Bytes packed = Pack(in);
    ASSERT_EQ(LZ_Unpack(packed.data(), packed.size(), nullptr, 0), static_cast<int64_t>(in.size()));
    Bytes out(in.size() + 1);
    ASSERT_EQ(LZ_Unpack(packed.data(), packed.size(), out.data(), in.size()), static_cast<int64_t>(in.size()));
    ASSERT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << "size " << in.size();
  }
  EXPECT_LT(Pack(Bytes(20000, 0xFF)).size(), 40u);  // runs cost a few bytes per 8195
  // The repeat 70300 bytes back (a 3-byte distance) costs a few bytes, not 300.
  const Bytes unique(far.begin(), far.end() - 300);
  EXPECT_LT(Pack(far).size(), Pack(unique).size() + 20);
  // Deterministic.
  EXPECT_EQ(Pack(inputs[6]), Pack(inputs[6]));
}

// A Huffman header by hand: sizes and the 256 weights, written most significant bit first.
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

Bytes HuffmanHeader(uint64_t size, const std::vector<int>& deltas) {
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

TEST(ZkArchiveCoder, HuffmanByteCases) {
  // 0x1C: A = 7 (6 bits 000111), so the size has 8 bits starting at bit 1 of that byte.
  Bytes equal = HuffmanHeader(0xB5, {1});
  EXPECT_EQ(equal[0], 0x1E);  // 000111 10 (the size's first two bits: 0xB5 = 10110101)
  EXPECT_EQ(Huffman_Unpack(equal.data(), equal.size(), nullptr, 0), 0xB5);
  Bytes header = HuffmanHeader(0x2A, {1});
  EXPECT_EQ(header[0], 0x1C);
  EXPECT_EQ(Huffman_Unpack(header.data(), header.size(), nullptr, 0), 0x2A);

  // Equal weights give every byte an 8-bit code: 256 bytes of code data decode to 256
  // output bytes, and one byte less is too little.
  Bytes stream = HuffmanHeader(255, {1});
  const size_t headerBytes = stream.size();
  stream.resize(headerBytes + 255, 0);
  Bytes out(255);
  EXPECT_EQ(Huffman_Unpack(stream.data(), stream.size(), out.data(), out.size()), 255);
  stream.resize(headerBytes + 254);
  EXPECT_EQ(Huffman_Unpack(stream.data(), stream.size(), out.data(), out.size()), -1);

  // Weights are 16-bit: 3 then a delta of -5 wraps to 65534. Value 1 then outweighs the
  // rest, so it gets the shortest code, and a run of it codes in one bit per byte.
  std::vector<int> wrap(256, 0);
  wrap[0] = 3;
  wrap[1] = -5;
  wrap[2] = 2;  // back to 0: 65534 + 2 wraps
  Bytes wrapped = HuffmanHeader(16, wrap);
  const size_t wrappedHeader = wrapped.size();
  wrapped.resize(wrappedHeader + 2, 0xFF);  // 16 ones
  Bytes sixteen(16);
  ASSERT_EQ(Huffman_Unpack(wrapped.data(), wrapped.size(), sixteen.data(), 16), 16);
  EXPECT_EQ(sixteen, Bytes(16, 1));

  // A cut header, a size beyond the capacity, a null output.
  EXPECT_EQ(Huffman_Unpack(header.data(), 100, nullptr, 0), -1);
  Bytes coded = Code(Generate(9, 500, 1));
  Bytes small(499);
  EXPECT_EQ(Huffman_Unpack(coded.data(), coded.size(), small.data(), small.size()), -1);
  EXPECT_EQ(Huffman_Unpack(coded.data(), coded.size(), nullptr, 0), 500);
  EXPECT_EQ(Huffman_Unpack(coded.data(), coded.size() - 1, Bytes(500).data(), 500), -1);
}

TEST(ZkArchiveCoder, HuffmanRoundTripsAcrossTheTableAndTheBitWalk) {
  // Outputs of 17 bytes or fewer and the tail of longer ones go bit by bit; the rest
  // through the 9-bit table. Both must agree for every size around the switch.
  for (size_t size = 0; size <= 40; size++) {
    for (int kind = 0; kind < 3; kind++) {
      Bytes in = Generate(static_cast<uint32_t>(size * 3 + kind), size, kind);
      Bytes coded = Code(in);
      Bytes out(size + 1);
      ASSERT_EQ(Huffman_Unpack(coded.data(), coded.size(), out.data(), size), static_cast<int64_t>(size));
      ASSERT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << size << " " << kind;
    }
  }
  for (const Bytes& in : {Generate(11, 200000, 0), Generate(12, 300000, 1), Generate(13, 100000, 2),
                          Bytes(70000, 0x42)}) {
    Bytes coded = Code(in);
    Bytes out(in.size());
    ASSERT_EQ(Huffman_Unpack(coded.data(), coded.size(), out.data(), out.size()), static_cast<int64_t>(in.size()));
    ASSERT_EQ(out, in);
  }
  // A skewed alphabet codes below 8 bits per byte; a single value near 1 bit.
  EXPECT_LT(Code(Generate(12, 100000, 1)).size(), 100000u * 5 / 8);
  EXPECT_LT(Code(Bytes(80000, 0x42)).size(), 80000u / 8 + 800);
}

TEST(ZkArchiveCoder, Base64Texts) {
  // Sizes 0-3: 6 characters of size, then 0, 2, 3 and 4 characters.
  for (uint32_t size = 0; size <= 3; size++) {
    Bytes data = {0xFB, 0xEF, 0xBE};
    data.resize(size);
    std::string text(static_cast<size_t>(Base64TextLength(size)) + 1, '\0');
    EXPECT_EQ(BinaryToBase64Text(data.data(), size, text.data()), 6u + (size ? size + 1 : 0));
    text.pop_back();
    EXPECT_EQ(Base64TextToBinary(text.c_str(), nullptr), size);
    Bytes out(4, 0);
    EXPECT_EQ(Base64TextToBinary(text.c_str(), out.data()), size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  }
  EXPECT_EQ(Base64TextToBinary("AAAAAA", nullptr), 0);

  // In place equals out of place.
  Bytes data = Generate(21, 1000, 0);
  std::string text(static_cast<size_t>(Base64TextLength(data.size())) + 1, '\0');
  BinaryToBase64Text(data.data(), data.size(), text.data());
  Bytes out(data.size());
  ASSERT_EQ(Base64TextToBinary(text.c_str(), out.data()), 1000);
  EXPECT_EQ(out, data);
  std::string inPlace = text;
  ASSERT_EQ(Base64TextToBinary(inPlace.c_str(), inPlace.data()), 1000);
  EXPECT_EQ(0, std::memcmp(inPlace.data(), data.data(), data.size()));

  // A short text or a stray character decodes nothing and leaves the text alone.
  std::string cut = text.substr(0, 100);
  std::string before = cut;
  EXPECT_EQ(Base64TextToBinary(cut.c_str(), cut.data()), -1);
  EXPECT_EQ(cut, before);
  std::string stray = text;
  stray[500] = '=';
  EXPECT_EQ(Base64TextToBinary(stray.c_str(), nullptr), -1);
}

TEST(ZkArchiveCoder, MemStreamReadsLikeTheFileLayer) {
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  MemStream* s = MemStream_Open(data, sizeof data);
  ASSERT_NE(s, nullptr);
  const StreamFuncs* ops = GetMemStreamOps();
  EXPECT_EQ(ops->Read, MemStream_Read);
  uint8_t out[40];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(MemStream_Read(out, 4, 10, s), 2u);  // 8 bytes, whole items
  EXPECT_EQ(out[7], 8);
  EXPECT_EQ(out[8], 0xEE);
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(MemStream_Read(out, 4, 10, s), 1u);  // the last 2 bytes as one item
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 10);
  EXPECT_EQ(out[2], 0);  // the rest of the item is zero, not stale
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(MemStream_Eof(s), 0);
  EXPECT_EQ(MemStream_Read(out, 4, 10, s), 0u);
  EXPECT_EQ(MemStream_Eof(s), 1);
  EXPECT_EQ(MemStream_Seek(s, 3, 7), 0);  // unknown origin: to the start
  EXPECT_EQ(MemStream_Tell(s), 0);
  EXPECT_EQ(MemStream_Eof(s), 0);
  MemStream_Seek(s, -100, 1);
  EXPECT_EQ(MemStream_Tell(s), 0);
  MemStream_Seek(s, INT64_MAX, 1);
  EXPECT_EQ(MemStream_Tell(s), 10);
  MemStream_Seek(s, INT64_MIN, 2);
  EXPECT_EQ(MemStream_Tell(s), 0);
  MemStream_Seek(s, -3, 2);
  EXPECT_EQ(MemStream_Read(out, 0, 5, s), 5u);  // item size 0: nothing read, the count back
  EXPECT_EQ(MemStream_Read(out, 1, 0, s), 0u);
  EXPECT_EQ(MemStream_IdleCheck(s), 1);
  EXPECT_EQ(ops->Close(s), 0);
}

}  // namespace
