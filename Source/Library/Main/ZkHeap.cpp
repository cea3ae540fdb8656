// ZkHeap: the heap manager's pure core (see ZkHeap.h): regions, tags, first fit and TLSF,
// split and merge, growth through the page callbacks, the consistency check and the dumps.
//
// Block layout inside a region (W = alignment, a multiple of 16):
//   tag (112) | guard 0xAA (16) | ... | distance word (4) | user area (size rounded up to W)
//   | slack (< 16 when split) | guard 0xAA (16)
// The user address U is the first multiple of W at least 132 bytes after the tag, and the
// uint32 just before it holds U - tag, so a user pointer leads back to its tag.
// With separate information the tags and region records are array entries, the region holds
// user data only, there are no guards, and the tag itself stands for the block.
//
// Locking: every operation that changes a heap holds its lock. No log line is written while
// it is held except on the way to ending the process (see Heap::DeferNotices), so a log that
// allocates under its own lock cannot deadlock against an allocation that logs.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkHeap.cpp"

#include "ZkHeap.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZkChar.h"
#include "ZkCommon.h"
#include "ZkLog.h"
#include "ZkPrint.h"

// Small steps of the allocate and free paths, taken on every call: inlined so that a call
// runs as one stretch of straight code.
#define ZK_HOT_INLINE [[gnu::always_inline]] inline

namespace {

constexpr uint32_t kMagic = 0x4D454D5Au;  // the bytes "ZMEM"
constexpr uint64_t kTagBytes = 112;
constexpr uint64_t kGuardBytes = 16;
constexpr uint64_t kUserOffset = 132;       // tag, front guard and distance word
constexpr uint64_t kTopFitOverhead = 148;   // the same plus the back guard
constexpr uint64_t kTlsfOverhead = 192;     // a block's own overhead counted by TLSF
constexpr uint64_t kSplitMin = 191;         // a split-off free tag needs more than this
constexpr uint64_t kSeparateSplitMin = 15;  // the same with separate information
constexpr uint64_t kMinRegion = 320;
constexpr uint8_t kGuardFill = 0xAA;
constexpr uint64_t kGrowStep = 0x100000;
constexpr uint64_t kSmallRegionRequest = 0x100010;
// Requests above this are refused before any size arithmetic could wrap.
constexpr uint64_t kSizeLimit = uint64_t(1) << 62;
// What a region's own record and the rounding of its ends take from an obtained region.
constexpr uint64_t kRegionOverhead = (sizeof(HeapMemInfo) + 15) / 16 * 16 + 32;

constexpr size_t kDumpHeadBytes = 512;
constexpr char kDumpFormat[] =
    "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  "
    "addr:%016llx";

// Units are the heap's alignment or a caller's (multiples of 16, nearly always powers of
// two, where a mask gives the same result as the division without its cost).
ZK_HOT_INLINE uint64_t RoundUp(uint64_t value, uint64_t unit) {
  if ((unit & (unit - 1)) == 0) return (value + unit - 1) & ~(unit - 1);
  return (value + unit - 1) / unit * unit;
}
ZK_HOT_INLINE uint64_t RoundDown(uint64_t value, uint64_t unit) {
  if ((unit & (unit - 1)) == 0) return value & ~(unit - 1);
  return value / unit * unit;
}
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uint8_t* Ptr(uintptr_t value) { return reinterpret_cast<uint8_t*>(value); }
unsigned long long Hex(const void* p) { return static_cast<unsigned long long>(Addr(p)); }

// The heap's own lock, unless its owner serialises every call (Heap::OwnerLocks). The
// macro keeps the caller's line in the lock's record.
#define ZK_ENTER_HEAP_LOCK(h) \
  do {                           \
    if (!(h)->OwnerLocks) ZK_ENTER_LOCK(&(h)->lock); \
  } while (0)
void LeaveHeapLock(Heap* h) {
  if (!h->OwnerLocks) LeaveTracedLock(&h->lock);
}

bool IsUsed(const MemTag* t) { return (t->flags & kMemTagUsed) != 0; }
uint8_t* BlockEnd(const MemTag* t) { return t->AllocAddress + t->Size; }
uint32_t TagId(const MemTag* t) { return uint32_t(t->idHigh) << 16 | t->idLow; }
int TagLine(const MemTag* t) { return int(uint32_t(t->flags & kMemTagLineHighMask) << 16 | t->line); }
int ClassKey(uint64_t size) {
  int fli, sli;
  GetTlsfClass(size, &fli, &sli);
  return fli * 32 + sli;
}

ZK_HOT_INLINE MemTag* TagOf(void* pointer, int separate) {
  if (separate) return static_cast<MemTag*>(pointer);
  uint32_t distance;
  std::memcpy(&distance, static_cast<uint8_t*>(pointer) - 4, sizeof(distance));
  return reinterpret_cast<MemTag*>(static_cast<uint8_t*>(pointer) - distance);
}

// Copies `count` (at most 17) bytes in fixed-size pieces, overlapping where the count is not
// a multiple of the piece: a copy of a variable length would be a call into the C runtime.
ZK_HOT_INLINE void CopyShortText(char* to, const char* from, size_t count) {
  if (count >= 8) {
    std::memcpy(to, from, 8);
    if (count > 16) std::memcpy(to + 8, from + 8, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    for (size_t i = 0; i < count; i++) to[i] = from[i];
  }
}

// strlen, sixteen bytes at a time (the C runtime's may go a byte at a time, and every block
// made measures its caller's file name). The blocks read are aligned, so the last one, which
// holds the terminator, never reaches into another page. Kept out of line, so that the
// compiler never sees it read past a literal of known length. The sanitizer build, which
// checks every byte read, and a processor without SSE2 take the C runtime's.
[[gnu::noinline]] size_t TextLength(const char* text) {
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__)
  // The first block read starts at the aligned address at or below the text, and the bytes
  // before the text are shifted out of the mask.
  const auto zeroBytes = [](const char* block) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
  };
  const char* block = reinterpret_cast<const char*>(Addr(text) & ~uintptr_t(15));
  const uint32_t first = zeroBytes(block) >> (Addr(text) & 15);
  if (first != 0) return size_t(std::countr_zero(first));
  for (;;) {
    block += 16;
    const uint32_t zeros = zeroBytes(block);
    if (zeros != 0) return size_t(block - text) + size_t(std::countr_zero(zeros));
  }
#else
  return std::strlen(text);
#endif
}

ZK_HOT_INLINE void SetName(MemTag* t, const char* text, bool tail) {
  static_assert(sizeof(t->name) == 18, "name length");
  std::memset(t->name, 0, sizeof(t->name));
  const size_t length = TextLength(text);
  const size_t keep = length > sizeof(t->name) - 1 ? sizeof(t->name) - 1 : length;
  CopyShortText(t->name, tail ? text + (length - keep) : text, keep);
}

ZK_HOT_INLINE void SetLine(MemTag* t, int line) {
  if (line < 0) line = 0;
  t->line = uint16_t(line & 0xFFFF);
  t->flags = uint8_t((t->flags & ~kMemTagLineHighMask) | ((line >> 16) & kMemTagLineHighMask));
}

ZK_HOT_INLINE void StampId(Heap* h, MemTag* t) {
  const uint32_t id = h->idCounter;
  h->idCounter = (id + 1) & 0xFFFFFF;
  t->idHigh = uint8_t(id >> 16);
  t->idLow = uint16_t(id & 0xFFFF);
  t->time = h->clock;
}

ZK_HOT_INLINE void FillGuardBytes(const Heap* h, MemTag* t) {
  if (h->UseSeparateInfo) return;
  std::memset(t->AllocAddress + kTagBytes, kGuardFill, kGuardBytes);
  std::memset(BlockEnd(t) - kGuardBytes, kGuardFill, kGuardBytes);
}

// Both guards read as two words each.
ZK_HOT_INLINE bool CheckGuardBytes(const Heap* h, const MemTag* t) {
  if (h->UseSeparateInfo) return true;
  constexpr uint64_t kGuardWord = 0xAAAAAAAAAAAAAAAAull;
  static_assert(kGuardBytes == 16 && uint8_t(kGuardWord) == kGuardFill, "guard words");
  const uint8_t* front = t->AllocAddress + kTagBytes;
  const uint8_t* back = BlockEnd(t) - kGuardBytes;
  uint64_t words[4];
  std::memcpy(&words[0], front, 16);
  std::memcpy(&words[2], back, 16);
  return ((words[0] ^ kGuardWord) | (words[1] ^ kGuardWord) | (words[2] ^ kGuardWord) | (words[3] ^ kGuardWord)) == 0;
}

size_t FormatTagLine(const MemTag* t, char* buffer, size_t bufferSize) {
  if (bufferSize == 0) return 0;
  buffer[0] = '\0';
  if ((t->flags & kMemTagNoDump) != 0 || bufferSize < kMemTagLineMax) return 0;
  // The library's own printf, ASCII in and out: a short format and no text to convert, so
  // it allocates nothing (this runs on the way to a stop as well).
  const int32_t written =
      CodeStr_PrintN(TCF_ASCII, 0, TCF_ASCII, TCF_UTF16LE, buffer, kDumpHeadBytes, kDumpFormat, int(int32_t(t->Size)),
                     double(float(t->Size) / 1024.0f), int(int32_t(t->userSize)), double(float(t->userSize) / 1024.0f),
                     int(t->time), t->name, TagLine(t), int(TagId(t)), static_cast<unsigned long long>(Addr(t->UserAddress)));
  size_t length = written < 0 ? 0 : size_t(written);
  std::memcpy(buffer + length, "  data:[", 8);
  length += 8;
  // The data bytes are read only inside the block itself, so that a damaged tag on the way
  // to a stop cannot send the dump into foreign memory.
  uint64_t count = t->userSize < 16 ? t->userSize : 16;
  if (t->UserAddress < t->AllocAddress || t->UserAddress + count > BlockEnd(t)) count = 0;
  static const char kHex[] = "0123456789abcdef";
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t byte = t->UserAddress[i];
    buffer[length++] = kHex[byte >> 4];
    buffer[length++] = kHex[byte & 15];
    buffer[length++] = ' ';
  }
  if (buffer[length - 1] == ' ') length--;
  std::memcpy(buffer + length, "]\n", 3);
  return length + 2;
}

void LogTagLine(const MemTag* t) {
  char line[kMemTagLineMax];
  if (FormatTagLine(t, line, sizeof(line)) > 0) AppendLogTextSJIS(line);
}

// The end of every consistency failure: the message is logged by the caller, then the
// block's line (when a block is at fault), then the process ends. Nothing here allocates.
[[noreturn]] void StopWithTag(const MemTag* t) {
  if (t != nullptr) LogTagLine(t);
  HeapPF_EndProcess();
}

// --- separate-information records ---------------------------------------------------

MemTag* TakeSeparateTag(Heap* h) {
  MemTag* t = h->sepTagSpare;
  if (t == nullptr) return nullptr;
  h->sepTagSpare = t->Next;
  h->SepTagArrayUseNum++;
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  return t;
}

void ReturnSeparateTag(Heap* h, MemTag* t) {
  // The record keeps its magic and loses its used bit, so a second free of it is reported
  // as such.
  t->flags = uint8_t(t->flags & ~kMemTagUsed);
  t->Next = h->sepTagSpare;
  h->sepTagSpare = t;
  h->SepTagArrayUseNum--;
}

HeapMemInfo* TakeSeparateRegion(Heap* h) {
  HeapMemInfo* r = h->sepHeapMemSpare;
  if (r == nullptr) return nullptr;
  h->sepHeapMemSpare = r->next;
  h->SepHeapMemArrayUseNum++;
  return r;
}

void ReturnSeparateRegion(Heap* h, HeapMemInfo* r) {
  r->next = h->sepHeapMemSpare;
  h->sepHeapMemSpare = r;
  h->SepHeapMemArrayUseNum--;
}

// --- tag list -------------------------------------------------------------------------

void TagListPushFront(Heap* h, MemTag* t) {
  t->Prev = nullptr;
  t->Next = h->firstTag;
  if (h->firstTag != nullptr) {
    h->firstTag->Prev = t;
  } else {
    h->lastTag = t;
  }
  h->firstTag = t;
}

ZK_HOT_INLINE void TagListInsertAfter(Heap* h, MemTag* after, MemTag* t) {
  t->Prev = after;
  t->Next = after->Next;
  if (after->Next != nullptr) {
    after->Next->Prev = t;
  } else {
    h->lastTag = t;
  }
  after->Next = t;
}

ZK_HOT_INLINE void TagListRemove(Heap* h, MemTag* t) {
  if (t->Prev != nullptr) {
    t->Prev->Next = t->Next;
  } else {
    h->firstTag = t->Next;
  }
  if (t->Next != nullptr) {
    t->Next->Prev = t->Prev;
  } else {
    h->lastTag = t->Prev;
  }
}

// --- used list and first-fit free list (both in tag-list order) ------------------------

ZK_HOT_INLINE void ListInsertAfter(MemTag*& head, MemTag*& tail, MemTag* after, MemTag* t) {
  t->listPrev = after;
  t->listNext = after != nullptr ? after->listNext : head;
  if (t->listNext != nullptr) {
    t->listNext->listPrev = t;
  } else {
    tail = t;
  }
  if (after != nullptr) {
    after->listNext = t;
  } else {
    head = t;
  }
}

ZK_HOT_INLINE void ListRemove(MemTag*& head, MemTag*& tail, MemTag* t) {
  if (t->listPrev != nullptr) {
    t->listPrev->listNext = t->listNext;
  } else {
    head = t->listNext;
  }
  if (t->listNext != nullptr) {
    t->listNext->listPrev = t->listPrev;
  } else {
    tail = t->listPrev;
  }
  t->listPrev = t->listNext = nullptr;
}

void ListReplace(MemTag*& head, MemTag*& tail, MemTag* old, MemTag* t) {
  t->listPrev = old->listPrev;
  t->listNext = old->listNext;
  if (old->listPrev != nullptr) {
    old->listPrev->listNext = t;
  } else {
    head = t;
  }
  if (old->listNext != nullptr) {
    old->listNext->listPrev = t;
  } else {
    tail = t;
  }
  old->listPrev = old->listNext = nullptr;
}

// After the nearest tag before `t` in the tag list whose used bit equals `used`. Free tags
// never touch, so within a region this looks back at most two tags for a used neighbour.
ZK_HOT_INLINE MemTag* NearestPreceding(MemTag* t, bool used) {
  MemTag* p = t->Prev;
  while (p != nullptr && IsUsed(p) != used) p = p->Prev;
  return p;
}

ZK_HOT_INLINE void LinkUsedTag(Heap* h, MemTag* t) {
  ListInsertAfter(h->usedHead, h->usedTail, NearestPreceding(t, true), t);
}

ZK_HOT_INLINE void UnlinkUsedTag(Heap* h, MemTag* t) {
  // An open walk never holds a tag that leaves the used list: it moves on to the next one.
  for (HeapTagWalk* w = h->walks; w != nullptr; w = w->link) {
    if (w->next == t) w->next = t->listNext;
  }
  ListRemove(h->usedHead, h->usedTail, t);
}

void UnlinkFreeTagList(Heap* h, MemTag* t) { ListRemove(h->freeHead, h->freeTail, t); }

// --- TLSF lists ---------------------------------------------------------------------------

ZK_HOT_INLINE void LinkFreeTagTLSF(Heap* h, MemTag* t) {
  int fli, sli;
  GetTlsfClass(t->Size, &fli, &sli);
  t->FLI = uint8_t(fli);
  t->SLI = uint8_t(sli);
  MemTag*& head = h->tlsfHeads[fli][sli];
  t->listPrev = nullptr;
  t->listNext = head;
  if (head != nullptr) head->listPrev = t;
  head = t;
  h->tlsfSecondBitmap[fli] |= 1u << sli;
  h->tlsfFirstBitmap |= uint64_t(1) << fli;
}

ZK_HOT_INLINE void UnlinkFreeTagTLSF(Heap* h, MemTag* t) {
  const int fli = t->FLI, sli = t->SLI;
  if (t->listPrev != nullptr) {
    t->listPrev->listNext = t->listNext;
  } else {
    h->tlsfHeads[fli][sli] = t->listNext;
  }
  if (t->listNext != nullptr) t->listNext->listPrev = t->listPrev;
  t->listPrev = t->listNext = nullptr;
  if (h->tlsfHeads[fli][sli] == nullptr) {
    h->tlsfSecondBitmap[fli] &= ~(1u << sli);
    if (h->tlsfSecondBitmap[fli] == 0) h->tlsfFirstBitmap &= ~(uint64_t(1) << fli);
  }
}

ZK_HOT_INLINE void UnlinkFree(Heap* h, MemTag* t) {
  if (h->allocType == kHeapTLSF) {
    UnlinkFreeTagTLSF(h, t);
  } else {
    UnlinkFreeTagList(h, t);
  }
}

// Size of the request that TLSF looks up: the user area, the block's own overhead and the
// worst alignment loss, so that any tag of a higher class fits.
ZK_HOT_INLINE uint64_t TlsfNeeded(const Heap* h, uint64_t f, uint64_t w) {
  return RoundDown(f + (h->UseSeparateInfo ? 0 : kTlsfOverhead) + 2 * w - 1, w);
}

// Head of the first non-empty list of a class above `needed`'s; null when there is none.
// `tooLarge` is set when no class lies above.
ZK_HOT_INLINE MemTag* TlsfFind(const Heap* h, uint64_t needed, bool* tooLarge) {
  int fli, sli;
  GetTlsfClass(needed, &fli, &sli);
  if (++sli == 32) {
    sli = 0;
    fli++;
  }
  if (fli >= 64) {
    *tooLarge = true;
    return nullptr;
  }
  uint32_t second = h->tlsfSecondBitmap[fli] & (~0u << sli);
  if (second == 0) {
    const uint64_t first = fli < 63 ? h->tlsfFirstBitmap & (~uint64_t(0) << (fli + 1)) : 0;
    if (first == 0) return nullptr;
    fli = LowestBitIndex(first);
    second = h->tlsfSecondBitmap[fli];
  }
  return h->tlsfHeads[fli][LowestBitIndex(second)];
}

// --- tags ---------------------------------------------------------------------------------

// Every field is written (a whole-tag clear first would be a second pass over it).
ZK_HOT_INLINE void InitTag(Heap* h, MemTag* t, uint8_t* block, uint64_t size, HeapMemInfo* region, uint8_t flags) {
  static_assert(sizeof(MemTag) == 4 + 18 + 4 + 2 + 2 + 2 + 8 * 10, "every MemTag field is written below");
  t->magic = kMagic;
  std::memset(t->name, 0, sizeof(t->name));
  t->flags = flags;
  t->FLI = 0;
  t->SLI = 0;
  t->idHigh = 0;
  t->idLow = 0;
  t->time = 0;
  t->line = 0;
  t->Size = size;
  t->AllocAddress = block;
  t->UserAddress = nullptr;
  t->userSize = 0;
  t->Prev = nullptr;
  t->Next = nullptr;
  t->listPrev = nullptr;
  t->listNext = nullptr;
  t->heap = h;
  t->UseHeapMem = region;
}

ZK_HOT_INLINE void InitFreeTag(Heap* h, MemTag* t, uint8_t* block, uint64_t size, HeapMemInfo* region, uint8_t flags) {
  InitTag(h, t, block, size, region, flags);
  std::memcpy(t->name, "Free", 4);  // after InitTag's zeros
  StampId(h, t);
}

ZK_HOT_INLINE void MarkUsed(Heap* h, MemTag* t, uint8_t* user, uint64_t size, const char* file, int line, int flag) {
  t->magic = kMagic;
  t->flags = uint8_t((t->flags & (kMemTagHasNext | kMemTagHasPrev)) | kMemTagUsed | (flag != 0 ? kMemTagNoDump : 0));
  if (file != nullptr) {
    SetName(t, file, true);
  } else {
    std::memset(t->name, 0, sizeof(t->name));
    std::memcpy(t->name, "NoName", 6);
  }
  SetLine(t, line);
  StampId(h, t);
  t->userSize = size;
  t->UserAddress = user;
  t->heap = h;
  if (!h->UseSeparateInfo) {
    const uint32_t distance = uint32_t(user - reinterpret_cast<uint8_t*>(t));
    std::memcpy(user - 4, &distance, sizeof(distance));
  }
}

// Turns (part of) the free tag `p` into a used block whose user area starts at `user`.
ZK_HOT_INLINE MemTag* CarveMemTag(Heap* h, MemTag* p, uint8_t* user, uint64_t size, uint64_t f, uint64_t w, int fromTop,
                    const char* file, int line, int flag) {
  const bool separate = h->UseSeparateInfo != 0;
  if (separate && h->sepTagSpare == nullptr) return nullptr;
  HeapMemInfo* region = p->UseHeapMem;
  h->UseTagNum++;
  region->UseMemTagCount++;
  uint8_t* const end = BlockEnd(p);
  MemTag* used = p;
  if (!fromTop) {
    uint8_t* const restStart = separate ? user + f : Ptr(RoundUp(Addr(user) + f + kGuardBytes, 16));
    const bool split =
        restStart < end && uint64_t(end - restStart) > (separate ? kSeparateSplitMin : kSplitMin);
    if (!split) {
      UnlinkFree(h, p);
      h->FreeTagNum--;
    }
    // The tag's ID comes before the rest's (IDs count tags in the order they are made).
    MarkUsed(h, p, user, size, file, line, flag);
    if (split) {
      MemTag* rest = separate ? TakeSeparateTag(h) : reinterpret_cast<MemTag*>(restStart);
      InitFreeTag(h, rest, restStart, uint64_t(end - restStart), region,
                  uint8_t(kMemTagHasPrev | (p->flags & kMemTagHasNext)));
      TagListInsertAfter(h, p, rest);
      p->flags |= kMemTagHasNext;
      p->Size = uint64_t(restStart - p->AllocAddress);
      FillGuardBytes(h, p);
      FillGuardBytes(h, rest);
      // The rest takes the tag's place among the free tags.
      if (h->allocType == kHeapTLSF) {
        UnlinkFreeTagTLSF(h, p);
        LinkFreeTagTLSF(h, rest);
      } else {
        ListReplace(h->freeHead, h->freeTail, p, rest);
      }
    }
    LinkUsedTag(h, p);
  } else {
    uint8_t* const usedStart = separate ? user : Ptr(RoundDown(Addr(user) - kUserOffset, w));
    // With a large alignment the rounded-down tag can fall below the free tag: no split then.
    const bool split = usedStart > p->AllocAddress &&
                       uint64_t(usedStart - p->AllocAddress) > (separate ? kSeparateSplitMin : kSplitMin);
    if (split) {
      used = separate ? TakeSeparateTag(h) : reinterpret_cast<MemTag*>(usedStart);
      InitTag(h, used, usedStart, uint64_t(end - usedStart), region,
              uint8_t(kMemTagHasPrev | (p->flags & kMemTagHasNext)));
      MarkUsed(h, used, user, size, file, line, flag);
      TagListInsertAfter(h, p, used);
      p->flags |= kMemTagHasNext;
      p->Size = uint64_t(usedStart - p->AllocAddress);
      FillGuardBytes(h, p);
      FillGuardBytes(h, used);
      LinkUsedTag(h, used);
    } else {
      UnlinkFree(h, p);
      h->FreeTagNum--;
      MarkUsed(h, p, user, size, file, line, flag);
      LinkUsedTag(h, p);
    }
  }
  h->TotalFreeSize -= used->Size;
  h->TotalUseSize += used->Size;
  return used;
}

void SubRegion(Heap* h, HeapMemInfo* info);

// Frees a used tag and merges it with free neighbours of its region. With `keepRegion` the
// tag keeps its address (no merge with the preceding tag) and its region stays.
ZK_HOT_INLINE void ReleaseMemTag(Heap* h, MemTag* t, bool keepRegion) {
  HeapMemInfo* region = t->UseHeapMem;
  h->UseTagNum--;
  region->UseMemTagCount--;
  h->FreeTagNum++;
  h->TotalUseSize -= t->Size;
  h->TotalFreeSize += t->Size;
  t->flags = uint8_t(t->flags & ~kMemTagUsed);
  UnlinkUsedTag(h, t);
  const bool tlsf = h->allocType == kHeapTLSF;
  MemTag* current = t;
  bool inFreeList = false;  // first fit: `current` holds a place in the free list
  if (!keepRegion && (t->flags & kMemTagHasPrev) != 0 && !IsUsed(t->Prev)) {
    MemTag* before = t->Prev;
    if (tlsf) UnlinkFreeTagTLSF(h, before);
    before->Size += t->Size;
    before->flags = uint8_t((before->flags & ~kMemTagHasNext) | (t->flags & kMemTagHasNext));
    TagListRemove(h, t);
    if (h->UseSeparateInfo) ReturnSeparateTag(h, t);
    h->FreeTagNum--;
    current = before;
    inFreeList = !tlsf;
  }
  if ((current->flags & kMemTagHasNext) != 0 && !IsUsed(current->Next)) {
    MemTag* after = current->Next;
    if (tlsf) {
      UnlinkFreeTagTLSF(h, after);
    } else if (inFreeList) {
      UnlinkFreeTagList(h, after);
    } else {
      ListReplace(h->freeHead, h->freeTail, after, current);
      inFreeList = true;
    }
    current->Size += after->Size;
    current->flags = uint8_t((current->flags & ~kMemTagHasNext) | (after->flags & kMemTagHasNext));
    TagListRemove(h, after);
    if (h->UseSeparateInfo) ReturnSeparateTag(h, after);
    h->FreeTagNum--;
  }
  if (tlsf) {
    LinkFreeTagTLSF(h, current);
  } else if (!inFreeList) {
    ListInsertAfter(h->freeHead, h->freeTail, NearestPreceding(current, false), current);
  }
  if (!keepRegion && region->UseMemTagCount == 0 && (region->flags & 1) != 0) SubRegion(h, region);
}

void SubRegion(Heap* h, HeapMemInfo* info) {
  if (info->UseMemTagCount != 0) {
    AppendLogFormatW(ZK_W("SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  HeapMemInfo->UseMemTagCount:%d"),
                     info->UseMemTagCount);
    StopWithTag(nullptr);
  }
  MemTag* t = info->firstTag;
  if (IsUsed(t)) {
    AppendLogFormatW(ZK_W("SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした"));
    StopWithTag(t);
  }
  if (t->UseHeapMem != info) {
    AppendLogFormatW(ZK_W("SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません MemTag->UseHeapMem:0x%ll016x  HeapMemInfo:0x%ll016x"),
                     Hex(t->UseHeapMem), Hex(info));
    StopWithTag(t);
  }
  if ((t->flags & kMemTagHasNext) != 0) {
    AppendLogFormatW(ZK_W("SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります"));
    StopWithTag(t);
  }
  h->FreeTagNum--;
  h->TotalFreeSize -= t->Size;
  TagListRemove(h, t);
  UnlinkFree(h, t);
  if (h->UseSeparateInfo) ReturnSeparateTag(h, t);
  if (info->prev != nullptr) {
    info->prev->next = info->next;
  } else {
    h->regions = info->next;
  }
  if (info->next != nullptr) info->next->prev = info->prev;
  // The record may lie inside the region, so take what the callback needs first.
  HeapSystemBlock systemBlock = info->systemBlock;
  const bool obtained = (info->flags & 1) != 0;
  if (h->UseSeparateInfo) ReturnSeparateRegion(h, info);
  if (obtained) h->pageFree(h->userParam, &systemBlock);
}

int AttachRegion(Heap* h, void* address, uint64_t size) {
  const bool separate = h->UseSeparateInfo != 0;
  HeapSystemBlock systemBlock = {};
  uint8_t* raw;
  uint64_t rawSize;
  if (address != nullptr) {
    if (size == 0) return -1;
    raw = static_cast<uint8_t*>(address);
    rawSize = size;
  } else {
    if (!h->autoGrow) return -1;
    const uint64_t request = size < 0x100000 ? kSmallRegionRequest : RoundUp(size, 16) + 16;
    if (h->pageAlloc(h->userParam, &systemBlock, request) < 0) {
      h->notices.growFailures++;
      return -1;
    }
    raw = static_cast<uint8_t*>(h->pageAddress(h->userParam, &systemBlock));
    rawSize = h->pageSize(h->userParam, &systemBlock);
  }
  const bool obtained = address == nullptr;
  uint8_t* const alignedStart = Ptr(RoundUp(Addr(raw), 16));
  uint8_t* const alignedEnd = Ptr(RoundDown(Addr(raw) + rawSize, 16));
  const uint64_t alignedSize = alignedEnd > alignedStart ? uint64_t(alignedEnd - alignedStart) : 0;
  HeapMemInfo* info = nullptr;
  MemTag* first = nullptr;
  bool refused = alignedSize == 0;
  if (!separate && alignedSize < kMinRegion) {
    h->notices.tooSmallSize = int64_t(rawSize);
    refused = true;
  }
  if (!refused && separate) {
    info = TakeSeparateRegion(h);
    first = info != nullptr ? TakeSeparateTag(h) : nullptr;
    if (first == nullptr) {
      if (info != nullptr) ReturnSeparateRegion(h, info);
      refused = true;
    }
  }
  if (refused) {
    if (obtained) h->pageFree(h->userParam, &systemBlock);
    return -1;
  }
  if (!separate) info = reinterpret_cast<HeapMemInfo*>(alignedStart);
  std::memset(static_cast<void*>(info), 0, sizeof(*info));
  info->flags = obtained ? 1u : 0u;
  info->systemBlock = systemBlock;
  info->rawAddress = raw;
  info->rawSize = rawSize;
  info->alignedStart = alignedStart;
  info->alignedSize = alignedSize;
  info->usableStart = separate ? alignedStart : Ptr(RoundUp(Addr(alignedStart) + sizeof(HeapMemInfo), 16));
  info->usableSize = uint64_t(alignedEnd - info->usableStart);
  info->next = h->regions;
  if (h->regions != nullptr) h->regions->prev = info;
  h->regions = info;
  if (!separate) first = reinterpret_cast<MemTag*>(info->usableStart);
  InitFreeTag(h, first, info->usableStart, info->usableSize, info, 0);
  FillGuardBytes(h, first);
  info->firstTag = first;
  TagListPushFront(h, first);
  h->FreeTagNum++;
  h->TotalFreeSize += first->Size;
  if (h->allocType == kHeapTLSF) {
    LinkFreeTagTLSF(h, first);
  } else {
    ListInsertAfter(h->freeHead, h->freeTail, nullptr, first);
  }
  return 0;
}

void* AllocateLocked(Heap* h, uint64_t size, uint64_t w, uint64_t f, int fromTop, const char* file, int line,
                     int flag, bool mayGrow);

// Obtains a region large enough for the request and allocates from it.
void* GrowHeap(Heap* h, uint64_t size, uint64_t w, uint64_t f, int fromTop, const char* file, int line, int flag) {
  if (!h->autoGrow) return nullptr;
  const bool separate = h->UseSeparateInfo != 0;
  uint64_t need;
  if (h->allocType == kHeapTLSF) {
    // Up to a class above the looked-up size, so that the new region's tag is found.
    const int target = ClassKey(TlsfNeeded(h, f, w)) + 1;
    need = f;
    while (ClassKey(need) < target) need += need / 100 > kGrowStep ? need / 100 : kGrowStep;
  } else {
    need = f + w + (separate ? 0 : kTopFitOverhead + 16);
  }
  need += kRegionOverhead;
  for (uint64_t unit = h->growthUnit;;) {
    if (AttachRegion(h, nullptr, need + unit) == 0) {
      // The new region fits the request by construction: no second growth.
      return AllocateLocked(h, size, w, f, fromTop, file, line, flag, false);
    }
    unit /= 2;
    if (unit < kGrowStep) return nullptr;
  }
}

ZK_HOT_INLINE uint8_t* FrontUserAddress(const Heap* h, const MemTag* t, uint64_t w) {
  return Ptr(RoundUp(Addr(t->AllocAddress) + (h->UseSeparateInfo ? 0 : kUserOffset), w));
}

// Bytes from `user` to the end of the tag's user room (before the back guard), or -1.
ZK_HOT_INLINE int64_t RoomFrom(const Heap* h, const MemTag* t, const uint8_t* user) {
  const uint8_t* limit = BlockEnd(t) - (h->UseSeparateInfo ? 0 : kGuardBytes);
  return user <= limit ? int64_t(limit - user) : -1;
}

void* AllocateLocked(Heap* h, uint64_t size, uint64_t w, uint64_t f, int fromTop, const char* file, int line,
                     int flag, bool mayGrow) {
  const bool separate = h->UseSeparateInfo != 0;
  MemTag* used = nullptr;
  if (h->allocType == kHeapTLSF) {
    bool tooLarge = false;
    MemTag* t = TlsfFind(h, TlsfNeeded(h, f, w), &tooLarge);
    if (tooLarge) return nullptr;
    if (t != nullptr) {
      uint8_t* user = FrontUserAddress(h, t, w);
      const int64_t room = RoomFrom(h, t, user);
      if (room < 0 || uint64_t(room) < f) {
        AppendLogFormatW(separate ? ZK_W("TLSF カテゴリ構造エラー 1  MemTag->Size %d")
                                  : ZK_W("TLSF カテゴリ構造エラー 2  MemTag->Size %d"),
                         int(int32_t(t->Size)));
        StopWithTag(nullptr);
      }
      used = CarveMemTag(h, t, user, size, f, w, 0, file, line, flag);
      if (used == nullptr) return nullptr;
    }
  } else if (!fromTop) {
    for (MemTag* t = h->freeHead; t != nullptr; t = t->listNext) {
      uint8_t* user = FrontUserAddress(h, t, w);
      const int64_t room = RoomFrom(h, t, user);
      if (room >= 0 && RoundDown(uint64_t(room), w) >= f) {
        used = CarveMemTag(h, t, user, size, f, w, 0, file, line, flag);
        if (used == nullptr) return nullptr;
        break;
      }
    }
  } else {
    for (MemTag* t = h->freeTail; t != nullptr; t = t->listPrev) {
      const uint64_t overhead = separate ? 0 : kTopFitOverhead;
      if (t->Size < overhead || t->Size - overhead < f) continue;
      uint8_t* user = Ptr(RoundDown(Addr(BlockEnd(t)) - (separate ? 0 : kGuardBytes) - f, w));
      if (user < t->AllocAddress + (separate ? 0 : kUserOffset)) continue;
      used = CarveMemTag(h, t, user, size, f, w, 1, file, line, flag);
      if (used == nullptr) return nullptr;
      break;
    }
  }
  if (used != nullptr) return separate ? static_cast<void*>(used) : static_cast<void*>(used->UserAddress);
  return mayGrow ? GrowHeap(h, size, w, f, fromTop, file, line, flag) : nullptr;
}

// The alignment a call works with: the heap's for 0, else a multiple of 16.
ZK_HOT_INLINE uint64_t CallAlignment(const Heap* h, uint64_t alignment) {
  return alignment == 0 ? h->Aligned : RoundUp(alignment, 16);
}

void FlushNotices(Heap* h) {
  if (h->DeferNotices) return;
  HeapNotices notices;
  TakeHeapNotices(h, &notices);
  LogHeapNotices(&notices);
}

}  // namespace

void GetTlsfClass(uint64_t size, int* fli, int* sli) {
  const int high = size == 0 ? 0 : HighestBitIndex(size);
  const uint64_t rest = size & ~(uint64_t(1) << high);
  *fli = high;
  *sli = int(high >= 5 ? rest >> (high - 5) : rest << (5 - high));
}

int LowestBitIndex(uint64_t value) { return value == 0 ? -1 : std::countr_zero(value); }

int HighestBitIndex(uint64_t value) { return value == 0 ? -1 : 63 - std::countl_zero(value); }

int SetupHeap(Heap* heap, int allocType, uint64_t alignment, int autoGrow, uint64_t growthUnit, void* userParam,
              HeapPageAllocFn pageAlloc, HeapPageAddressFn pageAddress, HeapPageSizeFn pageSize,
              HeapPageFreeFn pageFree, void* firstRegion, uint64_t firstRegionSize, int useSeparateInfo,
              int tagArrayLength, MemTag* tagArray, int regionArrayLength, HeapMemInfo* regionArray) {
  if (useSeparateInfo &&
      (tagArrayLength <= 0 || tagArray == nullptr || regionArrayLength <= 0 || regionArray == nullptr)) {
    return -1;
  }
  std::memset(static_cast<void*>(heap), 0, sizeof(*heap));
  CreateTracedLock(&heap->lock);
  heap->allocType = allocType == kHeapTLSF ? kHeapTLSF : kHeapFirstFit;
  heap->Aligned = alignment == 0 ? 16 : RoundUp(alignment, 16);
  heap->autoGrow = autoGrow != 0 ? 1 : 0;
  heap->growthUnit = growthUnit;
  heap->userParam = userParam;
  heap->pageAlloc = pageAlloc;
  heap->pageAddress = pageAddress;
  heap->pageSize = pageSize;
  heap->pageFree = pageFree;
  heap->UseSeparateInfo = useSeparateInfo != 0 ? 1 : 0;
  if (heap->UseSeparateInfo) {
    std::memset(static_cast<void*>(tagArray), 0, sizeof(MemTag) * size_t(tagArrayLength));
    std::memset(static_cast<void*>(regionArray), 0, sizeof(HeapMemInfo) * size_t(regionArrayLength));
    for (int i = 0; i + 1 < tagArrayLength; i++) tagArray[i].Next = &tagArray[i + 1];
    for (int i = 0; i + 1 < regionArrayLength; i++) regionArray[i].next = &regionArray[i + 1];
    heap->sepTagArray = heap->sepTagSpare = tagArray;
    heap->sepHeapMemArray = heap->sepHeapMemSpare = regionArray;
    heap->SepTagArrayLength = tagArrayLength;
    heap->SepHeapMemArrayLength = regionArrayLength;
  }
  if (firstRegion != nullptr && AttachHeapMemory(heap, firstRegion, firstRegionSize) != 0) return -1;
  return 0;
}

int AttachHeapMemory(Heap* heap, void* address, uint64_t size) {
  if (address == nullptr && size > kSizeLimit) return -1;
  ZK_ENTER_HEAP_LOCK(heap);
  const int result = AttachRegion(heap, address, size);
  LeaveHeapLock(heap);
  FlushNotices(heap);
  return result;
}

int SubHeapMemory(Heap* heap, void* rawAddress) {
  ZK_ENTER_HEAP_LOCK(heap);
  HeapMemInfo* info = nullptr;
  if (heap->UseSeparateInfo) {
    for (info = heap->regions; info != nullptr && info->rawAddress != rawAddress;) info = info->next;
    if (info == nullptr) {
      AppendLogFormatW(ZK_W("SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  HeapAddress:0x%ll016x"),
                       Hex(rawAddress));
      StopWithTag(nullptr);
    }
  } else {
    info = reinterpret_cast<HeapMemInfo*>(Ptr(RoundUp(Addr(rawAddress), 16)));
  }
  SubRegion(heap, info);
  LeaveHeapLock(heap);
  return 0;
}

void* AllocateMemory(Heap* heap, uint64_t size, uint64_t alignment, int fromTop, const char* file, int line,
                     int flag) {
  if (size == 0 || size > kSizeLimit || alignment > kSizeLimit) return nullptr;
  const uint64_t w = CallAlignment(heap, alignment);
  const uint64_t f = RoundUp(size, w);
  ZK_ENTER_HEAP_LOCK(heap);
  void* result = AllocateLocked(heap, size, w, f, fromTop, file, line, flag, true);
  LeaveHeapLock(heap);
  FlushNotices(heap);
  return result;
}

int FreeMemory(void* pointer, int separate) {
  if (pointer == nullptr) return 0;
  MemTag* t = TagOf(pointer, separate);
  if (t->magic != kMagic) {
    AppendLogFormatW(ZK_W("FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています"));
    StopWithTag(nullptr);
  }
  Heap* h = t->heap;
  ZK_ENTER_HEAP_LOCK(h);
  if (!CheckGuardBytes(h, t)) {
    AppendLogFormatW(ZK_W("FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます"));
    StopWithTag(t);
  }
  if (!IsUsed(t)) {
    AppendLogFormatW(ZK_W("FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました"));
    StopWithTag(t);
  }
  ReleaseMemTag(h, t, false);
  LeaveHeapLock(h);
  return 0;
}

uint64_t GetAllocSize(void* pointer, int separate) {
  MemTag* t = TagOf(pointer, separate);
  if (t->magic != kMagic) {
    AppendLogFormatW(ZK_W("GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています"));
    StopWithTag(nullptr);
  }
  if (!IsUsed(t)) {
    AppendLogFormatW(ZK_W("GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました"));
    StopWithTag(t);
  }
  return t->userSize;
}

void* ReallocMemory(void* pointer, int separate, uint64_t size, uint64_t alignment, const char* file, int line) {
  if (pointer == nullptr) return nullptr;
  MemTag* t = TagOf(pointer, separate);
  if (t->magic != kMagic) {
    AppendLogFormatW(ZK_W("ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています"));
    StopWithTag(nullptr);
  }
  Heap* h = t->heap;
  ZK_ENTER_HEAP_LOCK(h);
  if (size == 0 || size > kSizeLimit || alignment > kSizeLimit) {
    LeaveHeapLock(h);
    return nullptr;
  }
  // NOTE: the block is checked before anything else, the same-size case included, so that a
  // freed or overrun block is never stamped as used again.
  if (!CheckGuardBytes(h, t)) {
    AppendLogFormatW(ZK_W("ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます"));
    StopWithTag(t);
  }
  if (!IsUsed(t)) {
    AppendLogFormatW(ZK_W("ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました"));
    StopWithTag(t);
  }
  if (size == t->userSize) {
    MarkUsed(h, t, t->UserAddress, size, file, line, 0);
    LeaveHeapLock(h);
    return pointer;
  }
  const uint64_t w = CallAlignment(h, alignment);
  const uint64_t f = RoundUp(size, w);
  const int64_t room = RoomFrom(h, t, t->UserAddress);
  const bool fitsAlone = room >= 0 && RoundDown(uint64_t(room), w) >= f;
  const bool fitsWithNext = room >= 0 && (t->flags & kMemTagHasNext) != 0 && !IsUsed(t->Next) &&
                            RoundDown(uint64_t(room) + t->Next->Size, w) >= f;
  // With separate information the carve needs a spare record; without one the block moves
  // (or the call fails with the block untouched).
  if ((fitsAlone || fitsWithNext) && (!h->UseSeparateInfo || h->sepTagSpare != nullptr)) {
    uint8_t* user = t->UserAddress;
    ReleaseMemTag(h, t, true);
    CarveMemTag(h, t, user, size, f, w, 0, file, line, 0);
    LeaveHeapLock(h);
    return pointer;
  }
  void* moved = AllocateLocked(h, size, w, f, 0, file, line, 0, true);
  if (moved != nullptr) {
    MemTag* target = TagOf(moved, separate);
    // NOTE: only the bytes the caller owns travel, not the old block's whole room.
    const uint64_t keep = t->userSize < size ? t->userSize : size;
    std::memcpy(target->UserAddress, t->UserAddress, keep);
    ReleaseMemTag(h, t, false);
  }
  LeaveHeapLock(h);
  FlushNotices(h);
  return moved;
}

int HeapErrorCheck(Heap* heap) {
  Heap* h = heap;
  const bool separate = h->UseSeparateInfo != 0;
  ZK_ENTER_HEAP_LOCK(h);
  uint64_t totalSize = 0;
  for (MemTag* t = h->firstTag; t != nullptr; t = t->Next) {
    if (t->magic != kMagic) {
      AppendLogFormatW(ZK_W("HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています"));
      StopWithTag(nullptr);
    }
    const HeapMemInfo* r = t->UseHeapMem;
    if (t->AllocAddress < r->usableStart || BlockEnd(t) > r->usableStart + r->usableSize ||
        BlockEnd(t) < t->AllocAddress) {
      AppendLogFormatW(separate ? ZK_W("HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE")
                                : ZK_W("HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE"));
      StopWithTag(t);
    }
    if (!CheckGuardBytes(h, t)) {
      AppendLogFormatW(ZK_W("HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます"));
      StopWithTag(t);
    }
    totalSize += t->Size;
  }
  for (MemTag* t = h->firstTag; t != nullptr; t = t->Next) {
    if (Addr(t->AllocAddress) % 16 != 0 || (!separate && Addr(t) % 16 != 0)) {
      AppendLogFormatW(separate ? ZK_W("HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE")
                                : ZK_W("HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE"));
      StopWithTag(t);
    }
  }
  if (totalSize != h->TotalUseSize + h->TotalFreeSize) {
    AppendLogFormatW(ZK_W("HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + Heap->TotalFreeSize ):%lld"),
                     static_cast<long long>(totalSize), static_cast<long long>(h->TotalUseSize + h->TotalFreeSize));
    StopWithTag(nullptr);
  }
  uint64_t regionTotal = 0;
  for (const HeapMemInfo* r = h->regions; r != nullptr; r = r->next) regionTotal += r->usableSize;
  if (totalSize != regionTotal) {
    AppendLogFormatW(ZK_W("HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld"),
                     static_cast<long long>(totalSize), static_cast<long long>(regionTotal));
    StopWithTag(nullptr);
  }
  // Inside a region AllocAddress is the tag's own address, so both forms print the same.
  for (MemTag* t = h->firstTag; t != nullptr; t = t->Next) {
    if ((t->flags & kMemTagHasPrev) != 0 && BlockEnd(t->Prev) != t->AllocAddress) {
      AppendLogFormatW(separate ? ZK_W("HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress + MemTag->Prev->Size ):0x%ll016x  MemTag->AllocAddress:0x%ll016x")
                                : ZK_W("HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x%ll016x  MemTag:0x%ll016x"),
                       Hex(BlockEnd(t->Prev)), Hex(t->AllocAddress));
      StopWithTag(t);
    }
    if ((t->flags & kMemTagHasNext) != 0 && (t->Next == nullptr || t->Next->AllocAddress != BlockEnd(t))) {
      const void* next = t->Next != nullptr ? t->Next->AllocAddress : nullptr;
      AppendLogFormatW(separate ? ZK_W("HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:0x%ll016x  ( MemTag->AllocAddress + MemTag->Size ):0x%ll016x")
                                : ZK_W("HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%ll016x  ( MemTag + MemTag->Size ):0x%ll016x"),
                       Hex(next), Hex(BlockEnd(t)));
      StopWithTag(t);
    }
  }
  for (MemTag* t = h->firstTag; t != nullptr; t = t->Next) {
    if (IsUsed(t)) continue;
    if ((t->flags & kMemTagHasPrev) != 0 && !IsUsed(t->Prev)) {
      AppendLogFormatW(ZK_W("HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています"));
      StopWithTag(t);
    }
    if ((t->flags & kMemTagHasNext) != 0 && !IsUsed(t->Next)) {
      AppendLogFormatW(ZK_W("HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています"));
      StopWithTag(t);
    }
  }
  if (separate) {
    int spareTags = 0;
    for (const MemTag* t = h->sepTagSpare; t != nullptr && spareTags <= h->SepTagArrayLength; t = t->Next) spareTags++;
    if (spareTags != h->SepTagArrayLength - h->SepTagArrayUseNum) {
      AppendLogFormatW(ZK_W("HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:%d  ( Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):%d"),
                       spareTags, h->SepTagArrayLength - h->SepTagArrayUseNum);
      StopWithTag(nullptr);
    }
    int spareRegions = 0;
    for (const HeapMemInfo* r = h->sepHeapMemSpare; r != nullptr && spareRegions <= h->SepHeapMemArrayLength;
         r = r->next) {
      spareRegions++;
    }
    if (spareRegions != h->SepHeapMemArrayLength - h->SepHeapMemArrayUseNum) {
      AppendLogFormatW(ZK_W("HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  HeapMemNum:%d  ( Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):%d"),
                       spareRegions, h->SepHeapMemArrayLength - h->SepHeapMemArrayUseNum);
      StopWithTag(nullptr);
    }
  }
  int useCount = 0;
  uint64_t useSize = 0;
  for (MemTag* t = h->usedHead; t != nullptr; t = t->listNext) {
    if (!IsUsed(t)) {
      AppendLogFormatW(ZK_W("HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました"));
      StopWithTag(t);
    }
    useCount++;
    useSize += t->Size;
  }
  if (useCount != h->UseTagNum) {
    AppendLogFormatW(ZK_W("HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d"), useCount,
                     h->UseTagNum);
    StopWithTag(nullptr);
  }
  if (useSize != h->TotalUseSize) {
    AppendLogFormatW(ZK_W("HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld"),
                     static_cast<long long>(useSize), static_cast<long long>(h->TotalUseSize));
    StopWithTag(nullptr);
  }
  int freeCount = 0;
  uint64_t freeSize = 0;
  if (h->allocType == kHeapTLSF) {
    for (int i = 0; i < 64; i++) {
      if ((h->tlsfFirstBitmap & (uint64_t(1) << i)) == 0) continue;
      if (h->tlsfSecondBitmap[i] == 0) {
        AppendLogFormatW(ZK_W("HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー"));
        StopWithTag(nullptr);
      }
      for (int j = 0; j < 32; j++) {
        if ((h->tlsfSecondBitmap[i] & (1u << j)) == 0) continue;
        if (h->tlsfHeads[i][j] == nullptr) {
          AppendLogFormatW(ZK_W("HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー"));
          StopWithTag(nullptr);
        }
        for (MemTag* t = h->tlsfHeads[i][j]; t != nullptr; t = t->listNext) {
          int msb, sli;
          GetTlsfClass(t->Size, &msb, &sli);
          if (msb != i || sli != j) {
            AppendLogFormatW(ZK_W("HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d"), msb, i, sli, j);
            StopWithTag(t);
          }
          if (t->FLI != msb || t->SLI != sli) {
            AppendLogFormatW(ZK_W("HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d"),
                             int(t->FLI), msb, int(t->SLI), sli);
            StopWithTag(t);
          }
          if (IsUsed(t)) {
            AppendLogFormatW(ZK_W("HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました"));
            StopWithTag(t);
          }
          freeCount++;
          freeSize += t->Size;
        }
      }
    }
  } else {
    for (MemTag* t = h->freeHead; t != nullptr; t = t->listNext) {
      if (IsUsed(t)) {
        AppendLogFormatW(ZK_W("HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました"));
        StopWithTag(t);
      }
      freeCount++;
      freeSize += t->Size;
    }
  }
  if (freeCount != h->FreeTagNum) {
    AppendLogFormatW(ZK_W("HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d"), freeCount,
                     h->FreeTagNum);
    StopWithTag(nullptr);
  }
  if (freeSize != h->TotalFreeSize) {
    AppendLogFormatW(ZK_W("HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld"),
                     static_cast<long long>(freeSize), static_cast<long long>(h->TotalFreeSize));
    StopWithTag(nullptr);
  }
  for (MemTag* t = h->firstTag; t != nullptr; t = t->Next) {
    if (!IsUsed(t)) continue;
    if (Addr(t->UserAddress) % h->Aligned != 0) {
      AppendLogFormatW(ZK_W("HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x%ll016x  Heap->Aligned:0x%08x"),
                       Hex(t->UserAddress), unsigned(h->Aligned));
      StopWithTag(t);
    }
    const HeapMemInfo* r = t->UseHeapMem;
    if (separate) {
      if (t->UserAddress < r->usableStart || t->UserAddress + t->userSize > r->usableStart + r->usableSize) {
        AppendLogFormatW(ZK_W("HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE"));
        StopWithTag(t);
      }
    } else {
      bool belongs = t->UserAddress >= t->AllocAddress + kUserOffset && t->UserAddress < BlockEnd(t);
      if (belongs) belongs = TagOf(t->UserAddress, 0) == t;
      if (!belongs) {
        AppendLogFormatW(ZK_W("HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE"));
        StopWithTag(t);
      }
    }
  }
  LeaveHeapLock(h);
  return 0;
}

namespace {

void UnregisterWalk(Heap* h, HeapTagWalk* walk) {
  for (HeapTagWalk** link = &h->walks; *link != nullptr; link = &(*link)->link) {
    if (*link == walk) {
      *link = walk->link;
      break;
    }
  }
  walk->next = nullptr;
  walk->link = nullptr;
  walk->open = 0;
}

}  // namespace

void BeginHeapTagWalk(Heap* heap, HeapTagWalk* walk) {
  ZK_ENTER_HEAP_LOCK(heap);
  walk->next = heap->usedHead;
  walk->link = heap->walks;
  walk->open = 1;
  heap->walks = walk;
  LeaveHeapLock(heap);
}

int TakeHeapTagLines(Heap* heap, HeapTagWalk* walk, char (*lines)[kMemTagLineMax], int capacity) {
  int count = -1;
  ZK_ENTER_HEAP_LOCK(heap);
  if (walk->open) {
    count = 0;
    MemTag* t = walk->next;
    for (; t != nullptr && count < capacity; t = t->listNext) {
      if (FormatTagLine(t, lines[count], kMemTagLineMax) > 0) count++;
    }
    walk->next = t;
    if (t == nullptr) UnregisterWalk(heap, walk);
  }
  LeaveHeapLock(heap);
  return count;
}

void EndHeapTagWalk(Heap* heap, HeapTagWalk* walk) {
  ZK_ENTER_HEAP_LOCK(heap);
  if (walk->open) UnregisterWalk(heap, walk);
  LeaveHeapLock(heap);
}

void LogHeapTagLines(char (*lines)[kMemTagLineMax], int count) {
  constexpr int kChunk = 32;
  const char* texts[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int chunk = count - start < kChunk ? count - start : kChunk;
    for (int i = 0; i < chunk; i++) texts[i] = lines[start + i];
    for (int i = 0; i < chunk;) {
      int written = AppendLogLinesSJIS(texts + i, chunk - i);
      if (written == 0) {
        AppendLogTextSJIS(texts[i]);
        written = 1;
      }
      i += written;
    }
  }
}

void DumpHeapTags(Heap* heap) {
  // Lines are composed in batches under the heap lock and written after leaving it.
  constexpr int kBatch = 16;
  char lines[kBatch][kMemTagLineMax];
  HeapTagWalk walk{};
  BeginHeapTagWalk(heap, &walk);
  for (int count; (count = TakeHeapTagLines(heap, &walk, lines, kBatch)) >= 0;) LogHeapTagLines(lines, count);
}

size_t FormatMemTagLine(void* pointer, int separate, char* buffer, size_t bufferSize) {
  return FormatTagLine(TagOf(pointer, separate), buffer, bufferSize);
}

void PrintMemTag(void* pointer, int separate) { LogTagLine(TagOf(pointer, separate)); }

void SetHeapClock(Heap* heap, int time) {
  ZK_ENTER_HEAP_LOCK(heap);
  heap->clock = uint16_t(time & 0xFFFF);
  LeaveHeapLock(heap);
}

int ShutdownHeap(Heap* heap) {
  ZK_ENTER_HEAP_LOCK(heap);
  // Walks still open end here: their next step finds them closed.
  while (heap->walks != nullptr) UnregisterWalk(heap, heap->walks);
  for (HeapMemInfo* r = heap->regions; r != nullptr;) {
    HeapMemInfo* next = r->next;
    if ((r->flags & 1) != 0) {
      HeapSystemBlock systemBlock = r->systemBlock;
      heap->pageFree(heap->userParam, &systemBlock);
    }
    r = next;
  }
  LeaveHeapLock(heap);
  DeleteTracedLock(&heap->lock);
  std::memset(static_cast<void*>(heap), 0, sizeof(*heap));
  return 0;
}

void TakeHeapNotices(Heap* heap, HeapNotices* out) {
  ZK_ENTER_HEAP_LOCK(heap);
  *out = heap->notices;
  heap->notices = HeapNotices{};
  LeaveHeapLock(heap);
}

void LogHeapNotices(const HeapNotices* notices) {
  for (int i = 0; i < notices->growFailures; i++) AppendLogFormatW(ZK_W("ヒープ用メモリの確保に失敗しました"));
  if (notices->tooSmallSize != 0) {
    AppendLogFormatW(ZK_W("ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です"), int(notices->tooSmallSize),
                     int(kMinRegion));
  }
}
