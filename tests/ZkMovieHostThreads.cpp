// Native build only: the library's thread calls over std::thread, for tests whose code runs a
// thread of its own (the Windows build has the real ones). A spawned thread waits until it
// is woken, as the library's threads suspend themselves before they run.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZkThread.h"

namespace {

struct HostThread {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable woken;
  bool waiting = false;
  bool go = false;
};

}  // namespace

int SpawnThread(ThreadControl* control, ThreadFunction function, void* argument) {
  HostThread* t = new HostThread;
  control->function = function;
  control->argument = argument;
  control->handle = t;
  control->threadId = 0;
  t->thread = std::thread([control, t] {
    {
      std::unique_lock<std::mutex> lock(t->mutex);
      t->waiting = true;
      t->woken.wait(lock, [t] { return t->go; });
      t->waiting = false;
    }
    control->function(control, control->argument);
  });
  return 0;
}

int WakeThread(ThreadControl* control) {
  HostThread* t = static_cast<HostThread*>(control->handle);
  if (t == nullptr) return -1;
  std::lock_guard<std::mutex> lock(t->mutex);
  if (!t->waiting || t->go) return 0;
  t->go = true;
  t->woken.notify_all();
  return 1;
}

void ReleaseThread(ThreadControl* control) {
  HostThread* t = static_cast<HostThread*>(control->handle);
  if (t == nullptr) return;
  // The owner releases a thread once its function has returned (or is about to).
  if (t->thread.joinable()) t->thread.join();
  delete t;
  control->handle = nullptr;
}

void SleepMs(int milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}
