// The system layer's Windows half without a window: the library call lock (recursion,
// first-in first-out service, re-creation after closing), the clocks and the date, the COM
// start and stop, the system information, and the fatal error stop.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Morvane.h"
#include "ZkChar.h"
#include "ZkLog.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"

namespace {

// Polls about once a millisecond, for up to 5000 rounds, until `count` threads are queued on the
// lock. The final assertion catches both a timeout and too many waiters. Being an ASSERT, it
// returns from this helper only, so the calling test runs on.
void WaitForWaiters(int count) {
  for (int i = 0; i < 5000 && CountLibraryCallLockWaiters() < count; i++) Sleep(1);
  ASSERT_EQ(CountLibraryCallLockWaiters(), count);
}

// The main thread holds the lock while three threads queue up one by one, then lets go and checks
// that they got it in the order 0, 1, 2.
TEST(ZkLibraryCallLock, WaitersAreServedInArrivalOrder) {
  EnterLibraryCallLock();
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int id = 0; id < 3; id++) {
    threads.emplace_back([id, &order, &orderMutex] {
      EnterLibraryCallLock();
      {
        // A mutex of its own guards the vector, so recording the order does not depend on the lock
        // under test.
        std::lock_guard<std::mutex> guard(orderMutex);
        order.push_back(id);
      }
      Sleep(5);
      LeaveLibraryCallLock();
    });
    // Thread `id` must be queued before the next one starts; otherwise the scheduler would decide
    // the arrival order and the expected sequence would mean nothing.
    WaitForWaiters(id + 1);
  }
  LeaveLibraryCallLock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(CountLibraryCallLockWaiters(), 0);
}

TEST(ZkLibraryCallLock, TheHolderReEntersAndReleasesOnlyOnTheLastLeave) {
  EnterLibraryCallLock();
  EnterLibraryCallLock();
  EnterLibraryCallLock();
  std::atomic<int> acquired{0};
  std::thread other([&acquired] {
    EnterLibraryCallLock();
    acquired = 1;
    LeaveLibraryCallLock();
  });
  WaitForWaiters(1);
  LeaveLibraryCallLock();
  LeaveLibraryCallLock();
  // Two of three entries are undone, so one is still held. The pause gives the other thread time
  // to get in, should the lock have been released too early.
  Sleep(50);
  EXPECT_EQ(acquired.load(), 0);
  LeaveLibraryCallLock();
  other.join();
  EXPECT_EQ(acquired.load(), 1);
}

TEST(ZkLibraryCallLock, AWaiterGetsTheLockBeforeTheHolderTakesItAgain) {
  EnterLibraryCallLock();
  std::atomic<int> served{0};
  std::thread waiter([&served] {
    EnterLibraryCallLock();
    served = 1;
    Sleep(20);
    LeaveLibraryCallLock();
  });
  WaitForWaiters(1);
  // A tight release and re-take: the queued thread is served in between.
  LeaveLibraryCallLock();
  // This call has to queue behind the waiter, which sets `served` before it leaves. Once it
  // returns, `served` must therefore be 1; a lock that let the releasing thread straight back in
  // would usually show 0.
  EnterLibraryCallLock();
  EXPECT_EQ(served.load(), 1);
  LeaveLibraryCallLock();
  waiter.join();
}

TEST(ZkLibraryCallLock, WorksAgainAfterItWasClosed) {
  EnterLibraryCallLock();
  LeaveLibraryCallLock();
  CloseLibraryCallLock();
  EXPECT_EQ(CountLibraryCallLockWaiters(), 0);
  std::atomic<int> acquired{0};
  // No explicit creation comes between the close and this call: entering alone must bring the lock
  // back, and the second thread then proves that it still excludes others.
  EnterLibraryCallLock();
  std::thread other([&acquired] {
    EnterLibraryCallLock();
    acquired = 1;
    LeaveLibraryCallLock();
  });
  WaitForWaiters(1);
  LeaveLibraryCallLock();
  other.join();
  EXPECT_EQ(acquired.load(), 1);
}

TEST(ZkSystemClockWin, ClocksAdvanceAndStayNonNegative) {
  const int start = QueryNowMilliCount();
  ASSERT_GE(start, 0);
  RefreshPerfClockFrequency();
  const int64_t microStart = QueryNowMicroCount();
  Sleep(30);
  const int elapsed = QueryMilliElapsed(start, QueryNowMilliCount());
  // The lower bound lies 5 ms below the sleep because the millisecond clock may advance in coarse
  // steps; the wide upper bound tolerates a busy machine.
  EXPECT_GE(elapsed, 25);
  EXPECT_LT(elapsed, 2000);
  const int64_t microElapsed = QueryNowMicroCount() - microStart;
  EXPECT_GE(microElapsed, 25000);
  EXPECT_LT(microElapsed, 2000000);
  if (g_PerfClock.available) {
    // A round trip through ticks: 30 ms must come back as 30000 microseconds, give or take one for
    // rounding.
    const uint64_t ticks = MilliSecToPerfCount(30);
    EXPECT_NEAR(double(PerfCountToMicroSec(ticks)), 30000.0, 1.0);
  }
}

TEST(ZkSystemClockWin, LocalDateMatchesTheSystemClock) {
  LibraryDateTime date = {};
  ASSERT_EQ(ReadLocalDateTime(&date), 0);
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The two clock reads happen at different moments, so only year and month are compared; the
  // seconds are merely checked for range.
  EXPECT_EQ(date.year, now.wYear);
  EXPECT_EQ(date.month, now.wMonth);
  EXPECT_GE(date.second, 0);
  EXPECT_LE(date.second, 59);

  FILETIME fileTime;
  SystemTimeToFileTime(&now, &fileTime);  // taken as UTC here, converted to local time
  LibraryDateTime converted = {};
  EXPECT_EQ(ConvFileTimeToLocalDate(&fileTime, &converted), 0);
  // A zone offset that is a multiple of 15 minutes keeps this remainder. With +5:45, 10:07 becomes
  // 15:52, and both 7 % 15 and 52 % 15 are 7.
  EXPECT_EQ(converted.minute % 15, now.wMinute % 15);  // time zones move by quarter hours
}

// Needs COM to be not yet started through StartCom on entry, and leaves it stopped again. A
// repeated start or stop reports -1.
TEST(ZkSystemInfoWin, ComStartsOnceAndStopsOnce) {
  ASSERT_EQ(StartCom(), 0);
  EXPECT_EQ(g_SystemInfo.comStarted, 1);
  EXPECT_EQ(StartCom(), -1);
  EXPECT_EQ(StopCom(), 0);
  EXPECT_EQ(StopCom(), -1);
  EXPECT_EQ(g_SystemInfo.comStarted, 0);
}

TEST(ZkSystemInfoWin, SystemInformationNamesWindowsAndTheProcessors) {
  // Must come first: the checks below read the fields of `g_SystemInfo` after this call.
  ASSERT_EQ(LogSystemInfo(), 0);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  EXPECT_EQ(g_SystemInfo.logicalProcessorCount, int(system.dwNumberOfProcessors));
  EXPECT_EQ(QueryLogicalProcessorCount(), int(system.dwNumberOfProcessors));
  EXPECT_GE(QueryOsVersionCode(), SYSTEM_OS_VISTA);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::wstring(g_SystemInfo.osName).rfind(L"Windows", 0), 0u);
  EXPECT_EQ(g_SystemInfo.directXVersion, 0x70000);
  // Every x86-64 processor has SSE2, so all three instruction-set flags are set.
  EXPECT_EQ(g_SystemInfo.mmx + g_SystemInfo.sse + g_SystemInfo.sse2, 3);
  if (g_SystemInfo.rdtscAvailable) {
    EXPECT_GT(g_SystemInfo.cpuSpeedMHz, 0);
  }
}

// Reads the log as UTF-16LE code units, whatever the width of `char`'s sign. A byte order mark
// would stay in the text, an odd last byte is dropped, and an unreadable file gives an empty
// string.
std::wstring ReadLogText() {
  std::ifstream file("Log.txt", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::wstring text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The casts to `uint8_t` stop bytes from 0x80 up being sign-extended into the high half. Bytes
    // 0x34 0x12 give 0x1234.
    text.push_back(wchar_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  }
  return text;
}

TEST(ZkSystemDeathTest, TheFatalStopEndsTheProcessWithMinusOneAndLogsTheText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::wstring message = L"致命的なテスト停止 ";
  while (message.size() < 900) message += L"0123456789";
  EXPECT_EXIT(AbortWithError(message.c_str()), ::testing::ExitedWithCode(-1), "");
  // The stop runs in a child process, so the parent can check its text only through the log file,
  // after the child has ended.
  EXPECT_NE(ReadLogText().find(message), std::wstring::npos);
}

TEST(ZkSystemDeathTest, TheFatalStopConvertsALongTextOfAnotherFormatAndStillStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Longer than the local conversion buffer, in the other UTF-16 byte order.
  std::wstring bigEndian;
  // Each digit is stored byte-swapped: '7' (0x0037) becomes 0x3700, which lies in memory as 00 37,
  // the big-endian form.
  for (int i = 0; i < 3000; i++) bigEndian.push_back(wchar_t(('0' + i % 10) << 8));
  EXPECT_EXIT(
      {
        BaseFn_SetWideCharCodeFormat(TCF_UTF16BE);
        AbortWithError(bigEndian.c_str());
      },
      ::testing::ExitedWithCode(-1), "");
}

}  // namespace
