// ZkGraphFilterD3D9: the Direct3D 9 halves of the graph filters (ZkGraphFilterDevice.h).
// The frame of a run (pass count, the filter base state pushed at the start and popped at
// the end, pass targets, cached work Graphs, the final copy), the filter shaders made
// lazily from the back end's filter archive (ps_2_0) into the shader slots of
// g_GraphFilterGlobals, one pass drawn as a pre-transformed strip from memory with the
// constants in the pixel float registers of constant set 1, and the pass functions.
// A pass function saves the program's shader selection and the shader textures it uses,
// writes its constants, selects the filter shader, draws, then restores the selection and
// releases the registers, whatever the draw gave.
#include <cstring>

#include "Morvane.h"
#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkArchive.h"
#include "ZkGraphFilter.h"
#include "ZkGraphFilterDevice.h"
#include "ZkGraphFilterSoft.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphicsSetupParams.h"
#include "ZkGraphicsShader.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkModel.h"

const char* const g_D3D9FilterShaderNames[kD3D9FilterNameCount] = {
    "Mono.pso", "Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso",
    "DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso",
    "BrightClipLess.pso", "BrightClipLess_PMA.pso", "BrightClipFillLess.pso", "BrightClipFillLess_PMA.pso",
    "BrightClipGreater.pso", "BrightClipGreater_PMA.pso", "BrightClipFillGreater.pso",
    "BrightClipFillGreater_PMA.pso", "BrightnessScale.pso", "BrightnessScale_PMA.pso", "Hsb_RGB_TO_HSB.pso",
    "Hsb_RGB_TO_HSB_PMA.pso", "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_TO_RGB_PMA.pso", "Hsb_HSB_HLOCK.pso",
    "Hsb_HSB_HLOCK_PMA.pso", "Invert.pso", "Invert_PMA.pso", "Level.pso", "Level_PMA.pso", "TwoColor.pso",
    "TwoColor_PMA.pso", "GradientMap.pso", "GradientMap_PMA.pso", "GradientMapRev.pso", "GradientMapRev_PMA.pso",
    "Replacement.pso", "Replacement_PMA.pso", "PremultipliedAlpha.pso", "InterpolatedAlpha.pso",
    "Y2uv2ToRgb.pso", "Y2uv1ToRgb.pso", "Y2uv2ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso", "Bicubic.pso", "Lanczos3.pso",
    // 43 + blend type
    ZK_FILTER_BASIC_BLEND_NAMES,
    "RGBAMix_Base.pso", "RGBAMix_Base_PMA.pso", "R", "G", "B", "A"};

namespace {

D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9DeviceInfo& Info = g_D3D9DeviceInfo;

// Name-table indexes.
constexpr int kNameMono = 0, kNameGauss = 1, kNameDownScale = 4, kNameBrightClip = 7, kNameBrightScale = 15, kNameHsb = 17, kNameBlendBasic = 43, kNameInvert = 23, kNameLevel = 25, kNameTwoColor = 27,
              kNameGradientMap = 29, kNameReplacement = 33, kNamePremultipliedAlpha = 35,
              kNameInterpolatedAlpha = 36, kNameYuv = 37, kNameBicubic = 41, kNameLanczos3 = 42,
              kNameMixBase = 77;
// Shader slots (shared with the Direct3D 11 halves).
constexpr int kSlotGauss = 0, kSlotBrightClip = 3, kSlotBrightScale = 11, kSlotDownScale = 13, kSlotHsb = 16, kSlotMono = 22, kSlotBlendBasic = 45, kSlotInvert = 23, kSlotLevel = 25, kSlotTwoColor = 29,
              kSlotGradientMap = 31, kSlotReplacement = 35, kSlotPremultipliedAlpha = 37,
              kSlotInterpolatedAlpha = 38, kSlotYuv = 39, kSlotBicubic = 43, kSlotLanczos3 = 44,
              kSlotMixPrecompiled = 121;

// Work Graphs by format kind (0 integer, 2 16-bit float, 3 32-bit float), log2 width, log2
// height and slot; negative for none. Each entry is its Graph's lost-flag pointer.
int32_t g_workTargets[4][18][18][2];
bool g_workTargetsReady = false;

// The state a run changes, kept from its start to its end.
struct FilterBaseDrawState {
  IDirect3DSurface9* renderTargets[D3D9_RENDER_TARGETS];
  int32_t renderTargetCount;
  IDirect3DSurface9* depthStencil;
  int32_t blendMode, blendParam;
  int32_t alphaTestMode, alphaTestRef;
  int32_t depthTest, drawMode, fog, lighting;
  bool pushed;
};
FilterBaseDrawState g_base = {};

// The float flag and channel bits of a filter source or destination; false for anything
// that is neither a Graph, a ShadowMap nor the back screen.
bool FormatOf(int handle, int* floatFlag, int* bits) {
  if (handle == -2) {
    *floatFlag = 0;
    *bits = g_GraphicsState.colorBits > 0 ? g_GraphicsState.colorBits : 32;
    return true;
  }
  if (const GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    if (graph->body == nullptr) return false;
    const TextureFormatRequest& r = graph->body->request;
    *floatFlag = r.floatChannels != 0 ? 1 : 0;
    *bits = r.floatChannels != 0 ? (r.bitsPerChannel == 32 ? 32 : 16) : (r.colorBits != 0 ? r.colorBits : 32);
    return true;
  }
  if (LookupShadowMapRecord(handle, 0) != nullptr) {
    *floatFlag = 1;
    *bits = 16;
    return true;
  }
  return false;
}

// The render-target surface of a pass target, with the tile set of a Graph (for the
// resolve of a multisampled one); null when there is none.
IDirect3DSurface9* TargetSurface(int handle, D3D9TileTextureSet** tileSet) {
  *tileSet = nullptr;
  if (handle == -2) return Info.subBackBuffer != nullptr ? Info.subBackBuffer : Info.backBuffer;
  if (const GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    if (graph->body == nullptr || graph->drawTileCount < 1) return nullptr;
    D3D9TileTextureSet* set = D3D9_TileSet(graph->drawTiles[0].tile);
    if (set == nullptr) return nullptr;
    *tileSet = set;
    return set->multisample != nullptr ? set->multisample : set->faces[0];
  }
  if (ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) {
    const D3D9ShadowMapArea* area = D3D9_ShadowMapArea(map);
    return area != nullptr ? area->surface : nullptr;
  }
  return nullptr;
}

// The texture size of a Graph or ShadowMap.
bool TextureSize(int handle, float* tw, float* th) {
  int w = 0, h = 0;
  if (LookupGraphRecord(handle, 0) != nullptr) {
    if (GetGraphTextureDimensions(handle, &w, &h) != 0) return false;
  } else if (ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) {
    w = map->width;
    h = map->height;
  }
  if (w <= 0 || h <= 0) return false;
  *tw = static_cast<float>(w);
  *th = static_cast<float>(h);
  return true;
}

// Registers a slot as its Shader handle's lost-flag pointer; the handle, or -1.
int KeepShader(int32_t& entry, int handle) {
  entry = handle < 0 ? -1 : handle;
  if (entry >= 0) SetHandleLostFlagPointer(entry, &entry);
  return entry;
}

// The shader of `slot`, made from the archive entry `name` when the slot is empty; -1 when
// it cannot be made (logged with `failureFormat`; the slot stays empty so the next run
// tries again).
int FilterShader(int slot, const char* name,
                 const ZkWChar* failureFormat = ZK_W("フィルター用シェーダーの作成に失敗しました %s\n")) {
  int32_t& entry = g_GraphFilterGlobals.shaderHandles[slot];
  if (entry >= 0 && LookupShaderRecord(entry, 0) != nullptr) return entry;
  if (KeepShader(entry, G_D3D_Filter_CreateShader(name, 1)) < 0) {
    FilterLogShaderFailure(failureFormat, name);
    return -1;
  }
  return entry;
}

// The program's shader selection and shader textures, saved around a pass.
struct SavedShaderState {
  int32_t vertexShader, pixelShader;
  int32_t textures[2];
  int32_t stageCount;
};

SavedShaderState SaveShaderState(int stages) {
  const GraphicsState& g = g_GraphicsState;
  SavedShaderState s = {g.vertexShader, g.pixelShader, {g.shaderTextures[0], g.shaderTextures[1]}, stages};
  return s;
}

// The pass vertex: position with rhw, diffuse, specular, two coordinate pairs (FVF 0x2C4).
struct PassVertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u0, v0, u1, v1;
};
static_assert(sizeof(PassVertex) == 40, "the pass vertex is 40 bytes");

// One pass: the device, the shader of `slot`, the constants (pixel registers from c0 of
// set 1), the shader textures (`second` on stage 1 when 0 or more, none when `unbindSecond`),
// the draw, the restore. 0 once drawn; -1 without a device or shader, or when the draw
// fails (a source, target or second Graph that is not live).
struct PassSpec {
  int slot = -1;
  const char* name = nullptr;
  int shader = -1;  // a shader already made (the channel-mix table), else from slot and name
  const float (*vectors)[4] = nullptr;
  int count = 0;
  bool nearest = true;
  int second = -1;
  bool twoStages = false;
  int scale = 1;
  const float* vertices = nullptr;  // four 84-byte vertices drawn as they are (the scalings)
};

// A bicubic or Lanczos-3 run.
bool IsScaling(const GraphFilterJob* job) {
  return job->blendFlag == 0 && (job->type == kFilterBicubic || job->type == kFilterLanczos3);
}

// The size of a Graph, a ShadowMap or the back screen (-2).
bool HandleSize(int handle, int* w, int* h) {
  if (handle == -2) return GetMainScreenSize(w, h) == 0;
  if (const GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    *w = graph->width;
    *h = graph->height;
    return true;
  }
  if (const ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) {
    *w = map->width;
    *h = map->height;
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The frame

int G_D3D_Filter_CreateShader(const char* name, int kind) {
  ZKAArchive* archive = G_D3D_FilterShaderArchive();
  if (archive == nullptr || name == nullptr || name[0] == 0) return -1;
  int32_t offset = 0, size = 0;
  if (ZKA_LookupFileInfo(archive, 32765, name, &offset, &size) != 0 || size <= 0) return -1;
  const uint8_t* image = static_cast<const uint8_t*>(ZKA_GetMemoryImage(archive));
  if (image == nullptr) return -1;
  return CreateShaderFromMemory(kind, image + offset, size, 0, 0, 0);
}

int G_D3D_Filter_GetWorkTarget(int floatFlag, int channelBits, int width, int height, int slot) {
  if (!g_workTargetsReady) {
    std::memset(g_workTargets, 0xff, sizeof g_workTargets);
    g_workTargetsReady = true;
  }
  const int ew = FilterWorkExponent(width), eh = FilterWorkExponent(height);
  const int kind = floatFlag != 0 ? (channelBits == 32 ? 3 : 2) : 0;
  int32_t& entry = g_workTargets[kind][ew][eh][slot != 0 ? 1 : 0];
  if (entry >= 0 && LookupGraphRecord(entry, 0) != nullptr) return entry;
  GraphSetupParams params;
  InitGraphSetupParamsRenderTarget(&params, 32, 1);
  // A drawable Graph takes its format from the drawable fields: without them a float kind
  // would be made with 8-bit integer channels.
  params.floatChannels = floatFlag != 0 ? 1 : 0;
  params.drawableFloat = params.floatChannels;
  if (floatFlag != 0) {
    params.channelCount = 4;
    params.drawableChannelCount = 4;
    params.bitsPerChannel = channelBits == 32 ? 32 : 16;
  }
  entry = CreateBlankGraph(&params, 1 << ew, 1 << eh, 0, 0, 0, 0, 0);
  if (entry < 0) {
    AppendLogFormatUTF16LE(ZK_W("作業用描画可能テクスチャの作成に失敗しました Size:%dx%d\n"), 1 << ew, 1 << eh);
    entry = -1;
    return -1;
  }
  SetHandleLostFlagPointer(entry, &entry);
  return entry;
}

namespace {

int PushBaseDrawParam(FilterBaseDrawState* record, int blendMode) {
  GraphicsState& g = g_GraphicsState;
  int n = g.renderTargetCount;
  if (n < 1) n = 1;
  if (n > D3D9_RENDER_TARGETS) n = D3D9_RENDER_TARGETS;
  record->renderTargetCount = n;
  for (int i = 0; i < n; i++) record->renderTargets[i] = C.renderTargets[i];
  for (int i = 1; i < n; i++) {
    if (C.renderTargets[i] != nullptr) G_D3D_ApplyRenderTarget(nullptr, i);
  }
  record->depthTest = g.depth3D.useDepth;
  GetBlendModeState(&record->blendMode, &record->blendParam);
  record->drawMode = g.drawMode;
  record->alphaTestMode = g.alphaTestMode;
  record->alphaTestRef = g.alphaTestRef;
  record->fog = g.fogEnabled;
  record->lighting = g.lightingOff != 0 ? 0 : 1;
  SetDepthTest3D(0);
  SetBlendModeState(blendMode == 0 ? 14 : blendMode, 255);
  SetTextureFilterMode(1);
  SetAlphaTestMode(8, 0);
  EnableFog(0);
  EnableLighting(0);
  record->depthStencil = nullptr;
  if (GHw_IsDeviceValid()) {
    if (FAILED(Call_IDirect3DDevice9_GetDepthStencilSurface(&record->depthStencil))) record->depthStencil = nullptr;
    Call_IDirect3DDevice9_SetDepthStencilSurface(nullptr);
  }
  record->pushed = true;
  return 0;
}

int PopBaseDrawParam(FilterBaseDrawState* record) {
  if (!record->pushed) return 0;
  record->pushed = false;
  if (GHw_IsDeviceValid()) {
    Call_IDirect3DDevice9_SetDepthStencilSurface(record->depthStencil);
    if (record->depthStencil != nullptr) Call_IUnknown_Release(record->depthStencil);
  }
  record->depthStencil = nullptr;
  for (int i = 0; i < record->renderTargetCount; i++) {
    if (record->renderTargets[i] != nullptr) G_D3D_ApplyRenderTarget(record->renderTargets[i], i);
  }
  const GraphicsState& g = g_GraphicsState;
  const int32_t force = C.force;
  C.force = 1;
  G_D3D_ApplyViewportRect(g.drawArea[0], g.drawArea[1], g.drawArea[2], g.drawArea[3]);
  C.force = force;
  EnableLighting(record->lighting);
  EnableFog(record->fog);
  SetAlphaTestMode(record->alphaTestMode, record->alphaTestRef);
  SetTextureFilterMode(record->drawMode);
  SetBlendModeState(record->blendMode, record->blendParam);
  SetDepthTest3D(record->depthTest);
  return 0;
}

// Draws a Graph's texture pieces into the work Graph `copy` (render target 0) at their
// places in the Graph. The pieces are drawn with their alpha (trans 1) under the run's copy
// blend mode, so that colour and alpha reach the copy unchanged: an opaque draw would write
// alpha 1 and make the transparent pixels of a divided or sub-rectangle Graph opaque.
void AssemblePieces(GraphRecord* source, int copy) {
  D3D9TileTextureSet* set = nullptr;
  IDirect3DSurface9* surface = TargetSurface(copy, &set);
  if (surface == nullptr) return;
  D3D9Batch_Flush();
  G_D3D_ApplyRenderTarget(surface, 0);
  for (int i = 0; i < source->drawTileCount; i++) {
    const GraphDrawTile& piece = source->drawTiles[i];
    VERTEX2D v[4];
    for (int k = 0; k < 4; k++) {
      const float x = static_cast<float>(piece.destX + ((k & 1) != 0 ? piece.width : 0));
      const float y = static_cast<float>(piece.destY + ((k & 2) != 0 ? piece.height : 0));
      v[k] = {x - 0.5f, y - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, piece.corner[k].u, piece.corner[k].v};
    }
    G_D3D_RenderPrimitive2DImage(v, 4, 5, source, -1, 1, 0, 0, 0, 0, i, 0);
  }
  D3D9Batch_Flush();
}

}  // namespace

int G_D3D_Filter_BltBegin(GraphFilterJob* job, const GraphFilterParams* params) {
  job->passCount = 1;
  if (job->blendFlag == 0) {
    if (job->type == kFilterGauss) {
      job->passCount = 2;
    } else if (job->type == kFilterHsb || job->type == kFilterHsb + 16) {
      job->passCount = params != nullptr && params->hueMode == 1 ? 1 : 2;
    } else if (IsScaling(job)) {
      // The rows, then the columns. Only the part of the result inside the destination is
      // drawn, so the work Graphs never outgrow the destination (the scale still comes from
      // the whole result size).
      job->passCount = 2;
      int dw = 0, dh = 0;
      if (HandleSize(job->target, &dw, &dh)) {
        if (job->resultWidth > dw - job->destX) job->resultWidth = dw - job->destX;
        if (job->resultHeight > dh - job->destY) job->resultHeight = dh - job->destY;
      }
    }
    // A gradient Graph that is the multisampled draw screen: its drawing into its texture.
    if (job->type == kFilterGradientMap && params != nullptr && job->drawTargetRecord != nullptr &&
        params->gradientGraph == GetCurrentDrawScreen()) {
      G_D3D_EnsureSceneEnded();
      if (const GraphRecord* gradient = LookupGraphRecord(params->gradientGraph, 0)) {
        if (gradient->drawTileCount > 0) {
          if (D3D9TileTextureSet* set = D3D9_TileSet(gradient->drawTiles[0].tile)) {
            if (set->multisample != nullptr) G_D3D_ResolveDrawTexture(set, 0);
          }
        }
      }
    }
  }
  job->workCopy = 1;
  if (g_GraphFilterGlobals.shaderAvailable != 1) job->passCount = 1;
  G_D3D_EnsureSceneBegun();
  PushBaseDrawParam(&g_base, job->resultBlendMode);
  return 0;
}

int G_D3D_Filter_BltEnd() { return PopBaseDrawParam(&g_base); }

int G_D3D_Filter_SelectPassTarget(GraphFilterJob* job, int* passSource, int* passTarget) {
  const int S = job->source, D = job->target;
  int sourceFloat = 0, sourceBits = 0, destFloat = 0, destBits = 0;
  if (!FormatOf(S, &sourceFloat, &sourceBits) || S == -2 || !FormatOf(D, &destFloat, &destBits)) return -1;
  if (g_GraphFilterGlobals.shaderAvailable != 1) {
    *passTarget = D;
    return 0;
  }
  const FilterPassChoice choice = FilterChoosePass(job);
  GraphRecord* sourceGraph = LookupGraphRecord(S, 0);
  const bool notDirect = choice.notDirect, pingPong = choice.pingPong, copyFirst = choice.copyFirst;
  int copySlot = 0;
  if (!notDirect && !pingPong) {
    *passTarget = D;
  } else {
    const int targetSlot = pingPong ? 0 : 1;
    copySlot = pingPong ? 1 : 0;
    int w = 0, h = 0;
    if (copyFirst) {
      w = sourceGraph->width;
      h = sourceGraph->height;
    } else if (sourceGraph != nullptr) {
      GetGraphTextureDimensions(S, &w, &h);
    } else {
      ShadowMapRecord* map = LookupShadowMapRecord(S, 0);
      w = map->width;
      h = map->height;
    }
    int target = -1;
    // The first pass of a hue shift writes whole numbers beyond a byte (the hue up to 1535,
    // the saturation up to 256) for the second: a float work target, whose 16-bit floats
    // hold them exactly.
    const bool hsbCoded = job->blendFlag == 0 && (job->type == kFilterHsb || job->type == kFilterHsb + 16) &&
                          job->passCount == 2 && job->passIndex == 0;
    if (IsScaling(job) && pingPong) {
      // The rows' result: the part of the new width that lands in the destination by the
      // rectangle's height, in float so that what overshoots 0-1 reaches the column pass (a
      // byte work Graph when the device has no float one).
      const int rows = job->y2 - job->y1, columns = job->resultWidth > 1 ? job->resultWidth : 1;
      target = G_D3D_Filter_GetWorkTarget(1, 16, columns, rows, targetSlot);
      if (target < 0) target = G_D3D_Filter_GetWorkTarget(destFloat, destBits, columns, rows, targetSlot);
    } else if (hsbCoded) {
      target = G_D3D_Filter_GetWorkTarget(1, destFloat == 0 ? 16 : destBits, w, h, targetSlot);
    } else {
      if (!pingPong) FilterWorkReach(job, &w, &h);
      target = G_D3D_Filter_GetWorkTarget(destFloat, destBits, w, h, targetSlot);
    }
    if (target < 0) return -1;
    *passTarget = target;
  }
  if (copyFirst) {
    const int copy =
        G_D3D_Filter_GetWorkTarget(sourceFloat, sourceBits, sourceGraph->width, sourceGraph->height, copySlot);
    if (copy < 0) return -1;
    AssemblePieces(sourceGraph, copy);
    *passSource = copy;
  }
  return 0;
}

namespace {

// The draw of a pass: `source` on shader stage 0, a four-vertex strip of pre-transformed
// vertices (FVF `fvf`, `stride` bytes each) into render target 0, then the resolve of a
// multisampled target Graph.
int DrawStrip(int source, const void* vertices, uint32_t fvf, UINT stride, D3D9TileTextureSet* targetSet) {
  BindShaderTexture(0, source);
  GHw_FlushVertexBatch(0);
  VQ7_FlushDrawPack();
  G_D3D_EnsureSceneBegun();
  G_D3D_PrepareShaderDraw(0, 0, 1, 1);
  // Pre-transformed vertices go through no vertex shader.
  G_D3D_ClearVertexShader(0);
  G_D3D_ApplyFVF(fvf);
  const HRESULT hr = Call_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, stride);
  g_GraphicsState.drawCallsThisFrame++;
  C.stateChanged = 1;
  if (targetSet != nullptr && targetSet->multisample != nullptr) {
    G_D3D_EnsureSceneEnded();
    G_D3D_ResolveDrawTexture(targetSet, 0);
  }
  return FAILED(hr) ? -1 : 0;
}

// Draws one pass from the job's source rectangle to its target with the selected filter
// shader (Direct3D 9: the pass's shader, constants and second texture are set up by the
// caller), or the four 84-byte `vertices` as they are. 0, or -1 when a handle is not live.
int DrawPass(GraphFilterJob* job, int scale, const float* vertices) {
  if (LookupGraphRecord(job->source, 0) == nullptr && LookupShadowMapRecord(job->source, 0) == nullptr) return -1;
  D3D9TileTextureSet* targetSet = nullptr;
  IDirect3DSurface9* surface = TargetSurface(job->target, &targetSet);
  if (surface == nullptr) return -1;
  float tw = 1.0f, th = 1.0f;
  if (!TextureSize(job->source, &tw, &th)) return -1;
  G_D3D_ApplyRenderTarget(surface, 0);
  if (vertices != nullptr) return DrawStrip(job->source, vertices, 0x844, 84, targetSet);
  const int w = job->x2 - job->x1, h = job->y2 - job->y1;
  // An intermediate pass writes where the next pass reads, the source rectangle's corner;
  // only the last pass writes at the destination position.
  int X = job->destX, Y = job->destY;
  if (job->passIndex < job->passCount - 1) {
    X = job->x1;
    Y = job->y1;
  }
  const int R = scale == 1 ? X + w : X + w / scale, B = scale == 1 ? Y + h : Y + h / scale;
  PassVertex v[4];
  std::memset(v, 0, sizeof v);
  const float xs[2] = {static_cast<float>(X) - 0.5f, static_cast<float>(R) - 0.5f};
  const float ys[2] = {static_cast<float>(Y) - 0.5f, static_cast<float>(B) - 0.5f};
  const float us[2] = {static_cast<float>(job->x1) / tw, static_cast<float>(job->x2) / tw};
  const float vs[2] = {static_cast<float>(job->y1) / th, static_cast<float>(job->y2) / th};
  for (int k = 0; k < 4; k++) {
    v[k].x = xs[k & 1];
    v[k].y = ys[k >> 1];
    v[k].rhw = 1.0f;
    v[k].u0 = us[k & 1];
    v[k].v0 = vs[k >> 1];
  }
  if (job->blendFlag != 0) {
    const GraphRecord* blend = LookupGraphRecord(job->blendGraph, 0);
    if (blend == nullptr || blend->drawTileCount < 1) return -1;
    if (job->blendPositionMode == 0) {
      for (int k = 0; k < 4; k++) {
        v[k].u1 = blend->drawTiles[0].corner[k].u;
        v[k].v1 = blend->drawTiles[0].corner[k].v;
      }
    } else {
      float bw = 1.0f, bh = 1.0f;
      if (!TextureSize(job->blendGraph, &bw, &bh)) return -1;
      const float gx = static_cast<float>(blend->drawTiles[0].srcX + job->blendX);
      const float gy = static_cast<float>(blend->drawTiles[0].srcY + job->blendY);
      for (int k = 0; k < 4; k++) {
        v[k].u1 = (gx + ((k & 1) != 0 ? static_cast<float>(w) : 0.0f)) / bw;
        v[k].v1 = (gy + ((k & 2) != 0 ? static_cast<float>(h) : 0.0f)) / bh;
      }
    }
    BindShaderTexture(1, job->blendGraph);
  } else {
    // Graphs of one piece at their texture's corner: the second texture (gradient, gamma
    // table, chroma) is read at the source's own coordinates.
    for (int k = 0; k < 4; k++) {
      v[k].u1 = v[k].u0;
      v[k].v1 = v[k].v0;
    }
  }
  return DrawStrip(job->source, v, 0x2C4, sizeof(PassVertex), targetSet);
}

void RestoreShaderState(const SavedShaderState& s) {
  for (int i = 0; i < s.stageCount; i++) BindShaderTexture(i, s.textures[i] != 0 ? s.textures[i] : -1);
  SelectVertexShader(s.vertexShader);
  SelectPixelShader(s.pixelShader);
}

int RunPass(GraphFilterJob* job, const PassSpec& p) {
  if (!GHw_IsDeviceValid()) return -1;
  if (p.nearest) SetTextureFilterMode(0);
  const int shader = p.shader >= 0 ? p.shader : FilterShader(p.slot, p.name);
  if (shader < 0) return -1;
  const SavedShaderState saved = SaveShaderState(p.twoStages || job->blendFlag != 0 ? 2 : 1);
  if (p.count > 0) {
    G_D3D_SelectShaderConstSets(&g_D3D9ShaderConstants, 3);
    G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_PS_FLOAT, 1, 0, p.vectors, p.count, 1);
  }
  SelectPixelShader(shader);
  if (p.twoStages) BindShaderTexture(1, p.second >= 0 ? p.second : -1);
  const int drawn = DrawPass(job, p.scale, p.vertices);
  RestoreShaderState(saved);
  if (p.count > 0) G_D3D_ReleaseShaderConstRange(&g_D3D9ShaderConstants, D3D9_CONST_PS_FLOAT, 1, 0, p.count);
  return drawn;
}

PassSpec Spec(int slot, int nameIndex, const float (*vectors)[4], int count) {
  PassSpec p;
  p.slot = slot;
  p.name = g_D3D9FilterShaderNames[nameIndex];
  p.vectors = vectors;
  p.count = count;
  return p;
}

}  // namespace

int G_D3D_Filter_CopyToDest(GraphFilterJob* job, int lastTarget, int lastResult) {
  if (lastResult < 0 || g_GraphFilterGlobals.shaderAvailable != 1) return 0;
  const int S = job->source, D = job->target;
  if (!(job->workCopy != 0 && S == D) && lastTarget == D) return 0;
  const int X = job->destX, Y = job->destY;
  const int scale = job->scale > 0 ? job->scale : 1;
  int w = (job->x2 - job->x1) / scale, h = (job->y2 - job->y1) / scale;
  if (IsScaling(job)) {
    // The result's own size, cut to the destination by BltBegin.
    w = job->resultWidth;
    h = job->resultHeight;
    if (w <= 0 || h <= 0) return 0;
  }
  return CopyGraphRectToGraph(lastTarget, 0, 0, X, Y, X + w, Y + h, X, Y, D) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// Colour filters

int G_D3D_Filter_Mono(GraphFilterJob* job, float cb, float cr) {
  float v[2][4];
  FilterPutVector(v[0], 0.299f, 0.587f, 0.114f, 0.0f);
  FilterPutVector(v[1], 1.402f * cr, -0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f);
  return RunPass(job, Spec(kSlotMono, kNameMono, v, 2));
}

int G_D3D_Filter_BrightClip(GraphFilterJob* job, int kind, float threshold, int fillFlag, const float* fillColor,
                            int pma) {
  const int index = 4 * (kind == 5 ? 1 : 0) + 2 * (fillFlag == 1 ? 1 : 0) + (pma != 0 ? 1 : 0);
  const float t = threshold < 0.0f ? 0.0f : threshold > 1.0f ? 1.0f : threshold;
  float v[3][4];
  FilterPutVector(v[0], t, t, t, t);
  FilterPutVector(v[1], 0.299f, 0.587f, 0.114f, 0.0f);
  if (fillColor != nullptr) {
    FilterPutVector(v[2], fillColor[0], fillColor[1], fillColor[2], fillColor[3]);
  } else {
    FilterPutVector(v[2], 0.0f, 0.0f, 0.0f, 0.0f);
  }
  return RunPass(job, Spec(kSlotBrightClip + index, kNameBrightClip + index, v, 3));
}

int G_D3D_Filter_BrightScale(GraphFilterJob* job, int minimum, int maximum, int pma) {
  const int p = pma != 0 ? 1 : 0;
  float v[1][4];
  FilterPutVector(v[0], static_cast<float>(minimum) / 255.0f, 255.0f / static_cast<float>(maximum - minimum), 0.0f, 0.0f);
  return RunPass(job, Spec(kSlotBrightScale + p, kNameBrightScale + p, v, 1));
}

int G_D3D_Filter_Hsb(GraphFilterJob* job, int hueMode, float hue, float saturation, float bright, int pma) {
  // Variant 2 sets the hue in one pass; a shift takes two, variant = pass index: 0 turns
  // the colour into whole-number hue, saturation and lightness, 1 shifts and turns back.
  const int variant = hueMode == 1 ? 2 : job->passIndex != 0 ? 1 : 0, p = pma != 0 ? 1 : 0;
  float v[3][4];
  FilterPutVector(v[0], hue, saturation > 0.0f ? saturation * 5.0f : saturation, bright, 0.0f);
  FilterPutVector(v[1], 0.5f, 0.5f, 0.5f, 0.5f);
  FilterPutVector(v[2], 1.0f, 1.0f, 1.0f, 1.0f);
  return RunPass(job, Spec(kSlotHsb + 2 * variant + p, kNameHsb + 2 * variant + p, v, 3));
}

int G_D3D_Filter_Invert(GraphFilterJob* job, int pma) {
  const int p = pma != 0 ? 1 : 0;
  return RunPass(job, Spec(kSlotInvert + p, kNameInvert + p, nullptr, 0));
}

int G_D3D_Filter_Level(GraphFilterJob* job, float inLow, float inHigh, float, float outLow, float outHigh, int pma) {
  const int p = pma != 0 ? 1 : 0;
  // The gamma table Graph that the software half keeps for the device; none when it could
  // not be made. The shader reads its texture size from v1 (ps_2_0 cannot ask it).
  const int gamma = g_GraphFilterGlobals.shaderHandles[kFilterSlotLevelGammaGraph];
  const bool hasGamma = LookupGraphRecord(gamma, 0) != nullptr;
  float tw = 256.0f, th = 1.0f;
  if (hasGamma) TextureSize(gamma, &tw, &th);
  float v[2][4];
  FilterPutVector(v[0], inLow, 1.0f / (inHigh - inLow), outLow, outHigh);
  FilterPutVector(v[1], tw, th, 0.0f, 0.0f);
  PassSpec spec = Spec(kSlotLevel + p, kNameLevel + p, v, 2);
  // Level keeps the run's bilinear mode.
  spec.nearest = false;
  spec.twoStages = true;
  spec.second = hasGamma ? gamma : -1;
  return RunPass(job, spec);
}

int G_D3D_Filter_TwoColor(GraphFilterJob* job, float threshold, const float* low, const float* high, int pma) {
  const int p = pma != 0 ? 1 : 0;
  float v[3][4];
  // The software form's whole-number weights (they sum to 4094, not 4096) and its limit, so
  // that a colour on the threshold falls on the same side.
  FilterPutVector(v[0], 1224.0f, 2404.0f, 466.0f, float(static_cast<int>(threshold * 4096.0f)));
  FilterPutVector(v[1], low[0], low[1], low[2], low[3]);
  FilterPutVector(v[2], high[0], high[1], high[2], high[3]);
  return RunPass(job, Spec(kSlotTwoColor + p, kNameTwoColor + p, v, 3));
}

int G_D3D_Filter_GradientMap(GraphFilterJob* job, int gradientGraph, int reverse, int pma) {
  const int index = 2 * (reverse != 0 ? 1 : 0) + (pma != 0 ? 1 : 0);
  const GraphRecord* gradient = LookupGraphRecord(gradientGraph, 0);
  if (gradient == nullptr || gradient->drawTileCount < 1) return -1;
  float tw = 1.0f, th = 1.0f;
  TextureSize(gradientGraph, &tw, &th);
  float v[3][4];
  FilterPutVector(v[0], 0.299f, 0.587f, 0.114f, 0.0f);
  // The shader picks the gradient's column itself: the Graph's width, its texture's size
  // and its place in the texture.
  FilterPutVector(v[1], static_cast<float>(gradient->width), tw, th, 0.0f);
  FilterPutVector(v[2], static_cast<float>(gradient->drawTiles[0].srcX), static_cast<float>(gradient->drawTiles[0].srcY),
            0.0f, 0.0f);
  PassSpec spec = Spec(kSlotGradientMap + index, kNameGradientMap + index, v, 3);
  spec.twoStages = true;
  spec.second = gradientGraph;
  return RunPass(job, spec);
}

int G_D3D_Filter_Replacement(GraphFilterJob* job, uint32_t target, uint32_t replacement, int pma) {
  const int p = pma != 0 ? 1 : 0;
  float v[2][4];
  FilterByteColour(target, v[0]);
  FilterByteColour(replacement, v[1]);
  return RunPass(job, Spec(kSlotReplacement + p, kNameReplacement + p, v, 2));
}

int G_D3D_Filter_PremultipliedAlpha(GraphFilterJob* job) {
  return RunPass(job, Spec(kSlotPremultipliedAlpha, kNamePremultipliedAlpha, nullptr, 0));
}

int G_D3D_Filter_InterpolatedAlpha(GraphFilterJob* job) {
  return RunPass(job, Spec(kSlotInterpolatedAlpha, kNameInterpolatedAlpha, nullptr, 0));
}

int G_D3D_Filter_YuvToRgb(GraphFilterJob* job, int chromaGraph) {
  const int rra = job->type == kFilterY2uv2ToRgb_RRA || job->type == kFilterY2uv1ToRgb_RRA ? 1 : 0;
  const int chroma = chromaGraph >= 0 ? 1 : 0;
  const int index = 2 * rra + chroma;
  int w = 0, h = 0, tw = 0, th = 0;
  if (GetGraphDimensions(job->source, &w, &h) != 0 || GetGraphTextureDimensions(job->source, &tw, &th) != 0 ||
      tw <= 0 || th <= 0) {
    return -1;
  }
  const float sx = static_cast<float>(w) / static_cast<float>(tw), sy = static_cast<float>(h) / static_cast<float>(th);
  float v[1][4];
  PassSpec spec = Spec(kSlotYuv + index, kNameYuv + index, v, 0);
  spec.twoStages = true;
  if (chroma == 0) {
    // The chroma is in the source's own pixels; only the alpha half needs a constant.
    FilterPutVector(v[0], 0.0f, 0.0f, 0.5f * sx, 0.0f);
    spec.count = rra;
    return RunPass(job, spec);
  }
  int cw = 0, ch = 0, ctw = 0, cth = 0;
  if (GetGraphDimensions(chromaGraph, &cw, &ch) != 0 || GetGraphTextureDimensions(chromaGraph, &ctw, &cth) != 0 ||
      ctw <= 0 || cth <= 0) {
    return -1;
  }
  const float cx = static_cast<float>(cw) / static_cast<float>(ctw), cy = static_cast<float>(ch) / static_cast<float>(cth);
  FilterPutVector(v[0], cx / sx, cy / sy, 0.5f * sx, 0.5f * cx);
  spec.count = 1;
  spec.second = chromaGraph;
  return RunPass(job, spec);
}

// ---------------------------------------------------------------------------------------
// Sampling filters and basic blends

int G_D3D_Filter_Gauss(GraphFilterJob* job, int width, float, const float* weights) {
  const int index = width == 16 ? 1 : width == 32 ? 2 : 0;
  float tw = 1.0f, th = 1.0f;
  if (weights == nullptr || !TextureSize(job->source, &tw, &th)) return -1;
  // Pass 0 runs along x, pass 1 along y.
  const bool vertical = job->passIndex != 0;
  // c0: the texture size, and the centres of the rectangle's first and last texels along
  // the pass's axis: the samples stay between them, so that beyond the rectangle's edges
  // the edge pixels repeat, whatever the texture holds around it.
  float v[21][4];
  std::memset(v, 0, sizeof v);
  if (vertical) {
    FilterPutVector(v[0], tw, th, (static_cast<float>(job->y1) + 0.5f) / th, (static_cast<float>(job->y2) - 0.5f) / th);
  } else {
    FilterPutVector(v[0], tw, th, (static_cast<float>(job->x1) + 0.5f) / tw, (static_cast<float>(job->x2) - 0.5f) / tw);
  }
  // c1-c4: the weights as the software form uses them, whole 65536ths rounded down.
  int32_t fixed[16];
  FilterSoft_GaussFixed(width, weights, fixed);
  for (int k = 0; k < 16; k++) v[1 + k / 4][k % 4] = static_cast<float>(fixed[k]);
  // c5-c20: one offset each; tap k > 0 samples halfway between the texels 2k - 1 and 2k away.
  for (int k = 1; k < 16; k++) {
    const float offset = static_cast<float>(2 * k) - 0.5f;
    v[5 + k][0] = vertical ? 0.0f : offset / tw;
    v[5 + k][1] = vertical ? offset / th : 0.0f;
  }
  PassSpec spec = Spec(kSlotGauss + index, kNameGauss + index, v, 21);
  spec.nearest = false;
  return RunPass(job, spec);
}

int G_D3D_Filter_DownScale(GraphFilterJob* job, int factor) {
  if (LookupGraphRecord(job->source, 0) == nullptr) return -1;
  const int index = factor == 4 ? 1 : factor == 8 ? 2 : 0;
  float tw = 1.0f, th = 1.0f;
  if (!TextureSize(job->source, &tw, &th)) return -1;
  // One offset per register; bilinear samples between 2 x 2 texels cover the block.
  float v[16][4];
  std::memset(v, 0, sizeof v);
  int count = 1;
  if (index != 0) {
    const int side = index == 1 ? 2 : 4;  // offsets -(side - 1) .. side - 1 in steps of 2
    count = 0;
    for (int y = 0; y < side; y++) {
      for (int x = 0; x < side; x++, count++) {
        v[count][0] = static_cast<float>(2 * x - (side - 1)) / tw;
        v[count][1] = static_cast<float>(2 * y - (side - 1)) / th;
      }
    }
  }
  PassSpec spec = Spec(kSlotDownScale + index, kNameDownScale + index, v, count);
  spec.nearest = false;
  spec.scale = factor == 4 ? 4 : factor == 8 ? 8 : 2;
  return RunPass(job, spec);
}

namespace {

// One pass of a scaling: pass 0 filters along the rows of the source rectangle into the
// corner of a work Graph (the VW columns of the NW x NH result that land in the
// destination, by the rectangle's height; VW x VH is the job's result size, cut to the
// destination by BltBegin), pass 1 along the columns of that into VW x VH at the
// destination position. The four vertices carry the first `taps` coordinate pairs at the
// taps' distances along the pass's axis, the first tap `taps` / 2 - 0.5 texels before the
// sampled point; the shader reads the first pair and steps from its texel.
int ScalePass(GraphFilterJob* job, int newWidth, int newHeight, int slot, int nameIndex, int taps) {
  const int vw = job->resultWidth, vh = job->resultHeight, rows = job->y2 - job->y1;
  if (newWidth <= 0 || newHeight <= 0 || vw <= 0 || vh <= 0 || rows <= 0) return -1;
  float tw = 1.0f, th = 1.0f;
  if (!TextureSize(job->source, &tw, &th)) return -1;
  const bool columns = job->passIndex != 0;
  // The read rectangle in texels (left, top, right, bottom) and the drawn one in pixels.
  float from[4], to[4];
  float v[3][4];
  FilterPutVector(v[0], tw, th, 0.0f, 0.0f);
  if (!columns) {
    const float span = static_cast<float>(job->x2 - job->x1) * static_cast<float>(vw) / static_cast<float>(newWidth);
    const float x1 = static_cast<float>(job->x1);
    from[0] = x1, from[1] = static_cast<float>(job->y1), from[2] = x1 + span, from[3] = static_cast<float>(job->y2);
    to[0] = 0.0f, to[1] = 0.0f, to[2] = static_cast<float>(vw), to[3] = static_cast<float>(rows);
    FilterPutVector(v[1], 1.0f, 0.0f, 0.0f, 0.0f);
    FilterPutVector(v[2], tw, 1.0f / tw, (x1 + 0.5f) / tw, (static_cast<float>(job->x2) - 0.5f) / tw);
  } else {
    const float span = static_cast<float>(rows) * static_cast<float>(vh) / static_cast<float>(newHeight);
    from[0] = 0.0f, from[1] = 0.0f, from[2] = static_cast<float>(vw), from[3] = span;
    to[0] = static_cast<float>(job->destX), to[1] = static_cast<float>(job->destY);
    to[2] = to[0] + static_cast<float>(vw), to[3] = to[1] + static_cast<float>(vh);
    FilterPutVector(v[1], 0.0f, 1.0f, 0.0f, 0.0f);
    FilterPutVector(v[2], th, 1.0f / th, 0.5f / th, (static_cast<float>(rows) - 0.5f) / th);
  }
  float vertices[4 * 21];
  std::memset(vertices, 0, sizeof vertices);
  for (int corner = 0; corner < 4; corner++) {
    float* out = vertices + corner * 21;
    const int right = corner & 1, bottom = corner >> 1;
    out[0] = to[right != 0 ? 2 : 0] - 0.5f;
    out[1] = to[bottom != 0 ? 3 : 1] - 0.5f;
    out[3] = 1.0f;
    const float u = from[right != 0 ? 2 : 0] / tw, w = from[bottom != 0 ? 3 : 1] / th;
    for (int j = 0; j < taps && j < 8; j++) {
      const float offset = static_cast<float>(j) - (static_cast<float>(taps) / 2.0f - 0.5f);
      out[5 + 2 * j] = columns ? u : u + offset / tw;
      out[6 + 2 * j] = columns ? w + offset / th : w;
    }
  }
  PassSpec spec = Spec(slot, nameIndex, v, 3);
  spec.vertices = vertices;
  return RunPass(job, spec);
}

}  // namespace

int G_D3D_Filter_ScaleBicubic(GraphFilterJob* job, int newWidth, int newHeight) {
  return ScalePass(job, newWidth, newHeight, kSlotBicubic, kNameBicubic, 4);
}

int G_D3D_Filter_ScaleLanczos3(GraphFilterJob* job, int newWidth, int newHeight) {
  return ScalePass(job, newWidth, newHeight, kSlotLanczos3, kNameLanczos3, 6);
}

int G_D3D_Filter_BlendBasic(GraphFilterJob* job) {
  const int type = job->type;
  // Types 1 and 18 are the select-mix, which has shaders of its own.
  if (type < 0 || type > kBlendTypeMax || type == kBlendRGBAMix || type == kBlendRGBAMix_PMA) return -1;
  float v[2][4];
  FilterPutVector(v[0], job->blendRatio, job->blendRatio, job->blendRatio, job->blendRatio);
  FilterPutVector(v[1], 1.0f, 1.0f, 1.0f, 1.0f);
  PassSpec spec = Spec(kSlotBlendBasic + type, kNameBlendBasic + type, v, 2);
  spec.nearest = false;
  return RunPass(job, spec);
}

// ---------------------------------------------------------------------------------------
// The RGBA select-mix

namespace {

// The precompiled select-mix shader `index` of the channel-mix table in its slot; -1 when
// the table has no such code or the shader cannot be made.
int MixTableShader(int index) {
  int32_t& entry = g_GraphFilterGlobals.shaderHandles[kSlotMixPrecompiled + index];
  if (entry >= 0 && LookupShaderRecord(entry, 0) != nullptr) return entry;
  const void* code = nullptr;
  int size = 0;
  if (G_D3D_FilterMixCode(index, &code, &size) != 0) {
    entry = -1;
    return -1;
  }
  if (KeepShader(entry, CreateShaderFromMemory(1, code, size, 0, 0, 0)) < 0) {
    AppendLogFormatUTF16LE(ZK_W("RGBAMixS フィルター用シェーダーの作成に失敗しました\n"));
    return -1;
  }
  return entry;
}

}  // namespace

int G_D3D_Filter_BlendChannelMix(GraphFilterJob* job, int red, int green, int blue, int alpha, int pma) {
  if (!GHw_IsDeviceValid()) return -1;
  const FilterMixChoice choice = FilterChooseMix(red, green, blue, alpha, pma);
  float v[2][4];
  FilterPutVector(v[0], job->blendRatio, job->blendRatio, job->blendRatio, job->blendRatio);
  FilterPutVector(v[1], static_cast<float>(choice.selectors[0]) + 0.5f, static_cast<float>(choice.selectors[1]) + 0.5f,
                  static_cast<float>(choice.selectors[2]) + 0.5f, static_cast<float>(choice.selectors[3]) + 0.5f);
  PassSpec spec;
  spec.vectors = v;
  spec.count = 2;
  if (choice.kind == FilterMixChoice::kPrecompiled) {
    // Without the table's shader nothing is drawn: the pass fails.
    SetTextureFilterMode(0);
    spec.shader = MixTableShader(choice.index);
    if (spec.shader < 0) return -1;
  } else if (choice.kind == FilterMixChoice::kNamed) {
    SetTextureFilterMode(0);
    spec.shader =
        FilterShader(choice.slot, choice.name, ZK_W("RGBAMixS フィルター用シェーダーの作成に失敗しました %s\n"));
    if (spec.shader < 0) return -1;
  } else {
    spec.slot = choice.slot;
    spec.name = g_D3D9FilterShaderNames[kNameMixBase + (pma != 0 ? 1 : 0)];
  }
  const int source = job->source, blendGraph = job->blendGraph;
  if (choice.swap) {
    job->source = blendGraph;
    job->blendGraph = source;
  }
  const int result = RunPass(job, spec);
  job->source = source;
  job->blendGraph = blendGraph;
  return result;
}
