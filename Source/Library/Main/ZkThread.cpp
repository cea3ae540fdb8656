// ZkThread: traced locks over the platform's critical sections, or in their short-hold form
// over one atomic word. See ZkThread.h.
// Pure code: the critical section itself is reached through the ThreadPF_ primitives.
#include "ZkThread.h"

#include <atomic>
#include <cstring>

namespace {

void ClearRecord(TracedCriticalSection* lock) {
  lock->lockerFile[0] = '\0';
  lock->lockerLine = 0;
  lock->lockerThreadId = 0;
  lock->lockerSource = nullptr;
}

// Waits for a short-hold lock held by another thread and takes it: a few spins (a hold
// lasts well under a microsecond), then time slices given up, then sleeps. The spinning is
// kept short: waiters that keep reading the lock's word slow its holder down, and under
// contention a holder that runs on alone gets more done than one that hands over each time.
[[gnu::noinline]] void WaitForShortHold(std::atomic_ref<uint64_t> holder, uint64_t self) {
  for (uint32_t round = 0;; round++) {
    uint64_t expected = 0;
    if (holder.load(std::memory_order_relaxed) == 0 &&
        holder.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    if (round < 16) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      SleepMs(round < 80 ? 0 : 1);
    }
  }
}

// Copies the entering caller's file name into the record (kept out of the entry itself, which
// usually finds the same text as last time).
[[gnu::noinline]] void RecordLockerFile(TracedCriticalSection* lock, const char* file) {
  size_t length = 0;
  if (file != nullptr) {
    const void* end = std::memchr(file, '\0', sizeof(lock->lockerFile) - 1);
    length = end != nullptr ? size_t(static_cast<const char*>(end) - file) : sizeof(lock->lockerFile) - 1;
    std::memcpy(lock->lockerFile, file, length);
  }
  lock->lockerFile[length] = '\0';
  lock->lockerSource = file;
}

}  // namespace

int CreateTracedLock(TracedCriticalSection* lock) {
  ThreadPF_InitLock(&lock->criticalSection);
  ClearRecord(lock);
  lock->shortHolds = 0;
  lock->depth = 0;
  lock->holder = 0;
  return 0;
}

int CreateTracedShortLock(TracedCriticalSection* lock) {
  ClearRecord(lock);
  lock->shortHolds = 1;
  lock->depth = 0;
  std::atomic_ref<uint64_t>(lock->holder).store(0, std::memory_order_release);
  return 0;
}

void PrepareTracedLockOnce(std::atomic<int32_t>* state, TracedCriticalSection* lock, int shortHolds) {
  if (state->load(std::memory_order_acquire) == 2) return;
  int32_t expected = 0;
  if (state->compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    if (shortHolds) {
      CreateTracedShortLock(lock);
    } else {
      CreateTracedLock(lock);
    }
    state->store(2, std::memory_order_release);
    return;
  }
  while (state->load(std::memory_order_acquire) != 2) SleepMs(0);
}

int DeleteTracedLock(TracedCriticalSection* lock) {
  if (!lock->shortHolds) ThreadPF_DeleteLock(&lock->criticalSection);
  return 0;
}

int EnterTracedLock(TracedCriticalSection* lock, const char* file, int line) {
  const uint32_t threadId = QueryCurrentThreadId();
  if (lock->shortHolds) {
    // Only this thread ever stores its own id, so seeing it means this thread holds the lock.
    const uint64_t self = uint64_t(threadId) + 1;
    std::atomic_ref<uint64_t> holder(lock->holder);
    if (holder.load(std::memory_order_relaxed) == self) {
      lock->depth++;
    } else {
      uint64_t expected = 0;
      if (!holder.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
        WaitForShortHold(holder, self);
      }
      lock->depth = 1;
    }
  } else {
    ThreadPF_EnterLock(&lock->criticalSection);
  }
  // Only the holder writes the record, so it is consistent whenever the lock is held.
  // Entries from the same place pass the same text: the copy is made only when it changes.
  if (file != lock->lockerSource) RecordLockerFile(lock, file);
  lock->lockerLine = line;
  lock->lockerThreadId = threadId;
  return 0;
}

int LeaveTracedLock(TracedCriticalSection* lock) {
  if (lock->shortHolds) {
    // A leave without a matching entry changes nothing.
    if (lock->depth == 0) return 0;
    if (--lock->depth == 0) std::atomic_ref<uint64_t>(lock->holder).store(0, std::memory_order_release);
    return 0;
  }
  ThreadPF_LeaveLock(&lock->criticalSection);
  return 0;
}
