// ZkGraphicsD3D9PF: the Direct3D 9 twins of the dispatch layer (the rows of
// ZK_GRAPHICS_D3D9_TWINS in ZkGraphicsHw.h) that are not the device's start and end, the
// Graph textures (ZkGraphicsD3D9Texture.cpp) or the rebuild (ZkGraphicsD3D9Rebuild.cpp):
// the shapes and textured draws, the batch flush, the draw state and transforms, the draw
// screen with its render targets and depth buffer, clearing, locking and reading the draw
// screen, presenting, user shaders, user buffers, shadow maps and the system-memory pools'
// Windows side.
#include <cstdlib>
#include <cstring>

#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkBaseImage.h"
#include "ZkBaseImageLoad.h"
#include "ZkColorConvert.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMaskDevice.h"
#include "ZkMainThreadHandOver.h"
#include "ZkMath.h"
#include "ZkMemory.h"
#include "ZkModel.h"
#include "ZkSystemApi.h"
#include "ZkSystemClock.h"
#include "ZkSystemWindow.h"
#include "ZkThread.h"

// Carries the graphics core's requests to the Direct3D 9 device: shapes and plain state changes
// are forwarded, while targets, locks, presenting, shaders and shadow maps are worked out here.
// Much of the code shares the cached device state, the device info and the global graphics state,
// so a change made on the device has to be mirrored in the cache. Operations that switch the
// target or touch its pixels first flush the batched draws and end the scene. A frame is drawn to
// the sub back buffer when there is one, copied to the back buffer at present time and shown
// through the swap chain.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D9PF.cpp"

namespace {

// Both names are references to shared globals, so a write through them is seen by everything else
// that uses the same cache and device info.
D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9DeviceInfo& Info = g_D3D9DeviceInfo;

// The surface that stands for the screen: the sub back buffer when there is one.
IDirect3DSurface9* ScreenSurface() {
  // With a sub back buffer, drawing stays out of the back buffer until the present copies it over.
  // Binding, locking and the fallback for target 0 all ask here, so they agree on which surface is
  // the screen.
  return Info.subBackBuffer != nullptr ? Info.subBackBuffer : Info.backBuffer;
}

// The first step of clearing, locking and reading the draw screen.
void FlushAndEndScene() {
  // Batched draws belong inside a scene, so they are flushed before the scene is closed.
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneEnded();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Base states, batch, shapes, lights and matrices

int G_D3D_InitDeviceState() { return D3D9State_InitDeviceState(); }

// Has the signature the main-thread hand-over calls, with nothing to read from the request, since
// a flush takes no arguments.
int32_t G_D3D_FlushVertexBatchOnMainThread(MainThreadRequest*) { return D3D9Batch_Flush(); }

int G_D3D_FlushVertexBatch(int flag) {
  // A nonzero flag runs the flush on the main thread and returns its result; zero flushes on the
  // calling thread.
  if (flag != 0) return HandOverMainThreadCall(&G_D3D_FlushVertexBatchOnMainThread);
  return D3D9Batch_Flush();
}

int G_D3D_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int zero1, int zero2) {
  return D3D9Draw_Circle(x, y, radius, color, fill, zero1, zero2);
}
int G_D3D_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness) {
  return D3D9Draw_CircleThick(x, y, radius, color, thickness);
}
int G_D3D_DrawFilledBox(int x1, int y1, int x2, int y2, uint32_t color) {
  return D3D9Draw_FilledBox(x1, y1, x2, y2, color);
}
int G_D3D_DrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  return D3D9Draw_BoxOutline(x1, y1, x2, y2, color);
}
int G_D3D_DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  return D3D9Draw_Triangle(x1, y1, x2, y2, x3, y3, color, fill);
}

// Both the integer and the float position travel down with integerPos; nothing is chosen or
// rounded at this level. The stretched and rotated draws below do the same.
int G_D3D_DrawImageAt(int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int trans,
                      int integerPos) {
  return D3D9Draw_ImageAt(x, y, xf, yf, graph, blend, trans, integerPos);
}
int G_D3D_DrawImageStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                             GraphRecord* graph, GraphRecord* blend, int trans, int integerPos) {
  return D3D9Draw_ImageStretched(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend, trans, integerPos);
}
int G_D3D_DrawRotatedGraph(int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph,
                           GraphRecord* blend, int trans, int turnX, int turnY, int integerPos) {
  return D3D9Draw_RotatedGraph(x, y, xf, yf, scale, angle, graph, blend, trans, turnX, turnY, integerPos);
}
int G_D3D_DrawImageFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               GraphRecord* graph, GraphRecord* blend, int trans, int extra) {
  return D3D9Draw_ImageFourCorners(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, trans, extra);
}
int G_D3D_DrawGraphRectList(const GraphRectList* list, GraphRecord* graph, GraphRecord* blend) {
  return D3D9Draw_GraphRectList(list, graph, blend);
}
int G_D3D_RenderPrimitive2DList(const VERTEX2D* vertices, int count, int type, GraphRecord* graph, int trans,
                                int flag, int unused1, int unused2, int tile) {
  return D3D9Draw_RenderPrimitive2DList(vertices, count, type, graph, trans, flag, unused1, unused2, tile);
}

// Uses the same cache function as G_D3D_PF_ApplyViewMatrix further down, so either entry leaves
// the same cached view matrix. The world matrix pair works alike.
int G_D3D_ApplyViewMatrix(const Mat4F* m) { return D3D9Cache_ApplyViewMatrix(m); }
int G_D3D_ApplyWorldMatrix(const Mat4F* m) { return D3D9Cache_ApplyWorldMatrix(m); }
int G_D3D_ApplyLightEnable(int index, int on) { return D3D9Cache_ApplyLightEnable(index, on); }
int G_D3D_ApplyLightParam(int index, const LightParams* light) { return D3D9Cache_ApplyLightParam(index, light); }
int G_D3D_ApplyLighting(int on) { return D3D9Cache_ApplyLighting(on); }

// ---------------------------------------------------------------------------------------
// Draw state

int G_D3D_PF_UpdateDrawColor() {
  // The packed colour is stored in the cache without a device call, so this works with no device
  // and matters to draws made afterwards.
  C.drawColor = D3D9_PackDrawColor();
  return 0;
}

// Builds the projection from the global graphics state and sends it to the fixed pipeline and to
// the vertex shader constants. At least one of the two named flags must be nonzero or nothing
// happens; both callers here pass 1 for the second.
void G_D3D_UpdateProjectionTransform(int first, int, int second) {
  if (first == 0 && second == 0) return;
  GraphicsState& g = g_GraphicsState;
  Mat4F p;
  // In 2D mode the stored 2D projection is used as it is; otherwise the camera projection is first
  // combined with the viewport matrix.
  if (g.mode2D != 0) {
    p = g.projection2D;
  } else {
    Mat4Multiply(&p, &g.projection.f, &g.viewport.f);
  }
  Mat4F m;
  // The device applies its own viewport after the projection. Multiplying by the inverse of the
  // area's viewport cancels that step, so this product has to be rebuilt whenever the draw area
  // changes, as G_D3D_PF_ApplyDrawArea does.
  Mat4Multiply(&m, &p, &g.areaViewportInverse.f);
  if (!HasD3D9Device()) return;
  Call_IDirect3DDevice9_SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&m));
  Mat4F t;
  Mat4Transpose(&t, &m);
  // The four vectors go to vertex constants c2 to c5. The transpose puts one column of m in each
  // register, so a shader can form each output component with one dot product.
  G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_VS_FLOAT, 0, 2, &t, 4, 1);
}

int G_D3D_PF_ApplyDrawArea() {
  GraphicsState& g = g_GraphicsState;
  const int32_t* a = g.drawArea;
  // The area is held as left, top, right, bottom. One with no width or no height is refused, and
  // the viewport, scissor and projection stay as they were.
  if (!HasD3D9Device() || a[2] == a[0] || a[3] == a[1]) return -1;
  G_D3D_ApplyViewportRect(a[0], a[1], a[2], a[3]);
  const ZkD3D9Rect scissor = {a[0], a[1], a[2], a[3]};
  G_D3D_ApplyScissorRect(&scissor);
  G_D3D_UpdateProjectionTransform(0, 0, 1);
  // The projection went out together with the area, and this flag records that.
  g.projectionSent = 1;
  return 0;
}

// The matrix argument is ignored: the projection is rebuilt from g_GraphicsState, so the caller
// must have stored the new one there first.
int G_D3D_PF_ApplyProjection(const Mat4F*) {
  G_D3D_UpdateProjectionTransform(1, 0, 1);
  return 0;
}
int G_D3D_PF_ApplyViewMatrix(const Mat4F* m) { return D3D9Cache_ApplyViewMatrix(m); }
int G_D3D_PF_ApplyWorldMatrix(const Mat4F* m) { return D3D9Cache_ApplyWorldMatrix(m); }
int G_D3D_PF_ApplyTextureMatrix(int use, const Mat4F* m, int sampler) {
  // Having no device counts as success here, unlike in G_D3D_PF_ApplyDrawArea, which answers -1.
  if (!HasD3D9Device()) return 0;
  G_D3D_ApplyTextureTransform(use, m, sampler);
  return 0;
}
int G_D3D_PF_ApplyDrawMode(int mode) {
  G_D3D_ApplyDrawMode(mode);
  return 0;
}
int G_D3D_PF_ApplyFogColor(int color) {
  G_D3D_ApplyFogColor(uint32_t(color));
  return 0;
}
int G_D3D_PF_ApplyFogEnable(int on) {
  G_D3D_ApplyFogEnable(on);
  return 0;
}
int G_D3D_PF_ApplyFogMode(int mode) {
  G_D3D_ApplyFogVertexMode(mode);
  return 0;
}
int G_D3D_PF_ApplyFogStartEnd(float start, float end) {
  G_D3D_ApplyFogStartEnd(start, end);
  return 0;
}
int G_D3D_PF_ForceReapplyStates() { return D3D9State_ForceReapply(); }

// Gives the shader model as major version times 100: 0 for none usable, 200 or 300. No device,
// shaders switched off and a failed capability query all give 0.
int G_D3D_PF_GetShaderVersion() {
  if (!HasD3D9Device() || g_GraphicsState.shadersAvailable == 0) return 0;
  D3DCAPS9 caps = {};
  // The capabilities are those of the adapter for the chosen monitor, or of adapter 0 when no
  // monitor was chosen.
  const UINT adapter = g_GraphicsState.useChosenMonitor != 0 ? UINT(g_GraphicsState.chosenMonitor) : 0;
  if (FAILED(Call_IDirect3D9_GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps))) return 0;
  // The low 16 bits hold the major version in the high byte and the minor in the low byte, so 3.0
  // reads as 0x300 and 1.4 as 0x104.
  const uint32_t vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
  if (vs <= 0x1FF && ps <= 0x1FF) return 0;
  // 300 needs both the vertex and the pixel version at 3.0 or above. A device with 3.0 vertex
  // shaders and 2.0 pixel shaders reports 200.
  if (vs < 0x300 || ps < 0x300) return 200;
  return 300;
}

// ---------------------------------------------------------------------------------------
// Draw screen and depth buffer

namespace {

// The surface a render-target Graph is drawn through: its first tile's multisample surface,
// else its face surface for the surface index. Null for a Graph without one.
IDirect3DSurface9* GraphTargetSurface(const GraphRecord* graph, int face) {
  // Only the first draw tile is looked at here, so a Graph with no tiles has no target surface.
  if (graph == nullptr || graph->drawTileCount < 1) return nullptr;
  const D3D9TileTextureSet* set = D3D9_TileSet(graph->drawTiles[0].tile);
  if (set == nullptr) return nullptr;
  // A multisampled Graph is drawn through its separate surface, and its texture stays behind until
  // ResolveGraph copies the result over.
  if (set->multisample != nullptr) return set->multisample;
  // A face outside 0 to 5 falls back to face 0, so a caller without a cube face may pass -1.
  return set->faces[face >= 0 && face < 6 ? face : 0];
}

// A multisampled Graph leaving the render target: its drawing goes into its texture.
void ResolveGraph(const GraphRecord* graph, int face) {
  if (graph == nullptr || graph->drawTileCount < 1) return;
  D3D9TileTextureSet* set = D3D9_TileSet(graph->drawTiles[0].tile);
  // Without a multisample surface the draws already landed in the texture's own face, and there is
  // nothing to resolve.
  if (set != nullptr && set->multisample != nullptr) G_D3D_ResolveDrawTexture(set, face >= 0 && face < 6 ? face : 0);
}

// The Graphs bound as extra render targets, so that a multisampled one is resolved when its
// slot changes (the graphics core has written the new slot already when it asks).
struct BoundTarget {
  // Handles are kept rather than record pointers; they are looked up again at resolve time, so no
  // pointer has to outlive its Graph.
  int32_t graph;
  int32_t face;
};
// One entry for each device target. Handle 0 marks a slot with no Graph bound through
// G_D3D_PF_ResolveScreen.
BoundTarget g_boundTargets[D3D9_RENDER_TARGETS] = {};

}  // namespace

// Moves render target 0 to a new screen, Graph or shadow map. The order matters: pending draws
// reach the old target first, then the old Graph is resolved, and after that the new surface is
// bound and its depth buffer prepared.
int G_D3D_PF_ApplyDrawScreen(int, int prevSurface, int, GraphRecord* newGraph, GraphRecord* prevGraph,
                             ShadowMapRecord* shadowMap, int) {
  if (!HasD3D9Device()) return -1;
  FlushAndEndScene();
  // Direct3D 9 does not allow a texture to be sampled while it is also the render target, so the
  // draw texture is let go before the switch.
  G_D3D_SetDrawTexture(nullptr);
  ResolveGraph(prevGraph, prevSurface);
  // While a mask is in effect the draws land in the mask screen.
  IDirect3DSurface9* target = ScreenSurface();
  // The branch is empty because the call itself has written the mask screen into target. A mask
  // therefore takes precedence over a shadow map, and that over a Graph.
  if (G_D3D_MaskScreenTarget(&target)) {
  } else if (shadowMap != nullptr) {
    target = D3D9_ShadowMapArea(shadowMap)->surface;
  } else if (newGraph != nullptr) {
    // The face is taken from slot 0 of the global state, which must already describe the new
    // target when this runs.
    target = GraphTargetSurface(newGraph, g_GraphicsState.renderTargets[0].surface);
  }
  // A target without its surface (not a render target, or its objects not made) stays
  // unbound: the screen keeps the drawing.
  if (target == nullptr) return -1;
  G_D3D_ApplyRenderTarget(target, 0);
  // Direct3D 9 needs a depth surface at least as large as the render target, so it is prepared
  // again once the new target is bound.
  PrepareDepthBufferForTarget();
  return 0;
}

// Finds where drawing would go if no mask were in effect, from the handle in slot 0 alone.
// G_D3D_PF_ClearDrawTargets uses it to reach past the mask screen.
IDirect3DSurface9* G_D3D_PF_RealDrawTarget() {
  const RenderTargetSlot& slot = g_GraphicsState.renderTargets[0];
  // The handle is tried as a shadow map, then as a Graph; one that is neither stands for the
  // screen.
  if (ShadowMapRecord* map = LookupShadowMapRecord(slot.handle, 0)) return D3D9_ShadowMapArea(map)->surface;
  if (const GraphRecord* graph = LookupGraphRecord(slot.handle, 0)) return GraphTargetSurface(graph, slot.surface);
  return ScreenSurface();
}

// Binds a Graph as render target for the given slot, or empties the slot when the handle names no
// Graph. The Graph that held the slot before is resolved in either case.
int G_D3D_PF_ResolveScreen(int slot, int graph, int face) {
  if (g_GraphicsState.shadersAvailable == 0 || !HasD3D9Device()) return -1;
  if (slot < 0 || slot >= D3D9_RENDER_TARGETS) return -1;
  FlushAndEndScene();
  G_D3D_SetDrawTexture(nullptr);
  BoundTarget& bound = g_boundTargets[slot];
  // This table still knows the previous Graph after the core has overwritten its own slot. If the
  // new Graph is refused below, the entry stays unchanged, matching the surface the device still
  // has bound.
  ResolveGraph(LookupGraphRecord(bound.graph, 0), bound.face);
  if (const GraphRecord* record = LookupGraphRecord(graph, 0)) {
    // Only a Graph created as drawable can become a target.
    if (record->body == nullptr || !record->body->request.drawable) return -1;
    IDirect3DSurface9* surface = GraphTargetSurface(record, face);
    if (surface == nullptr) return -1;
    G_D3D_ApplyRenderTarget(surface, slot);
    bound = BoundTarget{graph, face};
    return 0;
  }
  // The core's slot is cleared as well, so later lookups from it do not find a target that is no
  // longer bound.
  g_GraphicsState.renderTargets[slot].handle = 0;
  g_GraphicsState.renderTargets[slot].surface = 0;
  // Target 0 cannot be empty: the screen takes its place.
  G_D3D_ApplyRenderTarget(slot == 0 ? ScreenSurface() : nullptr, slot);
  bound = BoundTarget{0, 0};
  return 0;
}

// Picks the depth surface for render target 0. A shadow map brings its own; a Graph uses the
// chosen depth Graph, its own depth or the shared buffer, in that order; the screen uses the depth
// Graph or the shared buffer.
int G_D3D_PF_ApplyDepthBuffer() {
  if (!HasD3D9Device()) return 0;
  const GraphicsState& g = g_GraphicsState;
  const int screen = g.renderTargets[0].handle;
  // The depth surface kept with a Graph's first tile, or null when the Graph has no tiles or was
  // made without one.
  auto ownDepth = [](const GraphRecord* graph) -> IDirect3DSurface9* {
    if (graph == nullptr || graph->drawTileCount < 1) return nullptr;
    const D3D9TileTextureSet* set = D3D9_TileSet(graph->drawTiles[0].tile);
    return set != nullptr ? set->depth : nullptr;
  };
  const GraphRecord* depthGraph = LookupGraphRecord(g.depthBufferGraph, 0);
  IDirect3DSurface9* depth = Info.depthStencil;
  if (ShadowMapRecord* map = LookupShadowMapRecord(screen, 0)) {
    depth = D3D9_ShadowMapArea(map)->depth;
  } else if (const GraphRecord* graph = LookupGraphRecord(screen, 0)) {
    // The depth Graph has to cover the target in both directions. For a 512x512 target a 1024x256
    // depth Graph is passed over, and the target's own depth is tried next.
    if (depthGraph != nullptr && depthGraph->width >= graph->width && depthGraph->height >= graph->height) {
      depth = ownDepth(depthGraph);
    } else if (IDirect3DSurface9* own = ownDepth(graph)) {
      depth = own;
    } else if (Info.depthWidth < uint32_t(graph->width) || Info.depthHeight < uint32_t(graph->height)) {
      // The shared buffer may not be smaller than the target. With a shared buffer of 1024x768, a
      // 2048x512 Graph without depth of its own is drawn with no depth buffer.
      depth = nullptr;
    }
  } else if (depthGraph != nullptr && depthGraph->width >= g.drawTargetWidth &&
             depthGraph->height >= g.drawTargetHeight) {
    // On the screen, a depth Graph that covers the draw target replaces the shared buffer; a
    // smaller one is ignored.
    depth = ownDepth(depthGraph);
  }
  // The surface is sent without comparing it with the previous one, and null unbinds the depth
  // buffer.
  Call_IDirect3DDevice9_SetDepthStencilSurface(depth);
  return 0;
}

int G_D3D_PF_AfterDrawScreenChange(int handle) {
  return D3D9_StartFrontScreenTimer(handle == DRAW_SCREEN_FRONT ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Clearing, locking and reading the draw screen

int G_D3D_PF_ClearDrawTargets(const ZkIntRect* rect) {
  if (!HasD3D9Device()) return 0;
  FlushAndEndScene();
  const GraphicsState& g = g_GraphicsState;
  // The clear goes to the real draw target, also while the mask screen takes the draws.
  IDirect3DSurface9* maskScreen = nullptr;
  // Both tests are needed: a mask screen has to exist and also be the bound target 0. Otherwise
  // the bound target is cleared as it stands.
  const bool masked = G_D3D_MaskScreenTarget(&maskScreen) && C.renderTargets[0] == maskScreen;
  IDirect3DSurface9* real = masked ? G_D3D_PF_RealDrawTarget() : nullptr;
  if (real != nullptr) G_D3D_ApplyRenderTarget(real, 0);
  // Direct3D clips a clear to the viewport, so it is opened to the whole draw target first and set
  // back to the draw area at the end.
  G_D3D_ApplyViewportRect(0, 0, g.drawTargetWidth, g.drawTargetHeight);
  // clearColor is ordered red, green, blue, alpha and is packed as ARGB: {255, 128, 0, 255}
  // becomes 0xFFFF8000.
  const D3DCOLOR color = D3DCOLOR(uint32_t(g.clearColor[3] & 0xFF) << 24 | uint32_t(g.clearColor[0] & 0xFF) << 16 |
                                  uint32_t(g.clearColor[1] & 0xFF) << 8 | uint32_t(g.clearColor[2] & 0xFF));
  D3DRECT r = {};
  if (rect != nullptr) r = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
  // With no rectangle the count is 0, which clears the whole viewport. The right and bottom edges
  // are exclusive.
  Call_IDirect3DDevice9_Clear(rect != nullptr ? 1 : 0, rect != nullptr ? &r : nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
  // Depth is cleared in a call of its own because Direct3D 9 fails a depth clear when no depth
  // surface is bound, and a joint call would lose the colour clear with it. 1.0 is the farthest
  // depth.
  if (Info.depthStencil != nullptr) {
    Call_IDirect3DDevice9_Clear(rect != nullptr ? 1 : 0, rect != nullptr ? &r : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  }
  // The mask screen goes back in place so that the following draws are still caught by it.
  if (real != nullptr) G_D3D_ApplyRenderTarget(maskScreen, 0);
  const int32_t* a = g.drawArea;
  G_D3D_ApplyViewportRect(a[0], a[1], a[2], a[3]);
  return 0;
}

namespace {

// The lock held between G_D3D_PF_LockDrawScreen and G_D3D_PF_UnlockDrawScreen.
struct ScreenLock {
  IDirect3DSurface9* pooled;  // the pool's copy
  int pooledIndex;            // -1 when none
  IDirect3DSurface9* direct;  // the surface locked in place
};
// There is one record for the whole program, so a lock has to be given back before the next is
// taken. Either the pooled pair or direct is in use, not both.
ScreenLock g_lock = {nullptr, -1, nullptr};

// A negative index means no entry was borrowed and is ignored.
void ReturnPooledEntry(int index) {
  if (index >= 0) D3D9Pool_ReturnSurface(index, QueryNowMilliCount());
}

}  // namespace

// Locks a rectangle of the screen or of one Graph tile and describes the pixels in image. The back
// buffer is locked in place when possible; anything else is copied to a pooled system-memory
// surface. rect must not be null.
int G_D3D_PF_LockDrawScreen(const ZkIntRect* rect, BaseImage* image, int, GraphRecord* graph, int face, int,
                            int readOnly, int tile) {
  if (!HasD3D9Device()) return -1;
  FlushAndEndScene();
  IDirect3DSurface9* source = ScreenSurface();
  int32_t format = Info.backBufferFormat;
  RECT r = {rect->left, rect->top, rect->right, rect->bottom};
  if (graph != nullptr) {
    // A render-target Graph: its tile's drawn surface, read through a copy.
    if (graph->body == nullptr || tile < 0 || tile >= graph->drawTileCount) return -1;
    // The tile maps Graph coordinates to its own surface: with srcX 1 and destX 256, an x of 300
    // becomes 300 + 1 - 256 = 45.
    const GraphDrawTile& drawTile = graph->drawTiles[tile];
    const D3D9TileTextureSet* set = D3D9_TileSet(drawTile.tile);
    // The same choice as in GraphTargetSurface, made for the requested tile instead of the first.
    source = set == nullptr ? nullptr : set->multisample != nullptr ? set->multisample : set->faces[face >= 0 && face < 6 ? face : 0];
    const int32_t index = graph->body->formatIndex;
    format = index >= 0 && index < D3D9_TEXTURE_FORMATS ? Info.textureFormats[index] : 0;
    // The rectangle in the tile's surface.
    r = RECT{rect->left + drawTile.srcX - drawTile.destX, rect->top + drawTile.srcY - drawTile.destY,
             rect->right + drawTile.srcX - drawTile.destX, rect->bottom + drawTile.srcY - drawTile.destY};
  }
  const ColorFormat* colorFormat = G_D3D_GetPresetColorFormat(format);
  if (source == nullptr || colorFormat == nullptr) return -1;
  const DWORD flags = readOnly ? D3DLOCK_READONLY : 0;
  // The size comes from the caller's rectangle; the shift into the tile's surface moves r without
  // resizing it.
  const int w = rect->right - rect->left, h = rect->bottom - rect->top;
  D3DLOCKED_RECT locked = {};
  // Locking in place needs a lockable back buffer and no sub back buffer, since source must be the
  // back buffer itself. A failed lock is no error here and falls through to the copy.
  if (graph == nullptr && Info.backBufferLock && source == Info.backBuffer &&
      SUCCEEDED(Call_IDirect3DSurface9_LockRect(source, &locked, &r, flags))) {
    g_lock.direct = source;
  } else {
    // GetRenderTargetData demands a source that is not multisampled and that matches the
    // destination in size and format. This temporary target provides that, whatever the real
    // surface is.
    IDirect3DSurface9* target = nullptr;
    if (FAILED(Call_IDirect3DDevice9_CreateRenderTarget(UINT(w), UINT(h), D3DFORMAT(format), D3DMULTISAMPLE_NONE, 0,
                                                        FALSE, &target, nullptr))) {
      AppendLogTextUTF16LE(ZK_W("バックバッファロック用描画可能サーフェスの作成に失敗しました\n"));
      return -1;
    }
    int index;
    // A negative index means the pool had no surface to give. The loop keeps handling window
    // messages and tries again each millisecond, giving up when the message pump reports the end.
    while ((index = G_D3D_GetSysMemSurface(w, h, format, 0)) < 0) {
      if (Library_PumpMessages() != 0) {
        AppendLogTextUTF16LE(ZK_W("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n"));
        Call_IUnknown_Release(target);
        return -1;
      }
      SleepMs(1);
    }
    IDirect3DSurface9* pooled = g_D3D9SurfacePool.entries[index].surface;
    const RECT whole = {0, 0, w, h};
    // The steps run left to right and stop at the first failure: resolve into the temporary
    // target, transfer to system memory, then lock. The pooled surface is locked from its own
    // origin because it holds just the requested rectangle.
    if (FAILED(Call_IDirect3DDevice9_StretchRect(source, &r, target, &whole, D3DTEXF_NONE)) ||
        FAILED(Call_IDirect3DDevice9_GetRenderTargetData(target, pooled)) ||
        FAILED(Call_IDirect3DSurface9_LockRect(pooled, &locked, nullptr, flags))) {
      Call_IUnknown_Release(target);
      ReturnPooledEntry(index);
      return -1;
    }
    // The temporary target has done its work once the pixels are in system memory; only the pooled
    // surface stays borrowed.
    Call_IUnknown_Release(target);
    // The pool entry remains lent out until G_D3D_PF_UnlockDrawScreen returns it.
    g_lock.pooled = pooled;
    g_lock.pooledIndex = index;
  }
  std::memset(image, 0, sizeof(*image));
  image->format = *colorFormat;
  image->width = w;
  image->height = h;
  // The pitch is the device's and can exceed width times bytes per pixel, so rows must be stepped
  // with it. The image does not own its pixels, which are valid until the unlock.
  image->pitch = locked.Pitch;
  image->pixels = locked.pBits;
  image->mipCount = 0;
  return 0;
}

int G_D3D_PF_UnlockDrawScreen() {
  // Undoes whichever route the lock took. The pooled surface is unlocked before it goes back, so
  // that the next borrower can lock it; with nothing held this does nothing and returns 0.
  if (g_lock.pooledIndex >= 0) {
    Call_IDirect3DSurface9_UnlockRect(g_lock.pooled);
    ReturnPooledEntry(g_lock.pooledIndex);
    g_lock.pooled = nullptr;
    g_lock.pooledIndex = -1;
  } else if (g_lock.direct != nullptr) {
    Call_IDirect3DSurface9_UnlockRect(g_lock.direct);
    g_lock.direct = nullptr;
  }
  return 0;
}

int G_D3D_PF_ReadScreenPixel(int x, int y) {
  FlushAndEndScene();
  // A rectangle of one pixel, as right and bottom are exclusive.
  const ZkIntRect rect = {x, y, x + 1, y + 1};
  BaseImage image = {};
  if (LockDrawScreenPixels(&rect, &image, -1, -1, -1, 1, 0) != 0) return -1;
  int r = 0, g = 0, b = 0, a = 0;
  const ColorFormat& f = image.format;
  if (f.floatFlag) {
    // Channels the format lacks keep 1.0, so a format with red alone reads with green and blue at
    // 255.
    float channels[3] = {1.0f, 1.0f, 1.0f};
    for (int c = 0; c < 3 && c < f.channelCount; c++) {
      if (f.bitsPerChannel == 16) {
        // The bytes are copied out rather than read through a cast pointer, which keeps alignment
        // out of the question.
        uint16_t half;
        std::memcpy(&half, static_cast<const uint8_t*>(image.pixels) + c * 2, 2);
        channels[c] = HalfToFloat(half);
      } else if (f.bitsPerChannel == 32) {
        std::memcpy(&channels[c], static_cast<const uint8_t*>(image.pixels) + c * 4, 4);
      } else {
        channels[c] = 0.0f;
      }
    }
    int* out[3] = {&r, &g, &b};
    for (int c = 0; c < 3; c++) {
      // Values are clamped to 0..1 and the fraction is dropped: 0.5 gives 127, and a value above
      // 1.0 gives 255.
      const float v = channels[c];
      *out[c] = v <= 0.0f ? 0 : v >= 1.0f ? 255 : int(v * 255.0f);
    }
  } else if (f.bitDepth == 16) {
    // One whole pixel is read and split by the format's own channel layout, here for 16 bits and
    // below for 32.
    uint16_t v;
    std::memcpy(&v, image.pixels, 2);
    SplitColorCodeForFormat(&f, v, &r, &g, &b, &a);
  } else if (f.bitDepth == 32) {
    uint32_t v;
    std::memcpy(&v, image.pixels, 4);
    SplitColorCodeForFormat(&f, v, &r, &g, &b, &a);
  }
  // NOTE: integer formats of other depths read as black.
  UnlockDrawScreenPixels();
  // The alpha read is replaced by 255, so red 16, green 32, blue 48 comes back as 0xFF102030.
  return int(0xFF000000u | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF));
}

// ---------------------------------------------------------------------------------------
// Presenting

int D3D9_CopySubBackBufferToBackBuffer(const RECT* source) {
  GraphicsState& g = g_GraphicsState;
  // Brings the fit rectangle up to date before it is read on the next line.
  UpdateWindowFitRect();
  const RECT fit = {g.fitRect[0], g.fitRect[1], g.fitRect[2], g.fitRect[3]};
  // A sub back buffer without a texture is copied with StretchRect, using linear filtering when it
  // was not switched off and the device can magnify with it.
  if (Info.subBackBufferTexture == nullptr) {
    D3DTEXTUREFILTERTYPE filter = D3DTEXF_POINT;
    if (g.nearestPresent != 1 && (Info.stretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR)) filter = D3DTEXF_LINEAR;
    const HRESULT hr = Call_IDirect3DDevice9_StretchRect(Info.subBackBuffer, source, Info.backBuffer, &fit, filter);
    if (FAILED(hr)) {
      AppendLogFormatUTF16LE(ZK_W("Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x"), unsigned(hr));
      return -1;
    }
    return 0;
  }
  // A texture sub back buffer: drawn as a quad onto the back buffer.
  IDirect3DSurface9* savedTargets[D3D9_RENDER_TARGETS];
  // The quad needs its own targets and viewport, so the current ones are kept here and put back at
  // the end.
  std::memcpy(savedTargets, C.renderTargets, sizeof(savedTargets));
  const ZkD3D9Viewport savedViewport = C.viewport;
  G_D3D_ApplyRenderTarget(Info.backBuffer, 0);
  // The remaining targets are emptied so that the quad writes to the back buffer alone.
  for (int i = 1; i < D3D9_RENDER_TARGETS; i++) G_D3D_ApplyRenderTarget(nullptr, i);
  G_D3D_EnsureSceneBegun();
  const DWORD filter = g.nearestPresent == 1 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
  // These two states go straight to the device and leave the cache untouched. The cached filters
  // therefore still hold the old values, which the restore after the draw relies on.
  Call_IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  Call_IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  const int savedZ = C.zEnable;
  G_D3D_ApplyZEnable(0);
  // With both shaders cleared, the quad runs through the fixed pipeline.
  G_D3D_ClearVertexShader(0);
  G_D3D_ClearPixelShader(0);
  // DrawPrimitiveUP leaves vertex stream 0 unset on the device, so the cache is made to say so
  // beforehand; otherwise a later draw could take its buffer as still bound.
  G_D3D_ApplyVertexBuffer(nullptr, 0);
  G_D3D_ApplyIndexBuffer(nullptr);
  D3D9UserBlendInfo blend;
  std::memset(&blend, 0, sizeof(blend));
  blend.alphaFunc = 2;
  blend.srcBlend = blend.destBlend = blend.blendOp = -1;
  blend.srcBlendAlpha = blend.destBlendAlpha = blend.blendOpAlpha = -1;
  blend.stageCount = 2;
  blend.stages[0] = D3D9StageEntry{Info.subBackBufferTexture, 0, -1, ZK_D3DTA_CURRENT, -1, ZK_D3DTOP_SELECTARG1,
                                   ZK_D3DTA_TEXTURE, -1, ZK_D3DTOP_SELECTARG1};
  // A disabled stage 1 ends the texture blending after the first stage.
  blend.stages[1] = D3D9StageEntry{nullptr, 0, -1, ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE, ZK_D3DTOP_DISABLE,
                                   ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE, ZK_D3DTOP_DISABLE};
  G_D3D_ApplyUserBlend(&blend, 0, 0, 0);
  const float w = float(Info.subBackBufferWidth), h = float(Info.subBackBufferHeight);
  // Direct3D 9 puts pixel centres on whole coordinates, so the quad moves by half a pixel to line
  // texels up with pixels: a span of 0 to 1280 becomes -0.5 to 1279.5.
  const float l = float(fit.left) - 0.5f, t = float(fit.top) - 0.5f, r = float(fit.right) - 0.5f,
              b = float(fit.bottom) - 0.5f;
  // Coordinates are fractions of the whole texture: a source edge at 640 in a texture 1024 wide
  // gives 0.625.
  const float u0 = float(source->left) / w, u1 = float(source->right) / w, v0 = float(source->top) / h,
              v1 = float(source->bottom) / h;
  // The corners run top left, top right, bottom left, bottom right, the order in which a triangle
  // strip covers the rectangle with two triangles.
  const VERTEX2D quad[4] = {{l, t, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v0},
                            {r, t, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v0},
                            {l, b, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v1},
                            {r, b, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v1}};
  // The vertex format must agree with the layout of VERTEX2D, because the device reads the quad by
  // it and by the stride passed below.
  G_D3D_ApplyFVF(0x144);
  Call_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(VERTEX2D));
  G_D3D_EnsureSceneEnded();
  // Targets are restored before the viewport, because setting render target 0 resets the device's
  // viewport to the full surface.
  for (int i = 0; i < D3D9_RENDER_TARGETS; i++) G_D3D_ApplyRenderTarget(savedTargets[i], i);
  Call_IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MAGFILTER, DWORD(C.magFilter[0]));
  Call_IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MINFILTER, DWORD(C.minFilter[0]));
  G_D3D_ApplyZEnable(savedZ);
  // That reset happens on the device's side, so the cached viewport may look unchanged. Forcing
  // sends it all the same.
  C.force = 1;
  G_D3D_ApplyViewport(&savedViewport);
  C.force = 0;
  return 0;
}

namespace {

// How many more presents repaint the borders around the picture.
int g_borderPresents = 0;

// Fills the parts of the client area that the presented picture leaves uncovered, using GDI, as
// the swap chain writes only inside dest.
void PaintBorders(HWND window, const RECT& client, const RECT& dest) {
  const GraphicsState& g = g_GraphicsState;
  HDC dc = g_SystemApi.GetDC(window);
  if (dc == nullptr) return;
  HBRUSH made = nullptr;
  // The user's clear colour gives a brush of its own. If none was set, or the brush could not be
  // made, the stock black brush serves.
  if (g.clearColorSet == 1) {
    made = g_SystemApi.CreateSolidBrush(RGB(g.clearColor[0] & 0xFF, g.clearColor[1] & 0xFF, g.clearColor[2] & 0xFF));
  }
  HBRUSH brush = made != nullptr ? made : static_cast<HBRUSH>(g_SystemApi.GetStockObject(BLACK_BRUSH));
  if (client.top != dest.top) {
    // The top and bottom strips span the full width and the side strips just the height of the
    // picture, so no corner is filled twice. A picture from 240 to 1680 in a 1920 wide client
    // needs only the two side strips.
    const RECT s = {client.left, client.top, client.right, dest.top};
    g_SystemApi.FillRect(dc, &s, brush);
  }
  if (client.bottom != dest.bottom) {
    const RECT s = {client.left, dest.bottom, client.right, client.bottom};
    g_SystemApi.FillRect(dc, &s, brush);
  }
  if (client.left != dest.left) {
    const RECT s = {client.left, dest.top, dest.left, dest.bottom};
    g_SystemApi.FillRect(dc, &s, brush);
  }
  if (client.right != dest.right) {
    const RECT s = {dest.right, dest.top, client.right, dest.bottom};
    g_SystemApi.FillRect(dc, &s, brush);
  }
  // Only a brush created here is deleted; the stock brush belongs to the system.
  if (made != nullptr) g_SystemApi.DeleteObject(made);
  g_SystemApi.ReleaseDC(window, dc);
}

}  // namespace

namespace {

// The user screen image into the sub back buffer, through a pooled system-memory surface;
// -1 when the program ends while waiting for the surface.
int UploadUserScreenImage() {
  const GraphicsState& g = g_GraphicsState;
  const int w = Info.subBackBufferWidth, h = Info.subBackBufferHeight;
  const ColorFormat* source = GetScreenColorFormat(g.userScreenLayout);
  const ColorFormat* target = G_D3D_GetPresetColorFormat(Info.subBackBufferFormat);
  // Without a known pixel format for either side the upload is skipped, and the present goes on
  // without the user image.
  if (source == nullptr || target == nullptr) return 0;
  int index;
  while ((index = G_D3D_GetSysMemSurface(w, h, Info.subBackBufferFormat, 0)) < 0) {
    if (Library_PumpMessages() != 0) return -1;
    SleepMs(1);
  }
  IDirect3DSurface9* surface = g_D3D9SurfacePool.entries[index].surface;
  const RECT whole = {0, 0, w, h};
  D3DLOCKED_RECT locked = {};
  // NOTE: a surface that cannot be locked is given back and the upload skipped.
  if (SUCCEEDED(Call_IDirect3DSurface9_LockRect(surface, &locked, &whole, D3DLOCK_DISCARD))) {
    // The copy is limited to the smaller of screen and buffer in each direction, so it neither
    // reads past the user image nor writes past the surface.
    const int32_t w2 = g.screenWidth < w ? g.screenWidth : w, h2 = g.screenHeight < h ? g.screenHeight : h;
    const ImageRect rect = {0, 0, w2, h2};
    // The source pitch is computed from the screen width, so the user image must have rows without
    // padding.
    ConvertPixelRect(locked.pBits, locked.Pitch, target, g.userScreenImage, g.screenWidth * source->bytesPerPixel,
                     source, nullptr, 0, nullptr, ImagePoint{0, 0}, rect, 0, 0, 0, g_BaseImageState.ImageDitherMode, 0,
                     0, 0, 0);
    // The surface must be unlocked before the device can copy from it. UpdateSurface takes system
    // memory as source and does not convert, which is why the pooled surface was asked for in the
    // sub back buffer's format.
    Call_IDirect3DSurface9_UnlockRect(surface);
    const POINT origin = {0, 0};
    Call_IDirect3DDevice9_UpdateSurface_AnyThread(surface, &whole, Info.subBackBuffer, &origin, 0);
  }
  G_D3D_ReturnSysMemSurface(index, 0);
  return 0;
}

}  // namespace

// Shows the finished frame. It works out the rectangles, finishes the drawing, copies the sub back
// buffer to the back buffer where one exists and presents through the swap chain. Layered windows
// leave early through their own path.
int Call_IDirect3DDevice9_Present() {
  EnsureSystemApi();
  GraphicsState& g = g_GraphicsState;
  WindowState& w = g_WindowState;
  const bool windowed = QueryWindowModeFlag() != 0;
  HWND userWindow = static_cast<HWND>(g_GraphicsWinState.presentWindowOverride);
  // Gathers the window and screen facts that the rectangle calculation reads, so that it gets them
  // in one structure.
  D3D9PresentInput in = {};
  in.windowed = windowed ? 1 : 0;
  in.screenWidth = g.screenWidth;
  in.screenHeight = g.screenHeight;
  in.mainWidth = 640;
  in.mainHeight = 480;
  GetMainScreenSize(&in.mainWidth, &in.mainHeight);
  // The window size rate applies in a window; full screen keeps 1.0.
  in.rateX = in.rateY = 1.0;
  if (windowed) QueryWindowSizeRate(&in.rateX, &in.rateY);
  in.userWindow = userWindow != nullptr ? 1 : 0;
  in.userScaleX = g_GraphicsWinState.presentScaleX;
  in.userScaleY = g_GraphicsWinState.presentScaleY;
  in.maximised = w.maximised ? 1 : 0;
  // NOTE: the window layer has no size-override flags; they count as clear.
  in.sizeOverride = 0;
  const ZkIntRect& m = w.maximisedClientRect;
  in.maximisedClient[0] = m.left;
  in.maximisedClient[1] = m.top;
  in.maximisedClient[2] = m.right;
  in.maximisedClient[3] = m.bottom;
  in.toolBar = w.toolBarWindow != nullptr ? 1 : 0;
  in.clientHeight = w.clientRect.bottom - w.clientRect.top;
  in.emulation320x240 = 0;
  int32_t sourceRect[4], destRect[4];
  G_D3D_PresentRects(&in, sourceRect, destRect);
  RECT source = {sourceRect[0], sourceRect[1], sourceRect[2], sourceRect[3]};
  RECT dest = {destRect[0], destRect[1], destRect[2], destRect[3]};
  // The frame's last draws must be in the surface, and the scene closed, before anything is copied
  // or presented.
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneEnded();

  // A layered window shows the back screen's pixels through the window layer, not the swap
  // chain; the draw screen is put back whatever happens.
  if (w.layeredColorKey || w.layeredAlpha) {
    // No swap chain present paces this path, so it waits for the vertical blank itself unless that
    // wait is switched off.
    if (g.vsyncOff == 0) DD7_WaitNextVBlank();
    return PresentLayeredBackScreen();
  }

  // The 320x240 emulation shows that corner of the screen at twice its size, whatever rectangles
  // were calculated above.
  if (windowed && g.emulation320x240) {
    source = {0, 0, 320, 240};
    dest = {0, 0, 640, 480};
  }
  if (Info.subBackBuffer != nullptr) {
    // The whole screen is transferred unless a display area is set. An area that gives no usable
    // rectangle fails the present.
    int32_t t[4] = {0, 0, g.screenWidth, g.screenHeight};
    if (g.displayAreaOn && G_D3D_DisplayTransferRect(g.displayArea, g.screenWidth, g.screenHeight, t) != 0) return -1;
    const RECT transfer = {t[0], t[1], t[2], t[3]};
    // The sub back buffer's transfer rectangle onto the whole back buffer; false (logged
    // with `failure`) when the device refuses.
    auto stretch = [&](const ZkWChar* failure) {
      // Without a display area no filter is asked for; with one, the part is enlarged by point
      // sampling. A null destination means the whole back buffer.
      const HRESULT hr = Call_IDirect3DDevice9_StretchRect(Info.subBackBuffer, &transfer, Info.backBuffer, nullptr,
                                                           g.displayAreaOn ? D3DTEXF_POINT : D3DTEXF_NONE);
      if (SUCCEEDED(hr)) return true;
      AppendLogFormatUTF16LE(failure, unsigned(hr));
      return false;
    };
    // The user image is written into the sub back buffer first, so that the copy below carries it
    // along.
    if (g.userScreenImage != nullptr && UploadUserScreenImage() != 0) return -1;
    // A window and full-screen kind 1 stretch onto the whole back buffer, while kinds 0 and 2 go
    // through the fit rectangle. The two stretch calls differ in the text they log.
    if (windowed) {
      if (!stretch(ZK_W("Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"))) return -1;
    } else if (g.fullscreenDisplayKind == 0 || g.fullscreenDisplayKind == 2) {
      if (D3D9_CopySubBackBufferToBackBuffer(&transfer) != 0) {
        AppendLogFormatUTF16LE(ZK_W("サブバックバッファの内容をバックバッファへ転送する処理が失敗しました"));
        return -1;
      }
    } else if (g.fullscreenDisplayKind == 1) {
      if (!stretch(ZK_W("Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x"))) return -1;
    }
  }
  IDirect3DSwapChain9* swapChain = g_D3D9Interfaces.swapChain;
  // With no swap chain there is nothing to show, and that counts as success.
  if (swapChain == nullptr) return 0;
  HWND display = static_cast<HWND>(QueryDisplayWindow());
  if (!w.minimised) {
    if (!windowed) {
      // Full screen passes no rectangles, as any scaling was already done on the way into the back
      // buffer.
      if (FAILED(swapChain->Present(nullptr, nullptr, display, nullptr, 0))) return -1;
    } else {
      if (FAILED(swapChain->Present(&source, &dest, userWindow != nullptr ? userWindow : display, nullptr, 0))) {
        return -1;
      }
      // Borders can appear when the program's own window is maximised without a tool bar and the
      // picture does not fill it.
      if (userWindow == nullptr && w.toolBarWindow == nullptr && w.maximised) {
        bool paint = true;
        // A repaint of the window wipes the borders, so it arms three presents: this one and the
        // next two paint them, after which the count is 0 and painting stops until the next
        // repaint.
        if (w.painted) {
          w.painted = 0;
          g_borderPresents = 3;
        } else if (g_borderPresents <= 0) {
          paint = false;
        }
        if (paint) {
          g_borderPresents--;
          RECT client = {};
          g_SystemApi.GetClientRect(display, &client);
          if (client.left != dest.left || client.top != dest.top || client.right != dest.right ||
              client.bottom != dest.bottom) {
            PaintBorders(display, client, dest);
          }
        }
      }
    }
  }
  // A minimised window presents nothing and so never waits for the display. This wait keeps a
  // program running in the background at the display's pace.
  if (QueryRunInBackground() && g.vsyncOff == 0 && w.minimised) DD7_WaitNextVBlank();
  return 0;
}

int G_D3D_PF_PrepareSubBackBuffer() {
  // Only full screen prepares the sub back buffer at this point. In a window
  // G_D3D_PF_PresentScreen asks for it when a user screen image is set.
  if (QueryWindowModeFlag() == 0) G_D3D_MakeSubBackBuffer();
  return 0;
}

namespace {
// Whether the window shows the last frame presented and nothing was drawn since.
bool g_frameShown = false;
}  // namespace

int G_D3D_PF_PresentScreen() {
  const GraphicsState& g = g_GraphicsState;
  const WindowState& w = g_WindowState;
  // While the window is inactive and has an image to show in that state, the present is skipped
  // and reported as done.
  if (!w.active && w.inactiveScreenImage != nullptr) return 0;
  // A windowed present can mark its window for painting again (Wine's does). A paint that
  // finds the window already showing the newest frame presents nothing, so that paint and
  // present cannot call each other without end.
  if (w.inPaint && g_frameShown && g.drawCallsThisFrame == 0) return 0;
  // Full screen needs the sub back buffer unless it is kind 1 without a display area. A user
  // screen image needs it in either mode, because the image is uploaded into it.
  if ((QueryWindowModeFlag() == 0 && (g.fullscreenDisplayKind != 1 || g.displayAreaOn)) || g.userScreenImage) {
    G_D3D_MakeSubBackBuffer();
  }
  const int result = Call_IDirect3DDevice9_Present();
  // Only a successful present counts as shown, so a paint after a failed one tries again.
  g_frameShown = result == 0;
  return result;
}

// ---------------------------------------------------------------------------------------
// User buffers

namespace {

// The device buffer in the first field of a buffer record's back-end area.
void* DeviceBuffer(const VertexBufferRecord* record) {
  void* buffer = nullptr;
  // The pointer is kept as raw bytes in the record, so it is copied out rather than read through a
  // cast.
  std::memcpy(&buffer, record->area.bytes, sizeof(buffer));
  return buffer;
}

int WriteBufferRange(VertexBufferRecord* record, int first, const void* data, int count, const ZkWChar* failure) {
  // Vertex buffers pass through here too. Both buffer interfaces have Lock and Unlock at the same
  // place in their method table with the same parameters, so one cast serves both.
  IDirect3DIndexBuffer9* buffer = static_cast<IDirect3DIndexBuffer9*>(DeviceBuffer(record));
  // A record without a device buffer is skipped and reported as success.
  if (buffer == nullptr) return 0;
  const UINT size = UINT(record->elementSize);
  void* locked = nullptr;
  // first and count are in elements: with 32-byte elements, first 10 and count 4 lock 128 bytes at
  // offset 320. The range is not checked against the buffer, so the caller must keep it inside.
  if (FAILED(Call_IDirect3DIndexBuffer9_Lock(buffer, UINT(first) * size, UINT(count) * size, &locked, 0)) ||
      locked == nullptr) {
    AppendLogTextUTF16LE(failure);
    return -1;
  }
  std::memcpy(locked, data, size_t(count) * size);
  Call_IDirect3DIndexBuffer9_Unlock_AnyThread(buffer, 0);
  return 0;
}

}  // namespace

int G_D3D_PF_WriteVertexBufferRange(VertexBufferRecord* buffer, int first, const void* data, int count) {
  return WriteBufferRange(buffer, first, data, count, ZK_W("頂点バッファのロックに失敗しました\n"));
}

int G_D3D_PF_WriteBufferRange(IndexBufferRecord* buffer, int first, const void* data, int count) {
  return WriteBufferRange(buffer, first, data, count, ZK_W("インデックスバッファのロックに失敗しました\n"));
}

int G_D3D_PF_FreeUserBuffer(VertexBufferRecord* buffer) {
  void* device = DeviceBuffer(buffer);
  if (device != nullptr) Call_IUnknown_Release(static_cast<IUnknown*>(device));
  // Clearing the pointer makes a second call harmless, since it then finds no buffer to release.
  std::memset(buffer->area.bytes, 0, sizeof(void*));
  return 0;
}

// ---------------------------------------------------------------------------------------
// System-memory pools

namespace {

// The adapters in this group unpack the arguments stored in the request and call the named pool
// function on the main thread.
int32_t GetSurfaceOnMainThread(MainThreadRequest* r) { return ReplayMainThreadCall<&D3D9Pool_GetSurface>(r); }
int32_t GetTextureOnMainThread(MainThreadRequest* r) { return ReplayMainThreadCall<&D3D9Pool_GetTexture>(r); }
// The time is read when the return is carried out, so for a worker it is the main thread's moment
// and not that of the request.
int ReturnSurfaceNow(int index) { return D3D9Pool_ReturnSurface(index, QueryNowMilliCount()); }
int ReturnTextureNow(int index) { return D3D9Pool_ReturnTexture(index, QueryNowMilliCount()); }
int32_t ReturnSurfaceOnMainThread(MainThreadRequest* r) { return ReplayMainThreadCall<&ReturnSurfaceNow>(r); }
int32_t ReturnTextureOnMainThread(MainThreadRequest* r) { return ReplayMainThreadCall<&ReturnTextureNow>(r); }

}  // namespace

// Gives an index into the surface pool, negative when none could be had. A worker's request is
// carried out on the main thread and its result passed back; the three functions that follow work
// the same way.
int G_D3D_GetSysMemSurface(int width, int height, int format, int worker) {
  if (worker) return HandOverMainThreadCall(&GetSurfaceOnMainThread, width, height, format);
  return D3D9Pool_GetSurface(width, height, format);
}
int G_D3D_ReturnSysMemSurface(int index, int worker) {
  if (worker) return HandOverMainThreadCall(&ReturnSurfaceOnMainThread, index);
  return ReturnSurfaceNow(index);
}
int G_D3D_GetSysMemTexture(int cube, int width, int height, int levels, int format, int worker) {
  if (worker) return HandOverMainThreadCall(&GetTextureOnMainThread, cube, width, height, levels, format);
  return D3D9Pool_GetTexture(cube, width, height, levels, format);
}
int G_D3D_ReturnSysMemTexture(int index, int worker) {
  if (worker) return HandOverMainThreadCall(&ReturnTextureOnMainThread, index);
  return ReturnTextureNow(index);
}

int G_D3D_ProcessSysMemTextures() {
  // Called from another thread this is refused and not handed over, so the pools are aged on the
  // main thread alone.
  if (!IsMainThread()) return -1;
  return D3D9Pool_ProcessTextures(QueryNowMilliCount());
}
int G_D3D_ProcessSysMemSurfaces() {
  if (!IsMainThread()) return -1;
  return D3D9Pool_ProcessSurfaces(QueryNowMilliCount());
}
int G_D3D_PF_ResetTextureCaches() {
  D3D9Pool_Reset();
  return 0;
}

// ---------------------------------------------------------------------------------------
// User shaders

namespace {

// The device reads shader code up to its end token and is never told the size: the code
// must be whole 32-bit tokens, a version token and at least the end token, the last token
// being the end token.
bool ShaderCodeIsWhole(const void* code, int size) {
  // Eight bytes are the two mandatory tokens. A size of 10 is refused because it does not divide
  // into whole tokens.
  if (code == nullptr || size < 8 || size % 4 != 0) return false;
  uint32_t last;
  std::memcpy(&last, static_cast<const uint8_t*>(code) + size - 4, sizeof(last));
  return last == 0x0000FFFFu;
}

}  // namespace

// Creates the device shader and keeps a private copy of its code in the record. When freeCode is
// set, the caller's code is freed on success and on failure alike, so the caller must not use it
// afterwards.
int G_D3D_PF_CreateUserShader(int handle, int kind, const void* code, int size, int freeCode, int worker) {
  auto freeCaller = [&] {
    if (freeCode && code != nullptr) MemFree(const_cast<void*>(code));
  };
  ShaderRecord* record = reinterpret_cast<ShaderRecord*>(worker ? GetHandleObjectOfType(handle, HANDLETYPE_SHADER)
                                                                : GetLoadedHandleObject(handle, HANDLETYPE_SHADER));
  // NOTE: the caller's code is freed on every refusal it was handed over for, a bad handle
  // included.
  if (record == nullptr || !ShaderCodeIsWhole(code, size) || !HasD3D9Device()) {
    freeCaller();
    return -1;
  }
  // A non-null failure text marks the attempt as failed; the checks that follow are skipped once
  // it is set, so the first reason is the one logged.
  void* shader = nullptr;
  const ZkWChar* failure = nullptr;
  if (kind == 0) {
    IDirect3DVertexShader9* vs = nullptr;
    if (FAILED(Call_IDirect3DDevice9_CreateVertexShader_AnyThread(static_cast<const DWORD*>(code), &vs, worker))) {
      failure = ZK_W("頂点シェーダーの作成に失敗しました\n");
    }
    shader = vs;
  } else if (kind == 1) {
    IDirect3DPixelShader9* ps = nullptr;
    if (FAILED(Call_IDirect3DDevice9_CreatePixelShader_AnyThread(static_cast<const DWORD*>(code), &ps, worker))) {
      failure = ZK_W("ピクセルシェーダーの作成に失敗しました\n");
    }
    shader = ps;
  } else {
    failure = ZK_W("対応していないタイプのシェーダーを作成しようとしました\n");
  }
  // The copy is allocated before the record is touched, so running out of memory leaves the record
  // as it was.
  void* copy = failure == nullptr ? ZK_CALLOC(size_t(size)) : nullptr;
  if (failure == nullptr && copy == nullptr) failure = ZK_W("メモリの確保に失敗しました");
  if (failure != nullptr) {
    AppendLogTextUTF16LE(failure);
    // Reached with a live shader when the copy could not be allocated; it is released here because
    // no record owns it yet.
    if (shader != nullptr) Call_IUnknown_Release_AnyThread(static_cast<IUnknown*>(shader), worker);
    freeCaller();
    return -1;
  }
  std::memcpy(copy, code, size_t(size));
  if (record->code != nullptr) MemFree(record->code);
  record->code = copy;
  record->codeSize = size;
  record->kind = kind;
  D3D9ShaderArea* area = D3D9_ShaderArea(record);
  area->shader = shader;
  // The compiler's constant table, read from the copy (kept with the record); none when the
  // code carries no well-formed one.
  int32_t count = 0, offset = 0;
  // constantInfo points into the copy and not to memory of its own. It is therefore set anew
  // whenever record->code is replaced and must not be used after that copy is freed.
  if (G_D3D_ReadConstantTable(copy, size, &count, &offset) == 0 && count > 0) {
    area->constantCount = count;
    area->constantInfo = static_cast<const uint8_t*>(copy) + offset;
  } else {
    area->constantCount = 0;
    area->constantInfo = nullptr;
  }
  freeCaller();
  return 0;
}

int G_D3D_PF_FreeUserShader(ShaderRecord* shader) {
  D3D9ShaderArea* area = D3D9_ShaderArea(shader);
  // A record whose shader is already gone is left alone, so freeing twice does no harm.
  if (area == nullptr || area->shader == nullptr) return 0;
  // The cache forgets a bound shader that goes, so that the next one is sent even when it
  // is made at the same address.
  if (HasD3D9Device()) {
    if (C.vertexShader == area->shader) G_D3D_ClearVertexShader(0);
    if (C.pixelShader == area->shader) G_D3D_ClearPixelShader(0);
  }
  // The device object goes and the constant table is forgotten, while the code copy stays with the
  // record.
  Call_IUnknown_Release(static_cast<IUnknown*>(area->shader));
  area->shader = nullptr;
  area->constantCount = 0;
  area->constantInfo = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Shadow maps

int G_D3D_CreateShadowMapTextures(ShadowMapRecord* map, int worker) {
  D3D9ShadowMapArea* area = D3D9_ShadowMapArea(map);
  // A map needs a device and at least one pixel in each direction.
  if (!HasD3D9Device() || area == nullptr || map->width < 1 || map->height < 1) return -1;
  // NOTE: the ShadowMap record keeps no data bit depth: every map takes the format of the
  // deeper maps, index 44 with the 32-bit depth kind.
  const int32_t formatIndex = 44, depthKind = 2;
  const int32_t format = Info.textureFormats[formatIndex];
  if (format == 0) {
    AppendLogTextUTF16LE(ZK_W("シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n"));
    return -1;
  }
  const UINT w = UINT(map->width), h = UINT(map->height);
  // A depth surface that already exists is kept. It has the same size and no multisampling, just
  // like the texture below, which Direct3D 9 requires of a target and depth pair.
  if (area->depth == nullptr &&
      FAILED(Call_IDirect3DDevice9_CreateDepthStencilSurface_AnyThread(w, h, D3DFORMAT(Info.depthFormats[depthKind]),
                                                                       D3DMULTISAMPLE_NONE, 0, FALSE, &area->depth,
                                                                       nullptr, worker))) {
    area->depth = nullptr;
    AppendLogTextUTF16LE(ZK_W("シャドウマップ用深度サーフェスの作成に失敗しました\n"));
    return -1;
  }
  if (area->texture != nullptr) return 0;
  IDirect3DTexture9* texture = nullptr;
  // Render targets must live in the default pool, whose contents do not survive a device reset.
  // The texture has a single level, and level 0 is the surface drawn to.
  if (FAILED(Call_IDirect3DDevice9_CreateTexture_AnyThread(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFORMAT(format),
                                                           D3DPOOL_DEFAULT, &texture, nullptr, worker)) ||
      texture == nullptr) {
    AppendLogTextUTF16LE(ZK_W("シャドウマップ用テクスチャの作成に失敗しました\n"));
    return -1;
  }
  // The texture is recorded before its surface is fetched, so that G_D3D_PF_ReleaseShadowMap can
  // free it even if the next step fails.
  area->texture = texture;
  if (FAILED(Call_IDirect3DTexture9_GetSurfaceLevel_AnyThread(texture, 0, &area->surface, worker))) {
    area->surface = nullptr;
    AppendLogTextUTF16LE(ZK_W("シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n"));
    return -1;
  }
  return 0;
}

// Takes the map's surface and texture off the device wherever the cache shows them bound, then
// releases the objects. The unbinding keeps the cache from holding pointers to objects that are
// gone.
int G_D3D_PF_ReleaseShadowMap(ShadowMapRecord* map) {
  D3D9ShadowMapArea* area = D3D9_ShadowMapArea(map);
  if (area == nullptr) return 0;
  if (HasD3D9Device()) {
    for (int i = 0; i < D3D9_RENDER_TARGETS; i++) {
      // Target 0 falls back to the screen because it cannot be empty; the others are simply
      // cleared. Pending draws are flushed first, since they were meant for the old target.
      if (area->surface != nullptr && C.renderTargets[i] == area->surface) {
        D3D9_FlushBeforeChange();
        G_D3D_ApplyRenderTarget(i == 0 ? ScreenSurface() : nullptr, i);
      }
    }
    for (int stage = 0; stage < D3D9_STAGES; stage++) {
      if (area->texture == nullptr || C.stages[stage].texture != area->texture) continue;
      D3D9_FlushBeforeChange();
      // This call bypasses the cache, so the stage's entry is cleared by hand on the next line.
      Call_IDirect3DDevice9_SetTexture(DWORD(stage), nullptr);
      C.stages[stage].texture = nullptr;
    }
    // The null test matters: with no texture on either side the pointers would compare equal.
    if (C.drawTexture == area->texture && area->texture != nullptr) G_D3D_SetDrawTexture(nullptr);
  }
  // The surface is released before the texture it belongs to. Every pointer is set to null, so a
  // second call finds nothing to release.
  for (void** object : {reinterpret_cast<void**>(&area->depth), reinterpret_cast<void**>(&area->surface),
                        reinterpret_cast<void**>(&area->texture)}) {
    if (*object != nullptr) Call_IUnknown_Release(static_cast<IUnknown*>(*object));
    *object = nullptr;
  }
  return 0;
}

void G_D3D_PF_UpdateShadowMapMatrices() {
  const GraphicsState& g = g_GraphicsState;
  for (int j = 0; j < 3; j++) {
    // The values for an empty slot: each register is (0, 0, 0, -1), so a position with w of 1
    // yields -1 in all four components.
    float values[16] = {0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1};
    if (const ShadowMapRecord* map = LookupShadowMapRecord(g.shadowMapSlots[j], 0)) {
      Mat4F t;
      // Transposed for the same reason as the projection: one register for each output component.
      Mat4Transpose(&t, &map->lightViewProjection);
      std::memcpy(values, &t, sizeof(values));
    }
    // Each slot fills four vertex registers: slot 0 takes c44 to c47, slot 1 c48 to c51 and slot 2
    // c52 to c55.
    G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_VS_FLOAT, 0, 44 + 4 * j, values, 4, 1);
  }
}

void G_D3D_PF_UpdateShadowMapParams() {
  const GraphicsState& g = g_GraphicsState;
  float values[16] = {};
  for (int j = 0; j < 3; j++) {
    // Slots are packed five floats apart without regard to register borders: slot 1 starts at
    // values[5], the y component of c25. values[15] belongs to no slot and stays 0.
    float* slot = values + 5 * j;
    slot[2] = slot[3] = slot[4] = 1.0f;
    if (const ShadowMapRecord* map = LookupShadowMapRecord(g.shadowMapSlots[j], 0)) {
      slot[0] = map->shaderParams[0];
      slot[1] = map->shaderParams[1];
      // NOTE: the light records keep no per-slot shadow-map use: every enabled light casts
      // the shadows of every slot, so the light-use components stay 1.0.
    } else {
      // Parameters for a slot without a shadow map.
      slot[0] = 1.0f;
      slot[1] = 0.0f;
    }
  }
  // Pixel c24-c27: c9-c20 hold the pixel blocks of lights 0-3.
  G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_PS_FLOAT, 0, 24, values, 4, 1);
}

int G_D3D_PF_ShadowMapDrawEnd(ShadowMapRecord*) {
  // The model shader choice is worked out again now that drawing into the shadow map has ended.
  G_D3D_UpdateModelShaderIndex();
  return 0;
}

void G_D3D_PF_ShadowMapSetUsed() {
  G_D3D_UpdateModelShaderIndex();
  // Marks the cached blend and draw state as out of date, so the changed use of shadow maps is
  // taken up later and not sent from here.
  C.blendStateDirty = 1;
  C.stateChanged = 1;
}
