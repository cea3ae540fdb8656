// ZkMoviePlatformCalc: the arithmetic of the platform movie players, apart from the platform:
// - the renderer filter's frame formats (RGB24, RGB32 and six YUV layouts): sizes of the frame
//   buffer and of the Y and UV planes, the least bytes a sample of the format holds, and the
//   copy of one sample into the frame buffer (upright, YUV converted to XRGB8);
// - the Media Foundation player's IYUV frames: the plane alignment the decoder chose, found
//   from a sample's length, the copy into a Y plane and an interleaved UV plane, and their
//   conversion to XRGB8 (video-range BT.601);
// - the frame-time formulas of that player (128-bit products).
// Samples come from the platform's decoders: every length is checked before a byte is read.
// Depends on ZkBaseImage, ZkBaseImageLoad (tables). Pure.
#pragma once

#include <cstdint>

#include "ZkBaseImage.h"

// The renderer's formats (the order of its media-type table).
enum MovieRenderKind : int32_t {
  MRK_RGB24 = 0,
  MRK_RGB32 = 1,
  MRK_YV12 = 2,
  MRK_NV12 = 3,
  MRK_YUY2 = 4,
  MRK_UYVY = 5,
  MRK_YVYU = 6,
  MRK_NV11 = 7,
};
constexpr int kMovieRenderKindCount = 8;
// The widest and tallest frame taken.
constexpr int32_t kMovieRenderMaxSide = 16384;

struct MovieRenderFormat {
  int32_t Kind;
  int32_t Width, Height;
  int32_t BottomUp;    // RGB rows arrive bottom row first
  int32_t FramePitch;  // frame buffer row bytes (and the RGB samples' row bytes)
  int32_t YWidth, YHeight, YPitch;
  int32_t UVWidth, UVHeight, UVPitch;  // UV width in U, V pairs
  uint64_t SampleBytes;                // the least bytes a whole sample holds
  uint64_t FrameBytes;                 // FramePitch x Height
  uint64_t PlaneBytes;                 // YPitch x YHeight + UVPitch x UVHeight (0 for RGB)
};

// The kind of a four-character-code subtype (YV12, NV12, YUY2, UYVY, YVYU, NV11), or -1.
int MovieRender_KindOfFourCC(uint32_t fourcc);
// Fills `out` for a frame of `kind` whose header gives `biWidth` x `biHeight` (a negative
// height: rows top-down). 0, or -1 when refused: an unknown kind, a size of 0 or above
// kMovieRenderMaxSide, a width the layout's chroma groups do not divide (2; 4 for NV11), or an
// odd height for the 4:2:0 layouts (their chroma rows would not cover the frame).
int MovieRender_SetupFormat(int kind, int32_t biWidth, int32_t biHeight, MovieRenderFormat* out);
// Writes one sample (`bytes` long) into the frame buffer (FrameBytes): RGB rows as they come,
// upright when bottom-up; YUV through `convert` (an XRGB8 image of the frame size). 0, or -1
// for a sample shorter than SampleBytes, a missing buffer or a convert image of another size.
int MovieRender_CopyFrame(const MovieRenderFormat* f, const uint8_t* sample, uint64_t bytes, uint8_t* frameBuffer,
                          BaseImage* convert);
// Splits one YUV sample into the Y plane and the interleaved UV plane (PlaneBytes from
// `planes`). 0, or -1 for an RGB format or a short sample.
int MovieRender_SplitPlanes(const MovieRenderFormat* f, const uint8_t* sample, uint64_t bytes, uint8_t* planes);

// An IYUV sample's layout: planes of a w x h frame padded to `Align`.
struct IyuvLayout {
  int32_t Align;
  int32_t YPitch, YRows;
  int32_t UVPitch, UVRows;  // each of the U and V planes
  uint64_t UOffset, VOffset;
};
// The alignment of 16, 8, 4, 2 (in this order) whose padded planes fit in `length` bytes:
// 0, or -1 when none fits (or the size is 0).
int MovieIyuv_FindLayout(int32_t w, int32_t h, uint64_t length, IyuvLayout* out);
// Copies an IYUV sample of that layout into `yPlane` (pitch `yPitch`) and `uvPlane` (U at even,
// V at odd bytes, pitch `uvPitch`, w / 2 pairs by h / 2 rows).
void MovieIyuv_CopyPlanes(const uint8_t* sample, int32_t w, int32_t h, const IyuvLayout* layout, uint8_t* yPlane,
                          int32_t yPitch, uint8_t* uvPlane, int32_t uvPitch);
// Converts the planes (w x h) into XRGB8 pixels (B, G, R, 255) with pitch `pitch`: even sizes
// through the video-range tables of the image layer, odd sizes per pixel in floats.
void MovieIyuv_PlanesToXRGB8(const uint8_t* yPlane, int32_t yPitch, const uint8_t* uvPlane, int32_t uvPitch,
                             int32_t w, int32_t h, uint8_t* pixels, int32_t pitch);

// Frame-rate arithmetic of the Media Foundation player (times in 100-ns units or
// microseconds). A frame rate with a numerator or denominator of 0 gives 0 everywhere.
uint64_t MovieMF_FrameTime100ns(uint32_t num, uint32_t den);
uint64_t MovieMF_FrameCount(uint64_t duration100ns, uint32_t num, uint32_t den);
// The frame of a sample time stamp (the quarter frame rounds toward zero).
int64_t MovieMF_SampleFrame(int64_t time100ns, uint64_t frameTime100ns, uint32_t num, uint32_t den);
// The frame due at a play time.
int64_t MovieMF_DueFrame(int64_t playTimeUs, uint32_t num, uint32_t den);
// The start of a frame in 100-ns units and in microseconds.
int64_t MovieMF_FrameStart100ns(int64_t frame, uint32_t num, uint32_t den);
int64_t MovieMF_FrameStartUs(int64_t frame, uint32_t num, uint32_t den);
