// Shared by the character-code, string and print tests: an encoder of test texts written
// independently of the library, a stand-in for the system's code-page conversion in the
// native build (under Wine the real one is used), and buffers that end on a guard page.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "ZkChar.h"

namespace zktest {

// The few Shift-JIS characters the tests use, with their code points.
struct SjisChar {
  uint32_t code;
  uint32_t unicode;
};
inline constexpr SjisChar kSjisChars[] = {
    {0x82A0, 0x3042},  // あ
    {0x82A2, 0x3044},  // い
    {0x8140, 0x3000},  // ideographic space
    {0x889F, 0x4E9C},  // 亜
    {0x8341, 0x30A2},  // ア: its second byte is 'A'
    {0x835C, 0x30BD},  // ソ: its second byte is '\'
    {0x8360, 0x30C1},  // チ: its second byte is '`'
};

// Encodes code points in a format, terminator included. Shift-JIS knows ASCII, the
// half-width katakana and kSjisChars only; the one-byte code pages take codes up to 255.
inline std::vector<uint8_t> Encode(int32_t format, const std::u32string& text) {
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t u) {
    if (format == TCF_UTF16BE) {
      out.push_back(uint8_t(u >> 8));
      out.push_back(uint8_t(u));
    } else {
      out.push_back(uint8_t(u));
      out.push_back(uint8_t(u >> 8));
    }
  };
  auto put32 = [&](uint32_t u) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(u >> (format == TCF_UTF32BE ? 24 - 8 * i : 8 * i)));
  };
  std::u32string all = text;
  all.push_back(0);
  for (char32_t c32 : all) {
    uint32_t c = uint32_t(c32);
    switch (format) {
      case TCF_UTF8:
        if (c < 0x80) {
          out.push_back(uint8_t(c));
        } else if (c < 0x800) {
          out.push_back(uint8_t(0xC0 | c >> 6));
          out.push_back(uint8_t(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
          out.push_back(uint8_t(0xE0 | c >> 12));
          out.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
          out.push_back(uint8_t(0x80 | (c & 0x3F)));
        } else {
          out.push_back(uint8_t(0xF0 | c >> 18));
          out.push_back(uint8_t(0x80 | (c >> 12 & 0x3F)));
          out.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
          out.push_back(uint8_t(0x80 | (c & 0x3F)));
        }
        break;
      case TCF_UTF16LE:
      case TCF_UTF16BE:
        if (c < 0x10000) {
          put16(c);
        } else {
          put16(0xD800 | ((c - 0x10000) >> 10));
          put16(0xDC00 | (c & 0x3FF));
        }
        break;
      case TCF_UTF32LE:
      case TCF_UTF32BE:
        put32(c);
        break;
      case TCF_SHIFTJIS: {
        uint32_t code = 0xFFFFFFFF;
        if (c < 0x80) code = c;
        if (c >= 0xFF61 && c <= 0xFF9F) code = c - 0xFF61 + 0xA1;
        for (const SjisChar& s : kSjisChars) {
          if (s.unicode == c) code = s.code;
        }
        if (code == 0xFFFFFFFF) return {};  // not known to the test
        if (code > 0xFF) out.push_back(uint8_t(code >> 8));
        out.push_back(uint8_t(code));
        break;
      }
      default:
        out.push_back(uint8_t(c));
        break;
    }
  }
  return out;
}

inline std::vector<uint8_t> Encode(int32_t format, const char* ascii) {
  std::u32string text;
  for (const char* p = ascii; *p; p++) text.push_back(char32_t(uint8_t(*p)));
  return Encode(format, text);
}

// Bytes without the terminator, for comparisons.
inline std::vector<uint8_t> Body(int32_t format, const std::u32string& text) {
  std::vector<uint8_t> v = Encode(format, text);
  v.resize(v.size() - size_t(GetCodeUnitSize(format)));
  return v;
}

#if !defined(_WIN32)
// The native build has no code-page conversion of the system: this stand-in knows the
// Shift-JIS characters above and Windows-1252, with the system's refusal of anything else.
inline int32_t FakeMultiByteToWide(uint32_t codePage, const uint8_t* text, ZkWChar* out, int32_t outUnits) {
  uint32_t code = text[0] != 0 && text[1] != 0 ? uint32_t(text[0]) << 8 | text[1] : text[0];
  uint32_t u = 0xFFFFFFFF;
  if (codePage == 932) {
    if (code < 0x80) u = code;
    if (code >= 0xA1 && code <= 0xDF) u = 0xFF61 + code - 0xA1;
    for (const SjisChar& s : kSjisChars) {
      if (s.code == code) u = s.unicode;
    }
  } else if (codePage == 1252 && code <= 0xFF) {
    u = code == 0x80 ? 0x20AC : code == 0x8A ? 0x0160 : code == 0x9A ? 0x0161 : code;
  }
  if (u == 0xFFFFFFFF || outUnits < 2) return 0;
  out[0] = ZkWChar(u);
  out[1] = 0;
  return code == 0 ? 1 : 2;
}
inline uint32_t FakeOEMCodePage() { return 932; }
#endif

// Natively, installs the stand-in (tables are rebuilt on next use); under Wine the
// system's tables are used.
inline void UseTestCodePages() {
#if !defined(_WIN32)
  static const CharCodePlatform fake = {FakeMultiByteToWide, FakeOEMCodePage};
  SetCharCodePlatform(&fake);
#endif
}

// `size` bytes whose last byte is the last one before an inaccessible page: reading one
// byte past the end faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : size_(size) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
#else
    page_ = size_t(sysconf(_SC_PAGESIZE));
#endif
    pages_ = (size + page_ - 1) / page_ + 1;
#if defined(_WIN32)
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, pages_ * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_ + (pages_ - 1) * page_, page_, PAGE_NOACCESS, &old);
#else
    void* p = mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    if (base_) mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
#endif
  }
  ~GuardedBuffer() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_) munmap(base_, pages_ * page_);
#endif
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // The first byte past the usable area: the guard page.
  uint8_t* end() { return base_ + (pages_ - 1) * page_; }
  uint8_t* data() { return end() - size_; }
  // Copies the bytes (at most `size`) so that they end at the guard page.
  uint8_t* Place(const std::vector<uint8_t>& bytes) {
    uint8_t* p = end() - bytes.size();
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
  }

 private:
  size_t size_;
  size_t page_ = 4096;
  size_t pages_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace zktest
