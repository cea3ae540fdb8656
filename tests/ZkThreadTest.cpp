// Traced locks and the self-suspending library threads. The wake-before-suspension case and
// the end of a thread that cannot be woken are made certain with the hook DLL, which holds a
// new thread in its start-up notifications, before its entry routine can suspend it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "ZkThread.h"

namespace {

// Polls `wake` until it reports a woken thread (the thread may need a moment to suspend).
int WakeWhenSuspended(ThreadControl* control) {
  int result = 0;
  for (int i = 0; i < 10000 && (result = WakeThread(control)) == 0; i++) SleepMs(1);
  return result;
}

bool WaitForEnd(const ThreadControl& control) {
  return WaitForSingleObject(static_cast<HANDLE>(control.handle), 20000) == WAIT_OBJECT_0;
}

TEST(ZkThread, TracedLockRecordsTheLatestEntry) {
  TracedCriticalSection lock;
  ASSERT_EQ(CreateTracedLock(&lock), 0);
  EXPECT_STREQ(lock.lockerFile, "");
  std::string longName(600, ' ');
  for (size_t i = 0; i < longName.size(); i++) longName[i] = char('a' + i % 26);
  EXPECT_EQ(EnterTracedLock(&lock, longName.c_str(), 77), 0);
  EXPECT_EQ(std::string(lock.lockerFile), longName.substr(0, 511));
  EXPECT_EQ(lock.lockerLine, 77);
  EXPECT_EQ(lock.lockerThreadId, GetCurrentThreadId());
  EnterTracedLock(&lock, "Inner.cpp", 5);  // recursive for its owner
  EXPECT_EQ(LeaveTracedLock(&lock), 0);
  EXPECT_EQ(LeaveTracedLock(&lock), 0);
  EXPECT_STREQ(lock.lockerFile, "Inner.cpp");  // still names the latest entry
  EXPECT_EQ(lock.lockerLine, 5);
  EXPECT_EQ(DeleteTracedLock(&lock), 0);
}

struct LockShare {
  TracedCriticalSection lock;
  std::atomic<int> entered{0};
};

TEST(ZkThread, TracedLockKeepsOtherThreadsOut) {
  LockShare share;
  CreateTracedLock(&share.lock);
  EnterTracedLock(&share.lock, "Main.cpp", 1);
  ThreadControl control = {};
  ASSERT_EQ(SpawnThread(
                &control,
                [](ThreadControl*, void* argument) {
                  LockShare* s = static_cast<LockShare*>(argument);
                  EnterTracedLock(&s->lock, "Worker.cpp", 9);
                  s->entered = 1;
                  LeaveTracedLock(&s->lock);
                },
                &share),
            0);
  ASSERT_EQ(WakeWhenSuspended(&control), 1);
  SleepMs(100);
  EXPECT_EQ(share.entered.load(), 0);
  LeaveTracedLock(&share.lock);
  ASSERT_TRUE(WaitForEnd(control));
  EXPECT_EQ(share.entered.load(), 1);
  EXPECT_STREQ(share.lock.lockerFile, "Worker.cpp");
  EXPECT_EQ(share.lock.lockerThreadId, control.threadId);
  ReleaseThread(&control);
  DeleteTracedLock(&share.lock);
}

std::wstring HookDllPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + L"hook\\ZkTestHook.dll";
}

// The hook DLL's ZkHoldNewThreads, or null when it cannot be had.
using HoldNewThreads = void (*)(HANDLE);
HoldNewThreads LoadHoldNewThreads() {
  HMODULE hook = LoadLibraryW(HookDllPath().c_str());
  if (hook == nullptr) return nullptr;
  return reinterpret_cast<HoldNewThreads>(reinterpret_cast<void (*)()>(GetProcAddress(hook, "ZkHoldNewThreads")));
}

TEST(ZkThread, WakeReportsWhetherTheThreadWasSuspended) {
  const HoldNewThreads holdNewThreads = LoadHoldNewThreads();
  ASSERT_NE(holdNewThreads, nullptr);
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  holdNewThreads(gate);
  std::atomic<int> ran{0};
  ThreadControl control = {};
  ASSERT_EQ(SpawnThread(
                &control, [](ThreadControl*, void* argument) { *static_cast<std::atomic<int>*>(argument) = 1; }, &ran),
            0);
  EXPECT_EQ(IsThreadCreated(&control), 1);
  // The thread waits in its start-up, before its self-suspension: nothing to wake yet.
  const int early = WakeThread(&control);
  holdNewThreads(nullptr);
  SetEvent(gate);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(WakeWhenSuspended(&control), 1);
  ASSERT_TRUE(WaitForEnd(control));
  EXPECT_EQ(ran.load(), 1);
  DWORD exitCode = 1;
  EXPECT_TRUE(GetExitCodeThread(static_cast<HANDLE>(control.handle), &exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(IsThreadCreated(&control), 1);
  ReleaseThread(&control);
  EXPECT_EQ(IsThreadCreated(&control), 0);
  EXPECT_EQ(control.handle, nullptr);
  CloseHandle(gate);
}

TEST(ZkThread, WakeReportsAFailedResume) {
  ThreadControl bogus = {};
  bogus.handle = reinterpret_cast<void*>(uintptr_t(0x7FFF0000));
  EXPECT_EQ(WakeThread(&bogus), -1);
}

// A thread whose wake failed never runs its function; ending it must wait until its start-up
// is over, for the system's thread start-up holds the loader's lock, which a thread ended
// there would keep for ever (no thread of the process could start after it). Here the hook
// DLL holds the new thread in its start-up while the owner ends it; a helper made before
// lets it go after a while.
TEST(ZkThread, AThreadThatCannotBeWokenIsEndedOnceItsStartUpIsOver) {
  const HoldNewThreads holdNewThreads = LoadHoldNewThreads();
  ASSERT_NE(holdNewThreads, nullptr);
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE held = nullptr;
  std::atomic<int> heldStillThere{-1};
  // Running before the hold, so that it is not held itself.
  std::thread opener([&] {
    SetEvent(running);
    WaitForSingleObject(go, INFINITE);
    Sleep(200);
    heldStillThere = WaitForSingleObject(held, 0) == WAIT_TIMEOUT ? 1 : 0;
    SetEvent(gate);
  });
  WaitForSingleObject(running, INFINITE);
  holdNewThreads(gate);
  std::atomic<int> ran{0};
  ThreadControl control = {};
  const int spawned = SpawnThread(
      &control, [](ThreadControl*, void* argument) { *static_cast<std::atomic<int>*>(argument) = 1; }, &ran);
  if (spawned == 0) {
    DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(control.handle), GetCurrentProcess(), &held, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  SetEvent(go);
  EndUnwokenThread(&control);
  opener.join();
  holdNewThreads(nullptr);  // the gate is open by now: nothing was held after it
  ASSERT_EQ(spawned, 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(heldStillThere.load(), 1) << "the thread was ended in its start-up";
  EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0) << "the thread did not end";
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(control.handle, nullptr);
  EXPECT_EQ(IsThreadCreated(&control), 0);
  CloseHandle(held);
  // The loader is free: a new thread starts, runs and ends.
  ThreadControl next = {};
  ASSERT_EQ(SpawnThread(
                &next, [](ThreadControl*, void* argument) { *static_cast<std::atomic<int>*>(argument) = 2; }, &ran),
            0);
  ASSERT_EQ(WakeWhenSuspended(&next), 1);
  ASSERT_TRUE(WaitForEnd(next));
  EXPECT_EQ(ran.load(), 2);
  ReleaseThread(&next);
  // A control without a thread is left alone.
  EndUnwokenThread(&control);
  EXPECT_EQ(control.handle, nullptr);
  CloseHandle(go);
  CloseHandle(running);
  CloseHandle(gate);
}

struct ParkShare {
  std::atomic<int> phase{0};
};

TEST(ZkThread, AParkedThreadRunsOnWhenWoken) {
  ParkShare share;
  ThreadControl control = {};
  ASSERT_EQ(SpawnThread(
                &control,
                [](ThreadControl*, void* argument) {
                  ParkShare* s = static_cast<ParkShare*>(argument);
                  s->phase = 1;
                  SuspendSelf();
                  s->phase = 2;
                },
                &share),
            0);
  ASSERT_EQ(WakeWhenSuspended(&control), 1);
  ASSERT_EQ(WakeWhenSuspended(&control), 1);  // parked by SuspendSelf
  ASSERT_TRUE(WaitForEnd(control));
  EXPECT_EQ(share.phase.load(), 2);
  ReleaseThread(&control);
}

TEST(ZkThread, PriorityLevels) {
  ThreadControl self = {};
  self.handle = GetCurrentThread();
  struct Case {
    int level;
    int expected;
  };
  const Case cases[] = {
      {0, THREAD_PRIORITY_LOWEST},  {1, THREAD_PRIORITY_BELOW_NORMAL}, {4, THREAD_PRIORITY_BELOW_NORMAL},
      {2, THREAD_PRIORITY_NORMAL},  {3, THREAD_PRIORITY_HIGHEST},      {-1, THREAD_PRIORITY_HIGHEST},
  };
  for (const Case& c : cases) {
    ChangeThreadPriority(&self, c.level);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), c.expected) << "level " << c.level;
  }
  ChangeThreadPriority(&self, 2);
}

TEST(ZkThread, CurrentThreadIdAndSleep) {
  EXPECT_EQ(QueryCurrentThreadId(), GetCurrentThreadId());
  // The tick count can lag a busy machine by a whole period; the
  // performance counter measures the sleep itself.
  LARGE_INTEGER freq, start, end;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  SleepMs(0);
  SleepMs(20);
  QueryPerformanceCounter(&end);
  EXPECT_GE((end.QuadPart - start.QuadPart) * 1000 / freq.QuadPart, 15);
}

}  // namespace
