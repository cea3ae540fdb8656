// ZkASyncLoad: asynchronous loading and calls handed to the main thread. While the
// asynchronous-load mode is on (ZkSystemCore), a load function creates its handle in the
// loading state, packs its arguments into an ASyncLoadRecord, queues it and returns at
// once; one of 32 lowest-priority worker threads runs the job later. Work that must run on
// the main thread (every Direct3D call, some COM calls) is posted by a worker as a
// MainThreadRequest (ZkMainThreadCall.h) and run by the main thread's per-frame processing
// (ServeMainThreadRequests). At most `runningLimit` workers run at the same time.
// Depends on: ZkThread (workers, the layer lock), ZkMemory (records), ZkLog, the
// millisecond clock.
//
// How a load function uses the layer: create the handle with the loading flag
// (CreateHandle); pack the arguments once with a null block to size them (a packer that
// returns -1 means the arguments cannot be queued: load at once instead);
// AllocASyncLoadRecord; set `job`; pack again into ASyncLoadRecordBlock(record);
// EnqueueASyncLoad; on success IncreaseHandleLoadCount(handle, record->queueIndex) and
// return the handle; on failure MemFree the record and load at once. The job unpacks the
// arguments in the same order, loads, calls DecreaseHandleLoadCount and deletes the handle
// when the load failed.
#pragma once

#include "ZkCommon.h"
#include "ZkMainThreadCall.h"
#include "ZkThread.h"

constexpr int32_t ASYNC_LOAD_QUEUE_SIZE = 32768;
constexpr int32_t ASYNC_LOAD_WORKER_COUNT = 32;
// Field-size limits of the packed parameters (their sizes are 16-bit).
constexpr int32_t ASYNC_PARAM_STRING_MAX_UNITS = 32766;  // terminator included
constexpr int32_t ASYNC_PARAM_STRUCT_MAX_BYTES = 65533;

struct ASyncLoadRecord;
// Runs the job; the worker frees the record right after it returns.
typedef void (*ASyncLoadJobFunction)(ASyncLoadRecord* record);

// The head of a job record; the packed parameter block follows it, then 8 spare bytes.
struct ASyncLoadRecord {
  int32_t queueIndex;  // its slot in the queue
  int32_t running;     // 1 once a worker has taken it
  int32_t startTime;   // millisecond clock when it was queued
  int32_t reserved;
  ASyncLoadJobFunction job;
};

inline uint8_t* ASyncLoadRecordBlock(ASyncLoadRecord* record) { return reinterpret_cast<uint8_t*>(record + 1); }

struct ASyncLoadQueue {
  ASyncLoadRecord* records[ASYNC_LOAD_QUEUE_SIZE];  // null = free slot
  int32_t count;                                    // records queued or running
  int32_t endIndex;                                 // one past the highest used slot
};

struct ASyncLoadWorker {
  ThreadControl thread;
  int32_t exited;          // the worker has left its loop
  int32_t busy;            // running a job
  int32_t requestPending;  // its main-thread request is posted and not yet run
  int32_t waitingForMain;  // suspended in a main-thread call
  int32_t suspended;       // idle or waiting for the main thread
  int32_t suspendTime;     // millisecond clock when it last suspended itself
  ASyncLoadRecord* current;
};

struct MainThreadRequestList {
  MainThreadRequest* requests[ASYNC_LOAD_WORKER_COUNT];
  int32_t count;
};

struct ASyncLoadState {
  int32_t started;
  uint32_t mainThreadId;
  int32_t closing;             // 1 while the workers are being stopped
  int32_t workerCount;         // 32 while the workers exist
  int32_t runningLimit;        // 0 while no limit has been set
  int32_t runningCount;        // workers currently not suspended
  TracedCriticalSection lock;  // recursive; guards every field of the layer
};

extern ASyncLoadQueue g_ASyncLoadQueue;
extern ASyncLoadWorker g_ASyncLoadWorkers[ASYNC_LOAD_WORKER_COUNT];
extern MainThreadRequestList g_MainThreadRequestList;
extern ASyncLoadState g_ASyncLoadState;

// Starts the layer with the main thread's id; -1 when started already.
int32_t SetupASyncLoad(uint32_t mainThreadId);
// Creates the 32 workers (suspended, lowest priority). The running limit is the one set
// before, else processor count - 1 (1 to 32). -1 when a thread cannot be created, or when
// the workers run already.
int32_t StartASyncLoadWorkers(int32_t logicalProcessorCount);
// Once the layer is set up: clamped to 1 .. 32; before: stored as given, for
// StartASyncLoadWorkers.
int32_t SetASyncLoadWorkerLimit(int32_t limit);
// Ends every worker: running jobs finish, their main-thread requests are served
// meanwhile; 0.
int32_t StopASyncLoadWorkers();
// -1 when not started.
int32_t ShutdownASyncLoad();

// A record with room for the head, the block and 8 spare bytes; null (logged) on failure.
ASyncLoadRecord* AllocASyncLoadRecord(int32_t blockSize);
// 0, or -1 when the queue is full (the caller frees its record and loads at once).
int32_t EnqueueASyncLoad(ASyncLoadRecord* record);
// 0 when removed and freed; -1 for an empty slot; -2 with `cancel` when it is running.
int32_t DeleteASyncLoadRecord(int32_t queueIndex, int32_t cancel);
int32_t CountQueuedASyncLoads();
// Wakes workers as the running limit (+ extra) allows; 0.
int32_t ResumeASyncLoadWorkers(int32_t extraAllowance);

// Packers write at `*offset` into `block` and advance it; with a null block they only
// advance it, so a first pass gives the block size. A string or structure too long for
// its 16-bit field size gives -1 and leaves the offset alone: the load then has to run at
// once. Otherwise 0.
int32_t PackASyncParamInt(uint8_t* block, int32_t* offset, int32_t value);
int32_t PackASyncParamPointer(uint8_t* block, int32_t* offset, int64_t value);
// UTF-16 text or null (read back as null).
int32_t PackASyncParamString(uint8_t* block, int32_t* offset, const ZkWChar* text);
int32_t PackASyncParamStruct(uint8_t* block, int32_t* offset, const void* data, int32_t size);
// Readers, in the packing order. The string and structure pointers point into the record
// (valid until the job returns) and are only 2-byte aligned: copy structures out.
int32_t UnpackASyncParamInt(const uint8_t* block, int32_t* offset);
int64_t UnpackASyncParamInt64(const uint8_t* block, int32_t* offset);
const ZkWChar* UnpackASyncParamString(const uint8_t* block, int32_t* offset);
const void* UnpackASyncParamStruct(const uint8_t* block, int32_t* offset);
