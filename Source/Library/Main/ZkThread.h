// ZkThread: the library's locks and threads.
// Every lock is a TracedCriticalSection: a recursive operating-system critical section that
// also records who entered it last (source file, line, thread id), so that a hang can be
// traced to its holder. A lock that is only ever held for a few hundred instructions at a
// time (the memory layer's) can be made in a short-hold form instead: the same recursion and
// the same record, taken with one atomic exchange and left with a plain store. Every library thread is a ThreadControl started by SpawnThread: the
// new thread suspends itself first thing and runs its function once its owner wakes it.
// The lock bookkeeping (ZkThread.cpp) is pure code over four platform primitives; the
// primitives and the thread calls live in Windows/ZkThreadWin.cpp and go through the system
// API table. Leaves out: waiting for thread ends (owners do that with their own events).
#pragma once

#include <atomic>
#include <cstdint>

// Storage for a Windows CRITICAL_SECTION (40 bytes on x64), declared here so that the pure
// code needs no Windows header. The Windows half checks the size.
struct D_CRITICAL_SECTION {
  alignas(8) unsigned char storage[40];
};

struct TracedCriticalSection {
  D_CRITICAL_SECTION criticalSection;  // recursive for its owner thread
  char lockerFile[512];                // source file of the latest entry, NUL-terminated
  int32_t lockerLine;
  uint32_t lockerThreadId;
  const char* lockerSource;  // the text lockerFile was copied from (null: none)
  // Short-hold form (CreateTracedShortLock): 1 when the lock is `holder` and `depth` below
  // instead of the critical section, which is then never made.
  int32_t shortHolds;
  uint32_t depth;  // the holder's entries not yet left (short-hold form)
  // The holder's thread id + 1, 0 when free (short-hold form). Reached atomically only.
  alignas(8) uint64_t holder;
};

struct ThreadControl;
// The thread's work; its result is ignored.
typedef void (*ThreadFunction)(ThreadControl* control, void* argument);

struct ThreadControl {
  ThreadFunction function;
  void* argument;
  void* handle;  // the thread's HANDLE; null when no thread exists
  uint32_t threadId;
  // Set by the thread itself once it is past its start-up, right before it suspends itself
  // (read and written atomically).
  int32_t parked;
};

int CreateTracedLock(TracedCriticalSection* lock);
// Creates the lock in its short-hold form, for a lock that is held often and briefly:
// entering takes one atomic exchange and leaving one plain store, where a critical section
// takes two locked operations and two calls into the system. A thread that finds it held
// spins briefly, then gives up its time slice, then sleeps a millisecond at a time until it
// is free (nothing wakes it, so a long hold costs its waiters up to a millisecond more).
// Entered and left through EnterTracedLock and LeaveTracedLock like any other.
int CreateTracedShortLock(TracedCriticalSection* lock);
int DeleteTracedLock(TracedCriticalSection* lock);
// Enters the lock and records `file` (its first 511 characters), `line` and the thread.
// The name is copied only when `file` is another pointer than the one copied last: the
// library passes the fixed texts of its source files, so the entries from one place copy
// nothing. A caller's text must not change while it is the lock's latest entry.
int EnterTracedLock(TracedCriticalSection* lock, const char* file, int line);
// Leaves the lock; the locker record keeps naming the latest entry.
int LeaveTracedLock(TracedCriticalSection* lock);
// Creates a lock that is made on first use, whichever thread gets there first; the others
// wait until it is ready. `state` starts at 0 (0 not made, 1 being made, 2 ready).
// `shortHolds` 1 makes it in the short-hold form.
void PrepareTracedLockOnce(std::atomic<int32_t>* state, TracedCriticalSection* lock, int shortHolds = 0);

// Creates the thread running; it suspends itself before it calls `function`. 0, or -1 when
// the thread cannot be created (the handle is then null).
int SpawnThread(ThreadControl* control, ThreadFunction function, void* argument);
// Resumes the thread: 1 when it was suspended, 0 when it was not (it has not reached its
// self-suspension yet, or runs already), -1 when the resume call failed.
int WakeThread(ThreadControl* control);
// Ends a thread that was spawned but could not be woken (WakeThread gave -1), so that it
// never ran its function: waits until the thread is past its start-up (while it is in the
// system's thread start-up it may hold the loader's lock) or has ended, ends it at its
// self-suspension, waits for its end and closes its handle. Nothing is done without a handle.
void EndUnwokenThread(ThreadControl* control);
// Suspends the calling thread until another thread wakes it.
void SuspendSelf();
// Closes the thread handle and clears it.
void ReleaseThread(ThreadControl* control);
int IsThreadCreated(const ThreadControl* control);
// 0 lowest, 1 below normal, 2 normal, 3 highest; other levels change nothing.
void ChangeThreadPriority(ThreadControl* control, int level);
uint32_t QueryCurrentThreadId();
// Sleep; 0 gives up the rest of the time slice.
void SleepMs(int milliseconds);


// Platform primitives behind the traced locks: the Windows half implements them with
// critical sections; the native test build supplies stand-ins.
void ThreadPF_InitLock(D_CRITICAL_SECTION* section);
void ThreadPF_DeleteLock(D_CRITICAL_SECTION* section);
void ThreadPF_EnterLock(D_CRITICAL_SECTION* section);
void ThreadPF_LeaveLock(D_CRITICAL_SECTION* section);
