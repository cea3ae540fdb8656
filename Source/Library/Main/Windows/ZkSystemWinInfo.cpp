// ZkSystemWinInfo: the system information written to the log at start-up (library
// version, processors, Windows version and its OS code, CPU speed, vendor, name and
// instruction sets), the COM start and stop of the main thread, the clipboard's text, and
// the shared log and timer-period helpers of the window layer.
// Depends on: ZkSystemApi, ZkLog, ZkPrint, ZkChar, ZkWindowCalc (OS table), the clocks.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSystemWinInfo.cpp"

#include "ZkSystemWinInternal.h"

#include <cstdarg>

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkLog.h"
#include "ZkPrint.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"

// Gathers facts about the machine into g_SystemInfo and logs them, and wraps COM, the timer period
// and clipboard text for the window layer. LogSystemInfo drives the detection: processor count,
// Windows version, then the CPU, with the fine timer period begun before the speed is measured.
// The query functions only read what that run stored. COM and the timer period each keep a flag,
// so that a stop without a successful start does nothing but return -1.
SystemInfoState g_SystemInfo = {};

namespace {

int g_timerPeriodBegun = 0;
// 0 means not asked yet. The value is kept because timeEndPeriod must get the same period that
// timeBeginPeriod got.
UINT g_timerPeriod = 0;

// Both compiler branches leave the registers in the order EAX, EBX, ECX, EDX, which DetectCpu
// relies on.
void ReadCpuid(uint32_t leaf, uint32_t regs[4]) {
#if defined(_MSC_VER)
  int r[4];
  __cpuid(r, int(leaf));
  for (int i = 0; i < 4; i++) regs[i] = uint32_t(r[i]);
#else
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(leaf, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
#endif
}

// Cuts the text to destUnits - 1 characters and always terminates it, so destUnits must be at
// least 1. Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
void CopyAsciiToWide(ZkWChar* dest, size_t destUnits, const char* text) {
  size_t i = 0;
  for (; i + 1 < destUnits && text[i] != 0; i++) dest[i] = ZkWChar(static_cast<unsigned char>(text[i]));
  dest[i] = 0;
}

// The Windows version into the OS code and name.
void DetectWindowsVersion() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW size");
  int known = g_SystemApi.GetVersionExW(&info) != 0;
  ZkWChar name[256];
  CopyAsciiToWide(name, 256, "Windows");
  const ZkWChar* service = info.szCSDVersion;
  // Stays -1 where no build number is obtained, which selects the short name without build and
  // service pack below.
  int build = -1;
  OsVersionResult version = {-1, ""};
  ZkWChar rtlService[128] = {};
  if (!known) {
    // Leave the name as "Windows".
  } else if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) {
    version = Classify9xVersion(int(info.dwPlatformId), int(info.dwMinorVersion), int(info.szCSDVersion[0]));
  } else if (info.dwMajorVersion > 5 && info.dwMinorVersion > 1 &&
             (g_SystemApi.RtlGetVersion != nullptr ||
              (g_SystemApi.VerifyVersionInfoW != nullptr && g_SystemApi.VerSetConditionMask != nullptr))) {
    // 6.2 is what Windows 8 and later tell a program without a compatibility manifest.
    if (g_SystemApi.RtlGetVersion != nullptr) {
      OSVERSIONINFOEXW ex = {};
      ex.dwOSVersionInfoSize = sizeof(ex);
      static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW size");
      g_SystemApi.RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&ex));
      version = ClassifyNtVersion(int(ex.dwMajorVersion), int(ex.dwMinorVersion));
      // Copied out because ex ends with this block, while service is still read when the name is
      // printed.
      CodeStr_CopyBounded(TCF_UTF16LE, rtlService, sizeof(rtlService), ex.szCSDVersion);
      service = rtlService;
      build = int(ex.dwBuildNumber);
    } else {
      OSVERSIONINFOEXW ex = {};
      ex.dwOSVersionInfoSize = sizeof(ex);
      // Windows compares the minor number only when the major numbers are equal, so one condition
      // serves for both. With VER_GREATER the test means strictly newer than the given version.
      auto atLeast = [&](DWORD major, DWORD minor, BYTE condition) {
        ex.dwMajorVersion = major;
        ex.dwMinorVersion = minor;
        DWORDLONG mask = 0;
        mask = g_SystemApi.VerSetConditionMask(mask, VER_MAJORVERSION, condition);
        mask = g_SystemApi.VerSetConditionMask(mask, VER_MINORVERSION, condition);
        return g_SystemApi.VerifyVersionInfoW(&ex, VER_MAJORVERSION | VER_MINORVERSION, mask) != 0;
      };
      // Tested from newest to oldest, since a later system also passes the tests for earlier ones.
      // What fails them all is taken as 8, because this branch is entered only above minor version
      // 1.
      if (atLeast(10, 0, VER_GREATER)) {
        version = {SYSTEM_OS_WIN10, "10 After"};
      } else if (atLeast(10, 0, VER_GREATER_EQUAL) || atLeast(6, 4, VER_GREATER_EQUAL)) {
        version = {SYSTEM_OS_WIN10, "10"};
      } else if (atLeast(6, 3, VER_GREATER_EQUAL)) {
        version = {SYSTEM_OS_WIN81, "8.1"};
      } else {
        version = {SYSTEM_OS_WIN8, "8"};
      }
    }
  } else {
    // Also reached by a reported 10.0, whose minor version 0 fails the test for the branch above.
    version = ClassifyNtVersion(int(info.dwMajorVersion), int(info.dwMinorVersion));
    build = int(info.dwBuildNumber);
  }
  // A negative code means the version was not recognised; the stored code then keeps its earlier
  // value.
  if (version.code >= 0) g_SystemInfo.osVersionCode = version.code;
  // Overwrites the terminator at index 7, so "10" gives "Windows10"; 249 units remain for it.
  CopyAsciiToWide(name + 7, 256 - 7, version.name);  // after "Windows"
  if (build >= 0) {
    CodeStr_PrintN(TCF_UTF16LE, 1, CharCode_CharFormat(), TCF_UTF16LE, g_SystemInfo.osName, 256,
                   ZK_W("%s ( Build %d %s )"), name, build, service);
  } else {
    CodeStr_CopyBounded(TCF_UTF16LE, g_SystemInfo.osName, sizeof(g_SystemInfo.osName), name);
  }
  SysLog_Text(ZK_W("ＯＳ  %s\n"), g_SystemInfo.osName);
}

void DetectCpu() {
  uint32_t regs[4];
  ReadCpuid(0, regs);
  char vendor[13];
  const uint32_t order[3] = {regs[1], regs[3], regs[2]};  // EBX, EDX, ECX
  for (int i = 0; i < 3; i++) {
    // The lowest byte comes first: a register holding 0x64636261 yields "abcd".
    for (int b = 0; b < 4; b++) vendor[i * 4 + b] = char((order[i] >> (8 * b)) & 0xFF);
  }
  vendor[12] = 0;
  uint32_t features = 0;
  // Leaf 0 returns the highest basic leaf in EAX. Without leaf 1 the features stay 0 and each
  // instruction set counts as absent.
  if (regs[0] >= 1) {
    ReadCpuid(1, regs);
    features = regs[3];
  }
  const int mmx = (features >> 23) & 1;
  const int sse = (features >> 25) & 1;
  const int sse2 = (features >> 26) & 1;
  g_SystemInfo.rdtscAvailable = (features >> 4) & 1;
  int level = 1;
  // Each level requires the ones below it: MMX and SSE without SSE2 give 4, while SSE2 without SSE
  // gives only 3.
  if (mmx) level = sse ? (sse2 ? 5 : 4) : 3;
  g_SystemInfo.mmx = level >= 3;
  g_SystemInfo.sse = level >= 4;
  g_SystemInfo.sse2 = level >= 5;

  char brand[49] = {};
  ReadCpuid(0x80000000u, regs);
  // EAX holds the highest extended leaf; the brand text needs all three leaves up to 0x80000004.
  const int hasBrand = regs[0] > 0x80000003u;
  if (hasBrand) {
    for (uint32_t leaf = 0; leaf < 3; leaf++) {
      ReadCpuid(0x80000002u + leaf, regs);
      for (int r = 0; r < 4; r++) {
        // Leaf 1, register 2, byte 3 lands at 16 + 8 + 3 = 27. The 48 bytes leave the last element
        // of brand as the terminator.
        for (int b = 0; b < 4; b++) brand[leaf * 16 + r * 4 + b] = char((regs[r] >> (8 * b)) & 0xFF);
      }
    }
  }

  // Speed: time-stamp ticks over 100 ms of the millisecond clock. Without a clock there is
  // nothing to wait for, so nothing is measured.
  const int start = QueryNowMilliCount();
  if (g_SystemInfo.rdtscAvailable && start >= 0) {
    const uint64_t tscStart = __rdtsc();
    while (QueryMilliElapsed(start, QueryNowMilliCount()) < 100) {
    }
    const uint64_t difference = __rdtsc() - tscStart;
    // A tenth of a second times 10 gives ticks per second: 300,000,000 ticks become 3,000,000,000
    // Hz, and divided by 100,000 they give 3000 MHz, logged as 3.00.
    g_SystemInfo.cpuClockRate = int64_t(difference * 10);
    g_SystemInfo.cpuSpeedMHz = int(difference / 100000);
    SysLog_Text(ZK_W("現時点のＣＰＵ動作速度：大体%.2fGHz\n"), g_SystemInfo.cpuSpeedMHz / 1000.0);
  }
  if (level == 1) {
    AppendLogTextUTF16LE(ZK_W("ＭＭＸは使えません\n"));
  } else {
    AppendLogTextUTF16LE(ZK_W("ＭＭＸ命令を使用します\n"));
    if (level >= 4) AppendLogTextUTF16LE(ZK_W("ＳＳＥ命令が使用可能です\n"));
    if (level >= 5) AppendLogTextUTF16LE(ZK_W("ＳＳＥ２命令が使用可能です\n"));
  }
  AppendLogTextUTF16LE(ZK_W("ＣＰＵベンダ："));
  for (int i = 0; i < 3; i++) {
    char piece[5] = {vendor[i * 4], vendor[i * 4 + 1], vendor[i * 4 + 2], vendor[i * 4 + 3], 0};
    AppendLogTextSJIS(piece);
  }
  AppendLogTextUTF16LE(ZK_W("\n"));
  if (hasBrand) {
    CopyAsciiToWide(g_SystemInfo.cpuName, 256, brand);
    SysLog_Text(ZK_W("ＣＰＵ名：%s\n"), g_SystemInfo.cpuName);
  }
}

}  // namespace

// Adds no line break, so the format has to bring its own. A formatting failure logs nothing and
// returns -1.
int SysLog_Text(const ZkWChar* format, ...) {
  ZkWChar text[1024];
  va_list args;
  va_start(args, format);
  const int32_t units =
      CodeStr_FormatEngine(TCF_UTF16LE, 1, CharCode_CharFormat(), TCF_UTF16LE, text, 1024, format, args);
  va_end(args);
  if (units < 0) return -1;
  return AppendLogTextUTF16LE(text);
}

// Asks the device once and keeps the answer. A failed query or a reported minimum of 0 becomes 1
// ms, so the result is never the 0 that marks an unasked period.
int SysTimer_MinimumPeriod() {
  EnsureSystemApi();
  if (g_timerPeriod == 0) {
    TIMECAPS caps = {};
    g_timerPeriod = g_SystemApi.timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR && caps.wPeriodMin > 0
                        ? caps.wPeriodMin
                        : 1;
  }
  return int(g_timerPeriod);
}

// Calls are not counted: a second begin succeeds without raising anything, and the first
// SysTimer_EndPeriod ends the period for all callers.
int SysTimer_BeginPeriod() {
  if (g_timerPeriodBegun) return 0;
  // This call also loads the API table, which the next line needs.
  const UINT period = UINT(SysTimer_MinimumPeriod());
  if (g_SystemApi.timeBeginPeriod(period) != TIMERR_NOERROR) return -1;
  g_timerPeriodBegun = 1;
  return 0;
}

int SysTimer_EndPeriod() {
  if (!g_timerPeriodBegun) return -1;
  EnsureSystemApi();
  g_SystemApi.timeEndPeriod(g_timerPeriod);
  g_timerPeriodBegun = 0;
  return 0;
}

int LogSystemInfo() {
  EnsureSystemApi();
  AppendLogTextUTF16LE(ZK_W("システムの情報を出力します\n"));
  IndentLog();
  SysLog_Text(ZK_W("Ｍｏｒｖａｎｅ Ver%s\n"), ZK_W(ZK_LIBRARY_VERSION_TEXT));

  SYSTEM_INFO system = {};
  g_SystemApi.GetSystemInfo(&system);
  g_SystemInfo.logicalProcessorCount = int32_t(system.dwNumberOfProcessors);
  AppendLogFormatUTF16LE(ZK_W("論理プロセッサの数 : %d"), g_SystemInfo.logicalProcessorCount);

  DetectWindowsVersion();

  g_SystemInfo.directXVersion = 0x70000;
  // The window set-up keeps the period for the whole run; this only starts it earlier, so
  // that the speed measurement below runs at the fine period.
  SysTimer_BeginPeriod();

  DetectCpu();
  OutdentLog();
  return 0;
}

int QueryOsVersionCode() { return g_SystemInfo.osVersionCode; }
int QueryLogicalProcessorCount() { return g_SystemInfo.logicalProcessorCount; }

// Returns 0 even when COM refuses to start; only comStarted tells the two outcomes apart. -1 means
// it was already started.
int StartCom() {
  EnsureSystemApi();
  if (g_SystemInfo.comStarted) return -1;
  AppendLogTextUTF16LE(ZK_W("ＣＯＭの初期化... "));
  // S_FALSE, COM already initialised on this thread, passes as success and rightly so, since it
  // too must be balanced by CoUninitialize.
  if (FAILED(g_SystemApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    AppendLogTextUTF16LE(ZK_W("失敗\n"));
    return 0;
  }
  AppendLogTextUTF16LE(ZK_W("成功\n"));
  g_SystemInfo.comStarted = 1;
  return 0;
}

// COM is initialised per thread, so this belongs on the thread that ran StartCom.
int StopCom() {
  EnsureSystemApi();
  if (!g_SystemInfo.comStarted) return -1;
  g_SystemApi.CoUninitialize();
  AppendLogTextUTF16LE(ZK_W("ＣＯＭを終了... 完了\n"));
  g_SystemInfo.comStarted = 0;
  return 0;
}

// With a null buffer, returns a size to allocate; otherwise copies the text and returns 0, even if
// the text was cut to fit. -1 covers a refused clipboard, missing text and a failed lock.
int ClipboardPF_GetText(ZkWChar* buffer, int64_t capacityUnits) {
  EnsureSystemApi();
  if (buffer != nullptr && capacityUnits <= 0) return -1;
  if (!g_SystemApi.OpenClipboard(MainWindowHandle())) return -1;
  int result = -1;
  if (g_SystemApi.IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    HANDLE data = g_SystemApi.GetClipboardData(CF_UNICODETEXT);
    if (data != nullptr) {
      // The block belongs to another program: its size bounds the copy, and its text may
      // lack a terminator.
      const SIZE_T bytes = g_SystemApi.GlobalSize(data);
      if (buffer == nullptr) {
        // Counts bytes, not units: a 12-byte block gives 13, ample for its 6 units and a
        // terminator. The cap keeps the sum within int.
        result = bytes >= SIZE_T(0x7FFFFFFE) ? 0x7FFFFFFF : int(bytes) + 1;
      } else {
        const ZkWChar* text = static_cast<const ZkWChar*>(g_SystemApi.GlobalLock(data));
        if (text != nullptr) {
          // Division drops an odd last byte: 7 bytes give 3 whole units.
          const int64_t blockUnits = int64_t(bytes / sizeof(ZkWChar));
          int64_t i = 0;
          for (; i < capacityUnits - 1 && i < blockUnits && text[i] != 0; i++) buffer[i] = text[i];
          buffer[i] = 0;
          g_SystemApi.GlobalUnlock(data);
          result = 0;
        }
      }
    }
  }
  // Reached on each path after a successful open; a clipboard left open would shut out other
  // programs.
  g_SystemApi.CloseClipboard();
  return result;
}

// The block is filled before the clipboard is opened, so running out of memory leaves the old
// contents in place and holds up no other program.
int ClipboardPF_SetText(const ZkWChar* text) {
  EnsureSystemApi();
  if (text == nullptr) return -1;
  size_t length = 0;
  while (text[length] != 0) length++;
  // The clipboard takes only movable blocks.
  HGLOBAL block = g_SystemApi.GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(ZkWChar));
  if (block == nullptr) return -1;
  ZkWChar* copy = static_cast<ZkWChar*>(g_SystemApi.GlobalLock(block));
  if (copy == nullptr) {
    g_SystemApi.GlobalFree(block);
    return -1;
  }
  // Runs to length inclusive, so that the terminator is copied too.
  for (size_t i = 0; i <= length; i++) copy[i] = text[i];
  g_SystemApi.GlobalUnlock(block);
  if (!g_SystemApi.OpenClipboard(MainWindowHandle())) {
    g_SystemApi.GlobalFree(block);
    return -1;
  }
  // Drops the old contents and makes the window the owner. From here on the earlier text is gone,
  // even if the hand-over fails.
  g_SystemApi.EmptyClipboard();
  // Once handed over the block belongs to the clipboard; a refused hand-over leaves it ours.
  const int result = g_SystemApi.SetClipboardData(CF_UNICODETEXT, block) != nullptr ? 0 : -1;
  if (result != 0) g_SystemApi.GlobalFree(block);
  g_SystemApi.CloseClipboard();
  return result;
}
