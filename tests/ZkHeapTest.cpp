// The heap manager on its own: block layout, TLSF classes, the edge cases of splitting,
// merging, growth and resizing, a seeded soak with a full check after every step, and (in
// the native build) the stops on double frees and overruns. The heaps here take their
// regions from the test's own page callbacks (malloc), so the tests run in both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ZkHeap.h"
#if defined(MORVANE_HOST_BUILD)
#include "HostSupport.h"
#endif

namespace {

// Tests a heap through its calls and then through the tags, counters and guard bytes those calls
// leave behind. Many of the tests build a HeapFixture, which sets up a heap either on one fixed
// region or on pages that come from the TestPage callbacks, and shuts it down when it leaves
// scope. TagFor leads from a user pointer back to the block's tag, so layouts can be compared with
// worked numbers, and HeapErrorCheck then goes over the whole heap. Later tests change the heap
// during tag walks, run long random mixes, and provoke faults that must end a child process.
constexpr uint64_t kMiB = 0x100000;

// Page callbacks over malloc that count what is handed out and can refuse large requests.
struct TestPages {
  // Regions handed out and not yet given back. A test that expects the heap to have returned its
  // memory compares this with 0.
  int live = 0;
  // The default refuses nothing; 0 refuses every request that asks for at least one byte.
  uint64_t refuseAbove = UINT64_MAX;
  std::vector<uint64_t> requests;
};

// Fills in words[0] with the address and words[1] with the size, which the three callbacks below
// read back. The size is recorded before the refusal, so `requests` also counts the tries that
// failed.
int32_t TestPageAlloc(void* user, HeapSystemBlock* info, uint64_t size) {
  TestPages* pages = static_cast<TestPages*>(user);
  pages->requests.push_back(size);
  if (size > pages->refuseAbove) return -1;
  void* p = std::malloc(size_t(size));
  if (p == nullptr) return -1;
  // malloc may hand out zeroed memory. The fill makes sure that a heap relying on zeroed pages
  // would meet 0xCD instead.
  std::memset(p, 0xCD, size_t(size));
  info->words[0] = uint64_t(reinterpret_cast<uintptr_t>(p));
  info->words[1] = size;
  pages->live++;
  return 0;
}
void* TestPageAddress(void*, HeapSystemBlock* info) { return reinterpret_cast<void*>(uintptr_t(info->words[0])); }
uint64_t TestPageSize(void*, HeapSystemBlock* info) { return info->words[1]; }
void TestPageFree(void* user, HeapSystemBlock* info) {
  static_cast<TestPages*>(user)->live--;
  std::free(reinterpret_cast<void*>(uintptr_t(info->words[0])));
}

// The 4 bytes just before the user area hold the distance back to the tag, 144 for an ordinary
// block. A larger alignment can change that distance, so it is read and not assumed. This works
// only when tags sit in the region: with separate information the heap hands out the tag itself.
MemTag* TagFor(void* user) {
  uint32_t distance;
  std::memcpy(&distance, static_cast<uint8_t*>(user) - 4, 4);
  return reinterpret_cast<MemTag*>(static_cast<uint8_t*>(user) - distance);
}
// Joins the two stored parts of the 24-bit ID: the high part goes above the 16 low bits.
uint32_t IdOf(const MemTag* t) { return uint32_t(t->idHigh) << 16 | t->idLow; }
// Both guards of a block are 16 bytes of 0xAA; `p` must point at the first of them.
bool IsGuard(const uint8_t* p) {
  for (int i = 0; i < 16; i++) {
    if (p[i] != 0xAA) return false;
  }
  return true;
}

#if defined(MORVANE_HOST_BUILD)
// Counts the places where the text occurs. Each search restarts one character after the last hit,
// so overlapping hits count too.
int CountInLog(const std::u16string& text) {
  const std::u16string log = HostLogText();
  int count = 0;
  for (size_t at = log.find(text); at != std::u16string::npos; at = log.find(text, at + 1)) count++;
  return count;
}
#endif

// A heap on the test pages; optionally with a caller region of `regionSize` bytes (0xCD)
// and no growth.
struct HeapFixture {
  Heap heap;
  TestPages pages;
  std::vector<uint8_t> region;
  std::vector<MemTag> tagArray;
  std::vector<HeapMemInfo> regionArray;

  explicit HeapFixture(int type, size_t regionSize = 0, uint64_t growthUnit = 0, int separate = 0) {
    // The arrays get their final size before SetupHeap takes their addresses; a later resize could
    // move them away from under the heap. Without separate information they stay empty and are
    // passed with a count of 0.
    if (separate) {
      tagArray.resize(4096);
      regionArray.resize(256);
    }
    region.assign(regionSize, 0xCD);
    // EXPECT and not ASSERT, because gtest's fatal checks return from the function and cannot be
    // used in a constructor. A region size of 0 selects growth through the page callbacks, any
    // other size a fixed region.
    EXPECT_EQ(SetupHeap(&heap, type, 16, regionSize == 0 ? 1 : 0, growthUnit, &pages, TestPageAlloc,
                        TestPageAddress, TestPageSize, TestPageFree, regionSize ? region.data() : nullptr,
                        regionSize, separate, int(tagArray.size()), tagArray.data(), int(regionArray.size()),
                        regionArray.data()),
              0);
  }
  // Runs before the members are destroyed, so the page callbacks and the region are still there
  // while the heap gives its memory back. Blocks that a test leaves allocated need no free of
  // their own.
  ~HeapFixture() { ShutdownHeap(&heap); }
  // File name and line are fixed, so tests can compare the stamp in the tag with known values. The
  // last argument, 0, leaves the block visible in dump lines.
  void* Alloc(uint64_t size, uint64_t alignment = 0, int fromTop = 0) {
    return AllocateMemory(&heap, size, alignment, fromTop, "..\\tests\\ZkHeapTest.cpp", 7, 0);
  }
};

TEST(ZkHeap, BitIndexes) {
  struct Case {
    uint64_t value;
    int lowest, highest;
  };
  // Zero has no set bit and gives -1 for both. 0x50 is binary 1010000, so its lowest set bit is 4
  // and its highest is 6.
  const Case cases[] = {{0, -1, -1}, {1, 0, 0}, {0x50, 4, 6}, {uint64_t(1) << 63, 63, 63}, {~uint64_t(0), 0, 63}};
  for (const Case& c : cases) {
    EXPECT_EQ(LowestBitIndex(c.value), c.lowest) << c.value;
    EXPECT_EQ(HighestBitIndex(c.value), c.highest) << c.value;
  }
}

TEST(ZkHeap, TlsfClasses) {
  struct Case {
    uint64_t size;
    int fli, sli;
  };
  // `fli` is the index of the highest set bit and `sli` the five bits below it. For 320 = 256 +
  // 64, fli is 8 and sli is 64 / 8 = 8. 65 shares class (6, 0) with 64 because classes from 64 on
  // are 2 bytes wide. Below 32 the lower bits are shifted up instead: 31 = 16 + 15 gives sli 15 *
  // 2 = 30.
  const Case cases[] = {
      {32, 5, 0},  {33, 5, 1},  {63, 5, 31},  {64, 6, 0},   {65, 6, 0},   {66, 6, 1},           {320, 8, 8},
      {31, 4, 30}, {1, 0, 0},   {16, 4, 0},   {0x100000, 20, 0}, {0x17FFFF, 20, 15}, {uint64_t(1) << 63, 63, 0},
      {~uint64_t(0), 63, 31},
  };
  for (const Case& c : cases) {
    int fli = -1, sli = -1;
    GetTlsfClass(c.size, &fli, &sli);
    EXPECT_EQ(fli, c.fli) << c.size;
    EXPECT_EQ(sli, c.sli) << c.size;
  }
  // Classes never fall as sizes grow.
  int lastKey = -1;
  // `sli` stays below 32, so fli * 32 + sli orders classes first by fli and then by sli, and one
  // comparison covers both.
  for (uint64_t s = 1; s < 5000; s++) {
    int fli, sli;
    GetTlsfClass(s, &fli, &sli);
    EXPECT_GE(fli * 32 + sli, lastKey);
    lastKey = fli * 32 + sli;
  }
}

TEST(ZkHeap, BlockLayoutInsideARegion) {
  HeapFixture f(kHeapTLSF, 64 * 1024);
  const HeapMemInfo* region = f.heap.regions;
  ASSERT_NE(region, nullptr);
  // The heap keeps 128 bytes at the start of a region for its own record; the first tag comes
  // after it.
  EXPECT_EQ(region->usableStart - region->alignedStart, 128);
  uint8_t* p = static_cast<uint8_t*>(f.Alloc(1));
  ASSERT_NE(p, nullptr);
  MemTag* t = TagFor(p);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(t), region->usableStart);
  // The front guard starts 112 bytes into the tag and ends at 128. The 4-byte distance needs room
  // after it, which gives 132, and rounding up to 16 gives 144.
  EXPECT_EQ(p - reinterpret_cast<uint8_t*>(t), 144);  // first multiple of 16 at least 132 bytes on
  EXPECT_EQ(std::memcmp(&t->magic, "ZMEM", 4), 0);
  EXPECT_EQ(t->userSize, 1u);
  EXPECT_EQ(t->Size, 144u + 16 + 16);  // a 16-byte user area, then the back guard
  EXPECT_TRUE(IsGuard(reinterpret_cast<uint8_t*>(t) + 112));
  EXPECT_TRUE(IsGuard(p + 16));
  // The path has 23 characters, so the first 6 are cut off.
  EXPECT_STREQ(t->name, "ts\\ZkHeapTest.cpp");  // the last 17 characters
  EXPECT_EQ(t->line, 7);
  MemTag* rest = t->Next;
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(rest), p + 32);
  EXPECT_STREQ(rest->name, "Free");
  // Masking both flags checks two things at once: the tag has a predecessor, and it is not in use.
  EXPECT_EQ(rest->flags & (kMemTagHasPrev | kMemTagUsed), kMemTagHasPrev);
  EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
}

// The edge cases of the heap, one row each, every row on a fresh heap.
TEST(ZkHeap, EdgeCases) {
  // Each row runs as a function of its own. A failed ASSERT inside it returns from that row only,
  // and the remaining rows still run.
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"IDs count tags and wrap after 0xFFFFFF",
       [] {
         HeapFixture f(kHeapTLSF, 64 * 1024);
         // The single free tag of the fresh heap has the ID n. The allocation stamps the block
         // with n + 1 and the free rest with n + 2.
         const uint32_t n = IdOf(f.heap.firstTag);
         MemTag* t = TagFor(f.Alloc(100));
         EXPECT_EQ(IdOf(t), n + 1);
         EXPECT_EQ(IdOf(t->Next), n + 2);
         // The counter holds the next ID to give out: the block takes 0xFFFFFF, and the free rest
         // split off after it already gets 0.
         f.heap.idCounter = 0xFFFFFF;
         MemTag* u = TagFor(f.Alloc(100));
         EXPECT_EQ(IdOf(u), 0xFFFFFFu);
         EXPECT_EQ(IdOf(u->Next), 0u);
       }},
      {"a 1-byte block has a 16-byte user area; its slack is not guarded",
       [] {
         HeapFixture f(kHeapTLSF, 64 * 1024);
         uint8_t* p = static_cast<uint8_t*>(f.Alloc(1));
         EXPECT_EQ(GetAllocSize(p, 0), 1u);
         EXPECT_EQ(reinterpret_cast<uint8_t*>(TagFor(p)->Next) - p, 32);
         // Writes all 16 bytes of the user area although only 1 was asked for. The back guard
         // starts at p + 16, so neither the check nor the free may complain.
         std::memset(p, 0x11, 16);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
         EXPECT_EQ(FreeMemory(p, 0), 0);
       }},
      {"freeing a block between two free tags leaves one free tag",
       [] {
         // Both heap types have to pass, as each finds its free tags in its own way.
         for (int type : {kHeapFirstFit, kHeapTLSF}) {
           HeapFixture f(type, 64 * 1024);
           void* a = f.Alloc(100);
           void* b = f.Alloc(200);
           void* c = f.Alloc(300);
           void* d = f.Alloc(400);
           MemTag* ta = TagFor(a);
           const uint64_t span = ta->Size + TagFor(b)->Size + TagFor(c)->Size;
           FreeMemory(a, 0);
           FreeMemory(c, 0);
           // The three free tags are `a`, `c` and the rest of the region after `d`. Freeing `b`
           // joins the first two with it and leaves 2.
           EXPECT_EQ(f.heap.FreeTagNum, 3);
           FreeMemory(b, 0);
           EXPECT_EQ(f.heap.FreeTagNum, 2);
           EXPECT_FALSE(ta->flags & kMemTagUsed);
           // The merged tag sits where the tag of `a` was and covers all three blocks, headers and
           // guards included.
           EXPECT_EQ(ta->Size, span);
           EXPECT_EQ(ta->Next, TagFor(d));
           EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
         }
       }},
      {"freeing the last block of an obtained region returns the region",
       [] {
         HeapFixture f(kHeapTLSF);
         void* p = f.Alloc(5000);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(f.pages.live, 1);
         FreeMemory(p, 0);
         EXPECT_EQ(f.pages.live, 0);
         // Nothing is left in use, so the heap drops the region and has neither a region nor a
         // first tag. The check must accept such an empty heap.
         EXPECT_EQ(f.heap.regions, nullptr);
         EXPECT_EQ(f.heap.firstTag, nullptr);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
       }},
      {"a resize to the same size keeps the pointer and restamps it",
       [] {
         HeapFixture f(kHeapTLSF, 64 * 1024);
         void* p = f.Alloc(40);
         const uint32_t id = IdOf(TagFor(p));
         SetHeapClock(&f.heap, 0x12345);
         EXPECT_EQ(ReallocMemory(p, 0, 40, 0, "Other.cpp", 99), p);
         EXPECT_NE(IdOf(TagFor(p)), id);
         // The tag keeps only the low 16 bits of the clock: 0x12345 becomes 0x2345.
         EXPECT_EQ(TagFor(p)->time, 0x2345);
         EXPECT_STREQ(TagFor(p)->name, "Other.cpp");
       }},
      {"growing into a free follower keeps the pointer",
       [] {
         HeapFixture f(kHeapFirstFit, 64 * 1024);
         void* a = f.Alloc(100);
         void* b = f.Alloc(100);
         void* c = f.Alloc(100);
         FreeMemory(b, 0);
         std::memset(a, 0x5A, 100);
         // Each 100-byte block takes 144 + 112 + 16 = 272 bytes. For 300 bytes, 144 + 304 + 16 =
         // 464 are needed, which fits into the 544 of `a` and the freed `b` together. `c` stays
         // allocated so that only the space of `b` is joined.
         EXPECT_EQ(ReallocMemory(a, 0, 300, 0, nullptr, 0), a);
         EXPECT_EQ(GetAllocSize(a, 0), 300u);
         EXPECT_EQ(static_cast<uint8_t*>(a)[99], 0x5A);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
         FreeMemory(c, 0);
       }},
      {"growing elsewhere copies the caller's bytes only and frees the old block",
       [] {
         HeapFixture f(kHeapTLSF, 256 * 1024);
         uint8_t* a = static_cast<uint8_t*>(f.Alloc(20));
         f.Alloc(16);  // keeps `a` from growing in place
         for (int i = 0; i < 20; i++) a[i] = uint8_t(i + 1);
         std::memset(a + 20, 0x77, 12);  // slack of the 32-byte user area
         uint8_t* moved = static_cast<uint8_t*>(ReallocMemory(a, 0, 5000, 0, nullptr, 0));
         ASSERT_NE(moved, a);
         for (int i = 0; i < 20; i++) EXPECT_EQ(moved[i], i + 1);
         // The new block lies in region memory that still has its 0xCD fill. Finding 0x77 here
         // would mean that the slack had been copied along with the 20 bytes asked for.
         for (int i = 20; i < 32; i++) EXPECT_EQ(moved[i], 0xCD) << "byte " << i;
         EXPECT_EQ(f.heap.UseTagNum, 2);
         // The old tag can still be read after the free: `a` is the first block and its follower
         // is in use, so it was not merged into another tag.
         EXPECT_FALSE(TagFor(a)->flags & kMemTagUsed);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
       }},
      {"a shrink in place returns the tail to the free tags",
       [] {
         HeapFixture f(kHeapTLSF, 64 * 1024);
         void* a = f.Alloc(4000);
         void* b = f.Alloc(16);
         const uint64_t freeBefore = f.heap.TotalFreeSize;
         EXPECT_EQ(ReallocMemory(a, 0, 100, 0, nullptr, 0), a);
         EXPECT_GT(f.heap.TotalFreeSize, freeBefore);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
         FreeMemory(b, 0);
       }},
      {"zero sizes give null and leave blocks alone",
       [] {
         HeapFixture f(kHeapTLSF, 64 * 1024);
         EXPECT_EQ(f.Alloc(0), nullptr);
         void* p = f.Alloc(10);
         // A resize to 0 is no free: it returns null, the old pointer stays valid and its size is
         // still 10. A caller must not drop the pointer on this null.
         EXPECT_EQ(ReallocMemory(p, 0, 0, 0, nullptr, 0), nullptr);
         EXPECT_EQ(GetAllocSize(p, 0), 10u);
         // A size this large must be refused too; the region is only 64 KiB.
         EXPECT_EQ(f.Alloc(uint64_t(1) << 63), nullptr);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
       }},
      {"growth halves the unit and stops below 1 MiB",
       [] {
         HeapFixture f(kHeapTLSF, 0, 4 * kMiB);
         // The limit of 3.5 MiB lies between the unit of 4 MiB and its half. The requests are
         // compared with this limit and not with exact sizes.
         f.pages.refuseAbove = 3 * kMiB + kMiB / 2;
         ASSERT_NE(f.Alloc(100), nullptr);
         ASSERT_EQ(f.pages.requests.size(), 2u);  // 4 MiB refused, 2 MiB taken
         EXPECT_GT(f.pages.requests[0], f.pages.refuseAbove);
         EXPECT_LE(f.pages.requests[1], f.pages.refuseAbove);
         f.pages.refuseAbove = 0;
         f.pages.requests.clear();
         EXPECT_EQ(f.Alloc(8 * kMiB), nullptr);
         EXPECT_EQ(f.pages.requests.size(), 3u);  // 4, 2 and 1 MiB
#if defined(MORVANE_HOST_BUILD)
         // One message comes from the refused 4 MiB try of the first allocation and three from the
         // tries here. The log is cleared before each row, so the count is exact.
         EXPECT_EQ(CountInLog(u"ヒープ用メモリの確保に失敗しました"), 4);
#endif
       }},
      {"a region under 320 usable bytes is refused",
       [] {
         HeapFixture f(kHeapTLSF, 64 * 1024);
         alignas(16) static uint8_t small[336];
         EXPECT_EQ(AttachHeapMemory(&f.heap, small, 319), -1);
#if defined(MORVANE_HOST_BUILD)
         EXPECT_EQ(CountInLog(u"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です"), 1);
#endif
         EXPECT_EQ(AttachHeapMemory(&f.heap, small, 320), 0);
         // 320 bytes less the 128 of the region's record leave 192 for its one free tag.
         EXPECT_EQ(f.heap.firstTag->Size, 192u);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
         EXPECT_EQ(SubHeapMemory(&f.heap, small), 0);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
       }},
      {"first fit from the top places the block at the top of the free tag",
       [] {
         HeapFixture f(kHeapFirstFit, 64 * 1024);
         const HeapMemInfo* region = f.heap.regions;
         uint8_t* p = static_cast<uint8_t*>(f.Alloc(100, 0, 1));
         MemTag* t = TagFor(p);
         EXPECT_EQ(reinterpret_cast<uint8_t*>(t) + t->Size, region->usableStart + region->usableSize);
         // The block was cut from the upper end of the free tag, so the free tag stays first in
         // the list and becomes its predecessor.
         EXPECT_EQ(t->Prev, f.heap.firstTag);
         EXPECT_FALSE(f.heap.firstTag->flags & kMemTagUsed);
         uint8_t* q = static_cast<uint8_t*>(f.Alloc(100, 0, 0));
         EXPECT_EQ(reinterpret_cast<uint8_t*>(TagFor(q)), region->usableStart);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
         FreeMemory(p, 0);
         FreeMemory(q, 0);
         // Freeing `p` joins it with the free space below it, and freeing `q` joins that with the
         // rest, so one tag covers the region again.
         EXPECT_EQ(f.heap.FreeTagNum, 1);
       }},
      {"larger alignments",
       [] {
         HeapFixture f(kHeapFirstFit, 64 * 1024);
         // Each alignment is tried from both ends, since the start of the user area is worked out
         // from different sides. The blocks stay allocated, so later ones start at varied places.
         for (uint64_t alignment : {32u, 64u, 256u}) {
           for (int top = 0; top < 2; top++) {
             void* p = f.Alloc(50, alignment, top);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
           }
         }
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
       }},
      {"separate information: tags live in the array, the region holds user data only",
       [] {
         HeapFixture f(kHeapTLSF, 0, 0, 1);
         // With separate information AllocateMemory returns the tag and not the user area. The
         // data is reached through UserAddress, and FreeMemory needs 1 as its second argument.
         MemTag* a = static_cast<MemTag*>(f.Alloc(100));
         ASSERT_NE(a, nullptr);
         EXPECT_GE(a, f.tagArray.data());
         EXPECT_LT(a, f.tagArray.data() + f.tagArray.size());
         EXPECT_EQ(a->UserAddress, f.heap.regions->usableStart);
         MemTag* b = static_cast<MemTag*>(f.Alloc(100));
         // 100 bytes round up to 112, and the next user area follows at once: no tag or guard lies
         // between them.
         EXPECT_EQ(b->UserAddress, a->UserAddress + 112);
         // Two blocks and the free rest of the region each take one entry. Once both blocks are
         // freed the region goes back and no entry is in use.
         EXPECT_EQ(f.heap.SepTagArrayUseNum, 3);
         FreeMemory(a, 1);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
         FreeMemory(b, 1);
         EXPECT_EQ(f.heap.SepTagArrayUseNum, 0);
         EXPECT_EQ(f.pages.live, 0);
         EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
       }},
      {"shutdown gives every obtained region back",
       [] {
         HeapFixture f(kHeapTLSF);
         for (int i = 0; i < 3; i++) ASSERT_NE(f.Alloc(2 * kMiB), nullptr);
         EXPECT_EQ(f.pages.live, 3);
         ShutdownHeap(&f.heap);
         EXPECT_EQ(f.pages.live, 0);
         // Sets the heap up again, because the destructor of the fixture calls ShutdownHeap once
         // more.
         SetupHeap(&f.heap, kHeapTLSF, 16, 1, 0, &f.pages, TestPageAlloc, TestPageAddress, TestPageSize,
                   TestPageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
       }},
  };
  for (const Case& c : cases) {
#if defined(MORVANE_HOST_BUILD)
    HostLogClear();
#endif
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST(ZkHeap, DumpLineNamesTheBlock) {
  HeapFixture f(kHeapTLSF, 64 * 1024);
  uint8_t* p = static_cast<uint8_t*>(f.Alloc(16));
  for (int i = 0; i < 16; i++) p[i] = uint8_t(0xF0 + i);
  char line[kMemTagLineMax];
  const size_t length = FormatMemTagLine(p, 0, line, sizeof(line));
  const std::string text(line, length);
  // The block takes 144 + 16 + 16 = 176 bytes, and 176 / 1024 is printed as 0.172. The time is 0
  // because no clock was set, and the ID is 1 because the first free tag of the heap had 0. The
  // name has 17 characters and is padded to 26.
  const std::string head = "\tsize:       176(     0.172kb)  user size:        16(     0.016kb)  time:00000  file:" +
                           std::string("ts\\ZkHeapTest.cpp") + std::string(9, ' ') + "  line:7" + std::string(5, ' ') +
                           "  ID:1" + std::string(4, ' ') + "  addr:";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The address changes from run to run, so its 16 characters are skipped and the text after them
  // is compared.
  EXPECT_EQ(text.substr(head.size() + 16), "  data:[f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff]\n");
  // The last argument, 1, hides the block: the formatter then writes no line and returns 0.
  void* hidden = AllocateMemory(&f.heap, 8, 0, 0, "Hidden.cpp", 1, 1);
  EXPECT_EQ(FormatMemTagLine(hidden, 0, line, sizeof(line)), 0u);
}

// The source line of every dump line in `text` ("line:N"), in order.
std::vector<int> DumpedLines(const std::string& text) {
  std::vector<int> lines;
  for (size_t at = text.find("line:"); at != std::string::npos; at = text.find("line:", at + 1)) {
    // 5 is the length of "line:", and atoi stops at the first character that is not a digit.
    lines.push_back(std::atoi(text.c_str() + at + 5));
  }
  return lines;
}

// Blocks of lines 1..count, each allocated from `heap` under the file name "Walk.cpp".
std::vector<void*> AllocateNumbered(Heap* heap, int count) {
  std::vector<void*> blocks;
  // The line number serves as the identity of a block, so blocks[i] shows up in a dump as line i +
  // 1.
  for (int line = 1; line <= count; line++) blocks.push_back(AllocateMemory(heap, 48, 0, 0, "Walk.cpp", line, 0));
  return blocks;
}

// A walk gets its lines in batches while blocks come and go between the batches (as they
// do between the memory layer's batches): the block it was to visit next, one it visited
// already and one further on are freed and a new block is made. Every block that lived
// through the whole walk is listed exactly once and no freed block is read; two walks at
// once do not disturb each other; a shut-down closes an open walk.
TEST(ZkHeap, TagWalksSurviveFreesBetweenTheirSteps) {
  HeapFixture f(kHeapTLSF, 256 * 1024);
  std::vector<void*> blocks = AllocateNumbered(&f.heap, 40);
  // 64 rows are enough for the largest batch asked for below.
  char lines[64][kMemTagLineMax];
  HeapTagWalk walk{};
  HeapTagWalk other{};
  BeginHeapTagWalk(&f.heap, &walk);
  BeginHeapTagWalk(&f.heap, &other);
  std::string text;
  ASSERT_EQ(TakeHeapTagLines(&f.heap, &walk, lines, 5), 5);
  for (int i = 0; i < 5; i++) text += lines[i];
  FreeMemory(blocks[5], 0);   // line 6: the walk's next block
  FreeMemory(blocks[1], 0);   // line 2: visited already
  FreeMemory(blocks[20], 0);  // line 21: still ahead
  void* late = AllocateMemory(&f.heap, 48, 0, 0, "Late.cpp", 99, 0);
  // Only a negative count ends the loop, and the call that returns it also closes the walk. A
  // count of 0 would just mean an empty batch.
  for (int count; (count = TakeHeapTagLines(&f.heap, &walk, lines, 7)) >= 0;) {
    for (int i = 0; i < count; i++) text += lines[i];
  }
  EXPECT_EQ(walk.open, 0);
  EXPECT_EQ(TakeHeapTagLines(&f.heap, &walk, lines, 7), -1) << "a closed walk gives nothing";
  std::vector<int> expected;
  for (int line = 1; line <= 40; line++) {
    if (line != 6 && line != 21) expected.push_back(line);
  }
  std::vector<int> seen = DumpedLines(text);
  seen.erase(std::remove(seen.begin(), seen.end(), 99), seen.end());  // the late block may or may not show
  EXPECT_EQ(seen, expected);

  // The second walk, opened before the frees, lists the blocks alive now, in address order.
  text.clear();
  for (int count; (count = TakeHeapTagLines(&f.heap, &other, lines, 64)) >= 0;) {
    for (int i = 0; i < count; i++) text += lines[i];
  }
  seen = DumpedLines(text);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 99), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 6), 0);
  // 40 blocks less the 3 freed ones plus the late one make 38.
  EXPECT_EQ(seen.size(), 38u);
  EXPECT_EQ(f.heap.walks, nullptr) << "both walks closed themselves";

  // A walk left open when the heap shuts down is closed by the shut-down.
  BeginHeapTagWalk(&f.heap, &walk);
  ASSERT_EQ(TakeHeapTagLines(&f.heap, &walk, lines, 3), 3);
  ShutdownHeap(&f.heap);
  EXPECT_EQ(walk.open, 0);
  EXPECT_EQ(walk.next, nullptr);
  // The size stays the same, so this only restores the 0xCD fill before the region is used again.
  // The new set-up also gives the destructor a heap to shut down.
  f.region.assign(f.region.size(), 0xCD);
  ASSERT_EQ(SetupHeap(&f.heap, kHeapTLSF, 16, 0, 0, &f.pages, TestPageAlloc, TestPageAddress, TestPageSize,
                      TestPageFree, f.region.data(), f.region.size(), 0, 0, nullptr, 0, nullptr),
            0);
  // The heap works again at the same address, but the old walk must stay closed and not resume on
  // the new tags.
  EXPECT_EQ(TakeHeapTagLines(&f.heap, &walk, lines, 3), -1);
  (void)late;
}

#if defined(MORVANE_HOST_BUILD)
// The dump writes each batch after leaving the heap lock; here the log itself frees and
// makes blocks while the dump runs (another thread could do the same between two batches).
// The dump still lists every block that stays, once, and the heap stays sound.
TEST(ZkHeap, DumpListsEveryLastingBlockOnceWhileBlocksComeAndGo) {
  HeapFixture f(kHeapTLSF, 1024 * 1024);
  std::vector<void*> blocks = AllocateNumbered(&f.heap, 200);
  int writes = 0;
  HostLogClear();
  HostSetLogHook([&] {
    writes++;
    // After the first batch: free blocks ahead of the dump (lines 17, 30-59) and behind it
    // (line 3), and make new ones.
    if (writes == 16) {
      FreeMemory(blocks[16], 0);
      FreeMemory(blocks[2], 0);
      for (int i = 29; i < 59; i++) FreeMemory(blocks[size_t(i)], 0);
      for (int i = 0; i < 10; i++) AllocateMemory(&f.heap, 300, 0, 0, "New.cpp", 500 + i, 0);
    }
  });
  DumpHeapTags(&f.heap);
  // The hook refers to local variables of this test, so it has to be removed before they go out of
  // scope.
  HostSetLogHook({});
  std::string text;
  // Keeps the low byte of each character, which is enough to find "line:" and the digits after it.
  for (char16_t c : HostLogText()) text.push_back(char(c));
  std::vector<int> seen = DumpedLines(text);
  // The new blocks may fall before or behind the dump's position, so their lines, from 500 up, are
  // left out of the comparison.
  seen.erase(std::remove_if(seen.begin(), seen.end(), [](int line) { return line >= 500; }), seen.end());
  std::vector<int> expected;
  for (int line = 1; line <= 200; line++) {
    if (line != 17 && (line < 30 || line > 59)) expected.push_back(line);
  }
  // Line 3 was listed before it was freed.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
}
#endif

// A seeded mix of allocations, resizes and frees with a full check after every step; the
// heap must end with every obtained region given back.
class ZkHeapSoak : public ::testing::TestWithParam<int> {};

TEST_P(ZkHeapSoak, EveryStepLeavesASoundHeap) {
  const int mode = GetParam();  // 0 TLSF, 1 first fit, 2 TLSF with separate information
  const int separate = mode == 2 ? 1 : 0;
  HeapFixture f(mode == 1 ? kHeapFirstFit : kHeapTLSF, 0, 0, separate);
  struct Live {
    void* pointer;
    uint64_t size;
    uint8_t fill;
  };
  std::vector<Live> live;
  // A fixed seed and plain remainders, with no library distributions, give the same sequence with
  // every standard library, so a failing step can be repeated. Each mode has its own seed.
  std::mt19937 random(20240601u + unsigned(mode));
  // Out of 100 sizes about 60 are at most 256 bytes, 30 lie in 257 to 8256, 9 in 8193 to 78192 and
  // 1 in 70001 to 470000. A size is never 0, so a null result in the loop is a real failure.
  auto pickSize = [&]() -> uint64_t {
    const unsigned roll = random() % 100;
    if (roll < 60) return 1 + random() % 256;
    if (roll < 90) return 257 + random() % 8000;
    if (roll < 99) return 8193 + random() % 70000;
    return 70001 + random() % 400000;
  };
  // With separate information the pointer kept in `live` is a tag, and the data is found through
  // it.
  auto userOf = [&](void* p) { return separate ? static_cast<MemTag*>(p)->UserAddress : static_cast<uint8_t*>(p); };
  auto verify = [&](const Live& l) {
    const uint8_t* data = userOf(l.pointer);
    for (uint64_t i = 0; i < l.size; i++) {
      // Byte i must be fill + i modulo 256. A pattern that counts up also shows data copied to a
      // shifted place, which one repeated value would not.
      if (data[i] != uint8_t(l.fill + i)) {
        ADD_FAILURE() << "block contents damaged at byte " << i;
        return;
      }
    }
  };
  auto fill = [&](Live& l) {
    uint8_t* data = userOf(l.pointer);
    for (uint64_t i = 0; i < l.size; i++) data[i] = uint8_t(l.fill + i);
  };
  const int kSteps = 12000;
  // A failure inside a lambda only leaves that lambda, so the loop asks HasFailure before each
  // step and stops at the first damage.
  for (int step = 0; step < kSteps && !HasFailure(); step++) {
    const unsigned action = random() % 100;
    // Allocations are a little more frequent than frees, so the heap fills up. At 300 live blocks
    // the allocation share turns into frees as well.
    if (live.empty() || (action < 45 && live.size() < 300)) {
      const uint64_t alignment = random() % 8 == 0 ? uint64_t(32) << (random() % 3) : 0;
      const int fromTop = mode == 1 ? int(random() % 2) : 0;
      // The pointer comes first in the braces, so its random size is drawn before the fill value,
      // an order the language guarantees for such lists. The size is set to 0 here and read back
      // from the heap below.
      Live l{AllocateMemory(&f.heap, pickSize(), alignment, fromTop, "Soak.cpp", step, 0), 0, uint8_t(random())};
      ASSERT_NE(l.pointer, nullptr) << "step " << step;
      l.size = GetAllocSize(l.pointer, separate);
      if (alignment != 0) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(userOf(l.pointer)) % alignment, 0u);
      }
      fill(l);
      live.push_back(l);
    } else if (action < 80) {
      const size_t index = random() % live.size();
      verify(live[index]);
      FreeMemory(live[index].pointer, separate);
      // Moves the last entry into the gap; the order of `live` has no meaning.
      live[index] = live.back();
      live.pop_back();
    } else {
      Live& l = live[random() % live.size()];
      verify(l);
      // One resize in four keeps the size, to reach the path that only restamps the block.
      const uint64_t size = random() % 4 == 0 ? l.size : pickSize();
      void* resized = ReallocMemory(l.pointer, separate, size, 0, "Soak.cpp", step);
      ASSERT_NE(resized, nullptr) << "step " << step;
      l.pointer = resized;
      // Only the bytes common to the old and the new size must survive. From 1000 to 300 bytes,
      // 300 are checked; from 300 to 1000, also 300. After that the whole block gets its pattern
      // again.
      const uint64_t kept = size < l.size ? size : l.size;
      l.size = kept;
      verify(l);
      l.size = size;
      fill(l);
    }
    ASSERT_EQ(HeapErrorCheck(&f.heap), 0);
  }
  for (const Live& l : live) {
    verify(l);
    FreeMemory(l.pointer, separate);
  }
  EXPECT_EQ(HeapErrorCheck(&f.heap), 0);
  // Every block is freed by now, so a tag or a size still counted as in use would be an error in
  // the heap's bookkeeping.
  EXPECT_EQ(f.heap.UseTagNum, 0);
  EXPECT_EQ(f.heap.TotalUseSize, 0u);
  EXPECT_EQ(f.heap.regions, nullptr);
  EXPECT_EQ(f.pages.live, 0) << "obtained regions not given back";
}

// The mode number is the index into the names, so a new mode needs an entry here as well as a
// value in the list below.
std::string SoakModeName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"Tlsf", "FirstFit", "TlsfSeparate"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, ZkHeapSoak, ::testing::Values(0, 1, 2), SoakModeName);

#if defined(MORVANE_HOST_BUILD)
// Runs in the child process of the death test. If `run` comes back, the child does not exit as
// expected and the case fails.
void RunUntilStopped(void (*run)(HeapFixture& f)) {
  HostLogClear();
  HeapFixture f(kHeapTLSF, 64 * 1024);
  run(f);
}

// Consistency failures end the process with -1 after logging their message. (The Windows
// build checks the same stops through child processes in ZkMemoryTest.)
TEST(ZkHeapDeathTest, FailuresStopTheProcessWithTheirMessage) {
  struct Case {
    const char* name;
    void (*run)(HeapFixture& f);
    const char* message;  // a part of the logged text (the stand-in log copies it to stderr)
  };
  const Case cases[] = {
      {"double free",
       [](HeapFixture& f) {
         void* p = f.Alloc(16);
         // The second block keeps the freed one from merging with the free rest, so its tag still
         // stands there, marked as free.
         f.Alloc(16);
         FreeMemory(p, 0);
         FreeMemory(p, 0);
       },
       "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました"},
      {"overrun into the guard bytes",
       [](HeapFixture& f) {
         uint8_t* p = static_cast<uint8_t*>(f.Alloc(16));
         // 16 bytes fill the user area completely, so p[16] is the first byte of the back guard.
         // With a request of 1 byte the same distance would be needed: the slack before it is not
         // guarded.
         p[16] = 0;
         FreeMemory(p, 0);
       },
       "FreeMemory Error : デバッグ領域の破壊を確認しました"},
      {"same-size resize of a freed block",
       [](HeapFixture& f) {
         void* p = f.Alloc(40);
         f.Alloc(40);
         FreeMemory(p, 0);
         ReallocMemory(p, 0, 40, 0, nullptr, 0);
       },
       "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました"},
      {"check finds an overrun",
       [](HeapFixture& f) {
         uint8_t* p = static_cast<uint8_t*>(f.Alloc(100));
         // The user area starts 144 bytes after the tag, so this is byte 124, inside the guard at
         // 112 to 127. The bytes from p - 4 on hold the distance and stay intact.
         p[-20] = 1;  // the front guard
         HeapErrorCheck(&f.heap);
       },
       "HeapErrorCheck Error : デバッグ領域の破壊を確認しました"},
      {"size of a freed block",
       [](HeapFixture& f) {
         void* p = f.Alloc(40);
         f.Alloc(40);
         FreeMemory(p, 0);
         GetAllocSize(p, 0);
       },
       "GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exit status keeps only 8 bits, so -1 arrives as 255. The message is matched as a regular
    // expression anywhere in stderr. The damage stays in the child, so the next case starts on a
    // sound heap.
    EXPECT_EXIT(RunUntilStopped(c.run), ::testing::ExitedWithCode(255), c.message);
  }
}
#endif

}  // namespace
