// ZkBaseImageDIB: Windows device-independent bitmaps (a 40-byte info header, its colour table
// or channel masks, and rows of pixels) and base images, both ways. The pure half (this
// header's first part, ZkBaseImageDIB.cpp) builds a DIB description of a base image and
// takes a top-down 16/24-bit or bit-field DIB over directly; every other DIB is drawn by GDI
// into a 24-bit top-down DIB section (the platform half, Windows/ZkBaseImageWin.cpp), which
// the BMP loader uses as well. The platform half also makes GDI bitmaps (CreateDIBGraph) and
// loads image files as GDI bitmaps; the window layer's tool bar and window shape take their
// pictures through these two.
// Depends on ZkBaseImage, ZkColorConvert, ZkMemory and ZkLog. The pure half is pure.
#pragma once

#include "ZkBaseImage.h"

// The 40-byte info header of a DIB, field for field as the file format lays it out.
struct DibInfoHeader {
  uint32_t size;
  int32_t width;
  int32_t height;  // negative: rows run top-down
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;  // 0 plain RGB, 1 RLE8, 2 RLE4, 3 bit fields
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(DibInfoHeader) == 40, "the DIB info header is 40 bytes");

constexpr uint32_t kDibRgb = 0;
constexpr uint32_t kDibRle8 = 1;
constexpr uint32_t kDibRle4 = 2;
constexpr uint32_t kDibBitFields = 3;
// The header block ConvertBaseImageToDIBBits fills: the info header and 256 colour entries.
constexpr size_t kDibHeaderBlockBytes = 1068;

// Bytes of one DIB row: `bits` per pixel, rounded up to a multiple of 4. 0 when out of range.
uint64_t DibRowBytes(int64_t width, int bitCount);

// A DIB description of a plain image: an 8-bit header with the image's palette when the
// image is 8 bits deep and force24 is 0, else a 24-bit header. *outRows is the image's own
// buffer (result 0) when its rows already have the DIB layout and forceCopy is not 1, else
// a new MemAlloc buffer (result 1) that the caller frees. -1 when a buffer cannot be
// allocated or the image cannot be described (block data, no pixels, a size out of range).
int ConvertBaseImageToDIBBits(const BaseImage* image, void* header, void** outRows, int forceCopy, int force24);
// Fills `image` from a DIB. A top-down 16-, 24- or 32-bit bit-field DIB and a top-down 16-
// or 24-bit plain one are taken directly: with copy 1 into a new buffer (result 1), else the
// image points at `rows` (result 0). A top-down 32-bit plain DIB is refused; any other DIB
// is drawn through GDI into RGB24 (result 1). -1 on failure, with a log line for the GDI
// path.
int ConvertDIBToBaseImage(const void* header, const void* rows, BaseImage* image, int copy);

// Platform half: draws the DIB (header with its colour table or masks, rows) into a 24-bit
// top-down DIB section and gives its rows as an RGB24 image in a new buffer (pitch: the
// section's row bytes rounded up to 4). 0, or -1 (logged) when the section cannot be made,
// the copy cannot be allocated or GDI draws no line. Natively there is no GDI: -1.
int BaseImagePF_DrawDIBAsRGB24(const void* header, const void* rows, BaseImage* image);
// Platform half: describes the pixels of a GDI DIB section (an HBITMAP as void*) in place as
// an image of `format`: the section's width and height, its row bytes rounded up to 4 and
// its pixel pointer, rows in memory order (the sections this library makes are top-down);
// the section keeps owning the pixels. -1 (image zeroed) for a null bitmap or format, a
// bitmap that is not a DIB section (a device bitmap has no pixel pointer), a format whose
// depth is not the section's, or sizes out of range. Natively there is no GDI: -1.
int BaseImagePF_DescribeDIBSection(void* bitmap, const ColorFormat* format, BaseImage* image);

// Platform half, Windows only. A GDI bitmap (HBITMAP) is returned as void*; the caller owns
// it and deletes it with DeleteObject.
// A top-down DIB section holding the DIB drawn (mirrored left to right with mirror non-zero):
// 8-bit with the DIB's colour table when the DIB is 8-bit, else 24-bit; with a format, a
// section of that format's depth (bit fields for 16 bits and for deeper formats when the DIB
// is not 24-bit; a 32-bit format with a 24-bit DIB gives a 24-bit section and the format is
// rewritten to RGB24). Null (logged) on failure.
void* CreateDIBGraph(const void* header, const void* rows, int mirror, ColorFormat* format);
// Loads an image file (or fromMemory: memSize bytes at memImage) through the loader table
// and makes a DIB section of it (CreateDIBGraph). Null when it cannot be read or decoded.
void* LoadDIBFromImageFiles(const ZkWChar* fileName, const void* memImage, uint64_t memSize, int fromMemory,
                            int mirror, ColorFormat* format);
void* LoadDIBFromImageFile(const ZkWChar* fileName, int mirror, ColorFormat* format);
