// ZkASyncLoad: the loading workers, the job queue, the parameter packing and the calls
// handed to the main thread (see ZkASyncLoad.h and ZkMainThreadCall.h).
// Depends on: ZkThread, ZkMemory, ZkLog, ZkSystemClock (the millisecond clock); the thread
// that started the program comes from Windows/ZkASyncLoadWin.cpp.
//
// Every field of the layer changes under its lock only. A worker runs its job without the
// lock; the main thread runs posted requests while holding it (they may re-enter it). A
// worker suspends itself right after it has released the lock, so a wake can come before
// the suspension: WakeThread then reports 0, and the worker is passed over and woken by a
// later call (the main thread's per-frame serving calls the wake-up again).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkASyncLoad.cpp"

#include "ZkASyncLoad.h"

#include <cstring>

#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSystemClock.h"

ASyncLoadQueue g_ASyncLoadQueue;
ASyncLoadWorker g_ASyncLoadWorkers[ASYNC_LOAD_WORKER_COUNT];
MainThreadRequestList g_MainThreadRequestList;
ASyncLoadState g_ASyncLoadState;

// The thread that started the program (Windows half).
uint32_t ASyncLoadPF_StartupThreadId();

namespace {

// The main thread spends at most this long per call on posted requests.
constexpr int32_t kServeBudgetMs = 2;
// A worker that WakeThread does not wake is picked at most this often in a row.
constexpr int32_t kWakeAttempts = 3;

int32_t NowMs() { return QueryNowMilliCount(); }

struct LayerLock {
  LayerLock() { ZK_ENTER_LOCK(&g_ASyncLoadState.lock); }
  ~LayerLock() { LeaveTracedLock(&g_ASyncLoadState.lock); }
  LayerLock(const LayerLock&) = delete;
  LayerLock& operator=(const LayerLock&) = delete;
};

int32_t WorkerIndexOfThread(uint32_t threadId) {
  for (int32_t i = 0; i < ASYNC_LOAD_WORKER_COUNT; i++) {
    const ASyncLoadWorker& w = g_ASyncLoadWorkers[i];
    if (IsThreadCreated(&w.thread) && w.thread.threadId == threadId) return i;
  }
  return -1;
}

// The next job: the queued record with the smallest start time that no worker has taken;
// between equal start times the later slot wins. Under the lock.
ASyncLoadRecord* ChooseJob() {
  ASyncLoadRecord* best = nullptr;
  for (int32_t i = 0; i < g_ASyncLoadQueue.endIndex; i++) {
    ASyncLoadRecord* r = g_ASyncLoadQueue.records[i];
    if (r == nullptr || r->running) continue;
    if (best == nullptr || r->startTime <= best->startTime) best = r;
  }
  return best;
}

// Marks the calling worker suspended; the caller suspends it after releasing the lock.
void MarkSuspended(ASyncLoadWorker& w) {
  w.suspended = 1;
  w.suspendTime = NowMs();
  g_ASyncLoadState.runningCount--;
}

// Step 2 of the wake-up: the worker to wake next, or -1. Without `allowIdle` only a worker
// in the middle of a job is considered.
int32_t PickWorkerToWake(bool allowIdle) {
  int32_t pick = -1;
  // First choice: a worker whose job waits for nothing but a wake (its main-thread call has
  // run), the one with the oldest job first.
  for (int32_t i = 0; i < g_ASyncLoadState.workerCount; i++) {
    const ASyncLoadWorker& w = g_ASyncLoadWorkers[i];
    if (w.exited || !w.suspended || !w.busy || w.requestPending || w.current == nullptr) continue;
    if (pick == -1 || w.current->startTime < g_ASyncLoadWorkers[pick].current->startTime) pick = i;
  }
  if (pick != -1 || !allowIdle) return pick;
  // Else the worker that has been suspended longest.
  for (int32_t i = 0; i < g_ASyncLoadState.workerCount; i++) {
    const ASyncLoadWorker& w = g_ASyncLoadWorkers[i];
    if (w.exited || !w.suspended || w.requestPending || !IsThreadCreated(&w.thread)) continue;
    if (pick == -1 || w.suspendTime < g_ASyncLoadWorkers[pick].suspendTime) pick = i;
  }
  return pick;
}

// The wake-up, under the lock: first a worker whose main-thread call has run, then, while
// fewer than the running limit (+ extra) run, the best worker to wake.
void ResumeWorkers(int32_t extraAllowance, bool allowIdle) {
  for (int32_t i = 0; i < g_ASyncLoadState.workerCount; i++) {
    ASyncLoadWorker& w = g_ASyncLoadWorkers[i];
    if (w.exited || !w.suspended || !w.busy || !w.waitingForMain || w.requestPending) continue;
    if (WakeThread(&w.thread) != 1) continue;
    w.waitingForMain = 0;
    w.suspended = 0;
    g_ASyncLoadState.runningCount++;
    break;
  }
  if (g_ASyncLoadState.runningCount >= g_ASyncLoadState.runningLimit + extraAllowance) return;
  int32_t lastPick = -1;
  int32_t attempts = 0;
  for (;;) {
    const int32_t pick = PickWorkerToWake(allowIdle);
    if (pick == -1) return;
    ASyncLoadWorker& w = g_ASyncLoadWorkers[pick];
    if (WakeThread(&w.thread) == 1) {
      w.suspended = 0;
      w.waitingForMain = 0;
      g_ASyncLoadState.runningCount++;
      return;
    }
    // Not suspended yet (it is on its way there): try again, but not for ever.
    attempts = pick == lastPick ? attempts + 1 : 1;
    lastPick = pick;
    if (attempts >= kWakeAttempts) return;
  }
}

void RunASyncLoadWorker(int32_t index) {
  ASyncLoadWorker& w = g_ASyncLoadWorkers[index];
  ZK_ENTER_LOCK(&g_ASyncLoadState.lock);
  while (!g_ASyncLoadState.closing) {
    if (g_ASyncLoadQueue.endIndex != 0) {
      ASyncLoadRecord* job = ChooseJob();
      if (job != nullptr) {
        job->running = 1;
        w.busy = 1;
        w.current = job;
        LeaveTracedLock(&g_ASyncLoadState.lock);
        job->job(job);
        ZK_ENTER_LOCK(&g_ASyncLoadState.lock);
        DeleteASyncLoadRecord(job->queueIndex, 0);
        w.busy = 0;
        w.current = nullptr;
        continue;
      }
      // Every queued job has its worker, and this one is about to stop running: a worker
      // whose main-thread call has run may go on. An idle worker is not woken: it would
      // find no job either and wake the next one, round and round while the jobs run.
      ResumeWorkers(1, false);
    }
    MarkSuspended(w);
    LeaveTracedLock(&g_ASyncLoadState.lock);
    SuspendSelf();
    ZK_ENTER_LOCK(&g_ASyncLoadState.lock);
  }
  w.exited = 1;
  g_ASyncLoadState.runningCount--;
  LeaveTracedLock(&g_ASyncLoadState.lock);
}

void ASyncLoadWorkerEntry(ThreadControl* control, void*) {
  for (int32_t i = 0; i < ASYNC_LOAD_WORKER_COUNT; i++) {
    if (&g_ASyncLoadWorkers[i].thread == control) {
      RunASyncLoadWorker(i);
      return;
    }
  }
}

void LogNotFromWorker() {
  AppendLogTextW(ZK_W("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\n"));
}

}  // namespace

int32_t IsMainThread() {
  const uint32_t mainThread = g_ASyncLoadState.started ? g_ASyncLoadState.mainThreadId : ASyncLoadPF_StartupThreadId();
  return QueryCurrentThreadId() == mainThread ? 1 : 0;
}

int32_t SetupASyncLoad(uint32_t mainThreadId) {
  if (g_ASyncLoadState.started) return -1;
  AppendLogTextW(ZK_W("非同期読み込み処理の初期化..."));
  g_ASyncLoadState.mainThreadId = mainThreadId;
  CreateTracedLock(&g_ASyncLoadState.lock);
  AppendLogTextW(ZK_W("成功\n"));
  g_ASyncLoadState.started = 1;
  return 0;
}

int32_t SetASyncLoadWorkerLimit(int32_t limit) {
  if (!g_ASyncLoadState.started) {
    g_ASyncLoadState.runningLimit = limit;
    return 0;
  }
  LayerLock lock;
  if (limit < 1) limit = 1;
  if (limit > ASYNC_LOAD_WORKER_COUNT) limit = ASYNC_LOAD_WORKER_COUNT;
  g_ASyncLoadState.runningLimit = limit;
  return 0;
}

int32_t StartASyncLoadWorkers(int32_t logicalProcessorCount) {
  if (!g_ASyncLoadState.started) return -1;
  {
    LayerLock lock;
    // Workers that run already would be lost with their slots.
    if (g_ASyncLoadState.workerCount != 0) return -1;
    g_ASyncLoadState.workerCount = ASYNC_LOAD_WORKER_COUNT;
    if (g_ASyncLoadState.runningLimit > 0) {
      SetASyncLoadWorkerLimit(g_ASyncLoadState.runningLimit);
    } else {
      g_ASyncLoadState.runningLimit = logicalProcessorCount < 2 ? 1 : logicalProcessorCount - 1;
      if (g_ASyncLoadState.runningLimit > ASYNC_LOAD_WORKER_COUNT)
        g_ASyncLoadState.runningLimit = ASYNC_LOAD_WORKER_COUNT;
    }
    std::memset(static_cast<void*>(g_ASyncLoadWorkers), 0, sizeof g_ASyncLoadWorkers);
    for (ASyncLoadWorker& w : g_ASyncLoadWorkers) {
      // The thread suspends itself in its entry routine before it touches its slot.
      w.suspended = 1;
      w.suspendTime = NowMs();
      if (SpawnThread(&w.thread, ASyncLoadWorkerEntry, nullptr) != 0) {
        w.suspended = 0;
        return -1;
      }
      ChangeThreadPriority(&w.thread, 0);
    }
  }
  SleepMs(16);
  return 0;
}

int32_t StopASyncLoadWorkers() {
  if (!g_ASyncLoadState.started) return 0;
  {
    LayerLock lock;
    g_ASyncLoadState.closing = 1;
  }
  for (ASyncLoadWorker& w : g_ASyncLoadWorkers) {
    if (!IsThreadCreated(&w.thread)) continue;
    for (;;) {
      {
        LayerLock lock;
        if (w.exited) break;
        if (g_ASyncLoadState.runningCount == 0) ResumeASyncLoadWorkers(0);
      }
      // Serves the requests of workers that finish their jobs on the way out.
      ServeMainThreadRequests();
      SleepMs(1);
    }
    ReleaseThread(&w.thread);
  }
  LayerLock lock;
  g_ASyncLoadState.closing = 0;
  g_ASyncLoadState.workerCount = 0;
  return 0;
}

int32_t ShutdownASyncLoad() {
  if (!g_ASyncLoadState.started) return -1;
  // Jobs that never ran go with the layer.
  for (int32_t i = 0; i < g_ASyncLoadQueue.endIndex; i++) {
    MemFree(g_ASyncLoadQueue.records[i]);
    g_ASyncLoadQueue.records[i] = nullptr;
  }
  g_ASyncLoadQueue.count = 0;
  g_ASyncLoadQueue.endIndex = 0;
  g_MainThreadRequestList.count = 0;
  DeleteTracedLock(&g_ASyncLoadState.lock);
  g_ASyncLoadState.started = 0;
  g_ASyncLoadState.mainThreadId = 0;
  g_ASyncLoadState.workerCount = 0;
  g_ASyncLoadState.runningCount = 0;
  g_ASyncLoadState.runningLimit = 0;
  return 0;
}

ASyncLoadRecord* AllocASyncLoadRecord(int32_t blockSize) {
  if (blockSize < 0) return nullptr;
  const int64_t size = int64_t(sizeof(ASyncLoadRecord)) + blockSize + 8;
  ASyncLoadRecord* record = static_cast<ASyncLoadRecord*>(ZK_ALLOC(size_t(size)));
  if (record == nullptr) {
    AppendLogFormatUTF16LE(ZK_W("非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました"), int32_t(size));
    return nullptr;
  }
  std::memset(static_cast<void*>(record), 0, sizeof(ASyncLoadRecord));
  record->queueIndex = -1;
  return record;
}

int32_t EnqueueASyncLoad(ASyncLoadRecord* record) {
  if (!g_ASyncLoadState.started || record == nullptr) return -1;
  ZK_ENTER_LOCK(&g_ASyncLoadState.lock);
  if (g_ASyncLoadQueue.count >= ASYNC_LOAD_QUEUE_SIZE) {
    LeaveTracedLock(&g_ASyncLoadState.lock);
    AppendLogTextW(ZK_W("非同期読み込みデータの数が許容量を越えました終了します\n"));
    return -1;
  }
  int32_t slot = g_ASyncLoadQueue.endIndex;
  if (slot >= ASYNC_LOAD_QUEUE_SIZE) {
    slot = 0;
    while (g_ASyncLoadQueue.records[slot] != nullptr) slot++;
  }
  record->queueIndex = slot;
  record->running = 0;
  record->startTime = NowMs();
  if (slot == g_ASyncLoadQueue.endIndex) g_ASyncLoadQueue.endIndex++;
  g_ASyncLoadQueue.records[slot] = record;
  g_ASyncLoadQueue.count++;
  ResumeASyncLoadWorkers(0);
  LeaveTracedLock(&g_ASyncLoadState.lock);
  return 0;
}

int32_t DeleteASyncLoadRecord(int32_t queueIndex, int32_t cancel) {
  if (!g_ASyncLoadState.started || queueIndex < 0 || queueIndex >= ASYNC_LOAD_QUEUE_SIZE) return -1;
  LayerLock lock;
  ASyncLoadRecord* record = g_ASyncLoadQueue.records[queueIndex];
  if (record == nullptr) return -1;
  if (cancel && record->running) return -2;
  g_ASyncLoadQueue.count--;
  g_ASyncLoadQueue.records[queueIndex] = nullptr;
  if (queueIndex == g_ASyncLoadQueue.endIndex - 1) {
    int32_t end = queueIndex;
    while (end > 0 && g_ASyncLoadQueue.records[end - 1] == nullptr) end--;
    g_ASyncLoadQueue.endIndex = end;
  }
  MemFree(record);
  return 0;
}

int32_t CountQueuedASyncLoads() {
  if (!g_ASyncLoadState.started) return 0;
  LayerLock lock;
  return g_ASyncLoadQueue.count;
}

int32_t ResumeASyncLoadWorkers(int32_t extraAllowance) {
  if (!g_ASyncLoadState.started) return 0;
  LayerLock lock;
  ResumeWorkers(extraAllowance, true);
  return 0;
}

int32_t RequestMainThreadCall(MainThreadRequest* request) {
  // On the main thread there is nobody to hand the call to: it runs here and now.
  if (IsMainThread()) {
    request->workerIndex = -1;
    request->result = 0;
    request->result = request->function(request);
    return request->result;
  }
  if (!g_ASyncLoadState.started) {
    LogNotFromWorker();
    return -1;
  }
  ZK_ENTER_LOCK(&g_ASyncLoadState.lock);
  if (g_MainThreadRequestList.count >= ASYNC_LOAD_WORKER_COUNT) {
    AppendLogTextW(ZK_W("非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します\n"));
    LeaveTracedLock(&g_ASyncLoadState.lock);
    return -1;
  }
  const int32_t index = WorkerIndexOfThread(QueryCurrentThreadId());
  if (index < 0) {
    LogNotFromWorker();
    LeaveTracedLock(&g_ASyncLoadState.lock);
    return -1;
  }
  ASyncLoadWorker& w = g_ASyncLoadWorkers[index];
  request->result = 0;
  request->workerIndex = index;
  g_MainThreadRequestList.requests[g_MainThreadRequestList.count++] = request;
  w.requestPending = 1;
  // This worker is about to stop running, so another may take its place meanwhile.
  ResumeASyncLoadWorkers(1);
  MarkSuspended(w);
  w.waitingForMain = 1;
  LeaveTracedLock(&g_ASyncLoadState.lock);
  SuspendSelf();
  return request->result;
}

int32_t ServeMainThreadRequests() {
  if (!g_ASyncLoadState.started || !IsMainThread()) return -1;
  LayerLock lock;
  MainThreadRequestList& list = g_MainThreadRequestList;
  if (list.count > 0) {
    const int32_t start = NowMs();
    int32_t ran = 0;
    while (ran < list.count) {
      // The first request always runs; the rest wait once the budget is spent.
      if (ran > 0 && NowMs() - start > kServeBudgetMs) break;
      MainThreadRequest* request = list.requests[ran];
      request->result = request->function(request);
      g_ASyncLoadWorkers[request->workerIndex].requestPending = 0;
      ran++;
      ResumeASyncLoadWorkers(0);
    }
    for (int32_t i = ran; i < list.count; i++) list.requests[i - ran] = list.requests[i];
    list.count -= ran;
  }
  if (g_ASyncLoadQueue.count > 0) {
    const int32_t limit = g_ASyncLoadState.runningLimit;
    int32_t target = limit == 1 ? 1 : limit - 1;
    if (g_ASyncLoadQueue.count < target) target = g_ASyncLoadQueue.count;
    const int32_t missing = target - g_ASyncLoadState.runningCount;
    for (int32_t i = 0; i < missing; i++) ResumeASyncLoadWorkers(0);
  }
  return 0;
}

// --- Parameter packing ------------------------------------------------------------------------
// Fields sit at any byte offset, so every value is copied byte-wise.

namespace {
void PutU16(uint8_t* block, int32_t offset, uint16_t value) { std::memcpy(block + offset, &value, 2); }
uint16_t GetU16(const uint8_t* block, int32_t offset) {
  uint16_t value;
  std::memcpy(&value, block + offset, 2);
  return value;
}
}  // namespace

int32_t PackASyncParamInt(uint8_t* block, int32_t* offset, int32_t value) {
  if (block != nullptr) std::memcpy(block + *offset, &value, 4);
  *offset += 4;
  return 0;
}

int32_t PackASyncParamPointer(uint8_t* block, int32_t* offset, int64_t value) {
  if (block != nullptr) std::memcpy(block + *offset, &value, 8);
  *offset += 8;
  return 0;
}

int32_t PackASyncParamString(uint8_t* block, int32_t* offset, const ZkWChar* text) {
  if (text == nullptr) {
    if (block != nullptr) PutU16(block, *offset, 2);
    *offset += 2;
    return 0;
  }
  // The 16-bit field size holds at most 32766 units with the terminator.
  int64_t units = 0;
  while (units < ASYNC_PARAM_STRING_MAX_UNITS - 1 && text[units] != 0) units++;
  if (text[units] != 0) return -1;
  units++;
  const int32_t fieldSize = int32_t(2 + units * int64_t(sizeof(ZkWChar)));
  if (block != nullptr) {
    PutU16(block, *offset, uint16_t(fieldSize));
    std::memcpy(block + *offset + 2, text, size_t(units) * sizeof(ZkWChar));
  }
  *offset += fieldSize;
  return 0;
}

int32_t PackASyncParamStruct(uint8_t* block, int32_t* offset, const void* data, int32_t size) {
  if (size < 0 || size > ASYNC_PARAM_STRUCT_MAX_BYTES) return -1;
  if (block != nullptr) {
    PutU16(block, *offset, uint16_t(2 + size));
    if (size > 0) std::memcpy(block + *offset + 2, data, size_t(size));
  }
  // An odd size is followed by one pad byte, so that every string keeps 2-byte alignment.
  *offset += 2 + size + (size & 1);
  return 0;
}

int32_t UnpackASyncParamInt(const uint8_t* block, int32_t* offset) {
  int32_t value;
  std::memcpy(&value, block + *offset, 4);
  *offset += 4;
  return value;
}

int64_t UnpackASyncParamInt64(const uint8_t* block, int32_t* offset) {
  int64_t value;
  std::memcpy(&value, block + *offset, 8);
  *offset += 8;
  return value;
}

const ZkWChar* UnpackASyncParamString(const uint8_t* block, int32_t* offset) {
  const uint16_t fieldSize = GetU16(block, *offset);
  const ZkWChar* text = fieldSize == 2 ? nullptr : reinterpret_cast<const ZkWChar*>(block + *offset + 2);
  *offset += fieldSize;
  return text;
}

const void* UnpackASyncParamStruct(const uint8_t* block, int32_t* offset) {
  const uint16_t fieldSize = GetU16(block, *offset);
  const void* data = block + *offset + 2;
  *offset += fieldSize + ((fieldSize - 2) & 1);
  return data;
}
