// ZkUseCLibJpeg: the JPEG loader of the loader table, over libjpeg (libjpeg-turbo through
// the standard libjpeg interface), and the codec's memory layer, which is the library's:
// memory from the C heap, a 1,000,000-byte working limit, and the codec's backing store kept
// in memory instead of temporary files.
// Depends on libjpeg, ZkBaseImage, ZkStream, ZkMemory and ZkLog. Pure.
#pragma once

#include "ZkBaseImage.h"
#include "ZkStream.h"

// Image mode (exifMode not 1): 0 and a filled image (8-bit grey or RGB24), or -1. Exif mode
// (exifMode 1): the length of the file's Exif block (the first APP1 marker, "Exif" and two
// zero bytes first), copied into exifBuffer when that is non-null and holds it, or -1.
int DecodeJpegImage(StreamRef* stream, BaseImage* image, int headerOnly, int exifMode, void* exifBuffer,
                    int exifBufferSize);

// The codec's working-memory limit, in bytes: arrays beyond it go to the backing store. The
// loader raises it, for one decode, to the whole size of the coefficient arrays of a file of
// several scans once every component's first row of blocks has decoded.
constexpr long kJpegMemoryLimit = 1000000;
// Backing stores opened since the program started (the number a test reads to see that a
// large progressive image was first taken in under the working limit).
long JpegBackingStoreOpenCount();
// What the memory layer did on the calling thread since the last reset: the bytes copied
// into and out of backing stores, and the largest block the codec or a backing store took
// (the numbers the tests read to see what a decode cost).
struct JpegMemoryRecord {
  uint64_t storeBytes;
  size_t largestBlock;
};
JpegMemoryRecord JpegMemoryRecordOfThisThread();
void JpegResetMemoryRecord();
