// ZkThread: traced locks over the platform's critical sections. See ZkThread.h.
// Pure code: the critical section itself is reached through the ThreadPF_ primitives.
#include "ZkThread.h"

#include <cstring>

int CreateTracedLock(TracedCriticalSection* lock) {
  ThreadPF_InitLock(&lock->criticalSection);
  lock->lockerFile[0] = '\0';
  lock->lockerLine = 0;
  lock->lockerThreadId = 0;
  lock->lockerSource = nullptr;
  return 0;
}

void PrepareTracedLockOnce(std::atomic<int32_t>* state, TracedCriticalSection* lock) {
  if (state->load(std::memory_order_acquire) == 2) return;
  int32_t expected = 0;
  if (state->compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    CreateTracedLock(lock);
    state->store(2, std::memory_order_release);
    return;
  }
  while (state->load(std::memory_order_acquire) != 2) SleepMs(0);
}

int DeleteTracedLock(TracedCriticalSection* lock) {
  ThreadPF_DeleteLock(&lock->criticalSection);
  return 0;
}

int EnterTracedLock(TracedCriticalSection* lock, const char* file, int line) {
  const uint32_t threadId = QueryCurrentThreadId();
  ThreadPF_EnterLock(&lock->criticalSection);
  // Only the holder writes the record, so it is consistent whenever the lock is held.
  // Entries from the same place pass the same text: the copy is made only when it changes.
  if (file != lock->lockerSource) {
    size_t length = 0;
    if (file != nullptr) {
      const void* end = std::memchr(file, '\0', sizeof(lock->lockerFile) - 1);
      length = end != nullptr ? size_t(static_cast<const char*>(end) - file) : sizeof(lock->lockerFile) - 1;
      std::memcpy(lock->lockerFile, file, length);
    }
    lock->lockerFile[length] = '\0';
    lock->lockerSource = file;
  }
  lock->lockerLine = line;
  lock->lockerThreadId = threadId;
  return 0;
}

int LeaveTracedLock(TracedCriticalSection* lock) {
  ThreadPF_LeaveLock(&lock->criticalSection);
  return 0;
}
