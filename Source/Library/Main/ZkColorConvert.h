// ZkColorConvert: ConvertPixelRect, the one routine that copies a pixel rectangle between
// two colour formats (base-image copies, DIB export, texture uploads, screen copies and
// software-image copies all go through it). Besides the change of format it takes alpha
// from a separate alpha image, turns a transparent colour into alpha, skips transparent
// pixels, dithers narrowed channels, blanks the colour channels, takes alpha from red,
// mirrors rows and remaps palette indices.
// Depends on ZkBaseImage (formats, colour codes, half floats). Pure, keeps no state.
// Only plain formats are converted: callers decode block-compressed images first.
#pragma once

#include "ZkBaseImage.h"

struct ImagePoint {
  int32_t x, y;
};

// right and bottom are exclusive.
struct ImageRect {
  int32_t left, top, right, bottom;
};

// The dither mode values of `ditherMode`.
enum ImageDitherKind {
  kImageDitherNone = 0,
  kImageDitherOrdered = 1,   // 4 x 4 Bayer thresholds
  kImageDitherCarried = 2,   // remainder carried through the rectangle in row order
};

// The 4 x 4 Bayer matrix, row by row.
extern const uint8_t OrderedDitherMatrix[16];

// Converts srcRect of the source into the destination at destPoint. Returns -1 for an
// empty rectangle and for the refusals of the 4-bit destination, the highest index for a
// plain palette index copy, else 0. Nothing is clipped: the caller keeps both rectangles
// (and the alpha image's) inside their buffers. alphaFormat may be null.
int ConvertPixelRect(void* destPixels, int32_t destPitch, const ColorFormat* destFormat, const void* srcPixels,
                     int32_t srcPitch, const ColorFormat* srcFormat, const void* alphaPixels, int32_t alphaPitch,
                     const ColorFormat* alphaFormat, ImagePoint destPoint, ImageRect srcRect, int mirrorX,
                     int transColorToAlpha, uint32_t transColor, int ditherMode, int clearColorChannels,
                     int redToAlpha, int skipTransColor, int remapPalette);
