// ZkSystemApiWin: loading and releasing the system API table (see ZkSystemApi.h). The
// table, its loader and its release are all generated from ZkSystemApiList.h.
// Depends on the loader functions of kernel32 only (LoadLibraryExA, GetProcAddress,
// FreeLibrary, GetSystemDirectoryA), which are called directly.
#include "ZkSystemApi.h"

#include <cstring>

constinit SystemApiTable g_SystemApi{};

namespace {

constexpr int kDllCount = 0
#define ZK_SYSTEM_API_DLL(id, file) +1
#define ZK_SYSTEM_API_ENTRY(dll, name, kind)
#include "ZkSystemApiList.h"
    ;
constexpr int kEntryCount = 0
#define ZK_SYSTEM_API_DLL(id, file)
#define ZK_SYSTEM_API_ENTRY(dll, name, kind) +1
#include "ZkSystemApiList.h"
    ;
static_assert(kDllCount == 18 && kEntryCount == 348, "the system API list changed size");

// Serialises a first load that several threads might start at once; losers wait for the
// winner. (The library loads the table on the main thread before other threads exist.)
std::atomic<int32_t> g_loadGate{0};

template <typename F>
void StoreEntry(F& member, FARPROC proc) {
  // Through void(*)(): the one function type that converts to any other without a warning.
  member = reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}
template <typename F>
void StoreEntry(ZkOptionalApi<F>& member, FARPROC proc) {
  StoreEntry(member.entry, proc);
}
template <typename F>
void ClearEntry(F& member) {
  member = nullptr;
}
template <typename F>
void ClearEntry(ZkOptionalApi<F>& member) {
  member.entry = nullptr;
}

void FillTable(SystemApiTable& t) {
  HMODULE fresh = nullptr;  // the DLL loaded just now, whose entries are to be looked up
#define ZK_SYSTEM_API_DLL(id, file) \
  fresh = nullptr;                  \
  if (t.id##Module == nullptr) fresh = t.id##Module = SysApi_LoadSystemDll(file);
#define ZK_SYSTEM_API_ENTRY(dll, name, kind) \
  if (fresh != nullptr) StoreEntry(t.name, GetProcAddress(fresh, #name));
#include "ZkSystemApiList.h"
}

void ClearEntries(SystemApiTable& t) {
#define ZK_SYSTEM_API_DLL(id, file)
#define ZK_SYSTEM_API_ENTRY(dll, name, kind) ClearEntry(t.name);
#include "ZkSystemApiList.h"
}

// 1 when this call filled the table, 0 when it was filled already.
int LoadTable() {
  if (g_SystemApi.loaded.load(std::memory_order_acquire) != 0) return 0;
  int32_t expected = 0;
  if (!g_loadGate.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    while (g_SystemApi.loaded.load(std::memory_order_acquire) == 0) Sleep(0);
    return 0;
  }
  int filled = 0;
  if (g_SystemApi.loaded.load(std::memory_order_acquire) == 0) {
    FillTable(g_SystemApi);
    g_SystemApi.wideWorks = SysApi_ProbeWide(g_SystemApi.GetCurrentDirectoryW);
    g_SystemApi.loaded.store(1, std::memory_order_release);
    filled = 1;
  }
  g_loadGate.store(0, std::memory_order_release);
  return filled;
}

}  // namespace

HMODULE SysApi_LoadSystemDll(const char* fileName) {
  // NOTE: never by bare name: the default search order would take a DLL of the same name
  // planted in the program or current folder.
  HMODULE module = LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Systems without the search flags (Vista, 7 without its loader update): the full path,
  // with the DLL's own folder searched first for its dependencies.
  char path[MAX_PATH + 64];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  const size_t nameLength = std::strlen(fileName);
  if (length == 0 || length >= MAX_PATH || nameLength > 62) return nullptr;
  path[length] = '\\';
  std::memcpy(path + length + 1, fileName, nameLength + 1);
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

int32_t SysApi_ProbeWide(decltype(&::GetCurrentDirectoryW) getCurrentDirectoryW) {
  if (getCurrentDirectoryW == nullptr) return 0;
  static_assert(sizeof(WCHAR) == 2, "UTF-16 units");
  WCHAR buffer[1024];
  buffer[0] = 0xFFFF;
  getCurrentDirectoryW(1024, buffer);
  return buffer[0] != 0xFFFF ? 1 : 0;
}

int LoadSystemApiTable() {
  LoadTable();
  return 0;
}

void LoadSystemApiOnFirstUse() {
  if (LoadTable() == 1 && g_SystemApi.SetProcessDpiAwareness) {
    g_SystemApi.SetProcessDpiAwareness.Get()(PROCESS_SYSTEM_DPI_AWARE);
  }
}

int FreeSystemApiTable() {
  if (g_SystemApi.loaded.load(std::memory_order_acquire) == 0) return 0;
  SystemApiTable& t = g_SystemApi;
  HMODULE* const releaseOrder[] = {
      &t.DwmapiModule,  &t.WinmmModule,  &t.Kernel32Module, &t.Ole32Module,       &t.Oleaut32Module,
      &t.Comctl32Module, &t.User32Module, &t.Gdi32Module,    &t.Advapi32Module,    &t.Shell32Module,
      &t.NtdllModule,   &t.MfplatModule, &t.MfreadwriteModule, &t.PropsysModule,   &t.Usp10Module,
      &t.ShcoreModule,  &t.Ws2_32Module, &t.Imm32Module,
  };
  static_assert(sizeof(releaseOrder) / sizeof(releaseOrder[0]) == kDllCount, "every DLL once");
  for (HMODULE* module : releaseOrder) {
    if (*module == nullptr) continue;
    FreeLibrary(*module);
    *module = nullptr;
  }
  ClearEntries(t);
  t.wideWorks = 0;
  t.loaded.store(0, std::memory_order_release);
  return 0;
}
