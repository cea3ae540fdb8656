// ZkThreadWin: the Windows half of ZkThread: critical sections behind the traced locks, and
// the self-suspending library threads. Every call goes through the system API table.
#include "ZkSystemApi.h"
#include "ZkThread.h"

#include <atomic>

static_assert(sizeof(CRITICAL_SECTION) == sizeof(D_CRITICAL_SECTION), "critical section storage");
static_assert(alignof(CRITICAL_SECTION) <= alignof(D_CRITICAL_SECTION), "critical section alignment");

namespace {

CRITICAL_SECTION* AsCriticalSection(D_CRITICAL_SECTION* section) {
  return reinterpret_cast<CRITICAL_SECTION*>(section);
}

DWORD WINAPI ThreadEntryPoint(LPVOID parameter) {
  ThreadControl* control = static_cast<ThreadControl*>(parameter);
  // The owner starts the thread with WakeThread; until then it waits here. From here on the
  // thread holds nothing of the system's (its start-up is over): an owner that cannot wake
  // it may end it.
  std::atomic_ref<int32_t>(control->parked).store(1, std::memory_order_release);
  SuspendSelf();
  control->function(control, control->argument);
  g_SystemApi.ExitThread(0);
  return 0;
}

}  // namespace

void ThreadPF_InitLock(D_CRITICAL_SECTION* section) {
  EnsureSystemApi();
  g_SystemApi.InitializeCriticalSection(AsCriticalSection(section));
}

void ThreadPF_DeleteLock(D_CRITICAL_SECTION* section) {
  EnsureSystemApi();
  g_SystemApi.DeleteCriticalSection(AsCriticalSection(section));
}

void ThreadPF_EnterLock(D_CRITICAL_SECTION* section) {
  EnsureSystemApi();
  g_SystemApi.EnterCriticalSection(AsCriticalSection(section));
}

void ThreadPF_LeaveLock(D_CRITICAL_SECTION* section) {
  EnsureSystemApi();
  g_SystemApi.LeaveCriticalSection(AsCriticalSection(section));
}

int SpawnThread(ThreadControl* control, ThreadFunction function, void* argument) {
  EnsureSystemApi();
  control->function = function;
  control->argument = argument;
  control->parked = 0;
  DWORD threadId = 0;
  HANDLE handle = g_SystemApi.CreateThread(nullptr, 0, ThreadEntryPoint, control, 0, &threadId);
  if (handle == nullptr) {
    control->handle = nullptr;
    return -1;
  }
  control->handle = handle;
  control->threadId = threadId;
  return 0;
}

int WakeThread(ThreadControl* control) {
  EnsureSystemApi();
  const DWORD previousCount = g_SystemApi.ResumeThread(static_cast<HANDLE>(control->handle));
  if (previousCount == static_cast<DWORD>(-1)) return -1;
  return previousCount != 0 ? 1 : 0;
}

void EndUnwokenThread(ThreadControl* control) {
  if (control->handle == nullptr) return;
  EnsureSystemApi();
  HANDLE thread = static_cast<HANDLE>(control->handle);
  std::atomic_ref<int32_t> parked(control->parked);
  while (parked.load(std::memory_order_acquire) == 0 && g_SystemApi.WaitForSingleObject(thread, 1) == WAIT_TIMEOUT) {
  }
  // A thread that cannot be ended stays suspended; its handle goes all the same.
  if (g_SystemApi.TerminateThread(thread, 0)) g_SystemApi.WaitForSingleObject(thread, INFINITE);
  ReleaseThread(control);
}

void SuspendSelf() {
  EnsureSystemApi();
  g_SystemApi.SuspendThread(g_SystemApi.GetCurrentThread());
}

void ReleaseThread(ThreadControl* control) {
  if (control->handle == nullptr) return;
  EnsureSystemApi();
  g_SystemApi.CloseHandle(static_cast<HANDLE>(control->handle));
  control->handle = nullptr;
}

int IsThreadCreated(const ThreadControl* control) { return control->handle != nullptr ? 1 : 0; }

void ChangeThreadPriority(ThreadControl* control, int level) {
  static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                    THREAD_PRIORITY_HIGHEST};
  if (level < 0 || level > 3) return;
  EnsureSystemApi();
  g_SystemApi.SetThreadPriority(static_cast<HANDLE>(control->handle), kPriorities[level]);
}

uint32_t QueryCurrentThreadId() {
  EnsureSystemApi();
  return g_SystemApi.GetCurrentThreadId();
}

void SleepMs(int milliseconds) {
  EnsureSystemApi();
  g_SystemApi.Sleep(static_cast<DWORD>(milliseconds));
}

