// ZkMaskD3D11: the Direct3D 11 half of the mask screen (ZkMaskDevice.h). The mask screen
// is an R8G8B8A8 render-target texture of the mask size, the mask image an R8 texture with
// one texel per mask byte; the copies into and out of the mask screen are shader blits, the
// way back through the mask pixel shaders of the base pack.
#include <cstring>

#include "Windows/ZkGraphicsD3D11.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMaskDevice.h"
#include "ZkModel.h"

namespace {

D3D11DeviceStateCache& C = g_D3D11StateCache;

// Entries of the texture-format table that the mask needs: the format drawn at the screen
// depth (the mask screen can be drawn) and the one-channel 8-bit format (the mask image).
constexpr int kMaskColorFormat = 49;
constexpr int kMaskAlphaFormat = 50;

struct D3D11MaskSurfaces {
  ID3D11Texture2D* screenTexture;
  ID3D11ShaderResourceView* screenView;
  ID3D11RenderTargetView* screenTarget;
  ID3D11Texture2D* oldScreenTexture;
  ID3D11ShaderResourceView* oldScreenView;
  ID3D11RenderTargetView* oldScreenTarget;
  ID3D11Texture2D* imageTexture;
  ID3D11ShaderResourceView* imageView;
  ID3D11Texture2D* savedTexture;
  ID3D11RenderTargetView* savedTarget;
};
D3D11MaskSurfaces M = {};

template <typename T>
void Drop(T*& object, void (*release)(T*)) {
  if (object != nullptr) release(object);
  object = nullptr;
}

void UploadImage(int width, int height) {
  const MaskState& m = g_MaskState;
  if (M.imageTexture == nullptr || m.buffer == nullptr || width <= 0 || height <= 0) return;
  const D3D11_BOX box = {0, 0, 0, UINT(width), UINT(height), 1};
  Call_ID3D11DeviceContext_UpdateSubresource(M.imageTexture, 0, &box, m.buffer, UINT(m.pitch), 0);
}

// A w x h texture of one level in `format` with `bind`, and its shader-resource view; each
// failure logged with its line. What was made stays for the release step.
bool MakeTexture(int width, int height, DXGI_FORMAT format, UINT bind, ID3D11Texture2D** texture,
                 ID3D11ShaderResourceView** view, const ZkWChar* textureFailure, const ZkWChar* viewFailure) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(width);
  desc.Height = UINT(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  if (FAILED(Call_ID3D11Device_CreateTexture2D(&desc, nullptr, texture)) || *texture == nullptr) {
    *texture = nullptr;
    AppendLogTextUTF16LE(textureFailure);
    return false;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC resource = {};
  resource.Format = format;
  resource.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  resource.Texture2D.MipLevels = 1;
  if (FAILED(Call_ID3D11Device_CreateShaderResourceView(*texture, &resource, view)) || *view == nullptr) {
    *view = nullptr;
    AppendLogTextUTF16LE(viewFailure);
    return false;
  }
  return true;
}

RECT ToRect(const ZkIntRect* r) { return RECT{r->left, r->top, r->right, r->bottom}; }

// A viewport over the draw area, sent even when the cache holds the same values.
void DrawAreaViewport() {
  const int32_t* a = g_GraphicsState.drawArea;
  C.viewport.Width = -1.0f;
  G_D3D11_ChangeViewportRect(float(a[0]), float(a[1]), float(a[2]), float(a[3]));
}

}  // namespace

bool G_D3D11_MaskScreenTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view) {
  if (g_MaskState.active == 0 || M.screenTexture == nullptr || M.screenTarget == nullptr) return false;
  *texture = M.screenTexture;
  *view = M.screenTarget;
  return true;
}

int G_D3D11_PF_MaskScreenCreateStep0() {
  M.oldScreenTexture = M.screenTexture;
  M.oldScreenView = M.screenView;
  M.oldScreenTarget = M.screenTarget;
  M.screenTexture = nullptr;
  M.screenView = nullptr;
  M.screenTarget = nullptr;
  Drop(M.imageView, Call_ID3D11ShaderResourceView_Release);
  Drop(M.imageTexture, Call_ID3D11Texture2D_Release);
  return 0;
}

int G_D3D11_PF_MaskScreenCreateStep1(int width, int height) {
  if (!HasD3D11Device() || width <= 0 || height <= 0) return -1;
  const D3D11FormatTable& formats = g_D3D11BackEnd.formats;
  if (formats.format[kMaskColorFormat] == 0) {
    AppendLogTextUTF16LE(ZK_W("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした\n"));
    return -1;
  }
  if (formats.format[kMaskAlphaFormat] == 0) {
    AppendLogTextUTF16LE(ZK_W("マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした\n"));
    return -1;
  }
  if (M.imageTexture == nullptr) {
    if (!MakeTexture(width, height, DXGI_FORMAT_R8_UNORM, D3D11_BIND_SHADER_RESOURCE, &M.imageTexture, &M.imageView,
                     ZK_W("マスクイメージ用テクスチャの作成に失敗しました\n"),
                     ZK_W("マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました\n"))) {
      return -1;
    }
    UploadImage(width, height);
  }
  if (M.screenTexture != nullptr) return 0;
  if (!MakeTexture(width, height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                   &M.screenTexture, &M.screenView, ZK_W("マスク用スクリーンテクスチャの作成に失敗しました\n"),
                   ZK_W("マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました\n"))) {
    return -1;
  }
  D3D11_RENDER_TARGET_VIEW_DESC target = {};
  target.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  if (FAILED(Call_ID3D11Device_CreateRenderTargetView(M.screenTexture, &target, &M.screenTarget)) ||
      M.screenTarget == nullptr) {
    M.screenTarget = nullptr;
    AppendLogTextUTF16LE(ZK_W("マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました\n"));
    return -1;
  }
  return 0;
}

int G_D3D11_PF_MaskScreenCreateStep2(int oldWidth, int oldHeight) {
  UploadImage(oldWidth, oldHeight);
  if (M.oldScreenTexture != nullptr && M.oldScreenView != nullptr && M.screenTexture != nullptr) {
    const RECT area = {0, 0, oldWidth, oldHeight};
    G_D3D11_DrawTextureWithShader(M.oldScreenTexture, M.oldScreenView, &area, M.screenTexture, M.screenTarget, &area,
                                  0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // The new mask screen takes the old one's place wherever it was bound.
  for (int slot = 0; slot < D3D11_RENDER_TARGETS; slot++) {
    if (M.oldScreenTexture != nullptr && C.renderTargetTexture[slot] == M.oldScreenTexture) {
      G_D3D11_ChangeRenderTarget(M.screenTexture, M.screenTarget, slot);
    }
  }
  Drop(M.oldScreenTarget, Call_ID3D11RenderTargetView_Release);
  Drop(M.oldScreenView, Call_ID3D11ShaderResourceView_Release);
  Drop(M.oldScreenTexture, Call_ID3D11Texture2D_Release);
  return 0;
}

int G_D3D11_PF_MaskPrepareRect(ZkIntRect* rect) {
  if (g_MaskState.active == 0 || M.screenTexture == nullptr) return 0;
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* resource = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  if (!G_D3D11_PF_RealDrawTarget(&texture, &resource, &view)) return 0;
  M.savedTexture = texture;
  M.savedTarget = view;
  if (resource == nullptr || rect->left >= rect->right || rect->top >= rect->bottom) return 0;
  const RECT area = ToRect(rect);
  G_D3D11_DrawTextureWithShader(texture, resource, &area, M.screenTexture, M.screenTarget, &area, 0, 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
  return 0;
}

int G_D3D11_PF_MaskApplyRect(ZkIntRect* rect) {
  MaskState& m = g_MaskState;
  if (m.active == 0 || M.screenTexture == nullptr || M.savedTexture == nullptr || M.savedTarget == nullptr) return 0;
  const RECT area = ToRect(rect);
  const D3D11StandardShaders& S = C.shaders;
  const GraphRecord* source = nullptr;
  if (m.sourceGraph != 0) {
    source = LookupGraphRecord(m.sourceGraph, 0);
    // A mask-source Graph that is gone is forgotten.
    if (source == nullptr) m.sourceGraph = 0;
  }
  if (source == nullptr) {
    G_D3D11_DrawTextureWithShader(M.screenTexture, M.screenView, &area, M.savedTexture, M.savedTarget, &area, 0, 0,
                                  nullptr, m.reverse != 0 ? S.maskReversePS : S.maskPS, M.imageTexture, M.imageView,
                                  &area, nullptr);
    return 0;
  }
  const D3D11TileDevice* d =
      source->body != nullptr && source->drawTileCount > 0 ? D3D11_TileDevice(source->drawTiles[0].tile) : nullptr;
  if (d == nullptr || d->texture == nullptr || d->shaderResourceView == nullptr) return 0;
  const int channel = m.sourceChannel >= 0 && m.sourceChannel < 4 ? m.sourceChannel : 0;
  G_D3D11_DrawTextureWithShader(M.screenTexture, M.screenView, &area, M.savedTexture, M.savedTarget, &area, 0, 1,
                                nullptr, m.reverse != 0 ? S.channelMaskReversePS[channel] : S.channelMaskPS[channel],
                                d->texture, d->shaderResourceView, &area, nullptr);
  return 0;
}

int G_D3D11_PF_MaskReleaseSurfaces() {
  // Never leave a released mask screen bound: the current one, or one a growth set aside
  // and never finished (its device step failed).
  for (int slot = 0; slot < D3D11_RENDER_TARGETS; slot++) {
    ID3D11Texture2D* bound = C.renderTargetTexture[slot];
    if (bound != nullptr && (bound == M.screenTexture || bound == M.oldScreenTexture)) {
      G_D3D11_ChangeRenderTarget(nullptr, nullptr, slot);
    }
  }
  Drop(M.oldScreenTarget, Call_ID3D11RenderTargetView_Release);
  Drop(M.oldScreenView, Call_ID3D11ShaderResourceView_Release);
  Drop(M.oldScreenTexture, Call_ID3D11Texture2D_Release);
  Drop(M.screenTarget, Call_ID3D11RenderTargetView_Release);
  Drop(M.screenView, Call_ID3D11ShaderResourceView_Release);
  Drop(M.screenTexture, Call_ID3D11Texture2D_Release);
  Drop(M.imageView, Call_ID3D11ShaderResourceView_Release);
  Drop(M.imageTexture, Call_ID3D11Texture2D_Release);
  M.savedTexture = nullptr;
  M.savedTarget = nullptr;
  return 0;
}

int G_D3D11_PF_MaskRestoreTarget() {
  if (!HasD3D11Device()) return 0;
  GHw_FlushVertexBatch(0);
  if (g_ModelState.heldBackModel != nullptr) VQ7_FlushDrawPack();
  ID3D11Texture2D* texture = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  if (!G_D3D11_MaskScreenTarget(&texture, &view)) {
    ID3D11ShaderResourceView* resource = nullptr;
    G_D3D11_PF_RealDrawTarget(&texture, &resource, &view);
  }
  G_D3D11_ChangeRenderTarget(texture, view, 0);
  PrepareDepthBufferForTarget();
  DrawAreaViewport();
  return 0;
}
