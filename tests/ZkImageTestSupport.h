// What the image-loading tests share: the live-block count, the all-zero record test, the
// largest allocation of a piece of work (natively, under AddressSanitizer), and the record of
// one PNG fixture of tools/png-fixtures.py (its PngFixtures.inc is included after this
// header) with the format the loader must make of it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZkBaseImage.h"
#include "ZkMemory.h"
#include "ZkStream.h"

#ifdef MORVANE_HOST_BUILD
#include "HostSupport.h"
#endif

// Blocks allocated through MemAlloc and not yet freed.
inline int LiveBlocks() {
#ifdef MORVANE_HOST_BUILD
  return HostLiveBlocks();
#else
  return GetMemAllocCount();
#endif
}

#if defined(MORVANE_HOST_BUILD) && defined(__SANITIZE_ADDRESS__)
#define ZK_HAVE_MALLOC_HOOK 1
// The sanitizer runtime's allocation hooks (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

inline std::atomic<size_t> g_largestMalloc{0};
inline std::atomic<bool> g_watchMallocs{false};

inline void OnWatchedMalloc(const volatile void*, size_t size) {
  if (!g_watchMallocs.load(std::memory_order_relaxed)) return;
  size_t largest = g_largestMalloc.load(std::memory_order_relaxed);
  while (size > largest && !g_largestMalloc.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
}
inline void OnWatchedFree(const volatile void*) {}
inline bool InstallAllocationWatch() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnWatchedMalloc, OnWatchedFree) != 0;
  return installed;
}

// The largest allocation made while `work` runs, seen by the sanitizer's allocation hook:
// every block of the process passes it, the codec libraries' own included. Zero when the
// hook cannot be installed.
template <typename Work>
size_t LargestAllocationDuring(Work work) {
  const bool installed = InstallAllocationWatch();
  g_largestMalloc.store(0);
  g_watchMallocs.store(true);
  work();
  g_watchMallocs.store(false);
  return installed ? g_largestMalloc.load() : 0;
}
#endif

inline bool IsZero(const BaseImage& image) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&image);
  for (size_t i = 0; i < sizeof(image); i++) {
    if (p[i]) return false;
  }
  return true;
}

enum FixtureFormat {
  kFixtureFormatNone,
  kFixtureFormatARGB8,
  kFixtureFormatRGB24,
  kFixtureFormatGray8,
  kFixtureFormatPalette8
};

struct PngFixture {
  const char* name;
  const unsigned char* data;
  size_t size;
  bool valid;
  bool logs;  // a failed load writes a log line
  FixtureFormat format;
  int width, height, pitch;
  const unsigned char* pixels;
  size_t pixelBytes;
  const unsigned char* palette;  // 1024 bytes {B, G, R, A}
  bool paletteAlpha;
};

// The format a valid fixture must load to.
inline ColorFormat ExpectedFormat(const PngFixture& f) {
  ColorFormat want;
  std::memset(&want, 0, sizeof(want));
  switch (f.format) {
    case kFixtureFormatARGB8:
      SetARGB8ColorFormat(&want);
      break;
    case kFixtureFormatRGB24:
      SetRGB24ColorFormat(&want);
      break;
    case kFixtureFormatGray8:
      SetGray8ColorFormat(&want);
      break;
    default:
      SetPalette8ColorFormat(&want);
      std::memcpy(want.palette, f.palette, sizeof(want.palette));
      if (f.paletteAlpha) {
        want.aWidth = 8;
        want.aShift = 24;
        want.aMask = 0xFF000000u;
      }
      break;
  }
  return want;
}

// A stream that claims 100000 bytes more than it holds: its reads come back short, and a
// loader must take that as the end of the data.
struct LyingStream {
  const uint8_t* data;
  size_t size;
  size_t position;
  static int64_t Tell(void* s) { return int64_t(static_cast<LyingStream*>(s)->position); }
  static int Seek(void* p, int64_t offset, int origin) {
    LyingStream* s = static_cast<LyingStream*>(p);
    const int64_t claimed = int64_t(s->size) + 100000;
    int64_t target = origin == 2 ? claimed + offset : origin == 1 ? int64_t(s->position) + offset : offset;
    if (target < 0) target = 0;
    s->position = size_t(target);
    return 0;
  }
  static uint64_t Read(void* buffer, uint64_t itemSize, uint64_t count, void* p) {
    LyingStream* s = static_cast<LyingStream*>(p);
    const uint64_t left = s->position < s->size ? s->size - s->position : 0;
    const uint64_t items = itemSize ? std::min<uint64_t>(count, left / itemSize) : 0;
    if (items) std::memcpy(buffer, s->data + s->position, size_t(items * itemSize));
    s->position += size_t(items * itemSize);
    return items;
  }
  static int Eof(void*) { return 0; }
  static int Idle(void*) { return 1; }
  static int Close(void*) { return 0; }
  StreamRef Ref() {
    StreamRef ref;
    ref.funcs = StreamFuncs{Tell, Seek, Read, Eof, Idle, Close};
    ref.data = this;
    return ref;
  }
};
