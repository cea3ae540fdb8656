// ZkHeap: the library's own heap manager. A Heap hands out blocks from regions of raw
// memory that its owner adds or that it obtains on demand through four page callbacks. Each
// block starts with a 112-byte MemTag (source file tail, line, running ID, time, sizes,
// neighbours) fenced by 16 guard bytes of 0xAA on each side, so that bad pointers, double
// frees and overruns are caught. Two allocation types: address-ordered first fit (optionally
// from the top of a free block) and a two-level segregated fit (TLSF, 64 x 32 classes).
// Any consistency failure logs its message and ends the process with exit code -1.
//
// Pure code (ZkHeap.cpp) over ZkThread's locks, the library's printf (dump lines) and the
// log writers; the platform half supplies the page callbacks of the memory layer and
// HeapPF_EndProcess (Windows/ZkHeapWin.cpp).
// Leaves out: thread-local caches; the memory layer (ZkMemory) is its only user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZkThread.h"

struct Heap;
struct HeapMemInfo;

// 32 bytes the page-allocate callback fills; this library's callbacks keep the base address
// and the region size in the first two words.
struct HeapSystemBlock {
  uint64_t words[4];
};

typedef int32_t (*HeapPageAllocFn)(void* user, HeapSystemBlock* info, uint64_t size);  // < 0: failure
typedef void* (*HeapPageAddressFn)(void* user, HeapSystemBlock* info);
typedef uint64_t (*HeapPageSizeFn)(void* user, HeapSystemBlock* info);
typedef void (*HeapPageFreeFn)(void* user, HeapSystemBlock* info);

enum : uint8_t {
  kMemTagLineHighMask = 0x03,  // bits 16-17 of the line
  kMemTagUsed = 0x04,
  kMemTagHasNext = 0x08,  // another tag follows in the same region
  kMemTagHasPrev = 0x10,  // another tag precedes in the same region
  kMemTagNoDump = 0x20,   // left out of dumps and trace lines
};

// Longest dump line (512 bytes of head, 16 data bytes, line feed).
constexpr size_t kMemTagLineMax = 640;

// The head of every block, free or used.
struct MemTag {
  uint32_t magic;  // "ZMEM"
  char name[18];   // last 17 characters of the source file, "NoName" or "Free"
  uint8_t flags;
  uint8_t FLI;  // TLSF list of a free tag
  uint8_t SLI;
  uint8_t idHigh;  // ID bits 16-23
  uint16_t idLow;  // ID bits 0-15
  uint16_t time;
  uint16_t line;                // bits 0-15 of the source line
  uint64_t Size;                // block size: tag, guards, user area and slack
  uint8_t* AllocAddress;        // the block's address (the tag's own inside a region)
  uint8_t* UserAddress;         // the address handed out
  uint64_t userSize;            // the size requested
  MemTag* Prev;                 // tag list
  MemTag* Next;
  MemTag* listPrev;  // free list (free tags) or used list (used tags)
  MemTag* listNext;
  Heap* heap;
  HeapMemInfo* UseHeapMem;
};
static_assert(sizeof(MemTag) == 112, "MemTag layout");

struct HeapMemInfo {
  uint8_t* rawAddress;
  uint64_t rawSize;
  uint8_t* alignedStart;
  uint64_t alignedSize;
  uint8_t* usableStart;  // where tags may lie
  uint64_t usableSize;
  int32_t UseMemTagCount;
  MemTag* firstTag;
  HeapMemInfo* prev;
  HeapMemInfo* next;
  uint32_t flags;  // bit 0: obtained through the page callbacks
  HeapSystemBlock systemBlock;
};

// Messages that the heap owes the log but cannot write while a lock is held (see
// Heap::DeferNotices).
struct HeapNotices {
  int32_t growFailures;   // "ヒープ用メモリの確保に失敗しました", once each
  int64_t tooSmallSize;   // a refused region's size, 0 when none
};

// A walk over a heap's used blocks that goes on safely while blocks are made and freed
// between its steps: freeing the block it would visit next moves it on to the following one,
// so it never holds a freed tag. Every block that stays allocated for the whole walk is
// visited exactly once; a block made or resized meanwhile may be missed.
struct HeapTagWalk {
  MemTag* next;       // the used tag to visit next; null at the end of the list
  HeapTagWalk* link;  // the heap's other open walks
  int32_t open;       // 1 while the heap knows the walk
};

struct Heap {
  int32_t autoGrow;
  uint64_t growthUnit;
  void* userParam;
  HeapPageAllocFn pageAlloc;
  HeapPageAddressFn pageAddress;
  HeapPageSizeFn pageSize;
  HeapPageFreeFn pageFree;
  int32_t allocType;  // 0 first fit, 1 TLSF
  uint64_t Aligned;
  uint32_t idCounter;  // 24 bits
  uint16_t clock;
  int32_t UseSeparateInfo;
  int32_t SepTagArrayLength;
  int32_t SepTagArrayUseNum;
  MemTag* sepTagArray;
  MemTag* sepTagSpare;  // chained through Next
  int32_t SepHeapMemArrayLength;
  int32_t SepHeapMemArrayUseNum;
  HeapMemInfo* sepHeapMemArray;
  HeapMemInfo* sepHeapMemSpare;  // chained through next
  HeapMemInfo* regions;          // newest first
  int32_t FreeTagNum;
  uint64_t TotalFreeSize;
  MemTag* firstTag;
  MemTag* lastTag;
  int32_t UseTagNum;
  uint64_t TotalUseSize;
  MemTag* usedHead;
  MemTag* usedTail;
  TracedCriticalSection lock;
  uint64_t tlsfFirstBitmap;
  uint32_t tlsfSecondBitmap[64];
  MemTag* tlsfHeads[64][32];
  MemTag* freeHead;  // first fit
  MemTag* freeTail;
  // When 1, the heap's own entry points leave non-fatal notices pending for the owner to
  // write (TakeHeapNotices, LogHeapNotices) once it holds no lock; when 0 they write them
  // themselves after leaving the heap lock. No log line is ever written under the heap
  // lock except on the way to ending the process.
  int32_t DeferNotices;
  HeapNotices notices;
  HeapTagWalk* walks;  // open walks (DumpHeapTags, the memory layer's dump)
  // When 1, the heap's owner holds a lock of its own around every call into the heap (the
  // memory layer does), and the heap's entry points leave the heap's lock alone: one lock
  // per call instead of two. Set by the owner after SetupHeap; 0 for every other heap.
  int32_t OwnerLocks;
};

enum : int32_t { kHeapFirstFit = 0, kHeapTLSF = 1 };

int SetupHeap(Heap* heap, int allocType, uint64_t alignment, int autoGrow, uint64_t growthUnit, void* userParam,
              HeapPageAllocFn pageAlloc, HeapPageAddressFn pageAddress, HeapPageSizeFn pageSize,
              HeapPageFreeFn pageFree, void* firstRegion, uint64_t firstRegionSize, int useSeparateInfo,
              int tagArrayLength, MemTag* tagArray, int regionArrayLength, HeapMemInfo* regionArray);
// Adds a caller's region, or with a null address obtains one of at least `size` bytes.
int AttachHeapMemory(Heap* heap, void* address, uint64_t size);
// Removes a region that holds no used tag.
int SubHeapMemory(Heap* heap, void* rawAddress);
// User address (or the tag with separate information), null on failure. Alignment 0 means
// the heap's own.
void* AllocateMemory(Heap* heap, uint64_t size, uint64_t alignment, int fromTop, const char* file, int line,
                     int flag);
int FreeMemory(void* pointer, int separate);
void* ReallocMemory(void* pointer, int separate, uint64_t size, uint64_t alignment, const char* file, int line);
uint64_t GetAllocSize(void* pointer, int separate);
// Checks the whole heap; returns 0 only for a sound heap (a damaged one ends the process).
int HeapErrorCheck(Heap* heap);
// Logs every used block's line. The heap lock is held only while a batch of lines is
// composed; the lines are written after leaving it, and the walk is linear.
void DumpHeapTags(Heap* heap);
// The steps of a dump for an owner that holds a lock of its own around each batch (the
// memory layer). Each runs under the heap lock and writes nothing.
// Opens `walk` at the first used block.
void BeginHeapTagWalk(Heap* heap, HeapTagWalk* walk);
// Composes the lines of up to `capacity` blocks into `lines` (blocks left out of dumps are
// skipped) and returns how many; at the end of the list the walk closes itself. -1 once
// the walk is closed (ended, or closed by ShutdownHeap).
int TakeHeapTagLines(Heap* heap, HeapTagWalk* walk, char (*lines)[kMemTagLineMax], int capacity);
// Closes a walk that stops before the end (nothing to do for a closed one).
void EndHeapTagWalk(Heap* heap, HeapTagWalk* walk);
// Writes composed dump lines to the log, several with each write of the file.
void LogHeapTagLines(char (*lines)[kMemTagLineMax], int count);
// Logs one block's line.
void PrintMemTag(void* pointer, int separate);
// Composes a block's dump line (with its line feed) into `buffer`; an empty text for a
// block left out of dumps. Returns the length.
size_t FormatMemTagLine(void* pointer, int separate, char* buffer, size_t bufferSize);
void SetHeapClock(Heap* heap, int time);
int ShutdownHeap(Heap* heap);
// Moves the pending notices out of the heap (under its lock).
void TakeHeapNotices(Heap* heap, HeapNotices* out);
void LogHeapNotices(const HeapNotices* notices);

// TLSF class of a size: FLI = index of its highest set bit, SLI = the 5 bits below it.
void GetTlsfClass(uint64_t size, int* fli, int* sli);
// Index of the lowest or highest set bit, -1 for 0.
int LowestBitIndex(uint64_t value);
int HighestBitIndex(uint64_t value);

// Page callbacks of the memory layer (Windows/ZkHeapWin.cpp): committed pages from
// VirtualAlloc, returned with VirtualFree.
int32_t SystemPageAlloc(void* user, HeapSystemBlock* info, uint64_t size);
void* SystemPageAddress(void* user, HeapSystemBlock* info);
uint64_t SystemPageSize(void* user, HeapSystemBlock* info);
void SystemPageFree(void* user, HeapSystemBlock* info);

// Ends the process at once with exit code -1, without the library shut-down.
[[noreturn]] void HeapPF_EndProcess();
