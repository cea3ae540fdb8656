// ZkSystemApi: the one table through which the library reaches the operating system: 348
// entry points of 18 system DLLs, loaded by name at run time from the system folder and
// looked up with GetProcAddress. Members carry the Win32 names of their entry points and are
// called like them. The table is generated from ZkSystemApiList.h.
// Windows-side header: the members are typed as the Win32 functions, so it includes the
// platform headers; only the Windows halves (Main/Windows) include it.
//
// Use: call EnsureSystemApi() before the first call through the table in any function (a
// single flag test when loaded). Optional members (ZkOptionalApi, marked OPT in the list)
// are null where the system lacks them and must be tested before every call:
//   if (g_SystemApi.GetDpiForMonitor) g_SystemApi.GetDpiForMonitor.Get()(monitor, ...);
#pragma once

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <commctrl.h>
#include <dwmapi.h>
#include <imm.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mmsystem.h>
#include <objbase.h>
#include <oleauto.h>
#include <propvarutil.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <usp10.h>
#include <winnls32.h>

#include <atomic>
#include <cstdint>

// An entry point that may be missing: it has no call operator, so every caller has to take
// the pointer with Get() and test it.
template <typename F>
struct ZkOptionalApi {
  F entry;
  explicit operator bool() const { return entry != nullptr; }
  F Get() const { return entry; }
};

// Prototypes the platform headers lack.
typedef LONG(WINAPI* D_PFN_RtlGetVersion)(PRTL_OSVERSIONINFOW versionInformation);

#define ZK_SYSTEM_API_MEMBER_REQ(type, name) type name;
#define ZK_SYSTEM_API_MEMBER_OPT(type, name) ZkOptionalApi<type> name;

struct SystemApiTable {
  std::atomic<int32_t> loaded;  // the table has been filled
  int32_t wideWorks;            // 1 when the W entry points work on this system
  // Per DLL in list order: its module handle (null when not loaded), then its entry points.
#define ZK_SYSTEM_API_DLL(id, file) HMODULE id##Module;
#define ZK_SYSTEM_API_ENTRY(dll, name, kind) ZK_SYSTEM_API_MEMBER_##kind(decltype(&::name), name)
#define ZK_SYSTEM_API_ENTRY_T(dll, name, kind, type) ZK_SYSTEM_API_MEMBER_##kind(type, name)
#include "ZkSystemApiList.h"
};

extern SystemApiTable g_SystemApi;

// Fills the table once (a second call returns 0 at once). Missing DLLs and entry points
// leave null members; nothing is logged. Returns 0.
int LoadSystemApiTable();
// Releases every loaded DLL and empties the table. Returns 0.
int FreeSystemApiTable();
// Slow path of EnsureSystemApi: loads the table and, when this call loaded it, makes the
// process system-DPI aware when the system offers SetProcessDpiAwareness.
void LoadSystemApiOnFirstUse();

inline void EnsureSystemApi() {
  if (g_SystemApi.loaded.load(std::memory_order_acquire) == 0) LoadSystemApiOnFirstUse();
}

// Inner steps, open for the tests.
// Loads a DLL from the system folder only (never the current or program folder); null when
// it is not there.
HMODULE SysApi_LoadSystemDll(const char* fileName);
// 1 when `getCurrentDirectoryW` writes into its buffer, else 0.
int32_t SysApi_ProbeWide(decltype(&::GetCurrentDirectoryW) getCurrentDirectoryW);
