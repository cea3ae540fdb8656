// ZkGraphFilterSoft: the pixel loops of the software graph filters and blends. Every loop
// works on ARGB8 images (bytes B, G, R, A, rows `pitch` bytes apart) and writes `out` for
// out's width x height unless it says otherwise; none of them allocates but the blur (its
// rows of work). The frame that reads Graphs into such images and writes the result back is
// ZkGraphFilter.
//
// Conventions shared by the loops:
// - brightness is the fixed-point luminance Y = 1224 R + 2404 G + 466 B in units of 1/4096
//   (the weights add up to 4094, so Y >> 12 never reaches 255);
// - with the premultiplied flag (`pma`) a loop undoes the premultiplication of each source
//   colour with AlphaDivideTable before its arithmetic and premultiplies its results again
//   with AlphaMultiplyTable; alpha itself is never changed by that handling;
// - the tables are those of the image module (SetupBaseImageModule must have run).
#pragma once

#include <atomic>
#include <cstdint>

#include "ZkBaseImage.h"

// Bytes of a colour in pixel order.
struct FilterColor8 {
  uint8_t b, g, r, a;
};

// clamp(trunc(c x 255)) of a 0-1 float colour (r, g, b, a); premultiplies B, G, R by the
// colour's own alpha when `pma` is set.
FilterColor8 FilterSoft_ColorFromFloats(const float rgba[4], int pma);

// Mono: Cb and Cr already divided by 200 and clamped to -0.5..0.5.
void FilterLoop_Mono(const BaseImage* src, BaseImage* out, float cb, float cr);
// Box average of factor x factor blocks (2, 4 or 8) into out's width x height.
void FilterLoop_DownScale(const BaseImage* src, BaseImage* out, int factor);
// Clips by brightness: kind 2 clips Y < threshold, kind 5 clips Y > threshold (threshold in
// units of 1/4096). A clipped pixel becomes `fill` when fillFlag is set, else is not
// written; any other pixel is copied.
void FilterLoop_BrightClip(const BaseImage* src, BaseImage* out, int kind, int threshold, int fillFlag,
                           FilterColor8 fill, int pma);
void FilterLoop_Invert(const BaseImage* src, BaseImage* out, int pma);
// Y < threshold (1/4096 units) gives `low`, else `high`.
void FilterLoop_TwoColor(const BaseImage* src, BaseImage* out, int threshold, FilterColor8 low, FilterColor8 high,
                         int pma);
// Builds the 256-entry table of a gradient's first row (premultiplied with `pma`).
void FilterSoft_BuildGradientTable(const BaseImage* gradient, int reverse, int pma, uint32_t table[256]);
// Each pixel becomes table[Y >> 12].
void FilterLoop_GradientMap(const BaseImage* src, BaseImage* out, const uint32_t table[256], int pma);
void FilterLoop_Replacement(const BaseImage* src, BaseImage* out, FilterColor8 target, FilterColor8 replacement,
                            int pma);
void FilterLoop_PremultipliedAlpha(const BaseImage* src, BaseImage* out);
void FilterLoop_InterpolatedAlpha(const BaseImage* src, BaseImage* out);

// Lightness range lo..hi (already normalised) stretched to the full range.
void FilterLoop_BrightScale(const BaseImage* src, BaseImage* out, int lo, int hi, int pma);
// Hue, saturation and brightness constants of the software Hsb filter.
struct FilterHsbConstants {
  int32_t mode, hue, saturation, bright;  // H (1/256 of a sixth of a turn), S (1/256), M
};
// From the worker's hue in degrees and its saturation and bright (parameter x 100 / 255).
FilterHsbConstants FilterSoft_HsbConstants(int mode, float hueDegrees, float saturation, float bright,
                                           float* turns, float* satFactor, float* brightFactor);
void FilterLoop_Hsb(const BaseImage* src, BaseImage* out, const FilterHsbConstants& c, int pma);
// T[i] = min(255, trunc(pow(i / 255, 1 / gamma) x 255)).
void FilterSoft_BuildGammaTable(float gamma, int32_t table[256]);
void FilterLoop_Level(const BaseImage* src, BaseImage* out, const int32_t table[256], int lo, int range, int outLo,
                      int outRange, int pma);

// The Gaussian blur's kernel: the pixel width normalised to 8, 16 or 32, and n = width / 2
// single-sided weights, each but the centre covering a pair of neighbours.
int FilterSoft_GaussWidth(int pixelWidth);
// Recomputes `weights` (16 floats) when the strength moved by more than 0.0002 or the
// width changed since `*lastStrength` / `*lastWidth`; returns 1 when it recomputed.
int FilterSoft_GaussWeights(int width, float strength, float* lastStrength, int* lastWidth, float weights[16]);
// trunc(weight x 65536) for the first width / 2 weights.
void FilterSoft_GaussFixed(int width, const float weights[16], int32_t fixed[16]);
// The whole blur, the horizontal pass then the vertical pass on its bytes, src -> out, both
// of out's size; neighbours outside the image take the edge pixel. It works a row at a time
// through rings of rows, with no intermediate image. Returns -1, writing nothing, when those
// rows cannot be allocated, else 0.
int FilterLoop_Gauss(const BaseImage* src, BaseImage* out, int width, const int32_t fixed[16]);
// One direction of the blur alone (horizontal when `vertical` is 0), as above; writes
// nothing when its rows cannot be allocated.
void FilterLoop_GaussPass(const BaseImage* src, BaseImage* out, int width, const int32_t fixed[16], int vertical);
// The widest vector forms the blur uses: 0 none (scalar loops only), 1 SSE2, 2 AVX2. Set from
// the processor at start-up; every level gives the same bytes, and the tests lower it to hold
// each form to the others.
extern int g_FilterSoftVectorLevel;
// The level this build and processor support.
int FilterSoftVectorLevelSupported();
// Calls of the blur's vector forms since start-up, [0] of the SSE2 forms and [1] of the AVX2
// forms, one a row: the tests read them to see that a level keeps to its forms. A plain load
// and store, no locked add: counts of threads working at the same time may be lost.
extern std::atomic<uint64_t> g_FilterSoftVectorEntries[2];

// YUV to RGB. Layouts by the chroma image's size against the luma Graph's full size W x H.
enum FilterYuvLayout : int32_t {
  kYuvNone = 0, kYuv444, kYuv420, kYuv422, kYuv440, kYuv411
};
FilterYuvLayout FilterSoft_YuvLayout(int fullWidth, int fullHeight, int chromaWidth, int chromaHeight);
// One pixel of the 15-bit conversion, bytes B, G, R, A (alpha 255).
FilterColor8 FilterSoft_YuvPixel(int y, int u, int v);
// Converts out's width x height from luma byte 0 of `luma` and U, V bytes 0 and 1 of
// `chroma`. With `rightAlpha` the alpha is the red value of the pixel half the luma image's
// width to the right, with its chroma half the chroma image's width to the right. Whole
// blocks only: pixels of incomplete blocks are not written.
void FilterLoop_YuvToRgb(const BaseImage* luma, const BaseImage* chroma, BaseImage* out, FilterYuvLayout layout,
                         int rightAlpha);

// Blends, type 0-33 (types 0 and 2-16 with pma set work as their premultiplied twin).
// `ratio` is the job's ratio (0-1 float); the blend image has the source's pitch.
void FilterLoop_BlendBasic(const BaseImage* src, const BaseImage* blend, BaseImage* out, int type, float ratio,
                           int pma);
// Output R, G, B, A each copied from the channel that selector 0-7 names (0-3 source R, G, B,
// A; 4-7 blend R, G, B, A); another selector leaves that channel unwritten.
void FilterLoop_BlendChannelMix(const BaseImage* src, const BaseImage* blend, BaseImage* out, const int select[4]);
// The target value T of colour blend type 0 or 2-13 for source s and blend b.
int FilterSoft_BlendTarget(int type, int s, int b);
