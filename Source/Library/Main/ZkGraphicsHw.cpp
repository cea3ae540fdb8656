// ZkGraphicsHw: the dispatchers of the graphics core, in the order of ZkGraphicsHw.h. Each
// reads the selector and forwards to one twin; a selector other than 1 or 2 does nothing
// and returns 0. The rows that carry a software path (back-end selection, present,
// screen-mode reset, the front-screen timer, the end) hand it to ZkGraphicsDisplay.cpp.
// Pure: calls the twins by prototype only.
#include "ZkGraphicsHw.h"

// Puts one set of graphics entry points in front of the Direct3D 9 and Direct3D 11
// implementations. GHw_SelectBackEnd has to run first, because it writes the selector that the
// later calls branch on; GHw_InitLateStep and GHw_InitDevice then finish the chosen back end, and
// GHw_Shutdown ends it. Arguments mostly pass through as given, and results come back unchanged
// except where a function narrows them. A 0 can mean success or that no device back end is
// selected, so callers that must tell these apart need another test, such as the body's texture
// flag.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsHw.cpp"

// Starts zeroed, so Direct3D 11 is not disabled, the GDI flag is off and no display mode change is
// pending until other code sets these fields.
GraphicsWinState g_GraphicsWinState = {};

// One dispatch point: the Direct3D 9 call, the Direct3D 11 call, else 0.
#define ZK_DISPATCH(d3d9Call, d3d11Call)    \
  switch (g_GraphicsWinState.selector) {    \
    case kBackEndD3D9:                      \
      return d3d9Call;                      \
    case kBackEndD3D11:                     \
      return d3d11Call;                     \
    default:                                \
      return 0;                             \
  }

// The call is a statement of its own here, so a twin's result is dropped. Both macros bring their
// own switch and return in each branch: code placed after one in the same block is never reached,
// and they are used without a semicolon.
#define ZK_DISPATCH_VOID(d3d9Call, d3d11Call) \
  switch (g_GraphicsWinState.selector) {      \
    case kBackEndD3D9:                        \
      d3d9Call;                               \
      return;                                 \
    case kBackEndD3D11:                       \
      d3d11Call;                              \
      return;                                 \
    default:                                  \
      return;                                 \
  }

// Fills the slot of a back end that has nothing to do for a call. It gives the same 0 as the
// default branch, so the caller cannot tell the two cases apart.
int NoOpReturnZero() { return 0; }

// --- Start, end and device ---------------------------------------------------------------

int GHw_SelectBackEnd() {
  // A software request skips both device attempts; the Direct3D 11 switch below skips just the
  // first.
  if (g_GraphicsState.softwareDrawRequest == 0) {
    if (g_GraphicsWinState.d3d11Disabled == 0) {
      // Set before the first stage runs, so a dispatcher called from inside that stage already
      // reaches this back end.
      g_GraphicsWinState.selector = kBackEndD3D11;
      // Just 0 counts as success. A positive result falls through to Direct3D 9 in the same way as
      // -1.
      if (G_D3D11_PF_InitStage0() == 0) return 0;
    }
    g_GraphicsWinState.selector = kBackEndD3D9;
    if (G_D3D_PF_InitStage0() == 0) return 0;
  }
  // Clears the choice left by a failed device attempt; otherwise later dispatch calls would still
  // go to the Direct3D 9 twin.
  g_GraphicsWinState.selector = kBackEndNone;
  return Graphics_StartSoftwareBackEnd();
}

// Second start stage, for the back end that GHw_SelectBackEnd chose. With none selected there is
// nothing to do and the result is 0.
int GHw_InitLateStep() {
  int result = 0;
  switch (g_GraphicsWinState.selector) {
    case kBackEndD3D9:
      result = G_D3D_PF_InitStage1();
      break;
    case kBackEndD3D11:
      result = G_D3D11_PF_InitStage1();
      break;
    default:
      break;
  }
  // Unlike the first stage, a positive result is success here: 1 becomes 0, while -5 becomes -1.
  return result < 0 ? -1 : 0;
}

int GHw_InitDevice() { ZK_DISPATCH(G_D3D_InitDeviceState(), G_D3D11_ResetDeviceStates()) }

// Written as a switch instead of the macro because the monitor records must still be freed after
// the twin has returned. The selector keeps its value, so it does not show that the back end has
// ended.
int GHw_Shutdown() {
  int result = 0;
  switch (g_GraphicsWinState.selector) {
    case kBackEndD3D9:
      result = G_D3D_PF_Terminate();
      break;
    case kBackEndD3D11:
      result = G_D3D11_PF_Terminate();
      break;
    default:
      // The software path changed the desktop mode itself for full screen; nothing else
      // puts it back (the Direct3D 9 end step does so for its own change).
      if (g_GraphicsWinState.displayModeChanged != 0) {
        // Cleared before the restore, so a second shutdown does not put the desktop mode back
        // again.
        g_GraphicsWinState.displayModeChanged = 0;
        GraphicsPF_RestoreDisplayMode();
      }
      break;
  }
  // The monitor records go in every case (they are built again on the next use).
  GHw_FreeDisplayInfo();
  // The twin's own result, kept across the clean-up; on the software path it is 0.
  return result;
}

void GHw_ReleaseDeviceObjects() { ZK_DISPATCH_VOID(G_D3D_PF_ReleaseAllObjects(), G_D3D11_PF_ReleaseAllObjects()) }

int GHw_ResetScreenMode(int mode, int width, int height, int colorBits, int refreshRate) {
  // Runs ahead of the branch, so the pending requests are drained on the device path and the
  // software path alike.
  Graphics_DrainMainThreadRequests();
  if (g_GraphicsState.devicePresent != 0) {
    // The macro returns in each of its branches, so the software reset below is reached just when
    // devicePresent is 0. With devicePresent set but no selector, the result is 0 and no mode is
    // changed.
    ZK_DISPATCH(G_D3D_PF_ChangeScreenMode(mode, width, height, colorBits, refreshRate),
                G_D3D11_PF_ChangeScreenMode(mode, width, height, colorBits, refreshRate))
  }
  return Graphics_ResetSoftwareScreenMode(mode, width, height, colorBits, refreshRate);
}

// The software path answers 0 here, so 0 also means that no device back end is in use, not just
// that a device is missing.
int GHw_IsDeviceValid() { ZK_DISPATCH(HasD3D9Device(), HasD3D11Device()) }

// Not a macro call, since the default branch has real work: it presents the software screen
// instead of returning 0.
int GHw_PresentFrame() {
  switch (g_GraphicsWinState.selector) {
    case kBackEndD3D9:
      return G_D3D_PF_PresentScreen();
    case kBackEndD3D11:
      return G_D3D11_PF_PresentScreen();
    default:
      return Graphics_PresentSoftwareScreen();
  }
}

int GHw_CopyBackToFront() { ZK_DISPATCH(G_D3D_PF_PrepareSubBackBuffer(), G_D3D11_PF_PrepareSubBackBuffer()) }

int GHw_AfterDrawScreenChange(int handle) {
  switch (g_GraphicsWinState.selector) {
    case kBackEndD3D9:
      return G_D3D_PF_AfterDrawScreenChange(handle);
    case kBackEndD3D11:
      return G_D3D11_PF_AfterDrawScreenChange(handle);
    default:
      // On the software path just the front screen needs a step; a change to another screen has no
      // effect here.
      if (handle == DRAW_SCREEN_FRONT) GraphicsPF_StartFrontScreenTimer();
      return 0;
  }
}

int GHw_ReapplyState() { ZK_DISPATCH(G_D3D_PF_ForceReapplyStates(), G_D3D11_PF_ForceReapplyStates()) }

int GHw_ResetTextureCaches() { ZK_DISPATCH(G_D3D_PF_ResetTextureCaches(), NoOpReturnZero()) }

int GHw_GetShaderVersion() { ZK_DISPATCH(G_D3D_PF_GetShaderVersion(), G_D3D11_PF_GetShaderVersion()) }

// Work for Direct3D 9 alone: system-memory textures are processed first, then surfaces. Other
// selectors return at once.
void GHw_IdleProcess() {
  if (g_GraphicsWinState.selector != kBackEndD3D9) return;
  G_D3D_ProcessSysMemTextures();
  G_D3D_ProcessSysMemSurfaces();
}

void GHw_OnActivate() {
  if (g_GraphicsWinState.selector == kBackEndD3D9) G_D3D_PF_OnActivate();
}

// The one dispatcher that does not look at the selector: the Direct3D 9 twin checks its
// own device.
int GHw_SetDialogMode(int on) { return G_D3D_PF_SetDialogMode(on); }

// Stores the request in each case, then applies it if a Direct3D 9 device exists. The result is 0
// even when nothing was applied.
int EnableGdiDrawing(int on) {
  g_GraphicsWinState.gdiFlag = on;
  // Dialog box mode belongs to the Direct3D 9 device interface, so the selector and the device
  // itself are both checked before the call.
  if (g_GraphicsState.devicePresent != 0 && g_GraphicsWinState.selector == kBackEndD3D9 && HasD3D9Device() != 0) {
    // Switched off first in both cases, then on if asked: a value of 1 makes two calls, 0 then 1,
    // and a value of 0 makes one.
    Call_IDirect3DDevice9_SetDialogBoxMode(0);
    if (on != 0) Call_IDirect3DDevice9_SetDialogBoxMode(1);
  }
  return 0;
}

// Gives the last value passed to EnableGdiDrawing, not the state of the device, which may never
// have received it.
int QueryGdiDrawingFlag() { return g_GraphicsWinState.gdiFlag; }

void* GHw_GetDirectDrawObject() { return DD7_GetObject(); }

// --- Graph textures ------------------------------------------------------------------------

int GHw_CreateGraphTextures(GraphImageBody* body, int loadingThread) {
  ZK_DISPATCH(G_D3D_PF_CreateGraphTexture(body, loadingThread), G_D3D11_PF_CreateGraphTexture(body, loadingThread))
}

int GHw_ReleaseGraphTextures(GraphImageBody* body) {
  ZK_DISPATCH(G_D3D_PF_ReleaseGraphTexture(body), G_D3D11_PF_ReleaseGraphTexture(body))
}

// With no device back end neither flag is written, so the caller must set both to 0 beforehand, as
// BltImageToGraphCore does. That caller passes -1 as alphaKind when there is no alpha image.
int GHw_CheckImageNeedsConvert(GraphImageBody* body, int imageKind, int* imageFlag, int alphaKind, int* alphaFlag) {
  ZK_DISPATCH(G_D3D_CheckDXTMismatch(body, imageKind, imageFlag, alphaKind, alphaFlag),
              G_D3D11_CheckImageNeedsConvert(body, imageKind, imageFlag, alphaKind, alphaFlag))
}

// BltPreparedImageToGraph has already clipped the source rectangle to the image, but not the
// destination to the Graph. A left edge of -2 with destX 0 arrives as left 0 and destX 2. For
// block kinds the edges were first rounded up to multiples of 4, so 5 arrives as 8 if the image is
// wide enough. A negative result is failure.
int GHw_BltImageToGraph(const ZkIntRect* srcRect, int destX, int destY, int graph, const BaseImage* image,
                        const BaseImage* alphaImage, int blendImage, int transFlag, int wholeBody, int loadingThread) {
  ZK_DISPATCH(G_D3D_PF_BltImageToGraph(srcRect, destX, destY, graph, image, alphaImage, blendImage, transFlag,
                                       wholeBody, loadingThread),
              G_D3D11_PF_BltImageToGraph(srcRect, destX, destY, graph, image, alphaImage, blendImage, transFlag,
                                         wholeBody, loadingThread))
}

// A result of 2 must reach the caller unchanged: FillGraphWhole takes it as "not drawable" and
// uploads a filled image instead. The loadingThread value goes to the Direct3D 9 twin alone.
int GHw_FillGraph(GraphRecord* graph, int red, int green, int blue, int alpha, int loadingThread) {
  ZK_DISPATCH(G_D3D_PF_FillGraphColor(graph, red, green, blue, alpha, loadingThread),
              G_D3D11_PF_FillGraphColor(graph, red, green, blue, alpha))
}

// A null src stands for the draw target, whose size then comes in srcWidth and srcHeight.
// CopyGraphRectToGraph has checked the rectangle against both sides; right and bottom are
// exclusive, so 10 to 30 copies 20 pixels.
int GHw_CopyGraphRect(GraphRecord* dest, GraphRecord* src, int srcHandle, int srcFace, int srcMip, int srcWidth,
                      int srcHeight, int left, int top, int right, int bottom, int destX, int destY) {
  ZK_DISPATCH(G_D3D_PF_CopyGraphRect(dest, src, srcHandle, srcFace, srcMip, srcWidth, srcHeight, left, top, right,
                                     bottom, destX, destY),
              G_D3D11_PF_CopyGraphRect(dest, src, srcHandle, srcFace, srcMip, srcWidth, srcHeight, left, top, right,
                                       bottom, destX, destY))
}

int GHw_UpdateMovieGraphTexture(MovieRecord* movie, GraphRecord* graph) {
  ZK_DISPATCH(G_D3D_PF_UpdateMovieGraphTexture(movie, graph), NoOpReturnZero())
}

int GHw_CheckGraphRelease(int graph, GraphRecord* record) {
  ZK_DISPATCH(G_D3D_PF_CheckGraphRelease(graph, record), NoOpReturnZero())
}

// --- Draw screen ---------------------------------------------------------------------------

int GHw_ClearDrawScreen(const ZkIntRect* rect) {
  ZK_DISPATCH(G_D3D_PF_ClearDrawTargets(rect), G_D3D11_PF_ClearDrawTargets(rect))
}

// With no device back end the 0 is not a pixel that was read.
int GHw_ReadPixel(int x, int y) { ZK_DISPATCH(G_D3D_PF_ReadScreenPixel(x, y), G_D3D11_PF_ReadScreenPixel(x, y)) }

// With no device back end the image record is left as it was and the result is still 0, so 0 alone
// does not show that there are pixels to use.
int GHw_LockDrawScreen(const ZkIntRect* rect, BaseImage* image, int unused1, GraphRecord* graph, int face,
                       int readOnly, int unused2, int tile) {
  ZK_DISPATCH(G_D3D_PF_LockDrawScreen(rect, image, unused1, graph, face, readOnly, unused2, tile),
              G_D3D11_PF_LockDrawScreen(rect, image, unused1, graph, face, readOnly, unused2, tile))
}

// Takes no rectangle or image, so the twin has to know from its own state what was locked.
int GHw_UnlockDrawScreen() { ZK_DISPATCH(G_D3D_PF_UnlockDrawScreen(), G_D3D11_PF_UnlockDrawScreen()) }

int GHw_SetRenderTarget(int handle, int prevSurface, int prevMip, GraphRecord* newGraph, GraphRecord* prevGraph,
                        ShadowMapRecord* shadowMap, int unused) {
  // The Direct3D 11 twin gets just the two Graph records and the shadow map; the handle, the
  // previous surface and the previous mip matter to Direct3D 9 alone.
  ZK_DISPATCH(G_D3D_PF_ApplyDrawScreen(handle, prevSurface, prevMip, newGraph, prevGraph, shadowMap, unused),
              G_D3D11_PF_ApplyDrawScreen(newGraph, prevGraph, shadowMap))
}

int GHw_BindRenderTarget(int slot, int graph, int face, int mip) {
  // The mip level is dropped for Direct3D 9, so a value other than 0 makes a difference on
  // Direct3D 11 alone.
  ZK_DISPATCH(G_D3D_PF_ResolveScreen(slot, graph, face), G_D3D11_PF_ResolveScreen(slot, graph, face, mip))
}

int GHw_PrepareDepthBuffer() { ZK_DISPATCH(G_D3D_PF_ApplyDepthBuffer(), G_D3D11_PF_ApplyDepthBuffer(nullptr)) }

void GHw_UpdateTargetAlphaFlag() {
  ZK_DISPATCH_VOID(G_D3D_PF_UpdateTargetAlphaFlag(), G_D3D11_PF_UpdateTargetAlphaFlag())
}

// --- Drawing -------------------------------------------------------------------------------

// The Direct3D 11 flush takes the vertex class first: -1 keeps the current one.
int GHw_FlushVertexBatch(int flag) { ZK_DISPATCH(G_D3D_FlushVertexBatch(flag), G_D3D11_FlushVertexBatch(-1, flag)) }

int GHw_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int zero1, int zero2) {
  ZK_DISPATCH(G_D3D_DrawCircle(x, y, radius, color, fill, zero1, zero2),
              G_D3D11_DrawCircle(x, y, radius, color, fill, zero1, zero2))
}

int GHw_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness) {
  ZK_DISPATCH(G_D3D_DrawCircleThick(x, y, radius, color, thickness),
              G_D3D11_DrawCircleThick(x, y, radius, color, thickness))
}

int GHw_FillRect(int x1, int y1, int x2, int y2, uint32_t color) {
  ZK_DISPATCH(G_D3D_DrawFilledBox(x1, y1, x2, y2, color), G_D3D11_DrawFilledBox(x1, y1, x2, y2, color))
}

int GHw_OutlineRect(int x1, int y1, int x2, int y2, uint32_t color) {
  ZK_DISPATCH(G_D3D_DrawBoxOutline(x1, y1, x2, y2, color), G_D3D11_DrawBoxOutline(x1, y1, x2, y2, color))
}

int GHw_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  ZK_DISPATCH(G_D3D_DrawTriangleShape(x1, y1, x2, y2, x3, y3, color, fill),
              G_D3D11_DrawTriangle(x1, y1, x2, y2, x3, y3, color, fill))
}

// The position travels both as integers and as floats, with integerPos beside them; nothing is
// converted here, so the caller has to fill in both forms.
int GHw_DrawGraphAt(int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int trans,
                    int integerPos) {
  ZK_DISPATCH(G_D3D_DrawImageAt(x, y, xf, yf, graph, blend, trans, integerPos),
              G_D3D11_DrawGraphAt(x, y, xf, yf, graph, blend, trans, integerPos))
}

int GHw_DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                           GraphRecord* graph, GraphRecord* blend, int trans, int integerPos) {
  ZK_DISPATCH(G_D3D_DrawImageStretched(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend, trans, integerPos),
              G_D3D11_DrawStretchedGraph(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend, trans, integerPos))
}

int GHw_DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph,
                         GraphRecord* blend, int trans, int turnX, int turnY, int integerPos) {
  ZK_DISPATCH(G_D3D_DrawRotatedGraph(x, y, xf, yf, scale, angle, graph, blend, trans, turnX, turnY, integerPos),
              G_D3D11_DrawRotatedGraph(x, y, xf, yf, scale, angle, graph, blend, trans, turnX, turnY, integerPos))
}

int GHw_DrawGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      GraphRecord* graph, GraphRecord* blend, int trans, int extraFlag) {
  ZK_DISPATCH(G_D3D_DrawImageFourCorners(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, trans, extraFlag),
              G_D3D11_DrawGraphFourCorners(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, trans, extraFlag))
}

int GHw_DrawGraphRectList(const GraphRectList* list, GraphRecord* graph, GraphRecord* blend) {
  ZK_DISPATCH(G_D3D_DrawGraphRectList(list, graph, blend), G_D3D11_DrawGraphRectList(list, graph, blend))
}

int GHw_DrawVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, GraphRecord* graph, int trans,
                         int flag, int unused1, int unused2, int tile) {
  ZK_DISPATCH(G_D3D_RenderPrimitive2DList(vertices, count, primitiveType, graph, trans, flag, unused1, unused2, tile),
              G_D3D11_DrawVertexArray(vertices, count, primitiveType, graph, trans, flag, unused1, unused2, tile))
}

// --- Draw state and transforms -------------------------------------------------------------

int GHw_ApplyBlendGraph(GraphRecord* blend, int kind, const int* params) {
  ZK_DISPATCH(G_D3D_PF_ChangeBlendGraph(blend, kind, params), G_D3D11_PF_ChangeBlendGraph(blend, kind, params))
}

// Three entry points with one body: the draw colour depends on all three settings.
int GHw_ApplyAlphaTest() { ZK_DISPATCH(G_D3D_PF_UpdateDrawColor(), G_D3D11_PF_UpdateDrawColor()) }
// No setting is passed along, so the new value must be stored before this call or the twin works
// from the old one.
int GHw_ApplyBlendMode() { ZK_DISPATCH(G_D3D_PF_UpdateDrawColor(), G_D3D11_PF_UpdateDrawColor()) }
int GHw_ApplyDrawBright() { ZK_DISPATCH(G_D3D_PF_UpdateDrawColor(), G_D3D11_PF_UpdateDrawColor()) }

// Takes no rectangle: the new draw area has to be stored first.
int GHw_ApplyDrawArea() { ZK_DISPATCH(G_D3D_PF_ApplyDrawArea(), G_D3D11_PF_ApplyDrawArea()) }

int GHw_ApplyDrawMode(int mode) { ZK_DISPATCH(G_D3D_PF_ApplyDrawMode(mode), G_D3D11_PF_ApplyDrawMode(mode)) }

int GHw_ApplyFogSetting() { ZK_DISPATCH(G_D3D_PF_ApplyFogSetting(), G_D3D11_PF_ApplyFogSetting()) }

int GHw_SetFogEnable(int on) { ZK_DISPATCH(G_D3D_PF_ApplyFogEnable(on), G_D3D11_PF_ApplyFogEnable(on)) }

int GHw_SetFogMode(int mode) { ZK_DISPATCH(G_D3D_PF_ApplyFogMode(mode), G_D3D11_PF_ApplyFogMode(mode)) }

int GHw_SetFogColor(int color) { ZK_DISPATCH(G_D3D_PF_ApplyFogColor(color), G_D3D11_PF_ApplyFogColor(color)) }

int GHw_SetFogRange(float start, float end) {
  ZK_DISPATCH(G_D3D_PF_ApplyFogStartEnd(start, end), G_D3D11_PF_ApplyFogStartEnd(start, end))
}

// Both twins read the matrices of GraphicsState; the Direct3D 11 one takes no argument.
int GHw_ApplyProjectionTransform(const Mat4F* m) {
  // Because the argument is dropped for Direct3D 11, a matrix that is passed here but not stored
  // in GraphicsState first would take effect on Direct3D 9 alone.
  ZK_DISPATCH(G_D3D_PF_ApplyProjection(m), G_D3D11_PF_ApplyProjection())
}

int GHw_ApplyViewTransform(const Mat4F* m) { ZK_DISPATCH(G_D3D_PF_ApplyViewMatrix(m), G_D3D11_PF_ApplyViewMatrix(m)) }

int GHw_ApplyWorldTransform(const Mat4F* m) {
  ZK_DISPATCH(G_D3D_PF_ApplyWorldMatrix(m), G_D3D11_PF_ApplyWorldMatrix(m))
}

// Calls a different pair of functions from GHw_ApplyViewTransform, whose twins carry PF in their
// names. The same split holds for the world matrix below, so do not swap one form for the other.
int GHw_DeviceViewMatrix(const Mat4F* m) { ZK_DISPATCH(G_D3D_ApplyViewMatrix(m), G_D3D11_ChangeViewMatrix(m)) }

int GHw_DeviceWorldMatrix(const Mat4F* m) { ZK_DISPATCH(G_D3D_ApplyWorldMatrix(m), G_D3D11_ChangeWorldMatrix(m)) }

int GHw_SetTextureTransform(int use, const Mat4F* m, int sampler) {
  ZK_DISPATCH(G_D3D_PF_ApplyTextureMatrix(use, m, sampler), G_D3D11_PF_ApplyTextureMatrix(use, m, sampler))
}

// Switches a single light; its parameters go separately through GHw_SetLightParams, and lighting
// as a whole through GHw_EnableLightingState.
int GHw_EnableLightSlot(int index, int on) {
  ZK_DISPATCH(G_D3D_ApplyLightEnable(index, on), G_D3D11_ChangeLightEnable(index, on))
}

int GHw_SetLightParams(int index, const LightParams* light) {
  ZK_DISPATCH(G_D3D_ApplyLightParam(index, light), G_D3D11_ChangeLight(index, light))
}

int GHw_EnableLightingState(int on) { ZK_DISPATCH(G_D3D_ApplyLighting(on), G_D3D11_ChangeLightingEnable(on)) }

// --- Shaders, buffers and shadow maps ------------------------------------------------------

int GHw_CreateShader(int handle, int kind, const void* code, int size, int freeCode, int loadingThread) {
  ZK_DISPATCH(G_D3D_PF_CreateUserShader(handle, kind, code, size, freeCode, loadingThread),
              G_D3D11_PF_CreateUserShader(handle, kind, code, size, freeCode, loadingThread))
}

int GHw_ReleaseShader(ShaderRecord* shader) {
  ZK_DISPATCH(G_D3D_PF_FreeUserShader(shader), G_D3D11_PF_FreeUserShader(shader))
}

// Direct3D 9 has no constant-buffer objects: that branch refuses.
int GHw_ReleaseConstantBuffer(ShaderConstantBufferRecord* buffer) {
  ZK_DISPATCH(-1, G_D3D11_PF_FreeShaderConstBuffer(buffer))
}

int GHw_UpdateVertexBuffer(VertexBufferRecord* buffer, int first, const void* data, int count) {
  ZK_DISPATCH(G_D3D_PF_WriteVertexBufferRange(buffer, first, data, count),
              G_D3D11_PF_WriteBufferRange(buffer, first, data, count))
}

// On Direct3D 9 the plain WriteBufferRange is the index version and vertices have a function of
// their own; on Direct3D 11 the one name serves both.
int GHw_UpdateIndexBuffer(IndexBufferRecord* buffer, int first, const void* data, int count) {
  ZK_DISPATCH(G_D3D_PF_WriteBufferRange(buffer, first, data, count),
              G_D3D11_PF_WriteBufferRange(buffer, first, data, count))
}

int GHw_ReleaseBuffer(VertexBufferRecord* buffer) {
  ZK_DISPATCH(G_D3D_PF_FreeUserBuffer(buffer), G_D3D11_PF_FreeUserBuffer(buffer))
}

void GHw_UpdateShadowMapParams() {
  ZK_DISPATCH_VOID(G_D3D_PF_UpdateShadowMapParams(), G_D3D11_PF_UpdateShadowMapParams())
}

// The twins called here update the shadow map matrices; the textures themselves are made and
// released by the two functions further down.
void GHw_UpdateShadowMapTextures() {
  ZK_DISPATCH_VOID(G_D3D_PF_UpdateShadowMapMatrices(), G_D3D11_PF_UpdateShadowMapMatrices())
}

int GHw_ReleaseShadowMapTextures(ShadowMapRecord* shadowMap) {
  ZK_DISPATCH(G_D3D_PF_ReleaseShadowMap(shadowMap), G_D3D11_PF_ReleaseShadowMap(shadowMap))
}

void GHw_ShadowMapMarkUsed() { ZK_DISPATCH_VOID(G_D3D_PF_ShadowMapSetUsed(), G_D3D11_PF_ShadowMapSetUsed()) }

int GHw_ShadowMapDrawEnd(ShadowMapRecord* shadowMap) {
  ZK_DISPATCH(G_D3D_PF_ShadowMapDrawEnd(shadowMap), NoOpReturnZero())
}

// The second argument is fixed at 0 for both back ends, so callers of this entry point cannot vary
// it.
int GHw_CreateShadowMapTextures(ShadowMapRecord* shadowMap) {
  ZK_DISPATCH(G_D3D_CreateShadowMapTextures(shadowMap, 0), G_D3D11_CreateShadowMapTexturesEx(shadowMap, 0))
}

int GHw_CreateUserBuffer(VertexBufferRecord* buffer, int index) {
  ZK_DISPATCH(G_D3D_PF_CreateUserBuffer(buffer, index), G_D3D11_PF_CreateUserBuffer(buffer, index))
}

// Three outcomes to keep apart: -1 on Direct3D 9, the twin's own result on Direct3D 11, and 0 with
// no device back end, where no buffer was made.
int GHw_CreateConstantBuffer(ShaderConstantBufferRecord* buffer) {
  ZK_DISPATCH(-1, G_D3D11_PF_CreateShaderConstBuffer(buffer))
}

// Refuses on Direct3D 9 like the create and release calls, so shader constants cannot reach that
// back end by this route.
int GHw_WriteConstantBuffer(ShaderConstantBufferRecord* buffer, int offset, const void* data, int size) {
  ZK_DISPATCH(-1, G_D3D11_PF_WriteShaderConstBuffer(buffer, offset, data, size))
}

// The whole draw request travels in one structure, so a new field in it needs no change to this
// signature.
int GHw_DrawUserShaderPrimitive(const UserShaderDraw* draw) {
  ZK_DISPATCH(G_D3D_PF_DrawUserShaderPrimitive(draw), G_D3D11_PF_DrawUserShaderPrimitive(draw))
}
