// ZkMainThreadCall: calls that a worker thread hands to the main thread (every Direct3D and
// COM creation call that must run there). The caller builds a MainThreadRequest, usually on
// its stack, and RequestMainThreadCall posts it and waits until the main thread has run it
// in ServeMainThreadRequests. Implemented by the asynchronous-loading layer (ZkASyncLoad).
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

// From a loading worker: posts the request, suspends the worker until the main thread has
// run it and returns the function's result. On the main thread the function runs at once.
// -1 when refused: the request list is full, or the caller is another thread.
int32_t RequestMainThreadCall(MainThreadRequest* request);
// On the main thread: runs the posted requests in order for about 2 ms at most (the first
// always runs), resumes their workers and wakes workers for queued jobs. -1, running
// nothing, when the layer has not started or the caller is not the main thread.
int32_t ServeMainThreadRequests();
// 1 when the calling thread is the library's main thread: the thread given to
// SetupASyncLoad, or before that the thread that started the program.
int32_t IsMainThread();
