// ZkBaseImage: the library's decoded image (`BaseImage`) and pixel-layout record
// (`ColorFormat`): the standard formats, creating, filling, copying and freeing base
// images, single-pixel access, colour codes for any format and the 16-bit half floats.
// Depends on ZkMemory (pixel buffers) and ZkColorConvert (rectangle copies between formats).
// Pure: no operating-system calls. The screen colour codes read the graphics core's state
// (ZkBaseImageScreen.cpp); this file gives them their packing (BaseImage_MakeScreenColorCode).
// Block-compressed images are decoded in place (DecompressBlockBaseImage) by the operations
// that need plain pixels.
#pragma once

#include "ZkCommon.h"

// `ColorFormat::kind` values; kinds 1-7 are 4 x 4 block-compressed data.
enum ColorFormatKind : uint8_t {
  kColorKindPlain = 0,
  kColorKindDXT1 = 1,
  kColorKindDXT2 = 2,
  kColorKindDXT3 = 3,
  kColorKindDXT4 = 4,
  kColorKindDXT5 = 5,
  kColorKindBC7 = 6,
  kColorKindBC7SRGB = 7,
};

// One palette entry; read as a 32-bit little-endian value it is 0xAARRGGBB.
struct PaletteEntry {
  uint8_t b, g, r, a;
};

// A pixel layout. Mask formats (channelCount 0) hold a little-endian value of 1-4 bytes,
// each channel being (value & mask) >> shift; with 1 byte per pixel the byte indexes the
// palette and the masks describe the palette entries. Per-channel formats (channelCount
// 1-4) hold R, G, B, A in that order as 8/16-bit integers or 16/32-bit floats.
struct ColorFormat {
  uint8_t kind;
  uint8_t channelCount;
  uint8_t bitsPerChannel;
  uint8_t floatFlag;
  uint8_t bytesPerPixel;
  uint8_t bitDepth;
  uint8_t unusedShift;  // lowest bit of the first run of bits that no channel uses
  uint8_t unusedWidth;
  uint8_t rWidth, gWidth, bWidth, aWidth;
  uint8_t rShift, gShift, bShift, aShift;
  uint32_t rMask, gMask, bMask, aMask;
  uint32_t unusedMask;
  int32_t maxPaletteIndex;
  PaletteEntry palette[256];
};

// A decoded image. Faces follow one another (six when cubeFlag is 6), each holding its
// levels from the largest down; the first level's rows are `pitch` bytes apart, further
// levels are packed. The holder owns `pixels` and frees it with FreeBaseImagePixels.
struct BaseImage {
  ColorFormat format;
  int32_t width;
  int32_t height;
  int32_t pitch;     // 0 for block-compressed images
  void* pixels;      // null in header-only loads
  int32_t mipCount;  // 0 and 1 both mean one level
  int32_t cubeFlag;  // 0 or 6
};

// Largest pixel buffer a decoder may allocate for one image. Image files are outside
// input: every size taken from one is checked against this before anything is allocated.
// The fuzzers build with a smaller cap (MORVANE_IMAGE_MAX_BYTES), so that inputs that are
// tiny files of huge images take milliseconds, not seconds, and the search stays fast.
#ifdef MORVANE_IMAGE_MAX_BYTES
constexpr uint64_t kBaseImageMaxBytes = MORVANE_IMAGE_MAX_BYTES;
#else
constexpr uint64_t kBaseImageMaxBytes = uint64_t(1) << 30;
#endif

// rowBytes x rows computed without overflow; 0 (refused) when either is 0 or negative or
// the product exceeds kBaseImageMaxBytes.
uint64_t BaseImage_CheckedSize(int64_t rowBytes, int64_t rows);

// The image of half the width and height (a side of 1 stays 1) of the srcWidth x srcHeight
// rectangle at (srcX, srcY), written at (dstX, dstY); both images have `format`. -1, writing
// nothing, for an odd side other than 1 or a depth other than 16 or 32 bits (a 1 x 1 source
// of another depth gives 0 and writes nothing); else 0.
int HalveImageForMip(const ColorFormat* format, void* dst, int dstPitch, const void* src, int srcPitch, int dstX,
                     int dstY, int srcX, int srcY, int srcWidth, int srcHeight);

// Records and formats.
int BuildColorFormatFromMasks(ColorFormat* format, int bitDepth, uint32_t rMask, uint32_t gMask, uint32_t bMask,
                              uint32_t aMask, int channelCount, int bitsPerChannel, int floatFlag);
int CalcUnusedBitMask(ColorFormat* format);
int SetARGB8ColorFormat(ColorFormat* format);
int SetXRGB8ColorFormat(ColorFormat* format);
int SetRGB24ColorFormat(ColorFormat* format);
int SetGray8ColorFormat(ColorFormat* format);
int SetPalette8ColorFormat(ColorFormat* format);
int AllocARGB8BaseImage(int width, int height, BaseImage* image);
int AllocXRGB8BaseImage(int width, int height, BaseImage* image);
int FreeBaseImagePixels(BaseImage* image);
// A view of x0 <= x < x1, y0 <= y < y1 sharing the buffer (never freed).
int MakeSubBaseImage(const BaseImage* image, int x0, int y0, int x1, int y1, BaseImage* view);

// Filling and copying on the first level.
int ClearBaseImageToColor(BaseImage* image, int r, int g, int b, int a);
int PaintBaseImageRect(BaseImage* image, int x, int y, int w, int h, int r, int g, int b, int a);
int ZeroBaseImageRect(BaseImage* image, int x, int y, int w, int h);
int CopyBaseImageRect(int srcX, int srcY, int w, int h, int dstX, int dstY, BaseImage* src, BaseImage* dst);

// Decodes a block-compressed image (DXT1-DXT5, BC7) into ARGB8 in place: the first level of
// each face goes into a new buffer (faces one after another, pitch width x 4) and the image
// then holds that one level per face (mip count 1). The old buffer is freed when freeOld is
// non-zero. A plain image is left as it is (0); -1, the image unchanged, for an image
// without pixels, an unknown kind or no memory. ZkBaseImageBlock.cpp.
int DecompressBlockBaseImage(BaseImage* image, int freeOld);

// Size in bytes of the whole pixel buffer; SIZE_MAX for an unknown kind.
size_t CalcBaseImagePixelBytes(const BaseImage* image);
int FindMaxPaletteIndexUsed(const BaseImage* image);

// Colour codes.
uint32_t MakeColorCodeForFormat(const ColorFormat* format, int r, int g, int b, int a);
int SplitColorCodeForFormat(const ColorFormat* format, uint32_t code, int* r, int* g, int* b, int* a);
// The packing of MakeScreenColorCode / SplitScreenColorCode for a screen that is drawn by
// hardware (non-zero `hardware`) or in software at `screenBitDepth` bits.
uint32_t BaseImage_MakeScreenColorCode(int hardware, int screenBitDepth, int r, int g, int b);
int BaseImage_SplitScreenColorCode(int hardware, int screenBitDepth, uint32_t code, int* r, int* g, int* b);
// The colour code of (red, green, blue) for drawing on the current screen, and back (each
// output may be null); ZkBaseImageScreen.cpp. The first is public (Morvane.h).
unsigned int MakeScreenColorCode(int red, int green, int blue);
int SplitScreenColorCode(unsigned int code, int* red, int* green, int* blue);
uint32_t PackARGB8Color(int r, int g, int b, int a);
float* MakeColorF(float* out, float r, float g, float b, float a);

// Single pixels.
int ReadBaseImagePixel(BaseImage* image, int x, int y, int* r, int* g, int* b, int* a);
int WriteBaseImagePixel(BaseImage* image, int x, int y, int r, int g, int b, int a);
uint32_t ReadPixelAsARGB8(const BaseImage* image, int x, int y);

// Half floats, with the library's own rounding and range rules.
float HalfToFloat(uint16_t h);
uint16_t FloatToHalf(float f);

// The palette entry as 0xAARRGGBB.
inline uint32_t PaletteEntryValue(const PaletteEntry& e) {
  return uint32_t(e.a) << 24 | uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b;
}
