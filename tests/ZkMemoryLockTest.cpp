// The locks on the allocation path: a traced lock copies its locker's file name only when
// the text changes, yet always names the latest entry; a heap without an owner's lock keeps
// concurrent callers apart with its own lock (the memory layer's heaps run under the layer's
// lock instead, see ZkMemoryTest's threads).
#include <gtest/gtest.h>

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
