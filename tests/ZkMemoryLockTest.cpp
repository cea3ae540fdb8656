// The locks on the allocation path: a traced lock copies its locker's file name only when
// the text changes, yet always names the latest entry; the short-hold form (the memory
// layer's lock) nests, keeps threads apart, records like a critical section and lets a
// waiter in after a long hold; a heap without an owner's lock keeps concurrent callers apart
// with its own lock (the memory layer's heaps run under the layer's lock instead, see
// ZkMemoryTest's threads). Also the file name each block records, which is measured sixteen
// bytes at a time: every length around that size, at every offset from a 16-byte boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZkHeap.h"
#include "ZkThread.h"

namespace {

TEST(ZkMemoryLock, TracedLockNamesTheLatestEntryWhateverTheOrderOfTexts) {
  TracedCriticalSection lock;
  ASSERT_EQ(CreateTracedLock(&lock), 0);
  static const char kFirst[] = "..\\Source\\First.cpp";
  static const char kSecond[] = "..\\Source\\Second.cpp";
  std::string longName(600, ' ');
  for (size_t i = 0; i < longName.size(); i++) longName[i] = char('A' + i % 26);
  struct Entry {
    const char* file;
    int line;
    std::string recorded;
  };
  const Entry entries[] = {
      {nullptr, 1, ""},                           // before any text
      {kFirst, 2, kFirst},                        // first text
      {kFirst, 3, kFirst},                        // the same text again
      {kSecond, 4, kSecond},                      // another text
      {kFirst, 5, kFirst},                        // back to the first
      {longName.c_str(), 6, longName.substr(0, 511)},  // cut to 511 characters
      {kFirst, 7, kFirst},                        // a short text after the long one
      {nullptr, 8, ""},                           // no text
      {kSecond, 9, kSecond},
  };
  for (const Entry& e : entries) {
    ASSERT_EQ(EnterTracedLock(&lock, e.file, e.line), 0);
    ASSERT_EQ(LeaveTracedLock(&lock), 0);
    EXPECT_EQ(std::string(lock.lockerFile), e.recorded) << e.line;
    EXPECT_EQ(lock.lockerLine, e.line);
  }
  EXPECT_EQ(DeleteTracedLock(&lock), 0);
}

// Both forms of the lock: the same record at every entry, nested entries left as often.
TEST(ZkMemoryLock, BothFormsNestAndRecordEveryEntry) {
  for (int shortHolds = 0; shortHolds < 2; shortHolds++) {
    TracedCriticalSection lock;
    ASSERT_EQ(shortHolds ? CreateTracedShortLock(&lock) : CreateTracedLock(&lock), 0);
    EXPECT_EQ(lock.shortHolds, shortHolds);
    EXPECT_STREQ(lock.lockerFile, "");
    EnterTracedLock(&lock, "Outer.cpp", 10);
    EnterTracedLock(&lock, "Inner.cpp", 20);  // the holder enters again
    EXPECT_STREQ(lock.lockerFile, "Inner.cpp") << shortHolds;
    EXPECT_EQ(lock.lockerLine, 20);
    EXPECT_EQ(lock.lockerThreadId, QueryCurrentThreadId());
    LeaveTracedLock(&lock);
    // Still held once: another thread stays out until the second leave.
    std::atomic<int> entered{0};
    std::thread other([&] {
      EnterTracedLock(&lock, "Other.cpp", 30);
      entered = 1;
      LeaveTracedLock(&lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered.load(), 0) << shortHolds;
    EXPECT_STREQ(lock.lockerFile, "Inner.cpp");
    LeaveTracedLock(&lock);
    other.join();
    EXPECT_EQ(entered.load(), 1);
    EXPECT_STREQ(lock.lockerFile, "Other.cpp");
    EXPECT_EQ(lock.lockerLine, 30);
    EXPECT_NE(lock.lockerThreadId, QueryCurrentThreadId());
    if (shortHolds) {
      EXPECT_EQ(lock.depth, 0u);
      EXPECT_EQ(lock.holder, 0u);
    }
    EXPECT_EQ(DeleteTracedLock(&lock), 0);
  }
}

// Threads that take the short-hold lock a great many times, sometimes nested, are never
// inside at once and lose no update of what it guards.
TEST(ZkMemoryLock, AShortHoldLockKeepsThreadsApart) {
  TracedCriticalSection lock;
  CreateTracedShortLock(&lock);
  constexpr int kThreads = 4;
  constexpr int kRounds = 100000;
  int64_t guarded = 0;  // plain: only changed under the lock
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        EnterTracedLock(&lock, "Worker.cpp", t);
        if (inside.fetch_add(1) != 0) overlaps++;
        if (i % 7 == 0) {
          EnterTracedLock(&lock, "Nested.cpp", t);
          guarded += 2;
          LeaveTracedLock(&lock);
        } else {
          guarded += 1;
        }
        inside.fetch_sub(1);
        LeaveTracedLock(&lock);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  int64_t expected = 0;
  for (int i = 0; i < kRounds; i++) expected += i % 7 == 0 ? 2 : 1;
  EXPECT_EQ(guarded, expected * kThreads);
  EXPECT_EQ(lock.holder, 0u);
  EXPECT_EQ(lock.depth, 0u);
}

// A hold far longer than the spinning: the waiter gives up its time slice and sleeps, yet
// enters soon after the holder leaves.
TEST(ZkMemoryLock, AShortHoldWaiterEntersAfterALongHold) {
  TracedCriticalSection lock;
  CreateTracedShortLock(&lock);
  EnterTracedLock(&lock, "Holder.cpp", 1);
  std::atomic<int> entered{0};
  std::atomic<int64_t> enteredAt{0};
  std::thread waiter([&] {
    EnterTracedLock(&lock, "Waiter.cpp", 2);
    enteredAt = std::chrono::steady_clock::now().time_since_epoch().count();
    entered = 1;
    LeaveTracedLock(&lock);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(entered.load(), 0);
  const auto left = std::chrono::steady_clock::now();
  LeaveTracedLock(&lock);
  waiter.join();
  ASSERT_EQ(entered.load(), 1);
  const auto delay = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(enteredAt.load())) - left;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count(), 1000);
  EXPECT_STREQ(lock.lockerFile, "Waiter.cpp");
  EXPECT_EQ(lock.lockerLine, 2);
}

TEST(ZkMemoryLock, BlocksRecordTheTailOfTheirFileNameAtAnyLengthAndPlace) {
  std::vector<uint8_t> region(0x100000);
  Heap heap;
  ASSERT_EQ(SetupHeap(&heap, kHeapTLSF, 16, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, region.data(),
                      region.size(), 0, 0, nullptr, 0, nullptr),
            0);
  alignas(16) char buffer[80];
  for (size_t length = 0; length <= 48; length++) {
    for (size_t offset = 0; offset < 16; offset++) {
      // Bytes before the text and after the terminator are not zero.
      std::memset(buffer, 'x', sizeof(buffer));
      char* text = buffer + offset;
      for (size_t i = 0; i < length; i++) text[i] = char('A' + (i * 7 + offset) % 26);
      text[length] = '\0';
      void* p = AllocateMemory(&heap, 32, 0, 0, text, 1, 0);
      ASSERT_NE(p, nullptr);
      uint32_t distance;
      std::memcpy(&distance, static_cast<uint8_t*>(p) - 4, 4);
      const MemTag* tag = reinterpret_cast<const MemTag*>(static_cast<uint8_t*>(p) - distance);
      char expected[18] = {};
      const size_t keep = length < 17 ? length : 17;
      std::memcpy(expected, text + length - keep, keep);
      EXPECT_EQ(std::memcmp(tag->name, expected, sizeof(expected)), 0) << length << " at " << offset;
      // The free rest after the block carries "Free" and zeros.
      const char kFree[18] = {'F', 'r', 'e', 'e'};
      EXPECT_EQ(std::memcmp(tag->Next->name, kFree, sizeof(kFree)), 0);
      FreeMemory(p, 0);
    }
  }
  void* unnamed = AllocateMemory(&heap, 32, 0, 0, nullptr, 1, 0);
  const char kNoName[18] = {'N', 'o', 'N', 'a', 'm', 'e'};
  uint32_t distance;
  std::memcpy(&distance, static_cast<uint8_t*>(unnamed) - 4, 4);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const MemTag*>(static_cast<uint8_t*>(unnamed) - distance)->name, kNoName, 18), 0);
  FreeMemory(unnamed, 0);
  EXPECT_EQ(HeapErrorCheck(&heap), 0);
  ShutdownHeap(&heap);
}

TEST(ZkMemoryLock, AHeapWithoutAnOwnerLockKeepsConcurrentCallersApart) {
  std::vector<uint8_t> region(16 * 0x100000);
  Heap heap;
  ASSERT_EQ(SetupHeap(&heap, kHeapTLSF, 16, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, region.data(),
                      region.size(), 0, 0, nullptr, 0, nullptr),
            0);
  ASSERT_EQ(heap.OwnerLocks, 0);
  const int usedBefore = heap.UseTagNum;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&heap, t] {
      std::mt19937 random(77u + unsigned(t));
      std::vector<uint8_t*> live;
      for (int i = 0; i < 5000; i++) {
        if (live.size() < 48 && random() % 3 != 0) {
          const uint64_t size = 1 + random() % 3000;
          uint8_t* p = static_cast<uint8_t*>(AllocateMemory(&heap, size, 0, 0, "Worker.cpp", t, 0));
          if (p == nullptr) continue;
          std::memset(p, t, size_t(size));  // fills the whole block: a shared block shows
          live.push_back(p);
        } else if (!live.empty()) {
          const size_t index = random() % live.size();
          // The block still holds this thread's bytes: nobody else was handed it meanwhile.
          EXPECT_EQ(live[index][0], uint8_t(t));
          if (random() % 2 == 0) {
            uint8_t* q = static_cast<uint8_t*>(ReallocMemory(live[index], 0, 1 + random() % 3000, 0, "Worker.cpp", t));
            if (q != nullptr) {
              q[0] = uint8_t(t);
              live[index] = q;
            }
          } else {
            FreeMemory(live[index], 0);
            live[index] = live.back();
            live.pop_back();
          }
        }
      }
      for (uint8_t* p : live) FreeMemory(p, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(heap.UseTagNum, usedBefore);
  EXPECT_EQ(HeapErrorCheck(&heap), 0);
  EXPECT_EQ(heap.FreeTagNum, 1);  // everything merged back into one free tag
  ShutdownHeap(&heap);
}

}  // namespace
