// ZkSystemCore: the end request, the last error and the asynchronous-load mode (see
// ZkSystemCore.h). The formatted fatal error (ZkSystemCoreFatal.cpp) and the clipboard
// forwarders (ZkSystemCoreClipboard.cpp) live apart, so that the log, which stores the last
// error here, links without the library's start-up and window layers.
// Depends on: ZkBaseFn (bounded copy).
// NOTE: no lock: the flags are single int32 values, and the last error is written by the
// log writers of whichever thread reports an error; a reader sees the latest complete
// store in practice, which is all the library asks of it.
#include "ZkSystemCore.h"

#include "ZkBaseFn.h"

SystemCoreState g_SystemCore;

int32_t RequestLibraryEnd() {
  g_SystemCore.endRequest = 1;
  return 0;
}

int32_t IsLibraryEndRequested() { return g_SystemCore.endRequest; }

int32_t ClearLibraryEndRequest() {
  g_SystemCore.endRequest = 0;
  return 0;
}

int32_t StoreLastError(int32_t code, const ZkWChar* text) {
  g_SystemCore.lastErrorCode = code;
  if (text == nullptr) {
    g_SystemCore.lastErrorText[0] = 0;
  } else {
    BaseFn_WideCopyBounded(g_SystemCore.lastErrorText, sizeof g_SystemCore.lastErrorText, text);
  }
  return 0;
}

int32_t GetLastErrorCode() { return g_SystemCore.lastErrorCode; }

const ZkWChar* GetLastErrorText() { return g_SystemCore.lastErrorText; }

int32_t GetASyncLoadMode() { return g_SystemCore.asyncLoadMode != 0 ? 1 : 0; }

int32_t ChangeASyncLoadMode(int32_t flag) {
  g_SystemCore.asyncLoadMode = flag;
  return 0;
}
