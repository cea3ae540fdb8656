// The handle manager during loads: a delete cancels a queued load, waits for a running one,
// and copes with a failed load that deletes its own handle meanwhile. The loading workers
// run for the whole program. The rest of the handle manager: ZkHandlePureTest.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ZkASyncLoad.h"
#include "ZkHandle.h"
#include "ZkHandleTestSupport.h"
#include "ZkLog.h"
#include "ZkThread.h"

namespace {

using namespace zkhandletest;

// The log of this program has its own name: test programs may run side by side.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogFileName(L"ZkHandleTest-Log.txt"); }
};
const ::testing::Environment* const g_logEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// --- Deletes during a load ------------------------------------------------------------------------

struct LoadJob {
  int32_t handle;
  std::atomic<int32_t>* started;
  std::atomic<int32_t>* finished;
  // 0: the load succeeds. 1: it fails and deletes its handle after lowering the count.
  // 2: it fails and has its handle deleted as the count falls to 0 (delete requested).
  int32_t failure;
};

void RunLoadJob(ASyncLoadRecord* record) {
  int32_t offset = 0;
  LoadJob job;
  std::memcpy(&job, UnpackASyncParamStruct(ASyncLoadRecordBlock(record), &offset), sizeof job);
  *job.started = 1;
  SleepMs(300);
  if (job.failure == 2) GetHandleObject(job.handle)->deleteRequested = 1;
  DecreaseHandleLoadCount(job.handle);
  if (job.failure == 1) DeleteHandle(job.handle);
  *job.finished = 1;
}

// Queues a load job for the handle the way a load function does.
ASyncLoadRecord* QueueLoad(const LoadJob& job) {
  int32_t size = 0;
  EXPECT_EQ(PackASyncParamStruct(nullptr, &size, &job, sizeof job), 0);
  ASyncLoadRecord* record = AllocASyncLoadRecord(size);
  record->job = RunLoadJob;
  int32_t offset = 0;
  PackASyncParamStruct(ASyncLoadRecordBlock(record), &offset, &job, sizeof job);
  EXPECT_EQ(EnqueueASyncLoad(record), 0);
  return record;
}

class ZkHandleLoading : public ZkHandle {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SetupASyncLoad(QueryCurrentThreadId()), 0); }
  static void TearDownTestSuite() {
    StopASyncLoadWorkers();
    ShutdownASyncLoad();
  }
};

TEST_F(ZkHandleLoading, QueuedLoadIsCancelledByTheDelete) {
  Register(8);
  // No worker runs yet, so the job stays queued.
  std::atomic<int32_t> started{0}, finished{0};
  const int32_t h = CreateHandle(kType, 1, -1);
  EXPECT_EQ(IsHandleLoading(h), 1);
  ASyncLoadRecord* record = QueueLoad(LoadJob{h, &started, &finished, 0});
  ASSERT_EQ(IncreaseHandleLoadCount(h, record->queueIndex), 0);
  EXPECT_EQ(Record(h)->header.loadCount, 2);
  EXPECT_EQ(CountQueuedASyncLoads(), 1);
  EXPECT_EQ(DeleteHandle(h), 0);
  EXPECT_EQ(CountQueuedASyncLoads(), 0) << "the queued job went with the handle";
  EXPECT_EQ(IsHandleLoading(h), -1);
  EXPECT_EQ(started, 0);
}

TEST_F(ZkHandleLoading, RunningLoadIsWaitedFor) {
  Register(8);
  ASSERT_EQ(StartASyncLoadWorkers(4), 0);
  const struct {
    const char* label;
    int32_t failure;
    bool viaWait;  // WaitHandleLoading first, then the delete
  } cases[] = {{"load succeeds", 0, false},
               {"load fails and deletes its handle", 1, false},
               {"load fails, its handle deleted as the count falls", 2, false},
               {"wait for a load that succeeds", 0, true},
               {"wait for a load whose handle goes", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<int32_t> started{0}, finished{0};
    const int32_t h = CreateHandle(kType, 0, -1);
    ASyncLoadRecord* record = QueueLoad(LoadJob{h, &started, &finished, c.failure});
    ASSERT_EQ(IncreaseHandleLoadCount(h, record->queueIndex), 0);
    for (int i = 0; i < 20000 && !started; i++) SleepMs(1);
    ASSERT_EQ(started, 1);
    if (c.viaWait) {
      // A handle deleted during the wait is reported as gone, never used.
      EXPECT_EQ(WaitHandleLoading(h), c.failure ? -1 : 0);
      EXPECT_EQ(IsHandleLoading(h), c.failure ? -1 : 0);
      EXPECT_EQ(DeleteHandle(h), c.failure ? -1 : 0);
    } else {
      EXPECT_EQ(DeleteHandle(h), 0);
    }
    EXPECT_EQ(GetHandleObject(h), nullptr);
    // The job has lowered the count by the time the wait ends; it may still be finishing.
    for (int i = 0; i < 20000 && !finished; i++) SleepMs(1);
    EXPECT_EQ(finished, 1);
    for (int i = 0; i < 20000 && CountQueuedASyncLoads() != 0; i++) SleepMs(1);
  }
  EXPECT_EQ(g_HandleTypeTable[kType].count, 0);
}

}  // namespace
