// A small PNG writer for the Graph loading tests: 8-bit RGBA, no filter, the image data in
// stored (uncompressed) deflate blocks, so that the expected pixels are exactly the ones
// written.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zktest {

// Turns a pixel callback into a complete PNG held in memory. MakeTestPng lays out the scanlines,
// wraps them in a zlib stream of stored blocks, and passes header, image data and end marker to
// PutChunk in that order. PutChunk frames each one with PutBE32 and PngCrc, which returns its
// running value without the final inversion, so the caller must apply it.
inline uint32_t PngCrc(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

inline void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

inline void PutChunk(std::vector<uint8_t>& out, const char* kind, const std::vector<uint8_t>& data) {
  PutBE32(out, uint32_t(data.size()));
  std::vector<uint8_t> body(kind, kind + 4);
  body.insert(body.end(), data.begin(), data.end());
  // The CRC runs over the kind and the data together but not over the length, hence the joined
  // copy.
  out.insert(out.end(), body.begin(), body.end());
  PutBE32(out, PngCrc(body.data(), body.size()) ^ 0xFFFFFFFFu);
}

// `pixel`(x, y) gives 0xAARRGGBB.
inline std::vector<uint8_t> MakeTestPng(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; y++) {
    raw.push_back(0);
    for (int x = 0; x < width; x++) {
      const uint32_t c = pixel(x, y);
      raw.push_back(uint8_t(c >> 16));
      raw.push_back(uint8_t(c >> 8));
      raw.push_back(uint8_t(c));
      raw.push_back(uint8_t(c >> 24));
    }
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  // The body runs before the test, so even empty raw data gets its one final block. The length
  // field has 16 bits, which limits a block to 65535 bytes.
  do {
    const size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    // Reducing both sums at each step keeps them below 65536, so they pack into one 32-bit word.
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  PutBE32(z, b << 16 | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBE32(header, uint32_t(width));
  PutBE32(header, uint32_t(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace zktest
