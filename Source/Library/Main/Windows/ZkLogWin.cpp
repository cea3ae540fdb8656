// ZkLogWin: the Windows half of the log: creating and appending to the log file (opened
// and closed for every text, no sharing), the claim on the file (a named event that lives
// while this process writes the file) and the debugger output. Every call goes through
// the system API table and the wide-or-narrow wrappers. Allocates nothing: the log calls
// it while holding its lock.
#include "ZkLog.h"
#include "ZkSystemApi.h"
#include "ZkWinAPI.h"

int LogPF_CreateFile(const ZkWChar* path, const void* bom, uint32_t bomBytes, int fresh) {
  EnsureSystemApi();
  if (fresh) WinAPI_DeleteFile(path);
  HANDLE file = WinAPI_CreateFile(path, GENERIC_WRITE, 0, nullptr, fresh ? CREATE_ALWAYS : OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  int result = 0;
  // The mark goes only into an empty file: an existing log keeps its lines.
  const DWORD end = g_SystemApi.SetFilePointer(file, 0, nullptr, FILE_END);
  if (end == 0 && bomBytes > 0) {
    DWORD written = 0;
    if (!g_SystemApi.WriteFile(file, bom, bomBytes, &written, nullptr) || written != bomBytes) result = -1;
  }
  g_SystemApi.CloseHandle(file);
  return result;
}

int LogPF_AppendFile(const ZkWChar* path, const void* bytes, uint32_t count) {
  EnsureSystemApi();
  HANDLE file = WinAPI_CreateFile(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  int result = 0;
  if (g_SystemApi.SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
      g_SystemApi.GetLastError() != NO_ERROR) {
    result = -1;
  } else {
    DWORD written = 0;
    if (!g_SystemApi.WriteFile(file, bytes, count, &written, nullptr) || written != count) result = -1;
  }
  g_SystemApi.CloseHandle(file);
  return result;
}

void LogPF_DebugOutput(const ZkWChar* text) {
  EnsureSystemApi();
  WinAPI_OutputDebugString(text);
}

namespace {
HANDLE g_logClaim = nullptr;
}  // namespace

int LogPF_ClaimFile(const ZkWChar* path) {
  EnsureSystemApi();
  LogPF_ReleaseClaim();
  char name[48];
  BuildLogClaimName(path, name, sizeof name);
  HANDLE claim = g_SystemApi.CreateEventA(nullptr, TRUE, FALSE, name);
  if (claim == nullptr) return 1;
  if (g_SystemApi.GetLastError() == ERROR_ALREADY_EXISTS) {
    g_SystemApi.CloseHandle(claim);
    return 0;
  }
  g_logClaim = claim;
  return 1;
}

void LogPF_ReleaseClaim() {
  if (g_logClaim == nullptr) return;
  EnsureSystemApi();
  g_SystemApi.CloseHandle(g_logClaim);
  g_logClaim = nullptr;
}
