// ZkArchive_Text: the base64 text form of the embedded packed data: 6 characters for the
// 32-bit little-endian size, then the bytes, 4 characters for every 3 bytes and 2 or 3 for a
// remainder of 1 or 2, without padding. Decoding may run in place: bytes are written
// behind the characters still to be read.
#include "ZkArchive_Coder.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct ReverseTable {
  int8_t value[256];
  constexpr ReverseTable() : value() {
    for (int i = 0; i < 256; i++) value[i] = -1;
    for (int i = 0; i < 64; i++) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr ReverseTable kReverse;

int Digit(char c) { return kReverse.value[static_cast<unsigned char>(c)]; }

// Characters for `bytes` bytes.
uint64_t CharsFor(uint64_t bytes) { return bytes / 3 * 4 + (bytes % 3 ? bytes % 3 + 1 : 0); }

// Decodes `count` characters (2, 3 or 4) into count - 1 bytes.
void DecodeGroup(const char* in, int count, uint8_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 6) | static_cast<uint32_t>(i < count ? Digit(in[i]) : 0);
  out[0] = static_cast<uint8_t>(v >> 16);
  if (count > 2) out[1] = static_cast<uint8_t>(v >> 8);
  if (count > 3) out[2] = static_cast<uint8_t>(v);
}

void EncodeGroup(const uint8_t* in, int count, char* out) {
  uint32_t v = 0;
  for (int i = 0; i < 3; i++) v = (v << 8) | (i < count ? in[i] : 0u);
  for (int i = 0; i <= count; i++) out[i] = kAlphabet[(v >> (18 - 6 * i)) & 63u];
}

}  // namespace

int64_t Base64TextToBinary(const char* text, void* output) {
  if (!text) return -1;
  for (int i = 0; i < 6; i++) {
    if (Digit(text[i]) < 0) return -1;
  }
  uint8_t head[4];
  DecodeGroup(text, 4, head);
  DecodeGroup(text + 4, 2, head + 3);
  const uint64_t size = static_cast<uint64_t>(head[0]) | (static_cast<uint64_t>(head[1]) << 8) |
                        (static_cast<uint64_t>(head[2]) << 16) | (static_cast<uint64_t>(head[3]) << 24);
  // Every character the size calls for must be there before anything is written, so that a
  // short or damaged text leaves an in-place text untouched.
  const uint64_t chars = CharsFor(size);
  const char* body = text + 6;
  for (uint64_t i = 0; i < chars; i++) {
    if (Digit(body[i]) < 0) return -1;
  }
  if (!output) return static_cast<int64_t>(size);
  uint8_t* out = static_cast<uint8_t*>(output);
  const uint64_t groups = size / 3;
  for (uint64_t g = 0; g < groups; g++) DecodeGroup(body + 4 * g, 4, out + 3 * g);
  const int rest = static_cast<int>(size % 3);
  if (rest) DecodeGroup(body + 4 * groups, rest + 1, out + 3 * groups);
  return static_cast<int64_t>(size);
}

uint64_t Base64TextLength(uint64_t size) { return 6 + CharsFor(size); }

uint64_t BinaryToBase64Text(const void* data, uint64_t size, char* text) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t head[4];
  for (int i = 0; i < 4; i++) head[i] = static_cast<uint8_t>(size >> (8 * i));
  EncodeGroup(head, 3, text);
  EncodeGroup(head + 3, 1, text + 4);
  char* out = text + 6;
  const uint64_t groups = size / 3;
  for (uint64_t g = 0; g < groups; g++) EncodeGroup(in + 3 * g, 3, out + 4 * g);
  const int rest = static_cast<int>(size % 3);
  if (rest) EncodeGroup(in + 3 * groups, rest, out + 4 * groups);
  const uint64_t length = Base64TextLength(size);
  text[length] = 0;
  return length;
}
