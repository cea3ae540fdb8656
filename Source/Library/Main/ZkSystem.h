// ZkSystem: the library's life cycle. InitLibrary, PumpMessages and EndLibrary (public,
// Morvane.h) run under the library call lock; Library_Startup brings every layer up in a
// fixed order and Library_Shutdown takes them down again; the fatal error stop ends the
// process after a shut-down. Also the system information log and the COM start.
// Depends on: every subsystem's start and end entry points; the Windows half is
// Windows/ZkSystemWin.cpp (start, end, call lock, fatal stop) and ZkSystemWinInfo.cpp
// (system information, COM, clipboard).
// This header includes no Windows header.
#pragma once

#include "ZkCommon.h"

// The library's run flags; all 0 at program start.
struct LibraryRunState {
  int32_t started;     // 1 from the key-input buffer's start until the shut-down ends
  int32_t startingUp;  // 1 while Library_Startup runs
  // Start-up switches, set before start-up (SetLibraryStartupSwitches).
  int32_t noWindowMode;
  int32_t noGraphicsMode;
  int32_t noSoundMode;
  int32_t noInputMode;
};
extern LibraryRunState g_LibraryRunState;

// Start-up error codes (stored as the last error).
constexpr int ZK_ERROR_24BIT_COLOR = 0x1010001;
constexpr int ZK_ERROR_SECOND_INSTANCE = 0x1010002;
constexpr int ZK_ERROR_WINDOW_CREATE = 0x1010003;
constexpr int ZK_ERROR_WORKER_THREADS = 0x1010004;

// The library version text written to the log.
#define ZK_LIBRARY_VERSION_TEXT "1.07b"

// Called only by InitLibrary inside the call lock; 0 or -1.
int Library_Startup();
// Called by EndLibrary, the start-up's failure path and the fatal stop; always 0.
int Library_Shutdown();
// Sets the four start-up switches; -1 (nothing changed) once the library has started.
int SetLibraryStartupSwitches(int noWindow, int noGraphics, int noSound, int noInput);

// The fatal error stop: logs the text, shuts the library down and ends the process with
// exit code -1. Never returns.
[[noreturn]] void AbortWithErrorUTF16(const ZkWChar* text);
// The same for text in the current wchar_t format (converted to UTF-16LE first; a text
// too long for the conversion buffer is cut short, the stop happens anyway).
[[noreturn]] void AbortWithError(const ZkWChar* text);

// The library call lock: recursive for its holder, other threads are served first-in
// first-out. It serialises InitLibrary, PumpMessages and EndLibrary only.
void EnterLibraryCallLock();
void LeaveLibraryCallLock();
// Closes the lock's events and section (EndLibrary, fatal stop); the next enter makes them
// again.
void CloseLibraryCallLock();
// Threads queued for the lock now (for tests and diagnostics).
int CountLibraryCallLockWaiters();

// System information, kept for the whole run (LogSystemInfo fills it at start-up).
struct SystemInfoState {
  int32_t osVersionCode;  // SYSTEM_OS_* below
  ZkWChar osName[256];
  ZkWChar cpuName[256];
  ZkWChar graphicsApiName[256];  // written by the graphics back end
  ZkWChar graphicsDeviceName[256];  // written by the graphics back end
  int32_t cpuSpeedMHz;
  int64_t cpuClockRate;  // time-stamp counter ticks per second
  int32_t rdtscAvailable;
  int32_t mmx;
  int32_t sse;
  int32_t sse2;
  int32_t directXVersion;
  int32_t logicalProcessorCount;
  double memoryTotalMB;
  double memoryFreeMB;
  int32_t comStarted;
};
extern SystemInfoState g_SystemInfo;

// OS version codes.
enum SystemOsCode : int32_t {
  SYSTEM_OS_WIN32S = 0,
  SYSTEM_OS_WIN95 = 1,
  SYSTEM_OS_WIN98 = 2,
  SYSTEM_OS_WINME = 3,
  SYSTEM_OS_NT351 = 260,
  SYSTEM_OS_NT40 = 261,
  SYSTEM_OS_WIN2000 = 262,
  SYSTEM_OS_WINXP = 263,
  SYSTEM_OS_VISTA = 264,
  SYSTEM_OS_WIN7 = 265,
  SYSTEM_OS_WIN8 = 266,
  SYSTEM_OS_WIN81 = 267,
  SYSTEM_OS_WIN10 = 268,
};

// Logs the system information and fills g_SystemInfo; 0.
int LogSystemInfo();
// 0; -1 when the library had started COM already.
int StartCom();
// 0; -1 when the library has not started COM.
int StopCom();
int QueryOsVersionCode();
int QueryLogicalProcessorCount();

// Unicode text on the clipboard. GetText copies at most `capacityUnits` - 1 units and a
// terminator into `buffer` (0), or with a null buffer returns the bytes the text needs
// plus 1; -1 when there is no text or the clipboard cannot be opened.
int ClipboardPF_GetText(ZkWChar* buffer, int64_t capacityUnits);
// 0, or -1 when the text could not be handed to the clipboard.
int ClipboardPF_SetText(const ZkWChar* text);

// A double truncated toward zero to a 32-bit int; a value outside the int range, and NaN,
// give the int minimum. The one float-to-int conversion of the software renderer's
// set-ups, which would otherwise be undefined outside the range. (ZkSystemCalc.cpp)
int32_t Win_DoubleToInt(double value);
