// ZkMaskD3D9: the Direct3D 9 half of the mask screen (ZkMaskDevice.h). Both textures have
// power-of-two sides at least the mask size: the mask screen is a render-target texture in
// the format drawn at the screen depth, the mask image a dynamic texture in the alpha-test
// format with each mask byte in its alpha (MaskBytesToAlphaTexels). The draw target's
// rectangle is copied into the mask screen by StretchRect; the way back is a fixed-function
// quad whose alpha test lets the mask screen's pixel through where the mask byte is 0 (not 0
// when reversed). A mask-source Graph blends by its channel instead.
#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cstring>

#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkBaseImage.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMaskDevice.h"
#include "ZkModel.h"

namespace {

D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9DeviceInfo& Info = g_D3D9DeviceInfo;

// Entries of the texture-format table that the mask uses: the render-target format at the
// screen depth (the mask screen) and the alpha-test format at the screen depth (the image).
constexpr int kMaskColorFormat = 49;
constexpr int kMaskAlphaFormat = 50;

struct D3D9MaskSurfaces {
  int32_t textureWidth, textureHeight;
  IDirect3DTexture9* imageTexture;
  IDirect3DTexture9* screenTexture;
  IDirect3DSurface9* screenSurface;
  IDirect3DTexture9* oldImageTexture;
  IDirect3DTexture9* oldScreenTexture;
  IDirect3DSurface9* oldScreenSurface;
  IDirect3DSurface9* savedTarget;
};
D3D9MaskSurfaces M = {};

template <typename T>
void Drop(T*& object) {
  if (object != nullptr) Call_IUnknown_Release(object);
  object = nullptr;
}

// A viewport over the draw area, sent even when the cache holds the same values.
void DrawAreaViewport() {
  const int32_t* a = g_GraphicsState.drawArea;
  const int32_t force = C.force;
  C.force = 1;
  G_D3D_ApplyViewportRect(a[0], a[1], a[2], a[3]);
  C.force = force;
}

// Sets every byte of the used texels of level 0 to 0; a texture that cannot be locked stays
// as it is.
void ClearImage(IDirect3DTexture9* texture, int format) {
  const ColorFormat* f = G_D3D_GetPresetColorFormat(format);
  D3DLOCKED_RECT locked = {};
  if (f == nullptr || FAILED(Call_IDirect3DTexture9_LockRect_AnyThread(texture, 0, &locked, nullptr, 0, 0))) return;
  const size_t row = size_t(M.textureWidth) * f->bytesPerPixel;
  for (int y = 0; y < M.textureHeight; y++) {
    std::memset(static_cast<uint8_t*>(locked.pBits) + ptrdiff_t(y) * locked.Pitch, 0, row);
  }
  Call_IDirect3DTexture9_UnlockRect_AnyThread(texture, 0, 0);
}

// The draw screen's surface, or null.
IDirect3DSurface9* RealTarget() { return G_D3D_PF_RealDrawTarget(); }

}  // namespace

bool G_D3D_MaskScreenTarget(IDirect3DSurface9** surface) {
  if (g_MaskState.active == 0 || M.screenSurface == nullptr) return false;
  *surface = M.screenSurface;
  return true;
}

int G_D3D_PF_MaskScreenCreateStep0() {
  M.oldImageTexture = M.imageTexture;
  M.oldScreenTexture = M.screenTexture;
  M.oldScreenSurface = M.screenSurface;
  M.imageTexture = nullptr;
  M.screenTexture = nullptr;
  M.screenSurface = nullptr;
  return 0;
}

int G_D3D_PF_MaskScreenCreateStep1(int width, int height) {
  if (!HasD3D9Device() || width <= 0 || height <= 0) return -1;
  if (Info.textureFormats[kMaskColorFormat] == 0) {
    AppendLogTextUTF16LE(ZK_W("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした\n"));
    return -1;
  }
  const int alphaFormat = Info.textureFormats[kMaskAlphaFormat];
  if (alphaFormat == 0) {
    AppendLogTextUTF16LE(ZK_W("マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした\n"));
    return -1;
  }
  M.textureWidth = MaskTextureSide(width);
  M.textureHeight = MaskTextureSide(height);
  if (M.imageTexture == nullptr) {
    if (FAILED(Call_IDirect3DDevice9_CreateTexture(UINT(M.textureWidth), UINT(M.textureHeight), 1, D3DUSAGE_DYNAMIC,
                                                   D3DFORMAT(alphaFormat), D3DPOOL_DEFAULT, &M.imageTexture,
                                                   nullptr)) ||
        M.imageTexture == nullptr) {
      M.imageTexture = nullptr;
      AppendLogTextUTF16LE(ZK_W("マスク用イメージテクスチャの作成に失敗しました\n"));
      return -1;
    }
    ClearImage(M.imageTexture, alphaFormat);
  }
  if (M.screenTexture == nullptr) {
    if (FAILED(Call_IDirect3DDevice9_CreateTexture(UINT(M.textureWidth), UINT(M.textureHeight), 1,
                                                   D3DUSAGE_RENDERTARGET,
                                                   D3DFORMAT(Info.textureFormats[kMaskColorFormat]), D3DPOOL_DEFAULT,
                                                   &M.screenTexture, nullptr)) ||
        M.screenTexture == nullptr) {
      M.screenTexture = nullptr;
      AppendLogTextUTF16LE(ZK_W("マスク用スクリーンテクスチャの作成に失敗しました\n"));
      return -1;
    }
  }
  if (M.screenSurface == nullptr &&
      FAILED(Call_IDirect3DTexture9_GetSurfaceLevel(M.screenTexture, 0, &M.screenSurface))) {
    M.screenSurface = nullptr;
  }
  return 0;
}

int G_D3D_PF_MaskScreenCreateStep2(int oldWidth, int oldHeight) {
  ZkIntRect old = {0, 0, oldWidth, oldHeight};
  G_D3D_PF_MaskUploadImageRect(&old);
  Drop(M.oldImageTexture);
  if (M.oldScreenSurface != nullptr && M.screenSurface != nullptr && oldWidth > 0 && oldHeight > 0) {
    D3D9_FlushBeforeChange();
    G_D3D_EnsureSceneEnded();
    const RECT area = {0, 0, oldWidth, oldHeight};
    Call_IDirect3DDevice9_StretchRect(M.oldScreenSurface, &area, M.screenSurface, &area, D3DTEXF_NONE);
  }
  // The new mask screen takes the old one's place wherever it was bound.
  for (int slot = 0; slot < D3D9_RENDER_TARGETS; slot++) {
    if (M.oldScreenSurface != nullptr && C.renderTargets[slot] == M.oldScreenSurface) {
      G_D3D_ApplyRenderTarget(M.screenSurface, slot);
      if (slot == 0) DrawAreaViewport();
    }
  }
  Drop(M.oldScreenSurface);
  Drop(M.oldScreenTexture);
  return 0;
}

int G_D3D_PF_MaskUploadImageRect(ZkIntRect* rect) {
  const MaskState& m = g_MaskState;
  *rect = ClampMaskRect(rect);
  if (rect->left == rect->right || rect->top == rect->bottom) return 0;
  if (M.imageTexture == nullptr || m.buffer == nullptr) return -1;
  // Never past the mask buffer or the texture.
  rect->right = std::min({rect->right, m.width, M.textureWidth});
  rect->bottom = std::min({rect->bottom, m.height, M.textureHeight});
  if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom) return 0;
  const RECT area = {rect->left, rect->top, rect->right, rect->bottom};
  D3DLOCKED_RECT locked = {};
  if (FAILED(Call_IDirect3DTexture9_LockRect_AnyThread(M.imageTexture, 0, &locked, &area, 0, 0))) return -1;
  MaskBytesToAlphaTexels(m.buffer + ptrdiff_t(rect->top) * m.pitch + rect->left, m.pitch, rect->right - rect->left,
                         rect->bottom - rect->top, Info.textureFormats[kMaskAlphaFormat],
                         static_cast<uint8_t*>(locked.pBits), locked.Pitch);
  Call_IDirect3DTexture9_UnlockRect_AnyThread(M.imageTexture, 0, 0);
  return 0;
}

int G_D3D_PF_MaskPrepareRect(ZkIntRect* rect) {
  if (g_MaskState.active == 0 || M.screenSurface == nullptr) return 0;
  IDirect3DSurface9* target = RealTarget();
  M.savedTarget = target;
  if (target == nullptr || target == M.screenSurface || rect->left >= rect->right || rect->top >= rect->bottom) return 0;
  // What was drawn before reaches the target first.
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneEnded();
  const RECT area = {rect->left, rect->top, rect->right, rect->bottom};
  Call_IDirect3DDevice9_StretchRect(target, &area, M.screenSurface, &area, D3DTEXF_NONE);
  return 0;
}

int G_D3D_PF_MaskApplyRect(ZkIntRect* rect) {
  MaskState& m = g_MaskState;
  if (m.active == 0 || M.screenSurface == nullptr || M.savedTarget == nullptr || !HasD3D9Device()) return 0;
  const GraphRecord* source = nullptr;
  if (m.sourceGraph != 0) {
    source = LookupGraphRecord(m.sourceGraph, 0);
    // A mask-source Graph that is gone is forgotten.
    if (source == nullptr) m.sourceGraph = 0;
  }
  IDirect3DBaseTexture9* sourceTexture = nullptr;
  int sourceWidth = M.textureWidth, sourceHeight = M.textureHeight;
  if (source != nullptr) {
    const GraphDrawTile* tile = source->body != nullptr && source->drawTileCount > 0 ? &source->drawTiles[0] : nullptr;
    sourceTexture = tile != nullptr ? D3D9_DrawTileTexture(*tile) : nullptr;
    if (sourceTexture == nullptr || tile->tile->textureWidth <= 0 || tile->tile->textureHeight <= 0) return 0;
    sourceWidth = tile->tile->textureWidth;
    sourceHeight = tile->tile->textureHeight;
  }

  G_D3D_ApplyRenderTarget(M.savedTarget, 0);
  G_D3D_EnsureSceneBegun();
  const int32_t zEnable = C.zEnable;
  G_D3D_ApplyZEnable(0);
  G_D3D_ClearVertexShader(0);
  G_D3D_ClearPixelShader(0);
  G_D3D_ApplyVertexBuffer(nullptr, 0);
  G_D3D_ApplyIndexBuffer(nullptr);
  DrawAreaViewport();

  D3D9UserBlendInfo blend;
  std::memset(&blend, 0, sizeof blend);
  blend.alphaTestEnable = source == nullptr ? 1 : 0;
  blend.alphaRef = 0;
  blend.alphaFunc = m.reverse != 0 ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
  blend.alphaBlendEnable = source == nullptr ? 0 : 1;
  blend.srcBlend = source == nullptr ? -1 : D3DBLEND_SRCALPHA;
  blend.destBlend = source == nullptr ? -1 : D3DBLEND_INVSRCALPHA;
  blend.blendOp = source == nullptr ? -1 : D3DBLENDOP_ADD;
  blend.separateAlphaEnable = 0;
  blend.srcBlendAlpha = blend.destBlendAlpha = blend.blendOpAlpha = -1;
  blend.textureFactor = 0xFFFFFFFFu;
  blend.stageCount = 3;
  for (D3D9StageEntry& s : blend.stages) s = D3D9StageEntry{nullptr, -1, -1, -1, -1, -1, -1, -1, -1};
  blend.stages[0] = D3D9StageEntry{M.screenTexture, 0, -1, D3DTA_CURRENT, -1, D3DTOP_SELECTARG1,
                                   D3DTA_TEXTURE,   -1, D3DTOP_SELECTARG1};
  if (source == nullptr) {
    blend.stages[1] = D3D9StageEntry{M.imageTexture, 1, -1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1,
                                     D3DTA_CURRENT,  -1, D3DTOP_SELECTARG1};
  } else if (m.reverse != 0) {
    blend.stages[1] = D3D9StageEntry{sourceTexture, 1, -1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1,
                                     D3DTA_CURRENT, -1, D3DTOP_SELECTARG1};
  } else {
    blend.stages[1] = D3D9StageEntry{sourceTexture, 1, -1, D3DTA_TFACTOR, D3DTA_TEXTURE, D3DTOP_SUBTRACT,
                                     D3DTA_CURRENT, -1, D3DTOP_SELECTARG1};
  }
  blend.stages[2] = D3D9StageEntry{nullptr, 0, -1, D3DTA_TEXTURE, -1, D3DTOP_DISABLE, D3DTA_TEXTURE, -1, D3DTOP_DISABLE};
  G_D3D_ApplyUserBlend(&blend, 0, 0, 0);

  const int channel = m.sourceChannel >= 0 && m.sourceChannel < 4 ? m.sourceChannel : 0;
  if (source != nullptr && channel != 0 && g_GraphicsState.shadersAvailable != 0) {
    G_D3D_ApplyPixelShader(m.reverse != 0 ? Info.maskGraphReversePS[channel] : Info.maskGraphPS[channel], 1);
  }

  MaskQuadVertex quad[4];
  MaskQuadVertices(*rect, M.textureWidth, M.textureHeight, sourceWidth, sourceHeight, quad);
  G_D3D_EnsureSceneBegun();
  G_D3D_ApplyFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
  Call_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(MaskQuadVertex));
  g_GraphicsState.drawCallsThisFrame++;

  G_D3D_EnsureSceneEnded();
  G_D3D_EnsureSceneBegun();
  G_D3D_ApplyZEnable(zEnable);
  G_D3D_ApplyRenderTarget(M.screenSurface, 0);
  DrawAreaViewport();
  return 0;
}

int G_D3D_PF_MaskReleaseSurfaces() {
  // Never leave a released mask screen bound: the current one, or one a growth set aside
  // and never finished (its device step failed).
  for (int slot = 0; slot < D3D9_RENDER_TARGETS; slot++) {
    IDirect3DSurface9* bound = C.renderTargets[slot];
    if (bound != nullptr && (bound == M.screenSurface || bound == M.oldScreenSurface)) {
      IDirect3DSurface9* real = slot == 0 ? RealTarget() : nullptr;
      if (slot != 0 || real != nullptr) G_D3D_ApplyRenderTarget(real, slot);
    }
  }
  Drop(M.oldImageTexture);
  Drop(M.oldScreenSurface);
  Drop(M.oldScreenTexture);
  Drop(M.imageTexture);
  Drop(M.screenSurface);
  Drop(M.screenTexture);
  M.savedTarget = nullptr;
  return 0;
}

int G_D3D_PF_MaskRestoreTarget() {
  if (!HasD3D9Device()) return 0;
  GHw_FlushVertexBatch(0);
  if (g_ModelState.heldBackModel != nullptr) VQ7_FlushDrawPack();
  IDirect3DSurface9* target = nullptr;
  if (!G_D3D_MaskScreenTarget(&target)) target = RealTarget();
  if (target != nullptr) G_D3D_ApplyRenderTarget(target, 0);
  PrepareDepthBufferForTarget();
  DrawAreaViewport();
  return 0;
}
