// ZkMemory: the library's allocation functions. Every block carries the caller's source
// file and line; blocks of up to 64 KiB come from the small heap, larger ones from the big
// heap (ZkHeap). Alignment is 16. All live blocks are written to the log at shut-down.
#pragma once

#include <atomic>

#include "ZkCommon.h"
#include "ZkHeap.h"

void* MemAlloc(size_t size, const char* file, int line);
// `size` zero bytes.
void* MemCalloc(size_t size, const char* file, int line);
// Resizes (possibly moving) a block; null allocates. On failure returns null and leaves
// the old block untouched.
void* MemResize(void* p, size_t size, const char* file, int line);
// Null is ignored.
void MemFree(void* p);

// The cores; alignment 0 means the heap's own (16).
void* MemAllocEx(size_t size, size_t alignment, const char* file, int line, int flag);
void* MemResizeEx(void* p, size_t size, size_t alignment, const char* file, int line);

int DumpMemAllocs();
int CheckMemHeaps();
int GetMemAllocCount();
int64_t GetMemTotalSize();
int PrintMemTotal();
int SetupMemory();
int UpdateMemoryClock();
int ShutdownMemory();

// Trace settings (all 0 at start): `traceAll` 1 traces every allocation, resize and free;
// `watchedSize` < 0 traces every block, otherwise blocks of exactly that requested size;
// `printTotals` 1 logs the totals after each; `checkEveryTime` 1 checks both heaps each time.
void SetMemoryTraceSettings(int traceAll, int64_t watchedSize, int printTotals, int checkEveryTime);

// The memory layer's state. Blocks of up to 65536 bytes come from the small heap.
struct MemoryLayerState {
  Heap smallHeap;
  Heap bigHeap;
  int32_t started;
  TracedCriticalSection lock;
  std::atomic<int32_t> lockState;  // 0 not made, 1 being made, 2 ready
  int64_t totalSize;               // requested sizes of all live blocks
  int32_t blockCount;
  int32_t traceAll;
  int64_t watchedSize;
  int32_t printTotals;
  int32_t checkEveryTime;
};
extern MemoryLayerState g_MemoryLayer;
