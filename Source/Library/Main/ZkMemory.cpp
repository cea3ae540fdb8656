// ZkMemory: the memory layer (see ZkMemory.h): two heaps of the library's heap manager that
// grow from committed pages (small blocks up to 64 KiB by 4 MiB, larger ones by 32 MiB), the
// running totals, tracing, checks and the allocation dump.
// Depends on ZkHeap (and its Windows page callbacks), ZkThread and the log writers.
//
// Lock order: the layer never writes to the log while it holds its lock or a heap lock
// (except on the way to ending the process): lines are composed under the lock and written
// after leaving it. The log may therefore allocate while it holds its own lock.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkMemory.cpp"

#include "ZkMemory.h"

#include <cstring>

#include "ZkLog.h"
#include "ZkSystemClock.h"
#include "ZkThread.h"

constinit MemoryLayerState g_MemoryLayer{};

namespace {

constexpr size_t kSmallBlockLimit = 0x10000;
constexpr uint64_t kSmallGrowthUnit = 0x400000;
constexpr uint64_t kBigGrowthUnit = 0x2000000;

// The lock is made on first use; once it is, the test of its state is the only cost. It is
// the short-hold form: every hold is a heap operation or a few counters, and it is taken twice
// for every allocate/free pair of the program.
#define ZK_ENTER_MEMORY_LOCK()                                                     \
  ((g_MemoryLayer.lockState.load(std::memory_order_acquire) == 2                   \
        ? void()                                                                   \
        : PrepareTracedLockOnce(&g_MemoryLayer.lockState, &g_MemoryLayer.lock, 1)), \
   ZK_ENTER_LOCK(&g_MemoryLayer.lock))

// What an entry point owes the log, written once the lock is left. Only the three markers of
// what is owed are set up front: this is made on every allocation and free, and the rest is
// filled in only when there is something to write.
struct PendingLog {
  const ZkWChar* traceText = nullptr;  // "mem alloc  " and the like; null: no trace line
  bool totals = false;
  uint8_t noticeHeaps = 0;  // bit i: notices[i] holds notices of heap i
  int64_t totalSize;
  int32_t blockCount;
  HeapNotices notices[2];
  char traceLine[kMemTagLineMax];
};

bool IsTraced(int64_t requestedSize) {
  const MemoryLayerState& m = g_MemoryLayer;
  return m.watchedSize < 0 || m.watchedSize == requestedSize || m.traceAll != 0;
}

void NoteTrace(PendingLog& pending, void* block, uint64_t requestedSize, const ZkWChar* text) {
  if (!IsTraced(int64_t(requestedSize))) return;
  // A block left out of dumps is left out of the trace altogether.
  if (FormatMemTagLine(block, 0, pending.traceLine, sizeof(pending.traceLine)) > 0) pending.traceText = text;
}

void NoteTotals(PendingLog& pending) {
  const MemoryLayerState& m = g_MemoryLayer;
  if (m.printTotals == 0) return;
  pending.totals = true;
  pending.totalSize = m.totalSize;
  pending.blockCount = m.blockCount;
}

// Under the memory lock, with the layer started: every heap call of the layer runs under it, so
// nothing else writes the heaps' pending notices meanwhile.
[[gnu::noinline]] void TakeNotices(PendingLog& pending) {
  MemoryLayerState& m = g_MemoryLayer;
  Heap* heaps[2] = {&m.smallHeap, &m.bigHeap};
  for (int i = 0; i < 2; i++) {
    if (heaps[i]->notices.growFailures == 0 && heaps[i]->notices.tooSmallSize == 0) continue;
    pending.notices[i] = heaps[i]->notices;
    pending.noticeHeaps = uint8_t(pending.noticeHeaps | 1 << i);
    heaps[i]->notices = HeapNotices{};
  }
}

// After leaving the lock.
[[gnu::noinline]] void WritePending(const PendingLog& pending) {
  for (int i = 0; i < 2; i++) {
    if ((pending.noticeHeaps & 1 << i) != 0) LogHeapNotices(&pending.notices[i]);
  }
  if (pending.traceText != nullptr) {
    AppendLogTextW(pending.traceText);
    AppendLogTextSJIS(pending.traceLine);
  }
  if (pending.totals) {
    AppendLogFormatW(ZK_W("\tTotal size:%d(%.3fkb)  Alloc num:%d"), int(int32_t(pending.totalSize)),
                     double(float(pending.totalSize) / 1024.0f), pending.blockCount);
  }
}

// Inlined: every allocation and free ends here, and usually owes nothing.
[[gnu::always_inline]] inline void LeaveAndWrite(PendingLog& pending) {
  const MemoryLayerState& m = g_MemoryLayer;
  if (m.started && ((m.smallHeap.notices.growFailures | m.bigHeap.notices.growFailures) != 0 ||
                    (m.smallHeap.notices.tooSmallSize | m.bigHeap.notices.tooSmallSize) != 0)) {
    TakeNotices(pending);
  }
  LeaveTracedLock(&g_MemoryLayer.lock);
  if (pending.noticeHeaps != 0 || pending.traceText != nullptr || pending.totals) WritePending(pending);
}

}  // namespace

void* MemAlloc(size_t size, const char* file, int line) { return MemAllocEx(size, 0, file, line, 0); }

void* MemCalloc(size_t size, const char* file, int line) {
  void* p = MemAllocEx(size, 0, file, line, 0);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void* MemResize(void* p, size_t size, const char* file, int line) { return MemResizeEx(p, size, 0, file, line); }

void* MemAllocEx(size_t size, size_t alignment, const char* file, int line, int flag) {
  MemoryLayerState& m = g_MemoryLayer;
  PendingLog pending;
  ZK_ENTER_MEMORY_LOCK();
  if (!m.started) SetupMemory();
  if (size == 0) size = 1;
  Heap* heap = size > kSmallBlockLimit ? &m.bigHeap : &m.smallHeap;
  void* p = AllocateMemory(heap, size, alignment, 0, file, line, flag);
  if (p == nullptr) {
    LeaveAndWrite(pending);
    DumpMemAllocs();
    CheckMemHeaps();
    return nullptr;
  }
  m.totalSize += int64_t(size);  // the block's requested size, as the heap recorded it
  m.blockCount++;
  NoteTrace(pending, p, size, ZK_W("mem alloc  "));
  NoteTotals(pending);
  if (m.checkEveryTime != 0) CheckMemHeaps();
  LeaveAndWrite(pending);
  return p;
}

void* MemResizeEx(void* p, size_t size, size_t alignment, const char* file, int line) {
  if (p == nullptr) return MemAllocEx(size, alignment, file, line, 0);
  // NOTE: a resize to 0 bytes keeps a 1-byte block, as an allocation of 0 bytes does; it is
  // not an out-of-memory failure.
  if (size == 0) size = 1;
  MemoryLayerState& m = g_MemoryLayer;
  PendingLog pending;
  ZK_ENTER_MEMORY_LOCK();
  const uint64_t oldSize = GetAllocSize(p, 0);
  void* resized = ReallocMemory(p, 0, size, alignment, file, line);
  if (resized == nullptr) {
    LeaveAndWrite(pending);
    DumpMemAllocs();
    return nullptr;
  }
  m.totalSize += int64_t(size) - int64_t(oldSize);
  NoteTrace(pending, resized, size, ZK_W("mem realloc  "));
  NoteTotals(pending);
  if (m.checkEveryTime != 0) CheckMemHeaps();
  LeaveAndWrite(pending);
  return resized;
}

void MemFree(void* p) {
  if (p == nullptr) return;
  MemoryLayerState& m = g_MemoryLayer;
  PendingLog pending;
  ZK_ENTER_MEMORY_LOCK();
  if (m.checkEveryTime != 0) CheckMemHeaps();
  const uint64_t size = GetAllocSize(p, 0);
  m.totalSize -= int64_t(size);
  m.blockCount--;
  NoteTrace(pending, p, size, ZK_W("mem free  "));
  FreeMemory(p, 0);
  NoteTotals(pending);
  LeaveAndWrite(pending);
}

int DumpMemAllocs() {
  MemoryLayerState& m = g_MemoryLayer;
  AppendLogTextW(ZK_W("\n"));
  AppendLogTextW(ZK_W("Alloc memory dump\n"));
  // One linear walk per heap. Each batch of lines is composed under the memory lock (and the
  // heap lock inside it) and written after leaving both; allocations and frees of other
  // threads run between the batches. A shut-down of the layer meanwhile closes the walk.
  constexpr int kBatch = 16;
  char lines[kBatch][kMemTagLineMax];
  Heap* heaps[2] = {&m.smallHeap, &m.bigHeap};
  for (Heap* heap : heaps) {
    HeapTagWalk walk{};
    for (bool begun = false;;) {
      int count = -1;
      ZK_ENTER_MEMORY_LOCK();
      if (m.started && !begun) {
        BeginHeapTagWalk(heap, &walk);
        begun = true;
      }
      if (m.started) count = TakeHeapTagLines(heap, &walk, lines, kBatch);
      LeaveTracedLock(&m.lock);
      if (count < 0) break;
      LogHeapTagLines(lines, count);
    }
  }
  PrintMemTotal();
  AppendLogTextW(ZK_W("\n"));
  return 0;
}

int CheckMemHeaps() {
  MemoryLayerState& m = g_MemoryLayer;
  ZK_ENTER_MEMORY_LOCK();
  if (m.started) {
    HeapErrorCheck(&m.smallHeap);
    HeapErrorCheck(&m.bigHeap);
  }
  LeaveTracedLock(&m.lock);
  return 0;
}

int GetMemAllocCount() {
  ZK_ENTER_MEMORY_LOCK();
  const int count = g_MemoryLayer.blockCount;
  LeaveTracedLock(&g_MemoryLayer.lock);
  return count;
}

int64_t GetMemTotalSize() {
  ZK_ENTER_MEMORY_LOCK();
  const int64_t total = g_MemoryLayer.totalSize;
  LeaveTracedLock(&g_MemoryLayer.lock);
  return total;
}

int PrintMemTotal() {
  PendingLog pending;
  ZK_ENTER_MEMORY_LOCK();
  pending.totals = true;
  pending.totalSize = g_MemoryLayer.totalSize;
  pending.blockCount = g_MemoryLayer.blockCount;
  LeaveAndWrite(pending);
  return 0;
}

int SetupMemory() {
  MemoryLayerState& m = g_MemoryLayer;
  ZK_ENTER_MEMORY_LOCK();
  if (!m.started) {
    m.started = 1;
    SetupHeap(&m.smallHeap, kHeapTLSF, 16, 1, kSmallGrowthUnit, nullptr, SystemPageAlloc, SystemPageAddress,
              SystemPageSize, SystemPageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
    SetupHeap(&m.bigHeap, kHeapTLSF, 16, 1, kBigGrowthUnit, nullptr, SystemPageAlloc, SystemPageAddress,
              SystemPageSize, SystemPageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
    // The layer writes the heaps' notices itself, after leaving its lock, and every call
    // into the heaps runs under its lock: the heaps take no lock of their own.
    m.smallHeap.DeferNotices = 1;
    m.bigHeap.DeferNotices = 1;
    m.smallHeap.OwnerLocks = 1;
    m.bigHeap.OwnerLocks = 1;
  }
  LeaveTracedLock(&m.lock);
  return 0;
}

int UpdateMemoryClock() {
  MemoryLayerState& m = g_MemoryLayer;
  ZK_ENTER_MEMORY_LOCK();
  if (m.started) {
    const int seconds = int(QueryNowMilliCount() / 1000) & 0xFFFF;
    SetHeapClock(&m.smallHeap, seconds);
    SetHeapClock(&m.bigHeap, seconds);
  }
  LeaveTracedLock(&m.lock);
  return 0;
}

int ShutdownMemory() {
  MemoryLayerState& m = g_MemoryLayer;
  ZK_ENTER_MEMORY_LOCK();
  if (m.started) {
    m.started = 0;
    ShutdownHeap(&m.smallHeap);
    ShutdownHeap(&m.bigHeap);
  }
  LeaveTracedLock(&m.lock);
  return 0;
}

void SetMemoryTraceSettings(int traceAll, int64_t watchedSize, int printTotals, int checkEveryTime) {
  MemoryLayerState& m = g_MemoryLayer;
  ZK_ENTER_MEMORY_LOCK();
  m.traceAll = traceAll;
  m.watchedSize = watchedSize;
  m.printTotals = printTotals;
  m.checkEveryTime = checkEveryTime;
  LeaveTracedLock(&m.lock);
}
