// ZkArchive_Coder: the byte coders behind ZKA archives and the embedded packed texts:
// CRC-32, the 7-byte XOR key stream and its key derivation (with the default key string as
// a setting), the LZ coder, the Huffman coder and the base64 text form.
// Pure: no operating-system call and no allocation, so the host packer (tools/zkapack)
// compiles these files unchanged and writes exactly what the library reads.
// Every decoder takes its input length and its output capacity and answers malformed data
// with -1; nothing here trusts a size that it reads.
#pragma once

#include "ZkCommon.h"

// The little-endian 32-bit value at `p` (block heads are little-endian).
inline uint32_t ZKA_Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// ---------------------------------------------------------------------------------------
// CRC-32 (ISO-HDLC: reflected 0xEDB88320, initial 0xFFFFFFFF, final complement).
uint32_t ComputeCRC32(const void* data, uint64_t length);

// ---------------------------------------------------------------------------------------
// Keys.
// The default key string: 8 upper-case ASCII letters. It keys every archive opened without a
// key string of its own and extends key strings shorter than 4 characters. The packer and
// the library both take it from here, so archives written with the default open with it.
#define ZKA_DEFAULT_KEY_STRING "KAZEMORI"
// Longest key string an archive keeps (bytes, without terminator).
#define ZKA_KEY_STRING_MAX 63

// The default key string in force. A program (or the packer) may replace it, for example
// to read archives written with another default; 4 to 63 printable ASCII characters.
// Returns 0, or -1 (nothing changed) for an unusable text; null restores the built-in one.
int ZKA_SetDefaultKeyString(const char* text);
const char* ZKA_GetDefaultKeyString();

// Byte k of the buffer is XORed with key[(position + k) mod 7]; scrambling and
// descrambling are the same operation.
void ZKA_XorKeyStream(void* buffer, uint64_t length, uint64_t position, const uint8_t key[7]);

// Derives a 7-byte key from a key string of `length` bytes (0: up to its terminator).
// Strings shorter than 4 bytes are extended by the default key string first.
void ZKA_DeriveKey(const void* keyString, uint64_t length, uint8_t outKey[7]);

// Size of a file key string buffer; the composed text stays within its first 2040 bytes.
#define ZKA_FILE_KEY_STRING_SIZE 2048
// Composes the file key string: the key string's bytes, then `nameCount` search forms
// (the file's own first, then its directories outward, the root left out), each taken up to
// its first zero unit in the archive's code page and appended character by character while
// the text stays within 2040 bytes. Returns the length to derive the file key from: the key
// string's length plus the appended characters times the code page's unit size. Shared by
// the reader and the packer so that both derive the same file keys.
uint64_t ZKA_ComposeFileKeyString(const char* keyString, uint64_t keyLength, const uint8_t* const* names,
                                  const uint64_t* nameBytes, int nameCount, int codePage,
                                  uint8_t out[ZKA_FILE_KEY_STRING_SIZE]);

// ---------------------------------------------------------------------------------------
// Character stepping in an archive's code page: the byte length of the character at `p`,
// never more than `available` bytes; 0 at a terminator unit (or with nothing available).
// A multi-byte character cut short by a zero byte or by the end of the input ends before
// that point, so a caller never reads past a terminator or past its buffer.
int ZKA_CodeUnitSize(int codePage);
// 1 for the big-endian pages (UTF-16BE, UTF-32BE): the low byte of a unit is its last.
int ZKA_IsBigEndianPage(int codePage);
uint64_t ZKA_CharBytes(const uint8_t* p, uint64_t available, int codePage);

// ---------------------------------------------------------------------------------------
// LZ coder. A packed block is a 9-byte head (u32 unpacked size, u32 packed size with the
// head, escape byte) followed by the code bytes.
#define LZ_HEAD_SIZE 9
#define LZ_MIN_MATCH 4
#define LZ_MAX_MATCH 8195
#define LZ_MAX_DISTANCE (1u << 24)
// Upper bound of unpacked bytes per code byte (a 3-byte match of 8195 bytes).
#define LZ_MAX_EXPANSION 2732

// With a null output: the head's unpacked size, or -1 when the head is not a valid head
// within `inputLength`. With an output: unpacks and returns the unpacked size, or -1 when
// the code runs past the packed size, a match reaches before the output's start, the
// output would exceed `outputCapacity`, or the output does not come to exactly the size
// the head declares.
int64_t LZ_Unpack(const void* input, uint64_t inputLength, void* output, uint64_t outputCapacity);

// Worst-case packed size for `length` input bytes.
uint64_t LZ_PackBound(uint64_t length);
// Packs `length` bytes into `output`, which
// holds at least LZ_PackBound(length) bytes. Deterministic. Returns the packed size, or -1
// when the block would not fit the 32-bit head. `work` is LZ_WORK_SIZE bytes of scratch
// memory of the caller's (the match finder's tables).
#define LZ_WORK_SIZE (((size_t)1 << 16) * 4 + ((size_t)1 << 22) * 4)
int64_t LZ_Pack(const void* input, uint64_t length, void* output, void* work);

// ---------------------------------------------------------------------------------------
// Huffman coder. A stream is a bit header (sizes and the 256 delta-coded 16-bit weights)
// followed by the code bits; the tree joins the two lightest parentless nodes, ties going
// to the lower index, the lighter one as child 0.

// With a null output: the declared unpacked size, or -1 when the header is malformed or
// cut off. With an output: decodes and returns the size, or -1 when the size exceeds
// `outputCapacity` or the code data ends before every byte was decoded. Decoding takes
// about 80 KiB of stack (its tables and the other readers' scratch buffers).
int64_t Huffman_Unpack(const void* input, uint64_t inputLength, void* output, uint64_t outputCapacity);

// Worst-case stream size for `length` input bytes.
uint64_t Huffman_PackBound(uint64_t length);
// Codes `length` bytes into `output` (at least Huffman_PackBound(length) bytes).
// Deterministic. Returns the stream size.
uint64_t Huffman_Pack(const void* input, uint64_t length, void* output);

// ---------------------------------------------------------------------------------------
// Base64 texts with a 6-character size prefix (RFC 4648 alphabet, no padding).

// Decodes `text` into `output` (which may be the text itself) and returns the decoded size
// from the first 6 characters; with a null output only the size. -1 when the text holds a
// character outside the alphabet or ends before the declared size.
int64_t Base64TextToBinary(const char* text, void* output);
// Length of the text for `size` bytes, without the terminator.
uint64_t Base64TextLength(uint64_t size);
// Writes the text for `size` bytes (at most 0xFFFFFFFF) and its terminator; returns the
// text length.
uint64_t BinaryToBase64Text(const void* data, uint64_t size, char* text);
