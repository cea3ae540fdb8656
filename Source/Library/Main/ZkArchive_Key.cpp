// ZkArchive_Key: CRC-32, the XOR key stream, key derivation, the file key string and the
// character stepping that the key strings and archive names share. See ZkArchive_Coder.h.
#include <cstring>

#include "ZkArchive_Coder.h"

namespace {

struct KeyState {
  char defaultKey[ZKA_KEY_STRING_MAX + 1];
  int defaultSet;  // 0: the built-in default is in force
};
KeyState g_ZKAKeyState = {{0}, 0};

struct Crc32Table {
  uint32_t entry[256];
  constexpr Crc32Table() : entry() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
      entry[i] = c;
    }
  }
};
// Built at compile time: no first-use race between threads.
constexpr Crc32Table kCrc32;

uint32_t CrcUpdate(uint32_t crc, uint8_t byte) { return kCrc32.entry[(crc ^ byte) & 0xFFu] ^ (crc >> 8); }

}  // namespace

uint32_t ComputeCRC32(const void* data, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < length; i++) crc = CrcUpdate(crc, p[i]);
  return ~crc;
}

int ZKA_SetDefaultKeyString(const char* text) {
  if (!text) {
    g_ZKAKeyState.defaultSet = 0;
    std::memset(g_ZKAKeyState.defaultKey, 0, sizeof g_ZKAKeyState.defaultKey);
    return 0;
  }
  size_t length = 0;
  while (text[length] && length <= ZKA_KEY_STRING_MAX) {
    unsigned char c = static_cast<unsigned char>(text[length]);
    if (c < 0x21 || c > 0x7E) return -1;
    length++;
  }
  if (length < 4 || length > ZKA_KEY_STRING_MAX) return -1;
  std::memset(g_ZKAKeyState.defaultKey, 0, sizeof g_ZKAKeyState.defaultKey);
  std::memcpy(g_ZKAKeyState.defaultKey, text, length);
  g_ZKAKeyState.defaultSet = 1;
  return 0;
}

const char* ZKA_GetDefaultKeyString() {
  return g_ZKAKeyState.defaultSet ? g_ZKAKeyState.defaultKey : ZKA_DEFAULT_KEY_STRING;
}

void ZKA_XorKeyStream(void* buffer, uint64_t length, uint64_t position, const uint8_t key[7]) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint64_t k = 0;
  unsigned phase = static_cast<unsigned>(position % 7);
  // Bytes up to the next key start, then whole 7-byte groups as one 56-bit word.
  while (k < length && phase != 0) {
    p[k++] ^= key[phase];
    phase = (phase + 1) % 7;
  }
  uint64_t word = 0;
  for (int i = 0; i < 7; i++) word |= static_cast<uint64_t>(key[i]) << (8 * i);
  for (; k + 7 <= length; k += 7) {
    uint64_t v = 0;
    std::memcpy(&v, p + k, 7);  // the host and Windows are both little-endian
    v ^= word;
    std::memcpy(p + k, &v, 7);
  }
  for (int i = 0; k < length; i++) p[k++] ^= key[i];
}

void ZKA_DeriveKey(const void* keyString, uint64_t length, uint8_t outKey[7]) {
  const uint8_t* text = static_cast<const uint8_t*>(keyString);
  if (length == 0 && text) length = std::strlen(static_cast<const char*>(keyString));
  uint8_t extended[ZKA_KEY_STRING_MAX + 4 + 1];
  if (length < 4) {
    const char* fallback = ZKA_GetDefaultKeyString();
    size_t fallbackLength = std::strlen(fallback);
    if (length) std::memcpy(extended, text, static_cast<size_t>(length));
    std::memcpy(extended + length, fallback, fallbackLength);
    length += fallbackLength;
    text = extended;
  }
  // The even-position bytes and the odd-position bytes each form one CRC; computing them on
  // the fly gives the same values as gathering the bytes first.
  uint32_t even = 0xFFFFFFFFu;
  uint32_t odd = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < length; i++) {
    if (i & 1u) {
      odd = CrcUpdate(odd, text[i]);
    } else {
      even = CrcUpdate(even, text[i]);
    }
  }
  even = ~even;
  odd = ~odd;
  for (int i = 0; i < 4; i++) outKey[i] = static_cast<uint8_t>(even >> (8 * i));
  for (int i = 0; i < 3; i++) outKey[4 + i] = static_cast<uint8_t>(odd >> (8 * i));
}

int ZKA_CodeUnitSize(int codePage) {
  switch (codePage) {
    case 1200:
    case 1201:
      return 2;
    case 32766:
    case 32767:
      return 4;
    default:
      return 1;
  }
}

int ZKA_IsBigEndianPage(int codePage) { return codePage == 1201 || codePage == 32767 ? 1 : 0; }

uint64_t ZKA_CharBytes(const uint8_t* p, uint64_t available, int codePage) {
  int unit = ZKA_CodeUnitSize(codePage);
  if (available < static_cast<uint64_t>(unit)) return 0;
  if (unit == 4) return (p[0] | p[1] | p[2] | p[3]) ? 4 : 0;
  if (unit == 2) {
    if ((p[0] | p[1]) == 0) return 0;
    uint8_t high = codePage == 1200 ? p[1] : p[0];
    // A lead surrogate takes the next unit with it, unless that unit is missing or zero.
    if (high >= 0xD8 && high <= 0xDB && available >= 4 && (p[2] | p[3]) != 0) return 4;
    return 2;
  }
  uint8_t lead = p[0];
  if (lead == 0) return 0;
  uint64_t want = 1;
  switch (codePage) {
    case 932:
      if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) want = 2;
      break;
    case 936:
    case 949:
    case 950:
      // 0x80 and 0xFF are one-byte characters there.
      if (lead >= 0x81 && lead <= 0xFE) want = 2;
      break;
    case 65001:
      if (lead >= 0xFC && lead <= 0xFD) {
        want = 6;
      } else if (lead >= 0xF8 && lead <= 0xFB) {
        want = 5;
      } else if (lead >= 0xF0 && lead <= 0xF7) {
        want = 4;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        want = 3;
      } else if (lead >= 0xC0 && lead <= 0xDF) {
        want = 2;
      }
      break;
    default:
      break;
  }
  uint64_t n = 1;
  while (n < want && n < available && p[n] != 0) n++;
  return n;
}

uint64_t ZKA_ComposeFileKeyString(const char* keyString, uint64_t keyLength, const uint8_t* const* names,
                                  const uint64_t* nameBytes, int nameCount, int codePage,
                                  uint8_t out[ZKA_FILE_KEY_STRING_SIZE]) {
  const uint64_t kTextLimit = ZKA_FILE_KEY_STRING_SIZE - 8;
  std::memset(out, 0, ZKA_FILE_KEY_STRING_SIZE);
  const uint64_t unit = static_cast<uint64_t>(ZKA_CodeUnitSize(codePage));
  if (keyLength > ZKA_KEY_STRING_MAX) keyLength = ZKA_KEY_STRING_MAX;
  std::memcpy(out, keyString, static_cast<size_t>(keyLength));
  uint64_t used = keyLength;
  uint64_t characters = 0;
  bool full = false;
  for (int i = 0; i < nameCount && !full; i++) {
    const uint8_t* name = names[i];
    uint64_t rest = nameBytes[i];
    for (;;) {
      uint64_t n = ZKA_CharBytes(name, rest, codePage);
      if (n == 0) break;
      // The text fills up to 2040 bytes (the zeroed last 8 bytes of the buffer end it); the
      // first character that does not fit ends the whole text.
      if (used + n > kTextLimit) {
        full = true;
        break;
      }
      std::memcpy(out + used, name, static_cast<size_t>(n));
      used += n;
      name += n;
      rest -= n;
      characters++;
    }
  }
  return keyLength + characters * unit;
}
