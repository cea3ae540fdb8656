// ZkBaseImageLoaderSupport: what the image-file loaders of the loader table share: measuring
// and reading their stream exactly, little-endian fields, and the one log line a loader
// writes when a file of its format cannot be decoded.
// Image files are outside input: a loader takes every size from a file through these reads
// and BaseImage_CheckedSize (ZkBaseImage.h) before it allocates anything.
// Depends on ZkStream and ZkLog. Pure.
#pragma once

#include "ZkBaseImage.h"
#include "ZkStream.h"

// Bytes from the stream's position to its end (0 when there are none); the position stays.
int64_t ImageStream_BytesLeft(StreamRef* stream);
// Reads exactly `size` bytes: 0, or -1 when the stream ended first.
int ImageStream_ReadExact(StreamRef* stream, void* buffer, uint64_t size);
// Moves on by `count` bytes when the stream holds them: 0, else -1.
int ImageStream_Skip(StreamRef* stream, int64_t count);

inline uint16_t ImageLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t ImageLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// "<format>画像の読み込みに失敗しました : <reason> in <function>": the line a loader writes
// when it recognised its format but could not decode the file. `reason` is ASCII (a codec's
// message); other bytes show as '?'. Each line also counts as one refusal (below).
void ImageLoad_LogFailure(const ZkWChar* format, const char* reason, const ZkWChar* function);
// How many files the loaders have recognised as theirs and then refused, on the calling
// thread, since it started. A load reads it before and after to tell a damaged picture from
// data that no loader recognised (which may still be a movie).
uint32_t ImageLoad_RefusalCount();
