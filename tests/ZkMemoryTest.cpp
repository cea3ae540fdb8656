// The memory layer on its real heaps (committed pages): routing between the small and the
// big heap, totals, zero sizes, tracing and the allocation dump in Log.txt, concurrency, and
// the stops on a double free and an overrun, each in a child process that must end with
// exit code -1 after logging the heap's message.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Morvane.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkThread.h"

namespace {

// Carries the scenario's name from ChildRun to the ChildEntry of the child, which inherits its
// parent's environment.
const wchar_t kChildVariable[] = L"ZK_MEMORY_TEST_CHILD";

// The four bytes just before a block hold the distance back to its tag, so the tag lies at the
// user address minus that number. It works only for an address handed out by the heaps, with those
// bytes intact.
MemTag* TagFor(void* user) {
  uint32_t distance;
  std::memcpy(&distance, static_cast<uint8_t*>(user) - 4, 4);
  return reinterpret_cast<MemTag*>(static_cast<uint8_t*>(user) - distance);
}

// The process id keeps test runs going on side by side apart, the counter keeps the calls within
// one process apart. GetTempPathW ends its path with a backslash, so the name is appended
// directly.
std::wstring MakeTempFolder() {
  static std::atomic<int> counter{0};
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  const std::wstring folder = std::wstring(base) + L"zkmemory-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// RemoveDirectoryW takes only an empty folder, so the log goes first. The log must be closed and
// the folder must no longer be the current directory by then.
void RemoveTempFolder(const std::wstring& folder) {
  DeleteFileW((folder + L"\\Log.txt").c_str());
  RemoveDirectoryW(folder.c_str());
}

// Log.txt as text (UTF-16LE, with or without its byte-order mark); empty when absent.
std::wstring ReadLog(const std::wstring& folder) {
  // Sharing for writing is needed because the tests read the log while this process may still hold
  // it open for writing.
  HANDLE file = CreateFileW((folder + L"\\Log.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"";
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr);
  CloseHandle(file);
  // Sized by the bytes really read, not by the file size, so a failed read gives an empty text. An
  // odd last byte is dropped: 7 bytes give 3 characters.
  std::wstring text(read / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  // Without this a log holding nothing but its mark would not compare equal to an empty text.
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  return text;
}

// --- child processes for the stops -------------------------------------------------------

void* HeapOnPages(Heap* heap) {
  // The heap gets its memory through the page callbacks here, with no region passed in. The block
  // returned is the second of two, so freeing it leaves the first one in place.
  SetupHeap(heap, kHeapTLSF, 16, 1, 0x400000, nullptr, SystemPageAlloc, SystemPageAddress, SystemPageSize,
            SystemPageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
  AllocateMemory(heap, 16, 0, 0, __FILE__, __LINE__, 0);  // keeps the region alive
  return AllocateMemory(heap, 16, 0, 0, __FILE__, __LINE__, 0);
}

// The last call of each branch is expected to end the process. Coming back from here, also for an
// unknown mode, means that no stop happened, and ChildEntry turns that into exit code 0.
void RunChildScenario(const std::wstring& mode) {
  static Heap heap;
  if (mode == L"double-free") {
    void* p = MemAlloc(16, __FILE__, __LINE__);
    // Never freed: it keeps the small heap in use after p is gone, as the first block does in
    // HeapOnPages.
    MemAlloc(16, __FILE__, __LINE__);
    MemFree(p);
    MemFree(p);
  } else if (mode == L"overrun") {
    uint8_t* p = static_cast<uint8_t*>(MemAlloc(16, __FILE__, __LINE__));
    // Flipping all bits changes the byte whatever it held; writing a fixed value could happen to
    // match the guard.
    p[16] ^= 0xFF;  // the first guard byte behind the block
    MemFree(p);
  } else if (mode == L"heap-double-free") {
    void* p = HeapOnPages(&heap);
    FreeMemory(p, 0);
    FreeMemory(p, 0);
  } else if (mode == L"heap-resize-freed") {
    void* p = HeapOnPages(&heap);
    FreeMemory(p, 0);
    // Asks for the size the block already had, so the stop has to come from its freed state and
    // not from a change of size.
    ReallocMemory(p, 0, 16, 0, __FILE__, __LINE__);
  }
}

// A child started by ChildRun finds its scenario in the environment and runs it before the
// test runner starts; surviving it ends the child with 0.
struct ChildEntry {
  // Runs while the globals are initialised, before main. In a normal run the variable is absent
  // and length is 0. A length of 64 or more means that the name did not fit and mode is unusable;
  // the longest scenario name has 17 characters.
  ChildEntry() {
    wchar_t mode[64];
    const DWORD length = GetEnvironmentVariableW(kChildVariable, mode, 64);
    if (length == 0 || length >= 64) return;
    RunChildScenario(mode);
    // Leaves without running static destructors or exit handlers, so no teardown can alter the
    // exit code.
    std::_Exit(0);
  }
} g_childEntry;

// The default exit code equals that of a child that survived, so a child that never started also
// fails the comparison with -1.
struct ChildResult {
  DWORD exitCode = 0;
  std::wstring log;
};

// Starts this same executable again with a fresh folder as its current directory, so that the
// child's Log.txt lands there, and reads that log before the folder is removed.
ChildResult ChildRun(const wchar_t* mode) {
  ChildResult result;
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::wstring folder = MakeTempFolder();
  // Quoted because the path may contain spaces, and kept in a string of its own because
  // CreateProcessW may write into the command line buffer.
  std::wstring commandLine = L"\"" + std::wstring(exe) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // Set in this process, since the null environment argument below makes the child inherit a copy.
  // It is cleared right after the start so that no later child process picks the scenario up.
  SetEnvironmentVariableW(kChildVariable, mode);
  const BOOL started = CreateProcessW(exe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                                      &startup, &process);
  SetEnvironmentVariableW(kChildVariable, nullptr);
  EXPECT_TRUE(started);
  if (started) {
    // The wait comes before the exit code is asked for, which is final only once the process has
    // ended.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.log = ReadLog(folder);
  }
  RemoveTempFolder(folder);
  return result;
}

TEST(ZkMemoryDeathTest, HeapDamageEndsTheProcessWithItsMessage) {
  struct Case {
    const wchar_t* mode;
    const wchar_t* message;
    bool blockLine;  // the block at fault is dumped after the message
  };
  const Case cases[] = {
      // MemFree asks the block's size first, which catches the second free.
      {L"double-free", L"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました", true},
      {L"overrun", L"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true},
      {L"heap-double-free", L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", true},
      {L"heap-resize-freed", L"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scenario " << std::string(c.mode, c.mode + wcslen(c.mode)));
    const ChildResult result = ChildRun(c.mode);
    // The exit code -1 read as an unsigned DWORD.
    EXPECT_EQ(result.exitCode, 0xFFFFFFFFu);
    const size_t at = result.log.find(c.message);
    EXPECT_NE(at, std::wstring::npos);
    if (c.blockLine && at != std::wstring::npos) {
      // Searching only from the message onwards keeps earlier log lines from passing as the dump
      // of the block at fault.
      const std::wstring rest = result.log.substr(at);
      EXPECT_NE(rest.find(L"\tsize:"), std::wstring::npos);
      // A tag keeps the last 17 characters of the file name; this name has 16, so it survives
      // whole even when __FILE__ is a long path.
      EXPECT_NE(rest.find(L"ZkMemoryTest.cpp"), std::wstring::npos);
    }
  }
}

// --- in-process tests -----------------------------------------------------------------------

TEST(ZkMemory, ZeroBytesGiveADistinctOneByteBlock) {
  // The totals belong to the whole process, so the tests compare against the values at their start
  // and not against zero.
  const int count = GetMemAllocCount();
  const int64_t total = GetMemTotalSize();
  void* a = MemAlloc(0, __FILE__, __LINE__);
  void* b = MemAlloc(0, __FILE__, __LINE__);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetAllocSize(a, 0), 1u);
  EXPECT_EQ(GetMemAllocCount(), count + 2);
  // Each request for 0 bytes counts as 1 byte, hence 2 for the pair.
  EXPECT_EQ(GetMemTotalSize(), total + 2);
  MemFree(a);
  MemFree(b);
  EXPECT_EQ(GetMemAllocCount(), count);
  EXPECT_EQ(GetMemTotalSize(), total);
}

TEST(ZkMemory, RequestsUpTo64KiBComeFromTheSmallHeap) {
  struct Case {
    size_t size;
    bool small;
  };
  // 65536 is the last size served by the small heap, 65537 the first one served by the big heap.
  const Case cases[] = {{1, true}, {65535, true}, {65536, true}, {65537, false}, {1 << 20, false}};
  for (const Case& c : cases) {
    void* p = MemAlloc(c.size, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(TagFor(p)->heap, c.small ? &g_MemoryLayer.smallHeap : &g_MemoryLayer.bigHeap) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    MemFree(p);
  }
}

TEST(ZkMemory, TotalsFollowAllocationsResizesAndFrees) {
  const int count = GetMemAllocCount();
  const int64_t total = GetMemTotalSize();
  uint8_t* a = static_cast<uint8_t*>(MemAlloc(100, __FILE__, __LINE__));
  uint8_t* b = static_cast<uint8_t*>(MemCalloc(300, __FILE__, __LINE__));
  // Resizing a null pointer acts as an allocation and counts as one.
  uint8_t* c = static_cast<uint8_t*>(MemResize(nullptr, 50, __FILE__, __LINE__));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(GetMemAllocCount(), count + 3);
  // 100 + 300 + 50: the total adds up the sizes asked for, without tags or rounding.
  EXPECT_EQ(GetMemTotalSize(), total + 450);
  MemFree(nullptr);
  EXPECT_EQ(GetMemAllocCount(), count + 3);
  for (int i = 0; i < 100; i++) a[i] = uint8_t(i);
  // The size decides the heap only when a block is first allocated. 100000 is above the 65536
  // limit, yet a resize keeps to the heap the block came from.
  a = static_cast<uint8_t*>(MemResize(a, 100000, __FILE__, __LINE__));  // moves, and stays in the small heap
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(TagFor(a)->heap, &g_MemoryLayer.smallHeap);
  for (int i = 0; i < 100; i++) ASSERT_EQ(a[i], i);
  EXPECT_EQ(GetMemAllocCount(), count + 3);
  // The resize replaces the old 100 in the total by 100000 and leaves the count alone.
  EXPECT_EQ(GetMemTotalSize(), total + 100000 + 300 + 50);
  // A resize to 0 keeps a 1-byte block with its first byte.
  b[0] = 0x42;
  // The 300 bytes shrink to 1, so the total becomes 100000 + 1 + 50 above the start.
  b = static_cast<uint8_t*>(MemResize(b, 0, __FILE__, __LINE__));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 0x42);
  EXPECT_EQ(GetAllocSize(b, 0), 1u);
  EXPECT_EQ(GetMemAllocCount(), count + 3);
  EXPECT_EQ(GetMemTotalSize(), total + 100000 + 1 + 50);
  MemFree(a);
  MemFree(b);
  MemFree(c);
  EXPECT_EQ(GetMemAllocCount(), count);
  EXPECT_EQ(GetMemTotalSize(), total);
}

// Pages fresh from the system are zero anyway, so the test first fills and frees blocks of the
// same size; only reused memory shows whether MemCalloc clears.
TEST(ZkMemory, CallocClearsReusedMemory) {
  std::vector<void*> dirty;
  for (int i = 0; i < 50; i++) {
    void* p = MemAlloc(200, __FILE__, __LINE__);
    std::memset(p, 0xEE, 200);
    dirty.push_back(p);
  }
  for (void* p : dirty) MemFree(p);
  uint8_t* clean = static_cast<uint8_t*>(MemCalloc(200, __FILE__, __LINE__));
  for (int i = 0; i < 200; i++) ASSERT_EQ(clean[i], 0) << i;
  MemFree(clean);
}

TEST(ZkMemory, OutOfMemoryGivesNullAndKeepsTheLayerSound) {
  const int count = GetMemAllocCount();
  // 2^47 bytes is 128 TiB, as much as the whole user address space of a 64-bit Windows process, so
  // it cannot be had on any machine.
  EXPECT_EQ(MemAlloc(size_t(1) << 47, __FILE__, __LINE__), nullptr);
  // The largest size there is: adding a tag or rounding up must not wrap it round to a small
  // request that succeeds.
  EXPECT_EQ(MemAlloc(SIZE_MAX, __FILE__, __LINE__), nullptr);
  void* p = MemAlloc(64, __FILE__, __LINE__);
  EXPECT_EQ(MemResize(p, size_t(1) << 47, __FILE__, __LINE__), nullptr);
  // A failed resize leaves the old block allocated at its old size, and the caller still has to
  // free it.
  EXPECT_EQ(GetAllocSize(p, 0), 64u);
  MemFree(p);
  EXPECT_EQ(GetMemAllocCount(), count);
  EXPECT_EQ(CheckMemHeaps(), 0);
}

TEST(ZkMemory, ConcurrentThreadsKeepTheTotals) {
  const int count = GetMemAllocCount();
  const int64_t total = GetMemTotalSize();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      // A fixed seed per thread makes each thread's draws repeatable, though not the way the
      // threads interleave.
      std::mt19937 random(1234u + unsigned(t));
      std::vector<void*> live;
      for (int i = 0; i < 4000; i++) {
        if (live.size() < 64 && random() % 3 != 0) {
          // About one request in ten draws from sizes up to 200000 and the others from sizes up to
          // 2000, so both heaps are in use at once.
          live.push_back(MemAlloc(1 + random() % (random() % 10 == 0 ? 200000 : 2000), __FILE__, __LINE__));
        } else if (!live.empty()) {
          const size_t index = random() % live.size();
          if (random() % 2 == 0) {
            live[index] = MemResize(live[index], 1 + random() % 5000, __FILE__, __LINE__);
          } else {
            MemFree(live[index]);
            // Fills the gap with the last entry, as the order of the live blocks does not matter;
            // for the last entry itself this changes nothing.
            live[index] = live.back();
            live.pop_back();
          }
        }
      }
      for (void* p : live) MemFree(p);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(GetMemAllocCount(), count);
  EXPECT_EQ(GetMemTotalSize(), total);
  EXPECT_EQ(CheckMemHeaps(), 0);
}

// The layer's lock is the short-hold form, and its record names the layer's latest entry:
// this file's text, the calling thread, and no holder once the call has returned.
TEST(ZkMemory, TheLayerLockRecordsItsLatestEntry) {
  // A finished allocation and free make sure that the layer has started and that this thread was
  // the last to enter its lock.
  MemFree(MemAlloc(24, __FILE__, __LINE__));
  const TracedCriticalSection& lock = g_MemoryLayer.lock;
  EXPECT_EQ(lock.shortHolds, 1);
  EXPECT_STREQ(lock.lockerFile, "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkMemory.cpp");
  EXPECT_GT(lock.lockerLine, 0);
  EXPECT_EQ(lock.lockerThreadId, GetCurrentThreadId());
  EXPECT_EQ(lock.depth, 0u);
  EXPECT_EQ(lock.holder, 0u);
  uint32_t otherId = 0;
  std::thread other([&otherId] {
    otherId = GetCurrentThreadId();
    // Called for its entry into the lock, which puts this thread's id into the record; the count
    // itself hardly matters.
    EXPECT_GE(GetMemAllocCount(), 0);
  });
  other.join();
  // Read after the join, so the other thread's entry is complete and visible here.
  EXPECT_EQ(lock.lockerThreadId, otherId);
  EXPECT_EQ(lock.holder, 0u);
}

TEST(ZkMemory, ShutdownGivesThePagesBackAndTheNextAllocationStartsAgain) {
  // Shutting down gives back the pages of both heaps, so no block of an earlier test may still be
  // in use.
  ASSERT_EQ(GetMemAllocCount(), 0);
  void* p = MemAlloc(100, __FILE__, __LINE__);
  MemFree(p);
  EXPECT_EQ(ShutdownMemory(), 0);
  EXPECT_EQ(g_MemoryLayer.started, 0);
  EXPECT_EQ(g_MemoryLayer.smallHeap.regions, nullptr);
  // No explicit start is needed: the first allocation after a shutdown sets the layer up again.
  p = MemAlloc(100, __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_MemoryLayer.started, 1);
  MemFree(p);
}

TEST(ZkMemory, NewBlocksRecordTheMemoryClock) {
  UpdateMemoryClock();
  // The tag's time is compared as the low 16 bits of the seconds: 70000 seconds become 70000 -
  // 65536 = 4464.
  const int seconds = int(QueryNowMilliCount() / 1000) & 0xFFFF;
  void* p = MemAlloc(10, __FILE__, __LINE__);
  // One second of tolerance, because the clock may tick between the two readings.
  EXPECT_LE(std::abs(int(TagFor(p)->time) - seconds), 1);
  MemFree(p);
}

// Tests that read Log.txt run in a folder of their own, with the log reopened there.
class ZkMemoryLog : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    saved_ = current;
    SetCurrentDirectoryW(folder_.c_str());
    CloseLogFile();
  }
  // Tracing goes off first, so that nothing is logged after the close. The log is closed and the
  // old directory restored before the removal, since Windows refuses to remove a folder that is
  // current or holds an open file.
  void TearDown() override {
    SetMemoryTraceSettings(0, 0, 0, 0);
    CloseLogFile();
    SetCurrentDirectoryW(saved_.c_str());
    RemoveTempFolder(folder_);
  }
  std::wstring Log() const { return ReadLog(folder_); }
  // Goes on one character after each hit, so overlapping matches count too. The comparison is
  // case-sensitive.
  static int Count(const std::wstring& text, const std::wstring& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) n++;
    return n;
  }

  std::wstring folder_;
  std::wstring saved_;
};

TEST_F(ZkMemoryLog, NothingIsLoggedWithTracingOff) {
  void* p = MemAlloc(100, __FILE__, __LINE__);
  p = MemResize(p, 200, __FILE__, __LINE__);
  MemFree(p);
  // ReadLog gives an empty text for a missing file as well, so it does not matter whether the log
  // was created.
  EXPECT_EQ(Log(), L"");
}

TEST_F(ZkMemoryLog, TracingWritesALinePerOperation) {
  SetMemoryTraceSettings(1, 0, 1, 1);
  void* p = MemAlloc(77, "TraceFile.cpp", 42);
  p = MemResize(p, 99, "TraceFile.cpp", 43);
  MemFree(p);
  // With the other settings at 0, the second argument picks out blocks by size: operations on 123
  // bytes are logged, those on 122 are not.
  SetMemoryTraceSettings(0, 123, 0, 0);
  MemFree(MemAlloc(122, "Unwatched.cpp", 1));
  MemFree(MemAlloc(123, "Watched.cpp", 2));
  const std::wstring log = Log();
  EXPECT_NE(log.find(L"mem alloc  \tsize:"), std::wstring::npos) << log;
  EXPECT_NE(log.find(L"file:TraceFile.cpp"), std::wstring::npos);
  EXPECT_NE(log.find(L"line:42"), std::wstring::npos);
  EXPECT_NE(log.find(L"mem realloc  \tsize:"), std::wstring::npos);
  EXPECT_NE(log.find(L"mem free  \tsize:"), std::wstring::npos);
  // One for each of the three operations traced first; the lines of the watched size add no total.
  EXPECT_EQ(Count(log, L"\tTotal size:"), 3);
  EXPECT_EQ(Count(log, L"Unwatched.cpp"), 0);
  EXPECT_EQ(Count(log, L"Watched.cpp"), 2);  // its allocation and its free
}

TEST_F(ZkMemoryLog, DumpListsSmallBlocksThenBigBlocksThenTheTotals) {
  // Allocated before the small block, so that the order in the dump can only come from the order
  // of the heaps.
  void* big = MemAlloc(100000, "DumpBig.cpp", 2);
  void* small = MemAlloc(40, "DumpSmall.cpp", 1);
  DumpMemAllocs();
  const std::wstring log = Log();
  const size_t head = log.find(L"Alloc memory dump");
  const size_t smallLine = log.find(L"DumpSmall.cpp");
  const size_t bigLine = log.find(L"DumpBig.cpp");
  const size_t totals = log.find(L"\tTotal size:");
  ASSERT_NE(head, std::wstring::npos) << log;
  EXPECT_LT(head, smallLine);
  EXPECT_LT(smallLine, bigLine);
  EXPECT_LT(bigLine, totals);
  // A failed search gives npos, the largest value, so a missing totals line would pass the
  // comparison above and needs its own check.
  EXPECT_NE(totals, std::wstring::npos);
  MemFree(big);
  MemFree(small);
}

// The dump writes its lines outside the memory lock, so other threads allocate and free
// while it runs: every block that stays allocated throughout is listed exactly once.
TEST_F(ZkMemoryLog, DumpListsEveryLastingBlockOnceWhileAnotherThreadAllocates) {
  constexpr int kLasting = 1500;
  std::vector<void*> lasting;
  // Each block gets its own line number from 1 to 1500, which serves as its identity when the dump
  // is read back.
  for (int line = 1; line <= kLasting; line++) lasting.push_back(MemAlloc(24, "Lasting.cpp", line));
  std::atomic<int> stop{0};
  std::atomic<int> rounds{0};
  std::thread churn([&] {
    std::mt19937 random(11u);
    std::vector<void*> mine(64, nullptr);
    while (!stop) {
      // A reference into the table: each round toggles one slot, freeing the block found there or
      // filling the empty slot.
      void*& slot = mine[random() % mine.size()];
      if (slot != nullptr) {
        MemFree(slot);
        slot = nullptr;
      } else {
        slot = MemAlloc(8 + random() % 200, "Churn.cpp", 1);
      }
      rounds++;
    }
    // Empty slots are null, which MemFree ignores.
    for (void* p : mine) MemFree(p);
  });
  while (rounds < 100) SleepMs(1);
  // Begins only after 100 rounds of the other thread, so the heaps are already changing while the
  // dump walks them.
  DumpMemAllocs();
  stop = 1;
  churn.join();
  const std::wstring log = Log();
  std::vector<int> seen(kLasting + 1, 0);
  for (size_t at = log.find(L"file:Lasting.cpp"); at != std::wstring::npos; at = log.find(L"file:Lasting.cpp", at + 1)) {
    const size_t line = log.find(L"line:", at);
    ASSERT_NE(line, std::wstring::npos);
    // Skips the five characters of "line:"; _wtoi then stops at the first character that is not a
    // digit.
    const int number = _wtoi(log.c_str() + line + 5);
    ASSERT_GE(number, 1);
    ASSERT_LE(number, kLasting);
    seen[size_t(number)]++;
  }
  int wrong = 0;
  // Adds 1 for a block that was missed as well as for one listed twice, so the two faults cannot
  // cancel each other out.
  for (int line = 1; line <= kLasting; line++) wrong += seen[size_t(line)] != 1;
  EXPECT_EQ(wrong, 0) << "blocks listed not exactly once";
  for (void* p : lasting) MemFree(p);
}

TEST_F(ZkMemoryLog, OutOfMemoryWritesTheDump) {
  // Stays allocated during the failure, so that the dump has a known block to list.
  void* kept = MemAlloc(33, "StillAlive.cpp", 5);
  EXPECT_EQ(MemAlloc(size_t(1) << 47, __FILE__, __LINE__), nullptr);
  const std::wstring log = Log();
  EXPECT_NE(log.find(L"ヒープ用メモリの確保に失敗しました"), std::wstring::npos) << log;
  EXPECT_LT(log.find(L"Alloc memory dump"), log.find(L"StillAlive.cpp"));
  MemFree(kept);
}

}  // namespace
