// The loading layer: parameter packing (null and empty strings, the 16-bit size limits),
// the queue's slots and end index, cancelling, the running limit, jobs started in queue
// order (start time, ties to the later slot) across the workers, a worker's main-thread
// call served by a main-thread loop, refused requests, and the stop of all 32 workers.
// Waits are bounded generously; nothing asserts on timing beyond that.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ZkASyncLoad.h"
#include "ZkLog.h"
#include "ZkLogFileSupport.h"
#include "ZkMemory.h"
#include "ZkThread.h"

namespace {

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogFileName(L"ZkASyncLoadTest-Log.txt"); }
};
const ::testing::Environment* const g_logEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::wstring ReadLogText() { return Utf16Text(ReadFileBytes(g_LogFile.path)); }

// Polls `done` for up to about 20 s, serving the workers' main-thread calls meanwhile as
// the per-frame processing does (which also wakes workers for queued jobs).
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 20000; i++) {
    if (done()) return true;
    ServeMainThreadRequests();
    SleepMs(1);
  }
  return done();
}

// --- Parameter packing ----------------------------------------------------------------------

TEST(ZkASyncLoadPack, RoundTrip) {
  struct Options {
    int32_t a;
    double b;
    char c;
  };
  const Options options{-5, 2.5, 'q'};
  const char odd[3] = {'x', 'y', 'z'};
  const ZkWChar* name = L"Pictures\\Stage\\back.png";
  // Pack once with a null block to size, then for real.
  auto pack = [&](uint8_t* block, int32_t* offset) {
    int32_t r = 0;
    r |= PackASyncParamInt(block, offset, 0x12345678);
    r |= PackASyncParamString(block, offset, name);
    r |= PackASyncParamStruct(block, offset, odd, 3);
    r |= PackASyncParamString(block, offset, nullptr);
    r |= PackASyncParamString(block, offset, L"");
    r |= PackASyncParamPointer(block, offset, int64_t(0x0123456789ABCDEFll));
    r |= PackASyncParamStruct(block, offset, &options, sizeof options);
    r |= PackASyncParamInt(block, offset, -1);
    return r;
  };
  int32_t size = 0;
  ASSERT_EQ(pack(nullptr, &size), 0);
  ASyncLoadRecord* record = AllocASyncLoadRecord(size);
  ASSERT_NE(record, nullptr);
  int32_t written = 0;
  ASSERT_EQ(pack(ASyncLoadRecordBlock(record), &written), 0);
  EXPECT_EQ(written, size) << "both passes agree";
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  EXPECT_EQ(UnpackASyncParamInt(block, &offset), 0x12345678);
  EXPECT_EQ(std::wstring(UnpackASyncParamString(block, &offset)), name);
  EXPECT_EQ(std::memcmp(UnpackASyncParamStruct(block, &offset), odd, 3), 0);
  EXPECT_EQ(UnpackASyncParamString(block, &offset), nullptr) << "null reads back as null";
  const ZkWChar* empty = UnpackASyncParamString(block, &offset);
  ASSERT_NE(empty, nullptr) << "empty reads back as empty";
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(UnpackASyncParamInt64(block, &offset), 0x0123456789ABCDEFll);
  Options back;
  std::memcpy(&back, UnpackASyncParamStruct(block, &offset), sizeof back);
  EXPECT_EQ(back.a, -5);
  EXPECT_EQ(back.b, 2.5);
  EXPECT_EQ(back.c, 'q');
  EXPECT_EQ(UnpackASyncParamInt(block, &offset), -1);
  EXPECT_EQ(offset, size);
  MemFree(record);
}

TEST(ZkASyncLoadPack, SizesBeyondTheSixteenBitFieldsAreRefused) {
  const struct {
    int32_t stringUnits;  // without the terminator
    int32_t expected;
  } strings[] = {{32765, 0}, {32766, -1}, {70000, -1}};
  for (const auto& c : strings) {
    std::vector<ZkWChar> text(size_t(c.stringUnits) + 1, L's');
    text.back() = 0;
    int32_t offset = 10;
    EXPECT_EQ(PackASyncParamString(nullptr, &offset, text.data()), c.expected) << c.stringUnits;
    EXPECT_EQ(offset, c.expected == 0 ? 10 + 2 + (c.stringUnits + 1) * 2 : 10) << "a refusal does not advance";
  }
  const struct {
    int32_t bytes;
    int32_t expected;
  } structs[] = {{65533, 0}, {65534, -1}, {1 << 20, -1}, {-1, -1}};
  std::vector<uint8_t> data(1 << 20, 0xAB);
  for (const auto& c : structs) {
    int32_t offset = 0;
    EXPECT_EQ(PackASyncParamStruct(nullptr, &offset, data.data(), c.bytes), c.expected) << c.bytes;
  }
  // The longest string still round-trips.
  std::vector<ZkWChar> longest(32766, L'L');
  longest.back() = 0;
  int32_t size = 0;
  PackASyncParamString(nullptr, &size, longest.data());
  std::vector<uint8_t> block(static_cast<size_t>(size), 0);
  int32_t offset = 0;
  PackASyncParamString(block.data(), &offset, longest.data());
  offset = 0;
  EXPECT_EQ(std::wstring(UnpackASyncParamString(block.data(), &offset)).size(), 32765u);
}

// --- The queue, without workers --------------------------------------------------------------

void NoJob(ASyncLoadRecord*) {}

class ZkASyncLoadQueue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SetupASyncLoad(QueryCurrentThreadId()), 0); }
  void TearDown() override { EXPECT_EQ(ShutdownASyncLoad(), 0); }
  ASyncLoadRecord* Queue() {
    ASyncLoadRecord* r = AllocASyncLoadRecord(0);
    r->job = NoJob;
    EXPECT_EQ(EnqueueASyncLoad(r), 0);
    return r;
  }
};

TEST_F(ZkASyncLoadQueue, SlotsAndEndIndex) {
  EXPECT_EQ(SetupASyncLoad(QueryCurrentThreadId()), -1) << "started already";
  ASyncLoadRecord* r[4];
  for (int i = 0; i < 4; i++) {
    r[i] = Queue();
    EXPECT_EQ(r[i]->queueIndex, i);
    EXPECT_EQ(r[i]->running, 0);
  }
  EXPECT_EQ(g_ASyncLoadQueue.endIndex, 4);
  EXPECT_EQ(CountQueuedASyncLoads(), 4);
  // A slot that is not the last leaves the end index.
  EXPECT_EQ(DeleteASyncLoadRecord(1, 1), 0);
  EXPECT_EQ(g_ASyncLoadQueue.endIndex, 4);
  EXPECT_EQ(DeleteASyncLoadRecord(1, 1), -1) << "an empty slot";
  // The last used slot: the end index falls to one past the highest record left.
  EXPECT_EQ(DeleteASyncLoadRecord(3, 0), 0);
  EXPECT_EQ(g_ASyncLoadQueue.endIndex, 3);
  EXPECT_EQ(DeleteASyncLoadRecord(2, 0), 0);
  EXPECT_EQ(g_ASyncLoadQueue.endIndex, 1);
  EXPECT_EQ(Queue()->queueIndex, 1) << "the next record takes the slot after it";
  // A running record is not cancelled, but removed without the cancel flag.
  r[0]->running = 1;
  EXPECT_EQ(DeleteASyncLoadRecord(0, 1), -2);
  EXPECT_EQ(CountQueuedASyncLoads(), 2);
  EXPECT_EQ(DeleteASyncLoadRecord(0, 0), 0);
  EXPECT_EQ(DeleteASyncLoadRecord(1, 0), 0);
  EXPECT_EQ(g_ASyncLoadQueue.endIndex, 0);
  EXPECT_EQ(CountQueuedASyncLoads(), 0);
  EXPECT_EQ(DeleteASyncLoadRecord(-1, 0), -1);
  EXPECT_EQ(DeleteASyncLoadRecord(ASYNC_LOAD_QUEUE_SIZE, 0), -1);
}

TEST_F(ZkASyncLoadQueue, FullQueueRefusesAndWrapsToTheFirstFreeSlot) {
  std::vector<ASyncLoadRecord*> records;
  for (int i = 0; i < ASYNC_LOAD_QUEUE_SIZE; i++) records.push_back(Queue());
  ASyncLoadRecord* extra = AllocASyncLoadRecord(0);
  EXPECT_EQ(EnqueueASyncLoad(extra), -1);
  EXPECT_NE(ReadLogText().find(L"非同期読み込みデータの数が許容量を越えました終了します\r\n"), std::wstring::npos);
  EXPECT_EQ(DeleteASyncLoadRecord(100, 0), 0);
  EXPECT_EQ(EnqueueASyncLoad(extra), 0);
  EXPECT_EQ(extra->queueIndex, 100) << "the end index is at the end: the first free slot";
  EXPECT_EQ(CountQueuedASyncLoads(), ASYNC_LOAD_QUEUE_SIZE);
}

TEST(ZkASyncLoadLimit, DefaultsToProcessorsLessOne) {
  const struct {
    int32_t processors;
    int32_t presetLimit;  // 0: none
    int32_t expected;
  } cases[] = {{1, 0, 1}, {0, 0, 1}, {2, 0, 1}, {8, 0, 7}, {64, 0, 32}, {8, 3, 3}, {8, 99, 32}};
  for (const auto& c : cases) {
    if (c.presetLimit) {
      ASSERT_EQ(SetASyncLoadWorkerLimit(c.presetLimit), 0);
    }
    ASSERT_EQ(SetupASyncLoad(QueryCurrentThreadId()), 0);
    ASSERT_EQ(StartASyncLoadWorkers(c.processors), 0);
    EXPECT_EQ(g_ASyncLoadState.runningLimit, c.expected) << c.processors << " " << c.presetLimit;
    EXPECT_EQ(g_ASyncLoadState.workerCount, 32);
    StopASyncLoadWorkers();
    ShutdownASyncLoad();
  }
}

// --- With workers ------------------------------------------------------------------------------

// A job that records its start and waits until its gate opens.
struct Probe {
  std::mutex mutex;
  std::vector<int32_t> order;  // job numbers in the order they started
  std::vector<uint32_t> threads;
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> finished{0};
  std::atomic<int32_t> gate[64];
};
Probe* g_probe = nullptr;

void GatedJob(ASyncLoadRecord* record) {
  int32_t offset = 0;
  const int32_t number = UnpackASyncParamInt(ASyncLoadRecordBlock(record), &offset);
  {
    std::lock_guard<std::mutex> lock(g_probe->mutex);
    g_probe->order.push_back(number);
    g_probe->threads.push_back(QueryCurrentThreadId());
  }
  g_probe->running++;
  while (!g_probe->gate[number]) SleepMs(1);
  g_probe->running--;
  g_probe->finished++;
}

class ZkASyncLoadWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = new Probe();
    g_probe = probe_;
    ASSERT_EQ(SetupASyncLoad(QueryCurrentThreadId()), 0);
  }
  void TearDown() override {
    for (auto& g : probe_->gate) g = 1;
    StopASyncLoadWorkers();
    ShutdownASyncLoad();
    delete probe_;
  }
  ASyncLoadRecord* Queue(int32_t number) {
    int32_t size = 0;
    PackASyncParamInt(nullptr, &size, number);
    ASyncLoadRecord* r = AllocASyncLoadRecord(size);
    r->job = GatedJob;
    int32_t offset = 0;
    PackASyncParamInt(ASyncLoadRecordBlock(r), &offset, number);
    EXPECT_EQ(EnqueueASyncLoad(r), 0);
    return r;
  }
  std::vector<int32_t> Order() {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    return probe_->order;
  }
  Probe* probe_;
};

TEST_F(ZkASyncLoadWorkers, RunningLimitHoldsAcrossWorkers) {
  SetASyncLoadWorkerLimit(3);
  ASSERT_EQ(StartASyncLoadWorkers(8), 0);
  for (int i = 0; i < 5; i++) Queue(i);
  // A wake that comes before a new worker has suspended itself does not take, and the serve
  // call tops up only to one below the limit; so the owner wakes again until three run (the
  // wake never passes the limit).
  ASSERT_TRUE(WaitFor([&] { return probe_->running == 3 || (ResumeASyncLoadWorkers(0), false); }));
  SleepMs(100);
  EXPECT_EQ(probe_->running, 3) << "at most the limit run at once";
  ResumeASyncLoadWorkers(0);
  SleepMs(50);
  EXPECT_EQ(probe_->running, 3) << "a wake at the limit starts no fourth job";
  {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    std::vector<uint32_t> threads = probe_->threads;
    std::sort(threads.begin(), threads.end());
    EXPECT_EQ(std::unique(threads.begin(), threads.end()) - threads.begin(), 3) << "three different workers";
  }
  // One of them ends: its worker takes one of the two waiting jobs.
  probe_->gate[Order()[0]] = 1;
  ASSERT_TRUE(WaitFor([&] { return Order().size() == 4; }));
  SleepMs(100);
  EXPECT_EQ(probe_->running, 3);
  EXPECT_EQ(Order().size(), 4u);
  for (int i = 0; i < 5; i++) probe_->gate[i] = 1;
  ASSERT_TRUE(WaitFor([&] { return probe_->finished == 5 && CountQueuedASyncLoads() == 0; }));
}

TEST_F(ZkASyncLoadWorkers, JobsStartInQueueOrder) {
  SetASyncLoadWorkerLimit(1);
  ASSERT_EQ(StartASyncLoadWorkers(8), 0);
  Queue(0);  // holds the one running worker until the rest are queued
  ASSERT_TRUE(WaitFor([&] { return probe_->running == 1; }));
  std::vector<ASyncLoadRecord*> records;
  for (int i = 1; i <= 12; i++) {
    records.push_back(Queue(i));
    SleepMs(2);
  }
  // Two records with the same start time: the one in the later slot goes first.
  ASyncLoadRecord* tieA = Queue(13);
  ASyncLoadRecord* tieB = Queue(14);
  {
    EnterTracedLock(&g_ASyncLoadState.lock, __FILE__, __LINE__);
    tieA->startTime = tieB->startTime = records.back()->startTime + 1000;
    LeaveTracedLock(&g_ASyncLoadState.lock);
  }
  // The order the rule gives: start time, then the later slot.
  std::vector<int32_t> expected;
  {
    std::vector<std::tuple<int32_t, int32_t, int32_t>> keys;
    for (size_t i = 0; i < records.size(); i++) {
      keys.emplace_back(records[i]->startTime, -records[i]->queueIndex, int32_t(i + 1));
    }
    keys.emplace_back(tieA->startTime, -tieA->queueIndex, 13);
    keys.emplace_back(tieB->startTime, -tieB->queueIndex, 14);
    std::sort(keys.begin(), keys.end());
    expected.push_back(0);
    for (const auto& k : keys) expected.push_back(std::get<2>(k));
  }
  // Records are freed once their jobs end: read them first.
  bool distinct = true;
  for (size_t i = 1; i < records.size(); i++) distinct = distinct && records[i]->startTime > records[i - 1]->startTime;
  for (auto& g : probe_->gate) g = 1;
  ASSERT_TRUE(WaitFor([&] { return probe_->finished == 15; }));
  EXPECT_EQ(Order(), expected);
  const std::vector<int32_t> order = Order();
  EXPECT_LT(std::find(order.begin(), order.end(), 14), std::find(order.begin(), order.end(), 13));
  // Queued with strictly increasing times, the jobs ran as queued.
  if (distinct) {
    EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + 13),
              (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  }
}

// A job that hands work to the main thread.
std::atomic<uint32_t> g_requestThread{0};
std::atomic<int32_t> g_callResult{0};
std::atomic<int32_t> g_jobDone{0};

int32_t OnMainThread(MainThreadRequest* request) {
  g_requestThread = QueryCurrentThreadId();
  return int32_t(request->arguments[0] * 2);
}

void JobCallingMain(ASyncLoadRecord*) {
  MainThreadRequest request = {};
  request.function = OnMainThread;
  request.arguments[0] = 21;
  g_callResult = RequestMainThreadCall(&request);
  g_jobDone = 1;
}

TEST_F(ZkASyncLoadWorkers, MainThreadCallIsServedByTheMainLoop) {
  ASSERT_EQ(StartASyncLoadWorkers(4), 0);
  for (int round = 0; round < 3; round++) {
    g_jobDone = 0;
    g_requestThread = 0;
    ASyncLoadRecord* r = AllocASyncLoadRecord(0);
    r->job = JobCallingMain;
    ASSERT_EQ(EnqueueASyncLoad(r), 0);
    // The main thread's loop, as the per-frame processing runs it.
    ASSERT_TRUE(WaitFor([] { return g_jobDone == 1; })) << round;
    EXPECT_EQ(g_callResult, 42);
    EXPECT_EQ(g_requestThread, QueryCurrentThreadId()) << "ran on the main thread";
  }
  EXPECT_EQ(g_MainThreadRequestList.count, 0);
}

TEST_F(ZkASyncLoadWorkers, RequestsFromOtherThreadsAreRefused) {
  ASSERT_EQ(StartASyncLoadWorkers(4), 0);
  int32_t served = 0;
  std::thread other([&] {
    MainThreadRequest request = {};
    request.function = OnMainThread;
    // Neither a worker nor the main thread (a sound thread, say).
    EXPECT_EQ(RequestMainThreadCall(&request), -1);
    EXPECT_EQ(ServeMainThreadRequests(), -1) << "serving belongs to the main thread";
    EXPECT_EQ(IsMainThread(), 0);
    served = 1;
  });
  other.join();
  EXPECT_EQ(served, 1);
  EXPECT_EQ(g_MainThreadRequestList.count, 0);
  EXPECT_NE(ReadLogText().find(L"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\r\n"),
            std::wstring::npos);
  // On the main thread the call runs at once.
  MainThreadRequest request = {};
  request.function = OnMainThread;
  request.arguments[0] = 4;
  EXPECT_EQ(IsMainThread(), 1);
  EXPECT_EQ(RequestMainThreadCall(&request), 8);
  EXPECT_EQ(ServeMainThreadRequests(), 0);
}

TEST_F(ZkASyncLoadWorkers, StopEndsAllWorkers) {
  ASSERT_EQ(StartASyncLoadWorkers(8), 0);
  // Some workers mid-job, the rest idle.
  for (int i = 0; i < 3; i++) Queue(i);
  ASSERT_TRUE(WaitFor([&] { return probe_->running == 3; }));
  std::thread release([&] {
    SleepMs(50);
    for (auto& g : probe_->gate) g = 1;
  });
  const DWORD start = GetTickCount();
  EXPECT_EQ(StopASyncLoadWorkers(), 0);
  const DWORD took = GetTickCount() - start;
  release.join();
  EXPECT_LT(took, 60000u) << "a generous bound";
  for (const ASyncLoadWorker& w : g_ASyncLoadWorkers) {
    EXPECT_EQ(w.exited, 1);
    EXPECT_EQ(IsThreadCreated(&w.thread), 0) << "handle released";
  }
  EXPECT_EQ(probe_->finished, 3) << "running jobs finish first";
  EXPECT_EQ(g_ASyncLoadState.runningCount, 0);
}

}  // namespace
