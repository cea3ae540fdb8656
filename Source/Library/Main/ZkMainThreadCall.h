// ZkMainThreadCall: calls that a worker thread hands to the main thread (every Direct3D and
// COM creation call that must run there). The caller builds a MainThreadRequest, usually on
// its stack, and RequestMainThreadCall posts it and waits until the main thread has run it.
// TODO: the asynchronous-loading layer owns these declarations and serves the requests;
// until it exists Windows/ZkMainThreadCallInterim.cpp gives the least form.
#pragma once

#include "ZkCommon.h"

struct MainThreadRequest;
typedef int32_t (*MainThreadFunction)(MainThreadRequest* request);

struct MainThreadRequest {
  MainThreadFunction function;
  int32_t workerIndex;  // the posting worker's slot, filled by RequestMainThreadCall
  int32_t result;       // the function's result, 0 until it has run
  uint64_t arguments[16];  // 8-byte slots, as many as the function reads
};

// The function's result, or -1 when the request is refused.
int32_t RequestMainThreadCall(MainThreadRequest* request);
// 1 when the calling thread is the library's main thread.
int32_t IsMainThread();
