// Benchmark (not a test): MemAlloc/MemFree against the C runtime's malloc/free on the same
// seeded mixed workload: a working set of slots, each step freeing a live slot or filling an
// empty one with a block whose size is drawn from a mix of small, medium and large sizes.
// Prints nanoseconds per operation and the ratio.
// Then the allocation dump (DumpMemAllocs) of 10,000, 40,000 and 160,000 live blocks: with
// the log written (Log.txt in the current folder, one stamped line per block) and with the
// log disabled (the walk and the composing of the lines alone).
// Run: tools/wine-run ZkMemoryBench.exe
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\tests\\bench\\ZkMemoryBench.cpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ZkLog.h"
#include "ZkMemory.h"

namespace {

constexpr int kSlots = 4096;
constexpr int kSteps = 2000000;
constexpr int kRounds = 5;

struct Step {
  uint32_t slot;
  uint32_t size;
};

std::vector<Step> MakeWorkload() {
  std::mt19937 random(7u);
  std::vector<Step> steps(kSteps);
  for (Step& s : steps) {
    s.slot = random() % kSlots;
    const unsigned roll = random() % 1000;
    if (roll < 700) {
      s.size = 8 + random() % 249;  // 8..256 bytes
    } else if (roll < 950) {
      s.size = 257 + random() % 7936;  // up to 8 KiB
    } else if (roll < 995) {
      s.size = 8193 + random() % 57344;  // up to 64 KiB
    } else {
      s.size = 65537 + random() % 458752;  // big blocks up to 512 KiB
    }
  }
  return steps;
}

template <typename Alloc, typename Free>
double Run(const std::vector<Step>& steps, Alloc alloc, Free release) {
  std::vector<void*> slots(kSlots, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (const Step& s : steps) {
    void*& slot = slots[s.slot];
    if (slot != nullptr) {
      release(slot);
      slot = nullptr;
    } else {
      slot = alloc(s.size);
      static_cast<uint8_t*>(slot)[0] = 1;  // touch the block, as a user would
    }
  }
  for (void*& slot : slots) {
    if (slot != nullptr) release(slot);
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / double(steps.size() + kSlots / 2);
}

// Milliseconds of one DumpMemAllocs with `count` live blocks of 16 to 80 bytes.
double TimeDump(int count, bool logWritten) {
  std::vector<void*> blocks(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) blocks[size_t(i)] = ZK_ALLOC(size_t(16 + i % 65));
  CloseLogFile();
  SetLogDisabled(logWritten ? 0 : 1);
  const auto start = std::chrono::steady_clock::now();
  DumpMemAllocs();
  const auto end = std::chrono::steady_clock::now();
  CloseLogFile();
  SetLogDisabled(0);
  for (void* p : blocks) MemFree(p);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void RunDumpBenchmark() {
  std::printf("allocation dump (DumpMemAllocs):\n");
  for (int count : {10000, 40000, 160000}) {
    const double written = TimeDump(count, true);
    const double disabled = TimeDump(count, false);
    std::printf("  %6d live blocks: %9.1f ms with the log written, %7.1f ms with the log disabled\n", count, written,
                disabled);
  }
}

}  // namespace

int main() {
  const std::vector<Step> steps = MakeWorkload();
  double library = 1e30, runtime = 1e30;
  for (int round = 0; round < kRounds; round++) {
    library = std::min(library, Run(steps, [](size_t n) { return ZK_ALLOC(n); }, [](void* p) { MemFree(p); }));
    runtime = std::min(runtime, Run(steps, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); }));
  }
  std::printf("workload: %d steps over %d slots (70%% 8-256 B, 25%% to 8 KiB, 4.5%% to 64 KiB, 0.5%% to 512 KiB)\n",
              kSteps, kSlots);
  std::printf("MemAlloc/MemFree:  %7.1f ns per operation\n", library);
  std::printf("malloc/free (CRT): %7.1f ns per operation\n", runtime);
  std::printf("ratio library/CRT: %.2f\n", library / runtime);
  RunDumpBenchmark();
  return 0;
}
