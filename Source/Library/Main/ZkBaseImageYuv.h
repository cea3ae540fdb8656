// ZkBaseImageYuv: movie frames in six YUV layouts (NV11, NV12, UYVY, YUY2, YV12, YVYU) turned
// into XRGB8 pixels of a base image (video-range BT.601 through the tables and the clamp table
// of the module state, ZkBaseImageLoad.h, which SetupBaseImageModule builds before any frame
// is decoded), or copied into a Y plane and an interleaved U, V plane for conversion when
// drawing.
// Frames are w x h pixels of 8-bit samples, rows packed without padding; the caller makes sure
// the frame and the destination hold a whole frame. Pixels that a layout's chroma sharing
// leaves without a whole group (an odd last row or column) are not written.
// Depends on ZkBaseImage. Pure.
#pragma once

#include "ZkBaseImage.h"

// Decoding: each pixel B, G, R, 0xFF at image->pixels + row x image->pitch. All return 0.
int DecodeNV11ToXRGB8(const uint8_t* src, int w, int h, BaseImage* image);
int DecodeNV12ToXRGB8(const uint8_t* src, int w, int h, BaseImage* image);
int DecodeUYVYToXRGB8(const uint8_t* src, int w, int h, BaseImage* image);
int DecodeYUY2ToXRGB8(const uint8_t* src, int w, int h, BaseImage* image);
int DecodeYV12ToXRGB8(const uint8_t* src, int w, int h, BaseImage* image);
int DecodeYVYUToXRGB8(const uint8_t* src, int w, int h, BaseImage* image);

// Splitting: the Y plane (h rows of w bytes) and the U, V plane (U first in every pair): h / 2
// rows of w bytes for NV12 and YV12, h rows of w bytes for the packed layouts, h rows of w / 2
// bytes for NV11. All return 0.
int SplitNV11ToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane);
int SplitNV12ToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane);
int SplitUYVYToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane);
int SplitYUY2ToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane);
int SplitYV12ToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane);
int SplitYVYUToYUVPlanes(const uint8_t* src, int w, int h, uint8_t* yPlane, uint8_t* uvPlane);
