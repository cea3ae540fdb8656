// ZkStream: the stream interface that decoders read through, and memory streams.
// `StreamFuncs` holds the six per-stream operations; a `StreamRef` pairs a copy of them with
// the stream's data (a file-layer stream handle or a `MemStream`), so that image, sound and
// movie decoders read files, archive entries and memory images alike. The file-stream
// instance (forwarding to the file-access table) belongs to the file layer; this file holds
// the memory-stream instance, which needs no operating system.
// Also here: the search result record that file searches fill.
#pragma once

#include "ZkCommon.h"

struct StreamFuncs {
  int64_t (*Tell)(void* data);
  int (*Seek)(void* data, int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
  uint64_t (*Read)(void* buffer, uint64_t itemSize, uint64_t itemCount, void* data);
  int (*Eof)(void* data);
  int (*IdleCheck)(void* data);
  int (*Close)(void* data);
};

struct StreamRef {
  StreamFuncs funcs;
  void* data;
};

// Date and time as six ints (local time where a file time is converted).
struct LibraryDateTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// A file-search result, wide variant: name in the wchar_t format (UTF-16), zero-terminated.
struct FindDataRecord {
  ZkWChar name[260];
  int isDirectory;
  uint64_t size;
  LibraryDateTime creationTime;
  LibraryDateTime lastWriteTime;
};

// The target of a seek by `offset` from `base` in a stream of `size` bytes: base + offset
// limited to [0, size], without overflow.
uint64_t ClampSeekTarget(uint64_t base, int64_t offset, uint64_t size);

// A memory block read as a stream. The block is not owned.
struct MemStream {
  const uint8_t* data;
  uint64_t size;
  uint64_t position;
  int endOfData;
};

// Null when the record cannot be allocated.
MemStream* MemStream_Open(const void* data, uint64_t size);
int64_t MemStream_Tell(void* stream);
// Target limited to [0, size]; an unknown origin seeks to 0. Clears the end-of-data flag.
int MemStream_Seek(void* stream, int64_t offset, int origin);
// Whole items; a final partial item counts as one item, the rest of it zero-filled.
uint64_t MemStream_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, void* stream);
int MemStream_Eof(void* stream);
int MemStream_IdleCheck(void* stream);
// Frees the record (the data stays).
int MemStream_Release(void* stream);

// The memory-stream operations in `StreamFuncs` order.
const StreamFuncs* GetMemStreamOps();
