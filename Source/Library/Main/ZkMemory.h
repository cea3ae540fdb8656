// ZkMemory: the library's allocation functions. Every block carries the caller's source
// file and line; blocks of up to 64 KiB come from the small heap, larger ones from the big
// heap (ZkHeap). Alignment is 16. All live blocks are written to the log at shut-down.
#pragma once

#include "ZkCommon.h"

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
