// ZkSystemClock: the clocks, the random integer draw and the local date that the whole
// library uses: the millisecond clock that times frames, waits and repeats, a microsecond
// clock, the raw high-resolution counter with its conversions, and the six-int date.
// Depends on: the system API table (winmm, QueryPerformanceCounter, GetLocalTime) in the
// Windows half (Windows/ZkSystemWinClock.cpp); the conversions and the random draw are
// pure (ZkSystemCalc.cpp) and build natively too.
// Leaves out: waitable timers; the library sleeps with SleepMs (ZkThread).
#pragma once

#include <cstdint>

#include "ZkStream.h"  // LibraryDateTime

// FILETIME of the platform, declared so that this header needs no Windows header.
struct _FILETIME;

// The performance counter as the clocks use it.
struct PerfClockState {
  int64_t frequency;  // ticks per second; 0 when the counter does not exist
  // 1 when the microsecond clock reads the counter; the window set-up's timer test clears
  // it when the multimedia timer proves finer.
  int32_t available;
};
extern PerfClockState g_PerfClock;

// Milliseconds of the multimedia timer with the top bit cleared (wraps after about 24.8
// days, never negative); -1 when winmm cannot be loaded. Differences of two readings are
// taken modulo 2^31 (QueryMilliElapsed).
int QueryNowMilliCount();
// Microseconds; -1 without any clock.
int64_t QueryNowMicroCount();
// The raw counter; the multimedia time when the counter is not in use; 0 without either.
int64_t QueryNowPerfCount();
// Reads the counter frequency into g_PerfClock (available when not 0); 0.
int RefreshPerfClockFrequency();

// Conversions with the frequency of g_PerfClock.
uint64_t MilliSecToPerfCount(uint64_t milliseconds);
uint64_t PerfCountToMicroSec(uint64_t ticks);
uint64_t PerfCountToNanoSec(uint64_t ticks);
// The same with an explicit frequency (pure; a frequency of 0 gives 0).
uint64_t MilliSecToPerfCountAt(uint64_t milliseconds, uint64_t frequency);
uint64_t PerfCountToMicroSecAt(uint64_t ticks, uint64_t frequency);
uint64_t PerfCountToNanoSecAt(uint64_t ticks, uint64_t frequency);

// Milliseconds from `start` to `now`, both QueryNowMilliCount readings (modulo 2^31).
inline int QueryMilliElapsed(int start, int now) { return (now - start) & 0x7FFFFFFF; }

// A uniform integer in [0, max] from the library's MT19937 generator (one output per draw).
int DrawRandomInt(int max);

// The local date and time; 0.
int ReadLocalDateTime(LibraryDateTime* out);
// A file time converted to the local date and time; 0, or -1 when the system refuses.
int ConvFileTimeToLocalDate(const struct _FILETIME* fileTime, LibraryDateTime* out);
