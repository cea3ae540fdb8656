// ZkLogWin: the Windows half of the log: creating and appending to the log file (opened
// and closed for every text, no sharing) and the debugger output. Every call goes through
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
