// libFuzzer target: the Huffman decoder on outside input (must answer -1 or decode within its
// bounds, as the plain reference decoder does), then the input itself through the Huffman
// coder and back (must come back unchanged).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../ZkArchiveReferenceDecoders.h"
#include "ZkArchive_Coder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t declared = Huffman_Unpack(data, size, nullptr, 0);
  if (declared >= 0) {
    const uint64_t capacity = static_cast<uint64_t>(declared) < (1u << 24) ? static_cast<uint64_t>(declared) : (1u << 24);
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1);
    const int64_t got = Huffman_Unpack(data, size, out.data(), capacity);
    if (got != -1 && got != declared) std::abort();
    // The plain decoder must come to the same result and the same bytes (up to 1 MiB of
    // output: it copies a byte at a time, which the sanitizers make slow).
    if (capacity <= (1u << 20)) {
      std::unique_ptr<uint8_t[]> plain(new uint8_t[static_cast<size_t>(capacity) + 1]);
      if (zkref::HuffmanUnpack(data, size, plain.get(), capacity) != got ||
          (got > 0 && std::memcmp(plain.get(), out.data(), static_cast<size_t>(got)) != 0)) {
        std::abort();
      }
    }
    if (capacity > 0) Huffman_Unpack(data, size, out.data(), capacity - 1);
  }
  std::vector<uint8_t> coded(static_cast<size_t>(Huffman_PackBound(size)));
  const uint64_t n = Huffman_Pack(data, size, coded.data());
  std::vector<uint8_t> back(size + 1);
  if (n > coded.size() || Huffman_Unpack(coded.data(), n, back.data(), size) != static_cast<int64_t>(size) ||
      (size && std::memcmp(back.data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
