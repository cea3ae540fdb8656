// ZkaStdioFile: see ZkaStdioFile.h.
#include "ZkaStdioFile.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// Implements the archive layer's table of plain-file operations over C library streams. Open turns
// a path into a heap-allocated record and hands out its address as an integer handle, which the
// other operations cast back until Close frees it. The size is read once at opening and the
// position is kept beside the stream, so Tell and Seek never ask the stream itself. An atomic
// counter goes up with each successful Open and down with each Close.
std::atomic<int> g_openCount{0};

struct StdioFile {
  FILE* f;
  int64_t size;
  int64_t position;
};

FILE* OpenRead(const ZkWChar* path) {
#if defined(_WIN32)
  return _wfopen(path, L"rb");
#else
  // UTF-16 to UTF-8.
  std::string utf8;
  for (const ZkWChar* p = path; *p; p++) {
    uint32_t c = *p;
    // Looking at p[1] is within bounds, as it is at worst the terminator. The pair D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600; an unpaired surrogate keeps its value and takes the
    // three-byte form.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      p++;
    }
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return std::fopen(utf8.c_str(), "rb");
#endif
}

bool SeekTo(FILE* f, int64_t position) {
#if defined(_WIN32)
  return _fseeki64(f, position, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

uintptr_t Open(const ZkWChar* path, int, int, int) {
  FILE* f = OpenRead(path);
  if (!f) return 0;
#if defined(_WIN32)
  _fseeki64(f, 0, SEEK_END);
  int64_t size = _ftelli64(f);
#else
  fseeko(f, 0, SEEK_END);
  int64_t size = static_cast<int64_t>(ftello(f));
#endif
  SeekTo(f, 0);
  g_openCount++;
  return reinterpret_cast<uintptr_t>(new StdioFile{f, size, 0});
}

int Close(uintptr_t h) {
  StdioFile* s = reinterpret_cast<StdioFile*>(h);
  std::fclose(s->f);
  delete s;
  g_openCount--;
  return 0;
}

int64_t Tell(uintptr_t h) { return reinterpret_cast<StdioFile*>(h)->position; }

int Seek(uintptr_t h, int64_t offset, int origin) {
  StdioFile* s = reinterpret_cast<StdioFile*>(h);
  // An unknown origin ends up as -1 and is refused. A target outside the file is clamped and still
  // succeeds: at position 90 of 100, an offset of 20 from the current position lands on 100.
  int64_t base = origin == 0 ? 0 : origin == 1 ? s->position : origin == 2 ? s->size : -1;
  if (base < 0) return -1;
  int64_t target = base + offset;
  if (target < 0) target = 0;
  if (target > s->size) target = s->size;
  if (!SeekTo(s->f, target)) return -1;
  s->position = target;
  return 0;
}

uint64_t Read(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t h) {
  StdioFile* s = reinterpret_cast<StdioFile*>(h);
  if (itemSize == 0) return 0;
  size_t n = std::fread(buffer, static_cast<size_t>(itemSize), static_cast<size_t>(itemCount), s->f);
  // Only whole items count: with 10 bytes left and items of 4, n is 2 and the position moves by 8.
  s->position += static_cast<int64_t>(n * itemSize);
  // A partial item was consumed from the file: keep the position where the file stands.
  SeekTo(s->f, s->position);
  return n;
}

int IdleCheck(uintptr_t) { return 1; }

const ZKAPlainFileOps kOps = {Open, Close, Tell, Seek, Read, IdleCheck, nullptr};

}  // namespace

const ZKAPlainFileOps* ZkaStdioFileOps() { return &kOps; }

int ZkaStdioOpenCount() { return g_openCount.load(); }
