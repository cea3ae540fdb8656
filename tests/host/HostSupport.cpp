// Stand-ins for the Windows-only layers that the pure code calls, for the native sanitizer
// build: allocation goes straight to malloc (so AddressSanitizer sees every block) and log
// lines are kept in memory for the tests to read.
#include "HostSupport.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <sys/mman.h>
#include <unistd.h>

#include "ZkLog.h"
#include "ZkMemory.h"

namespace {
// Guards g_log alone. The appenders release it before the hook runs, since std::mutex is not
// recursive and a hook that logs or reads the log takes it again.
std::mutex g_logMutex;
std::u16string g_log;
// Counts successful allocations less frees. A realloc leaves it alone, as one block stays one
// block.
int g_blocks = 0;
// Holds the size as asked for, before a zero is raised to 1 and without guard padding.
std::atomic<size_t> g_largestBlock{0};

std::function<void()> g_logHook;
// Per thread, so a hook that logs does not call itself again, while log writes on other threads
// still run the hook.
thread_local bool t_inLogHook = false;

void RunLogHook() {
  if (!g_logHook || t_inLogHook) return;
  t_inLogHook = true;
  g_logHook();
  t_inLogHook = false;
}

void Append(const ZkWChar* text) {
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    for (const ZkWChar* p = text; *p; p++) g_log.push_back(*p);
  }
  RunLogHook();
}

void AppendNarrow(const char* text) {
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Each byte becomes one code unit with no decoding. The cast through unsigned char keeps 0x83
    // as 0x0083, where a signed char would give 0xFF83.
    for (const char* p = text; *p; p++) g_log.push_back(char16_t(static_cast<unsigned char>(*p)));
  }
  RunLogHook();
}
}  // namespace

void HostSetLogHook(std::function<void()> hook) { g_logHook = std::move(hook); }

std::u16string HostLogText() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_log;
}

void HostLogClear() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.clear();
}

int HostLiveBlocks() { return g_blocks; }

void HostResetLargestBlock() { g_largestBlock.store(0); }
size_t HostLargestBlock() { return g_largestBlock.load(); }

namespace {
// Blocks that end at a guard page: the block's address -> its mapping and size.
struct GuardedBlock {
  void* mapping;
  size_t mappingSize;
  size_t size;
};
std::atomic<bool> g_guardEnds{false};
std::mutex g_guardMutex;
// Keyed by the exact address handed out, which is usually not the start of the mapping, so munmap
// needs the stored mapping and size.
std::unordered_map<void*, GuardedBlock> g_guarded;

// Needs a size of at least 1, which MemAllocEx ensures. With 4096-byte pages, a size of 100 gives
// a body of 4096 and a mapping of 8192; the block starts at offset 3996 and its last byte is at
// 4095, right before the guard page.
void* GuardedAlloc(size_t size) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t body = (size + page - 1) / page * page;
  void* mapping = mmap(nullptr, body + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  uint8_t* guard = static_cast<uint8_t*>(mapping) + body;
  mprotect(guard, page, PROT_NONE);
  void* p = guard - size;
  std::lock_guard<std::mutex> lock(g_guardMutex);
  g_guarded[p] = GuardedBlock{mapping, body + page, size};
  return p;
}

// True (and the block gone) when p was a guarded block.
bool GuardedFree(void* p) {
  GuardedBlock block;
  {
    std::lock_guard<std::mutex> lock(g_guardMutex);
    auto it = g_guarded.find(p);
    if (it == g_guarded.end()) return false;
    block = it->second;
    // The entry must go before the munmap: once unmapped, the address may be given to another
    // thread's GuardedAlloc, and a later erase would drop that new block's entry.
    g_guarded.erase(it);
  }
  munmap(block.mapping, block.mappingSize);
  return true;
}

// Returns size_t(-1) for a pointer that is not in the table, which MemResizeEx takes as a plain
// malloc block.
size_t GuardedSize(void* p) {
  std::lock_guard<std::mutex> lock(g_guardMutex);
  auto it = g_guarded.find(p);
  return it == g_guarded.end() ? size_t(-1) : it->second.size;
}
}  // namespace

void HostGuardBlockEnds(bool on) { g_guardEnds.store(on); }

// The unnamed arguments, file and line among them, are ignored. A size of 0 allocates one byte, so
// null means only that the allocation failed.
void* MemAllocEx(size_t size, size_t, const char*, int, int) {
  void* p = g_guardEnds.load() ? GuardedAlloc(size == 0 ? 1 : size) : std::malloc(size == 0 ? 1 : size);
  if (p) g_blocks++;
  size_t largest = g_largestBlock.load(std::memory_order_relaxed);
  // A failed exchange reloads largest, so the loop ends once the stored value is at least size. If
  // 300 races with another thread's 500, the retry sees 500 and stops. Failed allocations are
  // recorded too.
  while (size > largest && !g_largestBlock.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
  return p;
}
void* MemAlloc(size_t size, const char* file, int line) { return MemAllocEx(size, 0, file, line, 0); }
void* MemCalloc(size_t size, const char* file, int line) {
  void* p = MemAlloc(size, file, line);
  if (p) std::memset(p, 0, size);
  return p;
}
void* MemResizeEx(void* p, size_t size, size_t, const char* file, int line) {
  if (!p) return MemAlloc(size, file, line);
  const size_t guardedSize = GuardedSize(p);
  if (guardedSize != size_t(-1)) {
    // A guarded block moves (guarded again while the guard is on).
    void* moved = MemAlloc(size, file, line);
    // On failure the old block stays valid and counted, as with realloc.
    if (!moved) return nullptr;
    // MemAlloc has counted the new block and GuardedFree does not count, so the old one is taken
    // off here.
    g_blocks--;
    // Copies the smaller of both sizes: 100 to 40 copies 40 bytes, and 40 to 100 leaves the last
    // 60 unset.
    std::memcpy(moved, p, guardedSize < size ? guardedSize : size);
    GuardedFree(p);
    return moved;
  }
  return std::realloc(p, size == 0 ? 1 : size);
}
void* MemResize(void* p, size_t size, const char* file, int line) { return MemResizeEx(p, size, 0, file, line); }
void MemFree(void* p) {
  if (!p) return;
  g_blocks--;
  // The table decides, not the current guard setting, so blocks made before a switch are still
  // released the right way.
  if (!GuardedFree(p)) std::free(p);
}
int GetMemAllocCount() { return g_blocks; }
int64_t GetMemTotalSize() { return 0; }

// The format writers record the format text itself: the host build has no printf engine
// of the library's behind the log.
int AppendLog(int code, const ZkWChar* text) {
  Append(text);
  return code != 0 ? -1 : 0;
}
int AppendLogText(const char* text) {
  AppendNarrow(text);
  return 0;
}
int AppendLogTextSJIS(const char* text) { return AppendLogText(text); }
// Null lines are skipped but still counted: three entries with one null append two texts and
// return 3. Nothing is put between the lines, and a negative count appends nothing and returns 0.
int AppendLogLinesSJIS(const char* const* lines, int count) {
  for (int i = 0; i < count; i++) {
    if (lines[i] != nullptr) AppendLogText(lines[i]);
  }
  return count < 0 ? 0 : count;
}
int AppendLogTextUTF16LE(const ZkWChar* text) { return AppendLog(0, text); }
int AppendLogTextW(const ZkWChar* text) { return AppendLog(0, text); }
int AppendLogErrorUTF16LE(int code, const ZkWChar* text) { return AppendLog(code, text); }
// The arguments after the format are never read, so a test finds "%d" in the log, not the number.
int AppendLogFormatSJIS(const char* format, ...) { return AppendLogText(format); }
int AppendLogFormatUTF16LE(const ZkWChar* format, ...) { return AppendLog(0, format); }
int AppendLogFormatW(const ZkWChar* format, ...) { return AppendLog(0, format); }
int AppendLogErrorFormatUTF16LE(int code, const ZkWChar* format, ...) { return AppendLog(code, format); }
int OpenLogFile() { return 0; }
int CloseLogFile() { return 0; }
int IndentLog() { return 0; }
int OutdentLog() { return 0; }
// The on-screen log is never shown here.
int IsLogDrawEnabled() { return 0; }
int DrawOnScreenLog() { return 0; }
