// ZkGraphFilterD3D11: the Direct3D 11 halves of the graph filters (ZkGraphFilterDevice.h).
// The frame of a run (pass count, pass targets, cached work Graphs, the final copy), the
// filter shaders made lazily from the back end's filter archive into the shader slots of
// g_GraphFilterGlobals, one pass drawn through the shader blit with FilterConstantBuffer on
// pixel slot 3, and the per-pixel colour filters.
#include <cstring>

#include "Windows/ZkGraphicsD3D11.h"
#include "ZkArchive.h"
#include "ZkGraphFilter.h"
#include "ZkGraphFilterDevice.h"
#include "ZkGraphFilterSoft.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphicsSetupParams.h"
#include "ZkGraphicsShader.h"
#include "ZkHandle.h"
#include "ZkLog.h"

const char* const g_D3D11FilterShaderNames[kD3D11FilterNameCount] = {
    "Mono.pso", "Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso",
    "DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso", "",
    "BrightClipLess.pso", "BrightClipLess_PMA.pso", "BrightClipFillLess.pso", "BrightClipFillLess_PMA.pso",
    "BrightClipGreater.pso", "BrightClipGreater_PMA.pso", "BrightClipFillGreater.pso",
    "BrightClipFillGreater_PMA.pso", "BrightnessScale.pso", "BrightnessScale_PMA.pso", "Hsb_HSB_BASE.pso",
    "Hsb_HSB_BASE_PMA.pso", "Hsb_HSB_HLOCK.pso", "Hsb_HSB_HLOCK_PMA.pso", "", "",
    "Invert.pso", "Invert_PMA.pso", "Level.pso", "Level_PMA.pso", "TwoColor.pso", "TwoColor_PMA.pso",
    "GradientMap.pso", "GradientMap_PMA.pso", "GradientMapRev.pso", "GradientMapRev_PMA.pso",
    "Replacement.pso", "Replacement_PMA.pso", "PremultipliedAlpha.pso", "InterpolatedAlpha.pso",
    "Y2uv2ToRgb.pso", "Y2uv1ToRgb.pso", "Y2uv2ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso", "Bicubic.pso", "Lanczos3.pso",
    // 44 + blend type
    ZK_FILTER_BASIC_BLEND_NAMES,
    "RGBAMix_Base.pso", "RGBAMix_Base_PMA.pso", "R", "G", "B", "A"};

namespace {

D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;

// Name-table indexes of the colour filters.
constexpr int kNameMono = 0, kNameGauss = 1, kNameDownScale = 4, kNameBrightClip = 8, kNameBrightScale = 16, kNameHsb = 18, kNameInvert = 24, kNameLevel = 26, kNameTwoColor = 28, kNameGradientMap = 30,
              kNameReplacement = 34, kNamePremultipliedAlpha = 36, kNameInterpolatedAlpha = 37, kNameYuv = 38, kNameBicubic = 42, kNameLanczos3 = 43, kNameBlendBasic = 44, kNameMixBase = 78;
// Shader slots of the same filters.
constexpr int kSlotGauss = 0, kSlotBrightClip = 3, kSlotBrightScale = 11, kSlotDownScale = 13, kSlotHsb = 16, kSlotMono = 22, kSlotInvert = 23, kSlotLevel = 25, kSlotTwoColor = 29, kSlotGradientMap = 31,
              kSlotReplacement = 35, kSlotPremultipliedAlpha = 37, kSlotInterpolatedAlpha = 38,
              kSlotYuv = 39, kSlotBicubic = 43, kSlotLanczos3 = 44, kSlotBlendBasic = 45, kSlotMixBase = 79, kSlotMixPrecompiled = 121;

// Work Graphs by float flag, log2 width, log2 height and slot; negative for none. Each
// entry is its Graph's lost-flag pointer, so it turns to -1 when the Graph goes.
int32_t g_workTargets[2][18][18][2];
bool g_workTargetsReady = false;

// The float flag of a filter source or destination: 0 or 1, -1 for anything else.
int FormatFloat(int handle) {
  if (handle == -2) return 0;
  if (const GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    return graph->body != nullptr && graph->body->request.floatChannels != 0 ? 1 : 0;
  }
  if (LookupShadowMapRecord(handle, 0) != nullptr) return 1;
  return -1;
}

// A Graph that lies in one texture piece at the texture's corner.
bool IsScaling(const GraphFilterJob* job) {
  return job->blendFlag == 0 && (job->type == kFilterBicubic || job->type == kFilterLanczos3);
}

// The texture and shader-resource view of a pass source (a Graph's first piece or a map).
bool SourceObjects(int handle, ID3D11Texture2D** texture, ID3D11ShaderResourceView** view) {
  if (const GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    if (graph->body == nullptr || graph->drawTileCount < 1) return false;
    const D3D11TileDevice* d = D3D11_TileDevice(graph->drawTiles[0].tile);
    if (d == nullptr || d->texture == nullptr || d->shaderResourceView == nullptr) return false;
    *texture = d->texture;
    *view = d->shaderResourceView;
    return true;
  }
  if (ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) {
    const D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(map);
    if (area == nullptr || area->colorTexture == nullptr || area->shaderResourceView == nullptr) return false;
    *texture = area->colorTexture;
    *view = area->shaderResourceView;
    return true;
  }
  return false;
}

// The texture and render-target view of a pass target.
bool TargetObjects(int handle, ID3D11Texture2D** texture, ID3D11RenderTargetView** view) {
  if (handle == -2) {
    if (E.subBackBuffer != nullptr) {
      *texture = E.subBackBuffer;
      *view = E.subBackBufferRTV;
    } else {
      *texture = E.outputs[0].backBuffer;
      *view = E.outputs[0].renderTargetView;
    }
    return *texture != nullptr && *view != nullptr;
  }
  if (const GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    if (graph->body == nullptr || graph->drawTileCount < 1) return false;
    const D3D11TileDevice* d = D3D11_TileDevice(graph->drawTiles[0].tile);
    if (d == nullptr || d->texture == nullptr || d->renderTargetViews == nullptr) return false;
    *texture = d->multisampleTexture != nullptr ? d->multisampleTexture : d->texture;
    *view = d->renderTargetViews[0];
    return *view != nullptr;
  }
  if (ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) {
    const D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(map);
    if (area == nullptr || area->colorTexture == nullptr || area->renderTargetView == nullptr) return false;
    *texture = area->colorTexture;
    *view = area->renderTargetView;
    return true;
  }
  return false;
}

// The device objects of a pass: its source's texture and view, its target's texture and
// render-target view.
struct PassObjects {
  ID3D11Texture2D* sourceTexture = nullptr;
  ID3D11ShaderResourceView* sourceView = nullptr;
  ID3D11Texture2D* targetTexture = nullptr;
  ID3D11RenderTargetView* targetView = nullptr;
};

bool JobObjects(const GraphFilterJob* job, PassObjects* o) {
  return SourceObjects(job->source, &o->sourceTexture, &o->sourceView) &&
         TargetObjects(job->target, &o->targetTexture, &o->targetView);
}

// The shader of `slot`, made from the archive entry `name` when the slot is empty; -1 when
// it cannot be made (logged with `failureFormat`; the slot stays empty so the next run
// tries again).
int FilterShader(int slot, const char* name,
                 const ZkWChar* failureFormat = ZK_W("フィルター用シェーダーの作成に失敗しました %s\n")) {
  int32_t& entry = g_GraphFilterGlobals.shaderHandles[slot];
  if (entry >= 0 && LookupShaderRecord(entry, 0) != nullptr) return entry;
  entry = G_D3D11_Filter_CreateShader(name, 1);
  if (entry < 0) {
    FilterLogShaderFailure(failureFormat, name);
    return -1;
  }
  SetHandleLostFlagPointer(entry, &entry);
  return entry;
}

// Writes `count` vectors into the filter constant buffer from vector 0 and uploads it.
void WriteConstants(const float (*vectors)[4], int count) {
  D3D11ConstantBuffer* buffer = C.standard[D3D11_CB_PS_FILTER];
  if (buffer == nullptr || buffer->systemCopy == nullptr) return;
  std::memcpy(buffer->systemCopy, vectors, sizeof(float) * 4 * static_cast<size_t>(count));
  buffer->changed = 1;
  G_D3D11_UploadConstantBuffer(buffer);
}

// The steps every pass function shares: the device, the shader, the constants, the draw;
// the draw's result.
int RunPass(GraphFilterJob* job, int slot, int nameIndex, const float (*vectors)[4], int count, int bilinear,
            int second, int scale = 1) {
  if (!HasD3D11Device()) return -1;
  const int shader = FilterShader(slot, g_D3D11FilterShaderNames[nameIndex]);
  if (shader < 0) return -1;
  if (count > 0) WriteConstants(vectors, count);
  return G_D3D11_Filter_DrawPass(shader, job, bilinear, scale, second, nullptr);
}

// The texture size of a pass source (a Graph's texture, or a shadow map).
bool SourceTextureSize(int handle, float* tw, float* th) {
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

}  // namespace

// ---------------------------------------------------------------------------------------
// The frame

int G_D3D11_Filter_CreateShader(const char* name, int kind) {
  if (!E.filterArchiveOpen || name == nullptr || name[0] == 0) return -1;
  int32_t offset = 0, size = 0;
  if (ZKA_LookupFileInfo(&E.filterArchive, 32765, name, &offset, &size) != 0 || size <= 0) return -1;
  const uint8_t* image = static_cast<const uint8_t*>(ZKA_GetMemoryImage(&E.filterArchive));
  if (image == nullptr) return -1;
  return CreateShaderFromMemory(kind, image + offset, size, 0, 0, 0);
}

int G_D3D11_Filter_GetWorkTarget(int floatFlag, int width, int height, int slot) {
  if (!g_workTargetsReady) {
    std::memset(g_workTargets, 0xff, sizeof g_workTargets);
    g_workTargetsReady = true;
  }
  const int ew = FilterWorkExponent(width), eh = FilterWorkExponent(height);
  int32_t& entry = g_workTargets[floatFlag != 0 ? 1 : 0][ew][eh][slot != 0 ? 1 : 0];
  if (entry >= 0 && LookupGraphRecord(entry, 0) != nullptr) return entry;
  GraphSetupParams params;
  InitGraphSetupParamsRenderTarget(&params, 32, 1);
  // A drawable Graph takes its float flag from the drawable field: without it a float kind
  // would be made with 8-bit integer channels.
  params.floatChannels = floatFlag != 0 ? 1 : 0;
  params.drawableFloat = params.floatChannels;
  entry = CreateBlankGraph(&params, 1 << ew, 1 << eh, 0, 0, 0, 0, 0);
  if (entry < 0) {
    AppendLogFormatUTF16LE(ZK_W("作業用描画可能テクスチャの作成に失敗しました Size:%dx%d\n"), 1 << ew, 1 << eh);
    entry = -1;
    return -1;
  }
  SetHandleLostFlagPointer(entry, &entry);
  return entry;
}

int G_D3D11_Filter_BltBegin(GraphFilterJob* job) {
  if (job->blendFlag == 0 && job->type == kFilterGauss) {
    job->passCount = g_GraphFilterGlobals.shaderAvailable == 1 ? 2 : 1;
    job->workCopy = 1;
  } else {
    job->passCount = 1;
    job->workCopy = 0;
  }
  if (job->destX != job->x1 || job->destY != job->y1) job->workCopy = 1;
  return 0;
}

int G_D3D11_Filter_SelectPassTarget(GraphFilterJob* job, int* passSource, int* passTarget) {
  const int S = job->source, D = job->target;
  const int sourceFloat = FormatFloat(S), destFloat = FormatFloat(D);
  if (sourceFloat < 0 || destFloat < 0) return -1;
  const FilterPassChoice choice = FilterChoosePass(job);
  const GraphRecord* sourceGraph = choice.sourceGraph;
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
    if (!pingPong) FilterWorkReach(job, &w, &h);
    const int target = G_D3D11_Filter_GetWorkTarget(destFloat, w, h, targetSlot);
    if (target < 0) return -1;
    *passTarget = target;
  }
  if (copyFirst) {
    const int copy = G_D3D11_Filter_GetWorkTarget(sourceFloat, sourceGraph->width, sourceGraph->height, copySlot);
    if (copy < 0) return -1;
    ID3D11Texture2D* copyTexture = nullptr;
    ID3D11RenderTargetView* copyView = nullptr;
    if (!TargetObjects(copy, &copyTexture, &copyView)) return -1;
    for (int i = 0; i < sourceGraph->drawTileCount; i++) {
      const GraphDrawTile& piece = sourceGraph->drawTiles[i];
      const D3D11TileDevice* d = D3D11_TileDevice(piece.tile);
      if (d == nullptr || d->texture == nullptr || d->shaderResourceView == nullptr) continue;
      const RECT from = {piece.srcX, piece.srcY, piece.srcX + piece.width, piece.srcY + piece.height};
      const RECT to = {piece.destX, piece.destY, piece.destX + piece.width, piece.destY + piece.height};
      G_D3D11_DrawTextureWithShader(d->texture, d->shaderResourceView, &from, copyTexture, copyView, &to, 0, 0,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    *passSource = copy;
  }
  return 0;
}

int G_D3D11_Filter_DrawPass(int shader, GraphFilterJob* job, int bilinear, int scale, int secondGraph,
                            const float* vertices) {
  PassObjects o;
  if (!JobObjects(job, &o)) return -1;
  const ShaderRecord* record = LookupShaderRecord(shader, 0);
  if (record == nullptr) return -1;
  const D3D11ShaderArea* area = reinterpret_cast<const D3D11ShaderArea*>(record->backEnd->bytes);
  const int w = job->x2 - job->x1, h = job->y2 - job->y1;
  // An intermediate pass writes where the next pass reads, the source rectangle's corner;
  // only the last pass writes at the destination position.
  int X = job->destX, Y = job->destY;
  if (job->passIndex < job->passCount - 1) {
    X = job->x1;
    Y = job->y1;
  }
  const RECT from = {job->x1, job->y1, job->x2, job->y2};
  const RECT to = scale == 1 ? RECT{X, Y, X + w, Y + h} : RECT{X, Y, X + w / scale, Y + h / scale};
  const int second = job->blendFlag != 0 ? job->blendGraph : secondGraph;
  ID3D11Texture2D* secondTexture = nullptr;
  ID3D11ShaderResourceView* secondView = nullptr;
  RECT secondRect = {0, 0, 0, 0};
  if (job->blendFlag != 0 || secondGraph >= 0) {
    const GraphRecord* graph = LookupGraphRecord(second, 0);
    if (graph == nullptr || !SourceObjects(second, &secondTexture, &secondView)) return -1;
    const int gx = graph->drawTiles[0].srcX, gy = graph->drawTiles[0].srcY;
    if (job->blendFlag != 0 && job->blendPositionMode != 0) {
      secondRect = {gx + job->blendX, gy + job->blendY, gx + job->blendX + w, gy + job->blendY + h};
    } else {
      secondRect = {gx, gy, gx + graph->width, gy + graph->height};
    }
  }
  D3D11ConstantBuffer* constants = C.standard[D3D11_CB_PS_FILTER];
  G_D3D11_BindConstantBuffersPS(3, 1, &constants);
  G_D3D11_DrawTextureWithShader(o.sourceTexture, o.sourceView, &from, o.targetTexture, o.targetView, &to, bilinear,
                                job->resultBlendMode == 1 ? 1 : 0, nullptr, area->pixelShader, secondTexture,
                                secondView, secondTexture != nullptr ? &secondRect : nullptr, vertices);
  return 0;
}

int G_D3D11_Filter_CopyToDest(GraphFilterJob* job, int lastTarget, int lastResult) {
  if (lastResult < 0) return 0;
  const int S = job->source, D = job->target;
  if (!(job->workCopy != 0 && S == D) && lastTarget == D) return 0;
  const int X = job->destX, Y = job->destY;
  const int scale = job->scale > 0 ? job->scale : 1;
  int w = (job->x2 - job->x1) / scale, h = (job->y2 - job->y1) / scale;
  if (IsScaling(job)) {
    // The result's own size, as far as it lies inside the destination.
    w = job->resultWidth;
    h = job->resultHeight;
    if (const GraphRecord* dest = LookupGraphRecord(D, 0)) {
      if (w > dest->width - X) w = dest->width - X;
      if (h > dest->height - Y) h = dest->height - Y;
    }
    if (w <= 0 || h <= 0) return 0;
  }
  return CopyGraphRectToGraph(lastTarget, 0, 0, X, Y, X + w, Y + h, X, Y, D) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// Colour filters

int G_D3D11_Filter_Mono(GraphFilterJob* job, float cb, float cr) {
  float v[2][4];
  FilterPutVector(v[0], 0.299f, 0.587f, 0.114f, 0.0f);
  FilterPutVector(v[1], 1.402f * cr, -0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f);
  return RunPass(job, kSlotMono, kNameMono, v, 2, 0, -1);
}

int G_D3D11_Filter_BrightClip(GraphFilterJob* job, int kind, float threshold, int fillFlag, const float* fillColor,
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
  return RunPass(job, kSlotBrightClip + index, kNameBrightClip + index, v, 3, 0, -1);
}

int G_D3D11_Filter_Invert(GraphFilterJob* job, int pma) {
  const int p = pma != 0 ? 1 : 0;
  return RunPass(job, kSlotInvert + p, kNameInvert + p, nullptr, 0, 0, -1);
}

int G_D3D11_Filter_BrightScale(GraphFilterJob* job, int minimum, int maximum, int pma) {
  const int p = pma != 0 ? 1 : 0;
  float v[1][4];
  FilterPutVector(v[0], static_cast<float>(minimum) / 255.0f, 255.0f / static_cast<float>(maximum - minimum), 0.0f, 0.0f);
  return RunPass(job, kSlotBrightScale + p, kNameBrightScale + p, v, 1, 0, -1);
}

int G_D3D11_Filter_Hsb(GraphFilterJob* job, int hueMode, float hue, float saturation, float bright, int pma) {
  // Variant 1 sets the hue, variant 0 shifts it.
  const int variant = hueMode == 1 ? 1 : 0, p = pma != 0 ? 1 : 0;
  float v[3][4];
  FilterPutVector(v[0], hue, saturation > 0.0f ? saturation * 5.0f : saturation, bright, 0.0f);
  FilterPutVector(v[1], 0.5f, 0.5f, 0.5f, 0.5f);
  FilterPutVector(v[2], 1.0f, 1.0f, 1.0f, 1.0f);
  return RunPass(job, kSlotHsb + 2 * variant + p, kNameHsb + 2 * variant + p, v, 3, 0, -1);
}

int G_D3D11_Filter_YuvToRgb(GraphFilterJob* job, int chromaGraph) {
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
  if (chroma == 0) {
    // The chroma is in the source's own pixels; only the alpha half needs a constant.
    FilterPutVector(v[0], 0.0f, 0.0f, 0.5f * sx, 0.0f);
    return RunPass(job, kSlotYuv + index, kNameYuv + index, v, rra, 0, -1);
  }
  int cw = 0, ch = 0, ctw = 0, cth = 0;
  if (GetGraphDimensions(chromaGraph, &cw, &ch) != 0 || GetGraphTextureDimensions(chromaGraph, &ctw, &cth) != 0 ||
      ctw <= 0 || cth <= 0) {
    return -1;
  }
  const float cx = static_cast<float>(cw) / static_cast<float>(ctw), cy = static_cast<float>(ch) / static_cast<float>(cth);
  FilterPutVector(v[0], cx / sx, cy / sy, 0.5f * sx, 0.5f * cx);
  return RunPass(job, kSlotYuv + index, kNameYuv + index, v, 1, 0, chromaGraph);
}

int G_D3D11_Filter_Level(GraphFilterJob* job, float inLow, float inHigh, float, float outLow, float outHigh,
                         int pma) {
  const int p = pma != 0 ? 1 : 0;
  float v[1][4];
  FilterPutVector(v[0], inLow, 1.0f / (inHigh - inLow), outLow, outHigh);
  // The gamma table Graph that the software half keeps for the device; none when it could
  // not be made.
  const int gamma = g_GraphFilterGlobals.shaderHandles[kFilterSlotLevelGammaGraph];
  return RunPass(job, kSlotLevel + p, kNameLevel + p, v, 1, 1, LookupGraphRecord(gamma, 0) != nullptr ? gamma : -1);
}

int G_D3D11_Filter_TwoColor(GraphFilterJob* job, float threshold, const float* low, const float* high, int pma) {
  const int p = pma != 0 ? 1 : 0;
  float v[3][4];
  // The software form's whole-number weights (they sum to 4094, not 4096) and its limit, so
  // that a colour on the threshold falls on the same side.
  FilterPutVector(v[0], 1224.0f, 2404.0f, 466.0f, float(static_cast<int>(threshold * 4096.0f)));
  FilterPutVector(v[1], low[0], low[1], low[2], low[3]);
  FilterPutVector(v[2], high[0], high[1], high[2], high[3]);
  return RunPass(job, kSlotTwoColor + p, kNameTwoColor + p, v, 3, 0, -1);
}

int G_D3D11_Filter_GradientMap(GraphFilterJob* job, int gradientGraph, int reverse, int pma) {
  const int index = 2 * (reverse != 0 ? 1 : 0) + (pma != 0 ? 1 : 0);
  const GraphRecord* gradient = LookupGraphRecord(gradientGraph, 0);
  if (gradient == nullptr) return -1;
  int tw = 1, th = 1;
  GetGraphTextureDimensions(gradientGraph, &tw, &th);
  float v[3][4];
  FilterPutVector(v[0], 0.299f, 0.587f, 0.114f, 0.0f);
  // The shader picks the gradient's column itself, so it needs the Graph's width, its
  // texture's size and its place in the texture.
  FilterPutVector(v[1], static_cast<float>(gradient->width), static_cast<float>(tw), static_cast<float>(th), 0.0f);
  FilterPutVector(v[2], static_cast<float>(gradient->drawTiles[0].srcX), static_cast<float>(gradient->drawTiles[0].srcY),
            0.0f, 0.0f);
  return RunPass(job, kSlotGradientMap + index, kNameGradientMap + index, v, 3, 0, gradientGraph);
}

int G_D3D11_Filter_Replacement(GraphFilterJob* job, uint32_t target, uint32_t replacement, int pma) {
  const int p = pma != 0 ? 1 : 0;
  float v[2][4];
  FilterByteColour(target, v[0]);
  FilterByteColour(replacement, v[1]);
  return RunPass(job, kSlotReplacement + p, kNameReplacement + p, v, 2, 0, -1);
}

int G_D3D11_Filter_PremultipliedAlpha(GraphFilterJob* job) {
  return RunPass(job, kSlotPremultipliedAlpha, kNamePremultipliedAlpha, nullptr, 0, 0, -1);
}

int G_D3D11_Filter_InterpolatedAlpha(GraphFilterJob* job) {
  return RunPass(job, kSlotInterpolatedAlpha, kNameInterpolatedAlpha, nullptr, 0, 0, -1);
}

// ---------------------------------------------------------------------------------------
// Sampling filters

namespace {

// After the first Gaussian pass: the rows of the pass target below the blurred rectangle,
// down to the texture's bottom, get the source rectangle's last row (nearest point, no
// blending). The first pass wrote at the rectangle's corner, where the second one reads.
// -1 when the source or the target is no longer there.
int GaussFillBelow(GraphFilterJob* job) {
  PassObjects o;
  if (!JobObjects(job, &o)) return -1;
  D3D11_TEXTURE2D_DESC desc;
  o.targetTexture->GetDesc(&desc);
  const int bottom = static_cast<int>(desc.Height);
  if (job->y2 >= bottom) return 0;
  const RECT from = {job->x1, job->y2 - 1, job->x2, job->y2};
  const RECT to = {job->x1, job->y2, job->x2, bottom};
  G_D3D11_DrawTextureWithShader(o.sourceTexture, o.sourceView, &from, o.targetTexture, o.targetView, &to, 0, 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
  return 0;
}

}  // namespace

int G_D3D11_Filter_Gauss(GraphFilterJob* job, int width, float, const float* weights) {
  const int index = width == 16 ? 1 : width == 32 ? 2 : 0;
  float tw = 1.0f, th = 1.0f;
  if (weights == nullptr || !SourceTextureSize(job->source, &tw, &th)) return -1;
  // The weights as the software form uses them, whole 65536ths rounded down.
  int32_t fixed[16];
  FilterSoft_GaussFixed(width, weights, fixed);
  float v[13][4];
  for (int k = 0; k < 16; k++) v[k / 4][k % 4] = static_cast<float>(fixed[k]);
  // Tap k > 0 samples between the texels 2k - 1 and 2k away, along x in pass 0 and along y
  // in pass 1.
  const bool vertical = job->passIndex != 0;
  for (int k = 0; k < 16; k++) {
    const float offset = k == 0 ? 0.0f : static_cast<float>(2 * k) - 0.5f;
    float* pair = &v[4 + k / 2][(k % 2) * 2];
    pair[0] = vertical ? 0.0f : offset / tw;
    pair[1] = vertical ? offset / th : 0.0f;
  }
  // The samples stay between the centres of the rectangle's edge texels, so that beyond
  // its edges the edge pixels repeat, as in the software form, whatever the texture holds
  // around the rectangle (a Graph's padding, its neighbours, an older work result).
  FilterPutVector(v[12], (static_cast<float>(job->x1) + 0.5f) / tw, (static_cast<float>(job->y1) + 0.5f) / th,
            (static_cast<float>(job->x2) - 0.5f) / tw, (static_cast<float>(job->y2) - 0.5f) / th);
  if (RunPass(job, kSlotGauss + index, kNameGauss + index, v, 13, 1, -1) != 0) return -1;
  if (job->passIndex == 0) return GaussFillBelow(job);
  return 0;
}

int G_D3D11_Filter_DownScale(GraphFilterJob* job, int factor) {
  if (LookupGraphRecord(job->source, 0) == nullptr) return -1;
  const int index = factor == 4 ? 1 : factor == 8 ? 2 : 0;
  float tw = 1.0f, th = 1.0f;
  if (!SourceTextureSize(job->source, &tw, &th)) return -1;
  float v[8][4];
  std::memset(v, 0, sizeof v);
  int count = 0;
  if (index == 0) {
    count = 1;
  } else {
    const int side = index == 1 ? 2 : 4;  // offsets -(side - 1) .. side - 1 in steps of 2
    for (int y = 0; y < side; y++) {
      for (int x = 0; x < side; x++, count++) {
        float* pair = &v[count / 2][(count % 2) * 2];
        pair[0] = static_cast<float>(2 * x - (side - 1)) / tw;
        pair[1] = static_cast<float>(2 * y - (side - 1)) / th;
      }
    }
  }
  const int scale = factor == 4 ? 4 : factor == 8 ? 8 : 2;
  if (!HasD3D11Device()) return -1;
  const int shader = FilterShader(kSlotDownScale + index, g_D3D11FilterShaderNames[kNameDownScale + index]);
  if (shader < 0) return -1;
  if (count == 1) {
    // Only the first pair is written; the rest of the buffer keeps what it held.
    D3D11ConstantBuffer* buffer = C.standard[D3D11_CB_PS_FILTER];
    if (buffer != nullptr && buffer->systemCopy != nullptr) {
      std::memcpy(buffer->systemCopy, v[0], sizeof(float) * 2);
      buffer->changed = 1;
      G_D3D11_UploadConstantBuffer(buffer);
    }
  } else {
    WriteConstants(v, (count + 1) / 2);
  }
  return G_D3D11_Filter_DrawPass(shader, job, 1, scale, -1, nullptr);
}

namespace {

// One scaling pass: NW x NH pixels at the destination position from the source rectangle,
// drawn through four vertices with eight coordinate pairs each (x, y, z, rhw, colour, then
// the pairs), the pairs `shift` texels from the sampled point as the shader expects them.
int ScalePass(GraphFilterJob* job, int newWidth, int newHeight, int slot, int nameIndex, float step,
              const float (*pairs)[2]) {
  if (newWidth <= 0 || newHeight <= 0) return -1;
  float tw = 1.0f, th = 1.0f;
  if (!SourceTextureSize(job->source, &tw, &th)) return -1;
  float v[2][4];
  FilterPutVector(v[0], tw, th, step / tw, 0.0f);
  FilterPutVector(v[1], static_cast<float>(job->x1), static_cast<float>(job->y1), static_cast<float>(job->x2 - 1),
            static_cast<float>(job->y2 - 1));
  const float X = static_cast<float>(job->destX), Y = static_cast<float>(job->destY);
  const float xs[2] = {X, X + static_cast<float>(newWidth)}, ys[2] = {Y, Y + static_cast<float>(newHeight)};
  const float us[2] = {static_cast<float>(job->x1) / tw, static_cast<float>(job->x2) / tw};
  const float vs[2] = {static_cast<float>(job->y1) / th, static_cast<float>(job->y2) / th};
  float vertices[4 * 21];
  std::memset(vertices, 0, sizeof vertices);
  for (int corner = 0; corner < 4; corner++) {
    float* out = vertices + corner * 21;
    const int right = corner & 1, bottom = corner >> 1;
    out[0] = xs[right];
    out[1] = ys[bottom];
    out[3] = 1.0f;
    for (int j = 0; j < 8; j++) {
      out[5 + 2 * j] = us[right] + pairs[j][0] / tw;
      out[6 + 2 * j] = vs[bottom] + pairs[j][1] / th;
    }
  }
  if (!HasD3D11Device()) return -1;
  const int shader = FilterShader(slot, g_D3D11FilterShaderNames[nameIndex]);
  if (shader < 0) return -1;
  WriteConstants(v, 2);
  return G_D3D11_Filter_DrawPass(shader, job, 0, 1, -1, vertices);
}

}  // namespace

// The scalings draw NW x NH at the destination position from the source rectangle (the
// frame clips and copies back that size there too).
int G_D3D11_Filter_ScaleBicubic(GraphFilterJob* job, int newWidth, int newHeight) {
  // Two columns (-1.5, -0.5) of four rows (-1.5 .. 1.5).
  static const float pairs[8][2] = {{-1.5f, -1.5f}, {-1.5f, -0.5f}, {-1.5f, 0.5f}, {-1.5f, 1.5f},
                                    {-0.5f, -1.5f}, {-0.5f, -0.5f}, {-0.5f, 0.5f}, {-0.5f, 1.5f}};
  return ScalePass(job, newWidth, newHeight, kSlotBicubic, kNameBicubic, 2.0f, pairs);
}

int G_D3D11_Filter_ScaleLanczos3(GraphFilterJob* job, int newWidth, int newHeight) {
  // One column (-0.5) of six rows (-2.5 .. 2.5); the last two pairs carry nothing.
  static const float pairs[8][2] = {{-0.5f, -2.5f}, {-0.5f, -1.5f}, {-0.5f, -0.5f}, {-0.5f, 0.5f},
                                    {-0.5f, 1.5f},  {-0.5f, 2.5f},  {0.0f, 0.0f},   {0.0f, 0.0f}};
  return ScalePass(job, newWidth, newHeight, kSlotLanczos3, kNameLanczos3, 1.0f, pairs);
}

// ---------------------------------------------------------------------------------------
// Blends

int G_D3D11_Filter_BlendBasic(GraphFilterJob* job) {
  const int type = job->type;
  // Types 1 and 18 are the select-mix, which has shaders of its own.
  if (type < 0 || type > kBlendTypeMax || type == kBlendRGBAMix || type == kBlendRGBAMix_PMA) return -1;
  float v[1][4];
  FilterPutVector(v[0], job->blendRatio, 0.0f, 0.0f, 0.0f);
  return RunPass(job, kSlotBlendBasic + type, kNameBlendBasic + type, v, 1, 1, -1);
}

namespace {

// The precompiled select-mix shader `index` of the channel-mix pack in its slot.
int MixPackShader(int index) {
  int32_t& entry = g_GraphFilterGlobals.shaderHandles[kSlotMixPrecompiled + index];
  if (entry >= 0 && LookupShaderRecord(entry, 0) != nullptr) return entry;
  const D3D11ShaderCodePack& pack = E.packs[D3D11_PACK_CHANNEL_MIX];
  if (!pack.unpacked || pack.slots == nullptr || index < 0 || index >= pack.slotCount ||
      pack.slots[index].size == 0) {
    entry = -1;
    return -1;
  }
  entry = CreateShaderFromMemory(1, pack.slots[index].code, static_cast<int>(pack.slots[index].size), 0, 0, 0);
  if (entry < 0) {
    entry = -1;
    AppendLogFormatUTF16LE(ZK_W("RGBAMixS フィルター用シェーダーの作成に失敗しました\n"));
    return -1;
  }
  SetHandleLostFlagPointer(entry, &entry);
  return entry;
}

}  // namespace

int G_D3D11_Filter_BlendChannelMix(GraphFilterJob* job, int red, int green, int blue, int alpha, int pma) {
  if (!HasD3D11Device()) return -1;
  const int p = pma != 0 ? 1 : 0;
  const FilterMixChoice choice = FilterChooseMix(red, green, blue, alpha, pma);
  if (choice.kind == FilterMixChoice::kGeneral) {
    float v[1][4];
    FilterPutVector(v[0], static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                    static_cast<float>(alpha));
    return RunPass(job, kSlotMixBase + p, kNameMixBase + p, v, 1, 0, -1);
  }
  // The precompiled shaders read the source only; the named forms read the blend Graph's
  // alpha too.
  const int shader =
      choice.kind == FilterMixChoice::kPrecompiled
          ? MixPackShader(choice.index)
          : FilterShader(choice.slot, choice.name, ZK_W("RGBAMixS フィルター用シェーダーの作成に失敗しました %s\n"));
  if (shader < 0) return -1;
  const int source = job->source, blendGraph = job->blendGraph, blendFlag = job->blendFlag;
  if (choice.swap) {
    job->source = blendGraph;
    job->blendGraph = source;
  }
  if (choice.kind == FilterMixChoice::kPrecompiled) job->blendFlag = 0;
  const int drawn = G_D3D11_Filter_DrawPass(shader, job, 0, 1, -1, nullptr);
  job->source = source;
  job->blendGraph = blendGraph;
  job->blendFlag = blendFlag;
  return drawn;
}
