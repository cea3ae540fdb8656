// ZkGraphFilterDevice: the device halves of the graph filters and blends, which the
// FilterDispatch_ calls of ZkGraphFilter reach while the device's filter shaders are
// loaded. Each list names the halves of one back end; the native test build defines null
// stand-ins from the same lists (tests/host/HostGraphicsStubs.cpp).
//
// A run: BltBegin sets the pass count and the work-copy flag; per pass SelectPassTarget
// picks the target (a cached work Graph when the destination cannot be drawn directly or
// when passes ping-pong) and the type's pass function draws; CopyToDest copies a result
// left in a work Graph into the destination (the target reaches the destination position,
// so that it holds what the last pass draws there), and fails when that copy fails. Pass
// functions return 0 once they drew, -1 without a device or shader or when the draw fails.
#pragma once

#include <cstdint>

#include "ZkCommon.h"

struct GraphFilterJob;

#define ZK_FILTER_D3D11_TWINS(X)                                                                         \
  X(int, G_D3D11_Filter_BltBegin, (GraphFilterJob * job))                                               \
  X(int, G_D3D11_Filter_SelectPassTarget, (GraphFilterJob * job, int* passSource, int* passTarget))    \
  X(int, G_D3D11_Filter_CopyToDest, (GraphFilterJob * job, int lastTarget, int lastResult))            \
  X(int, G_D3D11_Filter_Mono, (GraphFilterJob * job, float cb, float cr))                               \
  X(int, G_D3D11_Filter_BrightClip,                                                                     \
    (GraphFilterJob * job, int kind, float threshold, int fillFlag, const float* fillColor, int pma))   \
  X(int, G_D3D11_Filter_Invert, (GraphFilterJob * job, int pma))                                        \
  X(int, G_D3D11_Filter_TwoColor,                                                                       \
    (GraphFilterJob * job, float threshold, const float* low, const float* high, int pma))              \
  X(int, G_D3D11_Filter_GradientMap, (GraphFilterJob * job, int gradientGraph, int reverse, int pma))  \
  X(int, G_D3D11_Filter_Replacement, (GraphFilterJob * job, uint32_t target, uint32_t replacement, int pma)) \
  X(int, G_D3D11_Filter_PremultipliedAlpha, (GraphFilterJob * job))                                     \
  X(int, G_D3D11_Filter_InterpolatedAlpha, (GraphFilterJob * job))                                     \
  X(int, G_D3D11_Filter_Gauss, (GraphFilterJob * job, int width, float strength, const float* weights)) \
  X(int, G_D3D11_Filter_DownScale, (GraphFilterJob * job, int factor))                                  \
  X(int, G_D3D11_Filter_ScaleBicubic, (GraphFilterJob * job, int newWidth, int newHeight))              \
  X(int, G_D3D11_Filter_ScaleLanczos3, (GraphFilterJob * job, int newWidth, int newHeight))             \
  X(int, G_D3D11_Filter_BlendBasic, (GraphFilterJob * job))                                            \
  X(int, G_D3D11_Filter_BlendChannelMix, (GraphFilterJob * job, int red, int green, int blue, int alpha, int pma)) \
  X(int, G_D3D11_Filter_BrightScale, (GraphFilterJob * job, int minimum, int maximum, int pma))         \
  X(int, G_D3D11_Filter_Hsb,                                                                            \
    (GraphFilterJob * job, int hueMode, float hue, float saturation, float bright, int pma))            \
  X(int, G_D3D11_Filter_YuvToRgb, (GraphFilterJob * job, int chromaGraph))                              \
  X(int, G_D3D11_Filter_Level,                                                                          \
    (GraphFilterJob * job, float inLow, float inHigh, float gamma, float outLow, float outHigh, int pma))

struct GraphFilterParams;

// The Direct3D 9 halves.
#define ZK_FILTER_D3D9_TWINS(X)                                                                          \
  X(int, G_D3D_Filter_BltBegin, (GraphFilterJob * job, const GraphFilterParams* params))                \
  X(int, G_D3D_Filter_BltEnd, ())                                                                       \
  X(int, G_D3D_Filter_SelectPassTarget, (GraphFilterJob * job, int* passSource, int* passTarget))      \
  X(int, G_D3D_Filter_CopyToDest, (GraphFilterJob * job, int lastTarget, int lastResult))              \
  X(int, G_D3D_Filter_Mono, (GraphFilterJob * job, float cb, float cr))                                 \
  X(int, G_D3D_Filter_BrightClip,                                                                       \
    (GraphFilterJob * job, int kind, float threshold, int fillFlag, const float* fillColor, int pma))   \
  X(int, G_D3D_Filter_BrightScale, (GraphFilterJob * job, int minimum, int maximum, int pma))           \
  X(int, G_D3D_Filter_Hsb,                                                                              \
    (GraphFilterJob * job, int hueMode, float hue, float saturation, float bright, int pma))           \
  X(int, G_D3D_Filter_Invert, (GraphFilterJob * job, int pma))                                          \
  X(int, G_D3D_Filter_TwoColor,                                                                         \
    (GraphFilterJob * job, float threshold, const float* low, const float* high, int pma))              \
  X(int, G_D3D_Filter_GradientMap, (GraphFilterJob * job, int gradientGraph, int reverse, int pma))    \
  X(int, G_D3D_Filter_Replacement, (GraphFilterJob * job, uint32_t target, uint32_t replacement, int pma)) \
  X(int, G_D3D_Filter_PremultipliedAlpha, (GraphFilterJob * job))                                       \
  X(int, G_D3D_Filter_InterpolatedAlpha, (GraphFilterJob * job))                                       \
  X(int, G_D3D_Filter_Level,                                                                            \
    (GraphFilterJob * job, float inLow, float inHigh, float gamma, float outLow, float outHigh, int pma)) \
  X(int, G_D3D_Filter_YuvToRgb, (GraphFilterJob * job, int chromaGraph))                                \
  X(int, G_D3D_Filter_Gauss, (GraphFilterJob * job, int width, float strength, const float* weights))   \
  X(int, G_D3D_Filter_DownScale, (GraphFilterJob * job, int factor))                                    \
  X(int, G_D3D_Filter_ScaleBicubic, (GraphFilterJob * job, int newWidth, int newHeight))                \
  X(int, G_D3D_Filter_ScaleLanczos3, (GraphFilterJob * job, int newWidth, int newHeight))               \
  X(int, G_D3D_Filter_BlendBasic, (GraphFilterJob * job))                                              \
  X(int, G_D3D_Filter_BlendChannelMix, (GraphFilterJob * job, int red, int green, int blue, int alpha, int pma))

#define ZK_FILTER_DECLARE_TWIN(result, name, params) result name params;
ZK_FILTER_D3D11_TWINS(ZK_FILTER_DECLARE_TWIN)
ZK_FILTER_D3D9_TWINS(ZK_FILTER_DECLARE_TWIN)
#undef ZK_FILTER_DECLARE_TWIN

// The basic-blend rows of both filter name tables, by blend type 0-33: "" for the
// select-mix types 1 and 18, whose shaders are named by their selections.
#define ZK_FILTER_BASIC_BLEND_NAMES                                                                 \
  "BasBF_Normal.pso", "", "BasBF_Multiple.pso", "BasBF_Difference.pso", "BasBF_Add.pso",            \
  "BasBF_Screen.pso", "BasBF_Overlay.pso", "BasBF_Dodge.pso", "BasBF_Burn.pso", "BasBF_Darken.pso", \
  "BasBF_Lighten.pso", "BasBF_SoftLight.pso", "BasBF_HardLight.pso", "BasBF_Exclusion.pso",         \
  "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso", "BasBF_Multiple_AOnly.pso",                  \
  "BasBF_Normal_PMA.pso", "", "BasBF_Multiple_PMA.pso", "BasBF_Difference_PMA.pso",                 \
  "BasBF_Add_PMA.pso", "BasBF_Screen_PMA.pso", "BasBF_Overlay_PMA.pso", "BasBF_Dodge_PMA.pso",      \
  "BasBF_Burn_PMA.pso", "BasBF_Darken_PMA.pso", "BasBF_Lighten_PMA.pso", "BasBF_SoftLight_PMA.pso", \
  "BasBF_HardLight_PMA.pso", "BasBF_Exclusion_PMA.pso", "BasBF_Normal_AlphaCh_PMA.pso",             \
  "BasBF_Add_AlphaCh_PMA.pso", "BasBF_Multiple_AOnly_PMA.pso"

// The Direct3D 11 filter shader file names by name-table index (84 entries, empty names
// for the unused ones; the last four are the channel letters of the mix names).
constexpr int kD3D11FilterNameCount = 84;
extern const char* const g_D3D11FilterShaderNames[kD3D11FilterNameCount];

// Direct3D 11 only (no native stand-ins):
// A pixel shader (kind 1) from the filter archive entry `name`: a Shader handle or -1.
int G_D3D11_Filter_CreateShader(const char* name, int kind);
// The cached drawable work Graph for (float flag, size rounded up to powers of two, slot
// 0 or 1), made when missing: a Graph handle or -1 (logged).
int G_D3D11_Filter_GetWorkTarget(int floatFlag, int width, int height, int slot);
// Draws one pass with the Shader handle `shader` from the job's source rectangle to its
// target (at the destination position, scaled down by `scale`); the second texture is the
// job's blend Graph, else `secondGraph` when it is 0 or more. `vertices`: four 84-byte
// vertices or null. 0, or -1 when a handle is not live.
int G_D3D11_Filter_DrawPass(int shader, GraphFilterJob* job, int bilinear, int scale, int secondGraph,
                            const float* vertices);

// Shared by the halves of both back ends (ZkGraphFilterDeviceCommon.cpp):
// The base-2 exponent (0-17) of a size rounded up to a power of two (1 -> 0, 3 -> 2).
int FilterWorkExponent(int v);
void FilterPutVector(float out[4], float x, float y, float z, float w);
// A 32-bit colour (bytes B, G, R, A from the lowest) as (R, G, B, A) / 255.
void FilterByteColour(uint32_t c, float out[4]);
// The failure line of a filter shader (`format` takes the ASCII name as %s).
void FilterLogShaderFailure(const ZkWChar* format, const char* name);

struct GraphRecord;
// The conditions of a pass-target choice; the job holds the run's source and destination.
struct FilterPassChoice {
  const GraphRecord* sourceGraph = nullptr;
  bool notDirect = false;  // the destination is the source, or a Graph that cannot be drawn to
  bool pingPong = false;   // passes alternate through work slot 0
  bool copyFirst = false;  // the first pass reads a copy of a source in several pieces
};
FilterPassChoice FilterChoosePass(const GraphFilterJob* job);
// Widens a work-target size (`*w` x `*h`) to hold the result at the destination position,
// where the last pass draws it and the final copy takes it from: the source rectangle (cut
// by the down-scale), or a scaling's result size; never beyond the largest work Graph.
void FilterWorkReach(const GraphFilterJob* job, int* w, int* h);

// The shader of an RGBA select-mix (selectors 0-3 the source's R, G, B, A, 4-7 the blend
// Graph's): a precompiled one of the channel-mix table, a named form, or the general one;
// its shader slot; whether the pass exchanges the source and blend Graphs; the selectors as
// the chosen shader reads them (the given ones for the general shader).
struct FilterMixChoice {
  enum Kind { kPrecompiled, kNamed, kGeneral };
  Kind kind = kGeneral;
  int index = -1;  // the channel-mix table entry (precompiled)
  int slot = -1;
  char name[64] = {};  // the archive name (named)
  bool swap = false;
  int selectors[4] = {0, 0, 0, 0};
};
FilterMixChoice FilterChooseMix(int red, int green, int blue, int alpha, int pma);

// The Direct3D 9 filter shader file names by name-table index (83 entries).
constexpr int kD3D9FilterNameCount = 83;
extern const char* const g_D3D9FilterShaderNames[kD3D9FilterNameCount];

// Direct3D 9 only (no native stand-ins):
// A pixel shader (kind 1) from the Direct3D 9 filter archive entry `name`: a Shader handle
// or -1.
int G_D3D_Filter_CreateShader(const char* name, int kind);
// The cached drawable work Graph for (float flag, channel bits, size rounded up to powers of
// two, slot 0 or 1), made when missing: a Graph handle or -1 (logged).
int G_D3D_Filter_GetWorkTarget(int floatFlag, int channelBits, int width, int height, int slot);
