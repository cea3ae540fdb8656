// ZkMainThreadCallInterim: the least form of the main-thread calls, until the
// asynchronous-loading layer serves them from its worker threads.
// TODO: replaced as a whole by the asynchronous-loading layer (RequestMainThreadCall,
// IsMainThread); delete this file then.
// On the main thread a request runs at once; from any other thread it is not served (-1),
// as a request from a thread that is not a loading worker would be.
#include <windows.h>

#include "ZkLog.h"
#include "ZkMainThreadCall.h"

namespace {
// Dynamic initialisation runs on the thread that starts the program, before main.
const DWORD g_interimMainThreadId = GetCurrentThreadId();
}  // namespace

int32_t IsMainThread() { return GetCurrentThreadId() == g_interimMainThreadId ? 1 : 0; }

int32_t RequestMainThreadCall(MainThreadRequest* request) {
  if (!IsMainThread()) {
    AppendLogTextW(ZK_W("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました"));
    return -1;
  }
  request->workerIndex = -1;
  request->result = 0;
  request->result = request->function(request);
  return request->result;
}
