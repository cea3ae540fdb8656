// ZkBaseFnWin: the current-folder calls of the base functions, paths in the wide format.
// Depends on: ZkWinAPI, the system API table, ZkChar.
// A path that does not fit is refused, never cut: a cut path names another folder.
#include "ZkBaseFn.h"
#include "ZkChar.h"
#include "ZkSystemApi.h"
#include "ZkWinAPI.h"

namespace {
constexpr DWORD kFolderUnits = 1024;
}  // namespace

int32_t BaseFn_SetCurrentDir(const ZkWChar* path) {
  EnsureSystemApi();
  WCHAR folder[kFolderUnits];
  int32_t wideFormat = CharCode_WideFormat();
  int32_t need = ConvertCodeString(path, -1, wideFormat, nullptr, 0, TCF_UTF16LE);
  if (need <= 0 || uint64_t(need) > sizeof folder) return -1;
  ConvertCodeString(path, -1, wideFormat, folder, sizeof folder, TCF_UTF16LE);
  return WinAPI_SetCurrentDirectory(folder) ? 0 : -1;
}

ZkWChar* BaseFn_GetCurrentDir(ZkWChar* buffer, uint64_t bufferBytes) {
  EnsureSystemApi();
  WCHAR folder[kFolderUnits];
  int32_t wideFormat = CharCode_WideFormat();
  // The result is the length when the folder fit, 0 on failure, the size it needs when not.
  DWORD length = WinAPI_GetCurrentDirectory(kFolderUnits, folder);
  if (length > 0 && length < kFolderUnits) {
    int32_t need = ConvertCodeString(folder, -1, TCF_UTF16LE, nullptr, 0, wideFormat);
    if (need > 0 && uint64_t(need) <= bufferBytes) {
      ConvertCodeString(folder, -1, TCF_UTF16LE, buffer, bufferBytes, wideFormat);
      return buffer;
    }
  }
  WriteCodeChar(0, wideFormat, buffer, bufferBytes);
  return nullptr;
}
