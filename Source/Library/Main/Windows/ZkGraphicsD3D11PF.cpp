// ZkGraphicsD3D11PF: the Direct3D 11 twins of the dispatch layer that are neither drawing
// nor texture making: clears, fills and copies, pixel read-back and locks, the draw target,
// the extra render targets and the depth buffer, the draw area and the projection constants,
// draw-state forwards into the state cache, the blend Graph, fog, the full re-apply, user
// shaders and buffers, and the shadow maps' textures and constants.
// Depends on: the call wrappers, the state cache and its setters, the draw set-up, the
// shader blit and read-back, the graphics core's state and Graph records.
#include "Windows/ZkGraphicsD3D11PF.h"

#include <cstring>

#include "ZkBaseImage.h"
#include "ZkGraphics.h"
#include "ZkMaskDevice.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsGraph.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11PF.cpp"

namespace {

D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;

// The Graphs the back end bound to each render-target slot (for the resolve of a
// multisampled Graph when it is replaced).
struct TargetSlotRecord {
  // Handles are kept rather than record pointers, so a Graph deleted while bound simply fails the
  // later lookup and is not resolved. 0 means the slot holds no Graph.
  int32_t handle[D3D11_RENDER_TARGETS];
  // The cube face that was bound, 0 for a plain Graph. It is stored here because the graphics
  // core's own slot already describes the new target when the old Graph comes to be resolved.
  int32_t face[D3D11_RENDER_TARGETS];
};
// Slot 0 is written by both G_D3D11_SwitchDrawTarget and G_D3D11_PF_ResolveScreen, the higher
// slots by the latter. Each change of a Graph binding has to update this record too, or the next
// change would resolve the wrong Graph or face.
TargetSlotRecord g_targetSlots = {};

// The read-back texture of the draw-screen lock.
ID3D11Texture2D* g_lockTexture = nullptr;

// The last whole read-back of a draw target, which answers ReadScreenPixel while no texture
// has been written since (D3D11TextureWriteCount): a program that reads the screen pixel by
// pixel pays one read-back, not one per pixel. Any draw, clear, copy, upload, present,
// swap-chain or device change moves the count on, and the next read takes a fresh copy.
struct ScreenCopy {
  // Dropped at the start of a new read-back and set again at its very end, so a copy that failed
  // half way cannot answer a pixel read.
  int32_t valid;
  ID3D11Texture2D* texture;  // compared only: which target, face and level were read
  int32_t face;
  int32_t mip;
  uint64_t writeCount;  // the count when the copy was taken
  ColorFormat format;
  int32_t width;
  int32_t height;
  // Width times bytes per pixel, without the padding that a mapped texture may have at the end of
  // its rows.
  size_t rowBytes;
  uint8_t* pixels;  // height rows of rowBytes
  // Bytes allocated at pixels, which can be more than the present copy uses: the buffer grows for
  // a larger target and is kept for a smaller one.
  size_t capacity;
};
ScreenCopy g_screenCopy = {};

// The target-alpha flag (the only draw target is a texture Graph with an alpha channel).
int32_t g_targetAlpha = 0;

// Draws are collected in a batch and sent later. Code that changes a binding or constant, or reads
// a target, must call this first; otherwise queued draws would land in the wrong target, use the
// new state, or be missing from the pixels read.
void Flush() { D3D11Batch_FlushAll(); }

// Null for a null Graph, one without a body and one without draw tiles. A non-null result
// therefore also proves that graph, graph->body and drawTiles[0] can be used, and the callers
// below rely on that.
const D3D11TileDevice* FirstTileDevice(const GraphRecord* graph) {
  if (graph == nullptr || graph->body == nullptr || graph->drawTileCount < 1) return nullptr;
  return D3D11_TileDevice(graph->drawTiles[0].tile);
}

// At least 1, because the result serves as the stride of the view array and as the level count in
// subresource numbers.
int32_t BodyMips(const GraphImageBody* body) { return body->mipLevels > 1 ? body->mipLevels : 1; }

// The render-target view of a Graph's first tile for (face, mip), or null.
ID3D11RenderTargetView* GraphTargetView(const GraphRecord* graph, int32_t face, int32_t mip) {
  const D3D11TileDevice* d = FirstTileDevice(graph);
  if (d == nullptr || d->renderTargetViews == nullptr) return nullptr;
  const int32_t faces = graph->body->request.cubeMap ? 6 : 1, mips = BodyMips(graph->body);
  if (face < 0 || face >= faces || mip < 0 || mip >= mips) return nullptr;
  // The views lie face by face, with the mip levels of a face side by side: in a cube Graph with 4
  // levels, face 2 and mip 1 is view 2 * 4 + 1 = 9. The range test above turns a bad face or level
  // into a null view, not a read past the array.
  return d->renderTargetViews[face * mips + mip];
}

// The texture a Graph's view of (face, mip) draws into.
ID3D11Texture2D* GraphTargetTexture(const GraphRecord* graph, int32_t mip) {
  const D3D11TileDevice* d = FirstTileDevice(graph);
  if (d == nullptr) return nullptr;
  // Only the top level of a multisampled Graph is drawn multisampled; its lower levels, and Graphs
  // without multisampling, are drawn straight into the plain texture.
  return d->multisampleTexture != nullptr && mip == 0 ? d->multisampleTexture : d->texture;
}

// Brings a multisampled Graph's drawing into the texture that draws read.
void ResolveGraph(const GraphRecord* graph, int32_t face) {
  const D3D11TileDevice* d = FirstTileDevice(graph);
  if (d == nullptr || d->multisampleTexture == nullptr || d->texture == nullptr) return;
  const DXGI_FORMAT format = DXGI_FORMAT(E.formats.format[graph->body->formatIndex]);
  // The target is mip 0 of the given face, so the subresource is face times the level count: face
  // 2 of a Graph with 4 levels gives 8. The multisampled source has one subresource to read,
  // number 0.
  const UINT sub = D3D11CalcSubresource(0, UINT(face), UINT(BodyMips(graph->body)));
  Call_ID3D11DeviceContext_ResolveSubresource(d->texture, sub, d->multisampleTexture, 0, format);
}

// The back buffer the draws go to without a Graph: the sub back buffer when it exists.
void ScreenTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view, ID3D11ShaderResourceView** resource) {
  // Callers that need no shader view pass null for resource. The texture and view handed back can
  // themselves be null, so callers test them before use.
  if (E.subBackBuffer != nullptr) {
    *texture = E.subBackBuffer;
    *view = E.subBackBufferRTV;
    if (resource) *resource = E.subBackBufferSRV;
  } else {
    *texture = E.outputs[0].backBuffer;
    *view = E.outputs[0].renderTargetView;
    if (resource) *resource = E.outputs[0].shaderResourceView;
  }
}

// Maps 0..255 to the 0..1 floats that a render-target clear takes: 255 becomes 1.0 and 51 becomes
// 0.2.
void ColorOf(int r, int g, int b, int a, FLOAT out[4]) {
  out[0] = float(r) / 255.0f;
  out[1] = float(g) / 255.0f;
  out[2] = float(b) / 255.0f;
  out[3] = float(a) / 255.0f;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Clear, fill, copy

int G_D3D11_PF_ClearDrawTargets(const ZkIntRect* rect) {
  // Clears the bound targets to the core's clear colour. The result is -1 without a device or when
  // a rectangle clear failed somewhere; such a failure does not stop the loop, so the later slots
  // are still cleared.
  if (!HasD3D11Device()) return -1;
  const GraphicsState& g = g_GraphicsState;
  FLOAT color[4];
  ColorOf(g.clearColor[0], g.clearColor[1], g.clearColor[2], g.clearColor[3], color);
  // A rectangle, cut to the draw target, is cleared in every target; the depth buffer is then
  // left as it is (a depth view clears whole or not at all).
  D3D11_RECT area = {};
  if (rect != nullptr) {
    area.left = rect->left;
    area.top = rect->top;
    area.right = rect->right < g.drawTargetWidth ? rect->right : g.drawTargetWidth;
    area.bottom = rect->bottom < g.drawTargetHeight ? rect->bottom : g.drawTargetHeight;
    // A rectangle with nothing left after the cut is a success with no work. With a target 640
    // wide, 600..700 becomes 600..640 and is cleared, while 650..700 becomes 650..640 and ends
    // here.
    if (area.right <= area.left || area.bottom <= area.top) return 0;
  }
  int result = 0;
  for (int32_t slot = 0; slot < RENDER_TARGET_SLOTS; slot++) {
    const RenderTargetSlot& target = g.renderTargets[slot];
    GraphRecord* graph = LookupGraphRecord(target.handle, 0);
    // The higher slots can hold Graphs and nothing else, so one without a Graph is empty. Slot 0
    // without a Graph still means something: a shadow map, the current-size target or the screen.
    if (slot > 0 && graph == nullptr) continue;
    Flush();
    ID3D11RenderTargetView* view = nullptr;
    if (slot == 0 && graph == nullptr) {
      if (ShadowMapRecord* map = LookupShadowMapRecord(target.handle, 0)) {
        if (D3D11ShadowMapArea* mapArea = D3D11_ShadowMapDevice(map)) {
          view = mapArea->renderTargetView;
          // NOTE: a map is drawn with its own depth buffer, which the clear of the default
          // one below does not reach; left as it was, a depth-tested pass would draw nothing.
          if (mapArea->depthStencilView != nullptr && rect == nullptr) {
            Call_ID3D11DeviceContext_ClearDepthStencilView(mapArea->depthStencilView,
                                                           D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
          }
        }
      } else if (target.handle == DRAW_SCREEN_CURRENT_SIZE) {
        // This handle finds neither a Graph nor a shadow map, so the view already bound in the
        // cache is the one to clear.
        view = C.renderTargetView[slot];
      } else {
        ID3D11Texture2D* texture;
        ScreenTarget(&texture, &view, nullptr);
      }
    } else {
      view = GraphTargetView(graph, target.surface, target.mip);
    }
    // A target without a view is passed over and does not count as a failure.
    if (view == nullptr) continue;
    if (rect == nullptr) {
      Call_ID3D11DeviceContext_ClearRenderTargetView(view, color);
    } else if (Call_ClearRenderTargetRect(view, color, area) != 0) {
      result = -1;
    }
  }
  if (rect == nullptr) G_D3D11_ClearDepthTarget(C.depthView);
  return result;
}

// Returns 0 after filling, -1 without a device or a usable Graph, and 2 for a Graph that is not
// drawable. Such a Graph cannot be cleared on the device, and the separate code lets the caller
// tell this from an error.
int G_D3D11_PF_FillGraphColor(GraphRecord* graph, int red, int green, int blue, int alpha) {
  if (!HasD3D11Device()) return -1;
  if (graph == nullptr || graph->body == nullptr) return -1;
  if (!graph->body->request.drawable) return 2;
  Flush();
  FLOAT color[4];
  ColorOf(red, green, blue, alpha, color);
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    const D3D11TileDevice* d = D3D11_TileDevice(graph->drawTiles[i].tile);
    // View 0 is face 0, mip 0. The clear runs over the whole texture of each draw tile, so the
    // other faces and levels keep their contents.
    if (d != nullptr && d->renderTargetViews != nullptr && d->renderTargetViews[0] != nullptr) {
      Call_ID3D11DeviceContext_ClearRenderTargetView(d->renderTargetViews[0], color);
    }
  }
  return 0;
}

// Copies a rectangle of the source Graph, or of the screen when there is none, to (destX, destY)
// in dest. A drawable destination is drawn to by a shader blit; one that is not goes through
// memory, by a read-back lock and an image upload.
int G_D3D11_PF_CopyGraphRect(GraphRecord* dest, GraphRecord* src, int srcHandle, int srcFace, int srcMip, int,
                             int, int left, int top, int right, int bottom, int destX, int destY) {
  if (!HasD3D11Device()) return -1;
  Flush();
  if (dest == nullptr || dest->body == nullptr) return -1;
  if (!dest->body->request.drawable) {
    BaseImage image;
    const ZkIntRect rect = {left, top, right, bottom};
    // The image describes the locked pixels and owns none itself, so the unlock has to wait until
    // the blit below has read them.
    if (LockDrawScreenPixels(&rect, &image, srcHandle, srcFace, srcMip, 0, 0) < 0) return -1;
    // The locked image starts at the rectangle's own corner, so the source area is counted from 0
    // again: left 10 and right 50 become 0..40.
    const ZkIntRect all = {0, 0, right - left, bottom - top};
    BltImageToGraphCore(&all, destX, destY, dest->header.handle, &image, nullptr, 0, 0, 0, 0);
    UnlockDrawScreenPixels();
    return 0;
  }
  ID3D11Texture2D* sourceTexture = nullptr;
  ID3D11ShaderResourceView* sourceView = nullptr;
  int32_t sourceX = 0, sourceY = 0;
  // The blit samples its source through a shader view, so the source is the texture that belongs
  // to that view. A null or tile-less src gives no device here and selects the screen.
  if (const D3D11TileDevice* s = FirstTileDevice(src)) {
    sourceTexture = s->texture;
    sourceView = s->shaderResourceView;
    sourceX = src->drawTiles[0].srcX;
    sourceY = src->drawTiles[0].srcY;
  } else {
    ID3D11RenderTargetView* unused;
    ScreenTarget(&sourceTexture, &unused, &sourceView);
  }
  const D3D11TileDevice* d = FirstTileDevice(dest);
  // The destination is face 0, mip 0. View and texture are asked for with the same level, so that
  // they name the same surface.
  ID3D11RenderTargetView* destView = GraphTargetView(dest, 0, 0);
  ID3D11Texture2D* destTexture = GraphTargetTexture(dest, 0);
  if (sourceTexture == nullptr || sourceView == nullptr || d == nullptr || destView == nullptr) return 0;
  // Both rectangles in their textures: a Graph cut from a larger one starts inside its tile.
  const RECT from = {left + sourceX, top + sourceY, right + sourceX, bottom + sourceY};
  // With a destination Graph that starts at x 64 inside its tile, destX 10 and a rectangle 40
  // wide, the draw covers 74..114. The size is taken from the source rectangle, so the copy does
  // not scale.
  const int32_t toX = destX + dest->drawTiles[0].srcX, toY = destY + dest->drawTiles[0].srcY;
  const RECT to = {toX, toY, toX + (right - left), toY + (bottom - top)};
  G_D3D11_DrawTextureWithShader(sourceTexture, sourceView, &from, destTexture, destView, &to, 0, 0, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Read-back and locks

int G_D3D11_PF_LockDrawScreen(const ZkIntRect* rect, BaseImage* image, int, GraphRecord* graph, int face, int mip,
                              int, int tile) {
  // NOTE: the graphics core passes the mip level in the third-last place (the dispatcher's
  // read-only slot); every lock here is for reading.
  if (!HasD3D11Device()) return -1;
  // The pixels must include the draws still in the batch, so these go out before the texture is
  // read.
  Flush();
  ID3D11Texture2D* texture = nullptr;
  if (graph != nullptr) {
    // One lock covers one tile, and its rectangle is applied to that tile's texture as it stands.
    if (graph->body == nullptr || tile < 0 || tile >= graph->drawTileCount) return -1;
    const D3D11TileDevice* d = D3D11_TileDevice(graph->drawTiles[tile].tile);
    // At mip 0 the newest drawing is in the multisampled texture; the plain one receives it at a
    // resolve, so reading the plain one here could give older pixels.
    if (d != nullptr) texture = d->multisampleTexture != nullptr && mip == 0 ? d->multisampleTexture : d->texture;
  } else {
    ID3D11RenderTargetView* view;
    ScreenTarget(&texture, &view, nullptr);
  }
  // One lock exists at a time. A second lock ends the first, and the pixels handed out by the
  // first must not be used afterwards.
  if (g_lockTexture != nullptr) G_D3D11_PF_UnlockDrawScreen();
  RECT area = {};
  if (rect != nullptr) area = RECT{rect->left, rect->top, rect->right, rect->bottom};
  // A null rectangle asks for the whole level. On failure g_lockTexture is set back to null, so a
  // following unlock has nothing to unmap or release.
  if (texture == nullptr ||
      G_D3D11_ReadBackTexture(texture, face, mip, rect != nullptr ? &area : nullptr, image, &g_lockTexture) != 0) {
    g_lockTexture = nullptr;
    AppendLogTextW(ZK_W("描画対象バッファのロックに失敗しました\n"));
    return -1;
  }
  return 0;
}

// Does nothing when no lock is held. Once the device is gone the unmap is left out, since it goes
// through the device context, but the texture reference is still given up.
int G_D3D11_PF_UnlockDrawScreen() {
  if (g_lockTexture != nullptr) {
    if (HasD3D11Device()) Call_ID3D11DeviceContext_Unmap(g_lockTexture, 0);
    Call_ID3D11Texture2D_Release(g_lockTexture);
    g_lockTexture = nullptr;
  }
  return 0;
}

namespace {

// Reads the whole (face, mip) of the texture back into the screen copy; 0 or -1.
int TakeScreenCopy(ID3D11Texture2D* texture, int32_t face, int32_t mip) {
  ScreenCopy& copy = g_screenCopy;
  // The old copy is dropped before the read-back because its buffer may be freed or overwritten
  // below, even if the new copy then fails.
  copy.valid = 0;
  BaseImage image = {};
  ID3D11Texture2D* staging = nullptr;
  if (G_D3D11_ReadBackTexture(texture, face, mip, nullptr, &image, &staging) != 0) return -1;
  const size_t rowBytes = size_t(image.width) * image.format.bytesPerPixel;
  const size_t bytes = rowBytes * size_t(image.height);
  int result = -1;
  // A mapped row can be longer than its pixels: 100 pixels of 4 bytes fill 400 bytes while the
  // pitch may be 512. A pitch below the pixel bytes would make the row copy run into the next row,
  // so it is refused.
  if (image.width > 0 && image.height > 0 && image.pixels != nullptr && size_t(image.pitch) >= rowBytes) {
    // The old pixels are about to be replaced, so the buffer is freed and allocated anew without
    // saving them. If that fails, both pointer and capacity are cleared and the next read tries
    // again.
    if (copy.capacity < bytes) {
      if (copy.pixels != nullptr) MemFree(copy.pixels);
      copy.pixels = static_cast<uint8_t*>(ZK_ALLOC(bytes));
      copy.capacity = copy.pixels != nullptr ? bytes : 0;
    }
    if (copy.pixels != nullptr) {
      for (int32_t row = 0; row < image.height; row++) {
        std::memcpy(copy.pixels + size_t(row) * rowBytes,
                    static_cast<const uint8_t*>(image.pixels) + size_t(row) * size_t(image.pitch), rowBytes);
      }
      result = 0;
    }
  }
  // Reached with and without a usable image, so the staging texture is unmapped and released
  // before the failure is returned.
  Call_ID3D11DeviceContext_Unmap(staging, 0);
  Call_ID3D11Texture2D_Release(staging);
  if (result != 0) return -1;
  copy.texture = texture;
  copy.face = face;
  copy.mip = mip;
  copy.format = image.format;
  copy.width = image.width;
  copy.height = image.height;
  copy.rowBytes = rowBytes;
  // Taken after the read-back's own copy, map and release, which count as writes too.
  copy.writeCount = D3D11TextureWriteCount();
  copy.valid = 1;
  return 0;
}

}  // namespace

// Frees the buffer and clears the whole key, so the next G_D3D11_PF_ReadScreenPixel takes a new
// copy.
void G_D3D11_ForgetScreenCopy() {
  if (g_screenCopy.pixels != nullptr) MemFree(g_screenCopy.pixels);
  g_screenCopy = ScreenCopy{};
}

// Answers from the screen copy when it still matches the draw target and takes a new copy
// otherwise. The batch must be flushed before the comparison: a queued draw has not moved the
// write count yet, and the old copy would look current.
int G_D3D11_PF_ReadScreenPixel(int x, int y) {
  if (!HasD3D11Device()) return -1;
  // Queued draws land first (and move the write count on).
  Flush();
  const RenderTargetSlot& target = g_GraphicsState.renderTargets[0];
  GraphRecord* graph = LookupGraphRecord(target.handle, 0);
  const int32_t face = graph ? target.surface : 0, mip = graph ? target.mip : 0;
  // The texture the draw-screen lock reads: the Graph's first tile, else the screen's.
  ID3D11Texture2D* texture = nullptr;
  if (graph != nullptr) {
    if (graph->body == nullptr || graph->drawTileCount < 1) return -1;
    const D3D11TileDevice* d = D3D11_TileDevice(graph->drawTiles[0].tile);
    if (d != nullptr) texture = d->multisampleTexture != nullptr && mip == 0 ? d->multisampleTexture : d->texture;
  } else {
    ID3D11RenderTargetView* view;
    ScreenTarget(&texture, &view, nullptr);
  }
  const ScreenCopy& copy = g_screenCopy;
  // The address alone does not identify a texture, since a new one can be made where an old one
  // was released, and it says nothing about new contents. The write count settles both.
  const bool current = copy.valid && copy.texture == texture && copy.face == face && copy.mip == mip &&
                       copy.writeCount == D3D11TextureWriteCount();
  if (!current && (texture == nullptr || TakeScreenCopy(texture, face, mip) != 0)) {
    AppendLogTextW(ZK_W("描画対象バッファのロックに失敗しました\n"));
    return -1;
  }
  // Tested after the copy is in place because the limits are those of the copied mip level, which
  // can be smaller than the Graph.
  if (x < 0 || y < 0 || x >= copy.width || y >= copy.height) return -1;
  // Rows are packed in the copy, so the mapped pitch plays no part. At 640 pixels of 4 bytes, x 3
  // and y 2 is byte 2 * 2560 + 3 * 4 = 5132.
  const uint8_t* pixel = copy.pixels + size_t(y) * copy.rowBytes + size_t(x) * copy.format.bytesPerPixel;
  return int(G_D3D11_ReadBackPixelColor(&copy.format, pixel));
}

// ---------------------------------------------------------------------------------------
// Draw targets and depth

void D3D11_ClearBlendTexture() {
  // With no blend texture set there is nothing to undo, except during a refresh, when the flags
  // have to be raised again whatever the cache holds.
  if (C.blendTexture == nullptr && !C.refresh) return;
  // The queued draws were made with the blend texture and must go out while it is still set. A
  // refresh passes over this step.
  if (!C.refresh) Flush();
  C.textureChanged = 1;
  // Raised only when a texture really goes away; during a refresh with none set, the presence has
  // not changed.
  if (C.blendTexture != nullptr) C.presenceChanged = 1;
  C.stateChanged = 1;
  C.blendTexture = nullptr;
  C.blendTextureView = nullptr;
}

int G_D3D11_PF_ApplyDrawScreen(GraphRecord* newGraph, GraphRecord* prevGraph, ShadowMapRecord* shadowMap) {
  return G_D3D11_SwitchDrawTarget(newGraph, prevGraph, shadowMap);
}

// Hands out the shader-readable form of the target in slot 0. Two things differ from
// G_D3D11_SwitchDrawTarget: a mask in effect is ignored, so the target behind the mask screen is
// returned, and a multisampled Graph gives its plain texture. False means that the texture or its
// target view is missing; resource is not tested and may be null.
bool G_D3D11_PF_RealDrawTarget(ID3D11Texture2D** texture, ID3D11ShaderResourceView** resource,
                               ID3D11RenderTargetView** view) {
  const RenderTargetSlot& slot = g_GraphicsState.renderTargets[0];
  if (D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(LookupShadowMapRecord(slot.handle, 0))) {
    *texture = area->colorTexture;
    *resource = area->shaderResourceView;
    *view = area->renderTargetView;
  } else if (const GraphRecord* graph = LookupGraphRecord(slot.handle, 0)) {
    const D3D11TileDevice* d = FirstTileDevice(graph);
    if (d == nullptr) return false;
    *texture = d->texture;
    *resource = d->shaderResourceView;
    *view = GraphTargetView(graph, slot.surface, slot.mip);
  } else {
    ScreenTarget(texture, view, resource);
  }
  return *texture != nullptr && *view != nullptr;
}

// Moves slot 0 to a new target. The order matters: queued draws go to the old target first, the
// pixel stage lets go of its textures, the old Graph is resolved, and only then are the new target
// and a depth buffer for it bound.
int G_D3D11_SwitchDrawTarget(GraphRecord* newGraph, GraphRecord* prevGraph, ShadowMapRecord* shadowMap) {
  if (!HasD3D11Device()) return -1;
  Flush();
  D3D11_ClearBlendTexture();
  // Direct3D 11 does not let a texture be a shader input and a render target at once. The new
  // target may be a texture that the last draw read, so the whole range of pixel views is emptied
  // before it is bound.
  ID3D11ShaderResourceView* none[D3D11_PS_VIEW_SLOTS] = {};
  G_D3D11_ChangePSShaderResources(0, D3D11_PS_VIEW_SLOTS, none);
  // The draw texture stays in the cache, but its view is gone from the pixel stage: the
  // next draw must set the views up again.
  if (C.drawTexture != nullptr) {
    C.textureChanged = 1;
    C.stateChanged = 1;
  }
  // The face comes from the record of what was bound, as renderTargets[0] already names the new
  // target.
  if (prevGraph != nullptr) ResolveGraph(prevGraph, g_targetSlots.face[0]);

  // While a mask is in effect the draws land in the mask screen.
  const RenderTargetSlot& slot = g_GraphicsState.renderTargets[0];
  ID3D11Texture2D* texture = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  // Nothing is left to do in this branch: the call itself has filled in texture and view with the
  // mask screen.
  if (G_D3D11_MaskScreenTarget(&texture, &view)) {
  } else if (D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(shadowMap)) {
    texture = area->colorTexture;
    view = area->renderTargetView;
  } else if (newGraph != nullptr) {
    texture = GraphTargetTexture(newGraph, slot.mip);
    view = GraphTargetView(newGraph, slot.surface, slot.mip);
  } else {
    ScreenTarget(&texture, &view, nullptr);
  }
  // Written from newGraph even when a mask took over the binding. A shadow map or the screen is
  // recorded as 0, so nothing is looked up for a resolve later.
  g_targetSlots.handle[0] = newGraph != nullptr ? newGraph->header.handle : 0;
  g_targetSlots.face[0] = newGraph != nullptr ? slot.surface : 0;
  G_D3D11_ChangeRenderTarget(texture, view, 0);
  // Done after the target change, since the depth buffer is chosen for the new slot 0. Null means
  // that no particular view is asked for and the normal choice applies.
  G_D3D11_PF_ApplyDepthBuffer(nullptr);
  return 0;
}

// Puts a Graph into one render-target slot, or empties the slot when the handle finds none. In
// both cases the Graph bound there before is resolved first, so that its drawing can be read as a
// texture.
int G_D3D11_PF_ResolveScreen(int slot, int graph, int face, int mip) {
  if (!g_GraphicsState.shadersAvailable || !HasD3D11Device()) return -1;
  if (slot < 0 || slot >= D3D11_RENDER_TARGETS) return -1;
  Flush();
  D3D11_ClearBlendTexture();
  if (GraphRecord* previous = LookupGraphRecord(g_targetSlots.handle[slot], 0)) {
    ResolveGraph(previous, g_targetSlots.face[slot]);
  }
  if (GraphRecord* record = LookupGraphRecord(graph, 0)) {
    // Refused before anything is bound or recorded, so the slot keeps its previous target.
    if (record->body == nullptr || !record->body->request.drawable) return -1;
    G_D3D11_ChangeRenderTarget(GraphTargetTexture(record, mip), GraphTargetView(record, face, mip), slot);
    g_targetSlots.handle[slot] = graph;
    g_targetSlots.face[slot] = face;
    // The depth buffer is chosen for slot 0 alone; the other slots have no say in it.
    if (slot == 0) PrepareDepthBufferForTarget();
    return 0;
  }
  // The core's slot, the record here and the device binding are emptied together. If the record
  // kept its handle, the next change of this slot would resolve a Graph that is no longer bound.
  g_GraphicsState.renderTargets[slot] = RenderTargetSlot{0, 0, 0};
  g_targetSlots.handle[slot] = 0;
  g_targetSlots.face[slot] = 0;
  G_D3D11_ChangeRenderTarget(nullptr, nullptr, slot);
  return 0;
}

// Chooses the depth buffer for slot 0. First comes a shadow map's own depth, then the view passed
// in, then the depth Graph set in the core if its size fits, then the target Graph's own depth,
// and last the default one. If none fits, no depth buffer is bound.
int G_D3D11_PF_ApplyDepthBuffer(void* depthStencilView) {
  if (!HasD3D11Device()) return -1;
  const GraphicsState& g = g_GraphicsState;
  const RenderTargetSlot& target = g.renderTargets[0];
  ID3D11Texture2D* texture = nullptr;
  ID3D11DepthStencilView* view = nullptr;
  // The own depth of a Graph for the draw target's mip level; false when it has none.
  auto graphDepth = [&](const GraphRecord* graph) {
    // Writes texture and view only when it returns true, so a failed try leaves the choice open
    // for the next candidate.
    const D3D11TileDevice* d = FirstTileDevice(graph);
    if (d == nullptr || d->depthTexture == nullptr || d->depthStencilViews == nullptr) return false;
    // A mip level outside the Graph's range counts as level 0, and a level without a view of its
    // own uses that of level 0. This matters for a separate depth Graph, which may have fewer
    // levels than the target.
    const int32_t mip = target.mip >= 0 && target.mip < BodyMips(graph->body) ? target.mip : 0;
    texture = d->depthTexture;
    view = d->depthStencilViews[mip] != nullptr ? d->depthStencilViews[mip] : d->depthStencilViews[0];
    return true;
  };
  if (D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(LookupShadowMapRecord(target.handle, 0))) {
    texture = area->depthTexture;
    view = area->depthStencilView;
  } else if (depthStencilView != nullptr) {
    // The texture stays null here, as the caller hands over the view alone.
    view = static_cast<ID3D11DepthStencilView*>(depthStencilView);
  } else {
    const GraphRecord* s = LookupGraphRecord(target.handle, 0);
    const GraphRecord* d = LookupGraphRecord(g.depthBufferGraph, 0);
    if (s == nullptr) {
      // For the screen a depth Graph has to match the target size exactly; anything else falls
      // back to the default depth buffer.
      if (!(d != nullptr && d->width == g.drawTargetWidth && d->height == g.drawTargetHeight && graphDepth(d))) {
        texture = C.depthTexture;
        // For a Graph target a larger depth Graph will do: one of 512 x 512 serves a 256 x 256
        // target. The default buffer below must have exactly the target's size, so a 256 x 256
        // Graph without depth does not get a 640 x 480 one.
        view = C.depthView;
      }
    } else if (!(d != nullptr && d->width >= s->width && d->height >= s->height && graphDepth(d)) && !graphDepth(s)) {
      if (C.depthWidth == s->width && C.depthHeight == s->height) {
        texture = C.depthTexture;
        view = C.depthView;
      }
    }
  }
  // Both are still null when no candidate fitted, which takes the old depth buffer away. Leaving
  // it bound could pair it with a target of another size.
  G_D3D11_ChangeDepthStencilTarget(texture, view);
  return 0;
}

int G_D3D11_PF_AfterDrawScreenChange(int handle) {
  if (handle == DRAW_SCREEN_FRONT) GraphicsPF_StartFrontScreenTimer();
  return 0;
}

int G_D3D11_PF_PrepareSubBackBuffer() {
  if (IsFullScreenMode()) G_D3D11_SetupSubBackBuffer();
  return 0;
}

void G_D3D11_PF_UpdateTargetAlphaFlag() {
  const GraphicsState& g = g_GraphicsState;
  // Starts as set, and each condition that does not hold clears it: a second render target, a
  // screen handle, or a Graph that is not a texture with alpha.
  int32_t flag = 1;
  for (int32_t slot = 1; slot < RENDER_TARGET_SLOTS; slot++) {
    if (g.renderTargets[slot].handle != 0) flag = 0;
  }
  const int32_t handle = g.renderTargets[0].handle;
  if (handle == DRAW_SCREEN_FRONT || handle == DRAW_SCREEN_OTHER1 || handle == DRAW_SCREEN_BACK ||
      handle == DRAW_SCREEN_OTHER2) {
    flag = 0;
  }
  const GraphRecord* graph = LookupGraphRecord(handle, 0);
  if (graph == nullptr || graph->body == nullptr || !graph->body->request.texture || !graph->body->request.alpha) {
    flag = 0;
  }
  // The flags are raised only on a real change, so calling this after each target change does not
  // force a new draw set-up.
  if (flag != g_targetAlpha) {
    g_targetAlpha = flag;
    C.presenceChanged = 1;
    g_GraphicsState.settingsChanged = 1;
  }
}

// ---------------------------------------------------------------------------------------
// Draw area, projection and state forwards

void G_D3D11_UpdateProjectionConstants() {
  const GraphicsState& g = g_GraphicsState;
  Mat4F p, m;
  // In 2D mode the projection is ready made; otherwise it is the product of the projection and
  // viewport matrices, so both cases arrive at screen positions.
  if (g.mode2D) {
    p = g.projection2D;
  } else {
    Mat4Multiply(&p, &g.projection.f, &g.viewport.f);
  }
  // NOTE: the screen positions of the viewport matrix go back to the draw area's own
  // coordinates through the inverse draw-area viewport (the device viewport is the area).
  Mat4Multiply(&m, &p, &g.areaViewportInverse.f);
  if (!HasD3D11Device()) return;
  // Queued draws belong to the old projection and must be sent before the constants are
  // overwritten.
  Flush();
  if (uint8_t* vs = D3D11Cache_WriteConstants(D3D11_CB_VS_BASE)) {
    for (int32_t c = 0; c < 4; c++) {
      // Stored column by column, behind the first 64 bytes of the block: element m[2][3] goes to
      // byte 64 + 3 * 16 + 2 * 4 = 120. Writing the rows in order instead would hand the shader
      // the transposed matrix.
      for (int32_t r = 0; r < 4; r++) std::memcpy(vs + 64 + c * 16 + r * 4, &m.m[r][c], 4);
    }
  }
}

int G_D3D11_PF_ApplyProjection() {
  G_D3D11_UpdateProjectionConstants();
  return 0;
}

// Sends the viewport and the constants that depend on it. areaViewportInverse must already belong
// to the new draw area, as it goes into the projection as well as into the viewport constants.
int G_D3D11_PF_ApplyDrawArea() {
  if (!HasD3D11Device()) return -1;
  GraphicsState& g = g_GraphicsState;
  const int32_t* a = g.drawArea;
  // An area without width or height is refused before anything is sent, so the previous viewport
  // stays in effect.
  if (a[2] == a[0] || a[3] == a[1]) return -1;
  // The core keeps edges while the viewport takes a corner and a size: 100, 50, 740, 530 becomes x
  // 100, y 50, width 640, height 480.
  const ZkD3D11Viewport viewport = {float(a[0]), float(a[1]), float(a[2] - a[0]), float(a[3] - a[1]), 0.0f, 1.0f};
  G_D3D11_ChangeViewport(&viewport);
  G_D3D11_UpdateProjectionConstants();
  g.areaViewportSent = 1;
  G_D3D11_SetViewportMatrixConstants(&g.areaViewportInverse.f);
  return 0;
}

int G_D3D11_PF_ApplyDrawMode(int mode) {
  G_D3D11_ChangeDrawMode(mode);
  return 0;
}

int G_D3D11_PF_ApplyTextureMatrix(int use, const Mat4F* m, int) {
  G_D3D11_ChangeTextureMatrix(use, m);
  return 0;
}

int G_D3D11_PF_ApplyViewMatrix(const Mat4F* m) {
  G_D3D11_ChangeViewMatrix(m);
  return 0;
}

int G_D3D11_PF_ApplyWorldMatrix(const Mat4F* m) {
  G_D3D11_ChangeWorldMatrix(m);
  return 0;
}

int G_D3D11_PF_ApplyFogColor(int color) {
  G_D3D11_ChangeFogColor(color);
  return 0;
}

int G_D3D11_PF_ApplyFogStartEnd(float start, float end) {
  G_D3D11_ChangeFogStartEnd(start, end);
  return 0;
}

// Takes the switch from the core's state, where G_D3D11_PF_ApplyFogEnable takes it from its
// argument.
int G_D3D11_PF_ApplyFogSetting() {
  G_D3D11_ChangeFogEnable(g_GraphicsState.fogEnabled);
  return 0;
}

int G_D3D11_PF_ApplyFogEnable(int on) {
  G_D3D11_ChangeFogEnable(on);
  return 0;
}

int G_D3D11_PF_ApplyFogMode(int mode) {
  G_D3D11_ChangeFogMode(mode);
  return 0;
}

// Sets the blend Graph, or takes it away when blend is null or has no usable texture. Taking it
// away counts as success, so -1 means only that there is no device.
int G_D3D11_PF_ChangeBlendGraph(GraphRecord* blend, int kind, const int* params) {
  if (!HasD3D11Device()) return -1;
  const D3D11TileDevice* d = FirstTileDevice(blend);
  // The non-null tile device already proves that blend, its body and drawTiles[0] exist. The size
  // passed on below is that of the tile's texture, which need not be the size of the Graph.
  if (d != nullptr && blend->body->request.texture && d->texture != nullptr) {
    const GraphBodyTile* tile = blend->drawTiles[0].tile;
    G_D3D11_ChangeBlendGraph(d->texture, d->shaderResourceView, tile->textureWidth, tile->textureHeight);
    const int32_t zero[2] = {0, 0};
    G_D3D11_ChangeBlendGraphParam(kind, params != nullptr ? params : zero);
    return 0;
  }
  // The core's handle is cleared along with the cache, or the core would go on naming a blend
  // Graph that the draws no longer use.
  g_GraphicsState.blendGraph = -1;
  D3D11_ClearBlendTexture();
  return 0;
}

// Sends the states to the device again, even where the cache believes they are already set.
int G_D3D11_PF_ForceReapplyStates() {
  if (!HasD3D11Device()) return -1;
  G_D3D11_ApplyAllStates();
  // While this is set, setters do not stop at an unchanged value; D3D11_ClearBlendTexture shows
  // the pattern. The blend mode is therefore set to the very values the cache already holds, and a
  // draw set-up follows.
  C.refresh = 1;
  G_D3D11_ChangeDrawBlendMode(C.requestedBlendMode, C.alphaTestForColorKey, C.alphaBlendForAlpha);
  G_D3D11_PrepareDraw(0);
  // Must be cleared again: left on, D3D11_ClearBlendTexture would skip its flush in normal use and
  // queued draws would lose their blend texture.
  C.refresh = 0;
  return 0;
}

int G_D3D11_PF_GetShaderVersion() { return G_D3D11_ShaderVersionForLevel(E.featureLevel); }

// ---------------------------------------------------------------------------------------
// User buffers and shaders

int G_D3D11_PF_WriteBufferRange(VertexBufferRecord* buffer, int first, const void* data, int count) {
  if (!HasD3D11Device() || buffer == nullptr || buffer->backEnd == nullptr) return -1;
  D3D11BufferArea* area = reinterpret_cast<D3D11BufferArea*>(buffer->backEnd->bytes);
  // The sum is formed in 64 bits because first + count can exceed an int: 2147483647 + 1 would
  // wrap to a negative number and pass the test.
  if (area->buffer == nullptr || data == nullptr || first < 0 || count < 0 ||
      int64_t(first) + count > buffer->elementCount) {
    return -1;
  }
  if (count == 0) return 0;
  const UINT size = UINT(buffer->elementSize);
  // For a buffer the box counts bytes along x and is 1 high and 1 deep. With 32-byte elements,
  // first 10 and count 5 it runs from 320 to 480; the right edge is exclusive. The zero pitches
  // below have no meaning for a buffer.
  const D3D11_BOX box = {UINT(first) * size, 0, 0, UINT(first + count) * size, 1, 1};
  Call_ID3D11DeviceContext_UpdateSubresource_AnyThread(area->buffer, 0, &box, data, 0, 0, 0);
  return 0;
}

// Serves vertex and index buffers alike, so both cache entries are compared. An entry left behind
// could match a new buffer made at the same address, which would then be taken as already bound.
int G_D3D11_PF_FreeUserBuffer(VertexBufferRecord* buffer) {
  if (buffer == nullptr || buffer->backEnd == nullptr) return 0;
  D3D11BufferArea* area = reinterpret_cast<D3D11BufferArea*>(buffer->backEnd->bytes);
  if (C.vertexBuffer == area->buffer) C.vertexBuffer = nullptr;
  if (C.indexBuffer == area->buffer) C.indexBuffer = nullptr;
  Call_ID3D11Buffer_Release(area->buffer);
  // The null pointer makes G_D3D11_PF_WriteBufferRange refuse the record from now on.
  area->buffer = nullptr;
  return 0;
}

int G_D3D11_PF_FreeShaderConstBuffer(ShaderConstantBufferRecord* buffer) {
  if (buffer == nullptr || buffer->backEnd == nullptr) return 0;
  D3D11ConstantBufferArea* area = reinterpret_cast<D3D11ConstantBufferArea*>(buffer->backEnd->bytes);
  G_D3D11_DeleteConstantBuffer(area->buffer);
  area->buffer = nullptr;
  return 0;
}

// With freeCode set this function takes over the caller's code and frees it on success and on
// failure alike, so the caller must not use it after the call. The shader record changes only once
// everything has succeeded.
int G_D3D11_PF_CreateUserShader(int handle, int kind, const void* code, int size, int freeCode, int loadingThread) {
  auto freeCaller = [&] {
    if (freeCode && code != nullptr) MemFree(const_cast<void*>(code));
  };
  ShaderRecord* shader = reinterpret_cast<ShaderRecord*>(
      loadingThread ? GetHandleObjectOfType(handle, HANDLETYPE_SHADER) : GetLoadedHandleObject(handle, HANDLETYPE_SHADER));
  if (shader == nullptr || shader->backEnd == nullptr || !HasD3D11Device() || code == nullptr || size <= 0) {
    freeCaller();
    return -1;
  }
  D3D11ShaderArea* area = reinterpret_cast<D3D11ShaderArea*>(shader->backEnd->bytes);
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11GeometryShader* gs = nullptr;
  HRESULT hr = S_OK;
  const ZkWChar* failure = nullptr;
  // At most one of vs, ps and gs is filled, according to kind. The code after the switch handles
  // all three and goes by which one is not null.
  switch (kind) {
    case 0:
      hr = Call_ID3D11Device_CreateVertexShader_AnyThread(code, SIZE_T(size), nullptr, &vs, loadingThread);
      failure = ZK_W("頂点シェーダーの作成に失敗しました\n");
      break;
    case 1:
      hr = Call_ID3D11Device_CreatePixelShader_AnyThread(code, SIZE_T(size), nullptr, &ps, loadingThread);
      failure = ZK_W("ピクセルシェーダーの作成に失敗しました\n");
      break;
    case 2:
      hr = Call_ID3D11Device_CreateGeometryShader_AnyThread(code, SIZE_T(size), nullptr, &gs, loadingThread);
      failure = ZK_W("ジオメトリシェーダーの作成に失敗しました\n");
      break;
    default: break;
  }
  if (FAILED(hr)) {
    AppendLogTextW(failure);
    freeCaller();
    return -1;
  }
  // The record needs byte code of its own, because the caller's may be freed at the end of this
  // call. The size is above 0 here, as tested at the top.
  void* copy = ZK_CALLOC(size_t(size));
  if (copy == nullptr) {
    AppendLogTextW(ZK_W("メモリの確保に失敗しました"));
    Call_ID3D11VertexShader_Release_AnyThread(vs, loadingThread);
    Call_ID3D11PixelShader_Release_AnyThread(ps, loadingThread);
    Call_ID3D11GeometryShader_Release(gs);
    freeCaller();
    return -1;
  }
  std::memcpy(copy, code, size_t(size));
  // From here on nothing can fail. Replacing the old code earlier would have left the record
  // without any if a step above had gone wrong.
  if (shader->code != nullptr) MemFree(shader->code);
  shader->code = copy;
  shader->codeSize = size;
  shader->kind = kind;
  if (vs != nullptr) area->vertexShader = vs;
  if (ps != nullptr) area->pixelShader = ps;
  if (gs != nullptr) area->geometryShader = gs;
  freeCaller();
  return 0;
}

// Releases the device object for the record's kind, but not the byte code, which stays in
// shader->code.
int G_D3D11_PF_FreeUserShader(ShaderRecord* shader) {
  if (shader == nullptr || shader->backEnd == nullptr) return 0;
  D3D11ShaderArea* area = reinterpret_cast<D3D11ShaderArea*>(shader->backEnd->bytes);
  // The cache forgets a bound shader that goes, so that the next one is sent even when it
  // is made at the same address.
  switch (shader->kind) {
    case 0:
      if (C.vertexShader == area->vertexShader) C.vertexShader = nullptr;
      Call_ID3D11VertexShader_Release(area->vertexShader);
      area->vertexShader = nullptr;
      // Input layouts are made against the input signature of one vertex shader, so they go
      // together with it.
      D3D11_ReleaseUserShaderLayouts(area);
      break;
    case 1:
      // For the pixel stage the cache also notes whether a library shader is bound. These marks
      // are reset with the pointer, so that they do not describe a shader that is gone.
      if (C.pixelShader == area->pixelShader) {
        C.pixelShader = nullptr;
        C.pixelShaderLibrary = 0;
        C.libraryPixelShaderBound = 0;
      }
      Call_ID3D11PixelShader_Release(area->pixelShader);
      area->pixelShader = nullptr;
      break;
    case 2:
      if (C.geometryShader == area->geometryShader) C.geometryShader = nullptr;
      Call_ID3D11GeometryShader_Release(area->geometryShader);
      area->geometryShader = nullptr;
      break;
    default: break;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Shadow maps

int G_D3D11_CreateShadowMapTextures(ShadowMapRecord* shadowMap) { return G_D3D11_CreateShadowMapTexturesEx(shadowMap, 0); }

// Makes the depth pair and then the colour pair, passing over a pair whose texture exists, so a
// call on a complete map changes nothing. After a failure, what was already made stays in the
// area, where G_D3D11_PF_ReleaseShadowMap finds it.
int G_D3D11_CreateShadowMapTexturesEx(ShadowMapRecord* shadowMap, int loadingThread) {
  D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(shadowMap);
  if (!HasD3D11Device() || area == nullptr || shadowMap->width < 1 || shadowMap->height < 1) return -1;
  // NOTE: the ShadowMap record keeps no bit depth (no operation of this program asks for a
  // 16-bit map): every map takes the format of the deeper maps, index 44 with depth kind 2.
  const int32_t formatIndex = 44, depthKind = 2;
  const DXGI_FORMAT format = DXGI_FORMAT(E.formats.format[formatIndex]);
  if (format == DXGI_FORMAT_UNKNOWN) {
    AppendLogTextW(ZK_W("シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n"));
    return -1;
  }
  // One description serves both textures, with only format and bind flags set apart. This keeps
  // size and sample count equal, which Direct3D 11 requires of a colour and a depth target bound
  // together.
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(shadowMap->width);
  desc.Height = UINT(shadowMap->height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  if (area->depthTexture == nullptr) {
    // The texture and its view take their formats from two tables, so both must be read with the
    // same depthKind to belong together.
    desc.Format = DXGI_FORMAT(E.formats.depthTexture[depthKind]);
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (FAILED(Call_ID3D11Device_CreateTexture2D_AnyThread(&desc, nullptr, &area->depthTexture, loadingThread))) {
      area->depthTexture = nullptr;
      AppendLogTextW(ZK_W("シャドウマップ用深度バッファテクスチャの作成に失敗しました\n"));
      return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC dsv = {};
    dsv.Format = DXGI_FORMAT(E.formats.depthView[depthKind]);
    dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    if (FAILED(Call_ID3D11Device_CreateDepthStencilView_AnyThread(area->depthTexture, &dsv, &area->depthStencilView,
                                                                   loadingThread))) {
      area->depthStencilView = nullptr;
      AppendLogTextW(ZK_W("シャドウマップ用深度ステンシルビューの作成に失敗しました\n"));
      return -1;
    }
  }
  if (area->colorTexture == nullptr) {
    desc.Format = format;
    // The colour texture is drawn into and later read by shaders, so it needs both flags. The
    // depth texture above has no shader flag: it serves the depth test while the map is drawn and
    // cannot be sampled.
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(Call_ID3D11Device_CreateTexture2D_AnyThread(&desc, nullptr, &area->colorTexture, loadingThread))) {
      area->colorTexture = nullptr;
      AppendLogTextW(ZK_W("シャドウマップ用テクスチャの作成に失敗しました\n"));
      return -1;
    }
    D3D11_RENDER_TARGET_VIEW_DESC rtv = {};
    rtv.Format = format;
    rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    if (FAILED(Call_ID3D11Device_CreateRenderTargetView_AnyThread(area->colorTexture, &rtv, &area->renderTargetView,
                                                                   loadingThread))) {
      area->renderTargetView = nullptr;
      AppendLogFormatW(ZK_W("シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n"),
                       int(format), shadowMap->width, shadowMap->height);
      return -1;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.Format = format;
    srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    // Has to be set by hand, as the zeroed description would ask for a view of 0 levels.
    srv.Texture2D.MipLevels = 1;
    if (FAILED(Call_ID3D11Device_CreateShaderResourceView_AnyThread(area->colorTexture, &srv,
                                                                     &area->shaderResourceView, loadingThread))) {
      area->shaderResourceView = nullptr;
      AppendLogFormatW(ZK_W("シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n"),
                       int(format), shadowMap->width, shadowMap->height);
      return -1;
    }
  }
  return 0;
}

// Clears each pointer as its object goes. G_D3D11_CreateShadowMapTexturesEx decides by the two
// texture pointers what is missing, so after this call it builds the map again from nothing.
int G_D3D11_PF_ReleaseShadowMap(ShadowMapRecord* shadowMap) {
  D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(shadowMap);
  if (area == nullptr) return 0;
  // The last draw may have left this view bound to a shader stage, so it is taken out of there
  // before the texture behind it is released.
  G_D3D11_UnbindShaderResource(area->shaderResourceView);
  area->shaderResourceView = nullptr;
  Call_ID3D11RenderTargetView_Release(area->renderTargetView);
  area->renderTargetView = nullptr;
  Call_ID3D11Texture2D_Release(area->colorTexture);
  area->colorTexture = nullptr;
  Call_ID3D11DepthStencilView_Release(area->depthStencilView);
  area->depthStencilView = nullptr;
  Call_ID3D11Texture2D_Release(area->depthTexture);
  area->depthTexture = nullptr;
  return 0;
}

// Writes the constants of the three shadow-map slots, 8 floats or 32 bytes each, so slot 2 starts
// at byte 64. Slots without a map are written as well, or the numbers of a map since removed would
// stay in effect.
void G_D3D11_PF_UpdateShadowMapParams() {
  const GraphicsState& g = g_GraphicsState;
  uint8_t* constants = D3D11Cache_WriteConstants(D3D11_CB_PS_SHADOW);
  if (constants == nullptr) return;
  for (int32_t slot = 0; slot < 3; slot++) {
    // These are the values of an empty slot; a map replaces the first two.
    float values[8] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // The core keeps no per-light choice of shadow maps: every enabled light uses every
    // slot, so the light floats stay 1.0.
    if (const ShadowMapRecord* map = LookupShadowMapRecord(g.shadowMapSlots[slot], 0)) {
      values[0] = map->shaderParams[0];
      values[1] = map->shaderParams[1];
    }
    std::memcpy(constants + slot * 32, values, sizeof(values));
  }
}

// Writes one light matrix of 64 bytes for each of the three slots. It must run again when a slot's
// map or that map's lightViewProjection changes, since the constants hold a copy.
void G_D3D11_PF_UpdateShadowMapMatrices() {
  const GraphicsState& g = g_GraphicsState;
  uint8_t* constants = D3D11Cache_WriteConstants(D3D11_CB_VS_OTHER);
  if (constants == nullptr) return;
  for (int32_t slot = 0; slot < 3; slot++) {
    Mat4F m;
    if (const ShadowMapRecord* map = LookupShadowMapRecord(g.shadowMapSlots[slot], 0)) {
      m = map->lightViewProjection;
    } else {
      // An empty slot gets the identity, so the matrix of an earlier map does not linger in the
      // constants.
      Mat4Identity(&m);
    }
    for (int32_t c = 0; c < 4; c++) {
      // Column by column, as in the projection constants: slot 2, element m[1][3] goes to byte 2 *
      // 64 + 3 * 16 + 1 * 4 = 180.
      for (int32_t r = 0; r < 4; r++) std::memcpy(constants + slot * 64 + c * 16 + r * 4, &m.m[r][c], 4);
    }
  }
}

// Only raises the flags and touches no binding; the draw set-up has to act on them.
void G_D3D11_PF_ShadowMapSetUsed() {
  C.presenceChanged = 1;
  C.stateChanged = 1;
}
