// Benchmark (not a test): MemAlloc/MemFree against the C runtime's malloc/free, the same
// work in the same process, in turns (library first in odd rounds, the runtime first in even
// ones). Three workloads:
// - pairs: each step allocates a block (16 to 256 bytes, cycling) and frees it at once, the
//   cost of one allocation and one free with nothing else in the way (16 blocks stay live,
//   so that the heap keeps its region);
// - mixed: a working set of slots, each step freeing a live slot or filling an empty one with
//   a block whose size is drawn from a seeded mix of small, medium and large sizes;
// - threads: the mixed workload on 4 threads at once (each its own slots), so the lock is
//   contended.
// Prints, per workload, the median nanoseconds per operation of both sides over the rounds,
// and the median and range of the per-round ratio library/runtime.
// Then the allocation dump (DumpMemAllocs) of 10,000, 40,000 and 160,000 live blocks: with
// the log written (Log.txt in the current folder, one stamped line per block) and with the
// log disabled (the walk and the composing of the lines alone).
// Run: tools/wine-run ZkMemoryBench.exe [rounds] [--no-dump] [pairs|mixed|threads ...]
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\tests\\bench\\ZkMemoryBench.cpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZkLog.h"
#include "ZkMemory.h"

namespace {

constexpr int kSlots = 4096;
constexpr int kSteps = 2000000;
constexpr int kPairSteps = 2000000;
constexpr int kThreads = 4;

struct Step {
  uint32_t slot;
  uint32_t size;
};

std::vector<Step> MakeWorkload(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::vector<Step> steps(static_cast<size_t>(count));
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

struct Library {
  static void* Alloc(size_t n) { return ZK_ALLOC(n); }
  static void Free(void* p) { MemFree(p); }
};
struct Runtime {
  static void* Alloc(size_t n) { return std::malloc(n); }
  static void Free(void* p) { std::free(p); }
};

// Operations of the mixed workload (every step is one, plus the final frees).
template <typename Side>
size_t RunMixed(const std::vector<Step>& steps) {
  std::vector<void*> slots(kSlots, nullptr);
  size_t operations = steps.size();
  for (const Step& s : steps) {
    void*& slot = slots[s.slot];
    if (slot != nullptr) {
      Side::Free(slot);
      slot = nullptr;
    } else {
      slot = Side::Alloc(s.size);
      static_cast<volatile uint8_t*>(slot)[0] = 1;  // touch the block, as a user would
    }
  }
  for (void*& slot : slots) {
    if (slot != nullptr) {
      Side::Free(slot);
      operations++;
    }
  }
  return operations;
}

template <typename Side>
size_t RunPairs(const std::vector<Step>&) {
  // A few blocks live throughout, as in any running program: a heap left empty gives its
  // pages back to the system, which is not what this measures.
  void* live[16];
  for (void*& p : live) p = Side::Alloc(64);
  for (int i = 0; i < kPairSteps; i++) {
    void* p = Side::Alloc(size_t(16 + (i * 16) % 256));
    static_cast<volatile uint8_t*>(p)[0] = 1;
    Side::Free(p);
  }
  for (void* p : live) Side::Free(p);
  return size_t(kPairSteps) * 2;
}

std::vector<std::vector<Step>> g_threadSteps;

template <typename Side>
size_t RunThreads(const std::vector<Step>&) {
  std::vector<std::thread> threads;
  std::vector<size_t> operations(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &operations] { operations[size_t(t)] = RunMixed<Side>(g_threadSteps[size_t(t)]); });
  }
  for (std::thread& thread : threads) thread.join();
  size_t total = 0;
  for (size_t n : operations) total += n;
  return total;
}

// Nanoseconds per operation (wall time; for the threads, wall time over all operations).
template <size_t (*Work)(const std::vector<Step>&)>
double TimeOnce(const std::vector<Step>& steps) {
  const auto start = std::chrono::steady_clock::now();
  const size_t operations = Work(steps);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / double(operations);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <size_t (*LibraryWork)(const std::vector<Step>&), size_t (*RuntimeWork)(const std::vector<Step>&)>
void Compare(const char* name, const std::vector<Step>& steps, int rounds) {
  std::vector<double> library, runtime, ratios;
  for (int round = 0; round < rounds; round++) {
    double l, r;
    if (round % 2 == 0) {
      l = TimeOnce<LibraryWork>(steps);
      r = TimeOnce<RuntimeWork>(steps);
    } else {
      r = TimeOnce<RuntimeWork>(steps);
      l = TimeOnce<LibraryWork>(steps);
    }
    library.push_back(l);
    runtime.push_back(r);
    ratios.push_back(l / r);
  }
  std::printf("%-8s MemAlloc/MemFree %7.1f ns/op  malloc/free %7.1f ns/op  ratio %.2f (range %.2f-%.2f)\n", name,
              Median(library), Median(runtime), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::fflush(stdout);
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

int main(int argc, char** argv) {
  int rounds = 7;
  bool dump = true;
  std::vector<std::string> only;  // workloads named on the command line; none: all
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--no-dump") == 0) {
      dump = false;
    } else if (std::atoi(argv[i]) > 0) {
      rounds = std::atoi(argv[i]);
    } else {
      only.push_back(argv[i]);
    }
  }
  const auto wanted = [&only](const char* name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  const std::vector<Step> steps = MakeWorkload(7u, kSteps);
  for (int t = 0; t < kThreads; t++) g_threadSteps.push_back(MakeWorkload(100u + unsigned(t), kSteps / kThreads));
  std::printf("rounds: %d, each side in turn\n", rounds);
  std::printf("pairs:   %d allocations of 16-256 B, each freed at once\n", kPairSteps);
  std::printf("mixed:   %d steps over %d slots (70%% 8-256 B, 25%% to 8 KiB, 4.5%% to 64 KiB, 0.5%% to 512 KiB)\n",
              kSteps, kSlots);
  std::printf("threads: the mixed workload on %d threads at once, %d steps each\n", kThreads, kSteps / kThreads);
  std::fflush(stdout);
  if (wanted("pairs")) Compare<RunPairs<Library>, RunPairs<Runtime>>("pairs", steps, rounds);
  if (wanted("mixed")) Compare<RunMixed<Library>, RunMixed<Runtime>>("mixed", steps, rounds);
  if (wanted("threads")) Compare<RunThreads<Library>, RunThreads<Runtime>>("threads", steps, rounds);
  if (dump) RunDumpBenchmark();
  return 0;
}
