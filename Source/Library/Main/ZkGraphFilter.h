// ZkGraphFilter: graph filters and graph blends. The public calls (Morvane.h) reach
// RunGraphFilterOrBlend, which checks the handles, clips the rectangles, unpacks the
// per-type parameters into a GraphFilterParams block, fills a GraphFilterJob and runs the
// passes; each pass runs the worker of the type, which either hands the job to the device
// half through its FilterDispatch_ call (when the device's filter shaders are loaded) or
// computes the result in software on ARGB8 work images (ZkGraphFilterSoft).
//
// The device halves (ZkGraphFilterDevice.h) are built on Direct3D 11, which sets the
// shader-availability flag while its filter archive is open; on Direct3D 9 the flag stays
// clear, so every worker takes its software form there, reading Graphs held in device
// textures back through the draw-screen lock.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ZkBaseImage.h"

struct GraphRecord;

// Filter types (the names of their shader files).
enum GraphFilterType : int32_t {
  kFilterMono = 0, kFilterGauss = 1, kFilterDownScale = 2, kFilterBrightClip = 3, kFilterBrightnessScale = 4,
  kFilterHsb = 5, kFilterInvert = 6, kFilterLevel = 7, kFilterTwoColor = 8, kFilterGradientMap = 9,
  kFilterReplacement = 10, kFilterPremultipliedAlpha = 11, kFilterInterpolatedAlpha = 12,
  kFilterY2uv2ToRgb = 13, kFilterY2uv1ToRgb = 14, kFilterY2uv2ToRgb_RRA = 15, kFilterY2uv1ToRgb_RRA = 16,
  kFilterBicubic = 17, kFilterLanczos3 = 18,
  kFilterBrightClip_PMA = 19, kFilterReplacement_PMA = 26, kFilterTypeMax = 26
};

// Blend types 0-16 on straight-alpha images, 17-33 the same on premultiplied ones.
enum GraphBlendType : int32_t {
  kBlendNormal = 0, kBlendRGBAMix = 1, kBlendMultiple = 2, kBlendDifference = 3, kBlendAdd = 4, kBlendScreen = 5,
  kBlendOverlay = 6, kBlendDodge = 7, kBlendBurn = 8, kBlendDarken = 9, kBlendLighten = 10, kBlendSoftLight = 11,
  kBlendHardLight = 12, kBlendExclusion = 13, kBlendNormal_AlphaCh = 14, kBlendAdd_AlphaCh = 15,
  kBlendMultiple_AOnly = 16, kBlendNormal_PMA = 17, kBlendRGBAMix_PMA = 18, kBlendTypeMax = 33
};

// The per-type parameters of one run, cleared before the unpacking.
struct GraphFilterParams {
  int32_t pixelWidth;
  float sigma;
  int32_t compareKind;
  float clipThreshold;
  int32_t fillFlag;
  float fillColor[4];
  int32_t minimum, maximum;
  int32_t hueMode;
  float hue, saturation, bright;
  float cb, cr;
  float inMin, inMax, gamma, outMin, outMax;
  float twoColorThreshold;
  float lowColor[4];
  float highColor[4];
  int32_t gradientGraph, reverse;
  int32_t chromaGraph;
  int32_t width, height;
  uint8_t targetColor[4];  // B, G, R, A
  uint8_t newColor[4];
  int32_t channelSources[4];
};

// One filter or blend run; lives on the stack of RunGraphFilterOrBlend.
struct GraphFilterJob {
  int32_t resultBlendMode;
  int32_t blendFlag;
  int32_t type;
  int32_t source;
  int32_t blendGraph;
  int32_t target;
  int32_t clearAfterFirstPass;
  float blendRatio;
  int32_t passIndex;
  int32_t x1, y1, x2, y2;
  int32_t scale;
  int32_t blendX, blendY;
  int32_t blendPositionMode;
  int32_t destX, destY;
  int32_t passCount;
  int32_t workCopy;
  int32_t workWidth, workHeight;
  // Bicubic and Lanczos-3: the size of the result, drawn at the destination position.
  int32_t resultWidth, resultHeight;
  BaseImage sourceImage;
  BaseImage blendImage;
  BaseImage outputImage;
  GraphRecord* sourceRecord;
  GraphRecord* destRecord;
  GraphRecord* blendRecord;
  GraphRecord* drawTargetRecord;
};

constexpr int kFilterShaderSlots = 633;
// The two slots of the Level filter's device gamma Graph and the gamma it was built for.
constexpr int kFilterSlotLevelGammaGraph = 631;
constexpr int kFilterSlotLevelGammaValue = 632;

struct GaussWeightCache {
  float lastStrength;  // -10000000 until the first computation
  int32_t lastWidth;
  float weights[16];
};

struct GraphFilterGlobals {
  int32_t shaderHandles[kFilterShaderSlots];  // -1 until the device half made the shader
  int32_t resultBlendMode;
  GaussWeightCache gauss;
  int32_t gammaTable[256];
  float gammaTableValue;  // -10000000 until built
  int32_t shaderAvailable;  // 1 while the device's filter shader packs are loaded
};
extern GraphFilterGlobals g_GraphFilterGlobals;

// Public calls.
int FilterGraphInPlace(int graph, int type, ...);
int FilterGraphToGraph(int source, int destination, int type, ...);
int FilterGraphRectToGraph(int source, int destination, int x1, int y1, int x2, int y2, int destX, int destY, int type,
                           ...);

// The common routine: 0 when the run finished or had nothing to do, -1 on a bad call or
// when a pass could not be set up.
int RunGraphFilterOrBlend(int blendFlag, int source, int blendGraph, int destination, int blendRatio, int type,
                          int x1, int y1, int x2, int y2, int blendX, int blendY, int blendPositionMode, int destX,
                          int destY, va_list args);

// Software steps.
int FilterSoft_ReadGraphRect(int handle, BaseImage* out, const int32_t* rect);
int FilterSoft_BeginImages(GraphFilterJob* job, int freshOutput, int width, int height, const int32_t* rect);
int FilterSoft_EndImages(GraphFilterJob* job);
// Every shader slot back to -1 (a back end calls it for each new device).
int ResetFilterShaderHandles();

// Workers: 0, or -1 when a parameter is refused or the software begin step fails.
int FilterSoft_Mono(GraphFilterJob* job, float cb, float cr);
int FilterSoft_Gauss(GraphFilterJob* job, int pixelWidth, float strength);
int FilterSoft_DownScale(GraphFilterJob* job, int factor);
int FilterSoft_BrightClip(GraphFilterJob* job, int kind, float threshold, int fillFlag, const float* fillColor,
                          int pma);
int FilterSoft_BrightScale(GraphFilterJob* job, int minimum, int maximum, int pma);
int FilterSoft_Hsb(GraphFilterJob* job, int hueMode, float hue, float saturation, float bright, int pma);
int FilterSoft_Invert(GraphFilterJob* job, int pma);
int FilterSoft_Level(GraphFilterJob* job, float inMin, float inMax, float gamma, float outMin, float outMax, int pma);
int FilterSoft_TwoColor(GraphFilterJob* job, float threshold, const float* low, const float* high, int pma);
int FilterSoft_GradientMap(GraphFilterJob* job, int gradientGraph, int reverse, int pma);
int FilterSoft_Replacement(GraphFilterJob* job, uint32_t target, uint32_t replacement, int pma);
int FilterSoft_PremultipliedAlpha(GraphFilterJob* job);
int FilterSoft_InterpolatedAlpha(GraphFilterJob* job);
int FilterSoft_YuvToRgb(GraphFilterJob* job, int chromaGraph);
int FilterSoft_BlendBasic(GraphFilterJob* job, int pma);
int FilterSoft_BlendChannelMix(GraphFilterJob* job, int red, int green, int blue, int alpha, int pma);

// Platform dispatchers: the Direct3D 9 half for selector 1, the Direct3D 11 half for 2, else
// 0 without doing anything. The device halves are not built yet: with a device selected
// they answer -1 (the workers reach them only while the shader-availability flag is 1).
int FilterDispatch_BltBegin(GraphFilterJob* job, const GraphFilterParams* params);
int FilterDispatch_CheckWorkFormat(GraphFilterJob* job, int* passSource, int* passTarget);
int FilterDispatch_BltEnd();
int FilterDispatch_CopyToDest(GraphFilterJob* job, int lastTarget, int workerResult);
int FilterDispatch_ScaleBicubic(GraphFilterJob* job, int width, int height);
int FilterDispatch_ScaleLanczos3(GraphFilterJob* job, int width, int height);
int FilterDispatch_Mono(GraphFilterJob* job, float cb, float cr);
int FilterDispatch_Gauss(GraphFilterJob* job, int width, float strength, const float* weights);
int FilterDispatch_DownScale(GraphFilterJob* job, int factor);
int FilterDispatch_BrightClip(GraphFilterJob* job, int kind, float threshold, int fillFlag, const float* fillColor,
                              int pma);
int FilterDispatch_BrightScale(GraphFilterJob* job, int minimum, int maximum, int pma);
int FilterDispatch_Hsb(GraphFilterJob* job, int hueMode, float hue, float saturation, float bright, int pma);
int FilterDispatch_Invert(GraphFilterJob* job, int pma);
int FilterDispatch_Level(GraphFilterJob* job, float inMin, float inMax, float gamma, float outMin, float outMax,
                         int pma);
int FilterDispatch_TwoColor(GraphFilterJob* job, float threshold, const float* low, const float* high, int pma);
int FilterDispatch_GradientMap(GraphFilterJob* job, int gradientGraph, int reverse, int pma);
int FilterDispatch_Replacement(GraphFilterJob* job, uint32_t target, uint32_t replacement, int pma);
int FilterDispatch_PremultipliedAlpha(GraphFilterJob* job);
int FilterDispatch_InterpolatedAlpha(GraphFilterJob* job);
int FilterDispatch_YuvToRgb(GraphFilterJob* job, int chromaGraph);
// 1 when the filter shaders are loaded and the current back end's device half converts YUV
// planes (types 13 to 16); the movie Graphs then take their frames as plane Graphs.
int FilterDispatch_YuvToRgbReady();
int FilterDispatch_BlendBasic(GraphFilterJob* job);
int FilterDispatch_BlendChannelMix(GraphFilterJob* job, int red, int green, int blue, int alpha, int pma);
