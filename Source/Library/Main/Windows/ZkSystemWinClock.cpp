// ZkSystemWinClock: the Windows half of the clocks and the date (ZkSystemClock.h): the
// multimedia timer, the performance counter and the local time, all through the system API
// table. Depends on: ZkSystemApi, ZkSystemCalc.cpp (conversions).
#include "ZkSystemApi.h"
#include "ZkSystemClock.h"

// Supplies the millisecond, microsecond and raw tick clocks and fills local dates.
// RefreshPerfClockFrequency stores the counter's rate in the shared g_PerfClock; the readers and
// conversions use that state but never fill it. While it is zero, the microsecond and tick readers
// fall back to the winmm timer through EnsureWinmm.
PerfClockState g_PerfClock = {};

namespace {

// winmm may be missing from a reduced system; the table is loaded once more before giving up.
int EnsureWinmm() {
  EnsureSystemApi();
  if (g_SystemApi.WinmmModule == nullptr || g_SystemApi.timeGetTime == nullptr) {
    LoadSystemApiTable();
    if (g_SystemApi.WinmmModule == nullptr || g_SystemApi.timeGetTime == nullptr) return 0;
  }
  return 1;
}

void CopyDateTime(const SYSTEMTIME& time, LibraryDateTime* out) {
  out->year = time.wYear;
  out->month = time.wMonth;
  out->day = time.wDay;
  out->hour = time.wHour;
  out->minute = time.wMinute;
  out->second = time.wSecond;
}

}  // namespace

int QueryNowMilliCount() {
  if (!EnsureWinmm()) return -1;
  // Clearing the top bit keeps the count non-negative, so -1 can only mean failure. The count
  // returns to 0 after 2^31 ms, about 24.8 days.
  return int(g_SystemApi.timeGetTime() & 0x7FFFFFFFu);
}

int RefreshPerfClockFrequency() {
  EnsureSystemApi();
  LARGE_INTEGER frequency;
  frequency.QuadPart = 0;
  if (!g_SystemApi.QueryPerformanceFrequency(&frequency)) frequency.QuadPart = 0;
  g_PerfClock.frequency = frequency.QuadPart;
  g_PerfClock.available = frequency.QuadPart != 0 ? 1 : 0;
  return 0;
}

int64_t QueryNowMicroCount() {
  EnsureSystemApi();
  if (g_PerfClock.available && g_PerfClock.frequency > 0) {
    LARGE_INTEGER counter;
    g_SystemApi.QueryPerformanceCounter(&counter);
    return int64_t(PerfCountToMicroSecAt(uint64_t(counter.QuadPart), uint64_t(g_PerfClock.frequency)));
  }
  if (!EnsureWinmm()) return -1;
  // Widened before the multiplication: 5,000,000 ms becomes 5,000,000,000 µs, which 32 bits cannot
  // hold.
  return int64_t(uint64_t(g_SystemApi.timeGetTime()) * 1000u);
}

int64_t QueryNowPerfCount() {
  EnsureSystemApi();
  if (g_PerfClock.available) {
    LARGE_INTEGER counter;
    g_SystemApi.QueryPerformanceCounter(&counter);
    return counter.QuadPart;
  }
  // On this path one tick is one millisecond, and a missing clock gives 0, not -1 as in the other
  // readers.
  if (EnsureWinmm()) return int64_t(uint64_t(g_SystemApi.timeGetTime()));
  return 0;
}

uint64_t MilliSecToPerfCount(uint64_t milliseconds) {
  return MilliSecToPerfCountAt(milliseconds, uint64_t(g_PerfClock.frequency));
}

uint64_t PerfCountToMicroSec(uint64_t ticks) { return PerfCountToMicroSecAt(ticks, uint64_t(g_PerfClock.frequency)); }

uint64_t PerfCountToNanoSec(uint64_t ticks) { return PerfCountToNanoSecAt(ticks, uint64_t(g_PerfClock.frequency)); }

int ReadLocalDateTime(LibraryDateTime* out) {
  EnsureSystemApi();
  SYSTEMTIME time;
  g_SystemApi.GetLocalTime(&time);
  CopyDateTime(time, out);
  return 0;
}

int ConvFileTimeToLocalDate(const struct _FILETIME* fileTime, LibraryDateTime* out) {
  EnsureSystemApi();
  FILETIME local;
  SYSTEMTIME time;
  // The UTC file time is shifted to local time before it is split into fields. If either step
  // fails, out stays untouched.
  if (!g_SystemApi.FileTimeToLocalFileTime(fileTime, &local) || !g_SystemApi.FileTimeToSystemTime(&local, &time)) {
    return -1;
  }
  CopyDateTime(time, out);
  return 0;
}
