// ZkMemImg: software images and the state every software draw reads.
// A MEMIMG is an image, or a view of one, in ordinary memory: the pixels of a Graph when
// no graphics device is in use, the software screen and its work images, a blend Graph's
// 8-bit image, the mask screen. The record is small and lives in the caller's storage;
// pixels, pitch and format live in a reference-counted MemImgBase shared by an image and
// its sub-views. Beside the records: the seven colour-format presets of the pixel types,
// the global software draw state (MemImgDrawState) that the graphics core keeps in step
// with its own, and the lookup tables (MemImgBlendTables) that spare the pixel loops
// their divisions by 255.
// Depends on ZkMemory and ZkBaseImage (ColorFormat, BuildColorFormatFromMasks).
// Copies into images, the SoftImage handles and the draw functions are elsewhere.
// No locks: everything here runs on the main thread.
//
// Pixel types: 0 = 16-bit R5G6B5 (with alpha: 4 bytes, the colour in bytes 0-1 and the
// alpha in byte 2); 1 = 32-bit, bytes B, G, R, A; 2 = 8-bit single channel (blend
// images). Types 0 and 1 may be paletted instead: 1-byte indices into 256 entries of
// 2-byte R5G6B5 or 4-byte B, G, R, 0. A paletted image never carries alpha.
#pragma once

#include <cstdint>

#include "ZkBaseImage.h"

constexpr uint32_t MEMIMG_MAGIC = 0x12345678u;

// Shared by an image and all its sub-views.
struct MemImgBase {
  int32_t RefCount;            // records that point here
  int32_t Pitch;               // bytes from one row to the next
  const ColorFormat* Format;   // one of the presets; shared, never freed
  int32_t TransColorOn;        // 0: a blit from this image ignores its transparent flag
  uint32_t TransColor;         // raw stored value (a palette index for a paletted image)
  int32_t PixelType;           // 0, 1 or 2
  int32_t Paletted;
  int32_t HasAlpha;
  uint8_t* Palette;            // 256 entries, paletted images only
  uint8_t* PixelMemory;        // Pitch x height bytes, row 0 first
};

struct MEMIMG {
  uint32_t Magic;              // MEMIMG_MAGIC while set up; 0 after release
  int32_t Width;
  int32_t Height;
  uint8_t* Pixels;             // first pixel of this image or view
  MemImgBase* Base;            // null when never set up or released
};

// Sets up a new image with pixel memory of its own (not cleared). -1 when the record
// is already set up, for a negative or too large size, or when memory runs out; a failed
// set-up leaves the record empty and keeps nothing allocated.
int SetupMemImg(MEMIMG* image, int width, int height, uint32_t transColor, int pixelType, int paletted, int alpha);
// 1 when the record is set up.
int IsMemImgValid(const MEMIMG* image);
// Makes `view` show the w x h rectangle of `parent` at (x, y), sharing its base. A
// rectangle outside the parent (or a negative size, or a parent not set up) leaves the
// view untouched. A reused view record must be released first.
void MakeMemImgSubView(MEMIMG* view, const MEMIMG* parent, int x, int y, int w, int h);
// The preset for a pixel type (0-2) and its flags, or null for another type.
const ColorFormat* PickMemImgColorFormat(int pixelType, int alpha, int paletted);
// Clears the record and makes a plain image of the given pixel type, -1 meaning
// DefaultColorType of the draw state. The caller releases an image it held first.
int InitScreenMemImg(MEMIMG* image, int width, int height, int colorType);
// Drops the record's hold on its base; the last release frees the pixels.
void ReleaseMemImg(MEMIMG* image);
// Fills a rectangle (null: the whole image) with a raw pixel value of the image's format.
// The rectangle is made non-inverted and clamped to the image; nothing outside is written.
// (ZkMemImgTransfer.cpp)
void FillMemImgRect(MEMIMG* image, const int32_t* rect, uint32_t value);

// The software draw state; all zero until the graphics core sets it.
struct MemImgDrawState {
  int32_t DefaultColorType;    // 0 while the screen has 16-bit colour, 1 with 32-bit
  int32_t DrawArea[4];         // left, top, right, bottom; right and bottom exclusive
  int32_t BlendMode;           // 0, 1, 2, 3, 4, 10 or 11 draw; anything else draws nothing
  int32_t BlendParam;          // 0..255
  uint32_t Bright;             // bytes B, G, R; low 24 bits 0xFFFFFF: no bright colour
};

extern MemImgDrawState g_MemImgDrawState;

int AssignMemImgDefaultColorType(int pixelType);
int AssignMemImgDrawArea(const int32_t* area);
// Stores both unchanged; the caller clamps the parameter.
int AssignMemImgBlendMode(int blendMode, int blendParam);
int AssignMemImgBright(uint32_t bright);

// True when a packed bright colour scales nothing (byte 3 is ignored).
inline bool IsMemImgBrightWhite(uint32_t bright) { return (bright & 0xFFFFFFu) == 0xFFFFFFu; }

struct MemImgBlendTables {
  // Scaled[r][i] = floor(i * r / 255).
  int32_t Scaled[256][256];
  // Diff[r][255 + d] = d * r / 255 truncated toward zero, d = -255..255; entry 511 is 0.
  int32_t Diff[256][512];
  // The blend-graph factor of each blend-graph pixel value.
  uint8_t GraphFactor[256];
};

extern MemImgBlendTables g_MemImgBlendTables;

// Fills Scaled and Diff. Returns 0.
int BuildMemImgBlendTables();
// Fills GraphFactor for a kind-1 blend graph; border and range are clamped to 0..255.
void BuildBlendGraphFactorTable(int border, int range);
