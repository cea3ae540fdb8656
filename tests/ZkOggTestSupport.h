// Ogg pages in tests: the page checksum, the pages of a file, and a page's checksum made right
// again after its bytes were changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline uint32_t OggCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= uint32_t(p[i]) << 24;
    for (int b = 0; b < 8; b++) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// The whole Ogg pages at the start of a file: offset, header size (with the lacing table) and
// body size.
struct OggPage {
  size_t at;
  size_t header;
  size_t body;
};
inline std::vector<OggPage> OggPages(const std::vector<uint8_t>& file) {
  std::vector<OggPage> pages;
  size_t i = 0;
  while (i + 27 <= file.size() && std::memcmp(&file[i], "OggS", 4) == 0) {
    const size_t segments = file[i + 26];
    if (i + 27 + segments > file.size()) break;
    size_t body = 0;
    for (size_t k = 0; k < segments; k++) body += file[i + 27 + k];
    if (i + 27 + segments + body > file.size()) break;
    pages.push_back({i, 27 + segments, body});
    i += 27 + segments + body;
  }
  return pages;
}

// Puts the checksum of the page at `at` right again.
inline void FixOggCrc(std::vector<uint8_t>& file, const OggPage& page) {
  std::memset(&file[page.at + 22], 0, 4);
  const uint32_t crc = OggCrc(&file[page.at], page.header + page.body);
  for (int k = 0; k < 4; k++) file[page.at + 22 + k] = uint8_t(crc >> (8 * k));
}

// The coding modes of an Opus file's audio packets (every packet but the "OpusHead" and
// "OpusTags" headers of the whole Ogg pages at its start), from each packet's configuration
// (its first byte's top five bits: 0-11 SILK, 12-15 hybrid, 16-31 CELT): a mask of these bits.
constexpr int kOpusSilkPackets = 1;
constexpr int kOpusHybridPackets = 2;
constexpr int kOpusCeltPackets = 4;
inline int OpusAudioModes(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  int modes = 0;
  size_t packetStart = SIZE_MAX;  // offset of the current packet's first byte
  size_t packetBytes = 0;
  for (const OggPage& page : OggPages(file)) {
    size_t at = page.at + page.header;
    for (size_t k = 0; k < page.header - 27; k++) {
      const size_t lace = file[page.at + 27 + k];
      if (packetBytes == 0) packetStart = at;
      packetBytes += lace;
      at += lace;
      if (lace == 255) continue;
      const uint8_t* p = &file[packetStart];
      const bool header = packetBytes >= 8 && (std::memcmp(p, "OpusHead", 8) == 0 || std::memcmp(p, "OpusTags", 8) == 0);
      if (packetBytes > 0 && !header) {
        const int config = p[0] >> 3;
        modes |= config < 12 ? kOpusSilkPackets : config < 16 ? kOpusHybridPackets : kOpusCeltPackets;
      }
      packetBytes = 0;
    }
  }
  return modes;
}
