// The system API table: every required entry point is there, the optional ones that this
// system lacks are listed, DLLs come from the system folder only (a DLL planted in the
// current folder is never taken), the table empties and fills again, and the wide probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ZkSystemApi.h"

namespace {

// Checks the process-wide table g_SystemApi by expanding ZkSystemApiList.h twice with different
// macro bodies, once into a row per entry point and once into a row per DLL. The tests compare
// those rows with what a loaded or an emptied table must hold. The rows are copies taken at the
// moment of the call, so they have to be built again after a load or a release. Tests that read
// the table call EnsureSystemApi first, since one test in the same process empties it.
struct EntryState {
  const char* name;
  bool optional;
  bool present;
};

template <typename F>
bool Present(F entry) {
  return entry != nullptr;
}
// More specialised than the template above, so overload resolution picks it for the optional
// wrappers; plain function pointers take the other one.
template <typename F>
bool Present(const ZkOptionalApi<F>& entry) {
  return static_cast<bool>(entry);
}

std::vector<EntryState> Entries() {
  std::vector<EntryState> entries;
#define ZK_SYSTEM_API_DLL(id, file)
#define ZK_SYSTEM_API_ENTRY(dll, name, kind) \
  entries.push_back({#name, std::string_view(#kind) == "OPT", Present(g_SystemApi.name)});
#include "ZkSystemApiList.h"
  return entries;
}

struct DllState {
  const char* file;
  HMODULE module;
  bool required;  // holds at least one required entry point
};

std::vector<DllState> Dlls() {
  std::vector<DllState> dlls;
#define ZK_SYSTEM_API_DLL(id, file) dlls.push_back({file, g_SystemApi.id##Module, false});
// The dll argument is ignored: an entry is credited to the DLL pushed last, so in the list each
// DLL line must stand before its own entries.
#define ZK_SYSTEM_API_ENTRY(dll, name, kind) \
  if (std::string_view(#kind) == "REQ") dlls.back().required = true;
#include "ZkSystemApiList.h"
  return dlls;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

TEST(ZkSystemApi, EveryRequiredEntryIsPresent) {
  EnsureSystemApi();
  EXPECT_EQ(g_SystemApi.loaded.load(), 1);
  const std::vector<EntryState> entries = Entries();
  // Pins the length of the list; adding or removing an entry point there means changing this
  // number too.
  EXPECT_EQ(entries.size(), 348u);
  std::string missingOptional;
  for (const EntryState& e : entries) {
    if (!e.optional) {
      EXPECT_TRUE(e.present) << e.name;
    } else if (!e.present) {
      missingOptional += std::string(missingOptional.empty() ? "" : ", ") + e.name;
    }
  }
  std::cout << "optional entry points missing on this system: "
            << (missingOptional.empty() ? std::string("none") : missingOptional) << "\n";
  RecordProperty("MissingOptionalEntries", missingOptional);
}

TEST(ZkSystemApi, DllsComeFromTheSystemFolder) {
  EnsureSystemApi();
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  // The closing backslash ends the prefix at a folder boundary, so a sibling such as system32x
  // does not match.
  const std::string systemFolder = Lower(std::string(folder, length)) + "\\";
  const std::vector<DllState> dlls = Dlls();
  EXPECT_EQ(dlls.size(), 18u);
  for (const DllState& d : dlls) {
    if (d.required) {
      EXPECT_NE(d.module, nullptr) << d.file;
    }
    // A DLL that holds only optional entries may be absent without failing the test.
    if (d.module == nullptr) continue;
    char path[MAX_PATH];
    const DWORD pathLength = GetModuleFileNameA(d.module, path, MAX_PATH);
    EXPECT_EQ(Lower(std::string(path, pathLength)).rfind(systemFolder, 0), 0u) << d.file << " from " << path;
  }
}

// The load by bare name is the control: it proves that the planted copy is a loadable DLL, so the
// null from SysApi_LoadSystemDll can only come from where it looks.
TEST(ZkSystemApi, ADllPlantedInTheCurrentFolderIsNeverLoaded) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring hook(exe);
  hook.resize(hook.find_last_of(L"\\/") + 1);
  hook += L"hook\\ZkTestHook.dll";
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"zkplant-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring planted = folder + L"\\zkplanted.dll";
  ASSERT_TRUE(CopyFileW(hook.c_str(), planted.c_str(), FALSE));
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  // By bare name the default search order takes it from the current folder...
  HMODULE byName = LoadLibraryA("zkplanted.dll");
  EXPECT_NE(byName, nullptr);
  // Unloaded before the next attempt, so that a module still in memory cannot answer for it.
  if (byName != nullptr) FreeLibrary(byName);
  // ...the table's loader does not.
  HMODULE bySystem = SysApi_LoadSystemDll("zkplanted.dll");
  EXPECT_EQ(bySystem, nullptr);
  if (bySystem != nullptr) FreeLibrary(bySystem);
  // Must come before the clean-up, because Windows does not remove a folder that is a process's
  // current directory.
  SetCurrentDirectoryW(saved);
  DeleteFileW(planted.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(ZkSystemApi, FreeEmptiesTheTableAndTheNextUseFillsItAgain) {
  EnsureSystemApi();
  EXPECT_EQ(FreeSystemApiTable(), 0);
  EXPECT_EQ(g_SystemApi.loaded.load(), 0);
  EXPECT_EQ(g_SystemApi.Kernel32Module, nullptr);
  for (const EntryState& e : Entries()) EXPECT_FALSE(e.present) << e.name;
  EXPECT_EQ(FreeSystemApiTable(), 0);  // a second release does nothing
  EnsureSystemApi();
  EXPECT_EQ(g_SystemApi.loaded.load(), 1);
  for (const EntryState& e : Entries()) {
    if (!e.optional) {
      EXPECT_TRUE(e.present) << e.name;
    }
  }
  EXPECT_EQ(LoadSystemApiTable(), 0);  // loaded already
}

// Has the signature of GetCurrentDirectoryW but writes nothing and returns 0, so the probe has to
// tell a callable function from a working one.
DWORD WINAPI LeavesTheBufferAlone(DWORD, LPWSTR) { return 0; }

TEST(ZkSystemApi, WideProbe) {
  EnsureSystemApi();
  EXPECT_EQ(g_SystemApi.wideWorks, 1);
  EXPECT_EQ(SysApi_ProbeWide(g_SystemApi.GetCurrentDirectoryW), 1);
  EXPECT_EQ(SysApi_ProbeWide(&LeavesTheBufferAlone), 0);
  EXPECT_EQ(SysApi_ProbeWide(nullptr), 0);
}

}  // namespace
